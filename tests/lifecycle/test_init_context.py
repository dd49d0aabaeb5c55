"""Initialisation contexts; every case that starts NSS runs in a fresh interpreter."""

import subprocess

import pytest

import pkwrap
from helpers import run_python
from items._leak import assert_no_leak

# Reads the internal slots' names through NSS itself: (token, slot, read-only).
SLOTS = """
import ctypes
_nss = ctypes.CDLL("libnss3.so")
for _f in ("PK11_GetInternalSlot", "PK11_GetInternalKeySlot"):
    getattr(_nss, _f).restype = ctypes.c_void_p
for _f in ("PK11_GetTokenName", "PK11_GetSlotName"):
    getattr(_nss, _f).restype = ctypes.c_char_p
    getattr(_nss, _f).argtypes = [ctypes.c_void_p]
_nss.PK11_IsReadOnly.argtypes = _nss.PK11_FreeSlot.argtypes = [ctypes.c_void_p]

def slot_names(which):
    slot = getattr(_nss, which)()
    try:
        return (_nss.PK11_GetTokenName(slot).decode(), _nss.PK11_GetSlotName(slot).decode(),
                bool(_nss.PK11_IsReadOnly(slot)))
    finally:
        _nss.PK11_FreeSlot(slot)
"""

SHUT_DOWN = "InitContext is already shut down"


def run_ok(snippet, timeout=120):
    result = run_python(snippet, timeout=timeout)
    assert result.returncode == 0, result.stderr
    return result.stdout.split("\n")[:-1]


@pytest.fixture(scope="module")
def certdb(tmp_path_factory):
    path = tmp_path_factory.mktemp("db")
    subprocess.run(["certutil", "-N", "-d", f"sql:{path}", "--empty-password"], check=True)
    return f"sql:{path}"


def test_argument_errors_come_before_nss():
    out = run_ok(
        """
        import pkwrap
        for call in (lambda: pkwrap.nss_init_context(init_params=3),
                     lambda: pkwrap.nss_init_context(init_params=None),
                     lambda: pkwrap.nss_init_context(None),
                     lambda: pkwrap.nss_init_context(flags="1"),
                     lambda: pkwrap.nss_shutdown_context(3),
                     lambda: pkwrap.nss_shutdown_context(pkwrap.InitParameters()),
                     lambda: pkwrap.nss_shutdown_context(),
                     lambda: pkwrap.InitContext()):
            try:
                call()
                print("no error")
            except TypeError as e:
                print(e)
        print(pkwrap.nss_is_initialized())
        """
    )
    assert out == [
        "nss_init_context() argument 5 must be pkwrap.pkwrap.InitParameters, not int",
        "nss_init_context() argument 5 must be pkwrap.pkwrap.InitParameters, not None",
        "nss_init_context() argument 1 must be str, not None",
        "nss_init_context() argument 6 must be int, not str",
        "nss_shutdown_context() argument 1 must be pkwrap.pkwrap.InitContext, not int",
        "nss_shutdown_context() argument 1 must be pkwrap.pkwrap.InitContext, not pkwrap.pkwrap.InitParameters",
        "nss_shutdown_context() takes exactly 1 argument (0 given)",
        "cannot create 'pkwrap.pkwrap.InitContext' instances",
        "False",
    ]


def test_argument_errors_release_what_they_converted():
    assert_no_leak(pkwrap.nss_init_context, "dir", "cert", "key", "secmod", 5, raises=TypeError)


DESCRIPTIONS = dict(
    crypto_token_description="Crypto token é",
    db_token_description="Database token",
    crypto_slot_description="Crypto slot ☃",
    db_slot_description="Database slot",
)


@pytest.mark.parametrize(
    "use_db, flags, key_slot_read_only",
    [(True, 0, False), (True, pkwrap.NSS_INIT_READONLY, True), (False, 0, False)],
)
def test_descriptions_reach_the_internal_slots(certdb, tmp_path, use_db, flags, key_slot_read_only):
    # Without a directory NSS opens (and makes) a database in the current one.
    cert_dir = f"cert_dir={certdb!r}, " if use_db else ""
    out = run_ok(
        SLOTS
        + f"""
import os, pkwrap
os.chdir({str(tmp_path)!r})
params = pkwrap.InitParameters(**{DESCRIPTIONS!r})
ctx = pkwrap.nss_init_context({cert_dir}init_params=params, flags={flags})
# NSS copied what it needed: the record may change at once.
params.crypto_token_description = "changed"
print(pkwrap.nss_is_initialized())
print(slot_names("PK11_GetInternalSlot"))
print(slot_names("PK11_GetInternalKeySlot"))
print(ctx.shutdown())
print(pkwrap.nss_is_initialized())
"""
    )
    assert out == [
        "True",
        repr(("Crypto token é", "Crypto slot ☃", True)),
        repr(("Database token", "Database slot", key_slot_read_only)),
        "None",
        "False",
    ]


def test_defaults_without_parameters(certdb):
    out = run_ok(
        SLOTS
        + f"""
import pkwrap
ctx = pkwrap.nss_init_context({certdb!r})
print(slot_names("PK11_GetInternalSlot")[0])
pkwrap.nss_shutdown_context(ctx)
print(pkwrap.nss_is_initialized())
"""
    )
    assert out == ["NSS Generic Crypto Services", "False"]


def test_init_failure_raises(tmp_path):
    out = run_ok(
        f"""
        import pkwrap
        try:
            pkwrap.nss_init_context({str(tmp_path / "missing")!r}, flags=pkwrap.NSS_INIT_READONLY)
        except pkwrap.error.NSPRError as e:
            print(e.error_name)
        print(pkwrap.nss_is_initialized())
        """
    )
    assert out == ["SEC_ERROR_BAD_DATABASE", "False"]


@pytest.mark.parametrize("nodb_first", [True, False])
def test_second_shutdown_leaves_other_users_running(nodb_first):
    # NSS_ShutdownContext(NULL) would be the process-wide shutdown: a
    # context that is gone must never reach NSS again.
    out = run_ok(
        f"""
        import pkwrap
        if {nodb_first}:
            pkwrap.nss_init_nodb()
        ctx = pkwrap.nss_init_context(flags=pkwrap.NSS_INIT_NOCERTDB | pkwrap.NSS_INIT_NOMODDB)
        if not {nodb_first}:
            pkwrap.nss_init_nodb()
        ctx.shutdown()
        for again in (ctx.shutdown, lambda: pkwrap.nss_shutdown_context(ctx)):
            try:
                again()
            except ValueError as e:
                print(e)
        print(pkwrap.nss_is_initialized())
        del ctx
        print(pkwrap.nss_is_initialized())
        pkwrap.nss_shutdown()
        print(pkwrap.nss_is_initialized())
        """
    )
    assert out == [SHUT_DOWN, SHUT_DOWN, "True", "True", "False"]


def test_contexts_are_independent():
    out = run_ok(
        """
        import pkwrap
        a = pkwrap.nss_init_context(flags=pkwrap.NSS_INIT_NOCERTDB | pkwrap.NSS_INIT_NOMODDB)
        b = pkwrap.nss_init_context(flags=pkwrap.NSS_INIT_NOCERTDB | pkwrap.NSS_INIT_NOMODDB)
        pkwrap.nss_shutdown_context(a)
        print(pkwrap.nss_is_initialized())
        b.shutdown()
        print(pkwrap.nss_is_initialized())
        try:
            a.shutdown()
        except ValueError as e:
            print(e)
        c = pkwrap.nss_init_context(flags=pkwrap.NSS_INIT_NOCERTDB | pkwrap.NSS_INIT_NOMODDB)
        del c  # the last user: NSS goes with it
        print(pkwrap.nss_is_initialized())
        """
    )
    assert out == ["True", "False", SHUT_DOWN, "False"]


def test_nss_shutdown_ends_every_context():
    out = run_ok(
        """
        import pkwrap
        pkwrap.nss_init_nodb()
        dropped = pkwrap.nss_init_context(flags=pkwrap.NSS_INIT_NOCERTDB | pkwrap.NSS_INIT_NOMODDB)
        kept = pkwrap.nss_init_context(flags=pkwrap.NSS_INIT_NOCERTDB | pkwrap.NSS_INIT_NOMODDB)
        pkwrap.nss_shutdown()
        print(pkwrap.nss_is_initialized())
        del dropped  # NSS freed its record: nothing to shut down
        try:
            kept.shutdown()
        except ValueError as e:
            print(e)
        print(pkwrap.nss_is_initialized())
        """
    )
    assert out == ["False", SHUT_DOWN, "False"]


def test_context_from_before_a_restart_leaves_the_new_nss_alone():
    # NSS may hand the freed record's address to a new context: the old
    # object must not shut that one down, whether it is used or dropped.
    out = run_ok(
        """
        import pkwrap
        flags = pkwrap.NSS_INIT_NOCERTDB | pkwrap.NSS_INIT_NOMODDB
        pkwrap.nss_init_nodb()
        old = [pkwrap.nss_init_context(flags=flags) for _ in range(8)]
        pkwrap.nss_shutdown()
        new = [pkwrap.nss_init_context(flags=flags) for _ in range(8)]
        for ctx in old:
            try:
                ctx.shutdown()
            except ValueError as e:
                last = str(e)
        print(last)
        del old, ctx
        print(pkwrap.nss_is_initialized())
        for ctx in new[:-1]:
            ctx.shutdown()
        print(pkwrap.nss_is_initialized())
        new[-1].shutdown()
        print(pkwrap.nss_is_initialized())
        """
    )
    assert out == [SHUT_DOWN, "True", "True", "False"]


def test_nss_shutdown_leaves_contexts_when_it_has_nothing_to_end():
    # With only contexts in place NSS_Shutdown refuses and frees nothing.
    out = run_ok(
        """
        import pkwrap
        ctx = pkwrap.nss_init_context(flags=pkwrap.NSS_INIT_NOCERTDB | pkwrap.NSS_INIT_NOMODDB)
        try:
            pkwrap.nss_shutdown()
        except pkwrap.error.NSPRError as e:
            print(e.error_name)
        print(pkwrap.nss_is_initialized())
        ctx.shutdown()
        print(pkwrap.nss_is_initialized())
        """
    )
    assert out == ["SEC_ERROR_NOT_INITIALIZED", "True", "False"]


def test_busy_shutdown_still_ends_the_context():
    # A slot reference held behind NSS's back makes the last shutdown report
    # SEC_ERROR_BUSY; NSS is torn down all the same and the record freed.
    out = run_ok(
        SLOTS
        + """
import pkwrap
ctx = pkwrap.nss_init_context(flags=pkwrap.NSS_INIT_NOCERTDB | pkwrap.NSS_INIT_NOMODDB)
held = _nss.PK11_GetInternalSlot()
try:
    ctx.shutdown()
except pkwrap.error.NSPRError as e:
    print(e.error_name)
print(pkwrap.nss_is_initialized())
try:
    ctx.shutdown()
except ValueError as e:
    print(e)
"""
    )
    assert out == ["SEC_ERROR_BUSY", "False", SHUT_DOWN]


def test_threads_shutting_one_context_down():
    out = run_ok(
        """
        import threading, pkwrap
        pkwrap.nss_init_nodb()
        ctx = pkwrap.nss_init_context(flags=pkwrap.NSS_INIT_NOCERTDB | pkwrap.NSS_INIT_NOMODDB)
        start = threading.Barrier(8)
        results = []
        def shut():
            start.wait()
            try:
                results.append(ctx.shutdown())
            except ValueError as e:
                results.append(str(e))
        threads = [threading.Thread(target=shut) for _ in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        print(sorted(map(str, results)))
        print(pkwrap.nss_is_initialized())
        """
    )
    assert out == [str(sorted([SHUT_DOWN] * 7 + ["None"])), "True"]


def test_parameters_changed_while_nss_reads_them():
    # NSS reads the record with the GIL released while another thread keeps
    # replacing (and freeing) its strings: the setters must wait for it.
    out = run_ok(
        SLOTS
        + """
import threading, pkwrap
params = pkwrap.InitParameters(crypto_token_description="T" * 30)
stop = threading.Event()
def churn():
    n = 0
    while not stop.is_set():
        n += 1
        params.crypto_token_description = "T" * (1 + n % 31)
        del params.crypto_slot_description
        params.crypto_slot_description = "S" * (1 + n % 63)
threading.Thread(target=churn).start()
names = set()
try:
    for _ in range(40):
        ctx = pkwrap.nss_init_context(init_params=params,
                                      flags=pkwrap.NSS_INIT_NOCERTDB | pkwrap.NSS_INIT_NOMODDB)
        token, slot, _ = slot_names("PK11_GetInternalSlot")
        # The slot description may be caught deleted: NSS's default then.
        names.add(set(token) <= {"T"} and (set(slot) <= {"S"} or slot.startswith("NSS ")))
        ctx.shutdown()
finally:
    stop.set()
print(names)
"""
    )
    assert out == ["{True}"]


def test_context_destroyed_inside_an_nss_call_is_left_open():
    # Ending NSS from inside a call could pull it from under the caller:
    # the context stays with NSS, and a ResourceWarning says so.
    out = run_ok(
        """
        import warnings, pkwrap
        ctx = pkwrap.nss_init_context(flags=pkwrap.NSS_INIT_NOCERTDB | pkwrap.NSS_INIT_NOMODDB)
        class Drop:
            def __str__(self):
                global ctx
                ctx = None
                return "dropped"
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            print(pkwrap.make_line_fmt_tuples(0, Drop()))
        print([(w.category.__name__, str(w.message)) for w in caught])
        print(pkwrap.nss_is_initialized())
        """
    )
    assert out == [
        "[(0, 'dropped')]",
        str([("ResourceWarning", "InitContext destroyed inside an NSS call; its context is left open")]),
        "True",
    ]


def test_context_destroyed_by_a_shutdown_callback():
    # NSS runs shutdown callbacks holding its own lock: a context shut down
    # from there would deadlock.  NSS frees the record itself right after.
    out = run_ok(
        """
        import warnings, pkwrap
        pkwrap.nss_init_nodb()
        ctx = pkwrap.nss_init_context(flags=pkwrap.NSS_INIT_NOCERTDB | pkwrap.NSS_INIT_NOMODDB)
        def callback(nss_data):
            global ctx
            ctx = None
            return True
        pkwrap.set_shutdown_callback(callback)
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            pkwrap.nss_shutdown()
        print(ctx, pkwrap.nss_is_initialized(), [w.category.__name__ for w in caught])
        """,
        timeout=60,
    )
    assert out == ["None False ['ResourceWarning']"]
