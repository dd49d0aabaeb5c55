"""PK11SymKey: generation, import, attributes, rendering, derivation, key
wrapping against the cryptography package, mechanism parameters and
translations, and keys kept past an NSS shutdown."""

import hashlib
import os
import sys

import pytest
from cryptography.hazmat.primitives import hashes, keywrap, padding
from cryptography.hazmat.primitives.asymmetric import padding as rsa_padding, rsa
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

import pkwrap
from pkwrap.error import NSPRError
from helpers import assert_no_leak, run_python
from keys import _capi as c
from pk11._symmetric import (CKM_AES_KEY_WRAP, CKM_AES_KEY_WRAP_KWP, CKM_AES_KEY_WRAP_PAD,
                             import_key, iv_param)


def test_cannot_be_instantiated():
    with pytest.raises(TypeError):
        pkwrap.PK11SymKey()


@pytest.mark.parametrize("size", [16, 24, 32])
def test_key_gen_attributes(slot, size):
    key = slot.key_gen(pkwrap.CKM_AES_KEY_GEN, None, size)
    assert type(key) is pkwrap.PK11SymKey
    assert key.mechanism == pkwrap.CKM_AES_KEY_GEN
    assert key.key_length == size
    assert len(key.key_data) == size
    assert slot.key_gen(pkwrap.CKM_AES_KEY_GEN, None, size).key_data != key.key_data
    assert type(key.slot) is pkwrap.PK11Slot
    assert key.slot.slot_name == slot.slot_name


def test_key_gen_arguments(slot):
    with pytest.raises(TypeError, match=r"^must be pkwrap\.pkwrap\.SecItem or None, not bytes$"):
        slot.key_gen(pkwrap.CKM_AES_KEY_GEN, b"param", 16)
    with pytest.raises(TypeError):
        slot.key_gen(pkwrap.CKM_AES_KEY_GEN, None)
    with pytest.raises(NSPRError):
        slot.key_gen(pkwrap.CKM_AES_KEY_GEN, None, 7)
    # Trailing arguments are the user data of the password callback.
    assert slot.key_gen(pkwrap.CKM_AES_KEY_GEN, None, 16, "user", 1).key_length == 16


def test_import_sym_key(slot):
    value = os.urandom(24)
    key = import_key(slot, value, pkwrap.CKM_AES_ECB)
    assert (key.mechanism, key.key_length, key.key_data) == (pkwrap.CKM_AES_ECB, 24, value)
    key = pkwrap.import_sym_key(slot, pkwrap.CKM_AES_CBC, pkwrap.PK11_OriginUnwrap,
                                pkwrap.CKA_ENCRYPT, pkwrap.SecItem(value), "user data", 2)
    assert key.key_data == value
    with pytest.raises(TypeError):
        pkwrap.import_sym_key(slot, pkwrap.CKM_AES_CBC, pkwrap.PK11_OriginUnwrap,
                              pkwrap.CKA_ENCRYPT, value)
    with pytest.raises(TypeError):
        pkwrap.import_sym_key(None, pkwrap.CKM_AES_CBC, pkwrap.PK11_OriginUnwrap,
                              pkwrap.CKA_ENCRYPT, pkwrap.SecItem(value))
    with pytest.raises(ValueError, match="PK11Slot is uninitialized"):
        pkwrap.import_sym_key(pkwrap.PK11Slot(), pkwrap.CKM_AES_CBC, pkwrap.PK11_OriginUnwrap,
                              pkwrap.CKA_ENCRYPT, pkwrap.SecItem(value))


@pytest.mark.parametrize("make_holder", [
    lambda key: key.derive(pkwrap.CKM_SHA256_KEY_DERIVATION, None, pkwrap.CKM_AES_CBC,
                           pkwrap.CKA_ENCRYPT, 16),
    lambda key: key.unwrap_sym_key(CKM_AES_KEY_WRAP, None,
                                   key.wrap_sym_key(CKM_AES_KEY_WRAP, None, key),
                                   pkwrap.CKM_AES_CBC, pkwrap.CKA_ENCRYPT, 16),
    lambda key: pkwrap.create_context_by_sym_key(pkwrap.CKM_AES_ECB, pkwrap.CKA_ENCRYPT, key),
], ids=["derived", "unwrapped", "context"])
def test_user_data_lives_as_long_as_nss_keeps_it(slot, make_holder):
    """NSS keeps a key's pin argument and passes it to the keys made from it:
    the user-data tuple stays alive until the last of them goes."""
    marker = object()
    before = sys.getrefcount(marker)
    key = slot.key_gen(pkwrap.CKM_AES_KEY_GEN, None, 16, marker)
    holder = make_holder(key)
    del key
    assert sys.getrefcount(marker) == before + 1
    del holder
    assert sys.getrefcount(marker) == before


# ---------------------------------------------------------------- rendering


def test_format_lines_hides_the_key_value(slot):
    value = bytes(range(0xA0, 0xB0))
    key = import_key(slot, value)
    lines = key.format_lines(1)
    assert lines[:3] == [(1, "Mechanism:", "CKM_AES_CBC (0x1082)"), (1, "Key Length:", "16"),
                         (1, "Key Data:", "(not shown, 16 octets)")]
    assert lines[3] == (1, "PK11 Slot:")
    assert lines[4:] == slot.format_lines(2)
    text = str(key)
    assert value.hex()[:8] not in text.replace(":", "") and "a0:a1" not in text
    assert key.format() == text
    text = key.format(0, 2).splitlines()
    assert text[0].split() == ["Mechanism:", "CKM_AES_CBC", "(0x1082)"]
    assert text[3] == "PK11 Slot:" and text[4].startswith("  Slot Name:")


@pytest.mark.parametrize("mechanism", [CKM_AES_KEY_WRAP, 0x80001234])
def test_format_lines_of_a_mechanism_without_a_name(slot, mechanism):
    key = import_key(slot, os.urandom(16), mechanism)
    with pytest.raises(KeyError):
        pkwrap.key_mechanism_type_name(mechanism)
    assert key.format_lines()[0] == (0, "Mechanism:", f"unknown({mechanism:#x}) ({mechanism:#x})")


def test_format_lines_level_checks(slot):
    key = import_key(slot, os.urandom(16))
    with pytest.raises(OverflowError):
        key.format_lines(2**31 - 1)
    with pytest.raises(TypeError):
        key.format_lines("0")


# ---------------------------------------------------------------- derive


@pytest.mark.parametrize("mechanism, name", [
    (pkwrap.CKM_MD5_KEY_DERIVATION, "md5"), (pkwrap.CKM_SHA1_KEY_DERIVATION, "sha1"),
    (pkwrap.CKM_SHA256_KEY_DERIVATION, "sha256"), (pkwrap.CKM_SHA512_KEY_DERIVATION, "sha512"),
])
def test_derive_by_hash_equals_hashlib(slot, mechanism, name):
    value = os.urandom(32)
    base = import_key(slot, value, pkwrap.CKM_GENERIC_SECRET_KEY_GEN, pkwrap.CKA_DERIVE)
    derived = base.derive(mechanism, None, pkwrap.CKM_AES_CBC, pkwrap.CKA_ENCRYPT, 16)
    assert derived.mechanism == pkwrap.CKM_AES_CBC
    assert derived.key_data == hashlib.new(name, value).digest()[:16]


def test_derive_failure_and_arguments(slot):
    base = import_key(slot, os.urandom(16))
    with pytest.raises(NSPRError):
        base.derive(pkwrap.CKM_AES_KEY_GEN, None, pkwrap.CKM_AES_CBC, pkwrap.CKA_ENCRYPT, 16)
    with pytest.raises(TypeError):
        base.derive(pkwrap.CKM_SHA256_KEY_DERIVATION, b"", pkwrap.CKM_AES_CBC,
                    pkwrap.CKA_ENCRYPT, 16)
    with pytest.raises(TypeError):
        base.derive(mechanism=pkwrap.CKM_SHA256_KEY_DERIVATION)


# ---------------------------------------------------------------- wrapping


def key_of(slot, value):
    return import_key(slot, value, target_of(value))


def target_of(value):
    return pkwrap.CKM_AES_CBC if len(value) in (16, 24, 32) else pkwrap.CKM_GENERIC_SECRET_KEY_GEN


@pytest.mark.parametrize("kek_size", [16, 32])
@pytest.mark.parametrize("key_size", [16, 24, 32, 40, 64])
def test_aes_key_wrap_equals_cryptography(slot, kek_size, key_size):
    kek_value, value = os.urandom(kek_size), os.urandom(key_size)
    kek, key = key_of(slot, kek_value), key_of(slot, value)
    wrapped = kek.wrap_sym_key(CKM_AES_KEY_WRAP, None, key)
    assert type(wrapped) is pkwrap.SecItem
    # Exactly the wrapped octets, from a buffer made larger than they are.
    assert wrapped.data == keywrap.aes_key_wrap(kek_value, value)
    unwrapped = kek.unwrap_sym_key(CKM_AES_KEY_WRAP, None, wrapped, target_of(value),
                                   pkwrap.CKA_ENCRYPT, key_size)
    assert unwrapped.key_data == value


@pytest.mark.parametrize("key_size", [1, 7, 8, 20, 33, 100])
def test_aes_key_wrap_with_padding_equals_cryptography(slot, key_size):
    kek_value, value = os.urandom(16), os.urandom(key_size)
    kek, key = key_of(slot, kek_value), key_of(slot, value)
    wrapped = kek.wrap_sym_key(CKM_AES_KEY_WRAP_KWP, None, key)
    assert wrapped.data == keywrap.aes_key_wrap_with_padding(kek_value, value)
    unwrapped = kek.unwrap_sym_key(CKM_AES_KEY_WRAP_KWP, None, wrapped,
                                   pkwrap.CKM_GENERIC_SECRET_KEY_GEN, pkwrap.CKA_SIGN, 0)
    assert unwrapped.key_data == value
    if key_size < 8:
        return  # RFC 3394 over PKCS #7 padding needs two 8-octet blocks
    padded = kek.wrap_sym_key(CKM_AES_KEY_WRAP_PAD, None, key)
    padder = padding.PKCS7(64).padder()
    assert padded.data == keywrap.aes_key_wrap(kek_value, padder.update(value) + padder.finalize())
    unwrapped = kek.unwrap_sym_key(CKM_AES_KEY_WRAP_PAD, None, padded,
                                   pkwrap.CKM_GENERIC_SECRET_KEY_GEN, pkwrap.CKA_SIGN, 0)
    assert unwrapped.key_data == value


@pytest.mark.parametrize("key_size", [16, 32, 48, 100])
def test_cbc_pad_wrap_equals_cryptography(slot, key_size):
    kek_value, iv, value = os.urandom(16), os.urandom(16), os.urandom(key_size)
    kek, key = key_of(slot, kek_value), key_of(slot, value)
    param = iv_param(pkwrap.CKM_AES_CBC_PAD, iv)
    wrapped = kek.wrap_sym_key(pkwrap.CKM_AES_CBC_PAD, param, key)
    padder = padding.PKCS7(128).padder()
    encryptor = Cipher(algorithms.AES(kek_value), modes.CBC(iv)).encryptor()
    assert wrapped.data == encryptor.update(padder.update(value) + padder.finalize())
    unwrapped = kek.unwrap_sym_key(pkwrap.CKM_AES_CBC_PAD, param, wrapped,
                                   pkwrap.CKM_GENERIC_SECRET_KEY_GEN, pkwrap.CKA_SIGN, 0)
    assert unwrapped.key_data == value


def test_wrap_argument_checks(slot):
    kek, key = key_of(slot, os.urandom(16)), key_of(slot, os.urandom(16))
    wrapped = kek.wrap_sym_key(CKM_AES_KEY_WRAP, None, key)
    with pytest.raises(TypeError):
        kek.wrap_sym_key(CKM_AES_KEY_WRAP, None, b"key")
    with pytest.raises(TypeError):
        kek.unwrap_sym_key(CKM_AES_KEY_WRAP, None, bytes(wrapped.data), pkwrap.CKM_AES_CBC,
                           pkwrap.CKA_ENCRYPT, 16)
    with pytest.raises(NSPRError):  # the integrity check fails
        kek.unwrap_sym_key(CKM_AES_KEY_WRAP, None, pkwrap.SecItem(b"\0" * 24), pkwrap.CKM_AES_CBC,
                           pkwrap.CKA_ENCRYPT, 16)
    with pytest.raises(NSPRError):  # CBC needs its IV
        kek.wrap_sym_key(pkwrap.CKM_AES_CBC_PAD, None, key)


def test_pub_wrap_sym_key_decrypts_with_cryptography(slot):
    private = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    der = private.public_key().public_bytes(Encoding.DER, PublicFormat.SubjectPublicKeyInfo)
    public = c.public_key_from_der(der)
    value = os.urandom(32)
    wrapped = pkwrap.pub_wrap_sym_key(pkwrap.CKM_RSA_PKCS, public, import_key(slot, value))
    assert type(wrapped) is pkwrap.SecItem and len(wrapped) == 256
    assert private.decrypt(bytes(wrapped.data), rsa_padding.PKCS1v15()) == value
    with pytest.raises(ValueError, match="PublicKey is uninitialized"):
        pkwrap.pub_wrap_sym_key(pkwrap.CKM_RSA_PKCS, pkwrap.PublicKey(), import_key(slot, value))
    with pytest.raises(TypeError):
        pkwrap.pub_wrap_sym_key(pkwrap.CKM_RSA_PKCS, der, import_key(slot, value))


# ---------------------------------------------------------------- parameters


def test_param_from_iv(slot):
    iv = os.urandom(16)
    param = pkwrap.param_from_iv(pkwrap.CKM_AES_CBC, iv=pkwrap.SecItem(iv))
    assert type(param) is pkwrap.SecItem and param.data == iv
    assert pkwrap.param_from_iv(pkwrap.CKM_AES_ECB).data == b""
    with pytest.raises(TypeError, match=r"^must be pkwrap\.pkwrap\.SecItem or None, not bytes$"):
        pkwrap.param_from_iv(pkwrap.CKM_AES_CBC, iv)


def test_param_from_algid():
    iv = os.urandom(16)
    cbc = c.algorithm_id("2.16.840.1.101.3.4.1.2", b"\x04\x10" + iv)  # AES-128-CBC
    assert pkwrap.param_from_algid(cbc).data == iv
    with pytest.raises(ValueError, match="AlgorithmID is uninitialized"):
        pkwrap.param_from_algid(pkwrap.AlgorithmID())
    with pytest.raises(NSPRError):
        pkwrap.param_from_algid(c.algorithm_id("2.16.840.1.101.3.4.1.2", b"\x05\x00"))


def test_generate_new_param(slot):
    first = pkwrap.generate_new_param(pkwrap.CKM_AES_CBC)
    second = pkwrap.generate_new_param(pkwrap.CKM_AES_CBC, sym_key=None)
    assert len(first) == len(second) == 16 and first.data != second.data
    key = import_key(slot, os.urandom(16))
    assert len(pkwrap.generate_new_param(pkwrap.CKM_AES_CBC, key)) == 16
    with pytest.raises(TypeError, match=r"^must be pkwrap\.pkwrap\.PK11SymKey or None, not int$"):
        pkwrap.generate_new_param(pkwrap.CKM_AES_CBC, 1)


def test_mechanism_and_tag_translations():
    assert pkwrap.algtag_to_mechanism(pkwrap.SEC_OID_AES_128_CBC) == pkwrap.CKM_AES_CBC
    assert pkwrap.algtag_to_mechanism(pkwrap.SEC_OID_SHA256) == pkwrap.CKM_SHA256
    assert pkwrap.mechanism_to_algtag(pkwrap.CKM_SHA256) == pkwrap.SEC_OID_SHA256
    with pytest.raises(KeyError, match="^'algtag not found: 0x7fff'$"):
        pkwrap.algtag_to_mechanism(0x7FFF)
    with pytest.raises(KeyError, match="^'mechanism not found: 0x80001234'$"):
        pkwrap.mechanism_to_algtag(0x80001234)


def test_mechanism_properties():
    assert pkwrap.get_iv_length(pkwrap.CKM_AES_CBC) == 16
    assert pkwrap.get_iv_length(pkwrap.CKM_AES_ECB) == 0
    assert pkwrap.get_block_size(pkwrap.CKM_AES_CBC) == 16
    assert pkwrap.get_block_size(mechanism=pkwrap.CKM_DES3_CBC, sec_param=None) == 8
    assert pkwrap.get_pad_mechanism(pkwrap.CKM_AES_CBC) == pkwrap.CKM_AES_CBC_PAD
    assert pkwrap.get_pad_mechanism(pkwrap.CKM_SHA256) == pkwrap.CKM_SHA256


# ---------------------------------------------------------------- memory


def test_no_leaks(slot):
    value = os.urandom(16)
    item = pkwrap.SecItem(value)
    kek = import_key(slot, value)
    assert_no_leak(pkwrap.import_sym_key, slot, pkwrap.CKM_AES_CBC, pkwrap.PK11_OriginUnwrap,
                   pkwrap.CKA_ENCRYPT, item, "user")
    assert_no_leak(kek.wrap_sym_key, CKM_AES_KEY_WRAP, None, kek)
    assert_no_leak(kek.wrap_sym_key, pkwrap.CKM_AES_CBC_PAD, None, kek, raises=NSPRError)
    assert_no_leak(lambda: kek.key_data)
    assert_no_leak(lambda: kek.slot)
    # The slot's rendering fills caches for longer (under the sanitizers).
    assert_no_leak(kek.format_lines, rounds=2000)
    assert_no_leak(pkwrap.param_from_iv, pkwrap.CKM_AES_CBC, item)
    assert_no_leak(pkwrap.param_from_iv, pkwrap.CKM_AES_CBC, b"", raises=TypeError)


def test_dropping_keys_frees_them_in_nss(slot):
    if c.c_heap_in_use() is None:
        pytest.skip("the C heap is not glibc's malloc here")

    def make():
        key = slot.key_gen(pkwrap.CKM_AES_KEY_GEN, None, 32)
        pkwrap.create_context_by_sym_key(pkwrap.CKM_AES_ECB, pkwrap.CKA_ENCRYPT, key)

    for _ in range(50):
        make()
    before = c.c_heap_in_use()
    for _ in range(2000):
        make()
    assert c.c_heap_in_use() - before < 100_000


# ---------------------------------------------------------------- shutdown


PAST_SHUTDOWN = """
    import gc, sys
    import pkwrap
    from pkwrap.error import NSPRError

    pkwrap.nss_init_nodb()
    slot = pkwrap.get_internal_slot()
    key = slot.key_gen(pkwrap.CKM_AES_KEY_GEN, None, 16)
    alg = pkwrap.create_pbev2_algorithm_id(pkwrap.SEC_OID_PKCS5_PBES2, salt=b"12345678")
    pbe_key = slot.pbe_key_gen(alg, "password")
    ctx = pkwrap.create_context_by_sym_key(pkwrap.CKM_AES_ECB, pkwrap.CKA_ENCRYPT, key)
    digest = pkwrap.create_digest_context(pkwrap.SEC_OID_SHA1)
    try:
        pkwrap.nss_shutdown()
    except NSPRError as e:
        print(e.error_name)  # NSS reports the objects it still saw
    for use in (lambda: key.key_data, lambda: ctx.cipher_op(b"x" * 16), digest.digest_begin,
                lambda: alg.get_pbe_crypto_mechanism(pbe_key),
                lambda: pkwrap.create_context_by_sym_key(pkwrap.CKM_AES_ECB,
                                                         pkwrap.CKA_ENCRYPT, key)):
        try:
            use()
        except ValueError as e:
            print(e)
    del key, pbe_key, ctx, digest
    gc.collect()
    print("done")
"""


def test_keys_and_contexts_kept_past_shutdown():
    result = run_python(PAST_SHUTDOWN)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[-1] == "done"
    stale = "pkwrap.pkwrap.{} belongs to an NSS session that has been shut down"
    assert lines[-6:-1] == [stale.format(owner) for owner in (
        "PK11SymKey", "PK11Context", "PK11Context", "PK11SymKey", "PK11SymKey")]
