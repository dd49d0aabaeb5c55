"""The certificates, keys, CRL, OCSP response and NSS databases of the TLS
tests, made at test time.

One CA ("Test TLS CA", RSA) issues every server and client certificate;
a second CA that no database trusts issues the "untrusted" leaf.  The
leaves, by name (``Pki.certs``, and the nickname each has in the
databases):

- "rsa", "ecdsa", "rsa-pss": servers for "localhost" and 127.0.0.1 with an
  RSA, an ECDSA P-256 and an RSA-PSS (id-RSASSA-PSS) key;
- "sni": a server for the second name, ``SNI_NAME`` only;
- "expired", "untrusted", "revoked": servers for "localhost" that NSS must
  refuse: past their end, issued by the second CA, listed in the CRL that
  the database holds;
- "client", "token-client": client certificates, the second one living on
  the softhsm2 token with its PIN (``token_set``).

``pki.ocsp`` is a "good" OCSP response for the "ecdsa" server made by
``openssl ocsp`` and signed by the CA.  The standard library's side and
OpenSSL's tools read the PEM files; NSS's side reads ``pki.db``, a
database without a password holding the CA's trust, the CRL and every
leaf with its key under its name (RSA-PSS only where this NSS can import
such a key: ``pki.pss_in_db``).

The certificates are made with ``cryptography`` but the RSA-PSS one,
whose key type it cannot make, with OpenSSL.
"""

from __future__ import annotations

import datetime
import subprocess
from dataclasses import dataclass, field
from pathlib import Path

import helpers

SNI_NAME = "second.localhost"
HOST = "localhost"
P12_PASSWORD = "p12-transport"

SERVERS = ("rsa", "ecdsa", "rsa-pss")
REFUSED = ("expired", "untrusted", "revoked")


def run_tool(*cmd, input=None, env=None) -> bytes:
    proc = subprocess.run([str(part) for part in cmd], input=input, capture_output=True,
                          env={**helpers.tool_env(), **(env or {})})
    if proc.returncode != 0:
        raise RuntimeError(f"{' '.join(map(str, cmd))} exited with {proc.returncode}:\n"
                           f"{proc.stderr.decode(errors='replace')}")
    return proc.stdout


@dataclass(frozen=True)
class Leaf:
    name: str
    pem: Path   # the certificate
    key: Path   # its unencrypted private key (PEM, PKCS #8)
    der: bytes
    serial: int


@dataclass
class Pki:
    directory: Path
    ca_pem: Path         # the trusted CA, for cafile=
    ca_key: Path
    other_ca_pem: Path   # the CA no one trusts
    certs: dict = field(default_factory=dict)   # name -> Leaf
    crl: Path | None = None        # DER, revoking "revoked"
    ocsp: Path | None = None       # DER "good" response for "ecdsa"
    db: Path | None = None         # the NSS database (no password)
    pss_in_db: bool = False

    @property
    def db_name(self) -> str:
        return f"sql:{self.db}"

    def chain_pem(self, name: str) -> Path:
        """The leaf followed by its issuer, for servers that send the chain."""
        return self.directory / f"{name}-chain.pem"


def _name(cn: str):
    from cryptography import x509
    from cryptography.x509.oid import NameOID

    return x509.Name([x509.NameAttribute(NameOID.ORGANIZATION_NAME, "pkwrap tests"),
                      x509.NameAttribute(NameOID.COMMON_NAME, cn)])


def _write_key(key, path: Path) -> None:
    from cryptography.hazmat.primitives import serialization

    path.write_bytes(key.private_bytes(serialization.Encoding.PEM,
                                       serialization.PrivateFormat.PKCS8,
                                       serialization.NoEncryption()))


def _make_ca(directory: Path, stem: str, cn: str, serial: int):
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import rsa

    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    now = datetime.datetime.now(datetime.timezone.utc)
    cert = (x509.CertificateBuilder()
            .subject_name(_name(cn)).issuer_name(_name(cn))
            .public_key(key.public_key()).serial_number(serial)
            .not_valid_before(now - datetime.timedelta(days=1))
            .not_valid_after(now + datetime.timedelta(days=3650))
            .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
            .add_extension(x509.KeyUsage(False, False, False, False, False, True, True, False, False),
                           critical=True)
            .add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()),
                           critical=False)
            .sign(key, hashes.SHA256()))
    pem = directory / f"{stem}.pem"
    pem.write_bytes(cert.public_bytes(serialization.Encoding.PEM))
    _write_key(key, directory / f"{stem}.key")
    return cert, key, pem


def _leaf_extensions(builder, ca_key, names, client):
    import ipaddress

    from cryptography import x509
    from cryptography.x509.oid import ExtendedKeyUsageOID

    alt = []
    for name in names:
        try:
            alt.append(x509.IPAddress(ipaddress.ip_address(name)))
        except ValueError:
            alt.append(x509.DNSName(name))
    usage = ExtendedKeyUsageOID.CLIENT_AUTH if client else ExtendedKeyUsageOID.SERVER_AUTH
    builder = (builder
               .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
               .add_extension(x509.ExtendedKeyUsage([usage]), critical=False)
               .add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(
                   ca_key.public_key()), critical=False))
    if alt:
        builder = builder.add_extension(x509.SubjectAlternativeName(alt), critical=False)
    return builder


def _make_leaf(directory, name, kind, ca_cert, ca_key, serial, names, *, client=False,
               expired=False) -> Leaf:
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec, rsa

    key = (ec.generate_private_key(ec.SECP256R1()) if kind == "ec"
           else rsa.generate_private_key(public_exponent=65537, key_size=2048))
    now = datetime.datetime.now(datetime.timezone.utc)
    if expired:
        start, end = now - datetime.timedelta(days=60), now - datetime.timedelta(days=30)
    else:
        start, end = now - datetime.timedelta(days=1), now + datetime.timedelta(days=365)
    builder = (x509.CertificateBuilder()
               .subject_name(_name(f"{name} ({', '.join(names) or 'client'})"))
               .issuer_name(ca_cert.subject)
               .public_key(key.public_key()).serial_number(serial)
               .not_valid_before(start).not_valid_after(end))
    builder = _leaf_extensions(builder, ca_key, names, client)
    cert = builder.sign(ca_key, hashes.SHA256())
    pem = directory / f"{name}.pem"
    pem.write_bytes(cert.public_bytes(serialization.Encoding.PEM))
    key_path = directory / f"{name}.key"
    _write_key(key, key_path)
    return Leaf(name, pem, key_path, cert.public_bytes(serialization.Encoding.DER), serial)


PSS_EXTENSIONS = """\
[leaf]
basicConstraints = critical, CA:FALSE
extendedKeyUsage = serverAuth
authorityKeyIdentifier = keyid:always
subjectAltName = DNS:localhost, IP:127.0.0.1
"""


def _make_pss_leaf(directory: Path, ca_pem: Path, ca_key: Path, serial: int) -> Leaf:
    """An RSA-PSS key (id-RSASSA-PSS in its SubjectPublicKeyInfo) and its
    certificate, both by OpenSSL."""
    key, csr, pem = (directory / f"rsa-pss.{ext}" for ext in ("key", "csr", "pem"))
    ext = directory / "rsa-pss.cnf"
    ext.write_text(PSS_EXTENSIONS)
    run_tool("openssl", "genpkey", "-algorithm", "RSA-PSS", "-pkeyopt", "rsa_keygen_bits:2048",
             "-out", key)
    run_tool("openssl", "req", "-new", "-key", key, "-subj",
             "/O=pkwrap tests/CN=rsa-pss (localhost, 127.0.0.1)", "-out", csr)
    run_tool("openssl", "x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key,
             "-set_serial", serial, "-days", "365", "-sha256", "-extfile", ext,
             "-extensions", "leaf", "-out", pem)
    der = run_tool("openssl", "x509", "-in", pem, "-outform", "DER")
    return Leaf("rsa-pss", pem, key, der, serial)


def _make_crl(directory: Path, ca_cert, ca_key, revoked_serial: int) -> Path:
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization

    now = datetime.datetime.now(datetime.timezone.utc)
    entry = (x509.RevokedCertificateBuilder().serial_number(revoked_serial)
             .revocation_date(now - datetime.timedelta(hours=1)).build())
    crl = (x509.CertificateRevocationListBuilder()
           .issuer_name(ca_cert.subject)
           .last_update(now - datetime.timedelta(hours=1))
           .next_update(now + datetime.timedelta(days=30))
           .add_revoked_certificate(entry)
           .add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(
               ca_key.public_key()), critical=False)
           .add_extension(x509.CRLNumber(1), critical=False)
           .sign(ca_key, hashes.SHA256()))
    path = directory / "ca.crl"
    path.write_bytes(crl.public_bytes(serialization.Encoding.DER))
    return path


def _make_ocsp(directory: Path, pki: Pki, leaf: Leaf) -> Path:
    """A signed "good" response for leaf, as a responder would answer
    OpenSSL's own request for it."""
    index = directory / "index.txt"
    end = (datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(days=365))
    subject = f"/O=pkwrap tests/CN={leaf.name}"
    index.write_text(f"V\t{end:%y%m%d%H%M%SZ}\t\t{leaf.serial:02X}\tunknown\t{subject}\n")
    request = directory / "ocsp-request.der"
    response = directory / "ocsp-response.der"
    run_tool("openssl", "ocsp", "-issuer", pki.ca_pem, "-cert", leaf.pem, "-no_nonce",
             "-reqout", request)
    run_tool("openssl", "ocsp", "-index", index, "-rsigner", pki.ca_pem, "-rkey", pki.ca_key,
             "-CA", pki.ca_pem, "-reqin", request, "-respout", response, "-ndays", "30")
    return response


def pkcs12(leaf: Leaf, path: Path, chain: Path | None = None) -> Path:
    command = ["openssl", "pkcs12", "-export", "-in", leaf.pem, "-inkey", leaf.key,
               "-name", leaf.name, "-passout", f"pass:{P12_PASSWORD}", "-out", path]
    if chain is not None:
        command += ["-certfile", chain]
    run_tool(*command)
    return path


def import_leaf(db: str, leaf: Leaf, directory: Path, *, token: str | None = None,
                db_password_file: Path | None = None, token_pin: str | None = None,
                env=None) -> None:
    """leaf with its key into db (or onto token in db's modules), by pk12util."""
    p12 = pkcs12(leaf, directory / f"{leaf.name}.p12")
    command = ["pk12util", "-i", p12, "-d", db, "-W", P12_PASSWORD]
    if token is not None:
        command += ["-h", token]
    if token_pin is not None:
        pin_file = directory / "token-pin.txt"
        pin_file.write_text(token_pin + "\n")
        command += ["-k", pin_file]
    elif db_password_file is not None:
        command += ["-k", db_password_file]
    run_tool(*command, env=env)


def make_pki(directory: Path) -> Pki:
    directory.mkdir(parents=True, exist_ok=True)
    ca_cert, ca_key, ca_pem = _make_ca(directory, "ca", "Test TLS CA", 1)
    other_cert, other_key, other_pem = _make_ca(directory, "other-ca", "Untrusted TLS CA", 1)
    pki = Pki(directory, ca_pem, directory / "ca.key", other_pem)
    here = ["localhost", "127.0.0.1"]
    pki.certs["rsa"] = _make_leaf(directory, "rsa", "rsa", ca_cert, ca_key, 0x10, here)
    pki.certs["ecdsa"] = _make_leaf(directory, "ecdsa", "ec", ca_cert, ca_key, 0x11, here)
    pki.certs["rsa-pss"] = _make_pss_leaf(directory, ca_pem, pki.ca_key, 0x12)
    pki.certs["sni"] = _make_leaf(directory, "sni", "ec", ca_cert, ca_key, 0x13, [SNI_NAME])
    pki.certs["expired"] = _make_leaf(directory, "expired", "ec", ca_cert, ca_key, 0x14, here,
                                      expired=True)
    pki.certs["untrusted"] = _make_leaf(directory, "untrusted", "ec", other_cert, other_key,
                                        0x15, here)
    pki.certs["revoked"] = _make_leaf(directory, "revoked", "ec", ca_cert, ca_key, 0x16, here)
    pki.certs["client"] = _make_leaf(directory, "client", "ec", ca_cert, ca_key, 0x20,
                                     [], client=True)
    pki.certs["token-client"] = _make_leaf(directory, "token-client", "rsa", ca_cert, ca_key,
                                           0x21, [], client=True)
    for name, leaf in pki.certs.items():
        issuer = other_pem if name == "untrusted" else ca_pem
        pki.chain_pem(name).write_bytes(leaf.pem.read_bytes() + issuer.read_bytes())
    pki.crl = _make_crl(directory, ca_cert, ca_key, pki.certs["revoked"].serial)
    pki.ocsp = _make_ocsp(directory, pki, pki.certs["ecdsa"])
    _make_db(pki)
    return pki


def _make_db(pki: Pki) -> None:
    pki.db = pki.directory / "db"
    pki.db.mkdir()
    db = pki.db_name
    run_tool("certutil", "-N", "-d", db, "--empty-password")
    run_tool("certutil", "-A", "-d", db, "-n", "ca", "-t", "CT,C,C", "-a", "-i", pki.ca_pem)
    for name, leaf in pki.certs.items():
        if name == "token-client":
            continue
        if name == "rsa-pss":
            # Older NSS cannot read an RSA-PSS key from PKCS #12.
            try:
                import_leaf(db, leaf, pki.directory)
            except RuntimeError:
                continue
            pki.pss_in_db = True
            continue
        import_leaf(db, leaf, pki.directory)
    # The CA of "untrusted" is known but not trusted, so that the refusal
    # is about trust and not a missing issuer.
    run_tool("certutil", "-A", "-d", db, "-n", "other-ca", "-t", ",,", "-a", "-i",
             pki.other_ca_pem)
    run_tool("crlutil", "-I", "-d", db, "-i", pki.crl, "-t", "1", "-B")


@dataclass(frozen=True)
class TokenSet:
    """An NSS database whose modules include softhsm2, with the CA trusted
    and the "token-client" certificate and key on the token."""

    db: str            # "sql:<dir>"
    conf: str          # what SOFTHSM2_CONF must name
    token: str         # the token's label
    pin: str
    db_password: str   # the database's own key token
    nickname: str      # "token:nickname"


def make_token_set(pki: Pki, softhsm_set, label: str, pin: str, db_password: str,
                   directory: Path) -> TokenSet:
    env = {"SOFTHSM2_CONF": softhsm_set.conf}
    db_password_file = directory / "db-password.txt"
    db_password_file.write_text(db_password + "\n")
    run_tool("certutil", "-A", "-d", softhsm_set.db, "-f", db_password_file, "-n", "ca",
             "-t", "CT,C,C", "-a", "-i", pki.ca_pem, env=env)
    import_leaf(softhsm_set.db, pki.certs["token-client"], directory, token=label,
                token_pin=pin, env=env)
    return TokenSet(softhsm_set.db, softhsm_set.conf, label, pin, db_password,
                    f"{label}:token-client")

