"""What the PKCS #12 fixtures are made of (conftest.py builds them once per
session).

Certificates and keys come from openssl: a CA (RSA), a leaf it signed (EC
P-256) and a second leaf of another subject.  The files are made by
``openssl pkcs12 -export`` with 1000 iterations (NSS's own exports use
600,000, which costs seconds a file) in the cipher families a reader meets:
PBES2 with AES-256, the legacy RC2-40/3DES pair, 3DES alone, a non-ASCII
password and friendly name, certificates only, no friendly name; and one
export of a database key pair by pk12util.
"""

from dataclasses import dataclass
from pathlib import Path

from helpers import openssl_v1_certificate
from shared_fixtures import run_tool

PASSWORD = "p12 secret"
UNICODE_PASSWORD = "pässwörd ✓ 🔑"
UNICODE_NAME = "Jürgen’s Schlüssel ✓"
# Another subject under a nickname that the session databases hold.
COLLIDING_NICKNAME = "server"


@dataclass(frozen=True)
class P12File:
    path: Path
    password: str
    # what the file holds: the friendly name of the leaf (None: none), whether
    # the key is in it, how many certificates
    friendly_name: str | None
    has_key: bool
    certificates: int

    @property
    def data(self) -> bytes:
        return self.path.read_bytes()


@dataclass(frozen=True)
class Material:
    directory: Path
    ca: Path
    leaf: Path
    leaf_key: Path
    other: Path
    other_key: Path

    def der(self, pem: Path) -> bytes:
        return run_tool("openssl", "x509", "-in", pem, "-outform", "DER")


def make_material(directory: Path) -> Material:
    def req(name, subject, *newkey):
        run_tool("openssl", "req", "-new", *newkey, "-nodes", "-keyout", f"{name}.key",
                 "-subj", subject, "-out", f"{name}.csr", cwd=directory)

    req("ca", "/O=pkwrap tests/CN=PKCS12 Test CA", "-newkey", "rsa:2048")
    run_tool(*openssl_v1_certificate("ca.csr", key="ca.key"), "-days", "3650",
             "-set_serial", "0x1201", "-out", "ca.pem", cwd=directory)
    for serial, name, subject in ((0x1202, "leaf", "/O=pkwrap tests/CN=p12 leaf.example.com"),
                                  (0x1203, "other", "/O=pkwrap tests/CN=collide.example.com")):
        req(name, subject, "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256")
        run_tool(*openssl_v1_certificate(f"{name}.csr", ca="ca.pem", ca_key="ca.key"),
                 "-set_serial", str(serial), "-days", "365", "-out", f"{name}.pem", cwd=directory)
    return Material(directory, directory / "ca.pem", directory / "leaf.pem",
                    directory / "leaf.key", directory / "other.pem", directory / "other.key")


# name -> (openssl pkcs12 arguments, password, friendly name, key?, certificates)
OPENSSL_FILES = {
    "aes256": (("-keypbe", "AES-256-CBC", "-certpbe", "AES-256-CBC", "-macalg", "sha256",
                "-name", "p12 leaf", "-certfile", "{ca}"), PASSWORD, "p12 leaf", True, 2),
    "legacy": (("-legacy", "-name", "legacy leaf", "-certfile", "{ca}"),
               PASSWORD, "legacy leaf", True, 2),
    "3des": (("-keypbe", "PBE-SHA1-3DES", "-certpbe", "PBE-SHA1-3DES", "-macalg", "sha1",
              "-name", "3des leaf"), PASSWORD, "3des leaf", True, 1),
    "unicode": (("-name", UNICODE_NAME), UNICODE_PASSWORD, UNICODE_NAME, True, 1),
    "certs-only": (("-nokeys", "-name", "no keys", "-certfile", "{ca}"),
                   PASSWORD, "no keys", False, 2),
    "no-name": ((), PASSWORD, None, True, 1),
    "empty-password": (("-name", "empty"), "", "empty", True, 1),
}




def export_p12(m: Material, name, cert, key, args, password, friendly_name, has_key,
               certificates) -> P12File:
    """openssl pkcs12 -export of cert (with key when has_key) into m's directory;
    "{ca}" in args stands for the CA's file."""
    path = m.directory / f"{name}.p12"
    args = [a.format(ca=m.ca) for a in args]
    key_args = ("-inkey", key) if has_key else ()
    run_tool("openssl", "pkcs12", "-export", "-iter", "1000", "-in", cert, *key_args, *args,
             "-passout", f"pass:{password}", "-out", path)
    return P12File(path, password, friendly_name, has_key, certificates)
