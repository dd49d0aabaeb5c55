"""python -m pkwrap pkcs12: printing and importing PKCS #12 files, the
passwords, nickname collisions, errors and exit codes."""

import subprocess
import sys

import pytest

import helpers
import pkwrap
from pkcs12._p12 import COLLIDING_NICKNAME, PASSWORD, export_p12, make_material


def run_pkcs12(*args, input=None):
    return subprocess.run([sys.executable, "-P", "-m", "pkwrap", "pkcs12", *map(str, args)],
                          capture_output=True, text=True, timeout=120, input=input,
                          env=helpers.python_env())


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    directory = tmp_path_factory.mktemp("cli-pkcs12")
    m = make_material(directory)
    made = {
        "leaf": export_p12(m, "leaf", m.leaf, m.leaf_key, ("-name", "cli leaf", "-certfile", "{ca}"),
                           PASSWORD, "cli leaf", True, 2),
        "colliding": export_p12(m, "colliding", m.other, m.other_key, ("-name", COLLIDING_NICKNAME),
                                PASSWORD, COLLIDING_NICKNAME, True, 1),
    }
    paths = {name: f.path for name, f in made.items()}
    for name, text in (("password", PASSWORD), ("wrong", "not it"), ("unreadable", None)):
        path = directory / f"{name}.txt"
        if text is None:
            path.write_bytes(b"\xff\xfe bad utf-8\n")
        else:
            path.write_text(text + "\n")
        paths[name] = path
    paths["missing"] = directory / "missing.p12"
    return paths


def expected_text(path, indent=4):
    if not pkwrap.nss_is_initialized():
        pkwrap.nss_init_nodb()
    return pkwrap.indented_format(pkwrap.PKCS12Decoder(str(path), PASSWORD).format_lines(), indent)


@pytest.mark.parametrize("indent", [None, 2])
def test_print(files, indent):
    extra = [] if indent is None else ["--indent", indent]
    result = run_pkcs12(files["leaf"], "--password-file", files["password"], *extra)
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout == expected_text(files["leaf"], indent or 4) + "\n"
    assert result.stdout.startswith("3 PKCS12 Decode Items:\nItem 1:\n")


def test_password_prompt(files):
    # without a terminal getpass reads standard input
    result = run_pkcs12(files["leaf"], input=PASSWORD + "\n")
    assert result.returncode == 0, result.stderr
    assert result.stdout == expected_text(files["leaf"]) + "\n"
    assert PASSWORD not in result.stdout + result.stderr
    result = run_pkcs12(files["leaf"], input="")
    assert result.returncode == 1
    assert result.stderr.splitlines()[-1] == f"pkwrap pkcs12: {files['leaf']}: no password given"


@pytest.mark.parametrize("args, status, message", [
    (["leaf", "--password-file", "wrong"], 1,
     "pkwrap pkcs12: {leaf}: cannot decode: (SEC_ERROR_BAD_PASSWORD)"),
    (["password", "--password-file", "password"], 1, "pkwrap pkcs12: {password}: cannot decode: "),
    (["missing", "--password-file", "password"], 1,
     "pkwrap pkcs12: {missing}: No such file or directory"),
    (["leaf", "--password-file", "missing"], 1,
     "pkwrap pkcs12: {missing}: cannot read the password: No such file or directory"),
    (["leaf", "--password-file", "unreadable"], 1,
     "pkwrap pkcs12: {unreadable}: cannot read the password: "),
    (["leaf", "--password-file", "password", "--import", "--db", "/nonexistent/db"], 1,
     "pkwrap pkcs12: /nonexistent/db: cannot open the database: (SEC_ERROR_BAD_DATABASE)"),
    (["leaf", "--password-file", "password", "--nickname", "x"], 2, "--nickname needs --import"),
    (["leaf", "--password-file", "password", "--db", "x"], 2, "--db needs --import"),
    (["leaf", "--password-file", "password", "--import"], 2, "--import needs --db"),
    (["leaf", "--indent", "-1"], 2, "argument --indent: must be a whole number"),
])
def test_bad_input_and_usage(files, args, status, message):
    result = run_pkcs12(*(files.get(a, a) for a in args))
    assert result.returncode == status, result
    assert result.stdout == ""
    for name, path in files.items():
        message = message.replace("{%s}" % name, str(path))
    assert message in result.stderr.splitlines()[-1]
    assert "Traceback" not in result.stderr
    if status == 1:
        assert len(result.stderr.splitlines()) == 1


def nicknames(db):
    return [line[:60].strip() for line in db.certutil("-L").splitlines()[4:] if line.strip()]


def test_import(nopw_db, files, tmp_path):
    db = nopw_db.copy(tmp_path / "db")
    result = run_pkcs12(files["leaf"], "--password-file", files["password"], "--import",
                        "--db", db.name)
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout == f"{files['leaf']}: imported 2 certificates and 1 key into {db.name}\n"
    added = set(nicknames(db)) - set(nopw_db.certs)
    # the CA of the file has no friendly name: NSS names it after its subject
    assert added == {"cli leaf", "PKCS12 Test CA - pkwrap tests"}
    assert "cli leaf" in db.certutil("-K")


@pytest.mark.parametrize("nickname, status, message", [
    (None, 1, "cannot import: the nickname 'server' is taken by another certificate in {db}; "
              "choose another with --nickname"),
    ("server", 1, "cannot import: the nickname 'server' is taken by another certificate in {db} "
                  "too; choose another with --nickname"),
    ("collision renamed", 0, None),
])
def test_import_collision(nopw_db, files, tmp_path, nickname, status, message):
    db = nopw_db.copy(tmp_path / "db")
    extra = [] if nickname is None else ["--nickname", nickname]
    result = run_pkcs12(files["colliding"], "--password-file", files["password"], "--import",
                        "--db", db.name, *extra)
    assert result.returncode == status, result
    if message is None:
        assert result.stderr == ""
        assert nicknames(db) == [*nopw_db.certs, nickname]
    else:
        assert result.stdout == ""
        assert result.stderr == (f"pkwrap pkcs12: {files['colliding']}: "
                                 + message.replace("{db}", db.name) + "\n")
        assert nicknames(db) == list(nopw_db.certs)


@pytest.mark.parametrize("password_file, status, message", [
    ("db", 0, None),
    (None, 1, "cannot import: {db} needs its password: give it with --db-password-file"),
    ("wrong", 1, "cannot import: the password of {db} is wrong"),
])
def test_import_into_password_database(cert_db, files, tmp_path, password_file, status, message):
    db = cert_db.copy(tmp_path / "db")
    extra = []
    if password_file is not None:
        extra = ["--db-password-file", db.password_file if password_file == "db" else files[password_file]]
    result = run_pkcs12(files["leaf"], "--password-file", files["password"], "--import",
                        "--db", db.name, *extra)
    assert result.returncode == status, result
    if message is None:
        assert "cli leaf" in nicknames(db)
    else:
        assert result.stderr == (f"pkwrap pkcs12: {files['leaf']}: "
                                 + message.replace("{db}", db.name) + "\n")
        assert "cli leaf" not in nicknames(db)
