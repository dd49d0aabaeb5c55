"""python -m pkwrap list: a database's certificates as certutil -L lists them."""

import fcntl
import os
import pty
import re
import select
import signal
import subprocess
import sys
import termios

import pytest

import helpers

# certutil -M trust for the certificates without keys: every letter
# certutil shows, alone and together
TRUST_CHANGES = {"aki-keyid": "p,p,p", "aki-full": "c,c,c", "crldp": "T,,Tw",
                 "aia": "P,CT,w", "v1": ",,P"}


def run_list(*args, input=None):
    return subprocess.run([sys.executable, "-P", "-m", "pkwrap", "list", *map(str, args)],
                          capture_output=True, text=True, timeout=120, input=input,
                          env=helpers.python_env())


@pytest.fixture(scope="module")
def trust_db(cert_db, tmp_path_factory):
    db = cert_db.copy(tmp_path_factory.mktemp("cli-list"))
    for nickname, trust in TRUST_CHANGES.items():
        db.certutil("-M", "-n", nickname, "-t", trust)
    return db


@pytest.mark.parametrize("which", ["trust_db", "nopw_db"])
def test_same_as_certutil(request, which):
    db = request.getfixturevalue(which)
    listed = run_list("--db", db.name)
    assert listed.returncode == 0, listed.stderr
    assert listed.stderr == ""
    assert listed.stdout == db.certutil("-L")


def key_nicknames(db) -> set:
    """The nicknames certutil -K gives keys: "< 0> rsa <id> NSS Certificate DB:ca"."""
    return {line.rsplit(":", 1)[1] for line in db.certutil("-K").splitlines()
            if line.startswith("<")}


def marked(output: str) -> dict:
    """nickname -> whether its row carries the key mark, from --keys output."""
    lines = output.splitlines()
    assert lines[0] == ""
    assert lines[1].split() == ["Certificate", "Nickname", "Trust", "Attributes", "Private", "Key"]
    assert lines[2].strip() == "SSL,S/MIME,JAR/XPI" and lines[3] == ""
    rows = {}
    for line in lines[4:]:
        nickname, rest = line[:60].rstrip(), line[61:].split()
        assert rest[1:] in ([], ["yes"]), line
        rows[nickname] = rest[1:] == ["yes"]
    return rows


def test_keys_with_password_file(trust_db):
    listed = run_list("--db", trust_db.name, "--keys", "--password-file", trust_db.password_file)
    assert listed.returncode == 0, listed.stderr
    rows = marked(listed.stdout)
    assert {name for name, has_key in rows.items() if has_key} == key_nicknames(trust_db)
    assert set(rows) == set(trust_db.certs)


def test_keys_without_a_password(nopw_db):
    # nothing to log in to: no prompt, even without a terminal
    listed = run_list("--db", nopw_db.name, "--keys", input="")
    assert listed.returncode == 0, listed.stderr
    assert marked(listed.stdout) == {"ca": True, "server": True, "expired": True}


def become_controlling_terminal():
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)
    # As a shell starts a command: a runner that started this suite in the
    # background without job control left SIGINT ignored, which exec keeps.
    signal.signal(signal.SIGINT, signal.SIG_DFL)


def list_keys_at_a_terminal(cert_db):
    """Starts `list --keys` with a pseudo-terminal as its controlling
    terminal and standard input; returns the terminal's other end, the
    process and what the terminal showed up to the password prompt."""
    try:
        controller, terminal = pty.openpty()
    except OSError as e:  # a chroot or container without /dev/pts mounted
        pytest.skip(f"no pseudo-terminal here: {e}")
    proc = subprocess.Popen(
        [sys.executable, "-P", "-m", "pkwrap", "list", "--db", cert_db.name, "--keys"],
        stdin=terminal, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
        env=helpers.python_env(), start_new_session=True, preexec_fn=become_controlling_terminal)
    os.close(terminal)
    seen = b""
    try:
        while b"Password for NSS Certificate DB: " not in seen:
            ready, _, _ = select.select([controller], [], [], 60)
            assert ready, f"no prompt; the terminal showed {seen!r}"
            seen += os.read(controller, 1024)
    except BaseException:
        os.close(controller)
        proc.kill()
        proc.wait()
        raise
    return controller, proc, seen


def test_keys_asks_for_the_password_without_echo(cert_db):
    controller, proc, seen = list_keys_at_a_terminal(cert_db)
    try:
        os.write(controller, cert_db.password.encode() + b"\n")
        stdout, stderr = proc.communicate(timeout=120)
        while select.select([controller], [], [], 0.2)[0]:
            try:
                chunk = os.read(controller, 1024)
            except OSError:  # the terminal closed with the process
                break
            if not chunk:
                break
            seen += chunk
    finally:
        os.close(controller)
        if proc.poll() is None:
            proc.kill()
    assert proc.returncode == 0, stderr
    assert cert_db.password.encode() not in seen
    assert {name for name, has_key in marked(stdout).items() if has_key} == {"ca", "server", "expired"}


def test_prompt_at_end_of_input(cert_db):
    listed = run_list("--db", cert_db.name, "--keys", input="")
    assert (listed.returncode, listed.stdout) == (1, "")
    assert "Traceback" not in listed.stderr
    assert [line for line in listed.stderr.splitlines() if line.strip()] == [
        "Password for NSS Certificate DB: ", f"pkwrap list: {cert_db.name}: no password given"]


def test_interrupt_at_the_prompt(cert_db):
    controller, proc, _ = list_keys_at_a_terminal(cert_db)
    try:
        os.write(controller, b"\x03")  # Ctrl-C: the terminal interrupts its foreground
        stdout, stderr = proc.communicate(timeout=120)
    finally:
        os.close(controller)
        if proc.poll() is None:
            proc.kill()
    assert proc.returncode == 130, stderr
    assert stdout == ""
    assert "Traceback" not in stderr and "password" not in stderr
    assert [line for line in stderr.splitlines() if line] == ["python -m pkwrap: interrupted"]


@pytest.mark.parametrize("args, status, message", [
    (["--keys", "--password-file", "WRONG"], 1,
     r"pkwrap list: DB: cannot log in: \(SEC_ERROR_BAD_PASSWORD\) .*Unable to authenticate"),
    (["--keys", "--password-file", "MISSING"], 1, r"pkwrap list: MISSING: cannot read the password: No such file or directory"),
    (["--db", "sql:/nonexistent/pkwrap-db"], 1,
     r"pkwrap list: sql:/nonexistent/pkwrap-db: cannot open the database: \(SEC_ERROR_BAD_DATABASE\) .*"),
    (["--keys"], 2, r".*the following arguments are required: --db"),
])
def test_errors(cert_db, tmp_path, args, status, message):
    wrong = tmp_path / "wrong.txt"
    wrong.write_text("not the password\n")
    missing = str(tmp_path / "missing.txt")
    replace = {"WRONG": str(wrong), "MISSING": missing}
    argv = [replace.get(a, a) for a in args]
    if "--db" not in argv and status == 1:
        argv = ["--db", cert_db.name, *argv]
    listed = run_list(*argv, input="")
    assert listed.returncode == status
    assert listed.stdout == ""
    lines = listed.stderr.splitlines()
    expected = message.replace("DB", cert_db.name).replace("MISSING", missing)
    assert re.fullmatch(expected, lines[-1]), listed.stderr
    assert "Traceback" not in listed.stderr
    if status == 1:
        assert len(lines) == 1
