"""Every field of every fixture certificate against cryptography's reading
of the same DER: the distribution's CA certificates, certificates over
every key type, and those certutil made."""

import datetime

import pytest
from certs import _capi as capi
from keys._capi import nss_key_type
from cryptography import x509
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import dsa, ec, ed25519, rsa
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

import pkwrap
from pkwrap.error import NSPRError

pytestmark = [
    pytest.mark.usefixtures("nss"),
    # cryptography reads negative serial numbers (a fixture and a few CA
    # certificates have them) and DSA keys with deprecation warnings
    pytest.mark.filterwarnings("ignore:Parsed a serial number which wasn't positive"),
    pytest.mark.filterwarnings("ignore:DSA is deprecated"),
]

UTC_TEXT = "%a %b %d %H:%M:%S %Y UTC"


def dotted(oid_item):
    return pkwrap.oid_dotted_decimal(oid_item).removeprefix("OID.")


def name_values(dn):
    """(dotted OID, value text) of each AVA, RDN by RDN in DER order."""
    return [sorted((dotted(ava.oid), str(ava.value)) for ava in rdn) for rdn in dn]


def reference_name_values(name):
    return [sorted((ava.oid.dotted_string, ava.value) for ava in rdn) for rdn in name.rdns]


def fingerprint_text(lines, label):
    start = lines.index((2, f"{label}:"))
    text = []
    for line in lines[start + 1:]:
        if line[0] != 3:
            break
        text.append(line[1])
    return "".join(text)


def microseconds(when: datetime.datetime) -> float:
    return round(when.timestamp()) * 1e6


def mismatches(der: bytes) -> list:
    """The fields on which pkwrap and cryptography differ, as (field, ours, theirs)."""
    ref = x509.load_der_x509_certificate(der)
    cert = pkwrap.Certificate(der)
    out = []

    def check(field, ours, theirs):
        if ours != theirs:
            out.append((field, ours, theirs))

    check("der_data", cert.der_data, der)
    check("version", cert.version, ref.version.value)
    check("serial_number", cert.serial_number, ref.serial_number)
    for field, when in (("valid_not_before", ref.not_valid_before_utc),
                        ("valid_not_after", ref.not_valid_after_utc)):
        check(field, getattr(cert, field), microseconds(when))
        check(field + "_str", getattr(cert, field + "_str"), when.strftime(UTC_TEXT))
    check("subject", name_values(cert.subject), reference_name_values(ref.subject))
    check("issuer", name_values(cert.issuer), reference_name_values(ref.issuer))
    common_names = ref.subject.get_attributes_for_oid(x509.NameOID.COMMON_NAME)
    check("subject_common_name", cert.subject_common_name,
          common_names[-1].value if common_names else None)

    check("signature_algorithm", dotted(cert.signature_algorithm.id_oid),
          ref.signature_algorithm_oid.dotted_string)
    signed = cert.signed_data
    check("signed_data.data", signed.data.data, ref.tbs_certificate_bytes)
    check("signed_data.signature", signed.signature.data, ref.signature)

    ours = [(dotted(e.oid), e.critical, e.value.data) for e in cert.extensions]
    raw = {oid: value for oid, _, value in capi.certificate_extensions(der)}
    theirs = [(e.oid.dotted_string, e.critical, raw[capi.oid_octets(e.oid.dotted_string)])
              for e in ref.extensions]
    check("extensions", ours, theirs)
    for extension in cert.extensions:
        if extension.oid_tag:
            found = cert.get_extension(extension.oid_tag)
            check("get_extension", found.value.data, extension.value.data)

    try:
        aki = ref.extensions.get_extension_for_class(x509.AuthorityKeyIdentifier).value
    except x509.ExtensionNotFound:
        aki = None
    if aki is not None and aki.key_identifier:
        found = cert.get_extension(pkwrap.SEC_OID_X509_AUTH_KEY_ID)
        check("AuthKeyID repr", repr(pkwrap.AuthKeyID(found.value)).split(",")[0],
              f"ID: {aki.key_identifier.hex(':')}")

    lines = signed.format_lines(2)  # as inside the certificate's text
    check("MD5", fingerprint_text(lines, "Fingerprint (MD5)"), ref.fingerprint(hashes.MD5()).hex(":"))
    check("SHA1", fingerprint_text(lines, "Fingerprint (SHA1)"),
          ref.fingerprint(hashes.SHA1()).hex(":"))

    key = ref.public_key()
    if nss_key_type(key.public_bytes(Encoding.DER, PublicFormat.SubjectPublicKeyInfo)) is None:
        # keys this NSS cannot read (Ed448; Ed25519 on older releases): a
        # clean error for the key and the text
        for use in (lambda: cert.subject_public_key_info, lambda: str(cert)):
            try:
                use()
                out.append(("public key", "read", "SEC_ERROR_UNSUPPORTED_KEYALG"))
            except NSPRError as e:
                check("public key error", "SEC_ERROR_UNSUPPORTED_KEYALG" in str(e), True)
    else:
        out += key_mismatches(cert.subject_public_key_info, key, ref)
        check("text", "Subject Public Key Info:" in str(cert), True)
    return out


def as_int(item):
    return int.from_bytes(item.data, "big")


def key_mismatches(info, key, ref) -> list:
    out = []

    def check(field, ours, theirs):
        if ours != theirs:
            out.append((field, ours, theirs))

    raw = ref.public_key_algorithm_oid.dotted_string
    check("key algorithm", dotted(info.algorithm.id_oid), raw)
    public_key = info.public_key
    if isinstance(key, rsa.RSAPublicKey):
        numbers = key.public_numbers()
        check("key type", public_key.key_type, pkwrap.rsaKey)
        check("modulus", as_int(public_key.rsa.modulus), numbers.n)
        check("exponent", as_int(public_key.rsa.exponent), numbers.e)
        check("key size", as_int(public_key.rsa.modulus).bit_length(), key.key_size)
    elif isinstance(key, dsa.DSAPublicKey):
        numbers = key.public_numbers()
        params = public_key.dsa.pqg_params
        check("key type", public_key.key_type, pkwrap.dsaKey)
        check("p", as_int(params.prime), numbers.parameter_numbers.p)
        check("q", as_int(params.subprime), numbers.parameter_numbers.q)
        check("g", as_int(params.base), numbers.parameter_numbers.g)
        check("y", as_int(public_key.dsa.public_value), numbers.y)
        check("key size", as_int(params.prime).bit_length(), key.key_size)
    elif isinstance(key, ec.EllipticCurvePublicKey):
        check("key type", public_key.key_type, pkwrap.ecKey)
        curve = getattr(ec.EllipticCurveOID, key.curve.name.upper())
        # the parameters are the curve's OBJECT IDENTIFIER, tag and length included
        check("curve", info.algorithm.parameters.data[2:], capi.oid_octets(curve.dotted_string))
    elif isinstance(key, ed25519.Ed25519PublicKey):
        check("key type", public_key.key_type,
              nss_key_type(key.public_bytes(Encoding.DER, PublicFormat.SubjectPublicKeyInfo)))
        lines = public_key.format_lines()
        check("EdDSA heading", lines[:2], [(0, "EdDSA Public Key:"), (1, "Public Value:")])
        check("public value", "".join(text for _, text in lines[2:]),
              key.public_bytes(Encoding.Raw, PublicFormat.Raw).hex(":"))
    else:
        out.append(("key", type(key).__name__, "a key type the test knows"))
    return out


FIXTURES = ["rsa-2048", "rsa-3072-e3", "rsa-pss-signature", "rsa-pss-key", "dsa-2048", "ec-p256",
            "ec-p384", "ec-p521", "ed25519", "v1", "negative-serial"]


@pytest.mark.parametrize("name", FIXTURES)
def test_key_type_certificates(key_certificates, name):
    assert mismatches(key_certificates[name]) == []


def test_database_certificates(cert_db):
    # certutil's CA, leaf and expired leaf, and openssl's CA, leaves and v1
    assert {name: mismatches(der) for name, der in cert_db.certs.items()} == \
        {name: [] for name in cert_db.certs}


def test_extension_certificates(certificates):
    assert {name: mismatches(der) for name, der in certificates.items()} == \
        {name: [] for name in certificates}


def test_distribution_ca_certificates(mozilla_certificates):
    found = {name: mismatches(der) for name, der in mozilla_certificates.items()}
    assert {name: problems for name, problems in found.items() if problems} == {}
    assert len(found) > 100
