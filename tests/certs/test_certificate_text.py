"""str() and format() of certificates, rendered straight into text, against
the same lines laid out from format_lines() by indented_format."""

import warnings

import pytest

import pkwrap
from pkwrap.error import NSPRError

pytestmark = pytest.mark.usefixtures("nss")


def check_text(cert, name):
    assert str(cert) == pkwrap.indented_format(cert.format_lines()), name
    for level, indent_len in ((0, 0), (1, 4), (3, 2)):
        lines = cert.format_lines(level)
        assert cert.format(level, indent_len) == pkwrap.indented_format(lines, indent_len), (
            name, level, indent_len)
    # the nested objects render the same through their own methods
    for part in (cert.signed_data, cert.subject_public_key_info, cert.signature_algorithm,
                 *cert.extensions):
        assert str(part) == pkwrap.indented_format(part.format_lines()), (name, type(part))
        assert part.format(2, 3) == pkwrap.indented_format(part.format_lines(2), 3)


def test_distribution_ca_certificates(mozilla_certificates):
    from cryptography import x509

    for name, der in mozilla_certificates.items():
        cert = pkwrap.Certificate(der)
        check_text(cert, name)
        check_text(pkwrap.Certificate.decode(der), name)
        # the numbers as Python's % shows them, long serial numbers included
        serial, version = cert.serial_number, cert.version
        with warnings.catch_warnings():
            # one CA's serial number is not positive: cryptography warns,
            # and refuses it in later releases
            warnings.simplefilter("ignore")
            try:
                assert serial == x509.load_der_x509_certificate(der).serial_number, name
            except ValueError:
                assert serial <= 0, name
        lines = cert.format_lines()
        assert (2, "Serial Number:", f"{serial} ({serial:#x})") in lines, name
        assert (2, "Version:", f"{version + 1} ({version:#x})") in lines, name


def test_generated_certificates(certificates, key_certificates):
    # Decoded: several fixtures share an issuer and serial number, which
    # NSS's temporary database takes only once.
    for name, der in {**certificates, **key_certificates}.items():
        cert = pkwrap.Certificate.decode(der)
        try:
            cert.format_lines()
        except NSPRError as e:
            # a key this NSS cannot read (Ed25519 before 3.9x): no text either way
            with pytest.raises(NSPRError) as info:
                str(cert)
            assert info.value.errno == e.errno
            continue
        check_text(cert, name)
        # a second rendering uses the fingerprints kept from the first
        assert str(cert) == str(cert)


def test_fingerprints_follow_the_certificate(key_certificates):
    cert = pkwrap.Certificate(key_certificates["rsa-2048"])
    first = str(cert)
    cert.__init__(key_certificates["ec-p256"])
    assert str(cert) == str(pkwrap.Certificate(key_certificates["ec-p256"])) != first
    fingerprints = pkwrap.fingerprint_format_lines(key_certificates["ec-p256"], 2)
    assert pkwrap.indented_format(fingerprints) in pkwrap.indented_format(cert.format_lines())


def test_bad_arguments_as_before(key_certificates):
    cert = pkwrap.Certificate(key_certificates["rsa-2048"])
    with pytest.raises(ValueError, match="indent_len must be >= 0"):
        cert.format(0, -1)
    with pytest.raises(TypeError):
        cert.format("1")
    with pytest.raises(TypeError):
        cert.format_lines(level="1")


def test_text_beyond_ascii():
    from cryptography.hazmat.primitives.serialization import Encoding
    from helpers import make_certificate

    der = make_certificate(names=(("CN", "Zürich \u2713"), ("O", "Ωmega"))).public_bytes(
        Encoding.DER)
    cert = pkwrap.Certificate.decode(der)
    check_text(cert, "non-ASCII names")
    text = str(cert)
    assert "CN=Zürich \u2713" in text and "O=Ωmega" in text
