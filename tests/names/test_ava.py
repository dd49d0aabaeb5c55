"""AVA: construction from every OID form, encodings, text, comparison, limits."""

import operator

import pytest

import pkwrap
from pkwrap import AVA, DN, RDN, SecItem
from pkwrap.error import NSPRError

pytestmark = pytest.mark.usefixtures("nss")

CN_OCTETS = b"\x55\x04\x03"
UTF8, PRINTABLE, IA5 = 0x0C, 0x13, 0x16


@pytest.mark.parametrize(
    "oid",
    ["cn", "CN", "cN", "2.5.4.3", "OID.2.5.4.3", "oid.2.5.4.3", "SEC_OID_AVA_COMMON_NAME",
     "ava_common_name", pkwrap.SEC_OID_AVA_COMMON_NAME, SecItem(CN_OCTETS)],
    ids=repr,
)
def test_common_name_spellings(oid):
    ava = AVA(oid, "example")
    reference = AVA("CN", "example")
    assert repr(ava) == str(ava) == ava.value_str == "CN=example"
    assert ava == reference and not ava != reference
    assert ava.oid_tag == pkwrap.SEC_OID_AVA_COMMON_NAME
    assert ava.oid.data == CN_OCTETS
    assert ava.value.data == b"\x0c\x07example"


@pytest.mark.parametrize(
    "oid, value, string_tag, text",
    [
        ("C", "US", PRINTABLE, "C=US"),
        ("serialNumber", "1234", PRINTABLE, "serialNumber=1234"),
        ("dnQualifier", "q", PRINTABLE, "dnQualifier=q"),
        ("E", "user@example.com", IA5, "E=user@example.com"),
        ("DC", "example", IA5, "DC=example"),
        ("MAIL", "user@example.com", IA5, "MAIL=user@example.com"),
        ("O", "Org", UTF8, "O=Org"),
        ("SN", "Smith", UTF8, "SN=Smith"),  # the surname, not the serial number
        # An attribute NSS can encode that has no keyword: UTF8String, dotted label.
        ("SEC_OID_AVA_STREET_ADDRESS", "Main St", UTF8, "OID.2.5.4.9=Main St"),
        ("2.5.4.65", "alias", UTF8, "OID.2.5.4.65=alias"),
    ],
)
def test_value_string_type_and_text(oid, value, string_tag, text):
    ava = AVA(oid, value)
    encoded = value.encode()
    assert ava.value.data == bytes([string_tag, len(encoded)]) + encoded
    assert repr(ava) == text
    assert str(ava.value) == value


def test_value_and_oid_items():
    ava = AVA("cn", "abc")
    assert ava.value.data == b"\x0c\x03abc"
    assert str(ava.value) == "abc"
    assert ava.oid == SecItem(CN_OCTETS)


@pytest.mark.parametrize(
    "value, text",
    [
        ("a,b", 'CN="a,b"'),
        ("a+b", 'CN="a+b"'),
        (" lead", 'CN=" lead"'),
        ("trail ", 'CN="trail "'),
        ("a;b", 'CN="a;b"'),
        ('a"b', 'CN=a\\"b'),
        ("a\\b", "CN=a\\\\b"),
        ("a\nb", "CN=a\\0ab"),
        ("été", "CN=été"),
    ],
)
def test_escaped_text_parses_back(value, text):
    ava = AVA("cn", value)
    assert repr(ava) == text
    (rdn,) = DN(text)
    (parsed,) = rdn
    assert parsed == ava
    assert str(parsed.value) == value


@pytest.mark.parametrize(
    "value, escaped",
    [
        ("x" * 2000, "x" * 2000),
        ("a," * 1000, '"' + "a," * 1000 + '"'),
        # every octet becomes a three-character hex escape: the worst case
        ("\x01" * 2000, "\\01" * 2000),
        ('"' * 2000, '\\"' * 2000),
    ],
    ids=["plain", "quoted", "hex-escaped", "backslash-escaped"],
)
def test_long_values_render_whole(value, escaped):
    ava = AVA("dnQualifier", value)
    assert repr(ava) == ava.value_str == "dnQualifier=" + escaped
    assert repr(RDN(ava, ava)) == "dnQualifier=" + escaped + "+dnQualifier=" + escaped


def test_longest_common_name_renders_whole():
    # NSS allows 640 octets of common name; with hex escapes that is over
    # 1900 characters of text.
    ava = AVA("cn", "\x7f" * 640)
    assert ava.value_str == "CN=" + "\\7f" * 640
    assert AVA("cn", "é" * 320).value_str == "CN=" + "é" * 320


@pytest.mark.parametrize(
    "pair, order",
    [
        (lambda: (AVA("cn", "Example"), AVA("cn", "EXAMPLE")), 0),
        (lambda: (AVA("cn", "example"), AVA("2.5.4.3", "example")), 0),
        (lambda: (AVA("cn", "a"), AVA("cn", "b")), -1),
        (lambda: (AVA("cn", "B"), AVA("cn", "a")), 1),
        # different types: the OID octets decide, whatever the values
        (lambda: (AVA("cn", "z"), AVA("o", "a")), -1),
        (lambda: (AVA("o", "a"), AVA("cn", "z")), 1),
        # same text, different string types (UTF8String and PrintableString)
        (lambda: (AVA("cn", "Example"), DN("CN=example")[0][0]), 0),
        (lambda: (AVA.__new__(AVA), AVA("cn", "a")), -1),
        (lambda: (AVA.__new__(AVA), AVA.__new__(AVA)), 0),
    ],
    ids=["case", "oid-forms", "less", "greater-case", "type-less", "type-greater",
         "string-types", "uninitialized-less", "uninitialized-equal"],
)
def test_comparison(pair, order):
    a, b = pair()
    ops = {operator.lt: order < 0, operator.le: order <= 0, operator.eq: order == 0,
           operator.ne: order != 0, operator.gt: order > 0, operator.ge: order >= 0}
    for op, expected in ops.items():
        assert op(a, b) is expected, op


def test_printable_string_from_text_differs_in_encoding():
    # The case above really compares two encodings: NSS picks
    # PrintableString for a printable CN parsed from text.
    assert DN("CN=example")[0][0].value.data[0] == PRINTABLE


@pytest.mark.parametrize("other", ["CN=x", None, 1, b"x"], ids=repr)
def test_comparison_with_other_types(other):
    ava = AVA("cn", "x")
    for op in (operator.eq, operator.ne, operator.lt):
        with pytest.raises(TypeError, match="^Bad type, must be AVA$"):
            op(ava, other)


@pytest.mark.parametrize(
    "oid, value, exc, message",
    [
        ("cn", 5, TypeError, "^AVA value must be a string, not int$"),
        ("cn", b"x", TypeError, "^AVA value must be a string, not bytes$"),
        ("1.2.3.4.5.6.7", "x", ValueError, "^unable to convert to known OID$"),
        ("nonsense", "x", KeyError, "oid tag name not found: nonsense"),
        (1.5, "x", TypeError, "^oid must be a string, an integer, or a SecItem, not float$"),
        ("cn", "a\0b", ValueError, "embedded null"),
        ("C", "USA", NSPRError, 'could not create AVA, oid tag = 42, value = "USA"'),
    ],
)
def test_construction_errors(oid, value, exc, message):
    with pytest.raises(exc, match=message):
        AVA(oid, value)


def test_keywords_and_reinitialisation():
    ava = AVA(type="cn", value="a")
    ava.__init__("o", "b")
    assert repr(ava) == "O=b"
    with pytest.raises(TypeError):
        AVA("cn")


@pytest.mark.parametrize(
    "use",
    [repr, str, lambda a: a.value_str, lambda a: a.oid, lambda a: a.oid_tag, lambda a: a.value,
     RDN],
    ids=["repr", "str", "value_str", "oid", "oid_tag", "value", "RDN"],
)
def test_uninitialized(use):
    with pytest.raises(ValueError, match=r"^pkwrap\.pkwrap\.AVA is uninitialized$"):
        use(AVA.__new__(AVA))


def test_subclass():
    class Named(AVA):
        pass

    ava = Named("cn", "x")
    assert ava == AVA("cn", "x")
    assert isinstance(RDN(ava)[0], AVA)
