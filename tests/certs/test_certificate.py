"""Certificate and CertDB: construction, attributes, extensions and text."""

import gc

import pytest
from cryptography import x509
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat
from helpers import make_certificate, unexpected_keyword
from keys._capi import nss_reads_key_of

import pkwrap
from pkwrap.error import NSPRError

pytestmark = pytest.mark.usefixtures("nss")

UNINITIALIZED = "pkwrap.pkwrap.Certificate is uninitialized"


def expected_lines(cert, level=0):
    """The text of a certificate without a trust record, built from its parts."""
    L = level
    version, serial = cert.version, cert.serial_number
    lines = [
        (L, "Data:"),
        (L + 2, "Version:", f"{version + 1} ({version:#x})"),
        (L + 2, "Serial Number:", f"{serial} ({serial:#x})"),
        (L + 2, "Signature Algorithm:"),
        *cert.signature_algorithm.format_lines(L + 3),
        (L + 2, "Issuer:", str(cert.issuer)),
        (L + 2, "Validity:"),
        (L + 3, "Not Before:", cert.valid_not_before_str),
        (L + 3, "Not After:", cert.valid_not_after_str),
        (L + 2, "Subject:", str(cert.subject)),
        (L + 2, "Subject Public Key Info:"),
        *cert.subject_public_key_info.format_lines(L + 3),
        (L + 1, f"Signed Extensions: ({len(cert.extensions)} total)"),
    ]
    for extension in cert.extensions:
        lines += extension.format_lines(L + 2)
        lines.append((0,))
    lines.append((L + 1, "Signature:"))
    lines += cert.signed_data.format_lines(L + 2)
    return lines


@pytest.mark.parametrize("name", ["rsa-2048", "dsa-2048", "ec-p256", "v1", "negative-serial"])
@pytest.mark.parametrize("level", [0, 3])
def test_text_is_assembled_from_the_parts(key_certificates, name, level):
    cert = pkwrap.Certificate(key_certificates[name])
    assert cert.format_lines(level) == expected_lines(cert, level)
    assert cert.format_lines(level=level) == cert.format_lines(level)
    assert str(cert) == pkwrap.indented_format(cert.format_lines())
    assert cert.format(level, 2) == pkwrap.indented_format(cert.format_lines(level), 2)


def test_text_of_a_version_3_certificate(key_certificates):
    cert = pkwrap.Certificate(key_certificates["rsa-2048"])
    lines = cert.format_lines(1)
    assert cert.version == 2
    assert (3, "Version:", "3 (0x2)") in lines
    assert (3, "Serial Number:", "1 (0x1)") in lines
    count = lines.index((2, "Signed Extensions: (3 total)"))
    signature = lines.index((2, "Signature:"))
    # three extension blocks, each closed by a blank line at level 0
    blocks = lines[count + 1:signature]
    assert [i for i, line in enumerate(blocks) if line == (0,)] == [
        i for i, line in enumerate(blocks) if len(line) == 1]
    assert blocks.count((0,)) == 3 and blocks[-1] == (0,)
    names = [line[2] for line in blocks if line[1:2] == ("Name:",)]
    assert names == ["Certificate Basic Constraints", "Certificate Key Usage",
                     "Certificate Subject Key ID"]
    assert "Certificate Trust Flags:" not in str(cert)


def test_text_of_a_version_1_certificate(key_certificates):
    cert = pkwrap.Certificate(key_certificates["v1"])
    assert cert.version == 0
    assert cert.extensions == ()
    lines = cert.format_lines()
    assert (2, "Version:", "1 (0x0)") in lines
    count = lines.index((1, "Signed Extensions: (0 total)"))
    assert lines[count + 1] == (1, "Signature:")


def test_negative_serial_number(key_certificates):
    cert = pkwrap.Certificate(key_certificates["negative-serial"])
    assert cert.serial_number == -4660
    assert (2, "Serial Number:", "-4660 (-0x1234)") in cert.format_lines()


def test_attributes(key_certificates):
    der = key_certificates["ec-p256"]
    cert = pkwrap.Certificate(der)
    assert cert.der_data == der and type(cert.der_data) is bytes
    assert cert.valid_not_before == 1614834367 * 1e6
    assert cert.valid_not_before_str == "Thu Mar 04 05:06:07 2021 UTC"
    assert cert.valid_not_after_str == "Tue Mar 04 05:06:07 2031 UTC"
    assert isinstance(cert.subject, pkwrap.DN) and isinstance(cert.issuer, pkwrap.DN)
    assert str(cert.subject) == str(cert.issuer) == "O=Key Types,CN=p256"
    assert cert.subject_common_name == "p256"
    assert isinstance(cert.signature_algorithm, pkwrap.AlgorithmID)
    assert cert.signature_algorithm.id_tag == pkwrap.SEC_OID_ANSIX962_ECDSA_SHA256_SIGNATURE
    assert isinstance(cert.signed_data, pkwrap.SignedData)
    key_info = cert.subject_public_key_info
    assert isinstance(key_info, pkwrap.SubjectPublicKeyInfo)
    assert key_info.public_key.key_type == pkwrap.ecKey
    assert key_info.algorithm.id_tag == pkwrap.SEC_OID_ANSIX962_EC_PUBLIC_KEY
    assert cert.signed_data.der.data == der
    assert [type(e) for e in cert.extensions] == [pkwrap.CertificateExtension] * 2
    assert isinstance(cert.cert_type, int)
    assert cert.find_kea_type() == pkwrap.ssl_kea_ecdh
    assert pkwrap.Certificate(key_certificates["rsa-2048"]).find_kea_type() == pkwrap.ssl_kea_rsa
    # every getter hands out a new, independent object
    assert cert.subject is not cert.subject
    assert cert.extensions[0] is not cert.extensions[0]


def test_subject_without_common_name():
    cert = pkwrap.Certificate(make_certificate(names=(("O", "No CN"),)).public_bytes(Encoding.DER))
    assert cert.subject_common_name is None
    assert str(cert.subject) == "O=No CN"


def test_make_ca_nickname():
    cert = make_certificate(names=(("CN", "Nick Root"), ("O", "Nick Org")))
    assert pkwrap.Certificate(cert.public_bytes(Encoding.DER)).make_ca_nickname() == \
        "Nick Root - Nick Org"


# ---------------------------------------------------------------------------
# get_extension

@pytest.mark.parametrize("oid", [
    "SEC_OID_X509_BASIC_CONSTRAINTS", "x509_basic_constraints", "2.5.29.19", "OID.2.5.29.19",
    "tag",
])
def test_get_extension_found(key_certificates, oid):
    cert = pkwrap.Certificate(key_certificates["rsa-2048"])
    if oid == "tag":
        oid = pkwrap.SEC_OID_X509_BASIC_CONSTRAINTS
    extension = cert.get_extension(oid)
    assert extension.oid_tag == pkwrap.SEC_OID_X509_BASIC_CONSTRAINTS
    assert extension.critical is True
    assert extension.value.data == cert.extensions[0].value.data
    # the extension's own OID item finds it too
    assert cert.get_extension(oid=extension.oid).oid.data == extension.oid.data


def test_get_extension_missing(key_certificates):
    cert = pkwrap.Certificate(key_certificates["rsa-2048"])
    with pytest.raises(KeyError) as info:
        cert.get_extension("SEC_OID_X509_SUBJECT_ALT_NAME")
    assert info.value.args == ("no extension with OID SEC_OID_X509_SUBJECT_ALT_NAME found",)
    # the tag is named as the OID name lookup names it
    tag = pkwrap.SEC_OID_X509_KEY_USAGE
    with pytest.raises(KeyError) as info:
        pkwrap.Certificate(key_certificates["v1"]).get_extension(tag)
    assert info.value.args == (f"no extension with OID {pkwrap.oid_tag_name(tag)} found",)


def test_get_extension_oid_nss_does_not_know(key_certificates):
    cert = pkwrap.Certificate(key_certificates["ec-p256"])
    unknown = [e for e in cert.extensions if e.oid_tag == 0]
    assert len(unknown) == 1 and unknown[0].value.data == b"\x04\x03abc"
    # the certificate carries it, yet an OID NSS does not know never matches
    for oid in ("1.3.6.1.4.1.55555.1.2", unknown[0].oid):
        with pytest.raises(KeyError) as info:
            cert.get_extension(oid)
        assert info.value.args == (f"no extension with OID {oid} found",)
    assert cert.get_extension("SEC_OID_X509_SUBJECT_ALT_NAME").oid_tag == \
        pkwrap.SEC_OID_X509_SUBJECT_ALT_NAME


@pytest.mark.parametrize("oid, error, message", [
    (1.5, TypeError, "oid must be a string, an integer, or a SecItem, not float"),
    ("no_such_oid_name", KeyError, "oid tag name not found: no_such_oid_name"),
    (-1, ValueError, "unable to convert to known OID"),
])
def test_get_extension_bad_oid(key_certificates, oid, error, message):
    cert = pkwrap.Certificate(key_certificates["rsa-2048"])
    with pytest.raises(error) as info:
        cert.get_extension(oid)
    assert info.value.args == (message,)


# ---------------------------------------------------------------------------
# construction

@pytest.mark.parametrize("args, kwargs, error, message", [
    ((), {}, TypeError, "Certificate() missing required argument 'data' (pos 1)"),
    ((1.5,), {}, TypeError, "must be SecItem or buffer object"),
    (("der",), {"certdb": None}, TypeError,
     "Certificate() argument 2 must be pkwrap.pkwrap.CertDB, not None"),
    (("der",), {"certdb": "db"}, TypeError,
     "Certificate() argument 2 must be pkwrap.pkwrap.CertDB, not str"),
    (("der",), {"perm": 1}, TypeError, "Certificate() argument 3 must be bool, not int"),
    (("der",), {"nickname": 5}, TypeError, "must be a string, not int"),
    (("der",), {"nickname": b"nick"}, TypeError, "must be a string, not bytes"),
    (("der",), {"certdb": "empty"}, ValueError, "pkwrap.pkwrap.CertDB is uninitialized"),
    (("der",), {"colour": 1}, TypeError, unexpected_keyword("Certificate", "colour")),
])
def test_constructor_argument_checks(key_certificates, args, kwargs, error, message):
    der = key_certificates["ec-p256"]
    args = tuple(der if a == "der" else a for a in args)
    if kwargs.get("certdb") == "empty":
        kwargs["certdb"] = pkwrap.CertDB()
    with pytest.raises(error) as info:
        pkwrap.Certificate(*args, **kwargs)
    assert info.value.args == (message,)


@pytest.mark.parametrize("data", [b"", b"\x30\x03\x02\x01\x01", b"not a certificate at all"])
def test_constructor_rejects_what_is_not_a_certificate(data):
    with pytest.raises(NSPRError):
        pkwrap.Certificate(data)


def test_constructor_keywords_and_data_kinds(key_certificates):
    der = key_certificates["dsa-2048"]
    certdb = pkwrap.get_default_certdb()
    assert isinstance(certdb, pkwrap.CertDB)
    for data in (der, bytearray(der), memoryview(der), pkwrap.SecItem(der)):
        cert = pkwrap.Certificate(data=data, certdb=certdb, perm=False, nickname=None)
        assert cert.der_data == der


def test_uninitialized_certificate():
    cert = pkwrap.Certificate.__new__(pkwrap.Certificate)
    getters = [name for name, value in vars(pkwrap.Certificate).items()
               if type(value).__name__ == "getset_descriptor"]
    assert len(getters) >= 14
    for name in getters:
        with pytest.raises(ValueError) as info:
            getattr(cert, name)
        assert info.value.args == (UNINITIALIZED,), name
    calls = [str, lambda c: c.format_lines(), lambda c: c.format(), lambda c: c.find_kea_type(),
             lambda c: c.make_ca_nickname(), lambda c: c.get_extension("x509_key_usage")]
    for call in calls:
        with pytest.raises(ValueError) as info:
            call(cert)
        assert info.value.args == (UNINITIALIZED,)
    assert repr(cert).startswith("<pkwrap.pkwrap.Certificate object")


def test_failed_initialisation_keeps_the_object_empty(key_certificates):
    cert = pkwrap.Certificate.__new__(pkwrap.Certificate)
    with pytest.raises(NSPRError):
        cert.__init__(b"\x30\x00")
    with pytest.raises(ValueError, match=UNINITIALIZED):
        cert.subject


def test_reinitialisation_replaces_the_certificate(key_certificates):
    cert = pkwrap.Certificate(key_certificates["ec-p256"])
    extension = cert.extensions[0]
    cert.__init__(key_certificates["rsa-2048"])
    assert cert.der_data == key_certificates["rsa-2048"]
    assert cert.subject_common_name == "rsa"
    # what was handed out before is independent of the certificate
    assert extension.oid_tag == pkwrap.SEC_OID_X509_SUBJECT_ALT_NAME


def test_subclass(key_certificates):
    class Mine(pkwrap.Certificate):
        pass

    cert = Mine(key_certificates["ec-p384"])
    assert cert.subject_common_name == "p384"
    assert str(cert) == str(pkwrap.Certificate(key_certificates["ec-p384"]))


def test_malformed_validity_time_raises(key_certificates):
    der = key_certificates["ec-p256"]
    intact = pkwrap.Certificate(der)
    expected = {"valid_not_before": intact.valid_not_before,
                "valid_not_after": intact.valid_not_after}
    # NSS refuses a second certificate with the same issuer and serial
    # number while the first one is alive, and earlier tests may have left
    # one in a reference cycle (a caught exception's traceback holds its
    # frame's locals).
    del intact
    gc.collect()
    for good, field in ((b"210304050607Z", "valid_not_before"), (b"310304050607Z", "valid_not_after")):
        assert der.count(good) == 1
        cert = pkwrap.Certificate(der.replace(good, good[:10] + b"6x" + good[12:]))
        with pytest.raises(NSPRError):
            getattr(cert, field)
        with pytest.raises(NSPRError):
            getattr(cert, field + "_str")
        with pytest.raises(NSPRError):
            str(cert)
        other = "valid_not_after" if field == "valid_not_before" else "valid_not_before"
        assert getattr(cert, other) == expected[other]
        del cert


def test_ed25519_key(key_certificates):
    # Older NSS reads no Ed25519 key: there that attribute and the text fail
    # cleanly, everything else of the certificate is there.  Newer NSS reads
    # it, and the text shows its public value.
    cert = pkwrap.Certificate(key_certificates["ed25519"])
    if not nss_reads_key_of(key_certificates["ed25519"]):
        for use in (lambda: cert.subject_public_key_info, lambda: str(cert), cert.format_lines):
            with pytest.raises(NSPRError, match="SEC_ERROR_UNSUPPORTED_KEYALG"):
                use()
    else:
        lines = cert.format_lines()
        start = [line[1:] for line in lines].index(("EdDSA Public Key:",))
        level = lines[start][0]
        assert lines[start + 1] == (level + 1, "Public Value:")
        octets = []
        for line in lines[start + 2:]:
            if line[0] != level + 2:
                break
            octets.append(line[1])
        key = x509.load_der_x509_certificate(key_certificates["ed25519"]).public_key()
        assert "".join(octets) == key.public_bytes(Encoding.Raw, PublicFormat.Raw).hex(":")
        assert "EdDSA Public Key:" in str(cert)
    assert cert.subject_common_name == "ed25519"
    assert pkwrap.oid_dotted_decimal(cert.signature_algorithm.id_oid) == "OID.1.3.101.112"
    assert cert.get_extension("SEC_OID_X509_BASIC_CONSTRAINTS").critical
    assert "Fingerprint (SHA1):" in cert.signed_data.format()


def test_generalized_time(key_certificates):
    cert = pkwrap.Certificate(key_certificates["ec-p521"])
    assert cert.valid_not_after_str == "Sun Jan 01 00:00:00 2051 UTC"
    assert cert.valid_not_after == 2556144000 * 1e6


# ---------------------------------------------------------------------------
# CertDB

def test_certdb():
    certdb = pkwrap.get_default_certdb()
    assert type(certdb) is pkwrap.CertDB
    assert type(pkwrap.CertDB("any", arguments=1)) is pkwrap.CertDB

    class MyDB(pkwrap.CertDB):
        pass

    assert isinstance(MyDB(), pkwrap.CertDB)
