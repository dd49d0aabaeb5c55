"""RDN and DN: construction, sequence and mapping access, text, comparison,
ownership of added RDNs, names copied from NSS, and a cross-check of the
text parser against the cryptography package over the system CA bundle."""

import ctypes
import ctypes.util
import gc
import importlib
import operator
import os
import warnings

import pytest
from cryptography import x509
from cryptography.x509.oid import NameOID
from helpers import der_length

import pkwrap
from pkwrap import AVA, DN, RDN, GeneralName, SecItem
from pkwrap.error import NSPRError

pytestmark = pytest.mark.usefixtures("nss")

CA_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
CN = pkwrap.SEC_OID_AVA_COMMON_NAME
SI_DEROID = 9  # NSS SECItemType of OID octets


def der_elements(data: bytes):
    """(identifier, whole element, content) of each DER element in data, in order."""
    i = 0
    while i < len(data):
        tag, first = data[i], data[i + 1]
        j = i + 2
        if first & 0x80:
            n = first & 0x7F
            length = int.from_bytes(data[j:j + n], "big")
            j += n
        else:
            length = first
        yield tag, data[i:j + length], data[j:j + length]
        i = j + length


def name_value_elements(name: x509.Name):
    """The DER of every attribute value of name, RDN by RDN, as encoded."""
    (_, _, rdns), = der_elements(name.public_bytes())
    result = []
    for _, _, avas in der_elements(rdns):
        values = []
        for _, _, ava in der_elements(avas):
            _, value, _ = list(der_elements(ava))[1]
            values.append(value)
        result.append(values)
    return result


def dotted(ava):
    return pkwrap.oid_dotted_decimal(ava.oid).removeprefix("OID.")


# ------------------------------------------------------------------ RDN


def test_rdn_forms():
    a, b = AVA("cn", "a"), AVA("ou", "b")
    forms = [RDN(a, b), RDN([a, b]), RDN((a, b)), RDN([a, b], "ignored")]
    for rdn in forms:
        assert len(rdn) == 2
        assert repr(rdn) == str(rdn) == "CN=a+OU=b"
        assert rdn == forms[0]
        assert list(rdn) == [a, b]


@pytest.mark.parametrize("make", [RDN, lambda: RDN([]), lambda: RDN(())],
                         ids=["no-args", "empty-list", "empty-tuple"])
def test_empty_rdn(make):
    rdn = make()
    assert len(rdn) == 0
    assert repr(rdn) == ""
    assert rdn < RDN(AVA("cn", "a"))
    assert "cn" not in rdn
    with pytest.raises(IndexError, match="^RDN index out of range$"):
        rdn[0]


def test_rdn_limits():
    avas = [AVA("cn", f"a{i}") for i in range(11)]
    assert len(RDN(*avas[:10])) == 10
    for args in ((avas,), avas):
        with pytest.raises(ValueError, match="^to many AVA items, maximum is 10, received 11$"):
            RDN(*args)
    with pytest.raises(TypeError, match="^item 1 must be an AVA object, not int$"):
        RDN(AVA("cn", "a"), 5)
    with pytest.raises(TypeError, match="^item 0 must be an AVA object, not str$"):
        RDN(["CN=a"])


@pytest.fixture
def three():
    """RDN(OU=x, CN=a, CN=b)"""
    return RDN(AVA("ou", "x"), AVA("cn", "a"), AVA("cn", "b"))


@pytest.mark.parametrize(
    "key, expected",
    [
        (0, "OU=x"),
        (-1, "CN=b"),
        (True, "CN=a"),
        (slice(0, 5), ["OU=x", "CN=a", "CN=b"]),
        (slice(None, None, -2), ["CN=b", "OU=x"]),
        (slice(5, 9), []),
        ("cn", ["CN=a", "CN=b"]),
        ("2.5.4.11", ["OU=x"]),
        (SecItem(b"\x55\x04\x03"), ["CN=a", "CN=b"]),
    ],
    ids=repr,
)
def test_rdn_subscript(three, key, expected):
    result = three[key]
    if isinstance(expected, list):
        assert type(result) is list
        assert [repr(a) for a in result] == expected
    else:
        assert isinstance(result, AVA) and repr(result) == expected


@pytest.mark.parametrize(
    "key, exc, message",
    [
        (3, IndexError, "^RDN index out of range$"),
        (-4, IndexError, "^RDN index out of range$"),
        (2**80, IndexError, None),
        ("o", KeyError, 'oid name not found: "o"'),
        ("1.2.3.4.5.6.7", KeyError, 'oid name unknown: "1.2.3.4.5.6.7"'),
        ("nonsense", KeyError, "oid tag name not found: nonsense"),
        (SecItem(b"\x55\x04\x0a"), KeyError, "oid not found"),
        (SecItem(b"\x2a\x03\x04\x05\x06"), KeyError, "oid unknown"),
        (1.5, TypeError, "^indices must be integers or strings, not float$"),
        (None, TypeError, "^indices must be integers or strings, not NoneType$"),
    ],
    ids=repr,
)
def test_rdn_subscript_errors(three, key, exc, message):
    with pytest.raises(exc, match=message):
        three[key]


@pytest.mark.parametrize(
    "key, present",
    [("cn", True), ("OU", True), ("2.5.4.3", True), (SecItem(b"\x55\x04\x03"), True),
     ("o", False), ("nonsense", False), ("1.2.3.4.5.6.7", False), (1.5, False), (5, False)],
    ids=repr,
)
def test_rdn_membership(three, key, present):
    assert (key in three) is present
    assert three.has_key(key) is present
    # a key that cannot be converted leaves no exception behind
    assert pkwrap.oid_tag("cn") == CN


def test_rdn_members_are_copies(three):
    first = three[0]
    first.__init__("o", "changed")
    assert repr(three) == "OU=x+CN=a+CN=b"


@pytest.mark.parametrize(
    "pair, order",
    [
        (lambda: (RDN(), RDN()), 0),
        (lambda: (RDN(), RDN([])), -1),
        (lambda: (RDN(AVA("cn", "a")), RDN(AVA("cn", "A"))), 0),
        (lambda: (RDN(AVA("cn", "z")), RDN(AVA("cn", "a"), AVA("cn", "a"))), -1),
        (lambda: (RDN(AVA("cn", "a"), AVA("cn", "b")), RDN(AVA("cn", "a"), AVA("cn", "c"))), -1),
        (lambda: (RDN(AVA("o", "a")), RDN(AVA("cn", "a"))), 1),
    ],
    ids=["empty", "null-before-empty", "case", "count", "second-ava", "type"],
)
def test_rdn_comparison(pair, order):
    a, b = pair()
    for op, expected in {operator.lt: order < 0, operator.eq: order == 0,
                         operator.ne: order != 0, operator.ge: order >= 0}.items():
        assert op(a, b) is expected, op
    with pytest.raises(TypeError, match="^Bad type, must be RDN$"):
        a == "CN=a"


# ------------------------------------------------------------------ DN


def test_dn_from_text():
    text = "CN=example,O=Org,C=US"
    dn = DN(text)
    assert len(dn) == 3
    # least specific first in sequence order; NSS writes most specific first
    assert [repr(rdn) for rdn in dn] == ["C=US", "O=Org", "CN=example"]
    assert repr(dn[0]) == "C=US" and repr(dn[-1]) == "CN=example"
    assert repr(dn) == str(dn) == text
    assert DN(repr(dn)) == dn
    assert (dn.common_name, dn.org_name, dn.country_name) == ("example", "Org", "US")
    assert dn.email_address is None and dn.locality_name is None


def test_dn_attributes():
    dn = DN("E=user@example.com,CN=c,OU=ou,O=o,L=l,ST=st,C=US,DC=example,UID=u")
    assert dn.email_address == "user@example.com"
    assert (dn.common_name, dn.org_unit_name, dn.org_name, dn.locality_name, dn.state_name,
            dn.country_name, dn.dc_name, dn.cert_uid) == ("c", "ou", "o", "l", "st", "US",
                                                          "example", "u")


@pytest.mark.parametrize("make", [DN, lambda: DN("")], ids=["no-args", "empty-text"])
def test_empty_dn(make):
    dn = make()
    assert len(dn) == 0
    assert repr(dn) == ""
    assert dn.common_name is None
    assert "cn" not in dn


def test_dn_from_rdns():
    c, cn = RDN(AVA("c", "US")), RDN(AVA("cn", "x"))
    for dn in (DN(c, cn), DN([c, cn]), DN((c, cn))):
        assert len(dn) == 2
        assert repr(dn) == "CN=x,C=US"
        assert dn == DN("CN=x,C=US")
    # the DN holds copies: the RDN objects can go
    dn = DN(RDN(AVA("c", "US")), RDN(AVA("cn", "x")))
    gc.collect()
    assert repr(dn) == "CN=x,C=US"
    assert len(DN(RDN())) == 1 and repr(DN(RDN())[0]) == ""


@pytest.mark.parametrize(
    "args, exc, message",
    [
        ((5,), TypeError, "^must be an RDN object or list or tuple of RDN objects, not int$"),
        ((AVA("cn", "x"),), TypeError,
         "^must be an RDN object or list or tuple of RDN objects, not pkwrap.pkwrap.AVA$"),
        ((RDN(), 5), TypeError, "^item 1 must be an RDN object, not int$"),
        (([RDN(), "CN=x"],), TypeError, "^item 1 must be an RDN object, not str$"),
        (([RDN()] * 11,), ValueError, "^to many RDN items, maximum is 10, received 11$"),
        (("garbage",), NSPRError, 'cannot parse X500 name "garbage"'),
        (("CN=a\0b",), ValueError, "embedded null"),
    ],
    ids=["int", "ava", "item-int", "item-str", "eleven", "garbage", "nul"],
)
def test_dn_construction_errors(args, exc, message):
    with pytest.raises(exc, match=message):
        DN(*args)


def test_dn_ten_rdns():
    rdns = [RDN(AVA("ou", str(i))) for i in range(10)]
    assert len(DN(rdns)) == 10


@pytest.fixture
def org():
    """O=Org,C=US with a two-CN RDN on top."""
    return DN("CN=a+CN=b,O=Org,C=US")


def test_dn_subscript(org):
    assert [repr(r) for r in org["cn"]] == ["CN=a+CN=b"]
    assert [repr(r) for r in org["c"]] == ["C=US"]
    assert [repr(r) for r in org[SecItem(b"\x55\x04\x0a")]] == ["O=Org"]
    assert [repr(r) for r in org[1:]] == ["O=Org", "CN=a+CN=b"]
    assert org[5:] == []
    assert isinstance(org[1], RDN) and repr(org[-3]) == "C=US"
    assert ("cn" in org, "o" in org, "ou" in org, org.has_key("c"), org.has_key("mail")) == (
        True, True, False, True, False)


@pytest.mark.parametrize(
    "key, exc, message",
    [
        (3, IndexError, "^DN index out of range$"),
        (-4, IndexError, "^DN index out of range$"),
        ("ou", KeyError, 'oid name not found: "ou"'),
        ("1.2.3.4.5.6.7", KeyError, 'oid name unknown: "1.2.3.4.5.6.7"'),
        (SecItem(b"\x55\x04\x0b"), KeyError, "oid not found"),
        (SecItem(b"\x2a\x03\x04\x05\x06"), KeyError, "oid unknown"),
        (2.0, TypeError, "^indices must be integers or strings, not float$"),
    ],
    ids=repr,
)
def test_dn_subscript_errors(org, key, exc, message):
    with pytest.raises(exc, match=message):
        org[key]


def test_dn_members_are_copies(org):
    rdn = org[0]
    del org
    gc.collect()
    assert repr(rdn) == "C=US"


def test_add_rdn_keeps_its_own_copy():
    dn = DN("CN=example,O=Org,C=US")
    dn.add_rdn(RDN(AVA("ou", "x"), AVA("ou", "y")))
    dn.add_rdn(RDN())
    # Reuse the freed memory so that a DN still pointing at it would show it.
    gc.collect()
    junk = [RDN(AVA("cn", "junk" * 10)) for _ in range(200)]
    assert len(dn) == 5
    assert repr(dn[3]) == "OU=x+OU=y" and repr(dn[4]) == ""
    assert "OU=x+OU=y" in repr(dn)
    assert dn["ou"][0] == RDN(AVA("ou", "x"), AVA("ou", "y"))
    del junk


def test_add_rdn_errors():
    with pytest.raises(TypeError):
        DN().add_rdn(AVA("cn", "x"))
    with pytest.raises(ValueError, match=r"^pkwrap\.pkwrap\.DN is uninitialized$"):
        DN.__new__(DN).add_rdn(RDN())


@pytest.mark.parametrize(
    "pair, order",
    [
        (lambda: (DN("CN=a,O=b"), DN("CN=a,O=b")), 0),
        (lambda: (DN("CN=A,O=b"), DN("cn=a,o=B")), 0),
        (lambda: (DN(), DN()), 0),
        (lambda: (DN(""), DN()), 0),
        (lambda: (DN.__new__(DN), DN.__new__(DN)), 0),
        (lambda: (DN.__new__(DN), DN()), 0),
        (lambda: (DN(), DN("CN=a")), -1),
        (lambda: (DN("CN=a,O=b"), DN("CN=a")), 1),
    ],
    ids=["same", "case", "empty", "empty-text", "uninitialized", "uninitialized-empty",
         "fewer", "more"],
)
def test_dn_comparison(pair, order):
    a, b = pair()
    for op, expected in {operator.lt: order < 0, operator.le: order <= 0,
                         operator.eq: order == 0, operator.ne: order != 0,
                         operator.gt: order > 0}.items():
        assert op(a, b) is expected, op


def test_dn_comparison_with_other_types():
    with pytest.raises(TypeError, match="^Bad type, must be DN$"):
        DN("CN=a") == "CN=a"


@pytest.mark.parametrize(
    "use",
    [repr, lambda d: d[0], lambda d: d["cn"], lambda d: d[:], lambda d: d.common_name,
     lambda d: d.email_address],
    ids=["repr", "index", "key", "slice", "common_name", "email_address"],
)
def test_uninitialized_dn(use):
    dn = DN.__new__(DN)
    assert len(dn) == 0 and "cn" not in dn
    with pytest.raises(ValueError, match=r"^pkwrap\.pkwrap\.DN is uninitialized$"):
        use(dn)


def test_failed_reinitialisation_leaves_dn_uninitialized():
    dn = DN("CN=a")
    with pytest.raises(NSPRError):
        dn.__init__("garbage")
    assert len(dn) == 0
    with pytest.raises(ValueError, match="uninitialized"):
        repr(dn)
    dn.__init__("CN=b")
    assert repr(dn) == "CN=b"


@pytest.mark.parametrize(
    "text",
    ["=", "CN=", 'CN="unterminated', "+", ",,,", "OID.=x", "1.2.3=#zz", "CN=#", "\\", "CN=\\",
     "CN=#0c", "CN=#0c05ab", "CN=#30803080", "2.5.4.97=VATES", "CN=a,,O=b", "X=y", " ",
     "CN=" + "\\" * 999, "CN=" + "#" * 1000, "+".join(["CN=a"] * 300)],
    ids=lambda t: repr(t[:20]),
)
def test_hostile_text_ends_cleanly(text):
    try:
        dn = DN(text)
    except NSPRError:
        return
    repr(dn)
    for rdn in dn:
        try:
            repr(rdn)
        except NSPRError:
            pass


# ------------------------------------------------- names with many AVAs


ELEVEN = [x509.NameAttribute(NameOID.COMMON_NAME, f"name {i}") for i in range(11)]


def test_rdn_of_eleven_avas_from_text():
    dn = DN("+".join(f"CN=name {i}" for i in range(11)) + ",O=Org")
    (rdn,) = dn["cn"]
    assert len(rdn) == 11
    assert [str(a.value) for a in rdn] == [f"name {i}" for i in range(11)]


def test_rdn_of_eleven_avas_from_der():
    name = x509.Name([x509.RelativeDistinguishedName(ELEVEN),
                      x509.RelativeDistinguishedName([
                          x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Org, Inc.")])])
    der = name.public_bytes()
    # A directoryName GeneralName is [4] EXPLICIT Name.
    gn = GeneralName(SecItem(b"\xa4" + der_length(len(der)) + der))
    dn = DN(gn.name)
    assert len(dn) == 2
    rdn = dn[0]
    assert len(rdn) == 11
    assert sorted(str(a.value) for a in rdn) == sorted(a.value for a in ELEVEN)
    assert all(a.oid_tag == CN for a in rdn)
    assert dn[1][0] == AVA("o", "Org, Inc.")


# ------------------------------------------- exported C-side constructors


class CERTName(ctypes.Structure):
    _fields_ = [("arena", ctypes.c_void_p), ("rdns", ctypes.POINTER(ctypes.c_void_p))]


class CERTRDN(ctypes.Structure):
    _fields_ = [("avas", ctypes.POINTER(ctypes.c_void_p))]


class SECItemStruct(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("data", ctypes.c_void_p), ("len", ctypes.c_uint)]


class CERTAVA(ctypes.Structure):
    _fields_ = [("type", SECItemStruct), ("value", SECItemStruct)]


@pytest.fixture(scope="module")
def c_side():
    ext = ctypes.PyDLL(importlib.import_module("pkwrap.pkwrap").__file__)
    for name in ("AVA_new_from_CERTAVA", "RDN_new_from_CERTRDN", "DN_new_from_CERTName"):
        f = getattr(ext, name)
        f.restype, f.argtypes = ctypes.py_object, [ctypes.c_void_p]
    ext.CERT_CopyAVA.restype = ctypes.c_void_p
    ext.CERT_CopyAVA.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    nss3 = ctypes.CDLL(ctypes.util.find_library("nss3"))
    nss3.CERT_AsciiToName.restype = ctypes.POINTER(CERTName)
    nss3.CERT_AsciiToName.argtypes = [ctypes.c_char_p]
    nss3.CERT_DestroyName.argtypes = [ctypes.POINTER(CERTName)]
    nss3.PORT_NewArena.restype = ctypes.c_void_p
    nss3.PORT_NewArena.argtypes = [ctypes.c_ulong]
    nss3.PORT_FreeArena.argtypes = [ctypes.c_void_p, ctypes.c_int]
    return ext, nss3


def test_exported_constructors_copy_nss_names(c_side):
    ext, nss3 = c_side
    text = "+".join(f"CN=name {i}" for i in range(11)) + ",O=Org,C=US"
    name = nss3.CERT_AsciiToName(text.encode())
    assert name
    arena = nss3.PORT_NewArena(2048)
    try:
        dn = ext.DN_new_from_CERTName(ctypes.addressof(name.contents))
        top = name.contents.rdns[2]  # NSS keeps the least specific RDN first
        rdn = ext.RDN_new_from_CERTRDN(top)
        last = ctypes.cast(top, ctypes.POINTER(CERTRDN)).contents.avas[10]
        ava = ext.AVA_new_from_CERTAVA(last)
        copy = ext.CERT_CopyAVA(arena, last)
        assert copy and copy != last
        copied = ctypes.cast(copy, ctypes.POINTER(CERTAVA)).contents
        original = ctypes.cast(last, ctypes.POINTER(CERTAVA)).contents
        assert ctypes.string_at(copied.value.data, copied.value.len) == ctypes.string_at(
            original.value.data, original.value.len)
        from_copy = ext.AVA_new_from_CERTAVA(copy)
    finally:
        nss3.PORT_FreeArena(arena, 0)
        nss3.CERT_DestroyName(name)
    # The objects hold copies: NSS's name and the arena are gone.
    gc.collect()
    assert repr(dn) == text and len(dn) == 3
    assert len(rdn) == 11 and len(dn[2]) == 11
    assert rdn == dn[2]
    assert ava == from_copy == AVA("cn", "name 10")
    assert ava.oid.type == SI_DEROID
    empty = ext.RDN_new_from_CERTRDN(None)
    assert isinstance(empty, RDN) and len(empty) == 0 and repr(empty) == ""
    with pytest.raises(NSPRError):
        ext.DN_new_from_CERTName(None)
    assert ext.CERT_CopyAVA(None, last) is None


def test_ava_without_oid_octets_reports_an_error_code(c_side):
    ext, _ = c_side
    value = ctypes.create_string_buffer(b"\x0c\x01a", 3)
    source = CERTAVA(SECItemStruct(0, None, 0),
                     SECItemStruct(0, ctypes.addressof(value), len(value)))
    ava = ext.AVA_new_from_CERTAVA(ctypes.addressof(source))
    # NSS sets no code when it cannot write an empty OID as text.
    ctypes.CDLL(ctypes.util.find_library("nspr4")).PR_SetError(0, 0)
    with pytest.raises(NSPRError, match="cannot convert AVA type to OID string") as failure:
        ava.value_str
    assert failure.value.error_name == "SEC_ERROR_BAD_DATA"


# ------------------------------------------ cross-check with cryptography


def nss_text(name: x509.Name) -> tuple[str, bool]:
    """RFC 4514 text of name in a form NSS parses to the same attributes,
    and whether every attribute has a keyword (no "#hex" value).

    NSS has keywords of its own for serialNumber and e-mail addresses.  An
    attribute that RFC 4514 writes with a dotted OID and a plain value
    NSS stores without any DER string header, so such attributes are
    written with their DER value in "#hex" form instead, which RFC 4514
    allows as well.
    """
    overrides = {NameOID.SERIAL_NUMBER: "serialNumber", NameOID.EMAIL_ADDRESS: "E"}
    rdn_texts = []
    keywords_only = True
    for rdn, values in zip(name.rdns, name_value_elements(name)):
        parts = []
        for attr, value in zip(rdn, values):
            text = attr.rfc4514_string(overrides)
            if text.startswith(attr.oid.dotted_string + "="):
                text = f"{attr.oid.dotted_string}=#{value.hex()}"
                keywords_only = False
            parts.append(text)
        rdn_texts.append("+".join(parts))
    # RFC 4514 lists the most specific RDN first, the reverse of the DER order.
    return ",".join(reversed(rdn_texts)), keywords_only


@pytest.mark.skipif(not os.path.exists(CA_BUNDLE), reason="no CA bundle")
def test_ca_bundle_subjects_match_cryptography():
    with open(CA_BUNDLE, "rb") as f, warnings.catch_warnings():
        warnings.simplefilter("ignore")
        certs = x509.load_pem_x509_certificates(f.read())
    assert certs
    mismatches = []
    for cert in certs:
        name = cert.subject
        text, keywords_only = nss_text(name)
        dn = DN(text)
        # DN() keeps NSS's sequence order, the DER order cryptography reports.
        got = [[(dotted(a), str(a.value)) for a in rdn] for rdn in dn]
        expected = [[(a.oid.dotted_string, a.value) for a in rdn] for rdn in name.rdns]
        if got != expected:
            mismatches.append((text, got, expected))
            continue
        # NSS writes attributes it has no keyword for as OID.n=value, which
        # it then reads back as a raw value: only keyword texts round-trip.
        if keywords_only:
            assert DN(repr(dn)) == dn, text
        common_names = [a.value for a in name.get_attributes_for_oid(NameOID.COMMON_NAME)]
        assert (dn.common_name in common_names) if common_names else dn.common_name is None
    assert not mismatches
