"""Digests through NSS against hashlib: the one-shot functions, hash_buf and
digest contexts fed in pieces; random octets."""

import hashlib
import os

import pytest

import pkwrap
from pkwrap.error import NSPRError
from helpers import assert_no_leak

pytestmark = pytest.mark.usefixtures("nss")

# Every hash an NSS release may compute, by OID, with hashlib's name for it;
# the tests ask the NSS at hand which of them it knows (SHA-3 came later).
HASHES = {
    "1.2.840.113549.2.2": None,  # MD2: hashlib has none, RFC 1319's vectors instead
    "1.2.840.113549.2.5": "md5",
    "1.3.14.3.2.26": "sha1",
    "2.16.840.1.101.3.4.2.4": "sha224",
    "2.16.840.1.101.3.4.2.1": "sha256",
    "2.16.840.1.101.3.4.2.2": "sha384",
    "2.16.840.1.101.3.4.2.3": "sha512",
    "2.16.840.1.101.3.4.2.7": "sha3_224",
    "2.16.840.1.101.3.4.2.8": "sha3_256",
    "2.16.840.1.101.3.4.2.9": "sha3_384",
    "2.16.840.1.101.3.4.2.10": "sha3_512",
}
LENGTHS = [0, 1, 55, 56, 64, 1024 * 1024]
HASHLIB_CASES = [(oid, name) for oid, name in HASHES.items() if name]


def known_tag(oid):
    """The tag of an OID, or None where this NSS does not know it."""
    try:
        return pkwrap.oid_tag(oid)
    except ValueError:
        return None


def hash_tag(oid):
    """The tag of a hash OID, skipping the test where NSS does not know it."""
    tag = known_tag(oid)
    if tag is None:
        pytest.skip(f"this NSS does not know {oid}")
    return tag


MD2_VECTORS = {  # RFC 1319, appendix A.5
    b"": "8350e5a3e24c153df2275c9f80692773",
    b"a": "32ec01ec4a6dac72c0ab96fb34c0b5d1",
    b"abc": "da853b0d3f88d99b30283a69e6ded6bb",
    b"message digest": "ab4f496bfb2a530b219ff33031fe06b0",
    b"abcdefghijklmnopqrstuvwxyz": "4e8ddff3650292ab5a4108c3aa47940b",
    b"12345678901234567890123456789012345678901234567890123456789012345678901234567890":
        "d5976f79d83d3a0dc9806c3c66f3efd8",
}


def data_of(length):
    return os.urandom(length)


def test_every_hash_nss_offers_is_covered():
    offered = set()
    for tag in range(512):
        try:
            pkwrap.hash_buf(tag, b"")
        except NSPRError:
            continue
        offered.add(tag)
    known = {known_tag(oid) for oid in HASHES} - {None}
    assert offered == known
    assert {pkwrap.SEC_OID_MD5, pkwrap.SEC_OID_SHA1, pkwrap.SEC_OID_SHA256} <= offered


@pytest.mark.parametrize("length", LENGTHS)
@pytest.mark.parametrize("oid, name", HASHLIB_CASES)
def test_hash_buf_equals_hashlib(oid, name, length):
    tag = hash_tag(oid)
    data = data_of(length)
    assert pkwrap.hash_buf(tag, data) == hashlib.new(name, data).digest()


@pytest.mark.parametrize("length", LENGTHS)
@pytest.mark.parametrize("oid, name", HASHLIB_CASES)
def test_digest_context_in_pieces_equals_hashlib(oid, name, length):
    tag = hash_tag(oid)
    data = data_of(length)
    # Pieces below and above the size from which the GIL is released, and
    # cuts inside blocks.
    cuts = sorted({0, length // 3, length // 3 + 1, length - 1 if length else 0, length})
    ctx = pkwrap.create_digest_context(tag)
    ctx.digest_begin()
    for start, end in zip(cuts, cuts[1:]):
        ctx.digest_op(data[start:end])
    assert ctx.digest_final() == hashlib.new(name, data).digest()


@pytest.mark.parametrize("fn, name", [
    (pkwrap.md5_digest, "md5"), (pkwrap.sha1_digest, "sha1"),
    (pkwrap.sha256_digest, "sha256"), (pkwrap.sha512_digest, "sha512"),
])
@pytest.mark.parametrize("length", LENGTHS)
def test_one_shot_digests_equal_hashlib(fn, name, length):
    data = data_of(length)
    assert fn(data) == hashlib.new(name, data).digest()


@pytest.mark.parametrize("data, expected", MD2_VECTORS.items())
def test_md2_rfc_vectors(data, expected):
    assert pkwrap.hash_buf(pkwrap.SEC_OID_MD2, data).hex() == expected
    ctx = pkwrap.create_digest_context(pkwrap.SEC_OID_MD2)
    ctx.digest_begin()
    # Whole 16-octet blocks: NSS 3.87's MD2 drops data from smaller pieces
    # (a C program making the same calls gets the same wrong digest).
    for i in range(0, len(data), 16):
        ctx.digest_op(data[i:i + 16])
    assert ctx.digest_final().hex() == expected


def test_digest_context_restarts_and_clones():
    ctx = pkwrap.create_digest_context(pkwrap.SEC_OID_SHA256)
    ctx.digest_begin()
    ctx.digest_op(b"common prefix ")
    clone = ctx.clone_context(ctx)
    ctx.digest_op(b"one")
    clone.digest_op(b"two")
    assert ctx.digest_final() == hashlib.sha256(b"common prefix one").digest()
    assert clone.digest_final() == hashlib.sha256(b"common prefix two").digest()
    ctx.digest_begin()
    ctx.digest_op(b"again")
    assert ctx.digest_final() == hashlib.sha256(b"again").digest()


def test_hash_buf_without_hash_length():
    # An algorithm NSS knows but cannot hash: its description ends the message.
    with pytest.raises(NSPRError) as info:
        pkwrap.hash_buf(pkwrap.SEC_OID_AES_128_CBC, b"x")
    assert str(info.value).endswith(
        "unable to determine resulting hash length for hash_alg = AES-128-CBC")
    with pytest.raises(NSPRError) as info:
        pkwrap.hash_buf(0x7FFF, b"x")
    assert str(info.value).endswith("hash_alg = unknown(0x7fff)")


@pytest.mark.parametrize("fn", [
    pkwrap.md5_digest, pkwrap.sha1_digest, pkwrap.sha256_digest, pkwrap.sha512_digest,
    lambda data: pkwrap.hash_buf(pkwrap.SEC_OID_SHA1, data),
    lambda data: pkwrap.create_digest_context(pkwrap.SEC_OID_SHA1).digest_op(data),
])
@pytest.mark.parametrize("data", ["text", bytearray(b"mutable"), None])
def test_digest_input_must_be_read_only_bytes_like(fn, data):
    with pytest.raises(TypeError):
        fn(data)


def test_digest_context_for_unknown_hash():
    with pytest.raises(NSPRError):
        pkwrap.create_digest_context(pkwrap.SEC_OID_AES_128_CBC)


def test_generate_random():
    assert pkwrap.generate_random(0) == b""
    first, second = pkwrap.generate_random(16), pkwrap.generate_random(16)
    assert len(first) == len(second) == 16 and first != second
    # NSS's generator gives at most 64 KiB per request.
    assert len(pkwrap.generate_random(65536)) == 65536
    with pytest.raises(NSPRError):
        pkwrap.generate_random(65537)
    with pytest.raises(ValueError, match="^byte count must be non-negative$"):
        pkwrap.generate_random(-1)
    with pytest.raises(OverflowError):
        pkwrap.generate_random(2**31)


def test_no_leaks():
    big = data_of(4096)
    assert_no_leak(pkwrap.sha256_digest, big)
    assert_no_leak(pkwrap.hash_buf, pkwrap.SEC_OID_SHA1, b"small")
    assert_no_leak(pkwrap.hash_buf, pkwrap.SEC_OID_AES_128_CBC, b"x", raises=NSPRError)
    assert_no_leak(pkwrap.generate_random, 32)

    def digest_round(data):
        ctx = pkwrap.create_digest_context(pkwrap.SEC_OID_SHA256)
        ctx.digest_begin()
        ctx.digest_op(data)
        ctx.clone_context(ctx).digest_final()
        return ctx.digest_final()
    assert_no_leak(digest_round, big)
