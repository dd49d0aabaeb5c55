"""The checks that tests/pk11/test_second_token.py runs on each token, in a
fresh interpreter initialised against the test's own database: that
interpreter imports this module and calls run_check.  Free of pytest, whose
import is slow under the sanitizers."""

import gc
import hashlib
import hmac
import json
import os
from contextlib import contextmanager
from dataclasses import dataclass

from cryptography.hazmat.primitives import padding

import pkwrap
from pkwrap.error import NSPRError
from pk11._symmetric import (CKA_DIGEST, import_key, nss_context, pieces,
                             reference, run)

SEC_ERROR_BUSY = -8053


@contextmanager
def refused(errno=None):
    """The block must raise NSPRError, with errno when one is given."""
    try:
        yield
    except NSPRError as e:
        assert errno is None or e.errno == errno, e
    else:
        raise AssertionError("no NSPRError")


@contextmanager
def stale_refused(owner):
    """The block must raise the ValueError of a stale object of type owner."""
    try:
        yield
    except ValueError as e:
        assert str(e) == f"pkwrap.pkwrap.{owner} belongs to an NSS session that has been shut down", e
    else:
        raise AssertionError("no ValueError")


@dataclass
class Token:
    """The token under test, as the subprocess finds it."""

    kind: str
    db: str
    token_name: str
    slot_description: str
    pin: str
    listing: list  # every (slot description, token name) that modutil lists
    slot: pkwrap.PK11Slot = None

    def find(self):
        if self.kind == "internal":
            return pkwrap.get_internal_key_slot()
        return pkwrap.find_slot_by_name(self.token_name)

    def login(self):
        """Logs in with the PIN from the password callback."""
        pkwrap.set_password_callback(lambda slot, retry, *user_data: None if retry else self.pin)
        self.slot.authenticate()
        assert self.slot.is_logged_in()


CHECKS = {}


def check(fn):
    CHECKS[fn.__name__] = fn
    return fn


def run_check(name, kind, db, token_name, slot_description, pin, listing):
    pkwrap.nss_init_read_write(db)
    token = Token(kind, db, token_name, slot_description, pin, [tuple(p) for p in json.loads(listing)])
    token.slot = token.find()
    CHECKS[name](token)
    print(f"{name} passed on {kind}")


@check
def descriptions(token):
    slot = token.slot
    assert (slot.slot_name, slot.token_name) == (token.slot_description, token.token_name)
    lines = slot.format_lines()
    values = {label: value for _, label, value in lines}
    assert (values["Slot Name:"], values["Token Name:"]) == (token.slot_description, token.token_name)
    assert values["Is Internal:"] == str(token.kind == "internal")
    assert (values["Is Present:"], values["Needs Login:"], values["Needs User Init:"]) == (
        "True", "True", "False")
    assert str(slot) == slot.format() == pkwrap.indented_format(lines)
    # Every token NSS has is one modutil lists, under the same slot; softhsm's
    # uninitialised spare slot is the one NSS leaves out.
    tokens = {(t.slot_name, t.token_name) for t in pkwrap.get_all_tokens()}
    assert (token.slot_description, token.token_name) in tokens
    assert tokens == {pair for pair in token.listing if pair[1]}, (tokens, token.listing)
    assert pkwrap.find_slot_by_name(token.token_name).slot_name == token.slot_description


@check
def login_through_the_callback(token):
    slot = token.slot
    asked = (token.slot_description, token.token_name)
    calls = []

    def callback(slot, retry, *user_data):
        calls.append((slot.slot_name, slot.token_name, retry, user_data))
        return token.pin if retry else "wrong"

    pkwrap.set_password_callback(callback)
    assert not slot.is_logged_in()
    slot.authenticate(False, "user", 1)
    assert slot.is_logged_in()
    assert calls == [(*asked, False, ("user", 1)), (*asked, True, ("user", 1))]
    slot.authenticate()
    assert len(calls) == 2  # logged in: nothing asked
    pkwrap.pk11_logout_all()
    assert not slot.is_logged_in()

    # No password from the callback: the login fails, the token stays logged out.
    pkwrap.set_password_callback(lambda *args: None)
    with refused():
        slot.authenticate()
    assert not slot.is_logged_in()
    assert slot.check_user_passwd("wrong") is False and not slot.is_logged_in()
    assert slot.check_user_passwd(token.pin) is True and slot.is_logged_in()


@check
def key_generation(token):
    token.login()
    slot = token.slot
    block = os.urandom(16)
    ciphertexts = set()
    for size in (16, 24, 32):
        key = slot.key_gen(pkwrap.CKM_AES_KEY_GEN, None, size)
        assert (key.mechanism, key.key_length) == (pkwrap.CKM_AES_KEY_GEN, size)
        assert key.slot.token_name == token.token_name
        assert key.format_lines()[3:] == [(0, "PK11 Slot:"), *slot.format_lines(1)]
        (ciphertext, tail) = run(nss_context("ecb", key, None, pkwrap.CKA_ENCRYPT), [block])
        assert len(ciphertext) == 16 and tail == b""
        assert run(nss_context("ecb", key, None, pkwrap.CKA_DECRYPT), [ciphertext])[0] == block
        ciphertexts.add(ciphertext)
        if token.kind == "internal":
            assert len(key.key_data) == size
            assert key.format_lines()[2] == (0, "Key Data:", f"(not shown, {size} octets)")
        else:
            # softhsm keeps the keys it generates to itself: a refusal, never
            # an empty or made-up value, and the rendering shows why.
            try:
                key.key_data
            except NSPRError as e:
                refusal = str(e)
            else:
                raise AssertionError("softhsm revealed a key it generated")
            assert key.format_lines()[2] == (0, "Key Data:", refusal)
    assert len(ciphertexts) == 3

    pub, priv = slot.generate_key_pair(pkwrap.CKM_RSA_PKCS_KEY_PAIR_GEN,
                                       pkwrap.RSAGenParams(key_size=2048, exponent=65539), False, False)
    assert pub.key_type == pkwrap.rsaKey and type(priv) is pkwrap.PrivateKey
    modulus = bytes(pub.rsa.modulus).lstrip(b"\0")
    assert len(modulus) == 256 and modulus[0] & 0x80
    assert int.from_bytes(bytes(pub.rsa.exponent), "big") == 65539

    pqg = pkwrap.KEYPQGParams(None, None, None)
    pub, priv = slot.generate_key_pair(pkwrap.CKM_DSA_KEY_PAIR_GEN, pqg, False, False)
    assert pub.key_type == pkwrap.dsaKey
    # y = g^x mod p lies in the group: y^q = 1 (mod p).
    p, q = (int.from_bytes(bytes(getattr(pqg, n)), "big") for n in ("prime", "subprime"))
    y = int.from_bytes(bytes(pub.dsa.public_value), "big")
    assert 1 < y < p and pow(y, q, p) == 1


DIGESTS = [(pkwrap.CKM_MD5, "md5"), (pkwrap.CKM_SHA_1, "sha1"), (pkwrap.CKM_SHA224, "sha224"),
           (pkwrap.CKM_SHA256, "sha256"), (pkwrap.CKM_SHA384, "sha384"),
           (pkwrap.CKM_SHA512, "sha512")]


@check
def digests(token):
    token.login()
    value = os.urandom(32)
    key = import_key(token.slot, value)
    for mechanism, name in DIGESTS:
        # On the token: the context takes the key's slot.
        ctx = pkwrap.create_context_by_sym_key(mechanism, CKA_DIGEST, key)
        for length in (0, 1, 100, 4096, 70_000):
            data = os.urandom(length)
            ctx.digest_begin()
            for piece in pieces(data):
                ctx.digest_op(piece)
            assert ctx.digest_final() == hashlib.new(name, data).digest(), (name, length)
        if name == "md5" and token.kind == "softhsm":
            continue  # softhsm digests no key with MD5
        ctx.digest_begin()
        ctx.digest_op(b"salt")
        ctx.digest_key(key)
        assert ctx.digest_final() == hashlib.new(name, b"salt" + value).digest(), name

    # A context on the slot NSS picks digests the token's key too: NSS moves it over.
    ctx = pkwrap.create_digest_context(pkwrap.SEC_OID_SHA256)
    ctx.digest_begin()
    ctx.digest_key(key)
    assert ctx.digest_final() == hashlib.sha256(value).digest()

    ctx = pkwrap.create_context_by_sym_key(pkwrap.CKM_SHA256, CKA_DIGEST, key)
    ctx.digest_begin()
    ctx.digest_op(b"prefix ")
    if token.kind == "internal":
        clone = ctx.clone_context(ctx)
        clone.digest_op(b"two")
        assert clone.digest_final() == hashlib.sha256(b"prefix two").digest()
    else:
        # softhsm cannot hand out an operation's state; the refusal leaves
        # the digest itself as it was.
        with refused():
            ctx.clone_context(ctx)
    ctx.digest_op(b"one")
    assert ctx.digest_final() == hashlib.sha256(b"prefix one").digest()


@check
def macs(token):
    token.login()
    # softhsm wants HMAC keys at least as long as the hash: 64 octets do for all.
    for mechanism, name in [(pkwrap.CKM_MD5_HMAC, "md5"), (pkwrap.CKM_SHA_1_HMAC, "sha1"),
                            (pkwrap.CKM_SHA256_HMAC, "sha256"), (pkwrap.CKM_SHA384_HMAC, "sha384"),
                            (pkwrap.CKM_SHA512_HMAC, "sha512")]:
        value = os.urandom(64)
        key = import_key(token.slot, value, mechanism, pkwrap.CKA_SIGN)
        assert key.slot.token_name == token.token_name
        for length in (0, 100, 70_000):
            data = os.urandom(length)
            ctx = pkwrap.create_context_by_sym_key(mechanism, pkwrap.CKA_SIGN, key)
            ctx.digest_begin()
            for piece in pieces(data):
                ctx.digest_op(piece)
            assert ctx.digest_final() == hmac.new(value, data, name).digest(), (name, length)


@check
def ciphers(token):
    token.login()
    for key_size in (16, 24, 32):
        value = os.urandom(key_size)
        key = import_key(token.slot, value)
        assert key.slot.token_name == token.token_name
        for length in (0, 1, 16, 17, 100, 4096, 70_000):
            iv, data = os.urandom(16), os.urandom(length)
            for mode_name in ("ecb", "cbc", "ctr"):
                whole = data if mode_name == "ctr" else data[:length - length % 16]
                # whole blocks for the block modes, which take no less
                cut = pieces if mode_name == "ctr" else (lambda octets: [octets[:16], octets[16:]])
                chunks = cut(whole)
                encryptor = reference(mode_name, value, iv).encryptor()
                expected = [encryptor.update(c) for c in chunks] + [encryptor.finalize()]
                # Chunk by chunk: each call returns exactly the octets it
                # produced, whatever size the token asked room for.
                assert run(nss_context(mode_name, key, iv, pkwrap.CKA_ENCRYPT), chunks) == expected, (
                    mode_name, key_size, length)
                decrypted = run(nss_context(mode_name, key, iv, pkwrap.CKA_DECRYPT),
                                cut(b"".join(expected)))
                assert b"".join(decrypted) == whole, (mode_name, key_size, length)

            padder = padding.PKCS7(128).padder()
            encryptor = reference("cbc", value, iv).encryptor()
            expected = encryptor.update(padder.update(data) + padder.finalize()) + encryptor.finalize()
            assert b"".join(run(nss_context("cbc-pad", key, iv, pkwrap.CKA_ENCRYPT),
                                pieces(data))) == expected, (key_size, length)
            # Whole blocks, none empty (NSS's token takes nothing else); the
            # tokens hold back different amounts until the final call, what
            # comes out in all is the data.
            blocks = [expected[:16], expected[16:]] if len(expected) > 16 else [expected]
            decrypted = run(nss_context("cbc-pad", key, iv, pkwrap.CKA_DECRYPT), blocks)
            assert b"".join(decrypted) == data and len(decrypted[-1]) <= 16, (key_size, length)


@check
def across_shutdown(token):
    # A clean shutdown unloads softhsm too; a new start finds the token again, logged out.
    token.login()
    name = token.slot.slot_name
    token.slot = None
    gc.collect()
    pkwrap.nss_shutdown()
    pkwrap.nss_init_read_write(token.db)
    slot = token.slot = token.find()
    assert slot.slot_name == name and not slot.is_logged_in()
    token.login()

    # Objects of the token kept past a shutdown are refused, never handed to NSS.
    key = slot.key_gen(pkwrap.CKM_AES_KEY_GEN, None, 16)
    ctx = nss_context("ecb", key, None, pkwrap.CKA_ENCRYPT)
    token.slot = None
    with refused(SEC_ERROR_BUSY):
        pkwrap.nss_shutdown()
    for use, owner in (
            (lambda: slot.token_name, "PK11Slot"), (lambda: str(slot), "PK11Slot"),
            (lambda: ctx.cipher_op(b"x" * 16), "PK11Context"),
            (lambda: pkwrap.create_context_by_sym_key(pkwrap.CKM_AES_ECB, pkwrap.CKA_ENCRYPT, key),
             "PK11SymKey")):
        with stale_refused(owner):
            use()
    slot = key = ctx = None  # destroyed without NSS
    gc.collect()
