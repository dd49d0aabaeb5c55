"""Process-wide NSS start-up and shutdown; each case runs in a fresh interpreter."""

import subprocess

import pytest

from helpers import run_python


def run_ok(snippet):
    result = run_python(snippet)
    assert result.returncode == 0, result.stderr
    return result.stdout.split()


def test_nodb_init_and_shutdown():
    out = run_ok(
        """
        import pkwrap
        print(pkwrap.nss_is_initialized())
        pkwrap.nss_init_nodb()
        print(pkwrap.nss_is_initialized())
        pkwrap.nss_shutdown()
        print(pkwrap.nss_is_initialized())
        pkwrap.nss_init_nodb()
        print(pkwrap.nss_is_initialized())
        """
    )
    assert out == ["False", "True", "False", "True"]


@pytest.fixture(scope="module")
def certdb(tmp_path_factory):
    path = tmp_path_factory.mktemp("db")
    subprocess.run(["certutil", "-N", "-d", f"sql:{path}", "--empty-password"], check=True)
    return path


@pytest.mark.parametrize("func", ["nss_init", "nss_init_read_write"])
def test_init_with_database(certdb, func):
    out = run_ok(
        f"""
        import pkwrap
        pkwrap.{func}({f"sql:{certdb}"!r})
        print(pkwrap.nss_is_initialized())
        pkwrap.nss_shutdown()
        """
    )
    assert out == ["True"]


def test_initialize_variants(certdb, tmp_path):
    out = run_ok(
        f"""
        import os, pkwrap
        pkwrap.nss_initialize(cert_dir={f"sql:{certdb}"!r}, flags=1)
        print(pkwrap.nss_is_initialized())
        pkwrap.nss_shutdown()
        # No arguments at all must not crash NSS (it dereferences a NULL
        # directory): the omitted directory is passed as "".
        os.chdir({str(tmp_path)!r})
        pkwrap.nss_initialize()
        print(pkwrap.nss_is_initialized())
        pkwrap.nss_shutdown()
        pkwrap.nss_initialize("", "", "", "secmod.db", 2 | 4)
        print(pkwrap.nss_is_initialized())
        """
    )
    assert out == ["True", "True", "True"]


def test_init_failures_raise_nss_error(tmp_path):
    out = run_ok(
        f"""
        import pkwrap
        for call in (lambda: pkwrap.nss_init({str(tmp_path / 'missing')!r}),
                     lambda: pkwrap.nss_init_read_write({str(tmp_path / 'missing')!r}),
                     lambda: pkwrap.nss_initialize({str(tmp_path / 'missing')!r}, flags=1)):
            try:
                call()
                print("no error")
            except pkwrap.error.NSPRError as e:
                print(e.error_name)
        print(pkwrap.nss_is_initialized())
        """
    )
    assert out == ["SEC_ERROR_BAD_DATABASE"] * 3 + ["False"]


@pytest.mark.parametrize(
    "args, message",
    [
        ("None", "str"),
        ("b'/tmp'", "str"),
        ("'/tmp\\0x'", "null"),
    ],
)
def test_init_argument_errors(args, message):
    out = run_python(
        f"""
        import pkwrap
        try:
            pkwrap.nss_init({args})
        except (TypeError, ValueError) as e:
            print(type(e).__name__, e)
        """
    )
    assert out.returncode == 0, out.stderr
    assert message in out.stdout


def test_shutdown_while_object_alive_is_busy():
    # NSS reports SEC_ERROR_BUSY yet shuts down all the same.
    out = run_ok(
        """
        import pkwrap
        pkwrap.nss_init_nodb()
        slot_holder = None
        try:
            import ctypes
            nss3 = ctypes.CDLL("libnss3.so")
            nss3.PK11_GetInternalSlot.restype = ctypes.c_void_p
            slot_holder = nss3.PK11_GetInternalSlot()
            pkwrap.nss_shutdown()
            print("no error")
        except pkwrap.error.NSPRError as e:
            print(e.error_name)
        print(pkwrap.nss_is_initialized())
        """
    )
    assert out == ["SEC_ERROR_BUSY", "False"]


def test_version_queries():
    import pkwrap

    version = pkwrap.nss_get_version()
    major, minor = (int(p) for p in version.split(".")[:2])
    assert pkwrap.nss_version_check(f"{major}.{minor}")
    assert pkwrap.nss_version_check("3.0")
    assert not pkwrap.nss_version_check(f"{major}.{minor + 1}")
    assert not pkwrap.nss_version_check(f"{major + 1}.0")
    with pytest.raises(TypeError):
        pkwrap.nss_version_check(3)


def test_dump_certificate_cache_info():
    # Before nss_init and after nss_shutdown NSS would walk a cache that is
    # not there (SIGSEGV).
    out = run_ok(
        """
        import pkwrap
        def dump():
            try:
                print(pkwrap.dump_certificate_cache_info())
            except pkwrap.error.NSPRError as e:
                print(e.error_name)
        dump()
        pkwrap.nss_init_nodb()
        dump()
        pkwrap.nss_shutdown()
        dump()
        """
    )
    assert [line for line in out if line.isupper() or line == "None"] == [
        "SEC_ERROR_NOT_INITIALIZED", "None", "SEC_ERROR_NOT_INITIALIZED"]


CYCLE_WHILE_USING = """
import sys, threading, time
import pkwrap

stop = time.monotonic() + 2
counts = {"cycles": 0, "uses": 0}

def cycle():
    while time.monotonic() < stop:
        pkwrap.nss_init_nodb()
        pkwrap.nss_shutdown()
        counts["cycles"] += 1

def use():
    while time.monotonic() < stop:
        try:
            USE
        except pkwrap.error.NSPRError as e:
            assert e.error_name == "SEC_ERROR_NOT_INITIALIZED", e
        counts["uses"] += 1

threads = [threading.Thread(target=cycle), threading.Thread(target=use)]
for t in threads:
    t.start()
for t in threads:
    t.join()
print(counts["cycles"] > 0, counts["uses"] > 0, file=sys.stderr)
"""


@pytest.mark.parametrize("use", [
    "pkwrap.dump_certificate_cache_info()",
    "str(pkwrap.DN('CN=x'))",
], ids=["cache-dump", "dn"])
def test_start_and_stop_while_another_thread_uses_nss(use):
    # Without the NSS lock the user thread ran inside NSS while NSS_Shutdown
    # tore its tables down, and crashed within a fraction of a second.
    result = run_python(CYCLE_WHILE_USING.replace("USE", use), timeout=60)
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stderr.split() == ["True", "True"]


def test_start_or_stop_from_inside_an_nss_call_is_refused():
    # Python code that runs inside a call (here str() of a member) must not
    # start or stop NSS under that call.
    out = run_ok(
        """
        import pkwrap
        pkwrap.nss_init_nodb()

        class Member:
            def __str__(self):
                for f in (pkwrap.nss_shutdown, pkwrap.nss_init_nodb):
                    try:
                        f()
                        print("entered")
                    except RuntimeError as e:
                        print(type(e).__name__)
                return "member"

        print(pkwrap.make_line_fmt_tuples(0, [Member()]))
        print(pkwrap.nss_is_initialized())
        """
    )
    assert out == ["RuntimeError", "RuntimeError", "[(0,", "'member')]", "True"]


# Everything the snippet makes is dropped before the shutdown: nothing of
# the module's own (the callbacks, what it reported from them) may keep an
# NSS object alive, or NSS stays busy and no later initialisation works.
RELEASED_SHUTDOWN = """
import gc, sys
import pkwrap
from pkwrap.error import NSPRError

DB, PASSWORD, case = sys.argv[1], sys.argv[2], sys.argv[3]

def use():
    db = pkwrap.get_default_certdb()
    slot = pkwrap.get_internal_key_slot()
    slot.authenticate(False)
    cert = pkwrap.find_cert_from_nickname("ca")
    try:
        cert.verify_with_log(db, True, pkwrap.certificateUsageSSLServer, None)
    except NSPRError:
        pass
    str(cert), cert.get_cert_chain(), cert.subject_public_key_info.public_key
    key = slot.key_gen(pkwrap.CKM_AES_KEY_GEN, None, 16)
    ctx = pkwrap.create_context_by_sym_key(pkwrap.CKM_AES_ECB, pkwrap.CKA_ENCRYPT, key,
                                           pkwrap.SecItem(b""))
    ctx.cipher_op(b"x" * 16)
    digest = pkwrap.create_digest_context(pkwrap.SEC_OID_SHA256)
    digest.digest_begin()
    pub, priv = slot.generate_key_pair(pkwrap.CKM_RSA_PKCS_KEY_PAIR_GEN, pkwrap.RSAGenParams(1024),
                                       False, False)
    pkwrap.find_key_by_any_cert(cert)
    pkwrap.get_all_tokens()
    return [db, slot, cert, key, ctx, digest, pub, priv]

def raising(slot, retry, *user_data):
    held = slot  # in the traceback's frame
    raise ZeroDivisionError("no password")

pkwrap.set_password_callback(lambda slot, retry, *user_data: None if retry else PASSWORD)
pkwrap.nss_init_read_write(DB)
pkwrap.set_shutdown_callback(lambda nss_data: True)
if case == "raising password callback":
    pkwrap.set_password_callback(raising)
    slot = pkwrap.get_internal_key_slot()
    try:
        slot.authenticate(False)
    except NSPRError as e:
        assert e.error_name == "SEC_ERROR_BAD_PASSWORD", e
    del slot
else:
    kept = use()
    del kept
gc.collect()
for round in range(2):
    pkwrap.nss_shutdown()
    pkwrap.nss_init_read_write(DB)
    print(pkwrap.find_cert_from_nickname("ca").nickname, pkwrap.get_internal_key_slot().token_name)
    gc.collect()
"""


@pytest.mark.parametrize("case", ["objects of every kind", "raising password callback"])
def test_shutdown_after_releasing_everything_allows_a_new_start(cert_db, tmp_path, case):
    db = cert_db.copy(tmp_path / "db")
    result = run_python(RELEASED_SHUTDOWN, db.name, db.password, case)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["ca NSS Certificate DB"] * 2
