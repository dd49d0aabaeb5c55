"""Certificate trust: naming trust flag words, reading a certificate's trust
record, and changing it from a trust string.

Changes to a database run in a fresh interpreter on a copy of it.
"""

import json
import re

import pytest

import helpers
import pkwrap
from cryptography.hazmat.primitives.serialization import Encoding
from helpers import run_python

TRUST_ATTRIBUTES = ("ssl_trust_flags", "email_trust_flags", "signing_trust_flags",
                    "ssl_trust_str", "email_trust_str", "signing_trust_str")


@pytest.mark.parametrize("args, expected", [
    ((0,), []),
    ((0x100,), ["unknown bit flags 0x100"]),
    # descriptions sorted, not in bit order
    ((0x18,), ["Trusted CA", "Valid CA"]),
    ((0xc6, pkwrap.AsEnumDescription), ["Trusted", "Trusted Client CA", "User", "Warn When Sending"]),
    ((0x200, pkwrap.AsEnumName), ["CERTDB_GOVT_APPROVED_CA"]),
    # upper-case names sort before the unknown text, which comes last anyway
    ((0x118, pkwrap.AsEnumName), ["CERTDB_TRUSTED_CA", "CERTDB_VALID_CA", "unknown bit flags 0x100"]),
    ((1, pkwrap.AsEnum), [1]),
    # values and text do not compare: the text follows the sorted values
    ((0x119, pkwrap.AsEnum), [1, 8, 16, "unknown bit flags 0x100"]),
    ((0x7fff0000 | 0x80 | 0x1, pkwrap.AsEnum), [1, 0x80, "unknown bit flags 0x7fff0000"]),
])
def test_trust_flags(args, expected):
    assert pkwrap.Certificate.trust_flags(*args) == expected


def test_trust_flags_is_a_class_method():
    # no certificate is needed, nor used: an empty instance answers too
    empty = pkwrap.Certificate.__new__(pkwrap.Certificate)
    assert empty.trust_flags(flags=0x12, repr_kind=pkwrap.AsEnumName) == [
        "CERTDB_TRUSTED", "CERTDB_TRUSTED_CA"]


@pytest.mark.parametrize("args, error, message", [
    ((1, pkwrap.AsIndex), ValueError, "Unsupported representation kind (8)"),
    ((1, pkwrap.AsString), ValueError, "Unsupported representation kind (1)"),
    (("1",), TypeError, None),
    ((), TypeError, None),
])
def test_trust_flags_errors(args, error, message):
    with pytest.raises(error) as info:
        pkwrap.Certificate.trust_flags(*args)
    if message is not None:
        assert str(info.value) == message


def test_no_trust_record(nss):
    # a certificate NSS has only decoded, outside any database
    cert = nss.Certificate(helpers.make_certificate().public_bytes(Encoding.DER))
    assert {name: getattr(cert, name) for name in TRUST_ATTRIBUTES} == dict.fromkeys(
        TRUST_ATTRIBUTES)


@pytest.fixture(scope="module")
def session_cert(nss):
    # one per module: NSS refuses a second certificate with this issuer and
    # serial number while the first lives
    der = helpers.make_certificate(names=(("CN", "trust args"),), serial=0x7457).public_bytes(
        Encoding.DER)
    return nss.Certificate(der)


@pytest.mark.parametrize("args, error, message", [
    (("X,,", None, None), pkwrap.error.NSPRError, "cannot decode trust string 'X,,'"),
    # the text NSS could not read, as given
    (("Cü,,", None, None), pkwrap.error.NSPRError, "cannot decode trust string 'Cü,,'"),
    (("C,,", 1, None), TypeError, "must be pkwrap.pkwrap.CertDB or None, not int"),
    (("C,,", None, "slot"), TypeError, "must be pkwrap.pkwrap.PK11Slot or None, not str"),
    (("C,,", pkwrap.CertDB(), None), ValueError, "pkwrap.pkwrap.CertDB is uninitialized"),
    (("C,,", None, pkwrap.PK11Slot()), ValueError, "pkwrap.pkwrap.PK11Slot is uninitialized"),
    ((b"C,,", None, None), TypeError, None),
    (("C,,", None), TypeError, None),
])
def test_set_trust_attributes_errors(session_cert, args, error, message):
    with pytest.raises(error) as info:
        session_cert.set_trust_attributes(*args)
    if message is not None:
        assert message in str(info.value)
    assert session_cert.ssl_trust_flags is None


def test_set_trust_attributes_on_an_empty_certificate(nss):
    empty = pkwrap.Certificate.__new__(pkwrap.Certificate)
    with pytest.raises(ValueError, match="^pkwrap.pkwrap.Certificate is uninitialized$"):
        empty.set_trust_attributes("C,,", None, None)


def test_undecodable_trust_does_not_leak(session_cert):
    # fails after taking the internal key slot and a certificate reference
    helpers.assert_no_leak(session_cert.set_trust_attributes, "X", None, None, "user data",
                           raises=pkwrap.error.NSPRError, rounds=200)


# certutil's trust letters as NSS decodes them
LETTER_BITS = {"p": 0x1, "P": 0x3, "c": 0x8, "C": 0x18, "T": 0x88, "w": 0x4, "u": 0x40}


def trust_bits(word: str) -> int:
    bits = 0
    for letter in word:
        bits |= LETTER_BITS[letter]
    return bits


CHANGE_TRUST = """
import json, sys
import pkwrap

calls = []
def callback(slot, retry, *user_data):
    calls.append([slot.token_name, retry, list(user_data)])
    return None if retry else sys.argv[2]

pkwrap.set_password_callback(callback)
pkwrap.nss_init_read_write(sys.argv[1])
cert = pkwrap.find_cert_from_nickname(sys.argv[3])
attributes = ("ssl_trust_flags", "email_trust_flags", "signing_trust_flags",
              "ssl_trust_str", "email_trust_str", "signing_trust_str")
result = {"before": {name: getattr(cert, name) for name in attributes}}
for trust in sys.argv[4:]:
    if trust == "explicit":
        certdb, slot, user_data = pkwrap.get_default_certdb(), pkwrap.get_internal_key_slot(), ()
        trust = sys.argv[-1]
    else:
        certdb, slot, user_data = None, None, ("first", 2)
    try:
        cert.set_trust_attributes(trust, certdb, slot, *user_data)
        result[trust] = {name: getattr(cert, name) for name in attributes}
    except pkwrap.error.NSPRError as e:
        result[trust] = [e.errno, e.strerror if hasattr(e, "strerror") else None, str(e)]
result["calls"] = calls
del cert
pkwrap.nss_shutdown()
print(json.dumps(result))
"""


def change_trust(db, nickname, *trusts, password=None):
    result = run_python(CHANGE_TRUST, db.name, db.password if password is None else password,
                        nickname, *trusts)
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


def certutil_trust(db, nickname):
    """The trust column of certutil -L for one nickname."""
    for line in db.certutil("-L").splitlines():
        # "%-60s %-5s"
        if line[:60].rstrip() == nickname:
            return line[61:].rstrip()
    raise AssertionError(f"{nickname} not listed")


@pytest.mark.parametrize("trust", ["P,p,c", "T,c,C", ",,"])
def test_trust_round_trip_with_login(cert_db, tmp_path, trust):
    # openssl-ca has no key, so NSS adds no u of its own
    db = cert_db.copy(tmp_path)
    result = change_trust(db, "openssl-ca", "X", trust)
    before = result["before"]
    assert [before[name] for name in TRUST_ATTRIBUTES[:3]] == [0x18 | 0x80, 0x18, 0x18]
    assert before["ssl_trust_str"] == ["Trusted CA", "Trusted Client CA", "Valid CA"]
    # the undecodable one changed nothing and asked for no password
    assert "cannot decode trust string 'X'" in result["X"][2]

    words = [trust_bits(word) for word in trust.split(",")]
    after = result[trust]
    assert [after[name] for name in TRUST_ATTRIBUTES[:3]] == words
    assert [after[name] for name in TRUST_ATTRIBUTES[3:]] == [
        pkwrap.Certificate.trust_flags(word) for word in words]
    # the database needed the login: once, with the call's user data
    assert result["calls"] == [["NSS Certificate DB", False, ["first", 2]]]
    assert certutil_trust(db, "openssl-ca") == trust


def test_trust_change_without_password(nopw_db, tmp_path):
    db = nopw_db.copy(tmp_path)
    # the certificate database and slot named, no user data
    result = change_trust(db, "server", "explicit", "P,C,p")
    assert result["P,C,p"]["ssl_trust_str"] == ["Terminal Record", "Trusted"]
    assert result["calls"] == []
    # NSS shows u for the key it holds
    assert certutil_trust(db, "server") == "Pu,Cu,pu"


@pytest.mark.parametrize("password", ["wrong password", ""])
def test_failed_login_changes_nothing(cert_db, tmp_path, password):
    db = cert_db.copy(tmp_path)
    result = change_trust(db, "openssl-ca", "p,p,p", password=password)
    errno, _, text = result["p,p,p"]
    assert text.endswith("Unable to authenticate")
    assert pkwrap.error.lookup_error(errno)[0] in ("SEC_ERROR_BAD_PASSWORD",
                                                   "SEC_ERROR_TOKEN_NOT_LOGGED_IN")
    assert result["calls"][0] == ["NSS Certificate DB", False, ["first", 2]]
    assert certutil_trust(db, "openssl-ca") == "CT,C,C"


READ_ONLY = """
import json, sys
import pkwrap

calls = []
def callback(slot, retry, *user_data):
    calls.append(retry)
    return None if retry else sys.argv[2]

pkwrap.set_password_callback(callback)
pkwrap.nss_init(sys.argv[1])
cert = pkwrap.find_cert_from_nickname("openssl-ca")
try:
    cert.set_trust_attributes("p,,", None, None)
except pkwrap.error.NSPRError as e:
    print(json.dumps([e.errno, str(e), calls]))
"""


def test_refusal_without_login_is_reported_as_is(cert_db, tmp_path):
    # opened read-only, NSS refuses for a reason a login cannot mend: no
    # password is asked for, and the exception carries NSS's code alone
    db = cert_db.copy(tmp_path)
    result = run_python(READ_ONLY, db.name, db.password)
    assert result.returncode == 0, result.stderr
    errno, text, calls = json.loads(result.stdout)
    assert pkwrap.error.lookup_error(errno)[0] != "SEC_ERROR_TOKEN_NOT_LOGGED_IN"
    assert "Unable to authenticate" not in text
    assert calls == []
    assert certutil_trust(db, "openssl-ca") == "CT,C,C"
