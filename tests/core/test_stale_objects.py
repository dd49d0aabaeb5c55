"""One rule for every object that holds something of NSS's: once NSS has
been shut down, a use of the object raises ValueError "<type> belongs to an
NSS session that has been shut down", and the object goes without reaching
NSS.  One fresh interpreter makes an object of every such type, uses each
(which works), shuts NSS down while they are all alive (NSS reports
SEC_ERROR_BUSY and shuts down all the same), uses each again and lets them
go.  (An InitContext holds no object of NSS's to refuse: NSS's shutdown
ends its record, and it reports itself shut down, tests/lifecycle.)"""

import json
import os

import pytest

import helpers

TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

SNIPPET = """
import datetime, gc, json, os, sys, tempfile
sys.path.insert(0, sys.argv[1])
import pkwrap
from pkwrap.error import CertVerifyError, NSPRError
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.serialization import pkcs12
try:
    import pkwrap._capi2_consumer as consumer
except ImportError:
    consumer = None

name = x509.Name([x509.NameAttribute(x509.oid.NameOID.COMMON_NAME, "stale")])
key = ec.generate_private_key(ec.SECP256R1())
cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name)
        .public_key(key.public_key()).serial_number(7)
        .not_valid_before(datetime.datetime(2020, 1, 1))
        .not_valid_after(datetime.datetime(2040, 1, 1)).sign(key, hashes.SHA256()))
der = cert.public_bytes(serialization.Encoding.DER)
crl = (x509.CertificateRevocationListBuilder().issuer_name(name)
       .last_update(datetime.datetime(2024, 1, 1)).next_update(datetime.datetime(2040, 1, 1))
       .sign(key, hashes.SHA256()).public_bytes(serialization.Encoding.DER))
p12 = os.path.join(tempfile.mkdtemp(), "stale.p12")
with open(p12, "wb") as f:
    f.write(pkcs12.serialize_key_and_certificates(
        b"stale", key, cert, None, serialization.BestAvailableEncryption(b"secret")))

pkwrap.nss_init_nodb()
slot = pkwrap.get_internal_slot()
db = pkwrap.get_default_certdb()
certificate = pkwrap.Certificate(der)
try:
    certificate.verify_with_log(db, True, pkwrap.certificateUsageSSLServer, None)
except CertVerifyError as e:
    log = e.log
public_key, private_key = slot.generate_key_pair(
    pkwrap.CKM_RSA_PKCS_KEY_PAIR_GEN, pkwrap.RSAGenParams(key_size=2048), False, False)
sym_key = slot.key_gen(pkwrap.CKM_AES_KEY_GEN, None, 16)
context = pkwrap.create_digest_context(pkwrap.SEC_OID_SHA256)
context.digest_begin()

# each type: an object of it, and one use of the object
uses = {
    "Certificate": (certificate, lambda o: o.subject),
    "CertDB": (db, lambda o: pkwrap.get_cert_nicknames(o, pkwrap.SEC_CERT_NICKNAMES_ALL)),
    "SignedCRL": (pkwrap.decode_der_crl(pkwrap.SecItem(crl)), lambda o: o.issuer),
    "CertVerifyLog": (log, lambda o: o[0]),
    "CertVerifyLogNode": (log[0], lambda o: o.certificate),
    "PublicKey": (public_key, lambda o: o.key_type),
    # a private key is used only by NSS calls, here a sibling module's
    "PrivateKey": (private_key, consumer and (lambda o: consumer.pointer("PrivateKey", o))),
    "PK11Slot": (slot, lambda o: o.token_name),
    "PK11SymKey": (sym_key, lambda o: o.key_data),
    "PK11Context": (context, lambda o: o.digest_op(b"data")),
    # without a database NSS has nowhere to import to: it refuses, once reached
    "PKCS12Decoder": (pkwrap.PKCS12Decoder(p12, "secret"), lambda o: o.database_import()),
}
del log, certificate, public_key, private_key, sym_key, context

def outcome(obj, use):
    if use is None:
        return None
    try:
        use(obj)
    except Exception as e:
        return [type(e).__name__, str(e)]
    return "works"

before = {kind: outcome(*pair) for kind, pair in uses.items()}
try:
    pkwrap.nss_shutdown()
    shutdown = "clean"
except NSPRError as e:
    shutdown = e.error_name
after = {kind: outcome(*pair) for kind, pair in uses.items()}
names = {kind: type(obj).__module__ + "." + type(obj).__qualname__ for kind, (obj, _) in uses.items()}
del uses, slot, db
gc.collect()
print(json.dumps({"before": before, "shutdown": shutdown, "after": after, "names": names}))
"""

KINDS = ["Certificate", "CertDB", "SignedCRL", "CertVerifyLog", "CertVerifyLogNode", "PublicKey",
         "PrivateKey", "PK11Slot", "PK11SymKey", "PK11Context", "PKCS12Decoder"]


@pytest.fixture(scope="module")
def outcomes():
    result = helpers.run_python(SNIPPET, TESTS)
    # the objects went after the shutdown without reaching NSS
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""
    out = json.loads(result.stdout)
    assert out["shutdown"] == "SEC_ERROR_BUSY"
    assert sorted(out["after"]) == sorted(KINDS)
    return out


@pytest.mark.parametrize("kind", KINDS)
def test_stale_object_refused(outcomes, kind):
    if outcomes["before"][kind] is None:
        pytest.skip(helpers.TESTING_ABSENT)
    # a real use of the object, refused only once NSS has gone
    stale = ["ValueError", f"{outcomes['names'][kind]} belongs to an NSS session that has been "
             "shut down"]
    assert outcomes["before"][kind] != stale
    assert outcomes["names"][kind] == f"pkwrap.pkwrap.{kind}"
    assert outcomes["after"][kind] == stale

