"""PK11Context for MACs and ciphers against hmac and the cryptography
package, contexts shared between threads, and contexts without NSS content."""

import hashlib
import hmac
import os
import threading

import pytest
from cryptography.hazmat.primitives import padding

import pkwrap
from pkwrap.error import NSPRError
from helpers import assert_no_leak
from pk11._symmetric import import_key, iv_param, nss_context, pieces, reference, run

KEY_SIZES = [16, 24, 32]
# Below and above the size from which the GIL is released; cuts inside blocks.
LENGTHS = [0, 1, 15, 16, 17, 100, 4096, 70_000]


# ---------------------------------------------------------------- MACs


@pytest.mark.parametrize("mechanism, name", [
    (pkwrap.CKM_MD5_HMAC, "md5"), (pkwrap.CKM_SHA_1_HMAC, "sha1"),
    (pkwrap.CKM_SHA256_HMAC, "sha256"), (pkwrap.CKM_SHA384_HMAC, "sha384"),
    (pkwrap.CKM_SHA512_HMAC, "sha512"),
])
@pytest.mark.parametrize("key_size, length", [(1, 0), (20, 55), (32, 64), (64, 1000), (200, 1 << 20)])
def test_hmac_equals_hmac(slot, mechanism, name, key_size, length):
    value, data = os.urandom(key_size), os.urandom(length)
    key = import_key(slot, value, mechanism, pkwrap.CKA_SIGN)
    ctx = pkwrap.create_context_by_sym_key(mechanism, pkwrap.CKA_SIGN, key)
    ctx.digest_begin()
    for piece in pieces(data):
        ctx.digest_op(piece)
    assert ctx.digest_final() == hmac.new(value, data, name).digest()


def test_digest_key_hashes_the_key_value(slot):
    value = os.urandom(32)
    key = import_key(slot, value)
    ctx = pkwrap.create_digest_context(pkwrap.SEC_OID_SHA256)
    ctx.digest_begin()
    ctx.digest_op(b"salt")
    ctx.digest_key(key)
    assert ctx.digest_final() == hashlib.sha256(b"salt" + value).digest()


# ---------------------------------------------------------------- ciphers


@pytest.mark.parametrize("mode_name", ["ecb", "cbc", "ctr"])
@pytest.mark.parametrize("key_size", KEY_SIZES)
@pytest.mark.parametrize("length", LENGTHS)
def test_unpadded_modes_equal_cryptography(slot, mode_name, key_size, length):
    if mode_name != "ctr":
        length -= length % 16  # whole blocks only
    value, iv, data = os.urandom(key_size), os.urandom(16), os.urandom(length)
    key = import_key(slot, value)
    chunks = pieces(data) if mode_name == "ctr" else [data[:16], data[16:]]

    encryptor = reference(mode_name, value, iv).encryptor()
    expected = [encryptor.update(c) for c in chunks] + [encryptor.finalize()]
    # Chunk by chunk: each call returns exactly the octets it produced.
    assert run(nss_context(mode_name, key, iv, pkwrap.CKA_ENCRYPT), chunks) == expected

    ciphertext = b"".join(expected)
    decrypted = run(nss_context(mode_name, key, iv, pkwrap.CKA_DECRYPT), pieces(ciphertext)
                    if mode_name == "ctr" else [ciphertext])
    assert b"".join(decrypted) == data


@pytest.mark.parametrize("key_size", KEY_SIZES)
@pytest.mark.parametrize("length", LENGTHS)
def test_cbc_pad_equals_cryptography(slot, key_size, length):
    value, iv, data = os.urandom(key_size), os.urandom(16), os.urandom(length)
    key = import_key(slot, value)
    padder = padding.PKCS7(128).padder()
    encryptor = reference("cbc", value, iv).encryptor()
    expected = encryptor.update(padder.update(data) + padder.finalize()) + encryptor.finalize()

    out = run(nss_context("cbc-pad", key, iv, pkwrap.CKA_ENCRYPT), pieces(data))
    assert b"".join(out) == expected
    assert len(out[-1]) == 16  # the padded last block comes from digest_final

    # NSS decrypts padded data in whole blocks and holds the last one back
    # until the final call, which reports less than its size query did.
    dec = nss_context("cbc-pad", key, iv, pkwrap.CKA_DECRYPT)
    blocks = [expected[:16], expected[16:]] if len(expected) > 16 else [expected]
    out = [dec.cipher_op(b) for b in blocks]
    tail = dec.digest_final()
    assert len(tail) == length % 16
    assert b"".join(out) + tail == data


def test_padded_decryption_of_bad_length_fails(slot):
    key = import_key(slot, os.urandom(16))
    dec = nss_context("cbc-pad", key, b"\0" * 16, pkwrap.CKA_DECRYPT)
    with pytest.raises(NSPRError):
        dec.cipher_op(b"not a block")


def test_context_without_sec_param_gets_an_empty_one(slot):
    # ECB takes no parameter: NSS accepts the empty item, as it would not a
    # mechanism that needs one.
    value = os.urandom(16)
    key = import_key(slot, value)
    ctx = pkwrap.create_context_by_sym_key(mechanism=pkwrap.CKM_AES_ECB,
                                           operation=pkwrap.CKA_ENCRYPT, sym_key=key)
    assert ctx.cipher_op(b"A" * 16) == reference("ecb", value, None).encryptor().update(b"A" * 16)
    with pytest.raises(NSPRError):
        pkwrap.create_context_by_sym_key(pkwrap.CKM_AES_CBC, pkwrap.CKA_ENCRYPT, key)


def test_cipher_contexts_cannot_be_cloned(slot):
    # NSS's software token saves the state of digests only.
    ctx = nss_context("cbc", import_key(slot, os.urandom(16)), b"\0" * 16, pkwrap.CKA_ENCRYPT)
    with pytest.raises(NSPRError):
        ctx.clone_context(ctx)


def test_finalize_ends_the_operation(slot):
    ctx = nss_context("cbc", import_key(slot, os.urandom(16)), b"\0" * 16, pkwrap.CKA_ENCRYPT)
    ctx.cipher_op(b"x" * 16)
    ctx.finalize()
    with pytest.raises(NSPRError):
        ctx.cipher_op(b"x" * 16)
    digest = pkwrap.create_digest_context(pkwrap.SEC_OID_SHA1)
    digest.digest_begin()
    digest.digest_op(b"abc")
    digest.finalize()
    with pytest.raises(NSPRError):
        digest.digest_final()
    digest.digest_begin()
    assert digest.digest_final() == hashlib.sha1(b"").digest()


# ---------------------------------------------------------------- arguments


def test_argument_checks(slot):
    key = import_key(slot, os.urandom(16))
    with pytest.raises(TypeError, match=r"^must be pkwrap\.pkwrap\.SecItem or None, not bytes$"):
        pkwrap.create_context_by_sym_key(pkwrap.CKM_AES_CBC, pkwrap.CKA_ENCRYPT, key, b"\0" * 16)
    with pytest.raises(TypeError):
        pkwrap.create_context_by_sym_key(pkwrap.CKM_AES_CBC, pkwrap.CKA_ENCRYPT, b"key")
    ctx = pkwrap.create_digest_context(pkwrap.SEC_OID_SHA1)
    with pytest.raises(TypeError):
        ctx.clone_context(None)
    with pytest.raises(TypeError):
        ctx.digest_key(b"key")
    with pytest.raises(TypeError):
        ctx.cipher_op("text")


@pytest.mark.parametrize("call", [
    lambda c: c.digest_begin(), lambda c: c.digest_op(b"x"), lambda c: c.cipher_op(b"x"),
    lambda c: c.digest_final(), lambda c: c.finalize(), lambda c: c.clone_context(c),
])
def test_empty_context_refuses_every_operation(call):
    class Sub(pkwrap.PK11Context):
        pass
    for ctx in (pkwrap.PK11Context(), pkwrap.PK11Context(1, x=2), Sub()):
        with pytest.raises(ValueError, match=r"PK11Context is uninitialized$|Sub is uninitialized$"):
            call(ctx)


def test_empty_context_refuses_digest_key(slot):
    with pytest.raises(ValueError, match="uninitialized"):
        pkwrap.PK11Context().digest_key(import_key(slot, os.urandom(16)))


# ---------------------------------------------------------------- threads


def test_threads_sharing_one_context():
    """Both threads feed the same large chunk (the GIL released): with the
    context's lock the digest is that of all the chunks, in any order."""
    chunk = os.urandom(256 * 1024)
    rounds = 40
    ctx = pkwrap.create_digest_context(pkwrap.SEC_OID_SHA256)
    ctx.digest_begin()
    errors = []

    def feed():
        start.wait()
        try:
            for _ in range(rounds):
                ctx.digest_op(chunk)
        except BaseException as e:  # reported below
            errors.append(e)

    threads = [threading.Thread(target=feed) for _ in range(3)]
    start = threading.Barrier(len(threads))
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    assert ctx.digest_final() == hashlib.sha256(chunk * (rounds * len(threads))).digest()


def test_threads_sharing_one_cipher_context(slot):
    """ECB on identical blocks: the output does not depend on the order."""
    value = os.urandom(16)
    chunk = os.urandom(16) * 4096
    ctx = pkwrap.create_context_by_sym_key(pkwrap.CKM_AES_ECB, pkwrap.CKA_ENCRYPT,
                                           import_key(slot, value))
    expected = reference("ecb", value, None).encryptor().update(chunk)
    results = []

    def encrypt():
        for _ in range(50):
            results.append(ctx.cipher_op(chunk))

    threads = [threading.Thread(target=encrypt) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(results) == 200 and all(r == expected for r in results)


def test_long_digests_let_other_threads_run():
    """While one thread hashes 64 MiB without the GIL, this one keeps counting."""
    data = b"\0" * (64 << 20)
    counting, done = threading.Event(), threading.Event()
    ticks = 0
    during = []

    def hash_it():
        counting.wait()
        before = ticks
        pkwrap.sha256_digest(data)
        # with the GIL held throughout, the count could not have moved
        during.append(ticks - before)
        done.set()

    t = threading.Thread(target=hash_it)
    t.start()
    counting.set()
    while not done.is_set():
        ticks += 1
    t.join()
    assert during[0] > 0


# ---------------------------------------------------------------- memory


def test_no_leaks(slot):
    key = import_key(slot, os.urandom(16))
    iv = iv_param(pkwrap.CKM_AES_CBC_PAD, b"\0" * 16)
    ctx = pkwrap.create_context_by_sym_key(pkwrap.CKM_AES_CBC_PAD, pkwrap.CKA_ENCRYPT, key, iv)
    assert_no_leak(ctx.cipher_op, os.urandom(4096))
    assert_no_leak(ctx.cipher_op, b"x" * 5)
    assert_no_leak(pkwrap.create_context_by_sym_key, pkwrap.CKM_AES_CBC_PAD, pkwrap.CKA_ENCRYPT,
                   key, iv)
    assert_no_leak(pkwrap.create_context_by_sym_key, pkwrap.CKM_AES_CBC, pkwrap.CKA_ENCRYPT,
                   key, b"bad", raises=TypeError)
    dec = pkwrap.create_context_by_sym_key(pkwrap.CKM_AES_CBC_PAD, pkwrap.CKA_DECRYPT, key, iv)
    assert_no_leak(dec.cipher_op, b"bad", raises=NSPRError)
    assert_no_leak(pkwrap.PK11Context().digest_begin, raises=ValueError)
