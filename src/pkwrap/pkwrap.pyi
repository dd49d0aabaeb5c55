# Type stubs for the pkwrap.pkwrap extension module.
from collections.abc import Callable
from typing import Any, overload

_LineTuple = tuple[int] | tuple[int, str] | tuple[int, str, str]

_C_API: object  # the exported C-interface capsule
_C_API_V2: object  # its second version (pkwrap_capi2.h)

OCTETS_PER_LINE_DEFAULT: int
HEX_SEPARATOR_DEFAULT: str

# integer constants, in registration order
AsObject: int
AsString: int
AsTypeString: int
AsTypeEnum: int
AsLabeledString: int
AsEnum: int
AsEnumName: int
AsEnumDescription: int
AsIndex: int
AsDottedDecimal: int
generalName: int
relativeDistinguishedName: int
PK11CertListUnique: int
PK11CertListUser: int
PK11CertListRootUnique: int
PK11CertListCA: int
PK11CertListCAUnique: int
PK11CertListUserUnique: int
PK11CertListAll: int
certUsageSSLClient: int
certUsageSSLServer: int
certUsageSSLServerWithStepUp: int
certUsageSSLCA: int
certUsageEmailSigner: int
certUsageEmailRecipient: int
certUsageObjectSigner: int
certUsageUserCertImport: int
certUsageVerifyCA: int
certUsageProtectedObjectSigner: int
certUsageStatusResponder: int
certUsageAnyCA: int
certificateUsageCheckAllUsages: int
certificateUsageSSLClient: int
certificateUsageSSLServer: int
certificateUsageSSLServerWithStepUp: int
certificateUsageSSLCA: int
certificateUsageEmailSigner: int
certificateUsageEmailRecipient: int
certificateUsageObjectSigner: int
certificateUsageUserCertImport: int
certificateUsageVerifyCA: int
certificateUsageProtectedObjectSigner: int
certificateUsageStatusResponder: int
certificateUsageAnyCA: int
NSS_INIT_READONLY: int
NSS_INIT_NOCERTDB: int
NSS_INIT_NOMODDB: int
NSS_INIT_FORCEOPEN: int
NSS_INIT_NOROOTINIT: int
NSS_INIT_OPTIMIZESPACE: int
NSS_INIT_PK11THREADSAFE: int
NSS_INIT_PK11RELOAD: int
NSS_INIT_NOPK11FINALIZE: int
NSS_INIT_RESERVED: int
NSS_INIT_COOPERATE: int
ssl_kea_null: int
ssl_kea_rsa: int
ssl_kea_dh: int
ssl_kea_fortezza: int
ssl_kea_ecdh: int
nullKey: int
rsaKey: int
dsaKey: int
fortezzaKey: int
dhKey: int
keaKey: int
ecKey: int
SEC_CERT_NICKNAMES_ALL: int
SEC_CERT_NICKNAMES_USER: int
SEC_CERT_NICKNAMES_SERVER: int
SEC_CERT_NICKNAMES_CA: int
SEC_CRL_TYPE: int
SEC_KRL_TYPE: int
CRL_DECODE_DEFAULT_OPTIONS: int
CRL_DECODE_DONT_COPY_DER: int
CRL_DECODE_SKIP_ENTRIES: int
CRL_DECODE_KEEP_BAD_CRL: int
CRL_DECODE_ADOPT_HEAP_DER: int
CRL_IMPORT_DEFAULT_OPTIONS: int
CRL_IMPORT_BYPASS_CHECKS: int
secCertTimeValid: int
secCertTimeExpired: int
secCertTimeNotValidYet: int
KU_DIGITAL_SIGNATURE: int
KU_NON_REPUDIATION: int
KU_KEY_ENCIPHERMENT: int
KU_DATA_ENCIPHERMENT: int
KU_KEY_AGREEMENT: int
KU_KEY_CERT_SIGN: int
KU_CRL_SIGN: int
KU_ENCIPHER_ONLY: int
KU_ALL: int
KU_DIGITAL_SIGNATURE_OR_NON_REPUDIATION: int
KU_KEY_AGREEMENT_OR_ENCIPHERMENT: int
KU_NS_GOVT_APPROVED: int
CERTDB_TERMINAL_RECORD: int
CERTDB_TRUSTED: int
CERTDB_SEND_WARN: int
CERTDB_VALID_CA: int
CERTDB_TRUSTED_CA: int
CERTDB_NS_TRUSTED_CA: int
CERTDB_USER: int
CERTDB_TRUSTED_CLIENT_CA: int
CERTDB_GOVT_APPROVED_CA: int
crlEntryReasonUnspecified: int
crlEntryReasonKeyCompromise: int
crlEntryReasonCaCompromise: int
crlEntryReasonAffiliationChanged: int
crlEntryReasonSuperseded: int
crlEntryReasonCessationOfOperation: int
crlEntryReasoncertificatedHold: int
crlEntryReasonRemoveFromCRL: int
crlEntryReasonPrivilegeWithdrawn: int
crlEntryReasonAaCompromise: int
certOtherName: int
certRFC822Name: int
certDNSName: int
certX400Address: int
certDirectoryName: int
certEDIPartyName: int
certURI: int
certIPAddress: int
certRegisterID: int
CKM_RSA_PKCS_KEY_PAIR_GEN: int
CKM_RSA_PKCS: int
CKM_RSA_9796: int
CKM_RSA_X_509: int
CKM_MD2_RSA_PKCS: int
CKM_MD5_RSA_PKCS: int
CKM_SHA1_RSA_PKCS: int
CKM_RIPEMD128_RSA_PKCS: int
CKM_RIPEMD160_RSA_PKCS: int
CKM_RSA_PKCS_OAEP: int
CKM_RSA_X9_31_KEY_PAIR_GEN: int
CKM_RSA_X9_31: int
CKM_SHA1_RSA_X9_31: int
CKM_RSA_PKCS_PSS: int
CKM_SHA1_RSA_PKCS_PSS: int
CKM_DSA_KEY_PAIR_GEN: int
CKM_DSA: int
CKM_DSA_SHA1: int
CKM_DH_PKCS_KEY_PAIR_GEN: int
CKM_DH_PKCS_DERIVE: int
CKM_X9_42_DH_KEY_PAIR_GEN: int
CKM_X9_42_DH_DERIVE: int
CKM_X9_42_DH_HYBRID_DERIVE: int
CKM_X9_42_MQV_DERIVE: int
CKM_SHA256_RSA_PKCS: int
CKM_SHA384_RSA_PKCS: int
CKM_SHA512_RSA_PKCS: int
CKM_SHA256_RSA_PKCS_PSS: int
CKM_SHA384_RSA_PKCS_PSS: int
CKM_SHA512_RSA_PKCS_PSS: int
CKM_SHA224_RSA_PKCS: int
CKM_SHA224_RSA_PKCS_PSS: int
CKM_RC2_KEY_GEN: int
CKM_RC2_ECB: int
CKM_RC2_CBC: int
CKM_RC2_MAC: int
CKM_RC2_MAC_GENERAL: int
CKM_RC2_CBC_PAD: int
CKM_RC4_KEY_GEN: int
CKM_RC4: int
CKM_DES_KEY_GEN: int
CKM_DES_ECB: int
CKM_DES_CBC: int
CKM_DES_MAC: int
CKM_DES_MAC_GENERAL: int
CKM_DES_CBC_PAD: int
CKM_DES2_KEY_GEN: int
CKM_DES3_KEY_GEN: int
CKM_DES3_ECB: int
CKM_DES3_CBC: int
CKM_DES3_MAC: int
CKM_DES3_MAC_GENERAL: int
CKM_DES3_CBC_PAD: int
CKM_CDMF_KEY_GEN: int
CKM_CDMF_ECB: int
CKM_CDMF_CBC: int
CKM_CDMF_MAC: int
CKM_CDMF_MAC_GENERAL: int
CKM_CDMF_CBC_PAD: int
CKM_DES_OFB64: int
CKM_DES_OFB8: int
CKM_DES_CFB64: int
CKM_DES_CFB8: int
CKM_MD2: int
CKM_MD2_HMAC: int
CKM_MD2_HMAC_GENERAL: int
CKM_MD5: int
CKM_MD5_HMAC: int
CKM_MD5_HMAC_GENERAL: int
CKM_SHA_1: int
CKM_SHA_1_HMAC: int
CKM_SHA_1_HMAC_GENERAL: int
CKM_RIPEMD128: int
CKM_RIPEMD128_HMAC: int
CKM_RIPEMD128_HMAC_GENERAL: int
CKM_RIPEMD160: int
CKM_RIPEMD160_HMAC: int
CKM_RIPEMD160_HMAC_GENERAL: int
CKM_SHA256: int
CKM_SHA256_HMAC: int
CKM_SHA256_HMAC_GENERAL: int
CKM_SHA384: int
CKM_SHA384_HMAC: int
CKM_SHA384_HMAC_GENERAL: int
CKM_SHA512: int
CKM_SHA512_HMAC: int
CKM_SHA512_HMAC_GENERAL: int
CKM_SHA224: int
CKM_SHA224_HMAC: int
CKM_SHA224_HMAC_GENERAL: int
CKM_CAST_KEY_GEN: int
CKM_CAST_ECB: int
CKM_CAST_CBC: int
CKM_CAST_MAC: int
CKM_CAST_MAC_GENERAL: int
CKM_CAST_CBC_PAD: int
CKM_CAST3_KEY_GEN: int
CKM_CAST3_ECB: int
CKM_CAST3_CBC: int
CKM_CAST3_MAC: int
CKM_CAST3_MAC_GENERAL: int
CKM_CAST3_CBC_PAD: int
CKM_CAST5_KEY_GEN: int
CKM_CAST128_KEY_GEN: int
CKM_CAST5_ECB: int
CKM_CAST128_ECB: int
CKM_CAST5_CBC: int
CKM_CAST128_CBC: int
CKM_CAST5_MAC: int
CKM_CAST128_MAC: int
CKM_CAST5_MAC_GENERAL: int
CKM_CAST128_MAC_GENERAL: int
CKM_CAST5_CBC_PAD: int
CKM_CAST128_CBC_PAD: int
CKM_RC5_KEY_GEN: int
CKM_RC5_ECB: int
CKM_RC5_CBC: int
CKM_RC5_MAC: int
CKM_RC5_MAC_GENERAL: int
CKM_RC5_CBC_PAD: int
CKM_IDEA_KEY_GEN: int
CKM_IDEA_ECB: int
CKM_IDEA_CBC: int
CKM_IDEA_MAC: int
CKM_IDEA_MAC_GENERAL: int
CKM_IDEA_CBC_PAD: int
CKM_GENERIC_SECRET_KEY_GEN: int
CKM_CONCATENATE_BASE_AND_KEY: int
CKM_CONCATENATE_BASE_AND_DATA: int
CKM_CONCATENATE_DATA_AND_BASE: int
CKM_XOR_BASE_AND_DATA: int
CKM_EXTRACT_KEY_FROM_KEY: int
CKM_SSL3_PRE_MASTER_KEY_GEN: int
CKM_SSL3_MASTER_KEY_DERIVE: int
CKM_SSL3_KEY_AND_MAC_DERIVE: int
CKM_SSL3_MASTER_KEY_DERIVE_DH: int
CKM_TLS_PRE_MASTER_KEY_GEN: int
CKM_TLS_MASTER_KEY_DERIVE: int
CKM_TLS_KEY_AND_MAC_DERIVE: int
CKM_TLS_MASTER_KEY_DERIVE_DH: int
CKM_TLS_PRF: int
CKM_SSL3_MD5_MAC: int
CKM_SSL3_SHA1_MAC: int
CKM_MD5_KEY_DERIVATION: int
CKM_MD2_KEY_DERIVATION: int
CKM_SHA1_KEY_DERIVATION: int
CKM_SHA256_KEY_DERIVATION: int
CKM_SHA384_KEY_DERIVATION: int
CKM_SHA512_KEY_DERIVATION: int
CKM_SHA224_KEY_DERIVATION: int
CKM_PBE_MD2_DES_CBC: int
CKM_PBE_MD5_DES_CBC: int
CKM_PBE_MD5_CAST_CBC: int
CKM_PBE_MD5_CAST3_CBC: int
CKM_PBE_MD5_CAST5_CBC: int
CKM_PBE_MD5_CAST128_CBC: int
CKM_PBE_SHA1_CAST5_CBC: int
CKM_PBE_SHA1_CAST128_CBC: int
CKM_PBE_SHA1_RC4_128: int
CKM_PBE_SHA1_RC4_40: int
CKM_PBE_SHA1_DES3_EDE_CBC: int
CKM_PBE_SHA1_DES2_EDE_CBC: int
CKM_PBE_SHA1_RC2_128_CBC: int
CKM_PBE_SHA1_RC2_40_CBC: int
CKM_PKCS5_PBKD2: int
CKM_PBA_SHA1_WITH_SHA1_HMAC: int
CKM_WTLS_PRE_MASTER_KEY_GEN: int
CKM_WTLS_MASTER_KEY_DERIVE: int
CKM_WTLS_MASTER_KEY_DERIVE_DH_ECC: int
CKM_WTLS_PRF: int
CKM_WTLS_SERVER_KEY_AND_MAC_DERIVE: int
CKM_WTLS_CLIENT_KEY_AND_MAC_DERIVE: int
CKM_KEY_WRAP_LYNKS: int
CKM_KEY_WRAP_SET_OAEP: int
CKM_CMS_SIG: int
CKM_SKIPJACK_KEY_GEN: int
CKM_SKIPJACK_ECB64: int
CKM_SKIPJACK_CBC64: int
CKM_SKIPJACK_OFB64: int
CKM_SKIPJACK_CFB64: int
CKM_SKIPJACK_CFB32: int
CKM_SKIPJACK_CFB16: int
CKM_SKIPJACK_CFB8: int
CKM_SKIPJACK_WRAP: int
CKM_SKIPJACK_PRIVATE_WRAP: int
CKM_SKIPJACK_RELAYX: int
CKM_KEA_KEY_PAIR_GEN: int
CKM_KEA_KEY_DERIVE: int
CKM_FORTEZZA_TIMESTAMP: int
CKM_BATON_KEY_GEN: int
CKM_BATON_ECB128: int
CKM_BATON_ECB96: int
CKM_BATON_CBC128: int
CKM_BATON_COUNTER: int
CKM_BATON_SHUFFLE: int
CKM_BATON_WRAP: int
CKM_ECDSA_KEY_PAIR_GEN: int
CKM_EC_KEY_PAIR_GEN: int
CKM_ECDSA: int
CKM_ECDSA_SHA1: int
CKM_ECDH1_DERIVE: int
CKM_ECDH1_COFACTOR_DERIVE: int
CKM_ECMQV_DERIVE: int
CKM_JUNIPER_KEY_GEN: int
CKM_JUNIPER_ECB128: int
CKM_JUNIPER_CBC128: int
CKM_JUNIPER_COUNTER: int
CKM_JUNIPER_SHUFFLE: int
CKM_JUNIPER_WRAP: int
CKM_FASTHASH: int
CKM_AES_KEY_GEN: int
CKM_AES_ECB: int
CKM_AES_CBC: int
CKM_AES_MAC: int
CKM_AES_MAC_GENERAL: int
CKM_AES_CBC_PAD: int
CKM_BLOWFISH_KEY_GEN: int
CKM_BLOWFISH_CBC: int
CKM_TWOFISH_KEY_GEN: int
CKM_TWOFISH_CBC: int
CKM_CAMELLIA_KEY_GEN: int
CKM_CAMELLIA_ECB: int
CKM_CAMELLIA_CBC: int
CKM_CAMELLIA_MAC: int
CKM_CAMELLIA_MAC_GENERAL: int
CKM_CAMELLIA_CBC_PAD: int
CKM_CAMELLIA_ECB_ENCRYPT_DATA: int
CKM_CAMELLIA_CBC_ENCRYPT_DATA: int
CKM_SEED_KEY_GEN: int
CKM_SEED_ECB: int
CKM_SEED_CBC: int
CKM_SEED_MAC: int
CKM_SEED_MAC_GENERAL: int
CKM_SEED_CBC_PAD: int
CKM_SEED_ECB_ENCRYPT_DATA: int
CKM_SEED_CBC_ENCRYPT_DATA: int
CKM_DES_ECB_ENCRYPT_DATA: int
CKM_DES_CBC_ENCRYPT_DATA: int
CKM_DES3_ECB_ENCRYPT_DATA: int
CKM_DES3_CBC_ENCRYPT_DATA: int
CKM_AES_ECB_ENCRYPT_DATA: int
CKM_AES_CBC_ENCRYPT_DATA: int
CKM_DSA_PARAMETER_GEN: int
CKM_DH_PKCS_PARAMETER_GEN: int
CKM_X9_42_DH_PARAMETER_GEN: int
CKA_CLASS: int
CKA_TOKEN: int
CKA_PRIVATE: int
CKA_LABEL: int
CKA_APPLICATION: int
CKA_VALUE: int
CKA_OBJECT_ID: int
CKA_CERTIFICATE_TYPE: int
CKA_ISSUER: int
CKA_SERIAL_NUMBER: int
CKA_AC_ISSUER: int
CKA_OWNER: int
CKA_ATTR_TYPES: int
CKA_TRUSTED: int
CKA_CERTIFICATE_CATEGORY: int
CKA_JAVA_MIDP_SECURITY_DOMAIN: int
CKA_URL: int
CKA_HASH_OF_SUBJECT_PUBLIC_KEY: int
CKA_HASH_OF_ISSUER_PUBLIC_KEY: int
CKA_CHECK_VALUE: int
CKA_KEY_TYPE: int
CKA_SUBJECT: int
CKA_ID: int
CKA_SENSITIVE: int
CKA_ENCRYPT: int
CKA_DECRYPT: int
CKA_WRAP: int
CKA_UNWRAP: int
CKA_SIGN: int
CKA_SIGN_RECOVER: int
CKA_VERIFY: int
CKA_VERIFY_RECOVER: int
CKA_DERIVE: int
CKA_START_DATE: int
CKA_END_DATE: int
CKA_MODULUS: int
CKA_MODULUS_BITS: int
CKA_PUBLIC_EXPONENT: int
CKA_PRIVATE_EXPONENT: int
CKA_PRIME_1: int
CKA_PRIME_2: int
CKA_EXPONENT_1: int
CKA_EXPONENT_2: int
CKA_COEFFICIENT: int
CKA_PRIME: int
CKA_SUBPRIME: int
CKA_BASE: int
CKA_PRIME_BITS: int
CKA_SUBPRIME_BITS: int
CKA_SUB_PRIME_BITS: int
CKA_VALUE_BITS: int
CKA_VALUE_LEN: int
CKA_EXTRACTABLE: int
CKA_LOCAL: int
CKA_NEVER_EXTRACTABLE: int
CKA_ALWAYS_SENSITIVE: int
CKA_KEY_GEN_MECHANISM: int
CKA_MODIFIABLE: int
CKA_ECDSA_PARAMS: int
CKA_EC_PARAMS: int
CKA_EC_POINT: int
CKA_SECONDARY_AUTH: int
CKA_AUTH_PIN_FLAGS: int
CKA_ALWAYS_AUTHENTICATE: int
CKA_WRAP_WITH_TRUSTED: int
CKA_WRAP_TEMPLATE: int
CKA_UNWRAP_TEMPLATE: int
CKA_HW_FEATURE_TYPE: int
CKA_RESET_ON_INIT: int
CKA_HAS_RESET: int
CKA_PIXEL_X: int
CKA_PIXEL_Y: int
CKA_RESOLUTION: int
CKA_CHAR_ROWS: int
CKA_CHAR_COLUMNS: int
CKA_COLOR: int
CKA_BITS_PER_PIXEL: int
CKA_CHAR_SETS: int
CKA_ENCODING_METHODS: int
CKA_MIME_TYPES: int
CKA_MECHANISM_TYPE: int
CKA_REQUIRED_CMS_ATTRIBUTES: int
CKA_DEFAULT_CMS_ATTRIBUTES: int
CKA_SUPPORTED_CMS_ATTRIBUTES: int
CKA_ALLOWED_MECHANISMS: int
CKA_VENDOR_DEFINED: int
SEC_OID_UNKNOWN: int
SEC_OID_MD2: int
SEC_OID_MD4: int
SEC_OID_MD5: int
SEC_OID_SHA1: int
SEC_OID_RC2_CBC: int
SEC_OID_RC4: int
SEC_OID_DES_EDE3_CBC: int
SEC_OID_RC5_CBC_PAD: int
SEC_OID_DES_ECB: int
SEC_OID_DES_CBC: int
SEC_OID_DES_OFB: int
SEC_OID_DES_CFB: int
SEC_OID_DES_MAC: int
SEC_OID_DES_EDE: int
SEC_OID_ISO_SHA_WITH_RSA_SIGNATURE: int
SEC_OID_PKCS1_RSA_ENCRYPTION: int
SEC_OID_PKCS1_MD2_WITH_RSA_ENCRYPTION: int
SEC_OID_PKCS1_MD4_WITH_RSA_ENCRYPTION: int
SEC_OID_PKCS1_MD5_WITH_RSA_ENCRYPTION: int
SEC_OID_PKCS1_SHA1_WITH_RSA_ENCRYPTION: int
SEC_OID_PKCS5_PBE_WITH_MD2_AND_DES_CBC: int
SEC_OID_PKCS5_PBE_WITH_MD5_AND_DES_CBC: int
SEC_OID_PKCS5_PBE_WITH_SHA1_AND_DES_CBC: int
SEC_OID_PKCS7: int
SEC_OID_PKCS7_DATA: int
SEC_OID_PKCS7_SIGNED_DATA: int
SEC_OID_PKCS7_ENVELOPED_DATA: int
SEC_OID_PKCS7_SIGNED_ENVELOPED_DATA: int
SEC_OID_PKCS7_DIGESTED_DATA: int
SEC_OID_PKCS7_ENCRYPTED_DATA: int
SEC_OID_PKCS9_EMAIL_ADDRESS: int
SEC_OID_PKCS9_UNSTRUCTURED_NAME: int
SEC_OID_PKCS9_CONTENT_TYPE: int
SEC_OID_PKCS9_MESSAGE_DIGEST: int
SEC_OID_PKCS9_SIGNING_TIME: int
SEC_OID_PKCS9_COUNTER_SIGNATURE: int
SEC_OID_PKCS9_CHALLENGE_PASSWORD: int
SEC_OID_PKCS9_UNSTRUCTURED_ADDRESS: int
SEC_OID_PKCS9_EXTENDED_CERTIFICATE_ATTRIBUTES: int
SEC_OID_PKCS9_SMIME_CAPABILITIES: int
SEC_OID_AVA_COMMON_NAME: int
SEC_OID_AVA_COUNTRY_NAME: int
SEC_OID_AVA_LOCALITY: int
SEC_OID_AVA_STATE_OR_PROVINCE: int
SEC_OID_AVA_ORGANIZATION_NAME: int
SEC_OID_AVA_ORGANIZATIONAL_UNIT_NAME: int
SEC_OID_AVA_DN_QUALIFIER: int
SEC_OID_AVA_DC: int
SEC_OID_NS_TYPE_GIF: int
SEC_OID_NS_TYPE_JPEG: int
SEC_OID_NS_TYPE_URL: int
SEC_OID_NS_TYPE_HTML: int
SEC_OID_NS_TYPE_CERT_SEQUENCE: int
SEC_OID_MISSI_KEA_DSS_OLD: int
SEC_OID_MISSI_DSS_OLD: int
SEC_OID_MISSI_KEA_DSS: int
SEC_OID_MISSI_DSS: int
SEC_OID_MISSI_KEA: int
SEC_OID_MISSI_ALT_KEA: int
SEC_OID_NS_CERT_EXT_NETSCAPE_OK: int
SEC_OID_NS_CERT_EXT_ISSUER_LOGO: int
SEC_OID_NS_CERT_EXT_SUBJECT_LOGO: int
SEC_OID_NS_CERT_EXT_CERT_TYPE: int
SEC_OID_NS_CERT_EXT_BASE_URL: int
SEC_OID_NS_CERT_EXT_REVOCATION_URL: int
SEC_OID_NS_CERT_EXT_CA_REVOCATION_URL: int
SEC_OID_NS_CERT_EXT_CA_CRL_URL: int
SEC_OID_NS_CERT_EXT_CA_CERT_URL: int
SEC_OID_NS_CERT_EXT_CERT_RENEWAL_URL: int
SEC_OID_NS_CERT_EXT_CA_POLICY_URL: int
SEC_OID_NS_CERT_EXT_HOMEPAGE_URL: int
SEC_OID_NS_CERT_EXT_ENTITY_LOGO: int
SEC_OID_NS_CERT_EXT_USER_PICTURE: int
SEC_OID_NS_CERT_EXT_SSL_SERVER_NAME: int
SEC_OID_NS_CERT_EXT_COMMENT: int
SEC_OID_NS_CERT_EXT_LOST_PASSWORD_URL: int
SEC_OID_NS_CERT_EXT_CERT_RENEWAL_TIME: int
SEC_OID_NS_KEY_USAGE_GOVT_APPROVED: int
SEC_OID_X509_SUBJECT_DIRECTORY_ATTR: int
SEC_OID_X509_SUBJECT_KEY_ID: int
SEC_OID_X509_KEY_USAGE: int
SEC_OID_X509_PRIVATE_KEY_USAGE_PERIOD: int
SEC_OID_X509_SUBJECT_ALT_NAME: int
SEC_OID_X509_ISSUER_ALT_NAME: int
SEC_OID_X509_BASIC_CONSTRAINTS: int
SEC_OID_X509_NAME_CONSTRAINTS: int
SEC_OID_X509_CRL_DIST_POINTS: int
SEC_OID_X509_CERTIFICATE_POLICIES: int
SEC_OID_X509_POLICY_MAPPINGS: int
SEC_OID_X509_POLICY_CONSTRAINTS: int
SEC_OID_X509_AUTH_KEY_ID: int
SEC_OID_X509_EXT_KEY_USAGE: int
SEC_OID_X509_AUTH_INFO_ACCESS: int
SEC_OID_X509_CRL_NUMBER: int
SEC_OID_X509_REASON_CODE: int
SEC_OID_X509_INVALID_DATE: int
SEC_OID_X500_RSA_ENCRYPTION: int
SEC_OID_RFC1274_UID: int
SEC_OID_RFC1274_MAIL: int
SEC_OID_PKCS12: int
SEC_OID_PKCS12_MODE_IDS: int
SEC_OID_PKCS12_ESPVK_IDS: int
SEC_OID_PKCS12_BAG_IDS: int
SEC_OID_PKCS12_CERT_BAG_IDS: int
SEC_OID_PKCS12_OIDS: int
SEC_OID_PKCS12_PBE_IDS: int
SEC_OID_PKCS12_SIGNATURE_IDS: int
SEC_OID_PKCS12_ENVELOPING_IDS: int
SEC_OID_PKCS12_PKCS8_KEY_SHROUDING: int
SEC_OID_PKCS12_KEY_BAG_ID: int
SEC_OID_PKCS12_CERT_AND_CRL_BAG_ID: int
SEC_OID_PKCS12_SECRET_BAG_ID: int
SEC_OID_PKCS12_X509_CERT_CRL_BAG: int
SEC_OID_PKCS12_SDSI_CERT_BAG: int
SEC_OID_PKCS12_PBE_WITH_SHA1_AND_128_BIT_RC4: int
SEC_OID_PKCS12_PBE_WITH_SHA1_AND_40_BIT_RC4: int
SEC_OID_PKCS12_PBE_WITH_SHA1_AND_TRIPLE_DES_CBC: int
SEC_OID_PKCS12_PBE_WITH_SHA1_AND_128_BIT_RC2_CBC: int
SEC_OID_PKCS12_PBE_WITH_SHA1_AND_40_BIT_RC2_CBC: int
SEC_OID_PKCS12_RSA_ENCRYPTION_WITH_128_BIT_RC4: int
SEC_OID_PKCS12_RSA_ENCRYPTION_WITH_40_BIT_RC4: int
SEC_OID_PKCS12_RSA_ENCRYPTION_WITH_TRIPLE_DES: int
SEC_OID_PKCS12_RSA_SIGNATURE_WITH_SHA1_DIGEST: int
SEC_OID_ANSIX9_DSA_SIGNATURE: int
SEC_OID_ANSIX9_DSA_SIGNATURE_WITH_SHA1_DIGEST: int
SEC_OID_BOGUS_DSA_SIGNATURE_WITH_SHA1_DIGEST: int
SEC_OID_VERISIGN_USER_NOTICES: int
SEC_OID_PKIX_CPS_POINTER_QUALIFIER: int
SEC_OID_PKIX_USER_NOTICE_QUALIFIER: int
SEC_OID_PKIX_OCSP: int
SEC_OID_PKIX_OCSP_BASIC_RESPONSE: int
SEC_OID_PKIX_OCSP_NONCE: int
SEC_OID_PKIX_OCSP_CRL: int
SEC_OID_PKIX_OCSP_RESPONSE: int
SEC_OID_PKIX_OCSP_NO_CHECK: int
SEC_OID_PKIX_OCSP_ARCHIVE_CUTOFF: int
SEC_OID_PKIX_OCSP_SERVICE_LOCATOR: int
SEC_OID_PKIX_REGCTRL_REGTOKEN: int
SEC_OID_PKIX_REGCTRL_AUTHENTICATOR: int
SEC_OID_PKIX_REGCTRL_PKIPUBINFO: int
SEC_OID_PKIX_REGCTRL_PKI_ARCH_OPTIONS: int
SEC_OID_PKIX_REGCTRL_OLD_CERT_ID: int
SEC_OID_PKIX_REGCTRL_PROTOCOL_ENC_KEY: int
SEC_OID_PKIX_REGINFO_UTF8_PAIRS: int
SEC_OID_PKIX_REGINFO_CERT_REQUEST: int
SEC_OID_EXT_KEY_USAGE_SERVER_AUTH: int
SEC_OID_EXT_KEY_USAGE_CLIENT_AUTH: int
SEC_OID_EXT_KEY_USAGE_CODE_SIGN: int
SEC_OID_EXT_KEY_USAGE_EMAIL_PROTECT: int
SEC_OID_EXT_KEY_USAGE_TIME_STAMP: int
SEC_OID_OCSP_RESPONDER: int
SEC_OID_NETSCAPE_SMIME_KEA: int
SEC_OID_FORTEZZA_SKIPJACK: int
SEC_OID_PKCS12_V2_PBE_WITH_SHA1_AND_128_BIT_RC4: int
SEC_OID_PKCS12_V2_PBE_WITH_SHA1_AND_40_BIT_RC4: int
SEC_OID_PKCS12_V2_PBE_WITH_SHA1_AND_3KEY_TRIPLE_DES_CBC: int
SEC_OID_PKCS12_V2_PBE_WITH_SHA1_AND_2KEY_TRIPLE_DES_CBC: int
SEC_OID_PKCS12_V2_PBE_WITH_SHA1_AND_128_BIT_RC2_CBC: int
SEC_OID_PKCS12_V2_PBE_WITH_SHA1_AND_40_BIT_RC2_CBC: int
SEC_OID_PKCS12_SAFE_CONTENTS_ID: int
SEC_OID_PKCS12_PKCS8_SHROUDED_KEY_BAG_ID: int
SEC_OID_PKCS12_V1_KEY_BAG_ID: int
SEC_OID_PKCS12_V1_PKCS8_SHROUDED_KEY_BAG_ID: int
SEC_OID_PKCS12_V1_CERT_BAG_ID: int
SEC_OID_PKCS12_V1_CRL_BAG_ID: int
SEC_OID_PKCS12_V1_SECRET_BAG_ID: int
SEC_OID_PKCS12_V1_SAFE_CONTENTS_BAG_ID: int
SEC_OID_PKCS9_X509_CERT: int
SEC_OID_PKCS9_SDSI_CERT: int
SEC_OID_PKCS9_X509_CRL: int
SEC_OID_PKCS9_FRIENDLY_NAME: int
SEC_OID_PKCS9_LOCAL_KEY_ID: int
SEC_OID_BOGUS_KEY_USAGE: int
SEC_OID_X942_DIFFIE_HELMAN_KEY: int
SEC_OID_NETSCAPE_NICKNAME: int
SEC_OID_NETSCAPE_RECOVERY_REQUEST: int
SEC_OID_CERT_RENEWAL_LOCATOR: int
SEC_OID_NS_CERT_EXT_SCOPE_OF_USE: int
SEC_OID_CMS_EPHEMERAL_STATIC_DIFFIE_HELLMAN: int
SEC_OID_CMS_3DES_KEY_WRAP: int
SEC_OID_CMS_RC2_KEY_WRAP: int
SEC_OID_SMIME_ENCRYPTION_KEY_PREFERENCE: int
SEC_OID_AES_128_ECB: int
SEC_OID_AES_128_CBC: int
SEC_OID_AES_192_ECB: int
SEC_OID_AES_192_CBC: int
SEC_OID_AES_256_ECB: int
SEC_OID_AES_256_CBC: int
SEC_OID_SDN702_DSA_SIGNATURE: int
SEC_OID_MS_SMIME_ENCRYPTION_KEY_PREFERENCE: int
SEC_OID_SHA256: int
SEC_OID_SHA384: int
SEC_OID_SHA512: int
SEC_OID_PKCS1_SHA256_WITH_RSA_ENCRYPTION: int
SEC_OID_PKCS1_SHA384_WITH_RSA_ENCRYPTION: int
SEC_OID_PKCS1_SHA512_WITH_RSA_ENCRYPTION: int
SEC_OID_AES_128_KEY_WRAP: int
SEC_OID_AES_192_KEY_WRAP: int
SEC_OID_AES_256_KEY_WRAP: int
SEC_OID_ANSIX962_EC_PUBLIC_KEY: int
SEC_OID_ANSIX962_ECDSA_SHA1_SIGNATURE: int
SEC_OID_ANSIX962_ECDSA_SIGNATURE_WITH_SHA1_DIGEST: int
SEC_OID_ANSIX962_EC_PRIME192V1: int
SEC_OID_ANSIX962_EC_PRIME192V2: int
SEC_OID_ANSIX962_EC_PRIME192V3: int
SEC_OID_ANSIX962_EC_PRIME239V1: int
SEC_OID_ANSIX962_EC_PRIME239V2: int
SEC_OID_ANSIX962_EC_PRIME239V3: int
SEC_OID_ANSIX962_EC_PRIME256V1: int
SEC_OID_SECG_EC_SECP112R1: int
SEC_OID_SECG_EC_SECP112R2: int
SEC_OID_SECG_EC_SECP128R1: int
SEC_OID_SECG_EC_SECP128R2: int
SEC_OID_SECG_EC_SECP160K1: int
SEC_OID_SECG_EC_SECP160R1: int
SEC_OID_SECG_EC_SECP160R2: int
SEC_OID_SECG_EC_SECP192K1: int
SEC_OID_SECG_EC_SECP224K1: int
SEC_OID_SECG_EC_SECP224R1: int
SEC_OID_SECG_EC_SECP256K1: int
SEC_OID_SECG_EC_SECP384R1: int
SEC_OID_SECG_EC_SECP521R1: int
SEC_OID_ANSIX962_EC_C2PNB163V1: int
SEC_OID_ANSIX962_EC_C2PNB163V2: int
SEC_OID_ANSIX962_EC_C2PNB163V3: int
SEC_OID_ANSIX962_EC_C2PNB176V1: int
SEC_OID_ANSIX962_EC_C2TNB191V1: int
SEC_OID_ANSIX962_EC_C2TNB191V2: int
SEC_OID_ANSIX962_EC_C2TNB191V3: int
SEC_OID_ANSIX962_EC_C2ONB191V4: int
SEC_OID_ANSIX962_EC_C2ONB191V5: int
SEC_OID_ANSIX962_EC_C2PNB208W1: int
SEC_OID_ANSIX962_EC_C2TNB239V1: int
SEC_OID_ANSIX962_EC_C2TNB239V2: int
SEC_OID_ANSIX962_EC_C2TNB239V3: int
SEC_OID_ANSIX962_EC_C2ONB239V4: int
SEC_OID_ANSIX962_EC_C2ONB239V5: int
SEC_OID_ANSIX962_EC_C2PNB272W1: int
SEC_OID_ANSIX962_EC_C2PNB304W1: int
SEC_OID_ANSIX962_EC_C2TNB359V1: int
SEC_OID_ANSIX962_EC_C2PNB368W1: int
SEC_OID_ANSIX962_EC_C2TNB431R1: int
SEC_OID_SECG_EC_SECT113R1: int
SEC_OID_SECG_EC_SECT113R2: int
SEC_OID_SECG_EC_SECT131R1: int
SEC_OID_SECG_EC_SECT131R2: int
SEC_OID_SECG_EC_SECT163K1: int
SEC_OID_SECG_EC_SECT163R1: int
SEC_OID_SECG_EC_SECT163R2: int
SEC_OID_SECG_EC_SECT193R1: int
SEC_OID_SECG_EC_SECT193R2: int
SEC_OID_SECG_EC_SECT233K1: int
SEC_OID_SECG_EC_SECT233R1: int
SEC_OID_SECG_EC_SECT239K1: int
SEC_OID_SECG_EC_SECT283K1: int
SEC_OID_SECG_EC_SECT283R1: int
SEC_OID_SECG_EC_SECT409K1: int
SEC_OID_SECG_EC_SECT409R1: int
SEC_OID_SECG_EC_SECT571K1: int
SEC_OID_SECG_EC_SECT571R1: int
SEC_OID_NETSCAPE_AOLSCREENNAME: int
SEC_OID_AVA_SURNAME: int
SEC_OID_AVA_SERIAL_NUMBER: int
SEC_OID_AVA_STREET_ADDRESS: int
SEC_OID_AVA_TITLE: int
SEC_OID_AVA_POSTAL_ADDRESS: int
SEC_OID_AVA_POSTAL_CODE: int
SEC_OID_AVA_POST_OFFICE_BOX: int
SEC_OID_AVA_GIVEN_NAME: int
SEC_OID_AVA_INITIALS: int
SEC_OID_AVA_GENERATION_QUALIFIER: int
SEC_OID_AVA_HOUSE_IDENTIFIER: int
SEC_OID_AVA_PSEUDONYM: int
SEC_OID_PKIX_CA_ISSUERS: int
SEC_OID_PKCS9_EXTENSION_REQUEST: int
SEC_OID_ANSIX962_ECDSA_SIGNATURE_RECOMMENDED_DIGEST: int
SEC_OID_ANSIX962_ECDSA_SIGNATURE_SPECIFIED_DIGEST: int
SEC_OID_ANSIX962_ECDSA_SHA224_SIGNATURE: int
SEC_OID_ANSIX962_ECDSA_SHA256_SIGNATURE: int
SEC_OID_ANSIX962_ECDSA_SHA384_SIGNATURE: int
SEC_OID_ANSIX962_ECDSA_SHA512_SIGNATURE: int
SEC_OID_X509_HOLD_INSTRUCTION_CODE: int
SEC_OID_X509_DELTA_CRL_INDICATOR: int
SEC_OID_X509_ISSUING_DISTRIBUTION_POINT: int
SEC_OID_X509_CERT_ISSUER: int
SEC_OID_X509_FRESHEST_CRL: int
SEC_OID_X509_INHIBIT_ANY_POLICY: int
SEC_OID_X509_SUBJECT_INFO_ACCESS: int
SEC_OID_CAMELLIA_128_CBC: int
SEC_OID_CAMELLIA_192_CBC: int
SEC_OID_CAMELLIA_256_CBC: int
SEC_OID_PKCS5_PBKDF2: int
SEC_OID_PKCS5_PBES2: int
SEC_OID_PKCS5_PBMAC1: int
SEC_OID_HMAC_SHA1: int
SEC_OID_HMAC_SHA224: int
SEC_OID_HMAC_SHA256: int
SEC_OID_HMAC_SHA384: int
SEC_OID_HMAC_SHA512: int
SEC_OID_PKIX_TIMESTAMPING: int
SEC_OID_PKIX_CA_REPOSITORY: int
SEC_OID_ISO_SHA1_WITH_RSA_SIGNATURE: int
SEC_OID_SECG_EC_SECP192R1: int
SEC_OID_SECG_EC_SECP256R1: int
SEC_OID_PKCS12_KEY_USAGE: int
PK11_OriginNULL: int
PK11_OriginDerive: int
PK11_OriginGenerated: int
PK11_OriginFortezzaHack: int
PK11_OriginUnwrap: int
PK11_DIS_NONE: int
PK11_DIS_USER_SELECTED: int
PK11_DIS_COULD_NOT_INIT_TOKEN: int
PK11_DIS_TOKEN_VERIFY_FAILED: int
PK11_DIS_TOKEN_NOT_PRESENT: int
ocspMode_FailureIsVerificationFailure: int
ocspMode_FailureIsNotAVerificationFailure: int
PKCS12_RC2_CBC_40: int
PKCS12_RC2_CBC_128: int
PKCS12_RC4_40: int
PKCS12_RC4_128: int
PKCS12_DES_56: int
PKCS12_DES_EDE3_168: int

class SecItem:
    def __init__(self, data: str | bytes | None = None, type: int = 0, ascii: bool = False) -> None: ...
    @property
    def type(self) -> int: ...
    @property
    def len(self) -> int: ...
    @property
    def data(self) -> bytes: ...
    def __len__(self) -> int: ...
    @overload
    def __getitem__(self, key: int, /) -> bytes: ...
    @overload
    def __getitem__(self, key: slice, /) -> bytes: ...
    def __lt__(self, other: SecItem, /) -> bool: ...
    def __le__(self, other: SecItem, /) -> bool: ...
    def __gt__(self, other: SecItem, /) -> bool: ...
    def __ge__(self, other: SecItem, /) -> bool: ...
    def to_base64(self, chars_per_line: int = 64, pem_type: str = ...) -> str | list[str]: ...
    def get_integer(self) -> int: ...
    def format_lines(self, level: int = 0) -> list[_LineTuple]: ...
    def format(self, level: int = 0, indent_len: int = 4) -> str: ...
    def to_hex(self, octets_per_line: int = 0, separator: str | None = ":") -> str | list[str]: ...
    def der_to_hex(self, octets_per_line: int = 0, separator: str | None = ":") -> str | list[str]: ...
    def get_oid_sequence(self, repr_kind: int = ...) -> tuple[Any, ...]: ...

# constants by name and value
def key_mechanism_type_name(mechanism: int, /) -> str: ...
def key_mechanism_type_from_name(name: str, /) -> int: ...
def pk11_attribute_type_name(type: int, /) -> str: ...
def pk11_attribute_type_from_name(name: str, /) -> int: ...
def cert_crl_reason_name(reason: int, /) -> str: ...
def cert_crl_reason_from_name(name: str, /) -> int: ...
def cert_general_name_type_name(type: int, /) -> str: ...
def cert_general_name_type_from_name(name: str, /) -> int: ...
def pk11_disabled_reason_str(reason: int, /) -> str: ...
def pk11_disabled_reason_name(reason: int, /) -> str: ...
def pkcs12_cipher_name(cipher: int, /) -> str: ...
def pkcs12_cipher_from_name(name: str, /) -> int: ...

# OIDs
_Oid = str | int | SecItem
def oid_str(oid: _Oid, /) -> str: ...
def oid_tag(oid: _Oid, /) -> int: ...
def oid_tag_name(oid: _Oid, /) -> str: ...
def oid_dotted_decimal(oid: _Oid, /) -> str: ...
def x509_ext_key_usage(sec_item: SecItem, repr_kind: int = ...) -> tuple[Any, ...]: ...

# flag words and bit strings
# names or descriptions by default; AsEnum gives the bits' values
@overload
def key_usage_flags(flags: int) -> list[str]: ...
@overload
def key_usage_flags(flags: int, repr_kind: int) -> list[int] | list[str]: ...
# names or descriptions by default; AsEnum gives the bits' values
@overload
def cert_type_flags(flags: int) -> list[str]: ...
@overload
def cert_type_flags(flags: int, repr_kind: int) -> list[int] | list[str]: ...
# names or descriptions by default; AsEnum gives the bits' values
@overload
def nss_init_flags(flags: int) -> list[str]: ...
@overload
def nss_init_flags(flags: int, repr_kind: int) -> list[int] | list[str]: ...
# names or descriptions by default; AsEnum gives the bits' values
@overload
def cert_usage_flags(flags: int) -> list[str]: ...
@overload
def cert_usage_flags(flags: int, repr_kind: int) -> list[int] | list[str]: ...
@overload
def x509_key_usage(bitstr: SecItem) -> tuple[str, ...]: ...
@overload
def x509_key_usage(bitstr: SecItem, repr_kind: int) -> tuple[int, ...] | tuple[str, ...]: ...
@overload
def x509_cert_type(bitstr: SecItem) -> tuple[str, ...]: ...
@overload
def x509_cert_type(bitstr: SecItem, repr_kind: int) -> tuple[int, ...] | tuple[str, ...]: ...

# X.509 names
class AVA:
    def __init__(self, type: _Oid, value: str) -> None: ...
    @property
    def oid(self) -> SecItem: ...
    @property
    def oid_tag(self) -> int: ...
    @property
    def value(self) -> SecItem: ...
    @property
    def value_str(self) -> str: ...
    def __lt__(self, other: AVA, /) -> bool: ...
    def __le__(self, other: AVA, /) -> bool: ...
    def __gt__(self, other: AVA, /) -> bool: ...
    def __ge__(self, other: AVA, /) -> bool: ...

class RDN:
    @overload
    def __init__(self, *avas: AVA) -> None: ...
    @overload
    def __init__(self, avas: list[AVA] | tuple[AVA, ...], /) -> None: ...
    def __len__(self) -> int: ...
    @overload
    def __getitem__(self, key: int, /) -> AVA: ...
    @overload
    def __getitem__(self, key: slice | str | SecItem, /) -> list[AVA]: ...
    def __contains__(self, key: object, /) -> bool: ...
    def has_key(self, key: object, /) -> bool: ...
    def __lt__(self, other: RDN, /) -> bool: ...
    def __le__(self, other: RDN, /) -> bool: ...
    def __gt__(self, other: RDN, /) -> bool: ...
    def __ge__(self, other: RDN, /) -> bool: ...

class DN:
    @overload
    def __init__(self, text: str = ..., /) -> None: ...
    @overload
    def __init__(self, *rdns: RDN) -> None: ...
    @overload
    def __init__(self, rdns: list[RDN] | tuple[RDN, ...], /) -> None: ...
    def __len__(self) -> int: ...
    @overload
    def __getitem__(self, key: int, /) -> RDN: ...
    @overload
    def __getitem__(self, key: slice | str | SecItem, /) -> list[RDN]: ...
    def __contains__(self, key: object, /) -> bool: ...
    def has_key(self, key: object, /) -> bool: ...
    def add_rdn(self, rdn: RDN, /) -> None: ...
    def __lt__(self, other: DN, /) -> bool: ...
    def __le__(self, other: DN, /) -> bool: ...
    def __gt__(self, other: DN, /) -> bool: ...
    def __ge__(self, other: DN, /) -> bool: ...
    @property
    def email_address(self) -> str | None: ...
    @property
    def common_name(self) -> str | None: ...
    @property
    def country_name(self) -> str | None: ...
    @property
    def locality_name(self) -> str | None: ...
    @property
    def state_name(self) -> str | None: ...
    @property
    def org_name(self) -> str | None: ...
    @property
    def org_unit_name(self) -> str | None: ...
    @property
    def dc_name(self) -> str | None: ...
    @property
    def cert_uid(self) -> str | None: ...

class GeneralName:
    def __init__(self, sec_item: SecItem) -> None: ...
    def __len__(self) -> int: ...
    def __getitem__(self, index: int, /) -> GeneralName: ...
    @property
    def name(self) -> str: ...
    @property
    def type_enum(self) -> int: ...
    @property
    def type_name(self) -> str: ...
    @property
    def type_string(self) -> str: ...
    def get_name(self, repr_kind: int = ...) -> Any: ...

def x509_alt_name(sec_item: SecItem, repr_kind: int = ...) -> tuple[Any, ...]: ...

# hex, base64, PEM and file input
def data_to_hex(data: Any, octets_per_line: int = 0, separator: str | None = ":") -> str | list[str]: ...
def read_hex(input: str, separators: str = " ,:\t\n") -> bytes: ...
def base64_to_binary(text: str) -> SecItem: ...
def read_der_from_file(file: Any, ascii: bool = False) -> SecItem: ...
def fingerprint_format_lines(data: Any, level: int = 0) -> list[_LineTuple]: ...

# line formatting
def indented_format(lines_pairs: list[_LineTuple], indent_len: int = 4) -> str: ...

# DER values
def der_universal_secitem_fmt_lines(
    sec_item: SecItem, level: int = 0, octets_per_line: int = 16, separator: str | None = ":"
) -> list[tuple[int, str]]: ...
def make_line_fmt_tuples(level: int, obj: Any) -> list[tuple[int, str]]: ...

# NSS lifecycle
def nss_get_version() -> str: ...
def nss_version_check(version: str, /) -> bool: ...
def nss_is_initialized() -> bool: ...
def nss_init(cert_dir: str, /) -> None: ...
def nss_init_read_write(cert_dir: str, /) -> None: ...
def nss_init_nodb() -> None: ...
def nss_initialize(
    cert_dir: str = ...,
    cert_prefix: str = ...,
    key_prefix: str = ...,
    secmod_name: str = ...,
    flags: int = 0,
) -> None: ...
def nss_shutdown() -> None: ...
def dump_certificate_cache_info() -> None: ...
def set_shutdown_callback(callback: Callable[..., bool] | None, /, *user_data: Any) -> None: ...

# ---------------------------------------------------------------------------
# algorithm identifiers and signed data

class AlgorithmID:
    def __init__(self) -> None: ...
    @property
    def id_oid(self) -> SecItem: ...
    @property
    def id_tag(self) -> int: ...
    @property
    def id_str(self) -> str: ...
    @property
    def parameters(self) -> SecItem: ...
    def format_lines(self, level: int = 0) -> list[_LineTuple]: ...
    def format(self, level: int = 0, indent_len: int = 4) -> str: ...
    def get_pbe_crypto_mechanism(self, alg_id: PK11SymKey, padded: bool = True) -> tuple[int, SecItem]: ...
    def get_pbe_iv(self, password: str | bytes, /) -> SecItem: ...

class SignedData:
    def __init__(self) -> None: ...
    @property
    def der(self) -> SecItem: ...
    @property
    def data(self) -> SecItem: ...
    @property
    def algorithm(self) -> AlgorithmID: ...
    @property
    def signature(self) -> SecItem: ...
    def format_lines(self, level: int = 0) -> list[_LineTuple]: ...
    def format(self, level: int = 0, indent_len: int = 4) -> str: ...

# ---------------------------------------------------------------------------
# certificate extensions
from typing import Never

class CertificateExtension:
    def __init__(self, *args: Any, **kwargs: Any) -> None: ...
    @property
    def name(self) -> str: ...
    @property
    def critical(self) -> bool: ...
    @property
    def oid(self) -> SecItem: ...
    @property
    def oid_tag(self) -> int: ...
    @property
    def value(self) -> SecItem: ...
    def format_lines(self, level: int = 0) -> list[_LineTuple]: ...
    def format(self, level: int = 0, indent_len: int = 4) -> str: ...

class BasicConstraints:
    def __init__(self, basic_constraints: SecItem) -> None: ...
    @property
    def is_ca(self) -> bool: ...
    @property
    def path_len(self) -> int: ...
    def format_lines(self, level: int = 0) -> list[_LineTuple]: ...
    def format(self, level: int = 0, indent_len: int = 4) -> str: ...

class AuthKeyID:
    def __init__(self, auth_key_id: SecItem) -> None: ...
    @property
    def key_id(self) -> SecItem | None: ...
    @property
    def serial_number(self) -> int | None: ...
    def get_general_names(self, repr_kind: int = ...) -> tuple[Any, ...]: ...
    def format_lines(self, level: int = 0) -> list[_LineTuple]: ...
    def format(self, level: int = 0, indent_len: int = 4) -> str: ...

class CRLDistributionPoint:
    def __init__(self, arg1: object, arg2: int = ...) -> None: ...
    @property
    def issuer(self) -> GeneralName | None: ...
    def get_general_names(self, repr_kind: int = ...) -> tuple[Any, ...]: ...
    def get_reasons(self, repr_kind: int = ...) -> tuple[int | str, ...]: ...
    def format_lines(self, level: int = 0) -> list[_LineTuple]: ...
    def format(self, level: int = 0, indent_len: int = 4) -> str: ...

class CRLDistributionPts:
    def __init__(self, crl_dist_pt_extension: SecItem) -> None: ...
    def __len__(self) -> int: ...
    def __getitem__(self, index: int, /) -> CRLDistributionPoint: ...
    def format_lines(self, level: int = 0) -> list[_LineTuple]: ...
    def format(self, level: int = 0, indent_len: int = 4) -> str: ...

class AuthorityInfoAccess:
    def __init__(self, *args: Never) -> None: ...  # takes no arguments
    @property
    def method_oid(self) -> SecItem: ...
    @property
    def method_tag(self) -> int: ...
    @property
    def method_str(self) -> str: ...
    @property
    def location(self) -> GeneralName: ...
    def format_lines(self, level: int = 0) -> list[_LineTuple]: ...
    def format(self, level: int = 0, indent_len: int = 4) -> str: ...

class AuthorityInfoAccesses:
    def __init__(self, auth_info_accesses: Any) -> None: ...
    def __len__(self) -> int: ...
    def __getitem__(self, index: int, /) -> AuthorityInfoAccess: ...
    def format_lines(self, level: int = 0) -> list[_LineTuple]: ...
    def format(self, level: int = 0, indent_len: int = 4) -> str: ...
# public keys and key parameters

class KEYPQGParams:
    def __init__(self, prime: Any, subprime: Any, base: Any) -> None: ...
    @property
    def prime(self) -> SecItem: ...
    @property
    def subprime(self) -> SecItem: ...
    @property
    def base(self) -> SecItem: ...
    def format_lines(self, level: int = 0) -> list[_LineTuple]: ...
    def format(self, level: int = 0, indent_len: int = 4) -> str: ...

class RSAGenParams:
    def __init__(self, key_size: int = 1024, exponent: int = 65537) -> None: ...
    key_size: int
    public_exponent: int

class RSAPublicKey:
    def __init__(self) -> None: ...
    @property
    def modulus(self) -> SecItem: ...
    @property
    def exponent(self) -> SecItem: ...
    def format_lines(self, level: int = 0) -> list[_LineTuple]: ...
    def format(self, level: int = 0, indent_len: int = 4) -> str: ...

class DSAPublicKey:
    def __init__(self) -> None: ...
    @property
    def pqg_params(self) -> KEYPQGParams: ...
    @property
    def public_value(self) -> SecItem: ...
    def format_lines(self, level: int = 0) -> list[_LineTuple]: ...
    def format(self, level: int = 0, indent_len: int = 4) -> str: ...

class PublicKey:
    def __init__(self) -> None: ...
    @property
    def key_type(self) -> int: ...
    @property
    def key_type_str(self) -> str: ...
    @property
    def rsa(self) -> RSAPublicKey: ...
    @property
    def dsa(self) -> DSAPublicKey: ...
    @property
    def key_size(self) -> int | None: ...
    @property
    def ec_curve_oid(self) -> SecItem | None: ...
    @property
    def ec_curve_name(self) -> str | None: ...
    @property
    def ec_public_point(self) -> bytes: ...
    def format_lines(self, level: int = 0) -> list[_LineTuple]: ...
    def format(self, level: int = 0, indent_len: int = 4) -> str: ...

class SubjectPublicKeyInfo:
    def __init__(self) -> None: ...
    @property
    def algorithm(self) -> AlgorithmID: ...
    @property
    def public_key(self) -> PublicKey: ...
    def format_lines(self, level: int = 0) -> list[_LineTuple]: ...
    def format(self, level: int = 0, indent_len: int = 4) -> str: ...

class PrivateKey:
    def __init__(self) -> None: ...

# ---------------------------------------------------------------------------
# PKCS #11 slots and tokens, the password callback

def set_password_callback(callback: Callable[..., str | None], /) -> None: ...

class PK11Slot:
    def __init__(self) -> None: ...
    @property
    def slot_name(self) -> str | None: ...
    @property
    def token_name(self) -> str | None: ...
    def is_hw(self) -> bool: ...
    def is_present(self) -> bool: ...
    def is_read_only(self) -> bool: ...
    def is_internal(self) -> bool: ...
    def need_login(self) -> bool: ...
    def need_user_init(self) -> bool: ...
    def is_friendly(self) -> bool: ...
    def is_removable(self) -> bool: ...
    def has_protected_authentication_path(self) -> bool: ...
    def is_disabled(self) -> bool: ...
    def has_root_certs(self) -> bool: ...
    def is_logged_in(self, /, *user_data: Any) -> bool: ...
    def get_disabled_reason(self) -> int: ...
    def user_disable(self) -> None: ...
    def user_enable(self) -> None: ...
    def authenticate(self, load_certs: bool = False, /, *user_data: Any) -> None: ...
    def check_user_passwd(self, user_passwd: str, /) -> bool: ...
    def check_security_officer_passwd(self, security_officer_passwd: str, /) -> bool: ...
    def init_pin(self, security_officer_passwd: str | None = None, user_passwd: str | None = None) -> None: ...
    def change_passwd(self, old_passwd: str | None = None, new_passwd: str | None = None) -> None: ...
    def logout(self) -> None: ...
    def get_best_wrap_mechanism(self) -> int: ...
    def get_best_key_length(self, mechanism: int, /) -> int: ...
    def key_gen(
        self, mechanism: int, sec_param: SecItem | None, key_size: int, /, *user_data: Any
    ) -> PK11SymKey: ...
    def generate_key_pair(
        self, mechanism: int, key_params: Any, token: int, sensitive: int, /, *user_data: Any
    ) -> tuple[PublicKey, PrivateKey]: ...
    def pbe_key_gen(
        self, algid: AlgorithmID, password: str | bytes, /, *user_data: Any
    ) -> PK11SymKey: ...
    def list_certs(self) -> tuple[Certificate, ...]: ...
    def format_lines(self, level: int = 0) -> list[_LineTuple]: ...
    def format(self, level: int = 0, indent_len: int = 4) -> str: ...

def pk11_logout_all() -> None: ...
def get_best_slot(mechanism: int, /, *user_data: Any) -> PK11Slot: ...
def get_internal_slot() -> PK11Slot: ...
def get_internal_key_slot() -> PK11Slot: ...
def get_all_tokens(
    mechanism: int = ..., need_rw: int = False, load_certs: int = False, pin_args: tuple[Any, ...] | None = None
) -> tuple[PK11Slot, ...]: ...
def find_slot_by_name(name: str, /) -> PK11Slot: ...
def need_pw_init() -> bool: ...
def token_exists(mechanism: int, /) -> bool: ...
def is_fips() -> bool: ...

# certificates and certificate databases

class CertDB:
    def __init__(self, *args: Any, **kwargs: Any) -> None: ...
    def find_crl_by_name(self, name: str, type: int = ...) -> SignedCRL: ...
    def find_crl_by_cert(self, cert: Certificate, type: int = ...) -> SignedCRL: ...

# None only before NSS is initialised, when nothing else of the module works either
def get_default_certdb() -> CertDB | None: ...
def list_certs(type: int, /, *user_data: Any) -> tuple[Certificate, ...]: ...
def find_certs_from_email_addr(email: str, /, *user_data: Any) -> tuple[Certificate, ...]: ...
def find_certs_from_nickname(nickname: str, /, *user_data: Any) -> tuple[Certificate, ...]: ...
def find_cert_from_nickname(nickname: str, /, *user_data: Any) -> Certificate: ...
def find_key_by_any_cert(cert: Certificate, /, *user_data: Any) -> PrivateKey: ...
def get_cert_nicknames(certdb: CertDB, what: int, /, *user_data: Any) -> tuple[str, ...]: ...

class Certificate:
    def __init__(
        self,
        data: SecItem | bytes | bytearray | memoryview,
        certdb: CertDB = ...,
        perm: bool = False,
        nickname: str | None = None,
    ) -> None: ...
    @classmethod
    def decode(cls, data: SecItem | bytes | bytearray | memoryview) -> Certificate: ...
    @property
    def valid_not_before(self) -> float: ...
    @property
    def valid_not_before_str(self) -> str: ...
    @property
    def valid_not_after(self) -> float: ...
    @property
    def valid_not_after_str(self) -> str: ...
    @property
    def subject(self) -> DN: ...
    @property
    def subject_common_name(self) -> str | None: ...
    @property
    def issuer(self) -> DN: ...
    @property
    def nickname(self) -> str | None: ...
    @property
    def version(self) -> int: ...
    @property
    def serial_number(self) -> int: ...
    @property
    def signature_algorithm(self) -> AlgorithmID: ...
    @property
    def signed_data(self) -> SignedData: ...
    @property
    def der_data(self) -> bytes: ...
    @property
    def subject_public_key_info(self) -> SubjectPublicKeyInfo: ...
    @property
    def extensions(self) -> tuple[CertificateExtension, ...]: ...
    @property
    def cert_type(self) -> int: ...
    @property
    def ssl_trust_str(self) -> list[str] | None: ...
    @property
    def email_trust_str(self) -> list[str] | None: ...
    @property
    def signing_trust_str(self) -> list[str] | None: ...
    @property
    def ssl_trust_flags(self) -> int | None: ...
    @property
    def email_trust_flags(self) -> int | None: ...
    @property
    def signing_trust_flags(self) -> int | None: ...
    @classmethod
    def trust_flags(cls, flags: int, repr_kind: int = ...) -> list[str] | list[int | str]: ...
    def set_trust_attributes(
        self, trust: str, certdb: CertDB | None, slot: PK11Slot | None, /, *user_data: Any
    ) -> None: ...
    def delete_permanently(self, delete_key: bool, /, *user_data: Any) -> None: ...
    def find_kea_type(self) -> int: ...
    def make_ca_nickname(self) -> str: ...
    def get_extension(self, oid: str | int | SecItem) -> CertificateExtension: ...
    def format_lines(self, level: int = 0) -> list[_LineTuple]: ...
    def format(self, level: int = 0, indent_len: int = 4) -> str: ...
    def verify_now(
        self, certdb: CertDB, check_sig: bool, required_usages: int, /, *user_data: Any
    ) -> int: ...
    def verify(
        self, certdb: CertDB, check_sig: bool, required_usages: int, time: float | None, /, *user_data: Any
    ) -> int: ...
    def verify_with_log(
        self, certdb: CertDB, check_sig: bool, required_usages: int, time: float | None, /, *user_data: Any
    ) -> tuple[int, CertVerifyLog]: ...
    def check_ocsp_status(self, certdb: CertDB, time: float | None, /, *user_data: Any) -> bool: ...
    def get_cert_chain(self, time: float | None = 0, usages: int = ...) -> tuple[Certificate, ...]: ...
    def check_valid_times(self, time: float | None = ..., allow_override: bool = False) -> int: ...
    def is_ca_cert(self, return_cert_type: int = False) -> bool | tuple[bool, int]: ...
    def verify_hostname(self, hostname: str, /) -> bool: ...
    def has_signer_in_ca_names(self, ca_names: list[SecItem] | tuple[SecItem, ...], /) -> bool: ...

# certificate revocation lists

class SignedCRL:
    def __init__(self, *args: Any, **kwargs: Any) -> None: ...
    @property
    def issuer(self) -> DN: ...
    @property
    def this_update(self) -> float | None: ...
    @property
    def next_update(self) -> float | None: ...
    @property
    def entries(self) -> tuple[tuple[int, float | None, int | None], ...]: ...
    def delete_permanently(self) -> None: ...
    def format_lines(self, level: int = 0) -> list[_LineTuple]: ...
    def format(self, level: int = 0, indent_len: int = 4) -> str: ...

def decode_der_crl(der_crl: SecItem, type: int = ..., decode_options: int = ...) -> SignedCRL: ...
def import_crl(
    slot: PK11Slot, der_crl: SecItem, url: str, type: int, import_options: int, decode_options: int,
    /, *user_data: Any
) -> SignedCRL: ...

# certificate requests

class CertAttribute:
    def __init__(self, arg: object) -> None: ...
    @property
    def type_oid(self) -> SecItem: ...
    @property
    def type_tag(self) -> int: ...
    @property
    def type_str(self) -> str: ...
    @property
    def values(self) -> tuple[CertificateExtension, ...] | tuple[SecItem, ...]: ...
    def __len__(self) -> int: ...
    def __getitem__(self, index: int, /) -> CertificateExtension | SecItem: ...
    def format_lines(self, level: int = 0) -> list[_LineTuple]: ...
    def format(self, level: int = 0, indent_len: int = 4) -> str: ...

class CertificateRequest:
    def __init__(self, data: SecItem | bytes | bytearray | memoryview | None = None) -> None: ...
    @property
    def subject(self) -> DN: ...
    @property
    def version(self) -> int: ...
    @property
    def subject_public_key_info(self) -> SubjectPublicKeyInfo: ...
    @property
    def extensions(self) -> tuple[CertificateExtension, ...]: ...
    @property
    def attributes(self) -> tuple[CertAttribute, ...]: ...
    def format_lines(self, level: int = 0) -> list[_LineTuple]: ...
    def format(self, level: int = 0, indent_len: int = 4) -> str: ...

# initialisation contexts and parameters

class InitParameters:
    def __init__(
        self,
        password_required: object = ...,
        min_password_len: int = ...,
        manufacturer_id: str = ...,
        library_description: str = ...,
        crypto_token_description: str = ...,
        db_token_description: str = ...,
        fips_token_description: str = ...,
        crypto_slot_description: str = ...,
        db_slot_description: str = ...,
        fips_slot_description: str = ...,
    ) -> None: ...
    @property
    def password_required(self) -> bool: ...
    @password_required.setter
    def password_required(self, value: object) -> None: ...
    @property
    def min_password_len(self) -> int: ...
    @min_password_len.setter
    def min_password_len(self, value: int) -> None: ...
    @property
    def manufacturer_id(self) -> str | None: ...
    @manufacturer_id.setter
    def manufacturer_id(self, value: str) -> None: ...
    @manufacturer_id.deleter
    def manufacturer_id(self) -> None: ...
    @property
    def library_description(self) -> str | None: ...
    @library_description.setter
    def library_description(self, value: str) -> None: ...
    @library_description.deleter
    def library_description(self) -> None: ...
    @property
    def crypto_token_description(self) -> str | None: ...
    @crypto_token_description.setter
    def crypto_token_description(self, value: str) -> None: ...
    @crypto_token_description.deleter
    def crypto_token_description(self) -> None: ...
    @property
    def db_token_description(self) -> str | None: ...
    @db_token_description.setter
    def db_token_description(self, value: str) -> None: ...
    @db_token_description.deleter
    def db_token_description(self) -> None: ...
    @property
    def fips_token_description(self) -> str | None: ...
    @fips_token_description.setter
    def fips_token_description(self, value: str) -> None: ...
    @fips_token_description.deleter
    def fips_token_description(self) -> None: ...
    @property
    def crypto_slot_description(self) -> str | None: ...
    @crypto_slot_description.setter
    def crypto_slot_description(self, value: str) -> None: ...
    @crypto_slot_description.deleter
    def crypto_slot_description(self) -> None: ...
    @property
    def db_slot_description(self) -> str | None: ...
    @db_slot_description.setter
    def db_slot_description(self, value: str) -> None: ...
    @db_slot_description.deleter
    def db_slot_description(self) -> None: ...
    @property
    def fips_slot_description(self) -> str | None: ...
    @fips_slot_description.setter
    def fips_slot_description(self, value: str) -> None: ...
    @fips_slot_description.deleter
    def fips_slot_description(self) -> None: ...
    def format_lines(self, level: int = 0) -> list[_LineTuple]: ...
    def format(self, level: int = 0, indent_len: int = 4) -> str: ...

class InitContext:
    def shutdown(self) -> None: ...

def nss_init_context(
    cert_dir: str = ...,
    cert_prefix: str = ...,
    key_prefix: str = ...,
    secmod_name: str = ...,
    init_params: InitParameters = ...,
    flags: int = 0,
) -> InitContext: ...
def nss_shutdown_context(context: InitContext, /) -> None: ...

# certificate verification logs

class CertVerifyLogNode:
    @property
    def certificate(self) -> Certificate | None: ...
    @property
    def error(self) -> int: ...
    @property
    def depth(self) -> int: ...
    def format_lines(self, level: int = 0) -> list[_LineTuple]: ...
    def format(self, level: int = 0, indent_len: int = 4) -> str: ...

class CertVerifyLog:
    def __len__(self) -> int: ...
    def __getitem__(self, index: int, /) -> CertVerifyLogNode: ...
    @property
    def count(self) -> int: ...
    def format_lines(self, level: int = 0) -> list[_LineTuple]: ...
    def format(self, level: int = 0, indent_len: int = 4) -> str: ...

# validation policy and OCSP settings

def get_use_pkix_for_validation() -> bool: ...
def set_use_pkix_for_validation(flag: int, /) -> bool: ...
def enable_ocsp_checking(certdb: CertDB = ...) -> None: ...
def disable_ocsp_checking(certdb: CertDB = ...) -> None: ...
def set_ocsp_cache_settings(
    max_cache_entries: int, min_secs_till_next_fetch: int, max_secs_till_next_fetch: int, /
) -> None: ...
def set_ocsp_failure_mode(failure_mode: int, /) -> None: ...
def set_ocsp_timeout(seconds: int, /) -> None: ...
def clear_ocsp_cache() -> None: ...
def set_ocsp_default_responder(certdb: CertDB, url: str, nickname: str, /) -> None: ...
def enable_ocsp_default_responder(certdb: CertDB = ...) -> None: ...
def disable_ocsp_default_responder(certdb: CertDB = ...) -> None: ...

# ---------------------------------------------------------------------------
# symmetric keys, operation contexts and digests, password-based encryption

class PK11SymKey:
    @property
    def mechanism(self) -> int: ...
    @property
    def key_length(self) -> int: ...
    @property
    def key_data(self) -> bytes: ...
    @property
    def slot(self) -> PK11Slot: ...
    def derive(self, mechanism: int, sec_param: SecItem | None, target: int, operation: int,
               key_size: int, /) -> PK11SymKey: ...
    def wrap_sym_key(self, mechanism: int, sec_param: SecItem | None, sym_key: PK11SymKey, /) -> SecItem: ...
    def unwrap_sym_key(self, mechanism: int, sec_param: SecItem | None, wrapped_key: SecItem,
                       target: int, operation: int, key_size: int, /) -> PK11SymKey: ...
    def format_lines(self, level: int = 0) -> list[_LineTuple]: ...
    def format(self, level: int = 0, indent_len: int = 4) -> str: ...

class PK11Context:
    def __init__(self) -> None: ...
    def digest_begin(self) -> None: ...
    def digest_op(self, data: bytes, /) -> None: ...
    def digest_key(self, sym_key: PK11SymKey, /) -> None: ...
    def cipher_op(self, data: bytes, /) -> bytes: ...
    def digest_final(self) -> bytes: ...
    def finalize(self) -> None: ...
    def clone_context(self, context: PK11Context, /) -> PK11Context: ...

def generate_random(num_bytes: int, /) -> bytes: ...
def hash_buf(hash_alg: int, data: bytes, /) -> bytes: ...
def md5_digest(data: bytes, /) -> bytes: ...
def sha1_digest(data: bytes, /) -> bytes: ...
def sha256_digest(data: bytes, /) -> bytes: ...
def sha512_digest(data: bytes, /) -> bytes: ...
def create_context_by_sym_key(mechanism: int, operation: int, sym_key: PK11SymKey,
                              sec_param: SecItem | None = None) -> PK11Context: ...
def import_sym_key(slot: PK11Slot, mechanism: int, origin: int, operation: int, key_data: SecItem,
                   /, *user_data: Any) -> PK11SymKey: ...
def pub_wrap_sym_key(mechanism: int, pub_key: PublicKey, sym_key: PK11SymKey, /) -> SecItem: ...
def create_digest_context(hash_alg: int, /) -> PK11Context: ...
def param_from_iv(mechanism: int, iv: SecItem | None = None) -> SecItem: ...
def param_from_algid(algid: AlgorithmID, /) -> SecItem: ...
def generate_new_param(mechanism: int, sym_key: PK11SymKey | None = None) -> SecItem: ...
def algtag_to_mechanism(algtag: int, /) -> int: ...
def mechanism_to_algtag(mechanism: int, /) -> int: ...
def get_iv_length(mechanism: int, /) -> int: ...
def get_block_size(mechanism: int, sec_param: SecItem | None = None) -> int: ...
def get_pad_mechanism(mechanism: int, /) -> int: ...
def create_pbev2_algorithm_id(pbe_alg: _Oid = ..., cipher_alg: _Oid = ..., prf_alg: _Oid = ...,
                              key_length: int = 0, iterations: int = 100,
                              salt: Any = None) -> AlgorithmID: ...
def pkcs12_enable_cipher(cipher: int, enabled: int, /) -> None: ...
def pkcs12_enable_all_ciphers() -> None: ...
def pkcs12_set_preferred_cipher(cipher: int, enabled: int, /) -> None: ...
def pkcs12_map_cipher(cipher: _Oid, key_length: int = 0) -> int: ...
def pkcs12_export(nickname: str, pkcs12_password: str, key_cipher: int = ..., cert_cipher: int = ...,
                  pin_args: tuple[Any, ...] | None = None) -> bytes: ...

# ---------------------------------------------------------------------------
# PKCS #12 decoding and import

class PKCS12DecodeItem:
    def __init__(self, arg: object) -> None: ...
    @property
    def type(self) -> int: ...
    @property
    def has_key(self) -> bool: ...
    @property
    def signed_cert_der(self) -> SecItem | None: ...
    @property
    def certificate(self) -> Certificate | None: ...
    @property
    def friendly_name(self) -> str | None: ...
    @property
    def shroud_algorithm_id(self) -> AlgorithmID | None: ...
    def format_lines(self, level: int = 0) -> list[_LineTuple]: ...
    def format(self, level: int = 0, indent_len: int = 4) -> str: ...

class PKCS12Decoder:
    def __init__(self, file: Any, password: str, slot: PK11Slot | None = None) -> None: ...
    def __len__(self) -> int: ...
    def __getitem__(self, index: int, /) -> PKCS12DecodeItem: ...
    def database_import(self) -> None: ...
    def format_lines(self, level: int = 0) -> list[_LineTuple]: ...
    def format(self, level: int = 0, indent_len: int = 4) -> str: ...

def pkcs12_set_nickname_collision_callback(
    callback: Callable[[str | None, Certificate], tuple[str | None, bool]], /
) -> None: ...
