"""The password callback on a password database; every case that initialises
NSS against one runs in a fresh interpreter on its own copy."""

import os
import textwrap

import pytest

import pkwrap
from helpers import run_python
from pk11.password_db import PASSWORD, password_db, pristine_password_db  # noqa: F401

TESTS_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

PRELUDE = """
import gc, sys, threading, pkwrap
from pkwrap.error import NSPRError
DB = sys.argv[1]
PASSWORD = sys.argv[2]
sys.path.insert(0, sys.argv[3])

def refused(call):
    try:
        call()
    except NSPRError as e:
        return str(e)
    raise AssertionError("no NSPRError")
"""


def run(snippet, db):
    result = run_python(PRELUDE + textwrap.dedent(snippet), db, PASSWORD, TESTS_DIR)
    assert result.returncode == 0, result.stderr
    return result


def test_arguments_retry_and_user_data(password_db):
    result = run(
        """
        calls = []
        def callback(slot, retry, *user_data):
            calls.append((type(slot).__name__, slot.token_name, retry, user_data))
            kept.append(slot)
            return PASSWORD if retry else "wrong"
        kept = []
        pkwrap.set_password_callback(callback)
        pkwrap.nss_init_read_write(DB)
        slot = pkwrap.get_internal_key_slot()
        slot.authenticate(False, "a", 2)
        assert slot.is_logged_in()
        print(calls)
        # Logged in: NSS asks no more.
        slot.authenticate(True, "b")
        print(len(calls))
        slot.logout()
        calls.clear()
        slot.authenticate(True, "x", 7)
        print(calls)
        slot.logout()
        calls.clear()
        slot.authenticate()
        print(calls)
        # The slot the callback got has a reference of its own.
        assert kept[0].is_logged_in() and kept[0].token_name == "NSS Certificate DB"
        """,
        password_db,
    )
    lines = result.stdout.splitlines()
    assert lines[0] == ("[('PK11Slot', 'NSS Certificate DB', False, ('a', 2)), "
                        "('PK11Slot', 'NSS Certificate DB', True, ('a', 2))]")
    assert lines[1] == "2"
    assert lines[2] == ("[('PK11Slot', 'NSS Certificate DB', False, ('x', 7)), "
                        "('PK11Slot', 'NSS Certificate DB', True, ('x', 7))]")
    assert lines[3] == ("[('PK11Slot', 'NSS Certificate DB', False, ()), "
                        "('PK11Slot', 'NSS Certificate DB', True, ())]")
    assert result.stderr == ""


@pytest.mark.parametrize(
    "answer, message",
    [
        ("None", ""),
        ("42", "Error, PK11 password callback expected string result or None.\n"),
        ("b'secret'", "Error, PK11 password callback expected string result or None.\n"),
        ("1 / 0", "exception in PK11 password callback\nTraceback"),
        # A NUL would cut the password short, here to the right one.
        ("PASSWORD + '\\0tail'", "Error, PK11 password callback returned a string with a null character.\n"),
        # reported through sys.unraisablehook, with where the call was made
        ("PASSWORD + '\\udc80'", "Traceback"),
    ],
)
def test_answers_that_give_no_password(password_db, answer, message):
    result = run(
        f"""
        calls = []
        def callback(slot, retry, *user_data):
            calls.append(retry)
            return {answer}
        pkwrap.set_password_callback(callback)
        pkwrap.nss_init_read_write(DB)
        slot = pkwrap.get_internal_key_slot()
        error = refused(lambda: slot.authenticate(False, "a"))
        assert "SEC_ERROR_BAD_PASSWORD" in error and "Unable to authenticate" in error, error
        assert not slot.is_logged_in()
        # No password ends the request: NSS does not ask again.
        assert calls == [False], calls
        print("done")
        """,
        password_db,
    )
    assert result.stdout == "done\n"
    if message:
        assert result.stderr.startswith(message), result.stderr
        if "Traceback" in message:
            raised = "ZeroDivisionError" if "1 / 0" in answer else "UnicodeEncodeError"
            assert result.stderr.splitlines()[-1].startswith(raised + ":"), result.stderr
    else:
        assert result.stderr == ""


def test_interrupt_and_exit_reach_the_caller(password_db):
    # A KeyboardInterrupt or SystemExit in the callback ends NSS's request
    # (no password) and is raised by the call that needed the password, once
    # NSS has returned: the caller's finally blocks run.
    result = run_python(PRELUDE + textwrap.dedent(
        """
        calls = []
        def interrupted(slot, retry, *user_data):
            calls.append(retry)
            raise KeyboardInterrupt
        pkwrap.set_password_callback(interrupted)
        pkwrap.nss_init_read_write(DB)
        slot = pkwrap.get_internal_key_slot()
        try:
            slot.authenticate(False, "a")
        except KeyboardInterrupt:
            print("interrupted", calls, slot.is_logged_in())
        # nothing is left over for the next call
        pkwrap.set_password_callback(lambda slot, retry, *u: PASSWORD)
        slot.authenticate(False)
        print("logged in", slot.is_logged_in())
        slot.logout()
        def exiting(slot, retry, *user_data):
            sys.exit(7)
        pkwrap.set_password_callback(exiting)
        try:
            slot.authenticate(False)
        finally:
            print("finally", slot.is_logged_in())
        """), password_db, PASSWORD, TESTS_DIR)
    assert result.stdout.splitlines() == ["interrupted [False] False", "logged in True",
                                          "finally False"]
    assert (result.returncode, result.stderr) == (7, "")


def test_callback_is_per_thread(password_db):
    result = run(
        """
        seen = []
        pkwrap.set_password_callback(lambda slot, retry, *u: seen.append(("main",) + u) or PASSWORD)
        pkwrap.nss_init_read_write(DB)
        slot = pkwrap.get_internal_key_slot()

        def without_callback():
            print(refused(lambda: slot.authenticate(False, "t1")), flush=True)

        def with_own_callback():
            pkwrap.set_password_callback(lambda s, retry, *u: seen.append(("own",) + u) or PASSWORD)
            slot.authenticate(False, "t2")

        for target in (without_callback, with_own_callback):
            t = threading.Thread(target=target)
            t.start()
            t.join()
        print(seen, slot.is_logged_in())
        """,
        password_db,
    )
    lines = result.stdout.splitlines()
    assert "SEC_ERROR_BAD_PASSWORD" in lines[0]
    assert lines[1] == "[('own', 't2')] True"
    assert result.stderr == "PK11 password callback undefined\n"


def test_callback_lasts_across_shutdown_and_may_replace_itself(password_db):
    result = run(
        """
        def second(slot, retry, *u):
            print("second", u)
            return PASSWORD
        def first(slot, retry, *u):
            print("first", u)
            pkwrap.set_password_callback(second)
            return None if retry else "wrong"
        # Set before NSS runs; NSS keeps the bridge for the process.
        pkwrap.set_password_callback(first)
        pkwrap.nss_init_read_write(DB)
        pkwrap.nss_shutdown()
        pkwrap.nss_init_read_write(DB)
        slot = pkwrap.get_internal_key_slot()
        slot.authenticate(False, 1)
        assert slot.is_logged_in()
        """,
        password_db,
    )
    assert result.stdout.splitlines() == ["first (1,)", "second (1,)"]


def test_bridge_keeps_no_references(password_db):
    run(
        """
        from items._leak import assert_no_leak
        marker = object()
        def callback(slot, retry, *user_data):
            assert user_data[0] is marker
            return PASSWORD
        pkwrap.set_password_callback(callback)
        pkwrap.nss_init_read_write(DB)
        slot = pkwrap.get_internal_key_slot()
        def login_logout(*user_data):
            slot.authenticate(False, *user_data)
            slot.logout()
        assert_no_leak(login_logout, marker, "x", repeat=100)
        """,
        password_db,
    )


@pytest.mark.parametrize("callback", [None, 1, "callback"])
def test_callback_must_be_callable(callback):
    with pytest.raises(TypeError, match="^callback must be callable$"):
        pkwrap.set_password_callback(callback)


def test_takes_one_argument():
    with pytest.raises(TypeError, match="set_password_callback"):
        pkwrap.set_password_callback()
    with pytest.raises(TypeError, match="set_password_callback"):
        pkwrap.set_password_callback(print, 1)
