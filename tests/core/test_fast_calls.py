"""The calls read without the generic argument parser (sha256_digest and
its kin, digest_op, cipher_op, verify_now, read_hex, Certificate.decode):
every argument error is still the generic parser's, letter for letter, and
the fast path computes what the generic one does."""

import hashlib

import pytest
from cryptography.hazmat.primitives.serialization import Encoding
from helpers import make_certificate

import pkwrap

pytestmark = pytest.mark.usefixtures("nss")


@pytest.fixture(scope="module")
def things():
    slot = pkwrap.get_internal_slot()
    key = pkwrap.import_sym_key(slot, pkwrap.CKM_AES_CBC, pkwrap.PK11_OriginUnwrap,
                                pkwrap.CKA_ENCRYPT, pkwrap.SecItem(b"k" * 16))
    cipher = pkwrap.create_context_by_sym_key(
        pkwrap.CKM_AES_CBC, pkwrap.CKA_ENCRYPT, key,
        pkwrap.param_from_iv(pkwrap.CKM_AES_CBC, pkwrap.SecItem(bytes(16))))
    digest = pkwrap.create_digest_context(pkwrap.SEC_OID_SHA256)
    digest.digest_begin()
    cert = pkwrap.Certificate(make_certificate(names=(("CN", "fast calls"),), serial=4242)
                              .public_bytes(Encoding.DER))
    return {"cipher": cipher, "digest": digest, "cert": cert, "db": pkwrap.get_default_certdb()}


CASES = [
    ("sha256_digest()", TypeError, "sha256_digest() takes exactly 1 argument (0 given)"),
    ("sha256_digest('x')", TypeError, "a bytes-like object is required, not 'str'"),
    ("sha256_digest(b'', b'')", TypeError, "sha256_digest() takes exactly 1 argument (2 given)"),
    ("sha256_digest(data=b'')", TypeError, "sha256_digest() takes no keyword arguments"),
    ("sha256_digest(bytearray(b'x'))", TypeError,
     "sha256_digest() argument 1 must be read-only bytes-like object, not bytearray"),
    ("md5_digest(1)", TypeError, "a bytes-like object is required, not 'int'"),
    ("sha512_digest(data=b'')", TypeError, "sha512_digest() takes no keyword arguments"),
    ("digest.digest_op()", TypeError, "digest_op() takes exactly 1 argument (0 given)"),
    ("digest.digest_op('x')", TypeError, "a bytes-like object is required, not 'str'"),
    ("digest.digest_op(b'', b'')", TypeError, "digest_op() takes exactly 1 argument (2 given)"),
    ("digest.digest_op(data=b'')", TypeError, "PK11Context.digest_op() takes no keyword arguments"),
    ("digest.digest_op(memoryview(b'x'))", TypeError,
     "digest_op() argument 1 must be read-only bytes-like object, not memoryview"),
    ("cipher.cipher_op()", TypeError, "cipher_op() takes exactly 1 argument (0 given)"),
    ("cipher.cipher_op(None)", TypeError, "a bytes-like object is required, not 'NoneType'"),
    ("cipher.cipher_op(data=b'')", TypeError, "PK11Context.cipher_op() takes no keyword arguments"),
    ("cert.verify_now()", TypeError, "verify_now() takes exactly 3 arguments (0 given)"),
    ("cert.verify_now(db, True)", TypeError, "verify_now() takes exactly 3 arguments (2 given)"),
    ("cert.verify_now(None, True, 0)", TypeError,
     "verify_now() argument 1 must be pkwrap.pkwrap.CertDB, not None"),
    ("cert.verify_now(db, 1, 0)", TypeError, "verify_now() argument 2 must be bool, not int"),
    ("cert.verify_now(db, True, 'x')", TypeError, "'str' object cannot be interpreted as an integer"),
    ("cert.verify_now(db, True, 1.5)", TypeError,
     "'float' object cannot be interpreted as an integer"),
    ("cert.verify_now(db, True, 2 ** 70)", OverflowError, "Python int too large to convert to C long"),
    ("cert.verify_now(db, True, 0, usages=1)", TypeError,
     "Certificate.verify_now() takes no keyword arguments"),
    ("read_hex()", TypeError, "read_hex() missing required argument 'input' (pos 1)"),
    ("read_hex(b'01')", TypeError, "read_hex() argument 1 must be str, not bytes"),
    ("read_hex('01', ':', 1)", TypeError, "read_hex() takes at most 2 arguments (3 given)"),
    ("read_hex('01', b':')", TypeError, "read_hex() argument 2 must be str, not bytes"),
    ("read_hex('zz\\x00')", ValueError, "embedded null character"),
    ("read_hex('01', ':\\x00')", ValueError, "embedded null character"),
    ("read_hex('\\ud800')", UnicodeEncodeError,
     "'utf-8' codec can't encode character '\\ud800' in position 0: surrogates not allowed"),
    ("Certificate.decode()", TypeError, "decode() missing required argument 'data' (pos 1)"),
    ("Certificate.decode('x')", TypeError, "must be SecItem or buffer object"),
    ("Certificate.decode(b'', b'')", TypeError, "decode() takes at most 1 argument (2 given)"),
]


@pytest.mark.parametrize("call, error, message", CASES)
def test_argument_errors_are_the_generic_parsers(things, call, error, message):
    namespace = {**vars(pkwrap), **things}
    with pytest.raises(error) as info:
        eval(call, namespace)
    assert type(info.value) is error and str(info.value) == message


def test_fast_and_generic_paths_agree(things):
    class Octets(bytes):
        pass

    data = bytes(range(200))
    for fn, name in ((pkwrap.md5_digest, "md5"), (pkwrap.sha1_digest, "sha1"),
                     (pkwrap.sha256_digest, "sha256"), (pkwrap.sha512_digest, "sha512")):
        assert fn(data) == fn(Octets(data)) == hashlib.new(name, data).digest()
    assert pkwrap.read_hex("01:02 ff") == pkwrap.read_hex(input="01:02 ff") == b"\x01\x02\xff"
    assert pkwrap.read_hex("01-02", "-") == pkwrap.read_hex("01-02", separators="-")
    cert, db = things["cert"], things["db"]
    with pytest.raises(pkwrap.error.CertVerifyError) as fast:
        cert.verify_now(db, True, pkwrap.certificateUsageSSLServer, "user", "data")
    assert fast.value.usages == 0
    der = cert.der_data
    assert (pkwrap.Certificate.decode(der).der_data == pkwrap.Certificate.decode(data=der).der_data
            == pkwrap.Certificate.decode(memoryview(der)).der_data == der)
