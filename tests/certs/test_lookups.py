"""Certificate, nickname and private key look-ups in an NSS database, and
the certificates of a slot.

The look-ups run in a fresh interpreter with NSS opened on the shared
database, which they do not change.
"""

import json
import re

import pytest

import pkwrap
from helpers import run_python
from shared_fixtures import CERTUTIL_SUBJECTS

WITH_KEYS = {"ca", "server", "expired"}

LOOKUPS = """
import json, sys
import pkwrap

calls = []
def callback(slot, retry, *user_data):
    calls.append([retry, list(user_data)])
    return None if retry else sys.argv[2]

def ders(certs):
    assert type(certs) is tuple
    return sorted(cert.der_data.hex() for cert in certs)

def error(call, *args):
    try:
        call(*args)
    except pkwrap.error.NSPRError as e:
        return pkwrap.error.lookup_error(e.errno)[0]
    raise AssertionError(f"{call.__name__}{args} did not raise")

pkwrap.set_password_callback(callback)
pkwrap.nss_init(sys.argv[1])
db = pkwrap.get_default_certdb()
out = {"by_nickname": {}, "all_by_nickname": {}}
for nickname in sys.argv[3:]:
    cert = pkwrap.find_cert_from_nickname(nickname, "unused")
    out["by_nickname"][nickname] = [cert.der_data.hex(), str(cert.subject)]
    out["all_by_nickname"][nickname] = ders(pkwrap.find_certs_from_nickname(nickname))
out["email"] = ders(pkwrap.find_certs_from_email_addr("admin@example.com"))
out["lists"] = {str(kind): ders(pkwrap.list_certs(kind)) for kind in range(7)}
out["slot"] = [cert.der_data.hex() for cert in pkwrap.get_internal_key_slot().list_certs()]
out["slot_nicknames"] = {cert.der_data.hex(): cert.nickname
                         for cert in pkwrap.get_internal_key_slot().list_certs()}
out["nicknames"] = {str(what): pkwrap.get_cert_nicknames(db, what) for what in range(1, 5)}
out["lookup_calls"] = calls[:]

# A failed call before leaves its code on the thread: the look-ups that
# find nothing must not report it.
error(pkwrap.Certificate, b"not DER")
out["not_found"] = [error(pkwrap.find_cert_from_nickname, "no such nickname"),
                    error(pkwrap.find_certs_from_nickname, "no such nickname")]
out["no_email"] = error(pkwrap.find_certs_from_email_addr, "nobody@example.org")

# The first key look-up logs in, with the call's user data.
server = pkwrap.find_cert_from_nickname("server")
del calls[:]
key = pkwrap.find_key_by_any_cert(server, "key data", 7)
out["key"] = type(key).__name__
out["key_calls"] = calls[:]
out["keys"] = {}
for nickname in sys.argv[3:]:
    cert = pkwrap.find_cert_from_nickname(nickname)
    try:
        pkwrap.find_key_by_any_cert(cert)
        out["keys"][nickname] = True
    except pkwrap.error.NSPRError:
        out["keys"][nickname] = False
print(json.dumps(out))
"""


@pytest.fixture(scope="module")
def looked_up(cert_db):
    result = run_python(LOOKUPS, cert_db.name, cert_db.password, *cert_db.certs)
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


def test_by_nickname(cert_db, looked_up):
    for nickname, der in cert_db.certs.items():
        assert looked_up["by_nickname"][nickname][0] == der.hex()
        assert looked_up["all_by_nickname"][nickname] == [der.hex()]
    for nickname, subject in CERTUTIL_SUBJECTS.items():
        assert looked_up["by_nickname"][nickname][1] == subject


def test_by_email_address(cert_db, looked_up):
    # only the server's alternative names hold an e-mail address
    assert looked_up["email"] == [cert_db.certs["server"].hex()]


def test_list_certs(cert_db, looked_up):
    name_of = {der.hex(): name for name, der in cert_db.certs.items()}
    lists = {name: sorted(name_of[der] for der in looked_up["lists"][str(getattr(pkwrap, name))])
             for name in ("PK11CertListUnique", "PK11CertListUser", "PK11CertListRootUnique",
                          "PK11CertListCA", "PK11CertListCAUnique", "PK11CertListUserUnique",
                          "PK11CertListAll")}
    every = sorted(cert_db.certs)
    user = sorted(WITH_KEYS)
    # NSS takes any self-signed certificate for a CA, and one without a key
    # for a root
    cas = ["ca", "openssl-ca", "v1"]
    assert lists == {
        "PK11CertListUnique": every,
        "PK11CertListUser": user,
        "PK11CertListRootUnique": ["openssl-ca", "v1"],
        "PK11CertListCA": cas,
        "PK11CertListCAUnique": cas,
        "PK11CertListUserUnique": user,
        "PK11CertListAll": every,
    }
    # listing the friendly internal token needs no login
    assert looked_up["lookup_calls"] == []


def test_slot_list_certs(cert_db, looked_up):
    assert sorted(looked_up["slot"]) == sorted(der.hex() for der in cert_db.certs.values())
    assert looked_up["slot_nicknames"] == {der.hex(): name for name, der in cert_db.certs.items()}


def test_nickname_of_a_certificate_not_stored(nss):
    from cryptography.hazmat.primitives.serialization import Encoding
    from helpers import make_certificate

    assert pkwrap.Certificate(make_certificate().public_bytes(Encoding.DER)).nickname is None


def test_get_cert_nicknames(cert_db, looked_up):
    nicknames = looked_up["nicknames"]
    # NSS names the certificates that have a private key; what it collects
    # for the other kinds is up to NSS, but only nicknames of the database
    assert sorted(nicknames[str(pkwrap.SEC_CERT_NICKNAMES_USER)]) == sorted(WITH_KEYS)
    for names in nicknames.values():
        assert set(names) <= set(cert_db.certs)


def test_not_found(looked_up):
    assert looked_up["not_found"] == ["SEC_ERROR_UNKNOWN_CERT", "SEC_ERROR_UNKNOWN_CERT"]
    # NSS sets a code of its own for an address it does not find
    assert looked_up["no_email"] not in (None, "SEC_ERROR_BAD_DER")


def test_find_key_by_any_cert(cert_db, looked_up):
    assert looked_up["key"] == "PrivateKey"
    # the login asked for the password once, with the user data
    assert looked_up["key_calls"] == [[False, ["key data", 7]]]
    assert looked_up["keys"] == {name: name in WITH_KEYS for name in cert_db.certs}


KEY_WITHOUT_USER_DATA = """
import sys
import pkwrap

calls = []
def callback(slot, retry, *user_data):
    calls.append(user_data)
    return None if retry else sys.argv[2]

pkwrap.set_password_callback(callback)
pkwrap.nss_init(sys.argv[1])
key = pkwrap.find_key_by_any_cert(pkwrap.find_cert_from_nickname("ca"))
print(calls)
del key
# logged out, the next look-up asks again, with its own user data
pkwrap.get_internal_key_slot().logout()
print(pkwrap.find_key_by_any_cert(pkwrap.find_cert_from_nickname("ca"), "second") is not None, calls)
"""


def test_key_lookup_without_user_data(cert_db):
    result = run_python(KEY_WITHOUT_USER_DATA, cert_db.name, cert_db.password)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["[()]", "True [(), ('second',)]"]


BEFORE_AND_AFTER = """
import sys
import pkwrap

def errno(call, *args):
    try:
        call(*args)
    except pkwrap.error.NSPRError as e:
        return pkwrap.error.lookup_error(e.errno)[0]
    except ValueError as e:
        return str(e)
    return "no error"

calls = [(pkwrap.list_certs, 0), (pkwrap.find_certs_from_email_addr, "a@example.com"),
         (pkwrap.find_certs_from_nickname, "ca"), (pkwrap.find_cert_from_nickname, "ca")]
print([errno(*call) for call in calls])
pkwrap.nss_init(sys.argv[1])
slot = pkwrap.get_internal_key_slot()
db = pkwrap.get_default_certdb()
try:
    pkwrap.nss_shutdown()
except pkwrap.error.NSPRError:
    pass  # the slot is still referenced: NSS is down all the same
print([errno(*call) for call in calls] + [errno(slot.list_certs),
                                          errno(pkwrap.get_cert_nicknames, db, 2)])
"""


def test_without_nss(nopw_db):
    result = run_python(BEFORE_AND_AFTER, nopw_db.name)
    assert result.returncode == 0, result.stderr
    before, after = result.stdout.splitlines()
    assert before == str(["SEC_ERROR_NOT_INITIALIZED"] * 4)
    # the slot and the database handle from before refuse, not only the
    # look-ups, as every stale object does
    assert after == str(["SEC_ERROR_NOT_INITIALIZED"] * 4 + [
        f"pkwrap.pkwrap.{owner} belongs to an NSS session that has been shut down"
        for owner in ("PK11Slot", "CertDB")])


@pytest.mark.parametrize("call, args, error, message", [
    ("list_certs", (), TypeError, r"list_certs\(\) takes exactly 1 argument \(0 given\)"),
    ("list_certs", ("0",), TypeError, None),
    ("find_cert_from_nickname", (b"ca",), TypeError, None),
    ("find_key_by_any_cert", ("ca",), TypeError, r"must be pkwrap\.pkwrap\.Certificate, not str"),
    ("find_key_by_any_cert", (pkwrap.Certificate.__new__(pkwrap.Certificate),), ValueError,
     r"^pkwrap\.pkwrap\.Certificate is uninitialized$"),
    ("get_cert_nicknames", (None, 1), TypeError, r"must be pkwrap\.pkwrap\.CertDB, not None"),
    ("get_cert_nicknames", (pkwrap.CertDB(), 1), ValueError,
     r"^pkwrap\.pkwrap\.CertDB is uninitialized$"),
])
def test_argument_errors(nss, call, args, error, message):
    with pytest.raises(error, match=message):
        getattr(pkwrap, call)(*args)


def test_empty_slot(nss):
    with pytest.raises(ValueError, match=r"^pkwrap\.pkwrap\.PK11Slot is uninitialized$"):
        pkwrap.PK11Slot().list_certs()


def test_no_leaks(nss):
    import helpers

    # without a database NSS still has its built-in token to look in
    helpers.assert_no_leak(pkwrap.list_certs, pkwrap.PK11CertListAll, "data")
    helpers.assert_no_leak(pkwrap.get_internal_key_slot().list_certs)
    helpers.assert_no_leak(pkwrap.find_cert_from_nickname, "no such nickname", "data",
                           raises=pkwrap.error.NSPRError)
    helpers.assert_no_leak(pkwrap.get_cert_nicknames, pkwrap.get_default_certdb(),
                           pkwrap.SEC_CERT_NICKNAMES_ALL, "data")
