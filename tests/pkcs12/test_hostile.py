"""Damaged PKCS #12 files: every cut and every flipped bit ends in an
exception from the decoder, never in a crash (run these under the
sanitizer build)."""

import random

import pytest

import pkwrap

ERRORS = (pkwrap.error.NSPRError, ValueError)


def offsets(length, count, seed):
    rng = random.Random(seed)
    # the outer headers, then spread over the rest
    return sorted({*range(min(24, length)), *(rng.randrange(length) for _ in range(count))})


@pytest.mark.parametrize("name", ["aes256", "legacy", "certs-only"])
def test_truncated(nss, p12_files, name):
    f = p12_files[name]
    data = f.data
    for cut in offsets(len(data), 60, name):
        with pytest.raises(ERRORS):
            pkwrap.PKCS12Decoder(_Bytes(data[:cut]), f.password)


@pytest.mark.parametrize("name", ["aes256", "legacy", "certs-only"])
def test_bit_flipped(nss, p12_files, name):
    f = p12_files[name]
    data = f.data
    for offset in offsets(len(data), 150, name):
        damaged = bytearray(data)
        damaged[offset] ^= 1 << (offset % 8)
        # the integrity check covers all of these offsets
        with pytest.raises(ERRORS):
            pkwrap.PKCS12Decoder(_Bytes(bytes(damaged)), f.password)


@pytest.mark.parametrize("tail", [b"\0", b"\x30\x80", bytes(4096)])
def test_trailing_garbage_is_ignored(nss, p12_files, tail):
    # NSS's decoder stops at the end of the PFX structure
    f = p12_files["aes256"]
    decoder = pkwrap.PKCS12Decoder(_Bytes(f.data + tail), f.password)
    assert [item.friendly_name for item in decoder] == ["p12 leaf", None, "p12 leaf"]


class _Bytes:
    def __init__(self, data):
        self.data = data

    def read(self):
        return self.data
