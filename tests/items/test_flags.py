"""Flag words and DER bit strings as values, constant names, descriptions or bit positions."""

import itertools

import pytest
from cryptography import x509

import pkwrap
from pkwrap import SecItem
from pkwrap.error import NSPRError

FLAG_FUNCTIONS = [pkwrap.key_usage_flags, pkwrap.cert_type_flags, pkwrap.nss_init_flags,
                  pkwrap.cert_usage_flags]
BIT_FUNCTIONS = [pkwrap.x509_key_usage, pkwrap.x509_cert_type]

# Every name each flag-word function knows, with its description.
FLAG_TABLES = {
    pkwrap.key_usage_flags: {
        "KU_DIGITAL_SIGNATURE": "Digital Signature",
        "KU_NON_REPUDIATION": "Non-Repudiation",
        "KU_KEY_ENCIPHERMENT": "Key Encipherment",
        "KU_DATA_ENCIPHERMENT": "Data Encipherment",
        "KU_KEY_AGREEMENT": "Key Agreement",
        "KU_KEY_CERT_SIGN": "Certificate Signing",
        "KU_CRL_SIGN": "CRL Signing",
        "KU_ENCIPHER_ONLY": "Encipher Only",
        "KU_DIGITAL_SIGNATURE_OR_NON_REPUDIATION": "Digital Signature or Non-Repudiation",
        "KU_KEY_AGREEMENT_OR_ENCIPHERMENT": "Key Agreement or Data Encipherment",
        "KU_NS_GOVT_APPROVED": "Government Approved",
    },
    pkwrap.cert_type_flags: {
        "NS_CERT_TYPE_SSL_CLIENT": "SSL Client",
        "NS_CERT_TYPE_SSL_SERVER": "SSL Server",
        "NS_CERT_TYPE_EMAIL": "Email",
        "NS_CERT_TYPE_OBJECT_SIGNING": "Object Signing",
        "NS_CERT_TYPE_RESERVED": "Reserved",
        "NS_CERT_TYPE_SSL_CA": "SSL CA",
        "NS_CERT_TYPE_EMAIL_CA": "Email CA",
        "NS_CERT_TYPE_OBJECT_SIGNING_CA": "Object Signing CA",
        "EXT_KEY_USAGE_TIME_STAMP": "Key Usage Timestamp",
        "EXT_KEY_USAGE_STATUS_RESPONDER": "Key Usage Status Responder",
    },
    pkwrap.nss_init_flags: {
        "NSS_INIT_READONLY": "Read Only",
        "NSS_INIT_NOCERTDB": "No Certificate Database",
        "NSS_INIT_NOMODDB": "No Module Database",
        "NSS_INIT_FORCEOPEN": "Force Open",
        "NSS_INIT_NOROOTINIT": "No Root Init",
        "NSS_INIT_OPTIMIZESPACE": "Optimize Space",
        "NSS_INIT_PK11THREADSAFE": "PK11 Thread Safe",
        "NSS_INIT_PK11RELOAD": "PK11 Reload",
        "NSS_INIT_NOPK11FINALIZE": "No PK11 Finalize",
        "NSS_INIT_RESERVED": "Reserved",
    },
    pkwrap.cert_usage_flags: {
        "certificateUsageSSLClient": "SSL Client",
        "certificateUsageSSLServer": "SSL Server",
        "certificateUsageSSLServerWithStepUp": "SSL Server With StepUp",
        "certificateUsageSSLCA": "SSL CA",
        "certificateUsageEmailSigner": "Email Signer",
        "certificateUsageEmailRecipient": "Email Recipient",
        "certificateUsageObjectSigner": "Object Signer",
        "certificateUsageUserCertImport": "User Certificate Import",
        "certificateUsageVerifyCA": "Verify CA",
        "certificateUsageProtectedObjectSigner": "Protected Object Signer",
        "certificateUsageStatusResponder": "Status Responder",
        "certificateUsageAnyCA": "Any CA",
    },
}

# The Netscape certificate-type bits are no module constants: NSS's values (certt.h).
NS_CERT_TYPE_VALUES = {
    "NS_CERT_TYPE_SSL_CLIENT": 0x80, "NS_CERT_TYPE_SSL_SERVER": 0x40, "NS_CERT_TYPE_EMAIL": 0x20,
    "NS_CERT_TYPE_OBJECT_SIGNING": 0x10, "NS_CERT_TYPE_RESERVED": 0x08, "NS_CERT_TYPE_SSL_CA": 0x04,
    "NS_CERT_TYPE_EMAIL_CA": 0x02, "NS_CERT_TYPE_OBJECT_SIGNING_CA": 0x01,
    "EXT_KEY_USAGE_TIME_STAMP": 0x8000, "EXT_KEY_USAGE_STATUS_RESPONDER": 0x4000,
}


def flag_value(name: str) -> int:
    return NS_CERT_TYPE_VALUES[name] if name in NS_CERT_TYPE_VALUES else getattr(pkwrap, name)


def unsupported(kind: int) -> str:
    return "Unsupported representation kind (%d)" % kind


# ---------------------------------------------------------------- flag words


@pytest.mark.parametrize(
    "kind, expected",
    [(pkwrap.AsEnum, [32, 128]),
     (pkwrap.AsEnumName, ["KU_DIGITAL_SIGNATURE", "KU_KEY_ENCIPHERMENT"]),
     (pkwrap.AsEnumDescription, ["Digital Signature", "Key Encipherment"])],
)
def test_key_usage_0xa0_every_kind(kind, expected):
    assert pkwrap.key_usage_flags(0xA0, kind) == expected
    assert pkwrap.key_usage_flags(flags=0xA0, repr_kind=kind) == expected


@pytest.mark.parametrize("fn, table", FLAG_TABLES.items(), ids=lambda x: getattr(x, "__name__", ""))
def test_flag_tables(fn, table):
    every = 0
    for name, description in table.items():
        value = flag_value(name)
        assert bin(value).count("1") == 1, name
        assert fn(value, pkwrap.AsEnum) == [value]
        assert fn(value, pkwrap.AsEnumName) == [name]
        assert fn(value, pkwrap.AsEnumDescription) == [description]
        every |= value
    assert fn(every, pkwrap.AsEnum) == sorted(flag_value(n) for n in table)
    assert fn(every, pkwrap.AsEnumName) == sorted(table)
    assert fn(every, pkwrap.AsEnumDescription) == sorted(table.values())
    assert fn(0, pkwrap.AsEnum) == fn(0, pkwrap.AsEnumName) == fn(0, pkwrap.AsEnumDescription) == []


def test_default_kinds():
    assert pkwrap.key_usage_flags(0xA0) == ["KU_DIGITAL_SIGNATURE", "KU_KEY_ENCIPHERMENT"]
    assert pkwrap.cert_type_flags(0xC0) == ["NS_CERT_TYPE_SSL_CLIENT", "NS_CERT_TYPE_SSL_SERVER"]
    assert pkwrap.nss_init_flags(3) == ["NSS_INIT_NOCERTDB", "NSS_INIT_READONLY"]
    assert pkwrap.nss_init_flags(3, pkwrap.AsEnumDescription) == ["No Certificate Database",
                                                                  "Read Only"]
    assert pkwrap.cert_usage_flags(3) == ["SSL Client", "SSL Server"]


@pytest.mark.parametrize("fn, table", FLAG_TABLES.items(), ids=lambda x: getattr(x, "__name__", ""))
@pytest.mark.parametrize("kind", [pkwrap.AsEnum, pkwrap.AsEnumName, pkwrap.AsEnumDescription])
def test_unknown_bits_come_last(fn, table, kind):
    known = 0
    for name in table:
        known |= flag_value(name)
    unknown = ~known & 0xFFFFFFFF
    lowest_known = known & -known
    for word in (unknown, known | 0x1000000, lowest_known | 0x80000000):
        signed = word - 2**32 if word >= 2**31 else word  # flags are C ints
        result = fn(signed, kind)
        assert result[-1] == "unknown bit flags %#x" % (word & unknown)
        assert result[:-1] == sorted(result[:-1]) == fn(word & known, kind)
    assert fn(-1, kind) == fn(known, kind) + ["unknown bit flags %#x" % unknown]


def test_key_usage_unknown_bit_16():
    assert pkwrap.key_usage_flags(0x80 | 0x10000) == ["KU_DIGITAL_SIGNATURE", "unknown bit flags 0x10000"]
    assert pkwrap.key_usage_flags(0xA0 | 0x10000, pkwrap.AsEnum) == [32, 128, "unknown bit flags 0x10000"]


@pytest.mark.parametrize("fn", FLAG_FUNCTIONS, ids=lambda f: f.__name__)
@pytest.mark.parametrize("kind", [pkwrap.AsObject, pkwrap.AsString, pkwrap.AsTypeString,
                                  pkwrap.AsTypeEnum, pkwrap.AsLabeledString, pkwrap.AsIndex,
                                  pkwrap.AsDottedDecimal, -1, 99])
def test_flag_words_refuse_other_kinds_even_for_zero(fn, kind):
    for word in (0, 0x80):
        with pytest.raises(ValueError) as info:
            fn(word, kind)
        assert info.value.args == (unsupported(kind),)


@pytest.mark.parametrize("fn", FLAG_FUNCTIONS, ids=lambda f: f.__name__)
def test_flag_word_argument_errors(fn):
    with pytest.raises(TypeError):
        fn("1")
    with pytest.raises(TypeError, match=r"^%s\(\) missing required argument 'flags'" % fn.__name__):
        fn()
    with pytest.raises(TypeError, match=r"^%s\(\) takes at most 2 arguments" % fn.__name__):
        fn(1, pkwrap.AsEnum, 3)
    with pytest.raises(OverflowError):
        fn(2**40)


# ---------------------------------------------------------------- bit strings

KU_A0 = ("Digital Signature", "Key Encipherment")


@pytest.mark.parametrize(
    "der",
    ["030205a0",          # short-form length
     "03810205a0",        # long form, one length octet
     "0382000205a0",      # long form, two length octets
     "230205a0",          # constructed bit set: only the tag number is read
     "830205a0"],         # context class, tag number 3
)
def test_key_usage_bit_string_forms_agree(der):
    item = SecItem(bytes.fromhex(der))
    assert pkwrap.x509_key_usage(item) == KU_A0
    assert pkwrap.x509_key_usage(item, pkwrap.AsEnumDescription) == KU_A0
    assert pkwrap.x509_key_usage(item, pkwrap.AsIndex) == (0, 2)
    assert pkwrap.x509_key_usage(item, pkwrap.AsEnum) == (128, 32)
    assert pkwrap.x509_key_usage(bitstr=item, repr_kind=pkwrap.AsEnumName) == (
        "KU_DIGITAL_SIGNATURE", "KU_KEY_ENCIPHERMENT")


KU_FIELDS = ["digital_signature", "content_commitment", "key_encipherment", "data_encipherment",
             "key_agreement", "key_cert_sign", "crl_sign", "encipher_only", "decipher_only"]
KU_NAMES = ["KU_DIGITAL_SIGNATURE", "KU_NON_REPUDIATION", "KU_KEY_ENCIPHERMENT",
            "KU_DATA_ENCIPHERMENT", "KU_KEY_AGREEMENT", "KU_KEY_CERT_SIGN", "KU_CRL_SIGN",
            "KU_ENCIPHER_ONLY"]


def key_usage_combinations():
    for bits in itertools.product((False, True), repeat=9):
        flags = dict(zip(KU_FIELDS, bits))
        if not flags["key_agreement"] and (flags["encipher_only"] or flags["decipher_only"]):
            continue  # cryptography refuses these
        yield flags


def test_key_usage_against_cryptography_encoder():
    """Every key usage cryptography can encode, decoded bit by bit."""
    seen_lengths = set()
    for flags in key_usage_combinations():
        der = x509.KeyUsage(**flags).public_bytes()
        seen_lengths.add(len(der))
        item = SecItem(der)
        # decipherOnly is bit 8: beyond the eight bits the table covers
        set_bits = [i for i, field in enumerate(KU_FIELDS[:8]) if flags[field]]
        if not any(flags.values()):
            # 03 01 00: a bit string without data octets is refused
            with pytest.raises(NSPRError):
                pkwrap.x509_key_usage(item)
            continue
        assert pkwrap.x509_key_usage(item, pkwrap.AsIndex) == tuple(set_bits), flags
        assert pkwrap.x509_key_usage(item, pkwrap.AsEnumName) == tuple(KU_NAMES[i] for i in set_bits)
        assert pkwrap.x509_key_usage(item, pkwrap.AsEnum) == tuple(
            getattr(pkwrap, KU_NAMES[i]) for i in set_bits)
    assert seen_lengths == {3, 4, 5}  # no data octet, one, two


@pytest.mark.parametrize(
    "der, bits",
    [("0303078080", (0,)),            # bit 8 (decipherOnly) is not looked at
     ("030500ff", tuple(range(8))),    # declares more octets than there are: reads what is there
     ("030200ffff", tuple(range(8))),  # declares fewer: the rest is ignored
     ("030205ff", (0, 1, 2)),          # unused bits are not reported
     ("030207ff", (0,)),
     ("030205", ()),                   # the length promises a data octet that is missing
     ("030200", ()),
     ("03020000", ())],
)
def test_bit_string_extent(der, bits):
    assert pkwrap.x509_key_usage(SecItem(bytes.fromhex(der)), pkwrap.AsIndex) == bits


@pytest.mark.parametrize(
    "der",
    ["030100",      # no data octets
     "040205a0",    # OCTET STRING tag
     "03",          # one octet
     "",            # empty
     "0302",        # no content at all
     "038005a0",    # long form with no length octets
     "03850000",    # more length octets than present
     "0381"],       # long form and nothing after it
)
@pytest.mark.parametrize("fn", BIT_FUNCTIONS, ids=lambda f: f.__name__)
def test_malformed_bit_strings(fn, der):
    with pytest.raises(NSPRError) as info:
        fn(SecItem(bytes.fromhex(der)))
    assert info.value.error_name == "SEC_ERROR_BAD_DATA"


@pytest.mark.parametrize("fn", BIT_FUNCTIONS, ids=lambda f: f.__name__)
def test_bit_string_kinds(fn):
    some = SecItem(bytes.fromhex("030205a0"))
    none = SecItem(bytes.fromhex("03020000"))
    for kind in (pkwrap.AsObject, pkwrap.AsString, pkwrap.AsDottedDecimal, -1, 99):
        # with no bit set the kind is never looked at
        assert fn(none, kind) == ()
        with pytest.raises(ValueError) as info:
            fn(some, kind)
        assert info.value.args == (unsupported(kind),)
    with pytest.raises(TypeError):
        fn(bytes.fromhex("030205a0"))


def test_cert_type_bits():
    names = [n for n in FLAG_TABLES[pkwrap.cert_type_flags] if NS_CERT_TYPE_VALUES[n] <= 0x80]
    item = SecItem(bytes.fromhex("030200ff"))
    assert pkwrap.x509_cert_type(item, pkwrap.AsEnumName) == tuple(names)
    assert pkwrap.x509_cert_type(item, pkwrap.AsEnum) == tuple(NS_CERT_TYPE_VALUES[n] for n in names)
    assert pkwrap.x509_cert_type(item) == tuple(FLAG_TABLES[pkwrap.cert_type_flags][n] for n in names)
    assert pkwrap.x509_cert_type(SecItem(bytes.fromhex("03020144")), pkwrap.AsIndex) == (1, 5)
    assert pkwrap.x509_cert_type(SecItem(bytes.fromhex("03020000")), pkwrap.AsString) == ()
