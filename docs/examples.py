"""Runs the examples of the user guide as doctests.

Each page of docs/guide runs in a process of its own, since NSS is
initialised once per process, over fresh copies of the fixtures the test
suite builds: an NSS database with a password holding a CA, a server
certificate with its key and an expired certificate, their PEM files, and
a PKCS #12 file.  The pages find them under these names:

    db_dir        "sql:..." of the database copy, for nss_init
    db_password   its password
    ca_pem        the CA certificate, PEM
    server_pem    the server certificate, PEM
    expired_pem   the expired certificate, PEM
    p12_file      a PKCS #12 file (certificate and key, made by OpenSSL)
    p12_password  its password
    work_dir      an empty directory

and, for the TLS page (made only where softhsm2 is installed), the TLS
tests' fixtures (tests/ssl/tls_pki.py): a database beside a softhsm2
token, the CA trusted, the "ecdsa" server certificate for localhost with
its key in the database and the "token-client" certificate on the token:

    tls_db_dir       "sql:..." of a copy of that database, SOFTHSM2_CONF
                     naming a copy of the token in the page's environment
    tls_db_password  the database's password
    token_name       the token's name
    token_pin        its PIN

A page whose first line is ".. needs: A, B" runs only where each of them
is there: a module that imports (pkwrap.ssl) or softhsm2 (the token
fixtures above); elsewhere it is skipped, with the reason.

    python docs/examples.py [PAGE ...]      exit status 1 when any fails
"""

from __future__ import annotations

import json
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests"))

PAGES = sorted((HERE / "guide").glob("*.rst"))

RUN_PAGE = """
import doctest, json, sys
globs = json.loads(sys.argv[2])
failed, tried = doctest.testfile(
    sys.argv[1], module_relative=False, globs=globs, report=True,
    optionflags=doctest.ELLIPSIS)
if tried == 0:
    print("no examples in", sys.argv[1])
    sys.exit(1)
sys.exit(1 if failed else 0)
"""


def build(directory: Path) -> dict:
    """The fixtures, built once into directory."""
    import shared_fixtures as fx

    (directory / "db").mkdir()
    db = fx.make_db(directory / "db", fx.PASSWORD)
    pem = {}
    for nickname in ("ca", "server", "expired"):
        path = directory / f"{nickname}.pem"
        path.write_bytes(fx.run_tool("certutil", "-L", "-d", db.name, "-n", nickname, "-a"))
        pem[nickname] = str(path)
    (directory / "openssl").mkdir()
    certs = fx.make_openssl_certs(directory / "openssl")
    leaf = certs["aia"]
    p12 = directory / "aia.p12"
    fx.run_tool("openssl", "pkcs12", "-export", "-iter", "1000", "-in", leaf.pem,
                "-inkey", leaf.key, "-certfile", certs["openssl-ca"].pem, "-name", "aia",
                "-passout", "pass:example", "-out", p12)
    return {"db": str(db.directory), "db_password": db.password,
            "ca_pem": pem["ca"], "server_pem": pem["server"], "expired_pem": pem["expired"],
            "p12_file": str(p12), "p12_password": "example", **build_tls(directory / "tls")}


def build_tls(directory: Path) -> dict:
    """The TLS page's fixtures, or nothing where softhsm2 is missing."""
    sys.path.insert(0, str(HERE.parent / "tests" / "ssl"))
    import tls_pki
    from pk11 import softhsm

    library = softhsm.softhsm_library()
    if library is None or shutil.which("softhsm2-util") is None:
        return {}
    pki = tls_pki.make_pki(directory / "pki")
    token_set = softhsm.make_softhsm_set(str(directory / "token"), library)
    tls_pki.make_token_set(pki, token_set, softhsm.LABEL, softhsm.PIN, softhsm.PASSWORD,
                           directory)
    password_file = directory / "db-password.txt"
    password_file.write_text(softhsm.PASSWORD + "\n")
    tls_pki.import_leaf(token_set.db, pki.certs["ecdsa"], directory,
                        db_password_file=password_file, env={"SOFTHSM2_CONF": token_set.conf})
    return {"tls_set": token_set.directory, "tls_db_password": softhsm.PASSWORD,
            "token_name": softhsm.LABEL, "token_pin": softhsm.PIN}


def missing(page: Path, built: dict) -> str | None:
    """Why the page cannot run here (what its ".. needs:" line names and
    this machine lacks), or None."""
    first = page.read_text(encoding="utf-8").partition("\n")[0]
    if not first.startswith(".. needs:"):
        return None
    for need in (n.strip() for n in first.removeprefix(".. needs:").split(",")):
        if need == "softhsm2":
            if "tls_set" not in built:
                return "softhsm2 is not installed"
            continue
        probe = subprocess.run([sys.executable, "-P", "-c", f"import {need}"],
                               capture_output=True, text=True)
        if probe.returncode != 0:
            reason = (probe.stderr.strip().splitlines() or ["?"])[-1]
            return f"{need} does not import ({reason})"
    return None


def run_page(page: Path, built: dict, scratch: Path, env: dict | None = None) -> subprocess.CompletedProcess:
    """Runs one page over its own copy of the database, in a fresh
    interpreter with env (default: this process's environment)."""
    db = scratch / "db"
    shutil.copytree(built["db"], db)
    work = scratch / "work"
    work.mkdir()
    globs = {k: v for k, v in built.items() if k not in ("db", "tls_set")}
    globs.update(db_dir=f"sql:{db}", work_dir=str(work))
    env = dict(os.environ if env is None else env)
    if "tls_set" in built:
        from pk11 import softhsm

        tls = scratch / "tls"
        shutil.copytree(built["tls_set"], tls)
        env["SOFTHSM2_CONF"] = softhsm.write_conf(str(tls))
        globs["tls_db_dir"] = f"sql:{tls / 'db'}"
    if env.get("PYTHONPATH"):  # a build tree named relative to where we started
        env["PYTHONPATH"] = os.pathsep.join(
            str(Path(p).resolve()) for p in env["PYTHONPATH"].split(os.pathsep))
    return subprocess.run([sys.executable, "-P", "-c", RUN_PAGE, str(page.resolve()), json.dumps(globs)],
                          capture_output=True, text=True, cwd=work, env=env)


def main(argv: list[str]) -> int:
    pages = [Path(p).resolve() for p in argv] or PAGES
    status = 0
    with tempfile.TemporaryDirectory(prefix="pkwrap-docs-") as tmp:
        built = build(Path(tmp))
        for i, page in enumerate(pages):
            reason = missing(page, built)
            if reason is not None:
                print(f"{page.relative_to(HERE)}: skipped, {reason}")
                continue
            scratch = Path(tmp) / f"page{i}"
            scratch.mkdir()
            result = run_page(page, built, scratch)
            verdict = "ok" if result.returncode == 0 else "FAILED"
            print(f"{page.relative_to(HERE)}: {verdict}")
            if result.returncode != 0:
                status = 1
                print(result.stdout + result.stderr)
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
