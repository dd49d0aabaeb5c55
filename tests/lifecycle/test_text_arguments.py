"""Text arguments that reach NSS as C strings, given a NUL inside.

NSS would read such a text up to the NUL: a password "pw\\0junk" would be
checked as "pw", a nickname "evil\\0tail" stored as "evil".  Every one of
them is refused before NSS sees it.  The calls run in a fresh interpreter
on a copy of a password database (some change the token or the database),
and the database is looked at afterwards for what a cut text would have
left behind.
"""

import json

import pytest
from cryptography.hazmat.primitives.serialization import Encoding

from helpers import make_certificate, run_python
from pk11.password_db import PASSWORD, password_db, pristine_password_db  # noqa: F401

NUL = "ValueError: embedded null character"
# "es" arguments: the interpreter's own converter refuses them as a type
ES = "TypeError: {}() argument 1 must be encoded string without null bytes, not str"

# (name, expression, expected "Type: message"); T is the right password with
# a NUL and junk after it, N a nickname that the NUL would cut to "evil", C
# a new password that it would cut to "fresh"
CASES = [
    ("check_user_passwd", "slot.check_user_passwd(T)", NUL),
    ("check_security_officer_passwd", "slot.check_security_officer_passwd(T)", NUL),
    ("init_pin security officer", "slot.init_pin(T, 'user')", NUL),
    ("init_pin user", "slot.init_pin('so', T)", NUL),
    ("change_passwd old", "slot.change_passwd(T, 'new')", NUL),
    ("change_passwd new", "slot.change_passwd(PASSWORD, C)", NUL),
    ("Certificate nickname", "pkwrap.Certificate(DER, db, True, N)", NUL),
    ("OCSP responder URL", "pkwrap.set_ocsp_default_responder(db, T, 'ca')", NUL),
    ("OCSP responder nickname", "pkwrap.set_ocsp_default_responder(db, 'http://x/', N)", NUL),
    ("verify_hostname", "cert.verify_hostname(T)", NUL),
    ("find_cert_from_nickname", "pkwrap.find_cert_from_nickname(N)", NUL),
    ("find_certs_from_nickname", "pkwrap.find_certs_from_nickname(N)", NUL),
    ("find_certs_from_email_addr", "pkwrap.find_certs_from_email_addr(T)", NUL),
    ("find_crl_by_name", "db.find_crl_by_name(T)", NUL),
    ("set_trust_attributes", "cert.set_trust_attributes(T, db, None)", NUL),
    ("import_crl URL", "pkwrap.import_crl(slot, pkwrap.SecItem(b'0'), T, 1, 0, 0)", NUL),
    ("DN text", "pkwrap.DN(T)", NUL),
    ("AVA value", "pkwrap.AVA('cn', T)", NUL),
    ("InitParameters text", "setattr(pkwrap.InitParameters(), 'manufacturer_id', T)", NUL),
    ("nss_version_check", "pkwrap.nss_version_check(T)", ES.format("nss_version_check")),
    ("find_slot_by_name", "pkwrap.find_slot_by_name(T)", ES.format("find_slot_by_name")),
    ("nss_init", "pkwrap.nss_init(T)", ES.format("nss_init")),
    ("pkcs12_export nickname", "pkwrap.pkcs12_export(N, 'pw')",
     "TypeError: pkcs12_export() argument 1 must be encoded string without null bytes, not str"),
]

SNIPPET = """
import json, sys
import pkwrap

DB, PASSWORD, DER, cases = sys.argv[1], sys.argv[2], bytes.fromhex(sys.argv[3]), json.loads(sys.argv[4])
pkwrap.nss_init_read_write(DB)
db = pkwrap.get_default_certdb()
slot = pkwrap.get_internal_key_slot()
cert = pkwrap.Certificate(DER)
T, N, C = PASSWORD + "\\0junk", "evil\\0tail", "fresh\\0junk"
outcome = {}
for name, expression in cases:
    try:
        eval(expression)
        outcome[name] = "accepted"
    except Exception as e:
        outcome[name] = f"{type(e).__name__}: {e}"
# nothing was stored or changed under a cut text
try:
    pkwrap.find_cert_from_nickname("evil")
    outcome["nickname stored"] = True
except pkwrap.error.NSPRError:
    outcome["nickname stored"] = False
outcome["password kept"] = slot.check_user_passwd(PASSWORD)
print(json.dumps(outcome))
"""


@pytest.fixture
def outcome(password_db):
    der = make_certificate(names=(("CN", "nul probe"),)).public_bytes(Encoding.DER)
    cases = [(name, expression) for name, expression, _ in CASES]
    result = run_python(SNIPPET, password_db, PASSWORD, der.hex(), json.dumps(cases))
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


def test_embedded_nul_refused_everywhere(outcome):
    assert {name: outcome[name] for name, _, _ in CASES} == {name: want for name, _, want in CASES}
    assert outcome["password kept"] is True
    assert outcome["nickname stored"] is False
