"""Logins, logouts and passwords on the key token of a password database;
each case initialises NSS against its own copy of the database in a fresh
interpreter."""

import textwrap

from helpers import run_python
from pk11.password_db import PASSWORD

PRELUDE = """
import sys, pkwrap
from pkwrap.error import NSPRError
DB = sys.argv[1]
PASSWORD = sys.argv[2]

def raises(call, *words):
    try:
        call()
    except NSPRError as e:
        assert all(w in str(e) for w in words), e
    else:
        raise AssertionError("no NSPRError")
"""


def run(snippet, db):
    result = run_python(PRELUDE + textwrap.dedent(snippet), db, PASSWORD)
    assert result.returncode == 0, result.stderr
    return result


def test_check_user_passwd_and_logout(password_db):
    run(
        """
        pkwrap.nss_init_read_write(DB)
        slot = pkwrap.get_internal_key_slot()
        assert slot.need_login() and not slot.is_logged_in()
        assert slot.check_user_passwd("wrong") is False
        assert slot.check_user_passwd("") is False
        assert slot.check_user_passwd(PASSWORD + "\\u00e9") is False
        assert not slot.is_logged_in()
        assert slot.check_user_passwd(PASSWORD) is True
        assert slot.is_logged_in() and slot.is_logged_in("user", "data")
        assert slot.logout() is None
        assert not slot.is_logged_in()
        raises(slot.logout, "SEC_ERROR_TOKEN_NOT_LOGGED_IN", "failed to logout of slot")
        assert slot.check_user_passwd(PASSWORD)
        pkwrap.pk11_logout_all()
        assert not slot.is_logged_in()
        """,
        password_db,
    )


def test_change_passwd_is_kept_in_the_database(password_db):
    run(
        """
        pkwrap.nss_init_read_write(DB)
        slot = pkwrap.get_internal_key_slot()
        # NSS changes the password of a token it is logged in to only; the
        # code it gives otherwise changed between releases, and the module
        # passes on NSS's own.
        import ctypes
        nss, nspr = ctypes.CDLL("libnss3.so"), ctypes.CDLL("libnspr4.so")
        nss.PK11_GetInternalKeySlot.restype = ctypes.c_void_p
        nss.PK11_ChangePW.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p]
        nss.PK11_FreeSlot.argtypes = [ctypes.c_void_p]
        raw_slot = nss.PK11_GetInternalKeySlot()
        assert nss.PK11_ChangePW(raw_slot, PASSWORD.encode(), b"new") == -1  # SECFailure
        refused = nspr.PR_GetError()
        nss.PK11_FreeSlot(raw_slot)
        try:
            slot.change_passwd(PASSWORD, "new")
        except NSPRError as e:
            assert e.errno == refused, (e, refused)
        else:
            raise AssertionError("no NSPRError")
        assert slot.check_user_passwd(PASSWORD)
        raises(lambda: slot.change_passwd("wrong", "new"), "SEC_ERROR_BAD_PASSWORD")
        assert slot.change_passwd(old_passwd=PASSWORD, new_passwd="n\\u00e9w") is None
        assert slot.check_user_passwd("n\\u00e9w") and not slot.check_user_passwd(PASSWORD)
        """,
        password_db,
    )
    run(
        """
        pkwrap.nss_init(DB)
        slot = pkwrap.get_internal_key_slot()
        assert slot.check_user_passwd("n\\u00e9w") and not slot.check_user_passwd(PASSWORD)
        """,
        password_db,
    )


def test_init_pin_on_a_new_database(tmp_path):
    run(
        """
        pkwrap.nss_init_read_write(DB)
        slot = pkwrap.get_internal_key_slot()
        assert slot.need_user_init() and pkwrap.need_pw_init()
        assert slot.init_pin(user_passwd="first") is None
        assert not slot.need_user_init() and not pkwrap.need_pw_init()
        assert slot.check_user_passwd("first") and not slot.check_user_passwd("second")
        # Once set, the user password is changed, not initialised again.
        raises(lambda: slot.init_pin(None, "second"))
        """,
        f"sql:{tmp_path}",
    )


def test_status_report_of_the_key_token(password_db):
    result = run(
        """
        pkwrap.nss_init_read_write(DB)
        for _, label, value in pkwrap.get_internal_key_slot().format_lines():
            print(label, value, sep="|")
        """,
        password_db,
    )
    values = dict(line.split("|") for line in result.stdout.splitlines())
    assert values["Slot Name:"] == "NSS User Private Key and Certificate Services"
    assert values["Token Name:"] == "NSS Certificate DB"
    assert values["Needs Login:"] == "True"
    assert values["Is Read Only:"] == "False"
    assert values["Is Disabled:"] == "False (no reason)"


def test_enabling_and_disabling(password_db):
    run(
        """
        pkwrap.nss_init_read_write(DB)
        slot = pkwrap.get_internal_key_slot()
        assert slot.user_enable() is None and not slot.is_disabled()
        # NSS keeps its internal slots enabled; the refusal carries its reason.
        raises(slot.user_disable, "SEC_ERROR_INVALID_ARGS", "unable to disable slot")
        assert not slot.is_disabled() and slot.get_disabled_reason() == pkwrap.PK11_DIS_NONE
        """,
        password_db,
    )
