"""Certificates for the certificate and extension tests.

Certificates carrying the extensions that the extension types decode, from
two independent producers: openssl (from configuration sections, so the
DER is openssl's own) and cryptography's CertificateBuilder; certificates
over every key type and of odd shapes; the distribution's CA certificates.
Each fixture hands out DER.  The NSS databases come from shared_fixtures.py.
"""

import datetime
import ipaddress
import os
import subprocess
import textwrap

import pytest
from cryptography import x509
from cryptography.hazmat.primitives.serialization import Encoding
from cryptography.x509.oid import AuthorityInformationAccessOID, NameOID
from helpers import make_certificate, openssl_v1_certificate

OPENSSL_BASE = """\
[req]
distinguished_name = dn
prompt = no
[dn]
CN = Test CA
O = Example
"""

# section name -> extension lines (plus any sections they refer to)
OPENSSL_EXTENSIONS = {
    "full": """\
        [ext]
        basicConstraints = critical, CA:TRUE, pathlen:2
        subjectKeyIdentifier = hash
        authorityKeyIdentifier = keyid:always, issuer:always
        keyUsage = critical, keyCertSign, cRLSign, digitalSignature
        extendedKeyUsage = serverAuth, clientAuth
        subjectAltName = DNS:www.example.com, URI:https://example.com/
        crlDistributionPoints = dp1, dp2
        authorityInfoAccess = OCSP;URI:http://ocsp.example.com/, caIssuers;URI:http://ca.example.com/ca.crt
        nsCertType = server, client, sslCA
        [dp1]
        fullname = URI:http://crl.example.com/a.crl, URI:ldap://ldap.example.com/cn=crl
        reasons = keyCompromise, CACompromise, privilegeWithdrawn, AACompromise
        CRLissuer = dirName:issuer_dn, URI:http://issuer.example.com/
        [dp2]
        relativename = rdn
        reasons = superseded, certificateHold
        [rdn]
        CN = crl part
        [issuer_dn]
        CN = CRL Issuer
        O = Example
        """,
    "issuer-only": """\
        [ext]
        basicConstraints = CA:TRUE
        authorityKeyIdentifier = issuer:always
        crlDistributionPoints = URI:http://crl.example.com/only.crl
        authorityInfoAccess = caIssuers;URI:http://ca.example.com/ca.crt
        """,
    "leaf": """\
        [ext]
        basicConstraints = critical, CA:FALSE
        subjectKeyIdentifier = hash
        authorityKeyIdentifier = keyid:always
        crlDistributionPoints = dp
        authorityInfoAccess = OCSP;URI:http://ocsp.example.com/
        [dp]
        fullname = URI:http://crl.example.com/leaf.crl
        reasons = unused, affiliationChanged, cessationOfOperation
        """,
}


def openssl_certificate(directory, name: str) -> bytes:
    config = directory / f"{name}.cnf"
    config.write_text(OPENSSL_BASE + textwrap.dedent(OPENSSL_EXTENSIONS[name]))
    out = directory / f"{name}.der"
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
         "-nodes", "-keyout", str(directory / f"{name}.key"), "-days", "30",
         "-config", str(config), "-extensions", "ext", "-outform", "DER", "-out", str(out)],
        check=True, capture_output=True,
    )
    return out.read_bytes()


def directory_name(*pairs):
    oids = {"CN": NameOID.COMMON_NAME, "O": NameOID.ORGANIZATION_NAME}
    return x509.DirectoryName(x509.Name([x509.NameAttribute(oids[a], v) for a, v in pairs]))


R = x509.ReasonFlags


def cryptography_certificates():
    uri = x509.UniformResourceIdentifier
    ocsp, ca_issuers = AuthorityInformationAccessOID.OCSP, AuthorityInformationAccessOID.CA_ISSUERS
    yield "issuer-serial", [
        (x509.BasicConstraints(ca=False, path_length=None), True),
        (x509.AuthorityKeyIdentifier(None, [directory_name(("O", "Org"), ("CN", "Root")),
                                            x509.DNSName("ca.example.com")], 4711), False),
        (x509.CRLDistributionPoints([
            x509.DistributionPoint([uri("http://crl.example.com/1.crl")], None,
                                   frozenset({R.key_compromise, R.privilege_withdrawn,
                                              R.aa_compromise}),
                                   [x509.DNSName("crl-issuer.example.com"),
                                    directory_name(("CN", "CRL Issuer"))]),
            x509.DistributionPoint(None, x509.RelativeDistinguishedName(
                [x509.NameAttribute(NameOID.COMMON_NAME, "part")]), None, None),
        ]), False),
        (x509.AuthorityInformationAccess([
            x509.AccessDescription(ocsp, uri("http://ocsp.example.com")),
            x509.AccessDescription(ca_issuers, uri("http://ca.example.com/ca.der")),
            x509.AccessDescription(ca_issuers, directory_name(("CN", "CA"))),
        ]), False),
    ]
    yield "key-id", [
        (x509.BasicConstraints(ca=True, path_length=None), True),
        (x509.AuthorityKeyIdentifier(bytes(range(20)), None, None), False),
        (x509.CRLDistributionPoints([
            x509.DistributionPoint([uri("http://a.example/x.crl"), uri("ldap://b.example/c")],
                                   None, frozenset(set(R) - {R.unspecified, R.remove_from_crl}),
                                   None),
        ]), False),
        (x509.AuthorityInformationAccess([
            x509.AccessDescription(ocsp, x509.IPAddress(ipaddress.ip_address("192.0.2.1"))),
        ]), False),
    ]
    yield "path-zero", [
        (x509.BasicConstraints(ca=True, path_length=0), True),
        (x509.AuthorityKeyIdentifier(b"\x01\x02\x03", [x509.RFC822Name("ca@example.com")],
                                     1 << 100), False),
    ]


@pytest.fixture(scope="session")
def certificates(tmp_path_factory):
    """name -> certificate DER, from openssl and from cryptography."""
    directory = tmp_path_factory.mktemp("openssl")
    made = {f"openssl-{name}": openssl_certificate(directory, name) for name in OPENSSL_EXTENSIONS}
    for name, extensions in cryptography_certificates():
        cert = make_certificate(not_after=datetime.datetime(2035, 1, 1), extensions=extensions)
        made[f"cryptography-{name}"] = cert.public_bytes(Encoding.DER)
    return made


# ---------------------------------------------------------------------------
# Certificates of every key type and of odd shapes

def _run(*args, **kwargs):
    return subprocess.run(list(args), check=True, capture_output=True, **kwargs)


SHA256 = object()  # the default hash; Ed25519 takes None


def _self_signed(key, name, *, algorithm=SHA256, serial=1, not_after=None, extensions=(),
                 **sign_options):
    from cryptography.hazmat.primitives import hashes

    subject = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, name),
                         x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Key Types")])
    builder = (
        x509.CertificateBuilder()
        .subject_name(subject)
        .issuer_name(subject)
        .public_key(key.public_key())
        .serial_number(serial)
        .not_valid_before(datetime.datetime(2021, 3, 4, 5, 6, 7))
        .not_valid_after(not_after or datetime.datetime(2031, 3, 4, 5, 6, 7))
    )
    for extension, critical in extensions:
        builder = builder.add_extension(extension, critical=critical)
    if algorithm is SHA256:
        algorithm = hashes.SHA256()
    return builder.sign(key, algorithm, **sign_options).public_bytes(Encoding.DER)


def _openssl_self_signed(directory, name, key_options, *extra):
    key = directory / f"{name}.key"
    out = directory / f"{name}.der"
    _run("openssl", "genpkey", *key_options, "-out", str(key))
    csr = directory / f"{name}.csr"
    _run("openssl", "req", "-new", "-key", str(key), "-subj", f"/CN={name}/O=Test Org",
         "-out", str(csr))
    _run(*openssl_v1_certificate(csr, key=key), "-days", "30", *extra, "-outform", "DER",
         "-out", str(out))
    return out.read_bytes()


def dsa_certificate():
    import warnings

    from cryptography.hazmat.primitives.asymmetric import dsa

    with warnings.catch_warnings():
        # cryptography deprecates DSA; NSS still reads such certificates.
        warnings.simplefilter("ignore")
        return _self_signed(dsa.generate_private_key(key_size=2048), "dsa")


@pytest.fixture(scope="session")
def key_certificates(tmp_path_factory):
    """name -> DER of certificates over every key type, and of odd shapes.

    The ones from openssl are version 1 certificates (no version field,
    no extensions); a negative serial number comes from openssl too, as
    cryptography refuses to make one.
    """
    from cryptography.hazmat.primitives import hashes
    from cryptography.hazmat.primitives.asymmetric import ec, ed25519, padding, rsa

    directory = tmp_path_factory.mktemp("keytypes")
    rsa_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    pss = padding.PSS(mgf=padding.MGF1(hashes.SHA256()), salt_length=32)
    unknown = x509.ObjectIdentifier("1.3.6.1.4.1.55555.1.2")
    made = {
        "rsa-2048": _self_signed(rsa_key, "rsa", extensions=[
            (x509.BasicConstraints(ca=True, path_length=1), True),
            (x509.KeyUsage(True, False, True, False, False, True, True, False, False), True),
            (x509.SubjectKeyIdentifier.from_public_key(rsa_key.public_key()), False),
        ]),
        "rsa-3072-e3": _self_signed(rsa.generate_private_key(public_exponent=3, key_size=3072),
                                    "rsa e=3"),
        "rsa-pss-signature": _self_signed(rsa_key, "pss", rsa_padding=pss),
        "dsa-2048": dsa_certificate(),
        "ec-p256": _self_signed(ec.generate_private_key(ec.SECP256R1()), "p256", extensions=[
            (x509.SubjectAlternativeName([x509.DNSName("p256.example")]), False),
            (x509.UnrecognizedExtension(unknown, b"\x04\x03abc"), False),
        ]),
        "ec-p384": _self_signed(ec.generate_private_key(ec.SECP384R1()), "p384",
                                algorithm=hashes.SHA384()),
        "ec-p521": _self_signed(ec.generate_private_key(ec.SECP521R1()), "p521",
                                algorithm=hashes.SHA512(),
                                not_after=datetime.datetime(2051, 1, 1)),
        "ed25519": _self_signed(ed25519.Ed25519PrivateKey.generate(), "ed25519", algorithm=None,
                                extensions=[(x509.BasicConstraints(ca=False, path_length=None),
                                             True)]),
        "rsa-pss-key": _openssl_self_signed(directory, "pss key",
                                            ["-algorithm", "RSA-PSS", "-pkeyopt",
                                             "rsa_keygen_bits:2048"]),
        "v1": _openssl_self_signed(directory, "v1 cert",
                                   ["-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"]),
        "negative-serial": _openssl_self_signed(directory, "negative serial",
                                                ["-algorithm", "EC", "-pkeyopt",
                                                 "ec_paramgen_curve:P-256"],
                                                "-set_serial", "-4660"),
    }
    return made


@pytest.fixture(scope="session")
def mozilla_certificates():
    """DER of the distribution's CA certificates (PEM files), when installed."""
    import base64
    import glob

    paths = sorted(glob.glob("/usr/share/ca-certificates/mozilla/*.crt"))
    if not paths:
        pytest.skip("the ca-certificates package is not installed")
    ders = {}
    for path in paths:
        text = open(path, encoding="ascii").read()
        body = text.split("-----BEGIN CERTIFICATE-----")[1].split("-----END CERTIFICATE-----")[0]
        ders[os.path.basename(path)] = base64.b64decode(body)
    return ders
