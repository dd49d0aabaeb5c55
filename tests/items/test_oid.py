"""OIDs: argument forms, text renderings, tag names, DER sequences of OIDs."""

import pytest
from cryptography import x509
from cryptography.x509.oid import (
    AuthorityInformationAccessOID,
    ExtendedKeyUsageOID,
    ExtensionOID,
    NameOID,
    SignatureAlgorithmOID,
)
from helpers import der_length

import pkwrap
from pkwrap import SecItem
from pkwrap.error import NSPRError

CN = pkwrap.SEC_OID_AVA_COMMON_NAME
CN_OCTETS = b"\x55\x04\x03"
KINDS = ("AsObject", "AsString", "AsTypeString", "AsTypeEnum", "AsLabeledString", "AsEnum",
         "AsEnumName", "AsEnumDescription", "AsIndex", "AsDottedDecimal")


def der_oid_sequence(*contents: bytes) -> bytes:
    """SEQUENCE OF OBJECT IDENTIFIER around already encoded OID contents."""
    body = b"".join(b"\x06" + der_length(len(c)) + c for c in contents)
    return b"\x30" + der_length(len(body)) + body


def split_oid_sequence(der: bytes) -> list[bytes]:
    """The content octets of each OID in a DER SEQUENCE OF OBJECT IDENTIFIER."""

    def header(at: int) -> tuple[int, int]:
        first = der[at + 1]
        if first < 0x80:
            return first, at + 2
        n = first & 0x7F
        return int.from_bytes(der[at + 2:at + 2 + n], "big"), at + 2 + n

    assert der[0] == 0x30
    length, at = header(0)
    assert at + length == len(der)
    members = []
    while at < len(der):
        assert der[at] == 0x06
        length, start = header(at)
        members.append(der[start:start + length])
        at = start + length
    return members


def known_tags() -> dict[int, str]:
    """Every tag NSS has an OID for, with its dotted text (pseudo-OIDs have none)."""
    tags = {}
    for tag in range(1, 10000):
        try:
            dotted = pkwrap.oid_dotted_decimal(tag)
        except ValueError:
            break  # past the end of NSS's table
        if dotted:
            tags[tag] = dotted
    return tags


# ---------------------------------------------------------------- argument forms


@pytest.mark.parametrize(
    "oid",
    ["cn", "CN", "cN", "2.5.4.3", "OID.2.5.4.3", "oid.2.5.4.3", "Oid.2.5.4.3",
     "SEC_OID_AVA_COMMON_NAME", "sec_oid_ava_common_name", "Sec_Oid_Ava_Common_Name",
     "AVA_COMMON_NAME", "ava_common_name", CN, 41, SecItem(CN_OCTETS)],
    ids=repr,
)
def test_every_form_gives_common_name(oid):
    assert pkwrap.oid_tag(oid) == CN
    assert pkwrap.oid_tag_name(oid) == "SEC_OID_AVA_COMMON_NAME"
    assert pkwrap.oid_str(oid) == "X520 Common Name"
    assert pkwrap.oid_dotted_decimal(oid) == "OID." + NameOID.COMMON_NAME.dotted_string


@pytest.mark.parametrize(
    "keyword, name",
    [("CN", "AVA_COMMON_NAME"), ("ST", "AVA_STATE_OR_PROVINCE"), ("O", "AVA_ORGANIZATION_NAME"),
     ("OU", "AVA_ORGANIZATIONAL_UNIT_NAME"), ("dnQualifier", "AVA_DN_QUALIFIER"),
     ("C", "AVA_COUNTRY_NAME"), ("serialNumber", "AVA_SERIAL_NUMBER"), ("L", "AVA_LOCALITY"),
     ("title", "AVA_TITLE"), ("SN", "AVA_SURNAME"), ("givenName", "AVA_GIVEN_NAME"),
     ("initials", "AVA_INITIALS"), ("generationQualifier", "AVA_GENERATION_QUALIFIER"),
     ("DC", "AVA_DC"), ("MAIL", "RFC1274_MAIL"), ("UID", "RFC1274_UID"),
     ("postalAddress", "AVA_POSTAL_ADDRESS"), ("postalCode", "AVA_POSTAL_CODE"),
     ("postOfficeBox", "AVA_POST_OFFICE_BOX"), ("houseIdentifier", "AVA_HOUSE_IDENTIFIER"),
     ("E", "PKCS9_EMAIL_ADDRESS")],
)
def test_attribute_keywords_any_case(keyword, name):
    tag = getattr(pkwrap, "SEC_OID_" + name)
    for text in (keyword, keyword.lower(), keyword.upper()):
        assert pkwrap.oid_tag(text) == tag, text


@pytest.mark.parametrize(
    "oid, error, message",
    [
        # well formed, but not in NSS's table
        ("1.2.3.4.5.6.7", ValueError, "unable to convert to known OID"),
        ("OID.1.2.3.4", ValueError, "unable to convert to known OID"),
        ("1", ValueError, "unable to convert to known OID"),  # one arc is dotted decimal too
        (SecItem(b"\x2a\x03\x04"), ValueError, "unable to convert to known OID"),
        # NSS keeps pseudo-OIDs under empty octets; no OID is empty
        (SecItem(b""), ValueError, "unable to convert to known OID"),
        # ints are tags: outside the table they are no OID at all
        (0, ValueError, "unable to convert to known OID"),
        (-1, ValueError, "unable to convert to known OID"),
        (-(2**70), ValueError, "unable to convert to known OID"),
        (2**70, ValueError, "unable to convert to known OID"),
        (100000, ValueError, "unable to convert to known OID"),
        # dotted decimal NSS refuses to encode (first arc above 2, trailing blanks)
        ("9.1", ValueError, 'failed to convert oid string "9.1" to SECItem'),
        ("2.5.4.3  ", ValueError, 'failed to convert oid string "2.5.4.3  " to SECItem'),
        # neither keyword, dotted decimal nor tag name
        ("2.5..4", KeyError, "oid tag name not found: 2.5..4"),
        ("2.5. 4.3", KeyError, "oid tag name not found: 2.5. 4.3"),
        (".2.5", KeyError, "oid tag name not found: .2.5"),
        ("OID.", KeyError, "oid tag name not found: OID."),
        ("", KeyError, "oid tag name not found: "),
        ("no_such_oid", KeyError, "oid tag name not found: no_such_oid"),
        # an embedded NUL is part of the text, never the end of it
        ("cn\0", KeyError, "oid tag name not found: cn\0"),
        ("2.5.4.3\0", KeyError, "oid tag name not found: 2.5.4.3\0"),
        ("sec_oid_sha256\0x", KeyError, "oid tag name not found: sec_oid_sha256\0x"),
        (1.5, TypeError, "oid must be a string, an integer, or a SecItem, not float"),
        (b"2.5.4.3", TypeError, "oid must be a string, an integer, or a SecItem, not bytes"),
        (None, TypeError, "oid must be a string, an integer, or a SecItem, not NoneType"),
    ],
    ids=repr,
)
@pytest.mark.parametrize("fn", [pkwrap.oid_tag, pkwrap.oid_str, pkwrap.oid_tag_name],
                         ids=lambda f: f.__name__)
def test_oid_argument_errors(fn, oid, error, message):
    with pytest.raises(error) as info:
        fn(oid)
    assert info.value.args == (message,)


def test_oid_dotted_decimal_renders_octets_nss_does_not_know():
    assert pkwrap.oid_dotted_decimal(SecItem(b"\x2a\x03\x04")) == "OID.1.2.3.4"
    assert pkwrap.oid_dotted_decimal(SecItem(b"")) == ""
    with pytest.raises(ValueError, match="^unable to convert to known OID$"):
        pkwrap.oid_dotted_decimal("1.2.3.4")


def test_names_are_lowered_as_python_lowers_them():
    # KELVIN SIGN lowers to an ASCII k
    assert pkwrap.oid_tag("SEC_OID_P\u212aCS12") == pkwrap.SEC_OID_PKCS12
    assert pkwrap.oid_tag("MISSI_\u212aEA") == pkwrap.SEC_OID_MISSI_KEA
    with pytest.raises(KeyError):
        pkwrap.oid_tag("SEC_OID_SHA256\u0131")  # dotless i stays non-ASCII


def test_long_dotted_decimal():
    arcs = "1.2." + "1234567." * 300 + "1"  # about 1000 octets, all in NSS's buffer
    with pytest.raises(ValueError, match="^unable to convert to known OID$"):
        pkwrap.oid_tag(arcs)
    with pytest.raises(ValueError, match="^failed to convert oid string"):
        pkwrap.oid_tag(arcs + ".1234567" * 100)  # beyond what NSS encodes


def test_int_subclass_and_str_subclass():
    class Tag(int):
        pass

    class Text(str):
        pass

    assert pkwrap.oid_tag(Tag(CN)) == CN
    assert pkwrap.oid_tag(Text("OID.2.5.4.3")) == CN
    assert pkwrap.oid_tag(True) == 1  # bool is an int: tag 1


def test_str_subclass_is_read_as_the_text_it_holds():
    # Neither its lower() nor its __eq__ may decide the lookup.
    class Lying(str):
        def lower(self):
            return "sec_oid_ava_common_name"

        def __eq__(self, other):
            return True

        __hash__ = str.__hash__

    with pytest.raises(KeyError, match="^'oid tag name not found: no_such_oïd'$"):
        pkwrap.oid_tag(Lying("no_such_oïd"))
    assert pkwrap.oid_tag(Lying("SEC_OID_AVA_COMMON_NAME")) == CN


def test_functions_take_exactly_one_positional_argument():
    for fn in (pkwrap.oid_str, pkwrap.oid_tag, pkwrap.oid_tag_name, pkwrap.oid_dotted_decimal):
        named = r"^%s\(\) takes " % fn.__name__  # messages name the function
        with pytest.raises(TypeError, match=named):
            fn()
        with pytest.raises(TypeError, match=named):
            fn("cn", "cn")
        with pytest.raises(TypeError):
            fn(oid="cn")


def test_oid_tag_name_beyond_the_constants():
    """Every tag NSS knows has a name: its constant's, else NSS's description."""
    registered = {v: k for k, v in vars(pkwrap).items() if k.startswith("SEC_OID_")}
    beyond = 0
    for tag in range(1, 10000):
        try:
            description = pkwrap.oid_str(tag)
        except ValueError:
            break  # past the end of NSS's table
        beyond += tag not in registered
        assert pkwrap.oid_tag_name(tag) == registered.get(tag, description)
    assert beyond > 0  # SHA-224 on every release


@pytest.mark.parametrize("dotted, name", [
    ("2.16.840.1.101.3.4.2.4", "SHA-224"),
    ("2.16.840.1.101.3.4.2.7", "SHA3-224"),
    ("2.16.840.1.101.3.4.2.10", "SHA3-512"),
    ("2.16.840.1.101.3.4.2.16", "HMAC SHA3-512"),
])
def test_oid_tag_name_of_tags_without_a_constant(dotted, name):
    try:
        tag = pkwrap.oid_tag(dotted)
    except ValueError:
        pytest.skip(f"this NSS does not know {dotted}")
    assert not any(k.startswith("SEC_OID_") and v == tag for k, v in vars(pkwrap).items())
    assert pkwrap.oid_tag_name(tag) == pkwrap.oid_tag_name(dotted) == name


# ---------------------------------------------------------------- against cryptography


@pytest.mark.parametrize(
    "name, theirs",
    [("AVA_COMMON_NAME", NameOID.COMMON_NAME), ("AVA_COUNTRY_NAME", NameOID.COUNTRY_NAME),
     ("AVA_DC", NameOID.DOMAIN_COMPONENT), ("RFC1274_UID", NameOID.USER_ID),
     ("PKCS9_EMAIL_ADDRESS", NameOID.EMAIL_ADDRESS), ("AVA_POSTAL_CODE", NameOID.POSTAL_CODE),
     ("X509_SUBJECT_ALT_NAME", ExtensionOID.SUBJECT_ALTERNATIVE_NAME),
     ("X509_BASIC_CONSTRAINTS", ExtensionOID.BASIC_CONSTRAINTS),
     ("X509_AUTH_KEY_ID", ExtensionOID.AUTHORITY_KEY_IDENTIFIER),
     ("X509_CRL_DIST_POINTS", ExtensionOID.CRL_DISTRIBUTION_POINTS),
     ("X509_INHIBIT_ANY_POLICY", ExtensionOID.INHIBIT_ANY_POLICY),
     ("EXT_KEY_USAGE_SERVER_AUTH", ExtendedKeyUsageOID.SERVER_AUTH),
     ("EXT_KEY_USAGE_TIME_STAMP", ExtendedKeyUsageOID.TIME_STAMPING),
     ("OCSP_RESPONDER", ExtendedKeyUsageOID.OCSP_SIGNING),
     ("PKIX_CA_ISSUERS", AuthorityInformationAccessOID.CA_ISSUERS),
     ("PKCS1_SHA256_WITH_RSA_ENCRYPTION", SignatureAlgorithmOID.RSA_WITH_SHA256),
     ("ANSIX962_ECDSA_SHA384_SIGNATURE", SignatureAlgorithmOID.ECDSA_WITH_SHA384),
     ("ANSIX9_DSA_SIGNATURE_WITH_SHA1_DIGEST", SignatureAlgorithmOID.DSA_WITH_SHA1)],
)
def test_nss_table_agrees_with_cryptography_constants(name, theirs):
    tag = getattr(pkwrap, "SEC_OID_" + name)
    assert pkwrap.oid_dotted_decimal(tag) == "OID." + theirs.dotted_string
    assert pkwrap.oid_tag(theirs.dotted_string) == tag


def test_every_nss_oid_round_trips_through_cryptography_der():
    """NSS's dotted text -> cryptography's DER encoder -> NSS's decoder and table."""
    known = known_tags()
    assert len(known) > 300
    # Tags that share an OID (newer NSS has one for the EdDSA signature and
    # one for the key, both 1.3.101.112) decode as one of them.
    sharing = {}
    for tag, dotted in known.items():
        sharing.setdefault(dotted, set()).add(tag)
    eku = x509.ExtendedKeyUsage([x509.ObjectIdentifier(d[len("OID."):]) for d in sharing])
    der = eku.public_bytes()
    item = SecItem(der)

    tags = item.get_oid_sequence(pkwrap.AsEnum)
    assert all(tag in sharing[dotted] for tag, dotted in zip(tags, sharing, strict=True))
    assert item.get_oid_sequence(pkwrap.AsDottedDecimal) == tuple(sharing)
    assert item.get_oid_sequence(pkwrap.AsString) == tuple(pkwrap.oid_str(t) for t in tags)

    octets = split_oid_sequence(der)
    objects = item.get_oid_sequence(pkwrap.AsObject)
    assert [o.data for o in objects] == octets
    for tag, obj, dotted in zip(tags, objects, sharing):
        assert pkwrap.oid_tag(obj) == tag
        assert pkwrap.oid_dotted_decimal(obj) == dotted
        assert pkwrap.oid_tag(dotted) == pkwrap.oid_tag(dotted[len("OID."):]) == tag


# ---------------------------------------------------------------- OID sequences

EKU = x509.ExtendedKeyUsage(
    [ExtendedKeyUsageOID.SERVER_AUTH, ExtendedKeyUsageOID.CLIENT_AUTH]).public_bytes()


def via_function(der, *args, **kwargs):
    return pkwrap.x509_ext_key_usage(SecItem(der), *args, **kwargs)


def via_method(der, *args, **kwargs):
    return SecItem(der).get_oid_sequence(*args, **kwargs)


decoders = pytest.mark.parametrize("decode", [via_function, via_method],
                                   ids=["x509_ext_key_usage", "get_oid_sequence"])


@decoders
def test_oid_sequence_kinds(decode):
    descriptions = ("TLS Web Server Authentication Certificate",
                    "TLS Web Client Authentication Certificate")
    assert decode(EKU) == descriptions
    assert decode(EKU, pkwrap.AsString) == decode(EKU, repr_kind=pkwrap.AsString) == descriptions
    assert decode(EKU, pkwrap.AsEnum) == (pkwrap.SEC_OID_EXT_KEY_USAGE_SERVER_AUTH,
                                         pkwrap.SEC_OID_EXT_KEY_USAGE_CLIENT_AUTH)
    assert decode(EKU, pkwrap.AsDottedDecimal) == ("OID.1.3.6.1.5.5.7.3.1", "OID.1.3.6.1.5.5.7.3.2")
    objects = decode(EKU, pkwrap.AsObject)
    assert all(type(o) is SecItem for o in objects)
    assert [o.data for o in objects] == split_oid_sequence(EKU)


@decoders
@pytest.mark.parametrize("kind", [k for k in KINDS if k not in
                                  ("AsObject", "AsString", "AsEnum", "AsDottedDecimal")])
def test_oid_sequence_unsupported_kinds(decode, kind):
    value = getattr(pkwrap, kind)
    with pytest.raises(ValueError) as info:
        decode(EKU, value)
    assert info.value.args == ("Unsupported representation kind (%d)" % value,)
    # the kind is checked per member: nothing to check in an empty sequence
    assert decode(b"\x30\x00", value) == ()


@decoders
def test_oid_sequence_out_of_range_kinds(decode):
    for value in (-1, 10, 2**31 - 1):
        with pytest.raises(ValueError, match=r"^Unsupported representation kind \(%d\)$" % value):
            decode(EKU, value)


@decoders
def test_oid_sequence_members_nss_does_not_know(decode):
    unknown = b"\x2a\x03\x04"             # 1.2.3.4
    oversized = b"\x2a" + b"\x01" * 1100  # longer than CERT_GetOidString renders
    der = der_oid_sequence(unknown, oversized)
    assert decode(der, pkwrap.AsEnum) == (0, 0)
    assert decode(der, pkwrap.AsDottedDecimal) == ("OID.1.2.3.4", "")
    # text falls back to dotted decimal, then to hex
    assert decode(der) == ("OID.1.2.3.4", oversized.hex(":"))


@decoders
def test_oid_sequence_errors(decode):
    with pytest.raises(ValueError, match="^missing DER encoded OID data$"):
        decode(b"")
    for bad in (b"\x31\x00", b"\x30\x03\x06\x01", b"\x30\x03\x04\x01\x00", EKU[:-1]):
        with pytest.raises(NSPRError, match="unable to decode OID sequence") as info:
            decode(bad)
        assert info.value.error_name == "SEC_ERROR_BAD_DER"


def test_x509_ext_key_usage_arguments():
    with pytest.raises(TypeError):
        pkwrap.x509_ext_key_usage(EKU)  # bytes, not a SecItem
    with pytest.raises(TypeError):
        pkwrap.x509_ext_key_usage()
    assert pkwrap.x509_ext_key_usage(sec_item=SecItem(EKU), repr_kind=pkwrap.AsEnum) == (
        pkwrap.SEC_OID_EXT_KEY_USAGE_SERVER_AUTH, pkwrap.SEC_OID_EXT_KEY_USAGE_CLIENT_AUTH)
