"""Session fixtures built with NSS's and OpenSSL's own tools.

Each fixture is built the first time a test asks for it, once per session,
into its own temporary directory; tests that change a database work on a
copy (``NssDb.copy``).  Registered from conftest.py.

- ``nss_password``: the password of ``cert_db``.
- ``cert_db``: an NSS database with that password holding a CA ("ca", trusted
  for everything), a leaf it signed ("server": key usage, extended key usage,
  Netscape certificate type, alternative names of every kind), an expired
  leaf ("expired"), all with private keys, and the ``openssl_certs`` imported
  without keys under their names.
- ``nopw_db``: a database without a password holding its own "ca", "server"
  and "expired" made the same way.
- ``openssl_certs``: certificates that certutil cannot make, by name:
  "openssl-ca" (basic constraints with a path length), leaves it signed
  carrying the authority key identifier as key id only ("aki-keyid") and with
  issuer and serial ("aki-full"), CRL distribution points with full names,
  reasons, CRL issuer and a relative name ("crldp"), authority information
  access ("aia"), and a self-signed version 1 certificate ("v1").
"""

import os
import shutil
import subprocess
from dataclasses import dataclass, field
from pathlib import Path

import pytest

import helpers

PASSWORD = "fixture password 42"
# Subjects of the certutil-made certificates, by nickname.
CERTUTIL_SUBJECTS = {
    "ca": "CN=Test CA,O=Test Org,C=US",
    "server": "CN=www.example.com,O=Test Org,C=US",
    "expired": "CN=expired.example.com,O=Test Org,C=US",
}
SERVER_SAN = "dns:www.example.com,dns:example.com,ip:192.0.2.1,ip:2001:db8::1,email:admin@example.com"


def run_tool(*cmd, input=None, cwd=None) -> bytes:
    """Runs one of the NSS or OpenSSL tools; its output, or a failure showing stderr."""
    proc = subprocess.run(cmd, input=input, cwd=cwd, capture_output=True, env=helpers.tool_env())
    if proc.returncode != 0:
        raise RuntimeError(
            f"{' '.join(map(str, cmd))} exited with {proc.returncode}:\n"
            f"{proc.stderr.decode(errors='replace')}"
        )
    return proc.stdout


@dataclass(frozen=True)
class NssDb:
    """An NSS sql: database directory and how to open it."""

    directory: Path
    password: str  # "" when the database has none
    password_file: Path  # for certutil -f / pk12util -k
    certs: dict = field(default_factory=dict)  # nickname -> DER

    @property
    def name(self) -> str:
        """What nss_init and certutil -d take."""
        return f"sql:{self.directory}"

    def certutil(self, *args, input=None) -> str:
        return run_tool("certutil", "-d", self.name, "-f", self.password_file, *args,
                        input=input).decode()

    def copy(self, directory) -> "NssDb":
        """A copy in directory (created), for tests that change the database."""
        directory = Path(directory)
        shutil.copytree(self.directory, directory, dirs_exist_ok=True)
        password_file = directory / "password.txt"
        shutil.copyfile(self.password_file, password_file)
        return NssDb(directory, self.password, password_file, dict(self.certs))


@dataclass(frozen=True)
class FixtureCert:
    der: bytes
    pem: Path
    key: Path  # PEM private key (unencrypted)


def make_db(directory: Path, password: str) -> NssDb:
    """A new database with the certutil-made CA, server and expired certificates."""
    db_dir = directory / "db"
    db_dir.mkdir()
    password_file = directory / "password.txt"
    password_file.write_text(password + "\n")
    noise = directory / "noise.bin"
    noise.write_bytes(os.urandom(2048))
    db = NssDb(db_dir, password, password_file)
    if password:
        db.certutil("-N")
    else:
        run_tool("certutil", "-N", "-d", db.name, "--empty-password")
    make = ("-S", "-z", noise, "-g", "2048")
    # -2 asks: a CA? path length (none)? critical?
    db.certutil(*make, "-n", "ca", "-s", CERTUTIL_SUBJECTS["ca"], "-x", "-t", "CT,C,C",
                "-m", "1", "-v", "120", "-2", "--keyUsage", "certSigning,crlSigning,critical",
                input=b"y\n\ny\n")
    db.certutil(*make, "-n", "server", "-s", CERTUTIL_SUBJECTS["server"], "-c", "ca", "-t", ",,",
                "-m", "1001", "-v", "12",
                "--keyUsage", "digitalSignature,keyEncipherment",
                "--extKeyUsage", "serverAuth,clientAuth",
                "--nsCertType", "sslServer,sslClient",
                "--extSAN", SERVER_SAN)
    db.certutil(*make, "-n", "expired", "-s", CERTUTIL_SUBJECTS["expired"], "-c", "ca",
                "-t", ",,", "-m", "1002", "-w", "-14", "-v", "12")
    for nickname in CERTUTIL_SUBJECTS:
        db.certs[nickname] = run_tool("certutil", "-L", "-d", db.name, "-n", nickname, "-r")
    return db


# Extensions of the OpenSSL-made certificates, one section per certificate.
OPENSSL_EXTENSIONS = """\
[openssl-ca]
basicConstraints = critical, CA:TRUE, pathlen:1
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash

[aki-keyid]
basicConstraints = CA:FALSE
subjectKeyIdentifier = none
authorityKeyIdentifier = keyid:always

[aki-full]
basicConstraints = CA:FALSE
subjectKeyIdentifier = none
authorityKeyIdentifier = keyid:always, issuer:always

[crldp]
authorityKeyIdentifier = keyid:always
crlDistributionPoints = dp_plain, dp_reasons, dp_relative

[dp_plain]
fullname = URI:http://crl.example.com/ca.crl

[dp_reasons]
fullname = URI:http://crl.example.com/reasons.crl, URI:ldap://ldap.example.com/cn=CA
reasons = keyCompromise, CACompromise, superseded
CRLissuer = dirName:dp_crl_issuer

[dp_crl_issuer]
C = US
O = Test Org
CN = CRL Issuer

[dp_relative]
relativename = dp_rdn

[dp_rdn]
CN = Relative DP

[aia]
authorityKeyIdentifier = keyid:always
authorityInfoAccess = OCSP;URI:http://ocsp.example.com/, caIssuers;URI:http://ca.example.com/ca.crt
"""


def make_openssl_certs(directory: Path) -> dict:
    extfile = directory / "extensions.cnf"
    extfile.write_text(OPENSSL_EXTENSIONS)

    def subject(name):
        return f"/C=US/O=Test Org/CN={name}.example.com"

    def finish(name):
        pem = directory / f"{name}.pem"
        der = run_tool("openssl", "x509", "-in", pem, "-outform", "DER")
        return FixtureCert(der, pem, directory / f"{name}.key")

    def request(name, *newkey):
        run_tool("openssl", "req", "-new", *newkey, "-nodes", "-keyout", f"{name}.key",
                 "-subj", subject(name), "-out", f"{name}.csr", cwd=directory)

    certs = {}
    request("openssl-ca", "-newkey", "rsa:2048")
    run_tool("openssl", "x509", "-req", "-in", "openssl-ca.csr", "-signkey", "openssl-ca.key",
             "-days", "3650", "-set_serial", "1", "-extfile", extfile, "-extensions", "openssl-ca",
             "-out", "openssl-ca.pem", cwd=directory)
    certs["openssl-ca"] = finish("openssl-ca")
    for serial, name in enumerate(("aki-keyid", "aki-full", "crldp", "aia"), start=2):
        request(name, "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256")
        run_tool("openssl", "x509", "-req", "-in", f"{name}.csr", "-CA", "openssl-ca.pem",
                 "-CAkey", "openssl-ca.key", "-set_serial", str(serial), "-days", "365",
                 "-extfile", extfile, "-extensions", name, "-out", f"{name}.pem", cwd=directory)
        certs[name] = finish(name)
    request("v1", "-newkey", "rsa:2048")
    run_tool(*helpers.openssl_v1_certificate("v1.csr", key="v1.key"), "-days", "365",
             "-set_serial", "7", "-out", "v1.pem", cwd=directory)
    certs["v1"] = finish("v1")
    return certs


@pytest.fixture(scope="session")
def nss_password() -> str:
    return PASSWORD


@pytest.fixture(scope="session")
def openssl_certs(tmp_path_factory) -> dict:
    return make_openssl_certs(tmp_path_factory.mktemp("openssl-certs"))


@pytest.fixture(scope="session")
def cert_db(tmp_path_factory, nss_password, openssl_certs) -> NssDb:
    db = make_db(tmp_path_factory.mktemp("cert-db"), nss_password)
    for name, cert in openssl_certs.items():
        trust = "CT,C,C" if name == "openssl-ca" else ",,"
        db.certutil("-A", "-n", name, "-t", trust, "-a", "-i", cert.pem)
        db.certs[name] = cert.der
    return db


@pytest.fixture(scope="session")
def nopw_db(tmp_path_factory) -> NssDb:
    return make_db(tmp_path_factory.mktemp("nopw-db"), "")


@pytest.fixture(scope="session")
def testing():
    """pkwrap._testing; tests using it skip in a build without it."""
    return helpers.testing_module()
