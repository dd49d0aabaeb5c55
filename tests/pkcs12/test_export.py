"""pkcs12_export: a nickname's certificates with their keys as PKCS #12 data,
read back by the cryptography package and by openssl.

NSS runs in a fresh interpreter for each database it opens.  Its exports
derive their keys with 600,000 PBE iterations, which this NSS fixes (it
reads no NSS_PBE_DEFAULT_ITERATION_COUNT or other variable to lower it), so
there are few exports and each one serves several checks.
"""

import json
import re
import subprocess
import warnings

import pytest
from cryptography import x509
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.serialization import pkcs12

import helpers
from helpers import run_python
from shared_fixtures import run_tool

import pkwrap

EXPORT = """
import json, sys
import pkwrap

db, out, request = sys.argv[1], sys.argv[2], json.loads(sys.argv[3])
pkwrap.nss_init(db)
calls = []

def password(slot, retry, *user_data):
    calls.append(list(user_data))
    return None if retry else user_data[0]

pkwrap.set_password_callback(password)
kwargs = {k: getattr(pkwrap, v) if isinstance(v, str) else v for k, v in request["ciphers"].items()}
if request["pin_args"] is not None:
    kwargs["pin_args"] = tuple(request["pin_args"])
data = pkwrap.pkcs12_export("server", request["password"], **kwargs)
assert type(data) is bytes
open(out, "wb").write(data)
print(json.dumps({"calls": calls, "fips": pkwrap.is_fips()}))
"""

EXPORTS = {
    # the password database: its password reaches the callback as user data
    "defaults": dict(
        db="cert_db", fips=False, password="pässwörd €", ciphers={}, pin_args=True,
        bags=["PKCS7 Data", "Shrouded Keybag: pbeWithSHA1And3-KeyTripleDES-CBC",
              "PKCS7 Encrypted data: pbeWithSHA1And40BitRC2-CBC", "Certificate bag",
              "Certificate bag"]),
    # cert_cipher 0: the certificates go unencrypted into the key safe
    "aes keys, plain certs": dict(
        db="nopw_db", fips=False, password="export password", pin_args=False,
        ciphers={"key_cipher": "SEC_OID_AES_256_CBC", "cert_cipher": 0},
        bags=["PKCS7 Data", "Certificate bag", "Certificate bag",
              "Shrouded Keybag: PBES2, PBKDF2, AES-256-CBC"]),
    # FIPS mode forbids RC2, and the default leaves the certificates plain
    "fips defaults": dict(
        db="cert_db", fips=True, password="export password", ciphers={}, pin_args=True,
        bags=["PKCS7 Data", "Certificate bag", "Certificate bag",
              "Shrouded Keybag: pbeWithSHA1And3-KeyTripleDES-CBC"]),
}


def openssl_pkcs12(path, password, *args):
    """openssl pkcs12 on the file; its stdout and stderr.  -legacy lets it
    decrypt RC2, as NSS's default writes it."""
    proc = subprocess.run(["openssl", "pkcs12", "-legacy", "-in", path, "-passin",
                           f"pass:{password}", *args], capture_output=True, text=True,
                          env=helpers.tool_env())
    assert proc.returncode == 0, proc.stderr
    return proc.stdout, proc.stderr


def public_der(key):
    return key.public_key().public_bytes(serialization.Encoding.DER,
                                         serialization.PublicFormat.SubjectPublicKeyInfo)


@pytest.mark.parametrize("case", EXPORTS)
def test_export_reads_back(request, tmp_path, case):
    spec = EXPORTS[case]
    source = request.getfixturevalue(spec["db"])
    db = source.copy(tmp_path / "db")
    if spec["fips"]:
        run_tool("modutil", "-fips", "true", "-dbdir", db.name, "-force")
    pin_args = [db.password, "user data", 7] if spec["pin_args"] else None
    out = tmp_path / "export.p12"
    result = run_python(EXPORT, db.name, str(out), json.dumps(
        {"password": spec["password"], "ciphers": spec["ciphers"], "pin_args": pin_args}))
    assert result.returncode == 0, result.stderr
    report = json.loads(result.stdout)
    assert report["fips"] is spec["fips"]
    if pin_args:
        assert report["calls"] and all(call == pin_args for call in report["calls"])
    else:
        assert report["calls"] == []

    # openssl checks the MAC with the password and shows the safes' layout
    _, info = openssl_pkcs12(out, spec["password"], "-info", "-noout")
    bags = [re.sub(r", Iteration \d+.*$", "", line) for line in info.splitlines()
            if line and not line.startswith("MAC")]
    assert bags == spec["bags"]

    data = out.read_bytes()
    with warnings.catch_warnings():
        # NSS writes indefinite lengths (BER), which cryptography reads with a warning
        warnings.filterwarnings("ignore", "PKCS#12 bundle could not be parsed as DER")
        loaded = pkcs12.load_pkcs12(data, spec["password"].encode())
    server = loaded.cert.certificate
    assert server.public_bytes(serialization.Encoding.DER) == db.certs["server"]
    assert loaded.cert.friendly_name == b"server"
    assert public_der(loaded.key) == server.public_key().public_bytes(
        serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)
    # the chain comes along
    assert [(c.certificate.public_bytes(serialization.Encoding.DER), c.friendly_name)
            for c in loaded.additional_certs] == [(db.certs["ca"], b"ca")]

    pem, _ = openssl_pkcs12(out, spec["password"], "-nodes")
    assert {c.public_bytes(serialization.Encoding.DER)
            for c in x509.load_pem_x509_certificates(pem.encode())} == {db.certs["server"],
                                                                         db.certs["ca"]}
    key_pem = re.search(r"-----BEGIN PRIVATE KEY-----.*?-----END PRIVATE KEY-----", pem, re.S)
    key = serialization.load_pem_private_key(key_pem.group(0).encode(), None)
    assert key.private_numbers() == loaded.key.private_numbers()


ERRORS = """
import json, sys
import pkwrap

def outcome(*args, **kwargs):
    try:
        pkwrap.pkcs12_export(*args, **kwargs)
    except Exception as e:
        return [type(e).__name__, str(e), getattr(e, "errno", None)]
    return None

result = {"before init": outcome("server", "pw")}
pkwrap.nss_init(sys.argv[1])
# no callback: the key cannot be read from the locked token
result["no password"] = outcome("server", "pw")
pkwrap.set_password_callback(lambda slot, retry, *user_data: None if retry else user_data[0])
result["unknown"] = outcome("no such cert", "pw", pin_args=(sys.argv[2],))
result["unknown, not ascii"] = outcome("sérvér ☃", "pw", pin_args=(sys.argv[2],))
result["keyless ca"] = outcome("openssl-ca", "pw", pin_args=(sys.argv[2],))
result["keyless leaf"] = outcome("aia", "pw", pin_args=(sys.argv[2],))
result["pin_args list"] = outcome("server", "pw", pin_args=[1])
print(json.dumps(result))
"""


@pytest.fixture(scope="module")
def export_errors(cert_db, tmp_path_factory):
    db = cert_db.copy(tmp_path_factory.mktemp("export-errors"))
    result = run_python(ERRORS, db.name, db.password)
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


@pytest.mark.parametrize("case, error, text, code", [
    ("unknown", "ValueError", 'failed to find certs for nickname = "no such cert"', None),
    ("unknown, not ascii", "ValueError", 'failed to find certs for nickname = "sérvér ☃"', None),
    ("keyless ca", "ValueError", 'no certs with keys for nickname = "openssl-ca"', None),
    ("keyless leaf", "ValueError", 'no certs with keys for nickname = "aia"', None),
    ("pin_args list", "TypeError", "must be tuple or None, not list", None),
    ("no password", "NSPRError", "add cert and key failed", "SEC_ERROR_PKCS12_UNABLE_TO_EXPORT_KEY"),
    ("before init", "NSPRError", None, "SEC_ERROR_NOT_INITIALIZED"),
])
def test_export_errors(export_errors, case, error, text, code):
    name, message, errno = export_errors[case]
    assert name == error
    if code is None:
        assert message == text
    else:
        assert pkwrap.error.lookup_error(errno)[0] == code
        if text is not None:
            assert message.endswith(f": {text}")


@pytest.mark.parametrize("kwargs, raises", [
    ({"nickname": "no such cert", "pkcs12_password": "pw"}, ValueError),
    ({"nickname": "no such cert", "pkcs12_password": "pw", "pin_args": [1]}, TypeError),
    ({"nickname": "no such cert", "pkcs12_password": "pw", "key_cipher": "3des"}, TypeError),
])
def test_export_error_paths_release_everything(nss, kwargs, raises):
    helpers.assert_no_leak(pkwrap.pkcs12_export, raises=raises, rounds=200, **kwargs)


CONVERSION = """
import ctypes, json, sys
import pkwrap

convert = ctypes.CDLL("libnssutil3.so").PORT_UCS2_ASCIIConversion_Util
convert.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_uint, ctypes.c_char_p, ctypes.c_uint,
                    ctypes.POINTER(ctypes.c_uint), ctypes.c_int]

def run(to_unicode, data, swap):
    source = ctypes.create_string_buffer(data, len(data))
    out, length = ctypes.create_string_buffer(64), ctypes.c_uint()
    ok = convert(to_unicode, source, len(data), out, len(out), ctypes.byref(length), swap)
    assert source.raw == data, "the input was changed"
    return out.raw[:length.value].hex() if ok else None

cases = [(t, bytes.fromhex(d), s) for t, d, s in json.loads(sys.argv[1])]
result = {"before": run(*cases[0])}
pkwrap.nss_init_nodb()
try:
    pkwrap.pkcs12_export("no such cert", "pw")
except ValueError:
    pass
result["installed"] = [run(*case) for case in cases]
print(json.dumps(result))
"""

# (to_unicode, input, swap_bytes) -> output; NSS's UCS-2 is big-endian
CONVERSIONS = [
    ((1, "41c3a9", 0), "004100e9"),
    ((1, "41c3a9", 1), "004100e9"),
    ((0, "004100e9", 0), "41c3a9"),
    ((0, "4100e900", 1), "41c3a9"),
    ((0, "3dd83ade", 1), "f09f98ba"),  # a surrogate pair, little-endian
    ((0, "410000", 1), None),  # odd length
    ((0, "", 1), ""),
]


def test_export_installs_the_ucs2_conversion():
    result = run_python(CONVERSION, json.dumps([case for case, _ in CONVERSIONS]))
    assert result.returncode == 0, result.stderr
    report = json.loads(result.stdout)
    assert report["before"] is None  # NSS has no conversion of its own
    assert report["installed"] == [expected for _, expected in CONVERSIONS]
