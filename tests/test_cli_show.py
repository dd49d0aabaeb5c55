"""python -m pkwrap show: the full text of certificates."""

import base64
import json
import datetime
import subprocess
import sys

import pytest

import helpers
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ed448, ed25519
from helpers import make_certificate
from keys._capi import nss_reads_key_of

import pkwrap

DER, PEM = serialization.Encoding.DER, serialization.Encoding.PEM

# the expected texts are rendered in this process
pytestmark = pytest.mark.usefixtures("nss")


def run_show(*args, **kwargs):
    kwargs.setdefault("env", helpers.python_env())
    return subprocess.run([sys.executable, "-P", "-m", "pkwrap", "show", *map(str, args)],
                          capture_output=True, text=True, timeout=120, **kwargs)


@pytest.fixture(scope="module")
def certs():
    """Three certificates with distinct subjects."""
    return [make_certificate(names=(("CN", f"show {i}.example"), ("O", "Show Org")), serial=100 + i,
                             extensions=((x509.BasicConstraints(ca=i == 0, path_length=None),
                                          True),))
            for i in range(3)]


def text_of(cert, indent=4):
    pkwrap_cert = pkwrap.Certificate(cert.public_bytes(DER))
    return pkwrap_cert.format(0, indent) + "\n"


def write(tmp_path, name, data):
    path = tmp_path / name
    path.write_bytes(data)
    return path


def check_error(result, path, pattern):
    assert result.returncode == 1
    assert "Traceback" not in result.stderr
    lines = result.stderr.splitlines()
    assert len(lines) == 1, result.stderr
    assert lines[0].startswith(f"pkwrap show: {path}: "), lines[0]
    assert pattern in lines[0]


@pytest.mark.parametrize("encoding", ["der", "pem", "base64"])
def test_one_certificate(certs, tmp_path, encoding):
    der = certs[0].public_bytes(DER)
    data = {"der": der, "pem": b"a comment first\n" + certs[0].public_bytes(PEM),
            "base64": base64.encodebytes(der)}[encoding]
    result = run_show(write(tmp_path, f"cert.{encoding}", data))
    assert result.returncode == 0, result.stderr
    assert result.stdout == text_of(certs[0])
    assert result.stdout.startswith("Data:\n        Version:       3 (0x2)\n")


def test_bundle_and_several_files(certs, tmp_path):
    bundle = write(tmp_path, "bundle.pem", b"".join(c.public_bytes(PEM) for c in certs))
    single = write(tmp_path, "single.der", certs[1].public_bytes(DER))
    result = run_show(bundle, single)
    assert result.returncode == 0, result.stderr
    expected = ""
    for i, cert in enumerate(certs, 1):
        expected += f"==> {bundle} [{i} of 3] <==\n" + text_of(cert) + "\n"
    expected += f"==> {single} <==\n" + text_of(certs[1])
    assert result.stdout == expected


def test_standard_input_and_options(certs):
    cert = certs[2]
    result = run_show("--fingerprints", "--indent", "2", "-", input=cert.public_bytes(PEM).decode())
    assert result.returncode == 0, result.stderr
    text = result.stdout.splitlines()
    assert "\n".join(text[:-3]) + "\n" == text_of(cert, 2)
    digest = cert.fingerprint(hashes.SHA256()).hex(":")
    assert text[-3] == "    Fingerprint (SHA256):"
    assert text[-2:] == ["      " + digest[:47] + ":", "      " + digest[48:]]


def test_other_der_falls_back_to_the_dump(tmp_path):
    from cryptography.hazmat.primitives.asymmetric import ec

    key = ec.generate_private_key(ec.SECP256R1()).public_key()
    spki = key.public_bytes(PEM, serialization.PublicFormat.SubjectPublicKeyInfo)
    path = write(tmp_path, "key.pem", spki)
    result = run_show(path)
    dumped = subprocess.run([sys.executable, "-P", "-m", "pkwrap", "dump", str(path)],
                            capture_output=True, text=True, timeout=120, env=helpers.python_env())
    assert result.returncode == 0, result.stderr
    assert result.stdout == dumped.stdout
    assert result.stdout.startswith("SEQUENCE (2 elements)\n")


def private_key_files():
    """(name, PEM or DER octets, the secret's value, expected lines) for
    each form of private key file."""
    from cryptography.hazmat.primitives.asymmetric import ec, rsa

    rsa_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    ec_key = ec.generate_private_key(ec.SECP384R1())
    pkcs8, traditional = serialization.PrivateFormat.PKCS8, serialization.PrivateFormat.TraditionalOpenSSL
    plain, encrypted = serialization.NoEncryption(), serialization.BestAvailableEncryption(b"pw")
    rsa_lines = ["Algorithm: PKCS #1 RSA Encryption", "Size:      2048 bits"]
    ec_lines = ["Algorithm: X9.62 elliptic curve public key", "Curve:     SECG elliptic curve secp384r1"]
    d = rsa_key.private_numbers().d.to_bytes(256, "big")
    s = ec_key.private_numbers().private_value.to_bytes(48, "big")
    return [
        ("rsa pkcs8", rsa_key.private_bytes(PEM, pkcs8, plain), d, ["Format:    PKCS #8", *rsa_lines]),
        ("rsa pkcs8 der", rsa_key.private_bytes(DER, pkcs8, plain), d, ["Format:    PKCS #8", *rsa_lines]),
        ("rsa pkcs1", rsa_key.private_bytes(PEM, traditional, plain), d, ["Format:    PKCS #1", *rsa_lines]),
        ("ec pkcs8", ec_key.private_bytes(PEM, pkcs8, plain), s, ["Format:    PKCS #8", *ec_lines]),
        ("ec sec1", ec_key.private_bytes(PEM, traditional, plain), s, ["Format:    SEC 1", *ec_lines]),
        ("ec sec1 der", ec_key.private_bytes(DER, traditional, plain), s, ["Format:    SEC 1", *ec_lines]),
        ("rsa pkcs8 encrypted", rsa_key.private_bytes(PEM, pkcs8, encrypted), d,
         ["Format:     PKCS #8, encrypted", "Encryption: PKCS #5 Password Based Encryption v2"]),
        ("ec sec1 encrypted", ec_key.private_bytes(PEM, traditional, encrypted), s,
         ["Format:    SEC 1, PEM-encrypted (AES-256-CBC)", "Algorithm: X9.62 elliptic curve public key"]),
    ]


def test_private_key_files_show_what_they_are_not_the_secret(tmp_path):
    for name, data, secret, expected in private_key_files():
        path = write(tmp_path, name.replace(" ", "-"), data)
        for args in ([path], ["--json", path]):
            result = run_show(*args)
            assert (result.returncode, result.stderr) == (0, ""), name
            # the secret neither in hex nor in decimal
            flat = "".join(result.stdout.replace(":", "").split())
            assert secret.hex()[:16] not in flat and str(int.from_bytes(secret, "big"))[:16] not in flat
        lines = run_show(path).stdout.splitlines()
        assert lines[0] in ("Private Key:", "Encrypted Private Key:"), name
        for line in expected:
            assert any(text.strip().startswith(line) for text in lines), (name, line, lines)
        shown = json.loads(run_show("--json", path).stdout)["objects"][0]
        assert shown["kind"] == "private-key"
        assert shown["private_key"]["encrypted"] == ("encrypted" in name)
        assert shown["private_key"]["size"] == (2048 if name.startswith("rsa") and "encrypted" not in name
                                                else None)


@pytest.mark.parametrize("data, message", [
    (b"this is plain text, not DER\n", "not a certificate or a DER, PEM or base64 ASN.1 object ("),
    (b"", "not a certificate or a DER, PEM or base64 ASN.1 object ("),
    (b"\x30\x84\xff\xff\xff\xff\x02\x01", "not a certificate or a DER, PEM or base64 ASN.1 object ("),
    (b"-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n",
     "not a certificate or a DER, PEM or base64 ASN.1 object ("),
])
def test_bad_input(tmp_path, data, message):
    path = write(tmp_path, "bad.bin", data)
    result = run_show(path)
    check_error(result, path, message)
    assert result.stdout == ""


def test_damaged_block_in_a_bundle(certs, tmp_path):
    damaged = b"-----BEGIN CERTIFICATE-----\nMAM=\n-----END CERTIFICATE-----\n"
    bundle = write(tmp_path, "bundle.pem", certs[0].public_bytes(PEM) + damaged)
    result = run_show(bundle)
    check_error(result, f"{bundle} [2 of 2]", "not a certificate or a DER, PEM or base64 ASN.1 object (")
    assert result.stdout == f"==> {bundle} [1 of 2] <==\n" + text_of(certs[0])


def test_missing_file_among_good_ones(certs, tmp_path):
    good = write(tmp_path, "good.der", certs[0].public_bytes(DER))
    missing = tmp_path / "absent.der"
    result = run_show(missing, good)
    check_error(result, missing, "No such file or directory")
    assert result.stdout.startswith(f"==> {good} <==\nData:\n")


@pytest.mark.parametrize("make", [ed25519.Ed25519PrivateKey.generate, ed448.Ed448PrivateKey.generate],
                         ids=["Ed25519", "Ed448"])
def test_certificate_with_an_edwards_key(tmp_path, make):
    """Shown where NSS reads the key, else an error naming the file."""
    key = make()
    name = x509.Name([x509.NameAttribute(x509.NameOID.COMMON_NAME, "edwards")])
    der = (x509.CertificateBuilder().subject_name(name).issuer_name(name)
           .public_key(key.public_key()).serial_number(7)
           .not_valid_before(datetime.datetime(2020, 1, 1))
           .not_valid_after(datetime.datetime(2030, 1, 1)).sign(key, None)).public_bytes(DER)
    path = write(tmp_path, "edwards.der", der)
    result = run_show(path)
    if nss_reads_key_of(der):
        assert result.returncode == 0, result.stderr
        assert "EdDSA Public Key:" in result.stdout
    else:
        check_error(result, path, "cannot show the certificate: (SEC_ERROR_UNSUPPORTED_KEYALG)")


def test_usage_errors():
    result = run_show()
    assert result.returncode == 2
    assert "Traceback" not in result.stderr
    assert result.stderr.splitlines()[-1].startswith("python -m pkwrap show: error: ")
