"""python -m pkwrap verify: verdicts, output and exit codes."""

import datetime
import json
import subprocess
import sys

import pytest

import helpers
from cryptography import x509
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.serialization import Encoding
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

from shared_fixtures import run_tool


def run_verify(*args):
    return subprocess.run([sys.executable, "-P", "-m", "pkwrap", "verify", *map(str, args)],
                          capture_output=True, text=True, timeout=120, env=helpers.python_env())


def issue(subject, issuer=None, *, ca):
    key = ec.generate_private_key(ec.SECP256R1())
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, subject)])
    now = datetime.datetime.now(datetime.timezone.utc)
    builder = (x509.CertificateBuilder()
               .subject_name(name)
               .issuer_name(issuer[0].subject if issuer else name)
               .public_key(key.public_key())
               .serial_number(x509.random_serial_number())
               .not_valid_before(now - datetime.timedelta(days=1))
               .not_valid_after(now + datetime.timedelta(days=30))
               .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True))
    if not ca:
        builder = (builder
                   .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]), False)
                   .add_extension(x509.SubjectAlternativeName([x509.DNSName(subject)]), False))
    return builder.sign(issuer[1] if issuer else key, hashes.SHA256()), key


def tampered(der: bytes) -> bytes:
    """The certificate with one octet of its signature changed: the same
    issuer and serial number, another certificate."""
    altered = bytearray(der)
    altered[-5] ^= 0x01
    return bytes(altered)


@pytest.fixture(scope="module")
def chain_files(nopw_db, tmp_path_factory):
    """A copy of the database trusting a new root, and PEM files of a leaf
    under an intermediate the database does not hold."""
    directory = tmp_path_factory.mktemp("cli-verify")
    db = nopw_db.copy(directory / "db")
    root = issue("CLI Root", ca=True)
    inter = issue("CLI Intermediate", root, ca=True)
    leaf = issue("leaf.cli.example", inter, ca=False)
    run_tool("certutil", "-A", "-d", db.name, "-n", "cli root", "-t", "CT,C,C",
             input=root[0].public_bytes(Encoding.PEM))
    files = {"db": db}
    pem = {name: cert.public_bytes(Encoding.PEM) for name, (cert, _) in
           (("leaf", leaf), ("inter", inter))}
    for name, data in (("bundle.pem", pem["leaf"] + pem["inter"]), ("leaf.pem", pem["leaf"]),
                       ("server.der", nopw_db.certs["server"]),
                       ("expired.der", nopw_db.certs["expired"]),
                       ("tampered.der", tampered(nopw_db.certs["server"])),
                       ("garbage.pem", b"-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"),
                       ("bad-second.pem", pem["leaf"] + b"-----BEGIN CERTIFICATE-----\nMAA=\n"
                                                        b"-----END CERTIFICATE-----\n")):
        files[name] = directory / name
        files[name].write_bytes(data)
    return files


def test_valid(chain_files):
    db = chain_files["db"].name
    result = run_verify(chain_files["server.der"], "--db", db, "--usage", "sslserver",
                        "--host", "www.example.com")
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout == f"{chain_files['server.der']}: valid for sslserver\n"
    result = run_verify(chain_files["server.der"], "--db", db, "--usage", "sslserver",
                        "--usage", "sslclient")
    assert result.returncode == 0
    assert result.stdout.endswith(": valid for sslclient, sslserver\n")
    result = run_verify(chain_files["server.der"], "--db", db)
    assert result.returncode == 0
    assert "sslserver" in result.stdout and "sslca" not in result.stdout.split("valid for")[1]


def test_intermediates_from_the_same_file(chain_files):
    db = chain_files["db"].name
    result = run_verify(chain_files["bundle.pem"], "--db", db, "--usage", "sslserver",
                        "--host", "leaf.cli.example", "--log")
    assert result.returncode == 0, result
    assert result.stdout.splitlines() == [f"{chain_files['bundle.pem']}: valid for sslserver",
                                          "Validation Errors: 0"]
    result = run_verify(chain_files["leaf.pem"], "--db", db, "--usage", "sslserver", "--log")
    assert result.returncode == 3, result
    lines = result.stdout.splitlines()
    assert lines[0].startswith(f"{chain_files['leaf.pem']}: not valid: (SEC_ERROR_UNKNOWN_ISSUER)")
    assert lines[1] == "Validation Errors: 1"
    assert lines[2] == "Certificate at chain depth 0:"
    assert "    Validation Error #1:" in lines
    assert result.stderr == ""


@pytest.mark.parametrize("args, first_line", [
    (["server.der", "--usage", "sslca"], "not valid: (SEC_ERROR_INADEQUATE_KEY_USAGE)"),
    (["server.der", "--usage", "sslserver", "--host", "other.example"],
     "not valid: does not match host other.example"),
    (["expired.der", "--usage", "sslserver"], "not valid: (SEC_ERROR_EXPIRED_CERTIFICATE)"),
    (["server.der", "--usage", "sslserver", "--time", "2999-01-01T00:00:00Z"],
     "not valid: (SEC_ERROR_EXPIRED_CERTIFICATE)"),
    (["server.der", "--usage", "sslserver", "--time", "1000000000"],
     "not valid: (SEC_ERROR_EXPIRED_CERTIFICATE)"),
])
def test_not_valid(chain_files, args, first_line):
    result = run_verify(chain_files[args[0]], *args[1:], "--db", chain_files["db"].name)
    assert result.returncode == 3, result
    assert result.stdout.startswith(f"{chain_files[args[0]]}: {first_line}")
    assert len(result.stdout.splitlines()) == 1  # no log unless asked
    assert result.stderr == ""


@pytest.mark.parametrize("args, status, message", [
    (["garbage.pem"], 1, "pkwrap verify: {garbage.pem}: not a certificate: "),
    (["bad-second.pem"], 1, "pkwrap verify: {bad-second.pem} [2 of 2]: not a certificate: "),
    (["missing.der"], 1, "pkwrap verify: missing.der: No such file or directory"),
    (["server.der", "--db", "/nonexistent/db"], 1,
     "pkwrap verify: /nonexistent/db: cannot open the database: (SEC_ERROR_BAD_DATABASE)"),
    (["server.der", "--usage", "bogus"], 2, "argument --usage: invalid choice: 'bogus'"),
    (["server.der", "--time", "yesterday"], 2, "argument --time: must be an ISO 8601"),
    (["server.der", "--usage"], 2, "argument --usage: expected at least one argument"),
    # beyond the 64 bits of microseconds NSS counts in
    (["server.der", "--time", "-99999999999999999"], 2, "argument --time: must be an ISO 8601"),
    (["server.der", "--time", "9999999999999999"], 2, "argument --time: must be an ISO 8601"),
])
def test_bad_input_and_usage(chain_files, args, status, message):
    args = [str(chain_files.get(a, a)) for a in args]
    if "--db" not in args:
        args += ["--db", chain_files["db"].name]
    result = run_verify(*args)
    assert result.returncode == status, result
    assert result.stdout == ""
    last = result.stderr.splitlines()[-1]
    for name, path in chain_files.items():
        message = message.replace("{%s}" % name, str(path))
    assert message in last
    assert "Traceback" not in result.stderr
    if status == 1:
        assert len(result.stderr.splitlines()) == 1


def test_db_is_required(chain_files):
    result = run_verify(chain_files["server.der"])
    assert result.returncode == 2
    assert "the following arguments are required: --db" in result.stderr


def test_tampered_copy_of_a_held_certificate(chain_files):
    # NSS will not take a second certificate with the issuer and serial
    # number of one the database holds: it is a certificate, not a valid one
    result = run_verify(chain_files["tampered.der"], "--db", chain_files["db"].name)
    assert (result.returncode, result.stderr) == (3, ""), result
    assert result.stdout == (f"{chain_files['tampered.der']}: not valid: the database holds a "
                             "different certificate with the same issuer and serial number "
                             "(SEC_ERROR_REUSED_ISSUER_AND_SERIAL)\n")
    result = run_verify(chain_files["tampered.der"], "--db", chain_files["db"].name, "--json")
    assert result.returncode == 3, result
    verdict = json.loads(result.stdout)
    assert (verdict["valid"], verdict["usages"]) == (False, [])
    assert verdict["error"]["name"] == "SEC_ERROR_REUSED_ISSUER_AND_SERIAL"
