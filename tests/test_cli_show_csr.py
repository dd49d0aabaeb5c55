"""python -m pkwrap show: certificate requests."""

import base64
import hashlib
import subprocess
import sys

import pytest

import helpers
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import AttributeOID, NameOID
from helpers import make_certificate

import pkwrap

DER, PEM = serialization.Encoding.DER, serialization.Encoding.PEM

# the expected texts are rendered in this process
pytestmark = pytest.mark.usefixtures("nss")


def run_show(*args):
    return subprocess.run([sys.executable, "-P", "-m", "pkwrap", "show", *map(str, args)],
                          capture_output=True, text=True, timeout=120, env=helpers.python_env())


@pytest.fixture(scope="module")
def request_der():
    key = ec.generate_private_key(ec.SECP256R1())
    return (x509.CertificateSigningRequestBuilder()
            .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "cli.example.com")]))
            .add_extension(x509.SubjectAlternativeName([x509.DNSName("cli.example.com")]), False)
            .add_attribute(AttributeOID.CHALLENGE_PASSWORD, b"cli password")
            .sign(key, hashes.SHA256()).public_bytes(DER))


def pem(der, label):
    body = base64.encodebytes(der).decode()
    return f"-----BEGIN {label}-----\n{body}-----END {label}-----\n".encode()


def text_of(der, indent=4):
    return pkwrap.CertificateRequest(der).format(0, indent) + "\n"


def bad_signature(der):
    altered = bytearray(der)
    altered[-3] ^= 1
    return bytes(altered)


def check_error(result, path, pattern):
    assert result.returncode == 1
    assert "Traceback" not in result.stderr
    lines = result.stderr.splitlines()
    assert len(lines) == 1, result.stderr
    assert lines[0].startswith(f"pkwrap show: {path}: "), lines[0]
    assert pattern in lines[0]


@pytest.mark.parametrize("form", ["der", "CERTIFICATE REQUEST", "NEW CERTIFICATE REQUEST"])
def test_request(request_der, tmp_path, form):
    path = tmp_path / "req"
    path.write_bytes(request_der if form == "der" else pem(request_der, form))
    result = run_show(path)
    assert result.returncode == 0, result.stderr
    assert result.stdout == text_of(request_der)
    assert "        Subject: CN=cli.example.com\n" in result.stdout
    assert "            Type: PKCS #9 Challenge Password\n" in result.stdout
    assert "                    cli password\n" in result.stdout


def test_fingerprints_and_indent(request_der, tmp_path):
    path = tmp_path / "req.der"
    path.write_bytes(request_der)
    result = run_show("--fingerprints", "--indent", "2", path)
    assert result.returncode == 0, result.stderr
    digest = hashlib.sha256(request_der).digest().hex(":")
    assert result.stdout.startswith(text_of(request_der, 2))
    assert result.stdout[len(text_of(request_der, 2)):] == (
        f"  Fingerprint (SHA256):\n    {digest[:47]}:\n    {digest[48:]}\n")


def test_bundle_with_a_certificate(request_der, tmp_path):
    cert = make_certificate(names=(("CN", "bundled.example"),), serial=4242)
    path = tmp_path / "bundle.pem"
    path.write_bytes(cert.public_bytes(PEM) + pem(request_der, "CERTIFICATE REQUEST"))
    result = run_show(path)
    assert result.returncode == 0, result.stderr
    cert_text = pkwrap.Certificate(cert.public_bytes(DER)).format(0, 4) + "\n"
    assert result.stdout == (f"==> {path} [1 of 2] <==\n" + cert_text
                             + f"\n==> {path} [2 of 2] <==\n" + text_of(request_der))


@pytest.mark.parametrize("form", ["der", "CERTIFICATE REQUEST"])
def test_bad_signature_is_reported(request_der, tmp_path, form):
    der = bad_signature(request_der)
    path = tmp_path / "bad"
    path.write_bytes(der if form == "der" else pem(der, form))
    result = run_show(path)
    check_error(result, path, "cannot show the certificate request: (SEC_ERROR_BAD_SIGNATURE)")
    assert result.stdout == ""


def test_labelled_request_that_is_not_one(tmp_path):
    cert = make_certificate(names=(("CN", "mislabelled.example"),), serial=4343)
    path = tmp_path / "mislabelled.pem"
    path.write_bytes(pem(cert.public_bytes(DER), "NEW CERTIFICATE REQUEST"))
    result = run_show(path)
    check_error(result, path, "cannot show the certificate request: (SEC_ERROR_BAD_DER)")
