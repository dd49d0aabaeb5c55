"""BasicConstraints, AuthKeyID, CRLDistributionPts / CRLDistributionPoint and
AuthorityInfoAccesses / AuthorityInfoAccess over extension values."""

import ctypes
import gc
import re

import pytest
from certs import _capi as capi
from certs.conftest import directory_name
from cryptography import x509
from cryptography.x509.oid import AuthorityInformationAccessOID

import helpers
import pkwrap
from pkwrap import (AuthKeyID, AuthorityInfoAccess, AuthorityInfoAccesses, BasicConstraints,
                    CRLDistributionPoint, CRLDistributionPts, GeneralName, SecItem)
from pkwrap.error import NSPRError

pytestmark = pytest.mark.usefixtures("nss")

R = x509.ReasonFlags
URI = x509.UniformResourceIdentifier


def uninitialized(type_name):
    return pytest.raises(ValueError, match=rf"^pkwrap\.pkwrap\.{type_name} is uninitialized$")


def address_repr(obj):
    return re.fullmatch(rf"<{re.escape(type(obj).__module__)}\.{type(obj).__name__} object at "
                        r"0x[0-9a-f]+>", repr(obj))


# ------------------------------------------------------------------ BasicConstraints


def basic_constraints(ca, path_length):
    return SecItem(x509.BasicConstraints(ca=ca, path_length=path_length).public_bytes())


def test_basic_constraints_text():
    bc = BasicConstraints(basic_constraints=basic_constraints(True, 3))
    assert (bc.is_ca, bc.path_len) == (True, 3)
    assert str(bc) == "is_ca=True path_len=3"
    assert bc.format_lines(2) == [(2, "Is CA:", "True"), (2, "Path Length:", "3")]
    assert bc.format() == "Is CA:       True\nPath Length: 3"


def test_basic_constraints_decoded_again():
    bc = BasicConstraints(basic_constraints(True, 3))
    # NSS does not write a limit for a non-CA value: none may survive from before
    bc.__init__(basic_constraints(False, None))
    assert str(bc) == "is_ca=False path_len=0"
    bc.__init__(basic_constraints(True, None))
    assert str(bc) == "is_ca=True path_len=-2"


@pytest.mark.parametrize("data", [b"", b"\x30", b"\x04\x00", b"\x30\x03\x01\x01\x00\x02"],
                         ids=repr)
def test_basic_constraints_undecodable(data):
    with pytest.raises(NSPRError, match="cannot decode Basic Constraints"):
        BasicConstraints(SecItem(data))
    with pytest.raises(NSPRError, match="cannot decode Basic Constraints"):
        capi.basic_constraints(data)


@pytest.mark.parametrize("decoder", [BasicConstraints, AuthKeyID, CRLDistributionPts])
def test_decoders_take_only_a_secitem(decoder):
    with pytest.raises(TypeError):
        decoder(b"\x30\x00")


# ------------------------------------------------------------------ AuthKeyID


def aki(key_id=None, issuer=None, serial=None):
    return SecItem(x509.AuthorityKeyIdentifier(key_id, issuer, serial).public_bytes())


ISSUER = [directory_name(("O", "Org"), ("CN", "Root")), x509.DNSName("ca.example.com")]


def test_auth_key_id_serial_past_the_decimal_digit_limit():
    """A serial number longer in decimal than the interpreter converts
    (4300 digits by default) shows in hex, in str(), repr() and the lines."""
    serial = int.from_bytes(b"\x01" * 2000, "big")
    ak = AuthKeyID(aki(issuer=ISSUER, serial=serial))
    assert ak.serial_number == serial
    assert f"\nSerial Number: {serial:#x}\n" in str(ak)
    assert f", Serial Number: {serial:#x}, " in repr(ak)
    assert (0, "Serial Number:", f"{serial:#x}") in ak.format_lines()


def test_auth_key_id_issuer_and_serial_without_key_id():
    ak = AuthKeyID(aki(issuer=ISSUER, serial=4711))
    assert ak.key_id is None
    assert ak.serial_number == 4711
    assert ak.get_general_names() == ("CN=Root,O=Org", "ca.example.com")
    assert ak.get_general_names(pkwrap.AsTypeEnum) == (pkwrap.certDirectoryName, pkwrap.certDNSName)
    assert [repr(gn) for gn in ak.get_general_names(repr_kind=pkwrap.AsObject)] == [
        "Directory Name: CN=Root,O=Org", "DNS name: ca.example.com"]
    assert ak.format_lines(1) == [
        (1, "Key ID:"), (2, "None"), (1, "Serial Number:", "4711"),
        (1, "General Names: [2 total]"), (2, "CN=Root,O=Org"), (2, "ca.example.com")]
    assert repr(ak) == "ID: None, Serial Number: 4711, Issuer: [CN=Root,O=Org, ca.example.com]"
    assert str(ak).startswith("Key ID:\n    None\nSerial Number: 4711\n")


def test_auth_key_id_without_issuer():
    key_id = bytes(range(20))
    ak = AuthKeyID(aki(key_id=key_id))
    assert bytes(ak.key_id) == key_id
    assert ak.serial_number is None
    assert ak.get_general_names() == ()
    # an unusable kind is not looked at when there are no names
    assert ak.get_general_names(pkwrap.AsIndex) == ()
    assert ak.format_lines() == [
        (0, "Key ID:"), (1, "00:01:02:03:04:05:06:07:08:09:0a:0b:0c:0d:0e:0f:"),
        (1, "10:11:12:13"), (0, "Serial Number:", "None"), (0, "General Names: [0 total]")]
    assert repr(ak).endswith(", Serial Number: None, Issuer: []")


# A key identifier is octets, not DER: ones whose first octet reads as a
# string tag (VisibleString, UTF8String, PrintableString) show as hex too.
@pytest.mark.parametrize("key_id", [bytes(range(20)), bytes.fromhex("1aedfe4d"), b"\x0c\x03abc",
                                    b"\x13\x01x"], ids=bytes.hex)
def test_auth_key_id_repr_shows_key_id_in_hex(key_id):
    ak = AuthKeyID(aki(key_id=key_id, issuer=ISSUER, serial=3))
    assert repr(ak) == (f"ID: {key_id.hex(':')}, Serial Number: 3, "
                        "Issuer: [CN=Root,O=Org, ca.example.com]")


def test_auth_key_id_unsupported_kind():
    with pytest.raises(ValueError, match=r"^Unsupported representation kind \(7\)$"):
        AuthKeyID(aki(issuer=ISSUER, serial=1)).get_general_names(pkwrap.AsEnumDescription)


def test_auth_key_id_decoded_again():
    ak = AuthKeyID(aki(key_id=b"\x01"))
    ak.__init__(aki(issuer=ISSUER, serial=2))
    assert (ak.key_id, ak.serial_number, len(ak.get_general_names())) == (None, 2, 2)
    with pytest.raises(NSPRError, match="cannot decode AuthKeyID"):
        ak.__init__(SecItem(b"\x30\x03\x80\x01"))
    with uninitialized("AuthKeyID"):
        ak.key_id


def test_auth_key_id_uninitialized():
    ak = AuthKeyID.__new__(AuthKeyID)
    assert ak.format_lines() == []
    assert str(ak) == ""
    assert address_repr(ak)
    for use in (lambda a: a.key_id, lambda a: a.serial_number, lambda a: a.get_general_names()):
        with uninitialized("AuthKeyID"):
            use(ak)


def test_auth_key_id_copied_from_nss_record():
    nss = capi.Nss()
    value = aki(key_id=b"\xaa\xbb", issuer=ISSUER, serial=99).data
    arena = nss.lib.PORT_NewArena(2048)
    try:
        ak = capi.auth_key_id_from_record(nss.decoded_auth_key_id(arena, value))
    finally:
        nss.lib.PORT_FreeArena(arena, 0)
    gc.collect()
    assert type(ak) is AuthKeyID
    assert repr(ak) == repr(AuthKeyID(SecItem(value)))
    assert ak.get_general_names(pkwrap.AsLabeledString) == (
        "Directory Name: CN=Root,O=Org", "DNS name: ca.example.com")


# ------------------------------------------------------------------ CRL distribution points


def two_points():
    """A full-name point with reasons and a two-name cRLIssuer, then a relative-name point."""
    return SecItem(x509.CRLDistributionPoints([
        x509.DistributionPoint([URI("http://crl.example.com/1.crl")], None,
                               frozenset({R.key_compromise, R.privilege_withdrawn, R.aa_compromise}),
                               [x509.DNSName("crl-issuer.example.com"),
                                directory_name(("CN", "CRL Issuer"))]),
        x509.DistributionPoint(None, x509.RelativeDistinguishedName(
            [x509.NameAttribute(x509.oid.NameOID.COMMON_NAME, "part")]), None, None),
    ]).public_bytes())


TWO_POINTS_LINES = [
    (0, "CRL Distribution Points: [2 total]"),
    (1, "Point [1]:"),
    (2, "General Names: [1 total]"),
    (3, "http://crl.example.com/1.crl"),
    (2, "Issuer:", "DNS name: crl-issuer.example.com, Directory Name: CN=CRL Issuer"),
    (2, "Reasons:", "('Key Compromise', 'Privilege Withdrawn', 'AA Compromise')"),
    (1, "Point [2]:"),
    (2, "Relative Distinguished Name:", "CN=part"),
    (2, "Issuer:", "None"),
    (2, "Reasons:", "()"),
]


def test_crl_distribution_points_rendering():
    pts = CRLDistributionPts(crl_dist_pt_extension=two_points())
    assert len(pts) == 2
    assert pts.format_lines() == TWO_POINTS_LINES
    assert pts.format_lines(1) == [(level + 1, *rest) for level, *rest in TWO_POINTS_LINES]
    assert str(pts).splitlines()[:3] == ["CRL Distribution Points: [2 total]", "    Point [1]:",
                                         "        General Names: [1 total]"]
    assert gc.is_tracked(pts)


def test_crl_distribution_point_contents():
    first, second = CRLDistributionPts(two_points())
    assert type(first) is CRLDistributionPoint
    assert first.get_general_names() == ("http://crl.example.com/1.crl",)
    assert first.get_general_names(pkwrap.AsTypeString) == ("URI",)
    assert first.get_reasons(pkwrap.AsEnum) == (pkwrap.crlEntryReasonKeyCompromise,
                                                pkwrap.crlEntryReasonPrivilegeWithdrawn,
                                                pkwrap.crlEntryReasonAaCompromise)
    assert first.get_reasons(repr_kind=pkwrap.AsEnumName) == (
        "crlEntryReasonKeyCompromise", "crlEntryReasonPrivilegeWithdrawn",
        "crlEntryReasonAaCompromise")
    assert first.get_reasons(pkwrap.AsIndex) == (1, 7, 8)
    issuer = first.issuer
    assert type(issuer) is GeneralName
    assert [repr(gn) for gn in issuer] == ["DNS name: crl-issuer.example.com",
                                           "Directory Name: CN=CRL Issuer"]
    assert repr(first) == ("General Name List: [http://crl.example.com/1.crl], "
                           "Issuer: DNS name: crl-issuer.example.com, Directory Name: CN=CRL Issuer, "
                           "Reasons: [Key Compromise, Privilege Withdrawn, AA Compromise]")
    assert second.get_general_names() == () and second.get_reasons() == ()
    assert second.issuer is None
    assert repr(second) == "Relative Distinguished Name: CN=part, Issuer: None, Reasons: []"


def reasons_value(bits: bytes) -> SecItem:
    """One full-name point whose reasons BIT STRING has the given content octets."""
    name = b"\xa0\x0a\xa0\x08\x86\x06http:x"
    reasons = b"\x81" + bytes([len(bits)]) + bits
    point = b"\x30" + bytes([len(name) + len(reasons)]) + name + reasons
    return SecItem(b"\x30" + bytes([len(point)]) + point)


@pytest.mark.parametrize(
    "bits, indexes",
    [(b"\x00\xff\xff", (0, 1, 2, 3, 4, 5, 6, 7, 8)),  # bits past aACompromise are ignored
     (b"\x07\x80", (0,)),
     (b"\x00\x01\x80", (7, 8)),
     (b"\x00", ())],
    ids=["all", "unused-bit", "privilege-aa", "empty"],
)
def test_reason_bits(bits, indexes):
    (point,) = CRLDistributionPts(reasons_value(bits))
    assert point.get_reasons(pkwrap.AsIndex) == indexes
    descriptions = ("Unspecified", "Key Compromise", "CA Compromise", "Affiliation Changed",
                    "Superseded", "Cessation Of Operation", "Certificate On Hold",
                    "Privilege Withdrawn", "AA Compromise")
    assert point.get_reasons() == tuple(descriptions[i] for i in indexes)


def test_reason_kinds_checked_when_a_bit_is_set():
    (point,) = CRLDistributionPts(reasons_value(b"\x00\x40"))
    for kind in (pkwrap.AsString, pkwrap.AsObject, pkwrap.AsDottedDecimal, 99):
        with pytest.raises(ValueError, match=rf"^Unsupported representation kind \({kind}\)$"):
            point.get_reasons(kind)


def test_crl_distribution_points_uninitialized_and_failed():
    pts = CRLDistributionPts.__new__(CRLDistributionPts)
    assert len(pts) == 0
    with uninitialized("CRLDistributionPts"):
        pts[0]
    assert pts.format_lines() == [(0, "CRL Distribution Points: [0 total]")]
    pts.__init__(two_points())
    assert pts[-1] is pts[1]
    with pytest.raises(IndexError):
        pts[2]
    with pytest.raises(ValueError, match="^Failed to parse CRL Distribution Point Extension$"):
        pts.__init__(SecItem(b"\x30\x03\x30\x01"))
    assert len(pts) == 0
    with uninitialized("CRLDistributionPts"):
        pts[0]


def test_crl_distribution_point_from_python_is_empty():
    point = CRLDistributionPoint("anything", 3)
    CRLDistributionPoint(arg1=None)
    with pytest.raises(TypeError):
        CRLDistributionPoint()
    assert point.format_lines() == [] and str(point) == ""
    assert address_repr(point)
    assert point.issuer is None
    assert point.get_general_names() == ()
    with uninitialized("CRLDistributionPoint"):
        point.get_reasons()


def test_crl_point_exports():
    """The C copy of an NSS record, and the exported renderer."""
    nss = capi.Nss()
    value = two_points().data
    arena = nss.lib.PORT_NewArena(2048)
    try:
        copies = [capi.crl_point_from_record(p) for p in nss.decoded_crl_points(arena, value)]
    finally:
        nss.lib.PORT_FreeArena(arena, 0)
    gc.collect()
    assert [repr(p) for p in copies] == [repr(p) for p in CRLDistributionPts(SecItem(value))]
    assert capi.crl_distribution_pt_format_lines(copies[1], 4) == copies[1].format_lines(4)
    assert capi.crl_distribution_pt_format_lines(copies[0]) == [
        (level - 2, *rest) for level, *rest in TWO_POINTS_LINES[2:6]]
    assert capi.crl_distribution_pt_format_lines(CRLDistributionPoint(0)) == []


# ------------------------------------------------------------------ authority information access


def two_accesses():
    return x509.AuthorityInformationAccess([
        x509.AccessDescription(AuthorityInformationAccessOID.OCSP, URI("http://ocsp.example.com")),
        x509.AccessDescription(AuthorityInformationAccessOID.CA_ISSUERS,
                               directory_name(("CN", "CA"))),
    ]).public_bytes()


@pytest.mark.parametrize("wrap", [bytes, bytearray, SecItem, memoryview])
def test_authority_info_accesses(wrap):
    accesses = AuthorityInfoAccesses(auth_info_accesses=wrap(two_accesses()))
    assert len(accesses) == 2
    assert gc.is_tracked(accesses)
    assert accesses.format_lines(1) == [
        (1, "Authority Information Access: [2 total]"),
        (2, "Info [1]:"),
        (3, "Method:", "PKIX Online Certificate Status Protocol"),
        (3, "Location:", "URI: http://ocsp.example.com"),
        (2, "Info [2]:"),
        (3, "Method:", "PKIX CA issuers access method"),
        (3, "Location:", "Directory Name: CN=CA"),
    ]


def test_authority_info_access_attributes():
    ocsp = AuthorityInfoAccesses(two_accesses())[0]
    assert type(ocsp) is AuthorityInfoAccess
    assert bytes(ocsp.method_oid) == capi.oid_octets("1.3.6.1.5.5.7.48.1")
    assert ocsp.method_tag == pkwrap.SEC_OID_PKIX_OCSP
    assert ocsp.method_str == "PKIX Online Certificate Status Protocol"
    assert repr(ocsp.location) == "URI: http://ocsp.example.com"
    assert str(ocsp) == ("Method:   PKIX Online Certificate Status Protocol\n"
                         "Location: URI: http://ocsp.example.com")


def test_authority_info_access_unknown_method():
    value = x509.AuthorityInformationAccess([x509.AccessDescription(
        x509.ObjectIdentifier("1.2.3.4"), URI("http://x"))]).public_bytes()
    (access,) = AuthorityInfoAccesses(value)
    assert (access.method_tag, access.method_str) == (0, "OID.1.2.3.4")


def test_authority_info_access_from_python_is_empty():
    access = AuthorityInfoAccess()
    with pytest.raises(TypeError):
        AuthorityInfoAccess(1)
    assert access.format_lines() == [] and str(access) == ""
    for use in (lambda a: a.method_oid, lambda a: a.method_tag, lambda a: a.method_str,
                lambda a: a.location):
        with uninitialized("AuthorityInfoAccess"):
            use(access)


def test_authority_info_accesses_uninitialized_and_failed():
    accesses = AuthorityInfoAccesses.__new__(AuthorityInfoAccesses)
    assert len(accesses) == 0
    with uninitialized("AuthorityInfoAccesses"):
        accesses[0]
    assert accesses.format_lines() == [(0, "Authority Information Access: [0 total]")]
    assert len(AuthorityInfoAccesses(b"\x30\x00")) == 0
    accesses.__init__(two_accesses())
    with pytest.raises(NSPRError, match="cannot decode Authority Access Info extension"):
        accesses.__init__(b"\x30\x05\x30\x03\x06\x01")
    assert len(accesses) == 0
    with pytest.raises(TypeError):
        AuthorityInfoAccesses("text")


def test_authority_info_accesses_keeps_the_buffer_only_for_the_call():
    data = bytearray(two_accesses())
    accesses = AuthorityInfoAccesses(data)
    data.extend(b"more")  # no export outlives the call
    assert len(accesses) == 2
    ctypes.memset((ctypes.c_char * len(data)).from_buffer(data), 0, len(data))
    assert accesses[0].method_tag == pkwrap.SEC_OID_PKIX_OCSP


# ------------------------------------------------------------------ references and memory


def failing(call, *args):
    def operation():
        with pytest.raises((NSPRError, ValueError)):
            call(*args)
    return operation


@pytest.mark.parametrize(
    "operation",
    [
        lambda: str(BasicConstraints(basic_constraints(True, 1))),
        lambda: (repr(AuthKeyID(aki(issuer=ISSUER, serial=5))), str(AuthKeyID(aki(b"\x01")))),
        lambda: [(repr(p), p.issuer, p.get_reasons()) for p in CRLDistributionPts(two_points())],
        lambda: str(CRLDistributionPts(two_points())),
        lambda: [(a.location, a.method_oid) for a in AuthorityInfoAccesses(two_accesses())],
        lambda: str(capi.crl_distribution_pts(two_points().data)),
        lambda: str(capi.certificate_extension(capi.oid_octets("2.5.29.31"), two_points().data)),
        failing(BasicConstraints, SecItem(b"\x30")),
        failing(AuthKeyID, SecItem(b"\x30")),
        failing(CRLDistributionPts, SecItem(b"\x30")),
        failing(AuthorityInfoAccesses, b"\x30"),
        failing(lambda: str(capi.certificate_extension(capi.oid_octets("2.5.29.14"), b"\x04"))),
        failing(lambda: AuthKeyID.__new__(AuthKeyID).key_id),
    ],
    ids=["basic-constraints", "auth-key-id", "crl-points", "crl-text", "accesses",
         "c-crl-points", "c-extension", "bad-basic-constraints", "bad-auth-key-id",
         "bad-crl-points", "bad-accesses", "bad-subject-key-id", "uninitialized"],
)
@helpers.needs_leak_loops
def test_no_reference_leaks(operation):
    helpers.assert_no_leak(operation)
