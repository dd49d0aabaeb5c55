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

    long_families = [(CKM, CKM_NAMES), (CKA, CKA_NAMES), (SEC_OID, SEC_OID_NAMES)]
    for (prefix, count, first, last), names in long_families:
        assert all(name.startswith(prefix) for name in names), prefix
        assert (len(names), names[0], names[-1]) == (count, first, last)

    layout = [[name for name, _ in segment]
              for segment in (PLAIN_FIRST, CRL_REASONS, GENERAL_NAME_TYPES)]
    layout += [names for _, names in long_families]
    layout += [[name for name, _ in segment] for segment in (PLAIN_AFTER_OIDS, PKCS12_CIPHERS)]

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


# ---------------------------------------------------------------------------
# The long families, every member in registration order
# ---------------------------------------------------------------------------

CKM_NAMES = """
CKM_RSA_PKCS_KEY_PAIR_GEN CKM_RSA_PKCS CKM_RSA_9796 CKM_RSA_X_509 CKM_MD2_RSA_PKCS CKM_MD5_RSA_PKCS
CKM_SHA1_RSA_PKCS CKM_RIPEMD128_RSA_PKCS CKM_RIPEMD160_RSA_PKCS CKM_RSA_PKCS_OAEP
CKM_RSA_X9_31_KEY_PAIR_GEN CKM_RSA_X9_31 CKM_SHA1_RSA_X9_31 CKM_RSA_PKCS_PSS CKM_SHA1_RSA_PKCS_PSS
CKM_DSA_KEY_PAIR_GEN CKM_DSA CKM_DSA_SHA1 CKM_DH_PKCS_KEY_PAIR_GEN CKM_DH_PKCS_DERIVE
CKM_X9_42_DH_KEY_PAIR_GEN CKM_X9_42_DH_DERIVE CKM_X9_42_DH_HYBRID_DERIVE CKM_X9_42_MQV_DERIVE
CKM_SHA256_RSA_PKCS CKM_SHA384_RSA_PKCS CKM_SHA512_RSA_PKCS CKM_SHA256_RSA_PKCS_PSS
CKM_SHA384_RSA_PKCS_PSS CKM_SHA512_RSA_PKCS_PSS CKM_SHA224_RSA_PKCS CKM_SHA224_RSA_PKCS_PSS
CKM_RC2_KEY_GEN CKM_RC2_ECB CKM_RC2_CBC CKM_RC2_MAC CKM_RC2_MAC_GENERAL CKM_RC2_CBC_PAD
CKM_RC4_KEY_GEN CKM_RC4 CKM_DES_KEY_GEN CKM_DES_ECB CKM_DES_CBC CKM_DES_MAC CKM_DES_MAC_GENERAL
CKM_DES_CBC_PAD CKM_DES2_KEY_GEN CKM_DES3_KEY_GEN CKM_DES3_ECB CKM_DES3_CBC CKM_DES3_MAC
CKM_DES3_MAC_GENERAL CKM_DES3_CBC_PAD CKM_CDMF_KEY_GEN CKM_CDMF_ECB CKM_CDMF_CBC CKM_CDMF_MAC
CKM_CDMF_MAC_GENERAL CKM_CDMF_CBC_PAD CKM_DES_OFB64 CKM_DES_OFB8 CKM_DES_CFB64 CKM_DES_CFB8 CKM_MD2
CKM_MD2_HMAC CKM_MD2_HMAC_GENERAL CKM_MD5 CKM_MD5_HMAC CKM_MD5_HMAC_GENERAL CKM_SHA_1
CKM_SHA_1_HMAC CKM_SHA_1_HMAC_GENERAL CKM_RIPEMD128 CKM_RIPEMD128_HMAC CKM_RIPEMD128_HMAC_GENERAL
CKM_RIPEMD160 CKM_RIPEMD160_HMAC CKM_RIPEMD160_HMAC_GENERAL CKM_SHA256 CKM_SHA256_HMAC
CKM_SHA256_HMAC_GENERAL CKM_SHA384 CKM_SHA384_HMAC CKM_SHA384_HMAC_GENERAL CKM_SHA512
CKM_SHA512_HMAC CKM_SHA512_HMAC_GENERAL CKM_SHA224 CKM_SHA224_HMAC CKM_SHA224_HMAC_GENERAL
CKM_CAST_KEY_GEN CKM_CAST_ECB CKM_CAST_CBC CKM_CAST_MAC CKM_CAST_MAC_GENERAL CKM_CAST_CBC_PAD
CKM_CAST3_KEY_GEN CKM_CAST3_ECB CKM_CAST3_CBC CKM_CAST3_MAC CKM_CAST3_MAC_GENERAL CKM_CAST3_CBC_PAD
CKM_CAST5_KEY_GEN CKM_CAST128_KEY_GEN CKM_CAST5_ECB CKM_CAST128_ECB CKM_CAST5_CBC CKM_CAST128_CBC
CKM_CAST5_MAC CKM_CAST128_MAC CKM_CAST5_MAC_GENERAL CKM_CAST128_MAC_GENERAL CKM_CAST5_CBC_PAD
CKM_CAST128_CBC_PAD CKM_RC5_KEY_GEN CKM_RC5_ECB CKM_RC5_CBC CKM_RC5_MAC CKM_RC5_MAC_GENERAL
CKM_RC5_CBC_PAD CKM_IDEA_KEY_GEN CKM_IDEA_ECB CKM_IDEA_CBC CKM_IDEA_MAC CKM_IDEA_MAC_GENERAL
CKM_IDEA_CBC_PAD CKM_GENERIC_SECRET_KEY_GEN CKM_CONCATENATE_BASE_AND_KEY
CKM_CONCATENATE_BASE_AND_DATA CKM_CONCATENATE_DATA_AND_BASE CKM_XOR_BASE_AND_DATA
CKM_EXTRACT_KEY_FROM_KEY CKM_SSL3_PRE_MASTER_KEY_GEN CKM_SSL3_MASTER_KEY_DERIVE
CKM_SSL3_KEY_AND_MAC_DERIVE CKM_SSL3_MASTER_KEY_DERIVE_DH CKM_TLS_PRE_MASTER_KEY_GEN
CKM_TLS_MASTER_KEY_DERIVE CKM_TLS_KEY_AND_MAC_DERIVE CKM_TLS_MASTER_KEY_DERIVE_DH CKM_TLS_PRF
CKM_SSL3_MD5_MAC CKM_SSL3_SHA1_MAC CKM_MD5_KEY_DERIVATION CKM_MD2_KEY_DERIVATION
CKM_SHA1_KEY_DERIVATION CKM_SHA256_KEY_DERIVATION CKM_SHA384_KEY_DERIVATION
CKM_SHA512_KEY_DERIVATION CKM_SHA224_KEY_DERIVATION CKM_PBE_MD2_DES_CBC CKM_PBE_MD5_DES_CBC
CKM_PBE_MD5_CAST_CBC CKM_PBE_MD5_CAST3_CBC CKM_PBE_MD5_CAST5_CBC CKM_PBE_MD5_CAST128_CBC
CKM_PBE_SHA1_CAST5_CBC CKM_PBE_SHA1_CAST128_CBC CKM_PBE_SHA1_RC4_128 CKM_PBE_SHA1_RC4_40
CKM_PBE_SHA1_DES3_EDE_CBC CKM_PBE_SHA1_DES2_EDE_CBC CKM_PBE_SHA1_RC2_128_CBC
CKM_PBE_SHA1_RC2_40_CBC CKM_PKCS5_PBKD2 CKM_PBA_SHA1_WITH_SHA1_HMAC CKM_WTLS_PRE_MASTER_KEY_GEN
CKM_WTLS_MASTER_KEY_DERIVE CKM_WTLS_MASTER_KEY_DERIVE_DH_ECC CKM_WTLS_PRF
CKM_WTLS_SERVER_KEY_AND_MAC_DERIVE CKM_WTLS_CLIENT_KEY_AND_MAC_DERIVE CKM_KEY_WRAP_LYNKS
CKM_KEY_WRAP_SET_OAEP CKM_CMS_SIG CKM_SKIPJACK_KEY_GEN CKM_SKIPJACK_ECB64 CKM_SKIPJACK_CBC64
CKM_SKIPJACK_OFB64 CKM_SKIPJACK_CFB64 CKM_SKIPJACK_CFB32 CKM_SKIPJACK_CFB16 CKM_SKIPJACK_CFB8
CKM_SKIPJACK_WRAP CKM_SKIPJACK_PRIVATE_WRAP CKM_SKIPJACK_RELAYX CKM_KEA_KEY_PAIR_GEN
CKM_KEA_KEY_DERIVE CKM_FORTEZZA_TIMESTAMP CKM_BATON_KEY_GEN CKM_BATON_ECB128 CKM_BATON_ECB96
CKM_BATON_CBC128 CKM_BATON_COUNTER CKM_BATON_SHUFFLE CKM_BATON_WRAP CKM_ECDSA_KEY_PAIR_GEN
CKM_EC_KEY_PAIR_GEN CKM_ECDSA CKM_ECDSA_SHA1 CKM_ECDH1_DERIVE CKM_ECDH1_COFACTOR_DERIVE
CKM_ECMQV_DERIVE CKM_JUNIPER_KEY_GEN CKM_JUNIPER_ECB128 CKM_JUNIPER_CBC128 CKM_JUNIPER_COUNTER
CKM_JUNIPER_SHUFFLE CKM_JUNIPER_WRAP CKM_FASTHASH CKM_AES_KEY_GEN CKM_AES_ECB CKM_AES_CBC
CKM_AES_MAC CKM_AES_MAC_GENERAL CKM_AES_CBC_PAD CKM_BLOWFISH_KEY_GEN CKM_BLOWFISH_CBC
CKM_TWOFISH_KEY_GEN CKM_TWOFISH_CBC CKM_CAMELLIA_KEY_GEN CKM_CAMELLIA_ECB CKM_CAMELLIA_CBC
CKM_CAMELLIA_MAC CKM_CAMELLIA_MAC_GENERAL CKM_CAMELLIA_CBC_PAD CKM_CAMELLIA_ECB_ENCRYPT_DATA
CKM_CAMELLIA_CBC_ENCRYPT_DATA CKM_SEED_KEY_GEN CKM_SEED_ECB CKM_SEED_CBC CKM_SEED_MAC
CKM_SEED_MAC_GENERAL CKM_SEED_CBC_PAD CKM_SEED_ECB_ENCRYPT_DATA CKM_SEED_CBC_ENCRYPT_DATA
CKM_DES_ECB_ENCRYPT_DATA CKM_DES_CBC_ENCRYPT_DATA CKM_DES3_ECB_ENCRYPT_DATA
CKM_DES3_CBC_ENCRYPT_DATA CKM_AES_ECB_ENCRYPT_DATA CKM_AES_CBC_ENCRYPT_DATA CKM_DSA_PARAMETER_GEN
CKM_DH_PKCS_PARAMETER_GEN CKM_X9_42_DH_PARAMETER_GEN
""".split()

CKA_NAMES = """
CKA_CLASS CKA_TOKEN CKA_PRIVATE CKA_LABEL CKA_APPLICATION CKA_VALUE CKA_OBJECT_ID
CKA_CERTIFICATE_TYPE CKA_ISSUER CKA_SERIAL_NUMBER CKA_AC_ISSUER CKA_OWNER CKA_ATTR_TYPES
CKA_TRUSTED CKA_CERTIFICATE_CATEGORY CKA_JAVA_MIDP_SECURITY_DOMAIN CKA_URL
CKA_HASH_OF_SUBJECT_PUBLIC_KEY CKA_HASH_OF_ISSUER_PUBLIC_KEY CKA_CHECK_VALUE CKA_KEY_TYPE
CKA_SUBJECT CKA_ID CKA_SENSITIVE CKA_ENCRYPT CKA_DECRYPT CKA_WRAP CKA_UNWRAP CKA_SIGN
CKA_SIGN_RECOVER CKA_VERIFY CKA_VERIFY_RECOVER CKA_DERIVE CKA_START_DATE CKA_END_DATE CKA_MODULUS
CKA_MODULUS_BITS CKA_PUBLIC_EXPONENT CKA_PRIVATE_EXPONENT CKA_PRIME_1 CKA_PRIME_2 CKA_EXPONENT_1
CKA_EXPONENT_2 CKA_COEFFICIENT CKA_PRIME CKA_SUBPRIME CKA_BASE CKA_PRIME_BITS CKA_SUBPRIME_BITS
CKA_SUB_PRIME_BITS CKA_VALUE_BITS CKA_VALUE_LEN CKA_EXTRACTABLE CKA_LOCAL CKA_NEVER_EXTRACTABLE
CKA_ALWAYS_SENSITIVE CKA_KEY_GEN_MECHANISM CKA_MODIFIABLE CKA_ECDSA_PARAMS CKA_EC_PARAMS
CKA_EC_POINT CKA_SECONDARY_AUTH CKA_AUTH_PIN_FLAGS CKA_ALWAYS_AUTHENTICATE CKA_WRAP_WITH_TRUSTED
CKA_WRAP_TEMPLATE CKA_UNWRAP_TEMPLATE CKA_HW_FEATURE_TYPE CKA_RESET_ON_INIT CKA_HAS_RESET
CKA_PIXEL_X CKA_PIXEL_Y CKA_RESOLUTION CKA_CHAR_ROWS CKA_CHAR_COLUMNS CKA_COLOR CKA_BITS_PER_PIXEL
CKA_CHAR_SETS CKA_ENCODING_METHODS CKA_MIME_TYPES CKA_MECHANISM_TYPE CKA_REQUIRED_CMS_ATTRIBUTES
CKA_DEFAULT_CMS_ATTRIBUTES CKA_SUPPORTED_CMS_ATTRIBUTES CKA_ALLOWED_MECHANISMS CKA_VENDOR_DEFINED
""".split()

SEC_OID_NAMES = """
SEC_OID_UNKNOWN SEC_OID_MD2 SEC_OID_MD4 SEC_OID_MD5 SEC_OID_SHA1 SEC_OID_RC2_CBC SEC_OID_RC4
SEC_OID_DES_EDE3_CBC SEC_OID_RC5_CBC_PAD SEC_OID_DES_ECB SEC_OID_DES_CBC SEC_OID_DES_OFB
SEC_OID_DES_CFB SEC_OID_DES_MAC SEC_OID_DES_EDE SEC_OID_ISO_SHA_WITH_RSA_SIGNATURE
SEC_OID_PKCS1_RSA_ENCRYPTION SEC_OID_PKCS1_MD2_WITH_RSA_ENCRYPTION
SEC_OID_PKCS1_MD4_WITH_RSA_ENCRYPTION SEC_OID_PKCS1_MD5_WITH_RSA_ENCRYPTION
SEC_OID_PKCS1_SHA1_WITH_RSA_ENCRYPTION SEC_OID_PKCS5_PBE_WITH_MD2_AND_DES_CBC
SEC_OID_PKCS5_PBE_WITH_MD5_AND_DES_CBC SEC_OID_PKCS5_PBE_WITH_SHA1_AND_DES_CBC SEC_OID_PKCS7
SEC_OID_PKCS7_DATA SEC_OID_PKCS7_SIGNED_DATA SEC_OID_PKCS7_ENVELOPED_DATA
SEC_OID_PKCS7_SIGNED_ENVELOPED_DATA SEC_OID_PKCS7_DIGESTED_DATA SEC_OID_PKCS7_ENCRYPTED_DATA
SEC_OID_PKCS9_EMAIL_ADDRESS SEC_OID_PKCS9_UNSTRUCTURED_NAME SEC_OID_PKCS9_CONTENT_TYPE
SEC_OID_PKCS9_MESSAGE_DIGEST SEC_OID_PKCS9_SIGNING_TIME SEC_OID_PKCS9_COUNTER_SIGNATURE
SEC_OID_PKCS9_CHALLENGE_PASSWORD SEC_OID_PKCS9_UNSTRUCTURED_ADDRESS
SEC_OID_PKCS9_EXTENDED_CERTIFICATE_ATTRIBUTES SEC_OID_PKCS9_SMIME_CAPABILITIES
SEC_OID_AVA_COMMON_NAME SEC_OID_AVA_COUNTRY_NAME SEC_OID_AVA_LOCALITY SEC_OID_AVA_STATE_OR_PROVINCE
SEC_OID_AVA_ORGANIZATION_NAME SEC_OID_AVA_ORGANIZATIONAL_UNIT_NAME SEC_OID_AVA_DN_QUALIFIER
SEC_OID_AVA_DC SEC_OID_NS_TYPE_GIF SEC_OID_NS_TYPE_JPEG SEC_OID_NS_TYPE_URL SEC_OID_NS_TYPE_HTML
SEC_OID_NS_TYPE_CERT_SEQUENCE SEC_OID_MISSI_KEA_DSS_OLD SEC_OID_MISSI_DSS_OLD SEC_OID_MISSI_KEA_DSS
SEC_OID_MISSI_DSS SEC_OID_MISSI_KEA SEC_OID_MISSI_ALT_KEA SEC_OID_NS_CERT_EXT_NETSCAPE_OK
SEC_OID_NS_CERT_EXT_ISSUER_LOGO SEC_OID_NS_CERT_EXT_SUBJECT_LOGO SEC_OID_NS_CERT_EXT_CERT_TYPE
SEC_OID_NS_CERT_EXT_BASE_URL SEC_OID_NS_CERT_EXT_REVOCATION_URL
SEC_OID_NS_CERT_EXT_CA_REVOCATION_URL SEC_OID_NS_CERT_EXT_CA_CRL_URL
SEC_OID_NS_CERT_EXT_CA_CERT_URL SEC_OID_NS_CERT_EXT_CERT_RENEWAL_URL
SEC_OID_NS_CERT_EXT_CA_POLICY_URL SEC_OID_NS_CERT_EXT_HOMEPAGE_URL SEC_OID_NS_CERT_EXT_ENTITY_LOGO
SEC_OID_NS_CERT_EXT_USER_PICTURE SEC_OID_NS_CERT_EXT_SSL_SERVER_NAME SEC_OID_NS_CERT_EXT_COMMENT
SEC_OID_NS_CERT_EXT_LOST_PASSWORD_URL SEC_OID_NS_CERT_EXT_CERT_RENEWAL_TIME
SEC_OID_NS_KEY_USAGE_GOVT_APPROVED SEC_OID_X509_SUBJECT_DIRECTORY_ATTR SEC_OID_X509_SUBJECT_KEY_ID
SEC_OID_X509_KEY_USAGE SEC_OID_X509_PRIVATE_KEY_USAGE_PERIOD SEC_OID_X509_SUBJECT_ALT_NAME
SEC_OID_X509_ISSUER_ALT_NAME SEC_OID_X509_BASIC_CONSTRAINTS SEC_OID_X509_NAME_CONSTRAINTS
SEC_OID_X509_CRL_DIST_POINTS SEC_OID_X509_CERTIFICATE_POLICIES SEC_OID_X509_POLICY_MAPPINGS
SEC_OID_X509_POLICY_CONSTRAINTS SEC_OID_X509_AUTH_KEY_ID SEC_OID_X509_EXT_KEY_USAGE
SEC_OID_X509_AUTH_INFO_ACCESS SEC_OID_X509_CRL_NUMBER SEC_OID_X509_REASON_CODE
SEC_OID_X509_INVALID_DATE SEC_OID_X500_RSA_ENCRYPTION SEC_OID_RFC1274_UID SEC_OID_RFC1274_MAIL
SEC_OID_PKCS12 SEC_OID_PKCS12_MODE_IDS SEC_OID_PKCS12_ESPVK_IDS SEC_OID_PKCS12_BAG_IDS
SEC_OID_PKCS12_CERT_BAG_IDS SEC_OID_PKCS12_OIDS SEC_OID_PKCS12_PBE_IDS SEC_OID_PKCS12_SIGNATURE_IDS
SEC_OID_PKCS12_ENVELOPING_IDS SEC_OID_PKCS12_PKCS8_KEY_SHROUDING SEC_OID_PKCS12_KEY_BAG_ID
SEC_OID_PKCS12_CERT_AND_CRL_BAG_ID SEC_OID_PKCS12_SECRET_BAG_ID SEC_OID_PKCS12_X509_CERT_CRL_BAG
SEC_OID_PKCS12_SDSI_CERT_BAG SEC_OID_PKCS12_PBE_WITH_SHA1_AND_128_BIT_RC4
SEC_OID_PKCS12_PBE_WITH_SHA1_AND_40_BIT_RC4 SEC_OID_PKCS12_PBE_WITH_SHA1_AND_TRIPLE_DES_CBC
SEC_OID_PKCS12_PBE_WITH_SHA1_AND_128_BIT_RC2_CBC SEC_OID_PKCS12_PBE_WITH_SHA1_AND_40_BIT_RC2_CBC
SEC_OID_PKCS12_RSA_ENCRYPTION_WITH_128_BIT_RC4 SEC_OID_PKCS12_RSA_ENCRYPTION_WITH_40_BIT_RC4
SEC_OID_PKCS12_RSA_ENCRYPTION_WITH_TRIPLE_DES SEC_OID_PKCS12_RSA_SIGNATURE_WITH_SHA1_DIGEST
SEC_OID_ANSIX9_DSA_SIGNATURE SEC_OID_ANSIX9_DSA_SIGNATURE_WITH_SHA1_DIGEST
SEC_OID_BOGUS_DSA_SIGNATURE_WITH_SHA1_DIGEST SEC_OID_VERISIGN_USER_NOTICES
SEC_OID_PKIX_CPS_POINTER_QUALIFIER SEC_OID_PKIX_USER_NOTICE_QUALIFIER SEC_OID_PKIX_OCSP
SEC_OID_PKIX_OCSP_BASIC_RESPONSE SEC_OID_PKIX_OCSP_NONCE SEC_OID_PKIX_OCSP_CRL
SEC_OID_PKIX_OCSP_RESPONSE SEC_OID_PKIX_OCSP_NO_CHECK SEC_OID_PKIX_OCSP_ARCHIVE_CUTOFF
SEC_OID_PKIX_OCSP_SERVICE_LOCATOR SEC_OID_PKIX_REGCTRL_REGTOKEN SEC_OID_PKIX_REGCTRL_AUTHENTICATOR
SEC_OID_PKIX_REGCTRL_PKIPUBINFO SEC_OID_PKIX_REGCTRL_PKI_ARCH_OPTIONS
SEC_OID_PKIX_REGCTRL_OLD_CERT_ID SEC_OID_PKIX_REGCTRL_PROTOCOL_ENC_KEY
SEC_OID_PKIX_REGINFO_UTF8_PAIRS SEC_OID_PKIX_REGINFO_CERT_REQUEST SEC_OID_EXT_KEY_USAGE_SERVER_AUTH
SEC_OID_EXT_KEY_USAGE_CLIENT_AUTH SEC_OID_EXT_KEY_USAGE_CODE_SIGN
SEC_OID_EXT_KEY_USAGE_EMAIL_PROTECT SEC_OID_EXT_KEY_USAGE_TIME_STAMP SEC_OID_OCSP_RESPONDER
SEC_OID_NETSCAPE_SMIME_KEA SEC_OID_FORTEZZA_SKIPJACK
SEC_OID_PKCS12_V2_PBE_WITH_SHA1_AND_128_BIT_RC4 SEC_OID_PKCS12_V2_PBE_WITH_SHA1_AND_40_BIT_RC4
SEC_OID_PKCS12_V2_PBE_WITH_SHA1_AND_3KEY_TRIPLE_DES_CBC
SEC_OID_PKCS12_V2_PBE_WITH_SHA1_AND_2KEY_TRIPLE_DES_CBC
SEC_OID_PKCS12_V2_PBE_WITH_SHA1_AND_128_BIT_RC2_CBC
SEC_OID_PKCS12_V2_PBE_WITH_SHA1_AND_40_BIT_RC2_CBC SEC_OID_PKCS12_SAFE_CONTENTS_ID
SEC_OID_PKCS12_PKCS8_SHROUDED_KEY_BAG_ID SEC_OID_PKCS12_V1_KEY_BAG_ID
SEC_OID_PKCS12_V1_PKCS8_SHROUDED_KEY_BAG_ID SEC_OID_PKCS12_V1_CERT_BAG_ID
SEC_OID_PKCS12_V1_CRL_BAG_ID SEC_OID_PKCS12_V1_SECRET_BAG_ID SEC_OID_PKCS12_V1_SAFE_CONTENTS_BAG_ID
SEC_OID_PKCS9_X509_CERT SEC_OID_PKCS9_SDSI_CERT SEC_OID_PKCS9_X509_CRL SEC_OID_PKCS9_FRIENDLY_NAME
SEC_OID_PKCS9_LOCAL_KEY_ID SEC_OID_BOGUS_KEY_USAGE SEC_OID_X942_DIFFIE_HELMAN_KEY
SEC_OID_NETSCAPE_NICKNAME SEC_OID_NETSCAPE_RECOVERY_REQUEST SEC_OID_CERT_RENEWAL_LOCATOR
SEC_OID_NS_CERT_EXT_SCOPE_OF_USE SEC_OID_CMS_EPHEMERAL_STATIC_DIFFIE_HELLMAN
SEC_OID_CMS_3DES_KEY_WRAP SEC_OID_CMS_RC2_KEY_WRAP SEC_OID_SMIME_ENCRYPTION_KEY_PREFERENCE
SEC_OID_AES_128_ECB SEC_OID_AES_128_CBC SEC_OID_AES_192_ECB SEC_OID_AES_192_CBC SEC_OID_AES_256_ECB
SEC_OID_AES_256_CBC SEC_OID_SDN702_DSA_SIGNATURE SEC_OID_MS_SMIME_ENCRYPTION_KEY_PREFERENCE
SEC_OID_SHA256 SEC_OID_SHA384 SEC_OID_SHA512 SEC_OID_PKCS1_SHA256_WITH_RSA_ENCRYPTION
SEC_OID_PKCS1_SHA384_WITH_RSA_ENCRYPTION SEC_OID_PKCS1_SHA512_WITH_RSA_ENCRYPTION
SEC_OID_AES_128_KEY_WRAP SEC_OID_AES_192_KEY_WRAP SEC_OID_AES_256_KEY_WRAP
SEC_OID_ANSIX962_EC_PUBLIC_KEY SEC_OID_ANSIX962_ECDSA_SHA1_SIGNATURE
SEC_OID_ANSIX962_ECDSA_SIGNATURE_WITH_SHA1_DIGEST SEC_OID_ANSIX962_EC_PRIME192V1
SEC_OID_ANSIX962_EC_PRIME192V2 SEC_OID_ANSIX962_EC_PRIME192V3 SEC_OID_ANSIX962_EC_PRIME239V1
SEC_OID_ANSIX962_EC_PRIME239V2 SEC_OID_ANSIX962_EC_PRIME239V3 SEC_OID_ANSIX962_EC_PRIME256V1
SEC_OID_SECG_EC_SECP112R1 SEC_OID_SECG_EC_SECP112R2 SEC_OID_SECG_EC_SECP128R1
SEC_OID_SECG_EC_SECP128R2 SEC_OID_SECG_EC_SECP160K1 SEC_OID_SECG_EC_SECP160R1
SEC_OID_SECG_EC_SECP160R2 SEC_OID_SECG_EC_SECP192K1 SEC_OID_SECG_EC_SECP224K1
SEC_OID_SECG_EC_SECP224R1 SEC_OID_SECG_EC_SECP256K1 SEC_OID_SECG_EC_SECP384R1
SEC_OID_SECG_EC_SECP521R1 SEC_OID_ANSIX962_EC_C2PNB163V1 SEC_OID_ANSIX962_EC_C2PNB163V2
SEC_OID_ANSIX962_EC_C2PNB163V3 SEC_OID_ANSIX962_EC_C2PNB176V1 SEC_OID_ANSIX962_EC_C2TNB191V1
SEC_OID_ANSIX962_EC_C2TNB191V2 SEC_OID_ANSIX962_EC_C2TNB191V3 SEC_OID_ANSIX962_EC_C2ONB191V4
SEC_OID_ANSIX962_EC_C2ONB191V5 SEC_OID_ANSIX962_EC_C2PNB208W1 SEC_OID_ANSIX962_EC_C2TNB239V1
SEC_OID_ANSIX962_EC_C2TNB239V2 SEC_OID_ANSIX962_EC_C2TNB239V3 SEC_OID_ANSIX962_EC_C2ONB239V4
SEC_OID_ANSIX962_EC_C2ONB239V5 SEC_OID_ANSIX962_EC_C2PNB272W1 SEC_OID_ANSIX962_EC_C2PNB304W1
SEC_OID_ANSIX962_EC_C2TNB359V1 SEC_OID_ANSIX962_EC_C2PNB368W1 SEC_OID_ANSIX962_EC_C2TNB431R1
SEC_OID_SECG_EC_SECT113R1 SEC_OID_SECG_EC_SECT113R2 SEC_OID_SECG_EC_SECT131R1
SEC_OID_SECG_EC_SECT131R2 SEC_OID_SECG_EC_SECT163K1 SEC_OID_SECG_EC_SECT163R1
SEC_OID_SECG_EC_SECT163R2 SEC_OID_SECG_EC_SECT193R1 SEC_OID_SECG_EC_SECT193R2
SEC_OID_SECG_EC_SECT233K1 SEC_OID_SECG_EC_SECT233R1 SEC_OID_SECG_EC_SECT239K1
SEC_OID_SECG_EC_SECT283K1 SEC_OID_SECG_EC_SECT283R1 SEC_OID_SECG_EC_SECT409K1
SEC_OID_SECG_EC_SECT409R1 SEC_OID_SECG_EC_SECT571K1 SEC_OID_SECG_EC_SECT571R1
SEC_OID_NETSCAPE_AOLSCREENNAME SEC_OID_AVA_SURNAME SEC_OID_AVA_SERIAL_NUMBER
SEC_OID_AVA_STREET_ADDRESS SEC_OID_AVA_TITLE SEC_OID_AVA_POSTAL_ADDRESS SEC_OID_AVA_POSTAL_CODE
SEC_OID_AVA_POST_OFFICE_BOX SEC_OID_AVA_GIVEN_NAME SEC_OID_AVA_INITIALS
SEC_OID_AVA_GENERATION_QUALIFIER SEC_OID_AVA_HOUSE_IDENTIFIER SEC_OID_AVA_PSEUDONYM
SEC_OID_PKIX_CA_ISSUERS SEC_OID_PKCS9_EXTENSION_REQUEST
SEC_OID_ANSIX962_ECDSA_SIGNATURE_RECOMMENDED_DIGEST
SEC_OID_ANSIX962_ECDSA_SIGNATURE_SPECIFIED_DIGEST SEC_OID_ANSIX962_ECDSA_SHA224_SIGNATURE
SEC_OID_ANSIX962_ECDSA_SHA256_SIGNATURE SEC_OID_ANSIX962_ECDSA_SHA384_SIGNATURE
SEC_OID_ANSIX962_ECDSA_SHA512_SIGNATURE SEC_OID_X509_HOLD_INSTRUCTION_CODE
SEC_OID_X509_DELTA_CRL_INDICATOR SEC_OID_X509_ISSUING_DISTRIBUTION_POINT SEC_OID_X509_CERT_ISSUER
SEC_OID_X509_FRESHEST_CRL SEC_OID_X509_INHIBIT_ANY_POLICY SEC_OID_X509_SUBJECT_INFO_ACCESS
SEC_OID_CAMELLIA_128_CBC SEC_OID_CAMELLIA_192_CBC SEC_OID_CAMELLIA_256_CBC SEC_OID_PKCS5_PBKDF2
SEC_OID_PKCS5_PBES2 SEC_OID_PKCS5_PBMAC1 SEC_OID_HMAC_SHA1 SEC_OID_HMAC_SHA224 SEC_OID_HMAC_SHA256
SEC_OID_HMAC_SHA384 SEC_OID_HMAC_SHA512 SEC_OID_PKIX_TIMESTAMPING SEC_OID_PKIX_CA_REPOSITORY
SEC_OID_ISO_SHA1_WITH_RSA_SIGNATURE SEC_OID_SECG_EC_SECP192R1 SEC_OID_SECG_EC_SECP256R1
SEC_OID_PKCS12_KEY_USAGE
""".split()
