"""Helpers shared by the test modules (importable as ``helpers``)."""

import datetime
import os
import subprocess
import sys
import textwrap
from dataclasses import dataclass


@dataclass
class Result:
    returncode: int
    stdout: str
    stderr: str


def run_python(snippet: str, *args: str, timeout: float = 120) -> Result:
    """Runs a Python snippet in a fresh interpreter with this one's environment.

    -P keeps the current directory (perhaps the source tree) off sys.path.
    """
    proc = subprocess.run(
        [sys.executable, "-P", "-c", textwrap.dedent(snippet), *args],
        capture_output=True,
        text=True,
        timeout=timeout,
        env=os.environ.copy(),
    )
    return Result(proc.returncode, proc.stdout, proc.stderr)


def make_certificate(
    names=(("CN", "example"),),
    serial=1,
    not_before=datetime.datetime(2020, 1, 1),
    not_after=datetime.datetime(2030, 1, 1),
    extensions=(),
):
    """A self-signed EC certificate (a cryptography object) for fixtures.

    names are (attribute, value) pairs with attributes as NameOID names
    ("CN", "C", ...); extensions are (extension, critical) pairs.
    """
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.x509.oid import NameOID

    oids = {"CN": NameOID.COMMON_NAME, "C": NameOID.COUNTRY_NAME, "O": NameOID.ORGANIZATION_NAME}
    key = ec.generate_private_key(ec.SECP256R1())
    name = x509.Name([x509.NameAttribute(oids[attr], value) for attr, value in names])
    builder = (
        x509.CertificateBuilder()
        .subject_name(name)
        .issuer_name(name)
        .public_key(key.public_key())
        .serial_number(serial)
        .not_valid_before(not_before)
        .not_valid_after(not_after)
    )
    for extension, critical in extensions:
        builder = builder.add_extension(extension, critical=critical)
    return builder.sign(key, hashes.SHA256())
