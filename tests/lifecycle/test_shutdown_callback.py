"""The shutdown callback; every case that shuts NSS down runs in a fresh interpreter."""

import textwrap

import pytest

import pkwrap
from helpers import run_python

PRELUDE = """
import gc, sys, threading, weakref
import pkwrap

class Marker:
    def __init__(self, name):
        self.name = name
    def __repr__(self):
        return self.name
"""


def run(snippet):
    result = run_python(PRELUDE + textwrap.dedent(snippet), timeout=60)
    assert result.returncode == 0, result.stderr
    return result


def test_callback_gets_nss_data_and_user_data():
    result = run(
        """
        pkwrap.nss_init_nodb()
        pkwrap.set_shutdown_callback(lambda *a: print("called", a) or True, "a", 2)
        pkwrap.nss_shutdown()
        # NSS forgets its shutdown functions: nothing runs the second time.
        pkwrap.nss_init_nodb()
        pkwrap.nss_shutdown()
        print("done")
        """
    )
    assert result.stdout.splitlines() == ["called ({}, 'a', 2)", "done"]
    assert result.stderr == ""


@pytest.mark.parametrize(
    "body, outcome, stderr",
    [
        ("return True", "ok", ""),
        ("return False", "SEC_ERROR_LIBRARY_FAILURE", ""),
        ("return 1", "SEC_ERROR_LIBRARY_FAILURE",
         "Error, shutdown callback expected int result, not int\n"),
        ("return None", "SEC_ERROR_LIBRARY_FAILURE",
         "Error, shutdown callback expected int result, not NoneType\n"),
        ("raise ValueError('boom')", "ok", "exception in shutdown callback\nTraceback"),
        # reported like any other: the process does not end inside NSS_Shutdown
        ("sys.exit(7)", "ok", "exception in shutdown callback\nTraceback"),
        ("raise KeyboardInterrupt", "ok", "exception in shutdown callback\nTraceback"),
    ],
)
def test_callback_result_decides_shutdown_status(body, outcome, stderr):
    result = run(
        f"""
        def callback(nss_data):
            {body}
        pkwrap.nss_init_nodb()
        pkwrap.set_shutdown_callback(callback)
        try:
            pkwrap.nss_shutdown()
            print("ok")
        except pkwrap.error.NSPRError as e:
            print(e.error_name)
        # Whatever the callback said, NSS is down.
        print(pkwrap.nss_is_initialized())
        """
    )
    assert result.stdout.split() == [outcome, "False"]
    assert result.stderr.startswith(stderr)
    if stderr.endswith("Traceback"):
        raised = {"raise ValueError('boom')": "ValueError: boom", "sys.exit(7)": "SystemExit: 7",
                  "raise KeyboardInterrupt": "KeyboardInterrupt:"}[body]
        assert result.stderr.splitlines()[-1].startswith(raised), result.stderr


def test_argument_errors():
    with pytest.raises(TypeError, match="^callback must be callable$"):
        pkwrap.set_shutdown_callback(42, "user data")
    with pytest.raises(TypeError):
        pkwrap.set_shutdown_callback()
    # Nothing set on this thread: nothing to cancel.
    assert pkwrap.set_shutdown_callback(None) is None
    assert pkwrap.set_shutdown_callback(None, "ignored") is None


def test_cancel_and_replace():
    result = run(
        """
        pkwrap.nss_init_nodb()
        first, second = Marker("first"), Marker("second")
        base = sys.getrefcount(first), sys.getrefcount(second)
        pkwrap.set_shutdown_callback(lambda d, m: print("first ran") or True, first)
        pkwrap.set_shutdown_callback(None)
        print("cancelled", (sys.getrefcount(first), sys.getrefcount(second)) == base)
        pkwrap.set_shutdown_callback(lambda d, m: print("first ran") or True, first)
        pkwrap.set_shutdown_callback(lambda d, m: print("ran with", m) or True, second)
        print("replaced", sys.getrefcount(first) == base[0])
        pkwrap.nss_shutdown()
        pkwrap.set_shutdown_callback(None)
        # The bridge dropped the registration's reference once it had run.
        print("after shutdown", (sys.getrefcount(first), sys.getrefcount(second)) == base)
        """
    )
    assert result.stdout.splitlines() == [
        "cancelled True",
        "replaced True",
        "ran with second",
        "after shutdown True",
    ]
    assert result.stderr == ""


def test_refused_registration_raises_and_keeps_nothing():
    # Before initialisation NSS refuses the registration.  Had the entries
    # stayed, the shutdown below would run the refused callback for the
    # other thread's registration (it uses the shutting-down thread's
    # callable); with them gone it finds none.
    result = run(
        """
        marker = Marker("refused")
        base = sys.getrefcount(marker)
        try:
            pkwrap.set_shutdown_callback(lambda *a: print("refused ran") or True, marker)
        except pkwrap.error.NSPRError as e:
            print(e.error_name)
        print(sys.getrefcount(marker) == base)
        pkwrap.nss_init_nodb()
        t = threading.Thread(target=pkwrap.set_shutdown_callback, args=(print,))
        t.start(); t.join()
        pkwrap.nss_shutdown()
        """
    )
    assert result.stdout.split() == ["SEC_ERROR_NOT_INITIALIZED", "True"]
    assert result.stderr == "shutdown callback undefined\n"


@pytest.mark.parametrize("with_user_data", [True, False])
def test_registration_outlives_its_thread(with_user_data):
    # The thread's store is cleared when it ends; NSS still holds its
    # registration, and the shutdown (another thread, its own callback)
    # reaches that user data only then.
    result = run(
        f"""
        with_user_data = {with_user_data}
        calls = []
        def in_thread():
            global thread_marker
            marker = Marker("from-thread")
            thread_marker = weakref.ref(marker)
            extra = (marker,) if with_user_data else ()
            pkwrap.set_shutdown_callback(lambda *a: print("thread callback ran") or True, *extra)
        pkwrap.nss_init_nodb()
        t = threading.Thread(target=in_thread)
        t.start(); t.join(); gc.collect()
        print("held", thread_marker() is not None)
        pkwrap.set_shutdown_callback(lambda d, *a: calls.append(repr(a)) or True, Marker("from-main"))
        pkwrap.nss_shutdown()
        print(*calls)
        print("held", thread_marker() is not None)
        """
    )
    held = "True" if with_user_data else "False"
    first = "(from-thread,)" if with_user_data else "()"
    assert result.stdout.splitlines() == [
        f"held {held}",
        f"{first} (from-main,)",
        "held False",
    ]
    assert result.stderr == ""


def test_callback_that_replaces_itself():
    # The store held the only reference to the partial; the bridge keeps it
    # alive for the call.  NSS holds its lock while running shutdown
    # functions, so a registration from inside is refused, not deadlocked.
    result = run(
        """
        import functools
        def callback(tag, nss_data, user):
            pkwrap.set_shutdown_callback(None)
            print("alive", held() is not None)
            try:
                pkwrap.set_shutdown_callback(print, "again")
            except pkwrap.error.NSPRError as e:
                print(e.error_name)
            print("alive", held() is not None, tag, user)
            return True
        pkwrap.nss_init_nodb()
        partial = functools.partial(callback, Marker("tag"))
        held = weakref.ref(partial)
        pkwrap.set_shutdown_callback(partial, Marker("user")); del partial
        pkwrap.nss_shutdown()
        print("alive", held() is not None)
        pkwrap.nss_init_nodb()
        pkwrap.nss_shutdown()
        print("done")
        """
    )
    assert result.stdout.splitlines() == [
        "alive True",
        "SEC_ERROR_INVALID_STATE",
        "alive True tag user",
        "alive False",
        "done",
    ]
    assert result.stderr == ""
