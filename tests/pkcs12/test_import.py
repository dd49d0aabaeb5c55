"""PKCS12Decoder.database_import into copies of the session databases, with
and without a nickname-collision callback.  Each import runs in a fresh
interpreter: it opens a database read-write."""

import json
import subprocess

import pytest

from helpers import run_python
from pkcs12._p12 import COLLIDING_NICKNAME, UNICODE_NAME

IMPORT = """
import gc, json, sys
import pkwrap

db, path, password, mode = sys.argv[1:5]
pkwrap.nss_init_read_write(db)
seen = []
decoder = pkwrap.PKCS12Decoder(path, password)

def answer(value):
    def callback(old, cert):
        seen.append([old, cert.subject_common_name])
        return value
    return callback

def raising(old, cert):
    seen.append([old, cert.subject_common_name])
    raise LookupError("no name for you")

def replacing(old, cert):
    # drops the last reference to itself but the caller's
    global replacing
    seen.append([old, cert.subject_common_name])
    pkwrap.pkcs12_set_nickname_collision_callback(answer(("never asked", False)))
    del replacing
    return ("replaced itself", False)

def same(old, cert):
    # the nickname it was given: NSS would ask again for ever; a third
    # round cancels, so that a bridge that lets it ask again shows
    seen.append([old, cert.subject_common_name])
    return (old, len(seen) > 2)

def exiting(old, cert):
    seen.append([old, cert.subject_common_name])
    sys.exit(7)

def reinit(old, cert):
    decoder.__init__(path, password)

def nested(old, cert):
    decoder.database_import()

callbacks = {
    "default": None,
    "rename": answer(("renamed by callback", False)),
    "unicode": answer(("Zertifikat für Jürgen ✓", False)),
    "3-tuple": answer(("renamed", False, None)),
    "not a tuple": answer("renamed"),
    "int name": answer((42, False)),
    "int cancel": answer(("renamed", 1)),
    "cancel": answer(("renamed", True)),
    "none": answer((None, False)),
    "nul": answer(("bad\\0name", False)),
    "raise": raising,
    "same": same,
    "exit": exiting,
    "replace": replacing,
    "reinit": reinit,
    "nested": nested,
}
if callbacks[mode] is not None:
    pkwrap.pkcs12_set_nickname_collision_callback(callbacks[mode])
try:
    decoder.database_import()
    result = "imported"
except pkwrap.error.NSPRError as e:
    result = str(e)
except SystemExit as e:
    result = f"SystemExit {e.code}"
finally:
    seen.append("finally")
# nothing the bridge did (a traceback it reported, say) keeps NSS busy
del decoder
gc.collect()
try:
    pkwrap.nss_shutdown()
    shutdown = "ok"
except pkwrap.error.NSPRError as e:
    shutdown = e.error_name
print(json.dumps({"result": result, "seen": seen, "shutdown": shutdown}))
"""


def run_import(db, f, mode):
    result = run_python(IMPORT, db.name, str(f.path), f.password, mode)
    assert result.returncode == 0, result.stderr
    outcome = json.loads(result.stdout.splitlines()[-1])
    # the import returned to its caller, whatever the callback did
    assert outcome["seen"].pop() == "finally"
    assert outcome.pop("shutdown") == "ok"
    return outcome, result.stderr


def stored_der(db, nickname):
    """The DER stored under nickname, or None."""
    proc = subprocess.run(["certutil", "-L", "-d", db.name, "-n", nickname, "-r"],
                          capture_output=True)
    return proc.stdout if proc.returncode == 0 else None


def der_of(f):
    import pkwrap

    if not pkwrap.nss_is_initialized():
        pkwrap.nss_init_nodb()
    return pkwrap.PKCS12Decoder(str(f.path), f.password)[0].signed_cert_der.data


ASKED = [[COLLIDING_NICKNAME, "collide.example.com"]]
FAILED = "PKCS12 decode validate bags failed"


@pytest.mark.parametrize("mode, nickname, asked, message", [
    ("rename", "renamed by callback", ASKED, None),
    ("unicode", "Zertifikat für Jürgen ✓", ASKED, None),
    ("replace", "replaced itself", ASKED, None),
    ("3-tuple", None, ASKED,
     "Error, PKCS12 nickname collision callback expected tuple result with 2 values.\n"),
    ("not a tuple", None, ASKED,
     "Error, PKCS12 nickname collision callback expected tuple result with 2 values.\n"),
    ("int name", None, ASKED,
     "Error, PKCS12 nickname collision callback expected 1st returned item to be string or None.\n"),
    ("int cancel", None, ASKED,
     "Error, PKCS12 nickname collision callback expected 2nd returned item to be boolean.\n"),
    ("nul", None, ASKED, "null character"),
    ("cancel", None, ASKED, None),
    ("none", None, ASKED, None),
    ("raise", None, ASKED, "exception in PKCS12 nickname collision callback\n"),
    ("same", None, ASKED,
     "Error, PKCS12 nickname collision callback returned the nickname it was given.\n"),
    # cancels, and reaches the caller once NSS has returned
    ("exit", None, ASKED, None),
    ("reinit", None, [], "RuntimeError: pkwrap.pkwrap.PKCS12Decoder is already in use"),
    ("nested", None, [], "RuntimeError: pkwrap.pkwrap.PKCS12Decoder is already in use"),
])
def test_collision_callback(nopw_db, p12_files, tmp_path, mode, nickname, asked, message):
    db = nopw_db.copy(tmp_path / "db")
    f = p12_files["colliding"]
    outcome, stderr = run_import(db, f, mode)
    assert outcome["seen"] == asked
    if message is not None:
        assert message in stderr
    if mode == "raise":
        assert "LookupError: no name for you" in stderr
    # the database's own certificate keeps its nickname either way
    assert stored_der(db, COLLIDING_NICKNAME) == nopw_db.certs["server"]
    if mode == "exit":
        assert (outcome["result"], stderr) == ("SystemExit 7", "")
        assert "collide" not in db.certutil("-L")
    elif nickname is None:
        assert outcome["result"].endswith(FAILED)
        # a refusal cancels; no nickname without cancelling is the collision itself
        code = ("SEC_ERROR_CERT_NICKNAME_COLLISION" if mode in ("none", "same")
                else "SEC_ERROR_USER_CANCELLED")
        assert outcome["result"].startswith(f"({code})")
        assert "collide" not in db.certutil("-L")
    else:
        assert outcome["result"] == "imported"
        assert stored_der(db, nickname) == der_of(f)
        # and its key with it
        assert nickname in db.certutil("-K")


def test_default_callback_names_after_the_subject(nopw_db, p12_files, tmp_path):
    db = nopw_db.copy(tmp_path / "db")
    f = p12_files["colliding"]
    outcome, _ = run_import(db, f, "default")
    assert outcome["result"] == "imported"
    # CERT_MakeCANickname: the common name and the organisation
    assert stored_der(db, "collide.example.com - pkwrap tests") == der_of(f)


@pytest.mark.parametrize("name, mode, nickname, asked", [
    # a friendly name that is free is taken as it is, all of it
    ("unicode", "rename", UNICODE_NAME, []),
    # no friendly name: the callback is asked with None
    ("no-name", "rename", "renamed by callback", [[None, "p12 leaf.example.com"]]),
])
def test_nicknames_without_collision(nopw_db, p12_files, tmp_path, name, mode, nickname, asked):
    db = nopw_db.copy(tmp_path / "db")
    f = p12_files[name]
    outcome, _ = run_import(db, f, mode)
    assert outcome == {"result": "imported", "seen": asked}
    assert stored_der(db, nickname) == der_of(f)


PASSWORD_IMPORT = """
import gc, json, sys
import pkwrap

db, path, password, db_password = sys.argv[1:5]
pkwrap.nss_init_read_write(db)
asked = []
def password_callback(slot, retry, *user_data):
    asked.append([retry, list(user_data)])
    return None if retry else db_password
pkwrap.set_password_callback(password_callback)
pkwrap.PKCS12Decoder(path, password).database_import()
print(json.dumps(asked))
"""


def test_import_into_password_database(cert_db, p12_files, tmp_path):
    db = cert_db.copy(tmp_path / "db")
    f = p12_files["3des"]
    result = run_python(PASSWORD_IMPORT, db.name, str(f.path), f.password, db.password)
    assert result.returncode == 0, result.stderr
    # the key slot asked for its password once, with no user data
    assert json.loads(result.stdout) == [[False, []]]
    assert stored_der(db, "3des leaf") == der_of(f)
    assert "3des leaf" in db.certutil("-K")
