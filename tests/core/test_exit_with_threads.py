"""A program that ends while daemon threads are inside the module: in a
calculation that runs without the GIL, or in the password callback that
NSS calls from inside a call.  The interpreter ends such threads when they
ask for the GIL back; the program must still exit as it asked to."""

import pytest

from helpers import run_python
from pk11.password_db import PASSWORD, password_db, pristine_password_db  # noqa: F401

RUNS = 5

DIGESTS = """
import threading, time, pkwrap
pkwrap.nss_init_nodb()
def spin():
    while True:
        pkwrap.sha256_digest(b"y" * 1000000)
for i in range(4):
    threading.Thread(target=spin, daemon=True).start()
time.sleep(0.3)
"""

# Threads log in and out of the one token again and again: NSS asks the callback each time,
# from inside authenticate(), which runs without the GIL; the callback
# itself waits a little (the GIL released) and calculates (the GIL held).
LOGINS = """
import sys, threading, time, pkwrap
def callback(slot, retry, *user_data):
    time.sleep(0.001)
    pkwrap.sha256_digest(b"z" * 100000)
    return sys.argv[2]
def login_logout():
    pkwrap.set_password_callback(callback)
    slot = pkwrap.get_internal_key_slot()
    while True:
        slot.authenticate(False)
        try:
            slot.logout()
        except pkwrap.error.NSPRError:
            pass  # another thread logged the token out first
pkwrap.nss_init_read_write(sys.argv[1])
for i in range(4):
    threading.Thread(target=login_logout, daemon=True).start()
threading.Thread(target=lambda: [pkwrap.sha256_digest(b"y" * 1000000) for _ in iter(int, 1)],
                 daemon=True).start()
time.sleep(0.3)
print("exiting", flush=True)
"""


@pytest.mark.parametrize("program", ["digests", "logins"])
def test_exit_while_daemon_threads_work(password_db, program):
    snippet, args = {"digests": (DIGESTS, ()), "logins": (LOGINS, (password_db, PASSWORD))}[program]
    for _ in range(RUNS):
        result = run_python(snippet, *args, timeout=60)
        assert (result.returncode, result.stderr) == (0, "")
