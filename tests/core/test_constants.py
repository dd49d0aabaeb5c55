"""Integer constants, the six lookup families and the functions over them.

Values come from the NSS headers at build time; the tables below are the
published interface, so they are spelled out and the module must match them.
"""

import ctypes
import importlib

import pytest
from helpers import capsule_slot

m = importlib.import_module("pkwrap.pkwrap")

PLAIN_FIRST = [
    ("AsObject", 0), ("AsString", 1), ("AsTypeString", 2), ("AsTypeEnum", 3),
    ("AsLabeledString", 4), ("AsEnum", 5), ("AsEnumName", 6), ("AsEnumDescription", 7),
    ("AsIndex", 8), ("AsDottedDecimal", 9), ("generalName", 1), ("relativeDistinguishedName", 2),
    ("PK11CertListUnique", 0), ("PK11CertListUser", 1), ("PK11CertListRootUnique", 2),
    ("PK11CertListCA", 3), ("PK11CertListCAUnique", 4), ("PK11CertListUserUnique", 5),
    ("PK11CertListAll", 6), ("certUsageSSLClient", 0), ("certUsageSSLServer", 1),
    ("certUsageSSLServerWithStepUp", 2), ("certUsageSSLCA", 3), ("certUsageEmailSigner", 4),
    ("certUsageEmailRecipient", 5), ("certUsageObjectSigner", 6), ("certUsageUserCertImport", 7),
    ("certUsageVerifyCA", 8), ("certUsageProtectedObjectSigner", 9),
    ("certUsageStatusResponder", 10), ("certUsageAnyCA", 11),
    ("certificateUsageCheckAllUsages", 0), ("certificateUsageSSLClient", 1),
    ("certificateUsageSSLServer", 2), ("certificateUsageSSLServerWithStepUp", 4),
    ("certificateUsageSSLCA", 8), ("certificateUsageEmailSigner", 16),
    ("certificateUsageEmailRecipient", 32), ("certificateUsageObjectSigner", 64),
    ("certificateUsageUserCertImport", 128), ("certificateUsageVerifyCA", 256),
    ("certificateUsageProtectedObjectSigner", 512), ("certificateUsageStatusResponder", 1024),
    ("certificateUsageAnyCA", 2048), ("NSS_INIT_READONLY", 1), ("NSS_INIT_NOCERTDB", 2),
    ("NSS_INIT_NOMODDB", 4), ("NSS_INIT_FORCEOPEN", 8), ("NSS_INIT_NOROOTINIT", 16),
    ("NSS_INIT_OPTIMIZESPACE", 32), ("NSS_INIT_PK11THREADSAFE", 64), ("NSS_INIT_PK11RELOAD", 128),
    ("NSS_INIT_NOPK11FINALIZE", 256), ("NSS_INIT_RESERVED", 512), ("NSS_INIT_COOPERATE", 960),
    ("ssl_kea_null", 0), ("ssl_kea_rsa", 1), ("ssl_kea_dh", 2), ("ssl_kea_fortezza", 3),
    ("ssl_kea_ecdh", 4), ("nullKey", 0), ("rsaKey", 1), ("dsaKey", 2), ("fortezzaKey", 3),
    ("dhKey", 4), ("keaKey", 5), ("ecKey", 6), ("SEC_CERT_NICKNAMES_ALL", 1),
    ("SEC_CERT_NICKNAMES_USER", 2), ("SEC_CERT_NICKNAMES_SERVER", 3), ("SEC_CERT_NICKNAMES_CA", 4),
    ("SEC_CRL_TYPE", 1), ("SEC_KRL_TYPE", 0), ("CRL_DECODE_DEFAULT_OPTIONS", 0),
    ("CRL_DECODE_DONT_COPY_DER", 1), ("CRL_DECODE_SKIP_ENTRIES", 2),
    ("CRL_DECODE_KEEP_BAD_CRL", 4), ("CRL_DECODE_ADOPT_HEAP_DER", 8),
    ("CRL_IMPORT_DEFAULT_OPTIONS", 0), ("CRL_IMPORT_BYPASS_CHECKS", 1), ("secCertTimeValid", 0),
    ("secCertTimeExpired", 1), ("secCertTimeNotValidYet", 2), ("KU_DIGITAL_SIGNATURE", 128),
    ("KU_NON_REPUDIATION", 64), ("KU_KEY_ENCIPHERMENT", 32), ("KU_DATA_ENCIPHERMENT", 16),
    ("KU_KEY_AGREEMENT", 8), ("KU_KEY_CERT_SIGN", 4), ("KU_CRL_SIGN", 2), ("KU_ENCIPHER_ONLY", 1),
    ("KU_ALL", 255), ("KU_DIGITAL_SIGNATURE_OR_NON_REPUDIATION", 8192),
    ("KU_KEY_AGREEMENT_OR_ENCIPHERMENT", 16384), ("KU_NS_GOVT_APPROVED", 32768),
    ("CERTDB_TERMINAL_RECORD", 1), ("CERTDB_TRUSTED", 2), ("CERTDB_SEND_WARN", 4),
    ("CERTDB_VALID_CA", 8), ("CERTDB_TRUSTED_CA", 16), ("CERTDB_NS_TRUSTED_CA", 32),
    ("CERTDB_USER", 64), ("CERTDB_TRUSTED_CLIENT_CA", 128), ("CERTDB_GOVT_APPROVED_CA", 512),
]

CRL_REASONS = [
    ("crlEntryReasonUnspecified", 0), ("crlEntryReasonKeyCompromise", 1),
    ("crlEntryReasonCaCompromise", 2), ("crlEntryReasonAffiliationChanged", 3),
    ("crlEntryReasonSuperseded", 4), ("crlEntryReasonCessationOfOperation", 5),
    ("crlEntryReasoncertificatedHold", 6), ("crlEntryReasonRemoveFromCRL", 8),
    ("crlEntryReasonPrivilegeWithdrawn", 9), ("crlEntryReasonAaCompromise", 10),
]

GENERAL_NAME_TYPES = [
    ("certOtherName", 1), ("certRFC822Name", 2), ("certDNSName", 3), ("certX400Address", 4),
    ("certDirectoryName", 5), ("certEDIPartyName", 6), ("certURI", 7), ("certIPAddress", 8),
    ("certRegisterID", 9),
]

PLAIN_AFTER_OIDS = [
    ("PK11_OriginNULL", 0), ("PK11_OriginDerive", 1), ("PK11_OriginGenerated", 2),
    ("PK11_OriginFortezzaHack", 3), ("PK11_OriginUnwrap", 4), ("PK11_DIS_NONE", 0),
    ("PK11_DIS_USER_SELECTED", 1), ("PK11_DIS_COULD_NOT_INIT_TOKEN", 2),
    ("PK11_DIS_TOKEN_VERIFY_FAILED", 3), ("PK11_DIS_TOKEN_NOT_PRESENT", 4),
    ("ocspMode_FailureIsVerificationFailure", 0), ("ocspMode_FailureIsNotAVerificationFailure", 1),
]

PKCS12_CIPHERS = [
    ("PKCS12_RC2_CBC_40", 131073), ("PKCS12_RC2_CBC_128", 131074), ("PKCS12_RC4_40", 131081),
    ("PKCS12_RC4_128", 131082), ("PKCS12_DES_56", 131089), ("PKCS12_DES_EDE3_168", 131090),
]

# Long families: (prefix, member count, first and last member in registration order).
CKM = ("CKM_", 245, "CKM_RSA_PKCS_KEY_PAIR_GEN", "CKM_X9_42_DH_PARAMETER_GEN")
CKA = ("CKA_", 86, "CKA_CLASS", "CKA_VENDOR_DEFINED")
SEC_OID = ("SEC_OID_", 306, "SEC_OID_UNKNOWN", "SEC_OID_PKCS12_KEY_USAGE")

# Header aliases: (name registered first, name registered later); the later one wins by value.
CKM_ALIASES = [
    ("CKM_CAST5_KEY_GEN", "CKM_CAST128_KEY_GEN"),
    ("CKM_CAST5_ECB", "CKM_CAST128_ECB"),
    ("CKM_CAST5_CBC", "CKM_CAST128_CBC"),
    ("CKM_CAST5_MAC", "CKM_CAST128_MAC"),
    ("CKM_CAST5_MAC_GENERAL", "CKM_CAST128_MAC_GENERAL"),
    ("CKM_CAST5_CBC_PAD", "CKM_CAST128_CBC_PAD"),
    ("CKM_PBE_MD5_CAST5_CBC", "CKM_PBE_MD5_CAST128_CBC"),
    ("CKM_PBE_SHA1_CAST5_CBC", "CKM_PBE_SHA1_CAST128_CBC"),
    ("CKM_ECDSA_KEY_PAIR_GEN", "CKM_EC_KEY_PAIR_GEN"),
]
CKA_ALIASES = [
    ("CKA_SUBPRIME_BITS", "CKA_SUB_PRIME_BITS"),
    ("CKA_ECDSA_PARAMS", "CKA_EC_PARAMS"),
]
SEC_OID_ALIASES = [
    ("SEC_OID_X509_KEY_USAGE", "SEC_OID_PKCS12_KEY_USAGE"),
    ("SEC_OID_ANSIX962_ECDSA_SHA1_SIGNATURE", "SEC_OID_ANSIX962_ECDSA_SIGNATURE_WITH_SHA1_DIGEST"),
    ("SEC_OID_ANSIX962_EC_PRIME192V1", "SEC_OID_SECG_EC_SECP192R1"),
    ("SEC_OID_ANSIX962_EC_PRIME256V1", "SEC_OID_SECG_EC_SECP256R1"),
]


def members(prefix):
    return [name for name in vars(m) if name.startswith(prefix)]


# ---------------------------------------------------------------------------
# What is published, in which order, with which values
# ---------------------------------------------------------------------------


def test_constants_follow_the_hex_defaults_in_registration_order():
    names = list(vars(m))
    start = names.index("OCTETS_PER_LINE_DEFAULT")
    assert names[start + 1] == "HEX_SEPARATOR_DEFAULT"
    # the import machinery adds __file__ once initialisation has finished
    published = [name for name in names[start + 2:] if not name.startswith("__")]

    layout = []
    for segment in (PLAIN_FIRST, CRL_REASONS, GENERAL_NAME_TYPES):
        layout.append([name for name, _ in segment])
    for prefix, count, first, last in (CKM, CKA, SEC_OID):
        chunk = published[sum(map(len, layout)):][:count]
        assert all(name.startswith(prefix) for name in chunk), prefix
        assert (len(chunk), chunk[0], chunk[-1]) == (count, first, last)
        layout.append(chunk)
    for segment in (PLAIN_AFTER_OIDS, PKCS12_CIPHERS):
        layout.append([name for name, _ in segment])

    assert published == [name for segment in layout for name in segment]
    assert len(published) == 778


@pytest.mark.parametrize(
    "table", [PLAIN_FIRST, CRL_REASONS, GENERAL_NAME_TYPES, PLAIN_AFTER_OIDS, PKCS12_CIPHERS],
    ids=["plain", "crlEntry", "cert", "pk11", "PKCS12_"])
def test_listed_values(table):
    got = [(name, getattr(m, name)) for name, _ in table]
    assert got == table
    assert all(type(getattr(m, name)) is int for name, _ in table)


@pytest.mark.parametrize("name, value", [
    ("CKM_RSA_PKCS_KEY_PAIR_GEN", 0), ("CKM_RSA_PKCS", 1), ("CKM_SHA256", 0x250),
    ("CKM_AES_CBC", 0x1082), ("CKM_EC_KEY_PAIR_GEN", 0x1040),
    ("CKM_X9_42_DH_PARAMETER_GEN", 0x2002),
    ("CKA_CLASS", 0), ("CKA_LABEL", 3), ("CKA_EC_PARAMS", 0x180),
    ("CKA_VENDOR_DEFINED", 0x80000000),
    ("SEC_OID_UNKNOWN", 0), ("SEC_OID_MD2", 1), ("SEC_OID_SHA1", 4), ("SEC_OID_SHA256", 191),
])
def test_long_family_values(name, value):
    assert getattr(m, name) == value


@pytest.mark.parametrize("family, aliases", [
    (CKM, CKM_ALIASES), (CKA, CKA_ALIASES), (SEC_OID, SEC_OID_ALIASES)],
    ids=["CKM_", "CKA_", "SEC_OID_"])
def test_shared_values_are_exactly_the_header_aliases(family, aliases):
    by_value = {}
    for name in members(family[0]):
        by_value.setdefault(getattr(m, name), []).append(name)
    shared = sorted(tuple(names) for names in by_value.values() if len(names) > 1)
    assert shared == sorted(aliases)


# ---------------------------------------------------------------------------
# Value to name
# ---------------------------------------------------------------------------


@pytest.mark.parametrize("to_name, prefix, aliases", [
    (m.key_mechanism_type_name, "CKM_", CKM_ALIASES),
    (m.pk11_attribute_type_name, "CKA_", CKA_ALIASES),
])
def test_value_to_name_prefers_the_later_alias(to_name, prefix, aliases):
    losers = {earlier: later for earlier, later in aliases}
    for name in members(prefix):
        assert to_name(getattr(m, name)) == losers.get(name, name)


@pytest.mark.parametrize("to_name, table", [
    (m.cert_crl_reason_name, CRL_REASONS),
    (m.cert_general_name_type_name, GENERAL_NAME_TYPES),
    (m.pkcs12_cipher_name, PKCS12_CIPHERS),
])
def test_short_families_map_back_to_their_names(to_name, table):
    assert [(to_name(value), value) for _, value in table] == table


@pytest.mark.parametrize("call, expected", [
    (lambda: m.key_mechanism_type_name(m.CKM_ECDSA_KEY_PAIR_GEN), "CKM_EC_KEY_PAIR_GEN"),
    (lambda: m.key_mechanism_type_name(m.CKM_EC_KEY_PAIR_GEN), "CKM_EC_KEY_PAIR_GEN"),
    (lambda: m.pk11_attribute_type_name(m.CKA_ECDSA_PARAMS), "CKA_EC_PARAMS"),
    # the int is read as a C unsigned long without overflow check ...
    (lambda: m.key_mechanism_type_name(2**64 + 1), "CKM_RSA_PKCS"),
    # ... and the CRL-reason and general-name lookups use its low 32 bits
    (lambda: m.cert_general_name_type_name(2**32 + 3), "certDNSName"),
    (lambda: m.cert_crl_reason_name(2**32 + 1), "crlEntryReasonKeyCompromise"),
], ids=["ecdsa", "ec", "cka-ec", "wraps", "gn-low32", "crl-low32"])
def test_value_to_name_cases(call, expected):
    assert call() == expected


@pytest.mark.parametrize("to_name, value, message", [
    (m.key_mechanism_type_name, 0x7FFFFFF0, "mechanism name not found: 2147483632"),
    (m.key_mechanism_type_name, -1, "mechanism name not found: 18446744073709551615"),
    (m.pk11_attribute_type_name, 0x12345, "attribute type name not found: 74565"),
    (m.cert_crl_reason_name, 7, "CRL reason name not found: 7"),
    (m.cert_general_name_type_name, 0, "GeneralName type name not found: 0"),
    (m.pkcs12_cipher_name, 5, "PKCS12 cipher name not found: 5"),
    (m.pkcs12_cipher_name, -1, "PKCS12 cipher name not found: -1"),
])
def test_unknown_value_raises_key_error(to_name, value, message):
    with pytest.raises(KeyError) as info:
        to_name(value)
    assert info.value.args == (message,)


# ---------------------------------------------------------------------------
# Name to value
# ---------------------------------------------------------------------------

FROM_NAME = {
    "CKM_": m.key_mechanism_type_from_name,
    "CKA_": m.pk11_attribute_type_from_name,
    "crlEntry": m.cert_crl_reason_from_name,
    "cert": m.cert_general_name_type_from_name,
    "PKCS12_": m.pkcs12_cipher_from_name,
}


@pytest.mark.parametrize("prefix, names", [
    ("CKM_", members("CKM_")),
    ("CKA_", members("CKA_")),
    ("crlEntry", [name for name, _ in CRL_REASONS]),
    ("cert", [name for name, _ in GENERAL_NAME_TYPES]),
    ("PKCS12_", [name for name, _ in PKCS12_CIPHERS]),
])
def test_every_member_is_found_in_any_case_with_or_without_prefix(prefix, names):
    from_name = FROM_NAME[prefix]
    for name in names:
        short = name[len(prefix):]
        value = getattr(m, name)
        spellings = [name, name.lower(), name.upper(), short, short.swapcase()]
        assert [from_name(s) for s in spellings] == [value] * 5, name


@pytest.mark.parametrize("from_name, spellings, expected", [
    (m.key_mechanism_type_from_name, ["CKM_RSA_PKCS", "ckm_rsa_pkcs", "RSA_PKCS", "Rsa_Pkcs"],
     m.CKM_RSA_PKCS),
    (m.cert_crl_reason_from_name, ["crlEntryReasonKeyCompromise", "reasonkeycompromise"], 1),
    (m.cert_general_name_type_from_name, ["certDNSName", "dnsname"], 3),
    (m.pkcs12_cipher_from_name, ["PKCS12_RC4_40", "rc4_40"], m.PKCS12_RC4_40),
    # either name of a shared value finds it
    (m.key_mechanism_type_from_name, ["CKM_EC_KEY_PAIR_GEN", "ecdsa_key_pair_gen"], 0x1040),
])
def test_by_name_examples(from_name, spellings, expected):
    assert [from_name(s) for s in spellings] == [expected] * len(spellings)


@pytest.mark.parametrize("from_name, name, message", [
    (m.key_mechanism_type_from_name, "CKM_No_Such", "mechanism name not found: CKM_No_Such"),
    (m.pk11_attribute_type_from_name, "CKA_Bogus", "attribute name not found: CKA_Bogus"),
    (m.cert_crl_reason_from_name, "ReasonNone", "CRL reason name not found: ReasonNone"),
    (m.cert_general_name_type_from_name, "certUsageSSLClient",
     "GeneralName type name not found: certUsageSSLClient"),
    (m.pkcs12_cipher_from_name, "AES_256", "PKCS12 cipher name not found: AES_256"),
    # a family prefix alone is not a name
    (m.key_mechanism_type_from_name, "CKM_", "mechanism name not found: CKM_"),
    (m.pkcs12_cipher_from_name, "Ünïcode", "PKCS12 cipher name not found: Ünïcode"),
])
def test_unknown_name_keeps_the_callers_spelling(from_name, name, message):
    with pytest.raises(KeyError) as info:
        from_name(name)
    assert info.value.args == (message,)


@pytest.mark.parametrize("from_name", list(FROM_NAME.values()), ids=list(FROM_NAME))
@pytest.mark.parametrize("arg, type_name",
                         [(b"CKM_RSA_PKCS", "bytes"), (1, "int"), (None, "NoneType")])
def test_by_name_needs_a_str(from_name, arg, type_name):
    with pytest.raises(TypeError) as info:
        from_name(arg)
    assert str(info.value) == f"must be string, not {type_name}"


@pytest.mark.parametrize("text, expected", [
    ("rsa_pkcs", 1),
    ("RSA_PKCS", 1),
    # Non-ASCII text is lowered by str.lower: KELVIN SIGN becomes "k".
    ("\u212aEY_WRAP_LYNKS", 0x400),
])
def test_a_str_subclass_is_lowered_as_str(text, expected):
    # Its own lower() is not asked, whatever letters the name holds.
    class Name(str):
        def lower(self):
            raise AssertionError("called")

    assert m.key_mechanism_type_from_name(Name(text)) == expected
    with pytest.raises(KeyError) as info:
        m.key_mechanism_type_from_name(Name(text + "\u00e9"))
    assert info.value.args == (f"mechanism name not found: {text}\u00e9",)


# ---------------------------------------------------------------------------
# Disabled-slot reasons
# ---------------------------------------------------------------------------


@pytest.mark.parametrize("reason, text, name", [
    (m.PK11_DIS_NONE, "no reason", "PK11_DIS_NONE"),
    (m.PK11_DIS_USER_SELECTED, "user disabled", "PK11_DIS_USER_SELECTED"),
    (m.PK11_DIS_COULD_NOT_INIT_TOKEN, "could not initialize token",
     "PK11_DIS_COULD_NOT_INIT_TOKEN"),
    (m.PK11_DIS_TOKEN_VERIFY_FAILED, "could not verify token", "PK11_DIS_TOKEN_VERIFY_FAILED"),
    (m.PK11_DIS_TOKEN_NOT_PRESENT, "token not present", "PK11_DIS_TOKEN_NOT_PRESENT"),
    (9, "unknown(0x9)", "unknown(0x9)"),
    (0xABCDEF, "unknown(0xabcdef)", "unknown(0xabcdef)"),
    (2**32 + 4, "token not present", "PK11_DIS_TOKEN_NOT_PRESENT"),
    (-1, "unknown(0xffffffff)", "unknown(0xffffffff)"),
])
def test_disabled_reasons(reason, text, name):
    assert (m.pk11_disabled_reason_str(reason), m.pk11_disabled_reason_name(reason)) == (text, name)


# ---------------------------------------------------------------------------
# The functions in the module
# ---------------------------------------------------------------------------

LOOKUP_FUNCTIONS = [
    ("key_mechanism_type_name", "key_mechanism_type_name"),
    ("key_mechanism_type_from_name", "key_mechanism_type_from_name"),
    ("pk11_attribute_type_name", "pk11_attribute_type_name"),
    ("pk11_attribute_type_from_name", "pk11_attribute_type_from_name"),
    ("cert_crl_reason_name", "crl_reason_name"),
    ("cert_crl_reason_from_name", "crl_reason_from_name"),
    ("cert_general_name_type_name", "general_name_type_name"),
    ("cert_general_name_type_from_name", "general_name_type_from_name"),
    ("pk11_disabled_reason_str", "pk11_disabled_reason_str"),
    ("pk11_disabled_reason_name", "pk11_disabled_reason_name"),
    ("pkcs12_cipher_name", "pkcs12_cipher_name"),
    ("pkcs12_cipher_from_name", "pkcs12_cipher_from_name"),
]


def test_lookup_functions_come_first_in_the_module():
    functions = [name for name, obj in vars(m).items()
                 if type(obj).__name__ == "builtin_function_or_method"]
    assert functions[:12] == [name for name, _ in LOOKUP_FUNCTIONS]


@pytest.mark.parametrize("function, message_name", LOOKUP_FUNCTIONS)
def test_argument_errors_name_the_lookup(function, message_name):
    f = getattr(m, function)
    for args in [(), (1, 2)]:
        with pytest.raises(TypeError) as info:
            f(*args)
        assert str(info.value).startswith(f"{message_name}() takes exactly 1 argument")
    assert f.__doc__.startswith(function + "(")
    assert ":Parameters:" in f.__doc__


@pytest.mark.parametrize("function, message_name",
                         [f for f in LOOKUP_FUNCTIONS if not f[0].endswith("_from_name")])
def test_by_value_needs_an_int(function, message_name):
    with pytest.raises(TypeError) as info:
        getattr(m, function)("1")
    assert str(info.value).startswith(f"{message_name}()")


# ---------------------------------------------------------------------------
# Registration through the exported C interface (slots 10 and 11)
# ---------------------------------------------------------------------------


def c_api_slot(index, *argtypes):
    # PYFUNCTYPE keeps the GIL and raises the exception the call left set
    return capsule_slot(m._C_API, index, ctypes.PYFUNCTYPE(ctypes.c_int, *argtypes))


@pytest.fixture
def add_with_lookup():
    return c_api_slot(10, ctypes.py_object, ctypes.c_char_p, ctypes.c_long, ctypes.c_char_p,
                      ctypes.py_object, ctypes.py_object)


@pytest.fixture
def add_alias():
    return c_api_slot(11, ctypes.c_char_p, ctypes.c_long, ctypes.py_object)


@pytest.fixture
def scratch():
    return type(m)("scratch")


def test_registering_an_existing_name_is_refused(add_with_lookup):
    name_to_value, value_to_name = {}, {}
    with pytest.raises(SystemError) as info:
        add_with_lookup(m, b"CKM_RSA_PKCS", 99, b"CKM_", name_to_value, value_to_name)
    assert str(info.value) == "module 'pkwrap' already contains CKM_RSA_PKCS"
    assert (m.CKM_RSA_PKCS, name_to_value, value_to_name) == (1, {}, {})


def test_registration_needs_a_module(add_with_lookup):
    with pytest.raises(TypeError) as info:
        add_with_lookup({}, b"X", 1, None, {}, {})
    assert str(info.value) == "_AddIntConstantWithLookup() needs module as first arg"


@pytest.mark.parametrize("name, prefix, keys", [
    (b"Test_Thing", b"TEST_", ["test_thing", "thing"]),
    (b"TEST_THING", b"test_", ["test_thing", "thing"]),
    (b"Test_Thing", None, ["test_thing"]),
    (b"Test_Thing", b"OTHER_", ["test_thing"]),
    (b"Test_Thing", b"Test_Thing", ["test_thing"]),  # the prefix must be shorter than the name
    (b"AB_AB_X", b"ab_", ["ab_ab_x", "ab_x"]),       # the prefix goes once
])
def test_registration_fills_module_and_both_dicts(add_with_lookup, scratch, name, prefix, keys):
    name_to_value, value_to_name = {}, {}
    assert add_with_lookup(scratch, name, 7, prefix, name_to_value, value_to_name) == 0
    assert getattr(scratch, name.decode()) == 7
    assert name_to_value == dict.fromkeys(keys, 7)
    assert value_to_name == {7: name.decode()}

    with pytest.raises(SystemError) as info:
        add_with_lookup(scratch, name, 8, prefix, name_to_value, value_to_name)
    assert str(info.value) == f"module 'scratch' already contains {name.decode()}"


def test_later_registration_of_a_value_wins(add_with_lookup, scratch):
    name_to_value, value_to_name = {}, {}
    for name in (b"FAM_OLD", b"FAM_NEW"):
        add_with_lookup(scratch, name, 5, b"FAM_", name_to_value, value_to_name)
    assert value_to_name == {5: "FAM_NEW"}
    assert name_to_value == {"fam_old": 5, "old": 5, "fam_new": 5, "new": 5}


def test_alias_adds_a_lower_case_key_once(add_alias):
    name_to_value = {}
    assert add_alias(b"Other_Spelling", 12, name_to_value) == 0
    assert name_to_value == {"other_spelling": 12}
    with pytest.raises(SystemError) as info:
        add_alias(b"OTHER_SPELLING", 13, name_to_value)
    assert str(info.value) == "lookup dict already contains OTHER_SPELLING"
    assert name_to_value == {"other_spelling": 12}
    with pytest.raises(UnicodeDecodeError):
        add_alias(b"\xff", 1, name_to_value)
