"""Certificates carrying the extensions that the extension types decode.

Two independent producers: openssl (from configuration sections, so the
DER is openssl's own) and cryptography's CertificateBuilder.  Each fixture
hands out DER.
"""

import datetime
import ipaddress
import subprocess
import textwrap

import pytest
from cryptography import x509
from cryptography.hazmat.primitives.serialization import Encoding
from cryptography.x509.oid import AuthorityInformationAccessOID, NameOID
from helpers import make_certificate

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
