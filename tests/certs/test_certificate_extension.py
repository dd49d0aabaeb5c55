"""CertificateExtension: its items, its text (the decoded value of the extensions it knows),
and the exported C constructors of the extension types."""

import ctypes
import gc

import pytest
from certs import _capi as capi
from cryptography import x509
from cryptography.x509.oid import ExtendedKeyUsageOID

import pkwrap
from pkwrap import (AuthKeyID, AuthorityInfoAccesses, CertificateExtension, CRLDistributionPts,
                    SecItem)
from pkwrap.error import NSPRError

pytestmark = pytest.mark.usefixtures("nss")

UNKNOWN = capi.oid_octets("1.2.3.4.5")
BASIC_CONSTRAINTS = capi.oid_octets("2.5.29.19")
SUBJECT_KEY_ID = capi.oid_octets("2.5.29.14")


def extension(oid: str, value: bytes, critical: bytes = b""):
    return capi.certificate_extension(capi.oid_octets(oid), value, critical)


def test_every_symbol_is_exported():
    assert capi.missing_exports() == []


def test_items_and_attributes():
    value = x509.BasicConstraints(ca=True, path_length=3).public_bytes()
    ext = capi.certificate_extension(BASIC_CONSTRAINTS, value, b"\xff")
    assert type(ext) is CertificateExtension
    assert ext.name == repr(ext) == "Certificate Basic Constraints"
    assert ext.critical is True
    assert ext.oid_tag == pkwrap.SEC_OID_X509_BASIC_CONSTRAINTS
    assert (bytes(ext.oid), bytes(ext.value)) == (BASIC_CONSTRAINTS, value)
    assert ext.value is ext.value  # the held items themselves
    assert gc.is_tracked(ext)


def test_items_copied_from_the_c_caller():
    # Item types as the caller stored them (77 is no SECItemType); the
    # caller's buffers are overwritten before the items are first read.
    value = x509.BasicConstraints(ca=True, path_length=3).public_bytes()
    parts = [capi.Octets(BASIC_CONSTRAINTS), capi.Octets(b"\xff"), capi.Octets(value)]
    parts[0].item.type, parts[2].item.type = 9, 77
    ext = capi.certificate_extension_from_items(*(part.item for part in parts))
    for part in parts:
        ctypes.memset(part.buffer, 0, len(part.buffer))
    assert ext.name == "Certificate Basic Constraints" and ext.critical is True
    assert (bytes(ext.oid), ext.oid.type, bytes(ext.value), ext.value.type) == \
        (BASIC_CONSTRAINTS, 9, value, 77)
    assert ext.format_lines()[2:] == [(0, "Is CA:", "True"), (0, "Path Length:", "3")]


def test_items_handed_out_are_what_the_extension_shows():
    ext = capi.certificate_extension(BASIC_CONSTRAINTS, b"\x30\x00")
    ext.oid.__init__(SUBJECT_KEY_ID)
    assert (ext.name, repr(ext), ext.oid_tag) == ("Certificate Subject Key ID",) * 2 + \
        (pkwrap.SEC_OID_X509_SUBJECT_KEY_ID,)
    ext.value.__init__(octet_string(b"\xab"))
    assert ext.format_lines()[2:] == [(0, "Data:"), (1, "ab")]


@pytest.mark.parametrize("critical, expected", [(b"", False), (b"\x00", False), (b"\xff", True),
                                                (b"\x01\x00", True)], ids=repr)
def test_critical_is_the_first_octet(critical, expected):
    assert capi.certificate_extension(UNKNOWN, b"\x05\x00", critical).critical is expected


def test_unknown_oid_renders_two_lines():
    ext = capi.certificate_extension(UNKNOWN, b"\x04\x02\xab\xcd", b"\xff")
    assert ext.oid_tag == 0
    assert repr(ext) == ext.name == "OID.1.2.3.4.5"
    assert ext.format_lines(2) == [(2, "Name:", "OID.1.2.3.4.5"), (2, "Critical:", "True")]
    assert str(ext) == "Name:     OID.1.2.3.4.5\nCritical: True"


def test_basic_constraints_directly_under_critical():
    value = x509.BasicConstraints(ca=True, path_length=3).public_bytes()
    lines = capi.certificate_extension(BASIC_CONSTRAINTS, value).format_lines(1)
    assert lines == [(1, "Name:", "Certificate Basic Constraints"), (1, "Critical:", "False"),
                     (1, "Is CA:", "True"), (1, "Path Length:", "3")]


def octet_string(data: bytes, long_form: bool = False) -> bytes:
    return (b"\x04\x81" if long_form else b"\x04") + bytes([len(data)]) + data


@pytest.mark.parametrize("long_form", [False, True])
def test_subject_key_id_hex_block(long_form):
    key_id = bytes(range(0xA0, 0xB4))
    lines = capi.certificate_extension(SUBJECT_KEY_ID, octet_string(key_id, long_form)).format_lines()
    assert lines[2:] == [(0, "Data:"),
                         (1, "a0:a1:a2:a3:a4:a5:a6:a7:a8:a9:aa:ab:ac:ad:ae:af:"),
                         (1, "b0:b1:b2:b3")]


@pytest.mark.parametrize("value", [b"", b"\x04", b"\x04\x82\x00", b"\x04\x84\x00\x00\x00"],
                         ids=repr)
def test_subject_key_id_too_short(value):
    ext = capi.certificate_extension(SUBJECT_KEY_ID, value)
    with pytest.raises(ValueError, match="^malformed ASN.1 DER data$"):
        ext.format_lines()
    with pytest.raises(ValueError, match="^malformed ASN.1 DER data$"):
        str(ext)


def ns_cert_type() -> bytes:
    return b"\x03\x02\x05\xa0"  # bits 0 and 2


@pytest.mark.parametrize(
    "oid, value, label, texts",
    [
        ("2.16.840.1.113730.1.1", ns_cert_type(), "Types:", ["SSL Client", "Email"]),
        ("2.5.29.15", x509.KeyUsage(True, False, False, False, False, True, True, False,
                                    False).public_bytes(),
         "Usages:", ["Digital Signature", "Certificate Signing", "CRL Signing"]),
        ("2.5.29.17", x509.SubjectAlternativeName([x509.DNSName("a.example"),
                                                   x509.RFC822Name("b@example")]).public_bytes(),
         "Names:", ["a.example", "b@example"]),
        ("2.5.29.18", x509.IssuerAlternativeName([x509.UniformResourceIdentifier("http://c")])
         .public_bytes(), "Names:", ["http://c"]),
        ("2.5.29.37", x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]).public_bytes(),
         "Usages:", ["TLS Web Server Authentication Certificate"]),
    ],
    ids=["cert-type", "key-usage", "subject-alt-name", "issuer-alt-name", "ext-key-usage"],
)
def test_listed_values_one_level_down(oid, value, label, texts):
    lines = extension(oid, value).format_lines(3)
    assert lines[2:] == [(3, label)] + [(4, text) for text in texts]


@pytest.mark.parametrize(
    "oid, value, decoder",
    [
        ("2.5.29.31", x509.CRLDistributionPoints([x509.DistributionPoint(
            [x509.UniformResourceIdentifier("http://crl")], None, None, None)]).public_bytes(),
         CRLDistributionPts),
        ("2.5.29.35", x509.AuthorityKeyIdentifier(b"\x01\x02", None, None).public_bytes(),
         AuthKeyID),
        ("1.3.6.1.5.5.7.1.1", x509.AuthorityInformationAccess([x509.AccessDescription(
            x509.oid.AuthorityInformationAccessOID.OCSP,
            x509.UniformResourceIdentifier("http://ocsp"))]).public_bytes(),
         AuthorityInfoAccesses),
    ],
    ids=["crl-dist-points", "auth-key-id", "auth-info-access"],
)
def test_decoded_values_at_the_extension_level(oid, value, decoder):
    lines = extension(oid, value).format_lines(2)
    assert lines[2:] == decoder(SecItem(value)).format_lines(2)
    assert lines[2][0] == 2


@pytest.mark.parametrize(
    "oid, error, message",
    [("2.5.29.19", NSPRError, "cannot decode Basic Constraints"),
     ("2.5.29.31", ValueError, "Failed to parse CRL Distribution Point Extension"),
     ("2.5.29.35", NSPRError, "cannot decode AuthKeyID"),
     ("1.3.6.1.5.5.7.1.1", NSPRError, "cannot decode Authority Access Info extension")],
    ids=["basic-constraints", "crl-dist-points", "auth-key-id", "auth-info-access"],
)
def test_undecodable_values_fail_the_rendering(oid, error, message):
    ext = extension(oid, b"\x30\x03\x02\x01")
    with pytest.raises(error, match=message):
        ext.format_lines()


def test_empty_extension_from_python():
    ext = CertificateExtension(1, "two", three=3)  # arguments are ignored
    CertificateExtension.__init__(ext)
    assert gc.is_tracked(ext)
    uses = [repr, str, lambda e: e.format_lines(), lambda e: e.format(), lambda e: e.name,
            lambda e: e.critical, lambda e: e.oid, lambda e: e.oid_tag, lambda e: e.value]
    for use in uses:
        with pytest.raises(ValueError,
                           match=r"^pkwrap\.pkwrap\.CertificateExtension is uninitialized$"):
            use(ext)


def test_format_level_limits():
    ext = capi.certificate_extension(UNKNOWN, b"\x05\x00")
    with pytest.raises(OverflowError):
        ext.format_lines(2**31 - 1)
    assert ext.format(level=1, indent_len=2).startswith("  Name:")


def test_subclass_and_collection():
    class Sub(CertificateExtension):
        pass

    sub = Sub()
    sub.cycle = sub
    del sub
    gc.collect()
    with pytest.raises(ValueError, match=r"Sub is uninitialized"):
        Sub().name


@pytest.mark.parametrize(
    "call, error",
    [(lambda: capi.certificate_extension(None, b""), NSPRError),
     (lambda: capi.basic_constraints(None), NSPRError),
     (lambda: capi.auth_key_id(None), NSPRError),
     (lambda: capi.crl_distribution_pts(None), ValueError),
     (lambda: capi.authority_info_accesses(None), NSPRError),
     (lambda: capi.auth_key_id_from_record(None), NSPRError),
     (lambda: capi.crl_point_from_record(None), NSPRError)],
    ids=["extension", "basic-constraints", "auth-key-id", "crl-dist-points", "auth-info-access",
         "auth-key-id-record", "crl-point-record"],
)
def test_null_pointers_raise(call, error):
    with pytest.raises(error):
        call()
