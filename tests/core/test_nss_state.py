"""The entry barrier, the NSS lock and the generations, driven through a probe.

The probe (nss_state_probe.cpp) is built from core/nss_state.cpp,
core/errors.cpp and what they use (the exit gate, the kept callback errors)
with its own copy of the lock and the counter; NSS itself is
the process's, started and stopped through pkwrap.  Anything that starts or
stops NSS, or could hang on a lock, runs in a fresh interpreter.
"""

from pathlib import Path

import pytest

from helpers import run_python

HERE = Path(__file__).resolve().parent


@pytest.fixture(scope="module")
def probe_path(build_extension):
    return build_extension("nss_state_probe", HERE / "nss_state_probe.cpp",
                           "core/nss_state.cpp", "core/errors.cpp", "core/gil.cpp",
                           "core/callback_errors.cpp")


PROBE_PRELUDE = """\
import importlib.util, threading, time
import pkwrap
spec = importlib.util.spec_from_file_location("nss_state_probe", {path!r})
probe = importlib.util.module_from_spec(spec)
spec.loader.exec_module(probe)
"""


def run_with_probe(probe_path, body):
    """Runs body in a fresh interpreter with the probe imported as ``probe``."""
    result = run_python(PROBE_PRELUDE.format(path=str(probe_path)) + body, timeout=60)
    assert result.returncode == 0, result.stderr
    return result.stdout.splitlines()


@pytest.mark.parametrize("kind, exception, message", [
    ("bad_alloc", MemoryError, ""),
    ("runtime_error", SystemError, "unexpected C++ exception: boom"),
    ("int", SystemError, "unexpected C++ exception"),
])
def test_cxx_exceptions_become_python_errors(probe_path, kind, exception, message):
    out = run_with_probe(probe_path, f"""
try:
    probe.throw_cxx({kind!r})
except {exception.__name__} as e:
    print(repr(str(e)))
# the hold was given back: an exclusive hold is possible again
probe.exclusive(None)
print("ok")
""")
    assert out == [repr(message), "ok"]


def test_cxx_exception_in_a_void_slot_is_reported_as_unraisable(probe_path):
    result = run_python(PROBE_PRELUDE.format(path=str(probe_path)) + """
print(probe.throw_in_void())
probe.exclusive(None)
""")
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["None"]
    assert "SystemError: unexpected C++ exception: in a void slot" in result.stderr


def test_start_or_stop_inside_a_hold_is_refused(probe_path):
    out = run_with_probe(probe_path, """
def attempt(f):
    try:
        f()
        print("entered")
    except RuntimeError as e:
        print(e)

attempt(lambda: probe.call_in_hold(lambda: probe.exclusive(None)))
attempt(lambda: probe.exclusive(lambda: probe.exclusive(None)))
# holds nest, inside an exclusive hold as well
print(probe.call_in_hold(lambda: probe.call_in_hold(lambda: 5)))
print(probe.exclusive(lambda: probe.call_in_hold(lambda: 6)))
attempt(lambda: probe.exclusive(None))
""")
    refused = "NSS cannot be initialised or shut down from inside an NSS call"
    assert out == [refused, refused, "5", "6", "entered"]


def test_exclusive_and_shared_holds_wait_for_each_other(probe_path):
    # Each side waits with the GIL released: otherwise the other side,
    # which needs the GIL to finish, would never let go.
    out = run_with_probe(probe_path, """
events = []

def hold_for_a_while(enter, started):
    def body():
        started.set()
        time.sleep(0.3)
        events.append("first done")
    enter(body)

for first, second in ((probe.call_in_hold, probe.exclusive),
                      (probe.exclusive, probe.call_in_hold)):
    started = threading.Event()
    t = threading.Thread(target=hold_for_a_while, args=(first, started))
    t.start()
    started.wait(10)
    second(lambda: events.append("second"))
    t.join(10)
print(",".join(events))
""")
    assert out == ["first done,second,first done,second"]


def test_generations_follow_shutdown_and_nss_state(probe_path):
    out = run_with_probe(probe_path, """
g = probe.generation()
print(probe.alive(g))            # NSS not up yet
pkwrap.nss_init_nodb()
print(probe.alive(g))
probe.new_generation()           # as after a shutdown
print(probe.alive(g))
print(probe.alive(g + 1), probe.generation() - g)
pkwrap.nss_shutdown()
print(probe.alive(probe.generation()))
try:
    probe.require()
except pkwrap.error.NSPRError as e:
    print(e.error_name)
""")
    assert out == ["False", "True", "False", "True 1", "False", "SEC_ERROR_NOT_INITIALIZED"]
