"""Certificate.decode: certificates read without entering NSS's temporary
database, against the same certificates imported."""

import datetime
import gc

import pytest
from cryptography.hazmat.primitives.serialization import Encoding
from helpers import assert_no_leak, make_certificate

import pkwrap
from pkwrap.error import NSPRError

pytestmark = pytest.mark.usefixtures("nss")

READ_ONLY = ("certificate decoded for reading only: import it with Certificate(data) "
             "to verify it or look it up in a database")

GETTERS = sorted(name for name, value in vars(pkwrap.Certificate).items()
                 if type(value).__name__ == "getset_descriptor")


def shown(value):
    """A getter's value in a comparable form: wrapper objects by their text."""
    if isinstance(value, tuple):
        return tuple(shown(v) for v in value)
    if isinstance(value, (int, float, str, bytes, list, type(None))):
        return value
    return (type(value), str(value))


@pytest.mark.parametrize("name", ["rsa-2048", "dsa-2048", "ec-p256", "v1", "negative-serial"])
def test_decoded_reads_as_imported(key_certificates, name):
    der = key_certificates[name]
    decoded = pkwrap.Certificate.decode(der)
    imported = pkwrap.Certificate(der)
    for getter in GETTERS:
        if getter.endswith(("_trust_str", "_trust_flags")) or getter == "nickname":
            continue
        assert shown(getattr(decoded, getter)) == shown(getattr(imported, getter)), getter
    assert decoded.format_lines(2) == imported.format_lines(2)
    assert str(decoded) == str(imported)
    assert decoded.format(1, 3) == imported.format(1, 3)
    for extension in imported.extensions:
        if extension.oid_tag == pkwrap.SEC_OID_UNKNOWN:
            continue  # matches nothing either way
        assert shown(decoded.get_extension(extension.oid_tag)) == shown(
            imported.get_extension(extension.oid_tag))
    # no database, so no trust record and no nickname
    assert decoded.nickname is None
    assert decoded.ssl_trust_flags is None and decoded.ssl_trust_str is None
    assert decoded.check_valid_times(0) == imported.check_valid_times(0)
    assert decoded.is_ca_cert() == imported.is_ca_cert()


def test_data_kinds_and_refusals(key_certificates):
    der = key_certificates["ec-p256"]
    for data in (der, bytearray(der), memoryview(der), pkwrap.SecItem(der)):
        assert pkwrap.Certificate.decode(data=data).der_data == der
    for bad in (b"", b"\x30\x03\x02\x01\x01", b"not a certificate at all"):
        with pytest.raises(NSPRError):
            pkwrap.Certificate.decode(bad)
    with pytest.raises(TypeError):
        pkwrap.Certificate.decode("text")
    with pytest.raises(TypeError):
        pkwrap.Certificate.decode()


def test_verification_needs_an_imported_certificate(key_certificates):
    der = key_certificates["rsa-2048"]
    decoded = pkwrap.Certificate.decode(der)
    certdb = pkwrap.get_default_certdb()
    calls = [
        lambda c: c.verify_now(certdb, True, pkwrap.certificateUsageSSLServer),
        lambda c: c.verify_now(certdb, True, pkwrap.certificateUsageSSLServer, "user data"),
        lambda c: c.verify(certdb, True, pkwrap.certificateUsageSSLServer, None),
        lambda c: c.verify_with_log(certdb, True, pkwrap.certificateUsageSSLServer, None),
        lambda c: c.check_ocsp_status(certdb, None),
        lambda c: c.get_cert_chain(),
        lambda c: c.has_signer_in_ca_names([]),
        lambda c: c.make_ca_nickname(),
        lambda c: c.set_trust_attributes("CT,C,C", None, None),
    ]
    for call in calls:
        with pytest.raises(ValueError) as info:
            call(decoded)
        assert info.value.args == (READ_ONLY,)
    # its reads use its own reference, which nothing may replace
    with pytest.raises(TypeError) as info:
        decoded.__init__(der)
    assert info.value.args == ("a certificate made by Certificate.decode cannot be "
                               "initialised again",)
    assert decoded.der_data == der
    assert pkwrap.Certificate(der).get_cert_chain()[0].der_data == der


def test_not_entered_into_the_temporary_database():
    # NSS refuses to import a second encoding under an issuer and serial
    # number its temporary database already holds: a decoded certificate
    # held alive must not be in the way.
    first = make_certificate(names=(("CN", "twin"),), serial=77).public_bytes(Encoding.DER)
    second = make_certificate(names=(("CN", "twin"),), serial=77,
                              not_after=datetime.datetime(2031, 1, 1)).public_bytes(Encoding.DER)
    held = pkwrap.Certificate.decode(first)
    imported = pkwrap.Certificate(second)
    assert held.der_data == first and imported.der_data == second
    third = make_certificate(names=(("CN", "twin"),), serial=77,
                             not_after=datetime.datetime(2032, 1, 1)).public_bytes(Encoding.DER)
    with pytest.raises(NSPRError) as info:
        pkwrap.Certificate(third)
    assert info.value.error_name == "SEC_ERROR_REUSED_ISSUER_AND_SERIAL"


def test_objects_handed_out_outlive_the_certificate(key_certificates):
    der = key_certificates["ec-p256"]
    cert = pkwrap.Certificate.decode(der)
    parts = (cert.extensions, cert.subject_public_key_info, cert.signed_data, cert.subject)
    del cert
    gc.collect()
    imported = pkwrap.Certificate(der)
    assert str(parts[1]) == str(imported.subject_public_key_info)
    assert parts[2].der.data == der and str(parts[3]) == str(imported.subject)
    assert [str(e) for e in parts[0]] == [str(e) for e in imported.extensions]


def test_subclass_and_leaks(key_certificates):
    class Mine(pkwrap.Certificate):
        pass

    der = key_certificates["rsa-2048"]
    assert type(Mine.decode(der)) is Mine

    def read():
        cert = pkwrap.Certificate.decode(der)
        cert.extensions, cert.subject_public_key_info, str(cert)

    assert_no_leak(read)
    assert_no_leak(pkwrap.Certificate.decode, b"\x30\x00", raises=NSPRError)
    decoded = pkwrap.Certificate.decode(der)
    assert_no_leak(decoded.verify_now, pkwrap.get_default_certdb(), True, 0, raises=ValueError)
