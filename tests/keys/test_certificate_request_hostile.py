"""Hostile certificate requests: truncated and bit-flipped encodings, and
requests whose odd content carries a valid signature, through the
constructor, every accessor and the text.  Each ends in a clean exception
or a rendering (run under the sanitizer build to see the difference)."""

import pytest
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID

import pkwrap
from helpers import der_tlv

pytestmark = pytest.mark.usefixtures("nss")

ECDSA_SHA256 = der_tlv(0x30, bytes.fromhex("06082a8648ce3d040302"))
EXTENSION_REQUEST = "1.2.840.113549.1.9.14"
CHALLENGE_PASSWORD = "1.2.840.113549.1.9.7"
CLEAN = (pkwrap.error.NSPRError, ValueError)


def oid(dotted: str) -> bytes:
    arcs = [int(a) for a in dotted.split(".")]
    body = bytearray([40 * arcs[0] + arcs[1]])
    for arc in arcs[2:]:
        chunk = [arc & 0x7F]
        while arc > 0x7F:
            arc >>= 7
            chunk.append(0x80 | (arc & 0x7F))
        body += bytes(reversed(chunk))
    return der_tlv(0x06, bytes(body))


def seq(*parts: bytes) -> bytes:
    return der_tlv(0x30, b"".join(parts))


def set_of(*parts: bytes) -> bytes:
    return der_tlv(0x31, b"".join(parts))


def attribute(type_oid: bytes, *values: bytes) -> bytes:
    return seq(type_oid, set_of(*values))


def extension(dotted: str, value: bytes, critical: bool = False) -> bytes:
    return seq(oid(dotted), b"\x01\x01\xff" if critical else b"", der_tlv(0x04, value))


@pytest.fixture(scope="module")
def key():
    return ec.generate_private_key(ec.SECP256R1())


@pytest.fixture(scope="module")
def sign(key):
    spki = key.public_key().public_bytes(serialization.Encoding.DER,
                                         serialization.PublicFormat.SubjectPublicKeyInfo)
    subject = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "hostile")]).public_bytes()

    def make(attributes: bytes | None = b"", version: bytes = b"\x02\x01\x00",
             name: bytes = subject) -> bytes:
        tbs = seq(version, name, spki,
                  b"" if attributes is None else der_tlv(0xA0, attributes))
        signature = key.sign(tbs, ec.ECDSA(hashes.SHA256()))
        return seq(tbs, ECDSA_SHA256, der_tlv(0x03, b"\x00" + signature))

    return make


def exercise(request: pkwrap.CertificateRequest) -> None:
    """Every accessor of the request and of each attribute and value; each
    may raise only a clean exception."""
    readers = [lambda: request.subject, lambda: str(request.subject), lambda: request.version,
               lambda: request.subject_public_key_info, lambda: request.extensions,
               lambda: [str(e) for e in request.extensions], lambda: request.format_lines(),
               lambda: str(request)]
    for read in readers:
        try:
            read()
        except CLEAN:
            pass
    try:
        attributes = request.attributes
    except CLEAN:
        return
    for attr in attributes:
        for read in (lambda: attr.type_oid, lambda: attr.type_tag, lambda: attr.type_str,
                     lambda: attr.values, lambda: [attr[i] for i in range(len(attr))],
                     lambda: [str(v) for v in attr.values], lambda: str(attr)):
            try:
                read()
            except CLEAN:
                pass


def construct(data: bytes):
    try:
        return pkwrap.CertificateRequest(data)
    except pkwrap.error.NSPRError:
        return None


@pytest.fixture(scope="module")
def good(sign):
    return sign(attribute(oid(EXTENSION_REQUEST),
                          seq(extension("2.5.29.19", b"\x30\x00", critical=True),
                              extension("2.5.29.15", b"\x03\x02\x05\xa0")))
                + attribute(oid(CHALLENGE_PASSWORD), der_tlv(0x0C, b"pw")))


def test_the_hand_made_request_is_sound(good):
    request = pkwrap.CertificateRequest(good)
    assert [e.oid_tag for e in request.extensions] == [pkwrap.SEC_OID_X509_BASIC_CONSTRAINTS,
                                                      pkwrap.SEC_OID_X509_KEY_USAGE]
    assert [a.type_tag for a in request.attributes] == [pkwrap.SEC_OID_PKCS9_EXTENSION_REQUEST,
                                                        pkwrap.SEC_OID_PKCS9_CHALLENGE_PASSWORD]


def test_truncated(good):
    for length in range(len(good)):
        with pytest.raises(pkwrap.error.NSPRError):
            pkwrap.CertificateRequest(good[:length])


def test_bit_flips(good):
    accepted = 0
    for bit in range(len(good) * 8):
        flipped = bytearray(good)
        flipped[bit // 8] ^= 1 << (bit % 8)
        request = construct(bytes(flipped))
        if request is not None:
            accepted += 1
            exercise(request)
    # Only flips outside the signed octets and the signature can pass.
    assert accepted < 16


# Odd content with a valid signature: (attributes, what construction does).
ODD_ATTRIBUTES = {
    "extension request without a value": (attribute(oid(EXTENSION_REQUEST)), "refused"),
    "extension request that is not a sequence": (
        attribute(oid(EXTENSION_REQUEST), b"\x02\x01\x05"), "refused"),
    "extension request with garbage": (
        attribute(oid(EXTENSION_REQUEST), der_tlv(0x30, b"\x30\x03\x06\x01")), "refused"),
    "empty extension request": (attribute(oid(EXTENSION_REQUEST), seq()), "accepted"),
    "odd extensions": (
        attribute(oid(EXTENSION_REQUEST),
                  seq(extension("1.2.3.4.5", b""), extension("2.5.29.17", b"\x30\x02\x82\x00"),
                      extension("2.5.29.19", b"\x05\x00"), extension("2.5.29.15", b"\x03\x00"),
                      extension("2.5.29.31", b"\x30\x03\x30\x01\x00"),
                      extension("2.5.29.35", b"\xff"))), "accepted"),
    "attribute without values": (attribute(oid(CHALLENGE_PASSWORD)), "accepted"),
    "unknown attribute with odd values": (
        attribute(oid("1.2.3.4.5.6.7"), b"\x05\x00", seq(b"\x02\x01\x01", b"\x04\x00"),
                  der_tlv(0x04, b"\x00\xff" * 40), b"\x17\x0d" + b"9" * 13,
                  der_tlv(0x1E, b"\x00h\x00i"), der_tlv(0x03, b"\x07\x80")), "accepted"),
    "empty attribute type": (seq(b"\x06\x00", set_of(b"\x05\x00")), None),
    "attribute that is not a sequence": (b"\x05\x00", None),
    "no attributes field": (None, None),
}


@pytest.mark.parametrize("case", ODD_ATTRIBUTES)
def test_odd_content_with_valid_signature(sign, case):
    attributes, expected = ODD_ATTRIBUTES[case]
    data = sign(attributes)
    if expected == "refused":
        with pytest.raises(pkwrap.error.NSPRError,
                           match="CERT_GetCertificateRequestExtensions failed"):
            pkwrap.CertificateRequest(data)
        return
    request = construct(data)
    if expected == "accepted":
        assert request is not None
    if request is not None:
        exercise(request)


def test_attribute_without_values_renders_none(sign):
    request = pkwrap.CertificateRequest(sign(attribute(oid(CHALLENGE_PASSWORD))))
    (attr,) = request.attributes
    assert len(attr) == 0 and attr.values == ()
    assert attr.format_lines() == [(0, "Type:", "PKCS #9 Challenge Password"),
                                   (0, "Values (0 total)")]


def test_unknown_attribute_values_render(sign):
    values = (b"\x05\x00", seq(b"\x02\x01\x01", b"\x04\x00"), der_tlv(0x0C, "é".encode()))
    request = pkwrap.CertificateRequest(sign(attribute(oid("1.2.3.4.5.6.7"), *values)))
    (attr,) = request.attributes
    assert attr.type_tag == 0
    assert attr.type_str == "OID.1.2.3.4.5.6.7"
    assert [v.data for v in attr.values] == list(values)
    lines = attr.format_lines(2)
    assert lines[:2] == [(2, "Type:", "OID.1.2.3.4.5.6.7"), (2, "Values (3 total)")]
    assert [line[0] for line in lines[2:]] == [3, 4] * 3
    assert all(isinstance(line[1], str) for line in lines)
    assert lines[-1] == (4, "é")


def test_later_broken_extension_request(sign, good):
    """Only the first extension request is decoded at construction; a broken
    second one surfaces when the attributes are built."""
    first = attribute(oid(EXTENSION_REQUEST), seq(extension("2.5.29.19", b"\x30\x00")))
    for broken in (attribute(oid(EXTENSION_REQUEST)),
                   attribute(oid(EXTENSION_REQUEST), b"\x02\x01\x05")):
        request = pkwrap.CertificateRequest(sign(first + broken))
        assert [e.oid_tag for e in request.extensions] == [pkwrap.SEC_OID_X509_BASIC_CONSTRAINTS]
        with pytest.raises(pkwrap.error.NSPRError):
            request.attributes
        with pytest.raises(pkwrap.error.NSPRError):
            str(request)


def test_extension_request_after_other_attributes(sign):
    request = pkwrap.CertificateRequest(sign(
        attribute(oid(CHALLENGE_PASSWORD), der_tlv(0x13, b"pw"))
        + attribute(oid(EXTENSION_REQUEST), seq(extension("2.5.29.15", b"\x03\x02\x05\xa0")))))
    assert [e.oid_tag for e in request.extensions] == [pkwrap.SEC_OID_X509_KEY_USAGE]


@pytest.mark.parametrize("version, expected", [
    (b"\x02\x01\x05", 5),
    (b"\x02\x01\xff", -1),
    (b"\x02\x11\x01" + b"\x00" * 16, 1 << 128),
])
def test_odd_versions(sign, version, expected):
    request = pkwrap.CertificateRequest(sign(version=version))
    assert request.version == expected
    assert request.format_lines()[1] == (2, "Version:", f"{expected} ({expected:#x})")


def test_empty_subject(sign):
    request = pkwrap.CertificateRequest(sign(name=seq()))
    assert str(request.subject) == ""
    assert request.format_lines()[2] == (2, "Subject:", "")
