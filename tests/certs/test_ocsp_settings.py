"""The process-wide validation and OCSP settings, and an OCSP status check
that cannot reach its responder.

The settings are global policy: each test runs in a fresh interpreter.
"""

import datetime
import socket

import pytest
from cryptography import x509
from cryptography.hazmat.primitives.serialization import Encoding
from cryptography.x509.oid import AuthorityInformationAccessOID
from helpers import make_certificate, run_python


def run_checked(snippet, *args, timeout=120):
    result = run_python(snippet, *args, timeout=timeout)
    assert result.returncode == 0, result.stderr
    return result.stdout


SETTINGS = """
import pkwrap
from pkwrap.error import NSPRError

pkwrap.nss_init_nodb()
db = pkwrap.get_default_certdb()

# the engine switch returns the previous value and normalises its argument;
# the engine a process starts with depends on the NSS release
default = pkwrap.get_use_pkix_for_validation()
assert pkwrap.set_use_pkix_for_validation(0) is default
assert pkwrap.get_use_pkix_for_validation() is False
assert pkwrap.set_use_pkix_for_validation(5) is False
assert pkwrap.get_use_pkix_for_validation() is True
assert pkwrap.set_use_pkix_for_validation(0) is True
assert pkwrap.get_use_pkix_for_validation() is False

# disabling what is off is NSS's error, and changes nothing
try:
    pkwrap.disable_ocsp_checking()
except NSPRError as e:
    assert e.errno == -8065, e.errno  # SEC_ERROR_OCSP_NOT_ENABLED
else:
    raise AssertionError("disable_ocsp_checking succeeded with checking off")
assert pkwrap.enable_ocsp_checking() is None
assert pkwrap.enable_ocsp_checking(db) is None
assert pkwrap.disable_ocsp_checking(certdb=db) is None
try:
    pkwrap.disable_ocsp_checking(db)
except NSPRError:
    pass
else:
    raise AssertionError("second disable succeeded")

for bad in (lambda: pkwrap.enable_ocsp_checking(None),
            lambda: pkwrap.enable_ocsp_checking("db"),
            lambda: pkwrap.disable_ocsp_default_responder(certdb=1),
            lambda: pkwrap.set_use_pkix_for_validation("yes"),
            lambda: pkwrap.set_ocsp_cache_settings(1, 2),
            lambda: pkwrap.set_ocsp_failure_mode(mode=0),
            lambda: pkwrap.set_ocsp_default_responder(None, "http://x", "n")):
    try:
        bad()
    except TypeError:
        pass
    else:
        raise AssertionError("accepted")
try:
    pkwrap.set_ocsp_default_responder(db, b"http://x", "n")
except TypeError as e:
    assert str(e) == "must be a string, not bytes", e
try:
    pkwrap.set_ocsp_default_responder(db, "http://x", 7)
except TypeError as e:
    assert str(e) == "must be a string, not int", e

assert pkwrap.set_ocsp_cache_settings(100, 60, 3600) is None
assert pkwrap.set_ocsp_cache_settings(-1, 0, 0) is None
assert pkwrap.set_ocsp_cache_settings(0, 1, 2) is None
assert pkwrap.set_ocsp_failure_mode(pkwrap.ocspMode_FailureIsNotAVerificationFailure) is None
assert pkwrap.set_ocsp_failure_mode(pkwrap.ocspMode_FailureIsVerificationFailure) is None
try:
    pkwrap.set_ocsp_failure_mode(7)
except NSPRError as e:
    assert e.errno == -8187, e.errno  # SEC_ERROR_INVALID_ARGS
else:
    raise AssertionError("failure mode 7 accepted")
assert pkwrap.set_ocsp_timeout(5) is None
assert pkwrap.set_ocsp_timeout(-1) is None  # "I" wraps it to 4294967295
assert pkwrap.clear_ocsp_cache() is None

# no certificate has that nickname
try:
    pkwrap.set_ocsp_default_responder(db, "http://127.0.0.1:1/", "no such nickname")
except NSPRError:
    pass
else:
    raise AssertionError("unknown responder nickname accepted")
try:
    pkwrap.enable_ocsp_default_responder()
except NSPRError:
    pass  # no responder set: NSS refuses
pkwrap.disable_ocsp_default_responder(db)
print("ok")
"""


def test_settings_round_trips_and_errors():
    assert run_checked(SETTINGS) == "ok\n"


DEFAULT_RESPONDER = """
import sys
import pkwrap

pkwrap.nss_init(sys.argv[1])
db = pkwrap.get_default_certdb()
pkwrap.set_ocsp_default_responder(db, "http://127.0.0.1:1/", "ca")
pkwrap.enable_ocsp_default_responder(db)
pkwrap.disable_ocsp_default_responder(certdb=db)
print("ok")
"""


def test_default_responder_by_nickname(nopw_db):
    assert run_checked(DEFAULT_RESPONDER, nopw_db.name) == "ok\n"


UNKNOWN_RESPONDER = """
import sys
import pkwrap
from pkwrap.error import NSPRError

pkwrap.nss_init(sys.argv[1])
db = pkwrap.get_default_certdb()

def refusal():
    try:
        pkwrap.set_ocsp_default_responder(db, "http://127.0.0.1:1/", "no such nickname")
    except NSPRError as e:
        return e.error_name
    raise AssertionError("unknown responder nickname accepted")

first = refusal()
try:
    pkwrap.set_ocsp_failure_mode(7)  # leaves SEC_ERROR_INVALID_ARGS on the thread
except NSPRError:
    pass
print(first, refusal())
"""


def test_unknown_responder_nickname_names_the_failure(nopw_db):
    # the same code whatever an earlier call left on the thread (after
    # nss_init, PR_LOAD_LIBRARY_ERROR here): NSS's own, or "unknown certificate"
    first, second = run_checked(UNKNOWN_RESPONDER, nopw_db.name).split()
    assert first == second
    assert first not in ("PR_LOAD_LIBRARY_ERROR", "SEC_ERROR_INVALID_ARGS", "None")


OCSP_STATUS = """
import sys, time
import pkwrap
from pkwrap.error import NSPRError

pkwrap.nss_init_nodb()
db = pkwrap.get_default_certdb()
pkwrap.set_ocsp_timeout(2)
pkwrap.enable_ocsp_checking(db)
cert = pkwrap.Certificate(open(sys.argv[1], "rb").read())
for when in (None, 0):
    start = time.monotonic()
    try:
        cert.check_ocsp_status(db, when, "user data")
    except NSPRError as e:
        assert type(e) is NSPRError, type(e)
        print(e.errno, round(time.monotonic() - start))
    else:
        print("good?")
"""


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def test_check_ocsp_status_unreachable_responder(tmp_path):
    aia = x509.AuthorityInformationAccess([x509.AccessDescription(
        AuthorityInformationAccessOID.OCSP,
        x509.UniformResourceIdentifier(f"http://127.0.0.1:{closed_port()}/"))])
    cert = make_certificate(names=(("CN", "ocsp"),), not_after=datetime.datetime(2040, 1, 1),
                            extensions=[(aia, False)])
    path = tmp_path / "ocsp.der"
    path.write_bytes(cert.public_bytes(Encoding.DER))
    lines = run_checked(OCSP_STATUS, str(path), timeout=60).splitlines()
    assert len(lines) == 2
    for line in lines:
        errno, seconds = map(int, line.split())
        # a plain NSPRError with NSS's code, well within the time-out
        assert errno < 0 and seconds <= 3, line
