"""python -m pkwrap db create, add, trust, delete, crl and pkcs12 --export,
each checked with NSS's own tools (certutil, crlutil, pk12util) and
OpenSSL on the same database."""

import datetime
import re
import subprocess
import sys

import pytest
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.serialization import Encoding

import helpers
from shared_fixtures import run_tool

DB_CREATE_FILES = {"cert9.db", "key4.db"}


def run_cli(*args, input=""):
    return subprocess.run([sys.executable, "-P", "-m", "pkwrap", *map(str, args)],
                          capture_output=True, text=True, timeout=120, input=input,
                          env=helpers.python_env())


def tool(*args, input=None) -> str:
    return run_tool(*map(str, args), input=input).decode()


def nicknames_and_trust(db_name, password_file=None) -> dict:
    """nickname -> trust letters, as certutil -L lists them."""
    extra = ["-f", password_file] if password_file else []
    listing = tool("certutil", "-L", "-d", db_name, *extra).splitlines()[4:]
    return {line[:60].rstrip(): line[61:].strip() for line in listing if line.strip()}


def trust_words(db_name, nickname) -> dict:
    """The words of certutil -L -n's "Certificate Trust Flags" section."""
    text = tool("certutil", "-L", "-d", db_name, "-n", nickname)
    section = text[text.index("Certificate Trust Flags:"):].splitlines()[1:]
    words, current = {}, None
    for line in section:
        if not line.strip():
            break
        if line.strip().endswith("Flags:"):
            current = line.strip()[:-len(" Flags:")]
            words[current] = set()
        else:
            words[current].add(line.strip())
    return words


def check_failure(result, status, pattern):
    assert result.returncode == status, result
    assert "Traceback" not in result.stderr
    lines = [line for line in result.stderr.splitlines() if line.strip()]
    assert re.fullmatch(pattern, lines[-1]), result.stderr
    if status == 1:
        assert len([line for line in lines if not line.endswith(": ")]) == 1, result.stderr


def password_state(db_name, password):
    """(needs a login, whether password opens it), from a fresh interpreter."""
    result = helpers.run_python(
        "import sys, pkwrap\n"
        "pkwrap.nss_init(sys.argv[1])\n"
        "slot = pkwrap.get_internal_key_slot()\n"
        "print(slot.need_login(), slot.check_user_passwd(sys.argv[2]))\n", db_name, password)
    assert result.returncode == 0, result
    return tuple(word == "True" for word in result.stdout.split())


# ------------------------------------------------------------------ db create


@pytest.mark.parametrize("how", ["password file", "empty", "prompt"])
def test_db_create(tmp_path, how):
    directory = tmp_path / "new" / "db"
    password = "" if how == "empty" else "created password"
    pwfile = tmp_path / "pw.txt"
    pwfile.write_text(password + "\n")
    args = {"password file": ["--password-file", pwfile], "empty": ["--empty-password"],
            "prompt": []}[how]
    result = run_cli("db", "create", directory, *args, input=f"{password}\n{password}\n")
    assert (result.returncode, result.stdout) == (0, f"sql:{directory}: created"
                                                  + (" without a password" if how == "empty" else "") + "\n")
    assert DB_CREATE_FILES <= {p.name for p in directory.iterdir()}
    # certutil opens it, empty, and its key token has the password
    assert nicknames_and_trust(f"sql:{directory}", pwfile) == {}
    assert password_state(f"sql:{directory}", password) == (how != "empty", True)
    if how != "empty":
        assert password_state(f"sql:{directory}", "another")[1] is False
        assert password not in result.stdout + result.stderr


@pytest.mark.parametrize("args, input, pattern", [
    (["EXISTING"], "", r"pkwrap db create: EXISTING: a database is already there"),
    (["NEW"], "one\ntwo\n", r"pkwrap db create: NEW: the two passwords differ"),
    (["NEW"], "", r"pkwrap db create: NEW: no password given"),
    (["NEW", "--password-file", "MISSING"], "", r"pkwrap db create: MISSING: cannot read the password: .*"),
])
def test_db_create_refuses(nopw_db, tmp_path, args, input, pattern):
    replace = {"EXISTING": str(nopw_db.directory), "NEW": str(tmp_path / "db"),
               "MISSING": str(tmp_path / "missing.txt")}
    argv = [replace.get(a, a) for a in args]
    result = run_cli("db", "create", *argv, input=input)
    for word, value in replace.items():
        pattern = pattern.replace(word, re.escape(value))
    check_failure(result, 1, pattern)
    assert not (tmp_path / "db" / "cert9.db").exists()


def test_db_create_usage():
    check_failure(run_cli("db", "create", "x", "--empty-password", "--password-file", "f"), 2,
                  r".*argument --password-file: not allowed with argument --empty-password")


# ------------------------------------------------------------------ add, trust, delete


def pem(der):
    return x509.load_der_x509_certificate(der).public_bytes(Encoding.PEM)


@pytest.fixture
def db(cert_db, tmp_path):
    return cert_db.copy(tmp_path / "db")


def test_add_with_trust(db, openssl_certs, tmp_path):
    result = run_cli("add", openssl_certs["openssl-ca"].pem, "--db", db.name, "--nickname", "again",
                     "--trust", "CT,C,C", "--password-file", db.password_file)
    # the database holds that certificate under its own nickname already
    check_failure(result, 1, rf"pkwrap add: .*: {re.escape(db.name)} holds this certificate "
                             r"already, as 'openssl-ca'")
    bundle = tmp_path / "bundle.pem"
    new_ca = make_ca("Added Root")
    bundle.write_bytes(new_ca[0].public_bytes(Encoding.PEM) + make_ca("Second Root")[0].public_bytes(Encoding.PEM))
    result = run_cli("add", bundle, "--db", db.name, "--nickname", "added root", "--trust", "C,C,",
                     "--password-file", db.password_file)
    assert result.returncode == 0, result
    listed = nicknames_and_trust(db.name, db.password_file)
    assert listed["added root"] == "C,C,"
    second = [n for n in listed if n not in db.certs and n != "added root"]
    assert len(second) == 1 and "Second Root" in second[0] and listed[second[0]] == "C,C,"
    assert run_tool("certutil", "-L", "-d", db.name, "-n", "added root", "-r") == \
        new_ca[0].public_bytes(Encoding.DER)


def make_ca(name):
    from cryptography.hazmat.primitives.asymmetric import ec

    key = ec.generate_private_key(ec.SECP256R1())
    subject = x509.Name([x509.NameAttribute(x509.NameOID.COMMON_NAME, name),
                         x509.NameAttribute(x509.NameOID.ORGANIZATION_NAME, "pkwrap tests")])
    now = datetime.datetime.now(datetime.timezone.utc)
    cert = (x509.CertificateBuilder().subject_name(subject).issuer_name(subject)
            .public_key(key.public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(days=1))
            .not_valid_after(now + datetime.timedelta(days=30))
            .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
            .sign(key, hashes.SHA256()))
    return cert, key


@pytest.mark.parametrize("trust", ["CT,C,C", "P,,", "c,p,", ",,", "T,C,P"])
def test_trust_set_as_certutil_shows_it(db, trust):
    result = run_cli("trust", "aia", "--db", db.name, "--set", trust, "--password-file", db.password_file)
    assert result.returncode == 0, result
    shown = nicknames_and_trust(db.name, db.password_file)["aia"]
    assert shown == result.stdout.splitlines()[0].split(": ")[1]
    # certutil writes c and p only where no stronger letter implies them
    assert set(shown.replace(",", "")) == set(trust.replace(",", "")) - ({"c"} if "C" in trust or "T" in trust else set())
    words = trust_words(db.name, "aia")
    labels = {"SSL": "SSL", "Email": "S/MIME", "Object Signing": "JAR/XPI"}
    ours = {line.split(":")[0].strip(): line.split(": ", 1)[1] for line in result.stdout.splitlines()[1:]}
    for certutil_label, label in labels.items():
        expected = words.get(certutil_label, set())
        assert (set(ours[label].split(", ")) if ours[label] != "none" else set()) == expected


def test_trust_asks_for_the_password(db):
    # a password database: NSS asks, and the answer comes from standard input
    result = run_cli("trust", "aia", "--db", db.name, "--set", "P,,", input=db.password + "\n")
    assert result.returncode == 0, result
    assert nicknames_and_trust(db.name, db.password_file)["aia"] == "P,,"
    result = run_cli("trust", "aia", "--db", db.name, "--set", "C,,", input="wrong\n")
    check_failure(result, 1, rf"pkwrap trust: aia: cannot change the trust: .*")
    assert nicknames_and_trust(db.name, db.password_file)["aia"] == "P,,"


def test_delete(db):
    result = run_cli("delete", "aia", "--db", db.name, "--password-file", db.password_file)
    assert (result.returncode, result.stdout) == (0, f"aia: deleted from {db.name}\n")
    assert "aia" not in nicknames_and_trust(db.name, db.password_file)
    keys_before = tool("certutil", "-K", "-d", db.name, "-f", db.password_file)
    assert "NSS Certificate DB:server" in keys_before
    result = run_cli("delete", "server", "--db", db.name, "--keys", "--password-file", db.password_file)
    assert result.returncode == 0, result
    assert "server" not in nicknames_and_trust(db.name, db.password_file)
    keys_after = tool("certutil", "-K", "-d", db.name, "-f", db.password_file)
    assert len(keys_after.splitlines()) == len(keys_before.splitlines()) - 1
    assert "server" not in keys_after
    # a certificate without a key keeps its certificate when --keys finds none
    result = run_cli("delete", "crldp", "--db", db.name, "--keys", "--password-file", db.password_file)
    check_failure(result, 1, r"pkwrap delete: crldp: has no private key in the database")
    assert "crldp" in nicknames_and_trust(db.name, db.password_file)


@pytest.mark.parametrize("args, status, pattern", [
    (["add", "GARBAGE", "--nickname", "x"], 1, r"pkwrap add: GARBAGE: not a certificate: .*"),
    (["add", "MISSINGFILE", "--nickname", "x"], 1, r"pkwrap add: MISSINGFILE: No such file or directory"),
    (["add", "CA", "--nickname", "server"], 1, r"pkwrap add: CA: the nickname 'server' is taken in DB"),
    (["add", "CA", "--nickname", "x", "--trust", "CT,C"], 2, r".*argument --trust: must be three .*"),
    (["add", "CA", "--nickname", "x", "--trust", "Q,,"], 2, r".*argument --trust: must be three .*"),
    (["add", "CA", "--nickname", "x", "--trust", "C,,", "--password-file", "WRONG"], 1,
     r"pkwrap add: DB: cannot log in: \(SEC_ERROR_BAD_PASSWORD\) .*"),
    (["add", "CA", "--nickname", "x", "--trust", "C,,"], 1, r"pkwrap add: DB: no password given"),
    (["trust", "nobody"], 1, r"pkwrap trust: nobody: no certificate of that nickname in DB"),
    (["trust", "ca", "--set", "x,y,z"], 2, r".*argument --set: must be three .*"),
    (["delete", "nobody"], 1, r"pkwrap delete: nobody: no certificate of that nickname in DB"),
    (["trust", "ca", "--db", "sql:/nonexistent/pkwrap"], 1,
     r"pkwrap trust: sql:/nonexistent/pkwrap: cannot open the database: \(SEC_ERROR_BAD_DATABASE\) .*"),
    (["delete", "ca", "--db", "sql:/nonexistent/pkwrap"], 1,
     r"pkwrap delete: sql:/nonexistent/pkwrap: cannot open the database: .*"),
    (["add", "CA", "--nickname", "x", "--db", "sql:/nonexistent/pkwrap"], 1,
     r"pkwrap add: sql:/nonexistent/pkwrap: cannot open the database: .*"),
    (["delete", "server", "--keys"], 1, r"pkwrap delete: DB: no password given"),
])
def test_bad_input(db, tmp_path, args, status, pattern):
    garbage = tmp_path / "garbage.pem"
    garbage.write_bytes(b"-----BEGIN CERTIFICATE-----\n!!!not base64\n-----END CERTIFICATE-----\n")
    ca = tmp_path / "ca.pem"
    ca.write_bytes(make_ca("Bad Input Root")[0].public_bytes(Encoding.PEM))
    wrong = tmp_path / "wrong.txt"
    wrong.write_text("not the password\n")
    replace = {"GARBAGE": str(garbage), "MISSINGFILE": str(tmp_path / "missing.pem"), "CA": str(ca),
               "WRONG": str(wrong)}
    argv = [replace.get(a, a) for a in args]
    if "--db" not in argv:
        argv += ["--db", db.name]
    result = run_cli(*argv)
    for word, value in {**replace, "DB": db.name}.items():
        pattern = pattern.replace(word, re.escape(value))
    check_failure(result, status, pattern)
    assert nicknames_and_trust(db.name, db.password_file).keys() == db.certs.keys()


# ------------------------------------------------------------------ CRLs


def make_crl(issuer_cert, issuer_key, serials_and_reasons):
    now = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
    builder = (x509.CertificateRevocationListBuilder().issuer_name(issuer_cert.subject)
               .last_update(now - datetime.timedelta(hours=1))
               .next_update(now + datetime.timedelta(days=7)))
    for serial, reason in serials_and_reasons:
        entry = x509.RevokedCertificateBuilder().serial_number(serial).revocation_date(now)
        if reason is not None:
            entry = entry.add_extension(x509.CRLReason(reason), critical=False)
        builder = builder.add_revoked_certificate(entry.build())
    return builder.sign(issuer_key, hashes.SHA256())


@pytest.mark.parametrize("encoding", [Encoding.PEM, Encoding.DER])
def test_crl_import_and_list(db, openssl_certs, tmp_path, encoding):
    issuer = x509.load_der_x509_certificate(openssl_certs["openssl-ca"].der)
    key = serialization.load_pem_private_key(openssl_certs["openssl-ca"].key.read_bytes(), None)
    crl = make_crl(issuer, key, [(3, x509.ReasonFlags.key_compromise), (4, None)])
    path = tmp_path / "ca.crl"
    path.write_bytes(crl.public_bytes(encoding))
    assert run_cli("crl", "list", "--db", db.name).stdout == tool("crlutil", "-L", "-d", db.name)
    result = run_cli("crl", "import", path, "--db", db.name, "--password-file", db.password_file)
    assert result.returncode == 0, result
    listed = run_cli("crl", "list", "--db", db.name)
    assert listed.returncode == 0, listed
    assert listed.stdout == tool("crlutil", "-L", "-d", db.name)
    assert "openssl-ca" in listed.stdout
    # show prints the CRL's own text
    shown = run_cli("show", path)
    assert shown.returncode == 0, shown
    assert shown.stdout.startswith(f"Issuer:      {issuer.subject.rfc4514_string()}\n")
    assert "Serial Number: 3 (0x3)" in shown.stdout and "Serial Number: 4 (0x4)" in shown.stdout
    assert "crlEntryReasonKeyCompromise" in shown.stdout


def test_crl_errors(db, tmp_path):
    stranger, key = make_ca("Stranger")
    crl = tmp_path / "stranger.crl"
    crl.write_bytes(make_crl(stranger, key, [(1, None)]).public_bytes(Encoding.PEM))
    garbage = tmp_path / "garbage.crl"
    garbage.write_bytes(b"-----BEGIN X509 CRL-----\n@@@\n-----END X509 CRL-----\n")
    result = run_cli("crl", "import", crl, "--db", db.name, "--password-file", db.password_file)
    check_failure(result, 1, rf"pkwrap crl import: {re.escape(str(crl))}: cannot import the CRL: .*")
    result = run_cli("crl", "import", garbage, "--db", db.name)
    check_failure(result, 1, rf"pkwrap crl import: {re.escape(str(garbage))}: not a CRL: .*")
    assert tool("crlutil", "-L", "-d", db.name) == run_cli("crl", "list", "--db", db.name).stdout


# ------------------------------------------------------------------ pkcs12 --export


@pytest.mark.parametrize("legacy", [False, True])
def test_pkcs12_export(db, tmp_path, legacy):
    out = tmp_path / "server.p12"
    p12_password = tmp_path / "p12.txt"
    p12_password.write_text("export password\n")
    result = run_cli("pkcs12", "--export", "server", "--db", db.name, "-o", out,
                     "--password-file", p12_password, "--db-password-file", db.password_file,
                     *(["--legacy"] if legacy else []))
    assert (result.returncode, result.stderr) == (0, ""), result
    assert out.stat().st_mode & 0o077 == 0
    listing = tool("pk12util", "-l", out, "-W", "export password")
    assert "Friendly Name: server" in listing
    if legacy:
        assert "PKCS #12 V2 PBE With SHA-1 And 3KEY Triple DES-CBC" in listing
        return
    assert "PKCS #5 Password Based Encryption v2" in listing and "AES-256-CBC" in listing
    info = subprocess.run(["openssl", "pkcs12", "-info", "-in", str(out), "-passin",
                           "pass:export password", "-nokeys", "-nocerts"],
                          capture_output=True, text=True, env=helpers.tool_env())
    assert info.returncode == 0, info.stderr
    assert re.search(r"Shrouded Keybag: PBES2, PBKDF2, AES-256-CBC, Iteration \d+", info.stderr)
    iterations = int(re.search(r"Shrouded Keybag: .*Iteration (\d+)", info.stderr).group(1))
    assert iterations >= 10000
    assert "PKCS7 Encrypted data: PBES2, PBKDF2, AES-256-CBC" in info.stderr
    # and pkwrap reads it back
    back = run_cli("pkcs12", out, "--password-file", p12_password)
    assert back.returncode == 0 and re.search(r"Friendly Name: +server\n", back.stdout)


@pytest.mark.parametrize("args, status, pattern", [
    (["--export", "nobody"], 1, r"pkwrap pkcs12: nobody: cannot export: failed to find certs .*"),
    (["--export", "crldp"], 1, r"pkwrap pkcs12: crldp: cannot export: no certs with keys .*"),
    (["--export", "server", "--import"], 2, r".*--export takes no --import"),
    (["--export", "server", "-o", "OUT", "--db", "sql:/nonexistent/pkwrap"], 1,
     r"pkwrap pkcs12: sql:/nonexistent/pkwrap: cannot open the database: .*"),
])
def test_pkcs12_export_errors(db, tmp_path, args, status, pattern):
    p12_password = tmp_path / "p12.txt"
    p12_password.write_text("export password\n")
    argv = [str(tmp_path / "out.p12") if a == "OUT" else a for a in args]
    if "-o" not in argv:
        argv += ["-o", str(tmp_path / "out.p12")]
    if "--db" not in argv:
        argv += ["--db", db.name]
    result = run_cli("pkcs12", *argv, "--password-file", p12_password,
                     "--db-password-file", db.password_file)
    check_failure(result, status, pattern)
    assert not (tmp_path / "out.p12").exists()
