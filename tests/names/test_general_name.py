"""GeneralName and x509_alt_name over subjectAltName values built with cryptography."""

import ctypes
import ctypes.util
import gc
import importlib
import ipaddress

import pytest
from cryptography import x509
from cryptography.x509.oid import NameOID, ObjectIdentifier
from helpers import make_certificate

import pkwrap
from pkwrap import GeneralName, SecItem, x509_alt_name
from pkwrap.error import NSPRError

pytestmark = pytest.mark.usefixtures("nss")

UPN = ObjectIdentifier("1.3.6.1.4.1.311.20.2.3")
SHA256_RSA = ObjectIdentifier("1.2.840.113549.1.1.11")
UNKNOWN_OID = ObjectIdentifier("1.2.3.4.5")


def utf8_string(text: str) -> bytes:
    data = text.encode()
    return bytes([0x0C, len(data)]) + data


# (cryptography name, type constant, type text, value text)
NAMES = [
    (x509.DNSName("www.example.com"), "certDNSName", "DNS name", "www.example.com"),
    (x509.UniformResourceIdentifier('https://example.com/a"b'), "certURI", "URI",
     'https://example.com/a\\"b'),
    (x509.IPAddress(ipaddress.ip_address("192.168.1.1")), "certIPAddress", "IP Address",
     "192.168.1.1"),
    (x509.IPAddress(ipaddress.ip_address("2001:db8::1")), "certIPAddress", "IP Address",
     "2001:db8::1"),
    (x509.IPAddress(ipaddress.ip_address("::ffff:10.0.0.1")), "certIPAddress", "IP Address",
     "10.0.0.1"),
    (x509.RFC822Name('us"er@example.com'), "certRFC822Name", "RFC822 Name",
     'us\\"er@example.com'),
    (x509.DirectoryName(x509.Name([x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Org"),
                                   x509.NameAttribute(NameOID.COMMON_NAME, "example")])),
     "certDirectoryName", "Directory Name", "CN=example,O=Org"),
    (x509.OtherName(UPN, utf8_string("upn@example.com")), "certOtherName",
     "Other Name (OID.1.3.6.1.4.1.311.20.2.3)", "upn@example.com"),
    (x509.RegisteredID(SHA256_RSA), "certRegisterID", "Registered ID", None),
    (x509.RegisteredID(UNKNOWN_OID), "certRegisterID", "Registered ID", "OID.1.2.3.4.5"),
]


@pytest.fixture(scope="module")
def san():
    return SecItem(x509.SubjectAlternativeName([n for n, *_ in NAMES]).public_bytes())


@pytest.fixture(scope="module")
def expected(nss):
    rows = []
    for name, constant, type_text, value in NAMES:
        if value is None:  # a registered OID NSS knows shows its description
            value = pkwrap.oid_str(name.value.dotted_string)
        rows.append((getattr(pkwrap, constant), type_text, value))
    return rows


def c_escape(text: str) -> str:
    """The escaping of e-mail, DNS and URI names: C escapes for controls and quotes."""
    out = []
    for octet in text.encode():
        if 0x07 <= octet <= 0x0D:
            out.append("\\" + "abtnvfr"[octet - 0x07])
        elif chr(octet) in "\"'?\\":
            out.append("\\" + chr(octet))
        elif octet < 0x20 or octet >= 0x7F:
            out.append(f"\\x{octet:02X}")
        else:
            out.append(chr(octet))
    return "".join(out)


def value_text(name) -> str:
    """The value text of a general name as cryptography parsed it."""
    if isinstance(name, (x509.DNSName, x509.RFC822Name, x509.UniformResourceIdentifier)):
        return c_escape(name.value)
    if isinstance(name, x509.IPAddress):
        ip = name.value
        return str(ip.ipv4_mapped) if ip.version == 6 and ip.ipv4_mapped else str(ip)
    if isinstance(name, x509.DirectoryName):
        return name.value.rfc4514_string()
    if isinstance(name, x509.OtherName):
        assert name.value[0] == 0x0C and name.value[1] == len(name.value) - 2
        return name.value[2:].decode()
    try:
        return pkwrap.oid_str(name.value.dotted_string)
    except ValueError:
        return "OID." + name.value.dotted_string


def test_values_match_cryptography():
    """A certificate carrying the names, parsed back by cryptography."""
    names = [n for n, *_ in NAMES] + [x509.UniformResourceIdentifier("https://x/a?b='c'")]
    cert = make_certificate(names=(("CN", "test"),),
                            extensions=((x509.SubjectAlternativeName(names), False),))
    parsed = cert.extensions.get_extension_for_class(x509.SubjectAlternativeName).value
    assert list(x509_alt_name(SecItem(parsed.public_bytes()))) == [value_text(n) for n in parsed]


@pytest.mark.parametrize(
    "repr_kind, column",
    [(None, "value"), (pkwrap.AsString, "value"), (pkwrap.AsTypeString, "type"),
     (pkwrap.AsTypeEnum, "enum"), (pkwrap.AsLabeledString, "labeled")],
    ids=["default", "AsString", "AsTypeString", "AsTypeEnum", "AsLabeledString"],
)
def test_x509_alt_name_kinds(san, expected, repr_kind, column):
    result = x509_alt_name(san) if repr_kind is None else x509_alt_name(san, repr_kind)
    assert type(result) is tuple
    want = {
        "value": [v for _, _, v in expected],
        "type": [t for _, t, _ in expected],
        "enum": [e for e, _, _ in expected],
        "labeled": [f"{t}: {v}" for _, t, v in expected],
    }[column]
    assert list(result) == want
    assert x509_alt_name(sec_item=san, repr_kind=repr_kind or pkwrap.AsString) == result


def test_x509_alt_name_objects(san, expected):
    objects = x509_alt_name(san, pkwrap.AsObject)
    gc.collect()  # the decoding arena is gone; each object holds its own copy
    assert len(objects) == len(expected)
    for gn, (enum, type_text, value) in zip(objects, expected):
        assert isinstance(gn, GeneralName)
        assert len(gn) == 1
        assert (gn.type_enum, gn.type_string, gn.name) == (enum, type_text, value)
        assert gn.type_name == pkwrap.cert_general_name_type_name(enum)
        assert repr(gn) == str(gn) == f"{type_text}: {value}"
        assert repr(gn[0]) == repr(gn)


@pytest.mark.parametrize("repr_kind", [5, 6, 7, 8, 9, -1, 100])
def test_x509_alt_name_unsupported_kinds(san, repr_kind):
    with pytest.raises(ValueError, match=rf"^Unsupported representation kind \({repr_kind}\)$"):
        x509_alt_name(san, repr_kind)


@pytest.mark.parametrize("data", [b"", b"\x30\x00", b"garbage", b"\x30\x03\x82\x05a",
                                  b"\x04\x03\x82\x01a"], ids=repr)
def test_x509_alt_name_invalid(data):
    with pytest.raises(NSPRError):
        x509_alt_name(SecItem(data))


def test_x509_alt_name_argument_type():
    with pytest.raises(TypeError):
        x509_alt_name(b"\x30\x00")


def single(name) -> SecItem:
    """The DER of one GeneralName: the only member of a one-name SAN."""
    der = x509.SubjectAlternativeName([name]).public_bytes()
    assert der[1] < 0x80
    return SecItem(der[2:])


def test_general_name_from_der():
    gn = GeneralName(single(x509.DNSName("example.com")))
    assert (gn.type_enum, gn.type_name, gn.type_string) == (3, "certDNSName", "DNS name")
    assert len(gn) == 1
    assert repr(gn[0]) == repr(gn) == "DNS name: example.com"
    assert repr(gn[-1]) == repr(gn)
    with pytest.raises(IndexError, match="^GeneralName index out of range$"):
        gn[1]
    assert gn.get_name() == gn.get_name(pkwrap.AsString) == "example.com"
    assert gn.get_name(pkwrap.AsObject) is gn
    assert gn.get_name(repr_kind=pkwrap.AsTypeEnum) == pkwrap.certDNSName
    assert gn.get_name(pkwrap.AsTypeString) == "DNS name"
    assert gn.get_name(pkwrap.AsLabeledString) == "DNS name: example.com"
    with pytest.raises(ValueError, match=r"^Unsupported representation kind \(8\)$"):
        gn.get_name(pkwrap.AsIndex)
    gn.__init__(sec_item=single(x509.UniformResourceIdentifier("http://x")))
    assert repr(gn) == "URI: http://x"


def test_directory_name_with_escapes():
    name = x509.Name([x509.NameAttribute(NameOID.COUNTRY_NAME, "US"),
                      x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Org, Inc."),
                      x509.NameAttribute(NameOID.COMMON_NAME, 'a "quoted" name')])
    gn = GeneralName(single(x509.DirectoryName(name)))
    dn = pkwrap.DN(gn.name)
    assert [str(rdn[0].value) for rdn in dn] == ["US", "Org, Inc.", 'a "quoted" name']


@pytest.mark.parametrize(
    "data",
    [b"", b"\x82", b"\x82\x05ab", b"\x8f\x01a", b"\xa4\x00", b"\xa0\x00", b"\xa5\x02\x04\x00",
     b"\xa0\x05\x06\x01\x2a\xa0\x00"],
    ids=repr,
)
def test_general_name_invalid_der(data):
    with pytest.raises(NSPRError):
        GeneralName(SecItem(data))


@pytest.mark.parametrize("data", [b"\x8f\x01a", b"\x82\x05ab"], ids=["unknown-tag", "truncated"])
def test_invalid_der_reports_an_error_code(data):
    # NSS itself sets no code for a name of an unknown type.
    ctypes.CDLL(ctypes.util.find_library("nspr4")).PR_SetError(0, 0)
    with pytest.raises(NSPRError) as failure:
        GeneralName(SecItem(data))
    assert failure.value.error_name == "SEC_ERROR_BAD_DER"


@pytest.mark.parametrize("data", [b"\xa4\x02\x30\x00", b"\xa4\x04\x30\x02\x31\x00"],
                         ids=["no-rdn", "empty-rdn"])
def test_empty_directory_names(data):
    gn = GeneralName(SecItem(data))
    assert (gn.name, repr(gn)) == ("", "Directory Name: ")
    assert repr(GeneralName(SecItem(data))[0]) == repr(gn)


def test_general_name_argument_type():
    with pytest.raises(TypeError):
        GeneralName(b"\x82\x01a")


@pytest.mark.parametrize(
    "use",
    [len, repr, str, lambda g: g[0], lambda g: g.name, lambda g: g.type_enum,
     lambda g: g.type_name, lambda g: g.type_string, lambda g: g.get_name(),
     lambda g: g.get_name(pkwrap.AsObject)],
    ids=["len", "repr", "str", "index", "name", "type_enum", "type_name", "type_string",
         "get_name", "get_name-object"],
)
def test_uninitialized(use):
    with pytest.raises(ValueError, match=r"^pkwrap\.pkwrap\.GeneralName is uninitialized$"):
        use(GeneralName.__new__(GeneralName))


def mutations(data: bytes):
    """Every truncation of data and every octet replaced by 00, 7f, 80 and ff."""
    for n in range(len(data)):
        yield data[:n]
    for i in range(len(data)):
        for octet in (0x00, 0x7F, 0x80, 0xFF):
            yield data[:i] + bytes([octet]) + data[i + 1:]


def test_hostile_alt_names_end_cleanly(san):
    for data in mutations(san.data):
        try:
            names = x509_alt_name(SecItem(data), pkwrap.AsObject)
        except NSPRError:
            continue
        for gn in names:
            for kind in (pkwrap.AsString, pkwrap.AsTypeString, pkwrap.AsLabeledString):
                try:
                    gn.get_name(kind)
                except (NSPRError, ValueError):
                    pass


# ------------------------------------------- exported C-side constructor


class SECItemStruct(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("data", ctypes.c_char_p), ("len", ctypes.c_uint)]


def test_exported_constructor_copies_one_name(san):
    ext = ctypes.PyDLL(importlib.import_module("pkwrap.pkwrap").__file__)
    new = ext.GeneralName_new_from_CERTGeneralName
    new.restype, new.argtypes = ctypes.py_object, [ctypes.c_void_p]
    nss3 = ctypes.CDLL(ctypes.util.find_library("nss3"))
    nss3.PORT_NewArena.restype = ctypes.c_void_p
    nss3.PORT_NewArena.argtypes = [ctypes.c_ulong]
    nss3.PORT_FreeArena.argtypes = [ctypes.c_void_p, ctypes.c_int]
    nss3.CERT_DecodeAltNameExtension.restype = ctypes.c_void_p
    nss3.CERT_DecodeAltNameExtension.argtypes = [ctypes.c_void_p, ctypes.POINTER(SECItemStruct)]
    nss3.CERT_GetNextGeneralName.restype = ctypes.c_void_p
    nss3.CERT_GetNextGeneralName.argtypes = [ctypes.c_void_p]

    arena = nss3.PORT_NewArena(2048)
    try:
        item = SECItemStruct(0, san.data, len(san.data))
        head = nss3.CERT_DecodeAltNameExtension(arena, ctypes.byref(item))
        assert head
        directory = head
        for _ in range(6):
            directory = nss3.CERT_GetNextGeneralName(directory)
        copies = [new(head), new(directory)]
    finally:
        nss3.PORT_FreeArena(arena, 0)
    gc.collect()
    # one name each, not the rest of NSS's list, and valid after the arena went
    assert [len(gn) for gn in copies] == [1, 1]
    assert [repr(gn) for gn in copies] == ["DNS name: www.example.com",
                                           "Directory Name: CN=example,O=Org"]
    with pytest.raises(NSPRError):
        new(None)
