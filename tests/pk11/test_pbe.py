"""Password-based encryption: PKCS #5 v2 algorithm identifiers, keys derived
from passwords (checked against hashlib's PBKDF2), the cipher mechanism and
IV a password selects, and encryption and key wrapping with such keys
(checked against the cryptography package)."""

import hashlib
import os

import pytest
from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

import pkwrap
from pkwrap.error import NSPRError
from helpers import assert_no_leak
from keys import _capi as c
from pk11._symmetric import import_key

pytestmark = pytest.mark.usefixtures("nss")

PBKDF2, PBES2 = "1.2.840.113549.1.5.12", "1.2.840.113549.1.5.13"
HMAC_SHA1 = "1.2.840.113549.2.7"
AES_256_CBC = "2.16.840.1.101.3.4.1.42"
SEC_OID_HMAC_SHA256 = 296
SEC_OID_HMAC_SHA512 = 298


# ---------------------------------------------------------------- DER, independently


def tlv(data):
    """(tag, content, rest) of the first DER element of data."""
    tag, length, pos = data[0], data[1], 2
    if length & 0x80:
        n = length & 0x7F
        length, pos = int.from_bytes(data[2:2 + n], "big"), 2 + n
    return tag, data[pos:pos + length], data[pos + length:]


def sequence(data):
    tag, content, _ = tlv(data)
    assert tag == 0x30
    items = []
    while content:
        tag, value, content = tlv(content)
        items.append((tag, value))
    return items


def dotted(content):
    first, *rest = content
    arcs, value = [first // 40, first % 40], 0
    for octet in rest:
        value = value << 7 | octet & 0x7F
        if not octet & 0x80:
            arcs.append(value)
            value = 0
    return ".".join(map(str, arcs))


def algorithm(tag_and_der):
    """(dotted OID, parameter element) of an AlgorithmIdentifier's content."""
    (oid_tag, oid), *params = sequence(bytes([0x30, len(tag_and_der)]) + tag_and_der)
    assert oid_tag == 0x06
    return dotted(oid), params


def pbes2_parts(alg):
    """What a PBES2 identifier holds: kdf OID, salt, iterations, key length,
    prf OID, cipher OID and IV."""
    assert alg.id_tag == pkwrap.SEC_OID_PKCS5_PBES2
    (_, kdf), (_, scheme) = sequence(bytes(alg.parameters.data))
    kdf_oid, [(_, kdf_params)] = algorithm(kdf)
    fields = sequence(bytes([0x30, len(kdf_params)]) + kdf_params)
    salt, iterations, key_length = fields[0][1], fields[1][1], fields[2][1]
    prf_oid = algorithm(fields[3][1])[0] if len(fields) > 3 else HMAC_SHA1
    cipher_oid, [(iv_tag, iv)] = algorithm(scheme)
    assert iv_tag == 0x04
    return (kdf_oid, salt, int.from_bytes(iterations, "big"), int.from_bytes(key_length, "big"),
            prf_oid, cipher_oid, iv)


# ---------------------------------------------------------------- identifiers


def test_create_pbev2_algorithm_id_defaults():
    alg = pkwrap.create_pbev2_algorithm_id()
    assert type(alg) is pkwrap.AlgorithmID
    kdf, salt, iterations, key_length, prf, cipher, iv = pbes2_parts(alg)
    assert (kdf, iterations, key_length, prf, cipher) == (PBKDF2, 100, 32, HMAC_SHA1, AES_256_CBC)
    assert len(salt) == len(iv) == 16
    # NSS makes a fresh salt each time when none is given.
    assert pbes2_parts(pkwrap.create_pbev2_algorithm_id())[1] != salt


@pytest.mark.parametrize("pbe_alg, cipher_alg, prf_alg", [
    (pkwrap.SEC_OID_PKCS5_PBES2, pkwrap.SEC_OID_AES_128_CBC, SEC_OID_HMAC_SHA256),
    ("SEC_OID_PKCS5_PBES2", "aes_128_cbc", "hmac_sha256"),
    (PBES2, "2.16.840.1.101.3.4.1.2", "OID.1.2.840.113549.2.9"),
    (pkwrap.SecItem(bytes.fromhex("2a864886f70d01050d")), pkwrap.SecItem(bytes.fromhex(
        "608648016503040102")), pkwrap.SecItem(bytes.fromhex("2a864886f70d0209"))),
])
@pytest.mark.parametrize("salt", [b"NaCl-NaCl", pkwrap.SecItem(b"NaCl-NaCl"), memoryview(b"NaCl-NaCl")])
def test_create_pbev2_algorithm_id_argument_forms(pbe_alg, cipher_alg, prf_alg, salt):
    alg = pkwrap.create_pbev2_algorithm_id(pbe_alg, cipher_alg, prf_alg, key_length=16,
                                           iterations=2000, salt=salt)
    kdf, got_salt, iterations, key_length, prf, cipher, iv = pbes2_parts(alg)
    assert (kdf, got_salt, iterations, key_length) == (PBKDF2, b"NaCl-NaCl", 2000, 16)
    assert (prf, cipher) == ("1.2.840.113549.2.9", "2.16.840.1.101.3.4.1.2")


def test_create_pbev2_algorithm_id_errors():
    with pytest.raises(TypeError):
        pkwrap.create_pbev2_algorithm_id(salt="text")
    with pytest.raises(TypeError):
        pkwrap.create_pbev2_algorithm_id(iterations="100")
    with pytest.raises(KeyError):
        pkwrap.create_pbev2_algorithm_id(cipher_alg="no such algorithm")
    with pytest.raises(NSPRError):  # not a cipher NSS can use here
        pkwrap.create_pbev2_algorithm_id(pkwrap.SEC_OID_PKCS5_PBES2,
                                         cipher_alg=pkwrap.SEC_OID_X500_RSA_ENCRYPTION)


# ---------------------------------------------------------------- keys


CASES = [  # cipher tag, key length, prf tag, hashlib name
    (pkwrap.SEC_OID_AES_128_CBC, 16, pkwrap.SEC_OID_HMAC_SHA1, "sha1"),
    (pkwrap.SEC_OID_AES_192_CBC, 24, SEC_OID_HMAC_SHA256, "sha256"),
    (pkwrap.SEC_OID_AES_256_CBC, 32, SEC_OID_HMAC_SHA512, "sha512"),
]


def pbes2(cipher, key_length, prf, salt=b"pepper and salt", iterations=1000):
    return pkwrap.create_pbev2_algorithm_id(pkwrap.SEC_OID_PKCS5_PBES2, cipher, prf, key_length,
                                           iterations, salt)


@pytest.mark.parametrize("cipher, key_length, prf, name", CASES)
def test_pbe_key_gen_equals_pbkdf2(slot, cipher, key_length, prf, name):
    alg = pbes2(cipher, key_length, prf)
    key = slot.pbe_key_gen(alg, "pass phrase")
    assert type(key) is pkwrap.PK11SymKey
    expected = hashlib.pbkdf2_hmac(name, b"pass phrase", b"pepper and salt", 1000, key_length)
    assert key.key_data == expected
    # The password as UTF-8 text or as octets, with user data after it.
    assert slot.pbe_key_gen(alg, "p\u00e4ss").key_data == slot.pbe_key_gen(
        alg, "p\u00e4ss".encode(), "user", 3).key_data
    assert slot.pbe_key_gen(alg, "").key_data == hashlib.pbkdf2_hmac(
        name, b"", b"pepper and salt", 1000, key_length)


def test_pbe_key_gen_arguments(slot):
    alg = pbes2(*CASES[0][:3])
    with pytest.raises(TypeError):
        slot.pbe_key_gen(b"algorithm", "password")
    with pytest.raises(TypeError):
        slot.pbe_key_gen(alg, None)
    with pytest.raises(TypeError):
        slot.pbe_key_gen(alg)
    with pytest.raises(ValueError, match="AlgorithmID is uninitialized"):
        slot.pbe_key_gen(pkwrap.AlgorithmID(), "password")
    with pytest.raises(ValueError, match="PK11Slot is uninitialized"):
        pkwrap.PK11Slot().pbe_key_gen(alg, "password")


@pytest.mark.parametrize("cipher, key_length, prf, name", CASES)
def test_crypto_mechanism_and_iv(slot, cipher, key_length, prf, name):
    alg = pbes2(cipher, key_length, prf)
    iv = pbes2_parts(alg)[-1]
    key = slot.pbe_key_gen(alg, "pass phrase")
    mechanism, param = alg.get_pbe_crypto_mechanism(key)
    assert mechanism == pkwrap.CKM_AES_CBC_PAD
    assert type(param) is pkwrap.SecItem and param.data == iv
    assert alg.get_pbe_crypto_mechanism(key, True)[0] == pkwrap.CKM_AES_CBC_PAD
    assert alg.get_pbe_crypto_mechanism(alg_id=key, padded=False)[0] == pkwrap.CKM_AES_CBC
    assert alg.get_pbe_iv("pass phrase").data == iv
    assert alg.get_pbe_iv(b"pass phrase").data == iv
    # a plain buffer every time, shown the same way: an IV renders as DER
    # text, which refuses (ValueError) a random IV that starts like a
    # malformed string, and must then refuse it every time
    def shown(item):
        try:
            return str(item)
        except ValueError as e:
            return f"ValueError: {e}"
    ivs = [alg.get_pbe_iv("pass phrase") for _ in range(20)]
    assert {item.type for item in ivs} == {pkwrap.SecItem(iv).type}
    assert len({shown(item) for item in ivs}) == 1


def test_crypto_mechanism_arguments(slot):
    alg = pbes2(*CASES[0][:3])
    key = slot.pbe_key_gen(alg, "pass phrase")
    with pytest.raises(TypeError):
        alg.get_pbe_crypto_mechanism(sym_key=key)
    with pytest.raises(TypeError):
        alg.get_pbe_crypto_mechanism(key, 1)
    with pytest.raises(TypeError):
        alg.get_pbe_crypto_mechanism(b"key")
    with pytest.raises(TypeError):
        alg.get_pbe_iv(None)


def test_keys_without_a_password(slot):
    alg = pbes2(*CASES[0][:3])
    message = "^sym_key has no password attached; it must come from pbe_key_gen$"
    plain = import_key(slot, os.urandom(16))
    derived = slot.pbe_key_gen(alg, "pw").derive(pkwrap.CKM_SHA256_KEY_DERIVATION, None,
                                                  pkwrap.CKM_AES_CBC, pkwrap.CKA_ENCRYPT, 16)
    for key in (plain, derived, slot.key_gen(pkwrap.CKM_AES_KEY_GEN, None, 16)):
        with pytest.raises(ValueError, match=message):
            alg.get_pbe_crypto_mechanism(key)


def test_identifiers_that_are_not_pbe(slot):
    key = slot.pbe_key_gen(pbes2(*CASES[0][:3]), "pw")
    empty = pkwrap.AlgorithmID()
    with pytest.raises(ValueError, match="AlgorithmID is uninitialized"):
        empty.get_pbe_crypto_mechanism(key)
    with pytest.raises(ValueError, match="AlgorithmID is uninitialized"):
        empty.get_pbe_iv("pw")
    cbc = c.algorithm_id("2.16.840.1.101.3.4.1.2", b"\x04\x10" + bytes(16))  # AES-128-CBC
    with pytest.raises(NSPRError):
        cbc.get_pbe_crypto_mechanism(key)
    with pytest.raises(NSPRError):
        cbc.get_pbe_iv("pw")


# ---------------------------------------------------------------- using the keys


@pytest.mark.parametrize("cipher, key_length, prf, name", CASES)
@pytest.mark.parametrize("length", [0, 15, 16, 5000])
def test_encryption_with_a_pbe_key_equals_cryptography(slot, cipher, key_length, prf, name, length):
    alg = pbes2(cipher, key_length, prf)
    data = os.urandom(length)
    key = slot.pbe_key_gen(alg, "pass phrase")
    mechanism, param = alg.get_pbe_crypto_mechanism(key)
    ctx = pkwrap.create_context_by_sym_key(mechanism, pkwrap.CKA_ENCRYPT, key, param)
    ciphertext = ctx.cipher_op(data) + ctx.digest_final()

    value = hashlib.pbkdf2_hmac(name, b"pass phrase", b"pepper and salt", 1000, key_length)
    padder = padding.PKCS7(128).padder()
    encryptor = Cipher(algorithms.AES(value), modes.CBC(pbes2_parts(alg)[-1])).encryptor()
    assert ciphertext == encryptor.update(padder.update(data) + padder.finalize())

    # A second key from the same password decrypts it.
    again = slot.pbe_key_gen(alg, "pass phrase")
    ctx = pkwrap.create_context_by_sym_key(mechanism, pkwrap.CKA_DECRYPT, again, param)
    assert ctx.cipher_op(ciphertext) + ctx.digest_final() == data


@pytest.mark.parametrize("size", [16, 32])
def test_wrap_and_unwrap_with_a_pbe_key(slot, size):
    alg = pbes2(*CASES[2][:3])
    kek = slot.pbe_key_gen(alg, "pass phrase")
    mechanism, param = alg.get_pbe_crypto_mechanism(kek)
    key = slot.key_gen(pkwrap.CKM_AES_KEY_GEN, None, size)
    wrapped = kek.wrap_sym_key(mechanism, param, key)
    assert len(wrapped) == size + 16  # one block of padding

    kek_value = hashlib.pbkdf2_hmac("sha512", b"pass phrase", b"pepper and salt", 1000, 32)
    decryptor = Cipher(algorithms.AES(kek_value), modes.CBC(param.data)).decryptor()
    assert (decryptor.update(bytes(wrapped.data)) + decryptor.finalize())[:size] == key.key_data

    unwrapped = slot.pbe_key_gen(alg, "pass phrase").unwrap_sym_key(
        mechanism, param, wrapped, pkwrap.CKM_AES_CBC, pkwrap.CKA_ENCRYPT, size)
    assert unwrapped.key_data == key.key_data
    # Another password, another key: the padding almost always comes out
    # wrong; about once in 256 random keys it is valid by chance, and the key
    # unwrapped is then another one.
    try:
        other = slot.pbe_key_gen(alg, "wrong").unwrap_sym_key(
            mechanism, param, wrapped, pkwrap.CKM_AES_CBC, pkwrap.CKA_ENCRYPT, size)
    except NSPRError:
        pass
    else:
        assert other.key_data != key.key_data


# ---------------------------------------------------------------- memory


def test_no_leaks(slot):
    alg = pbes2(*CASES[0][:3], iterations=1)
    key = slot.pbe_key_gen(alg, "pw")
    salt = b"some salt"
    # The password travels with each key: dropping the key drops it.
    assert_no_leak(slot.pbe_key_gen, alg, "pw")
    assert_no_leak(alg.get_pbe_crypto_mechanism, key)
    assert_no_leak(alg.get_pbe_iv, "pw")
    assert_no_leak(pkwrap.create_pbev2_algorithm_id, salt=salt, iterations=1)
    assert_no_leak(pkwrap.create_pbev2_algorithm_id, cipher_alg="no such algorithm", salt=salt,
                   raises=KeyError)
    assert_no_leak(alg.get_pbe_crypto_mechanism, import_key(slot, b"k" * 16), raises=ValueError)

    def context_outlives_key():
        # The context's reference keeps the NSS key, and its password, alive
        # past the PK11SymKey; destroying the context drops both.
        pbe_key = slot.pbe_key_gen(alg, "pw")
        mechanism, param = alg.get_pbe_crypto_mechanism(pbe_key)
        ctx = pkwrap.create_context_by_sym_key(mechanism, pkwrap.CKA_ENCRYPT, pbe_key, param)
        del pbe_key
        return ctx.cipher_op(b"x" * 32)
    assert_no_leak(context_outlives_key)
