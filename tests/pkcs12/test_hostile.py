"""Damaged PKCS #12 files: every cut and every flipped bit ends in an
exception from the decoder, never in a crash (run these under the
sanitizer build).

The decoding runs in a fresh interpreter, without leak detection: NSS's
PKCS #12 decoder leaks the nested ASN.1 decoders of a file that ends early
or breaks off, even once SEC_PKCS12DecoderFinish has run."""

import json
import random

import pytest

from helpers import run_python

DECODE_DAMAGED = """
import json, sys
import pkwrap

pkwrap.nss_init_nodb()
path, password, cases = sys.argv[1], sys.argv[2], json.loads(sys.argv[3])
data = open(path, "rb").read()

class Source:
    def __init__(self, data):
        self.data = data
    def read(self):
        return self.data

outcomes = []
for kind, at in cases:
    damaged = bytearray(data)
    if kind == "cut":
        del damaged[at:]
    elif kind == "flip":
        damaged[at] ^= 1 << (at % 8)
    else:
        damaged += bytes.fromhex(at)
    try:
        decoder = pkwrap.PKCS12Decoder(Source(bytes(damaged)), password)
    except (pkwrap.error.NSPRError, ValueError) as e:
        outcomes.append(["error", type(e).__name__, str(e).rsplit(": ", 1)[-1]])
    else:
        outcomes.append(["decoded", [item.friendly_name for item in decoder], len(str(decoder))])
print(json.dumps(outcomes))
"""


def decode_damaged(f, cases):
    result = run_python(DECODE_DAMAGED, str(f.path), f.password, json.dumps(cases))
    assert result.returncode == 0, result.stderr
    outcomes = json.loads(result.stdout)
    assert len(outcomes) == len(cases)
    return outcomes


def offsets(length, count, seed):
    rng = random.Random(seed)
    # the outer headers, then spread over the rest
    return sorted({*range(min(24, length)), *(rng.randrange(length) for _ in range(count))})


NSS_MESSAGES = ("PKCS12 decoding failed", "PKCS12 decode not verified")


@pytest.mark.parametrize("name", ["aes256", "legacy", "certs-only"])
@pytest.mark.parametrize("kind, count", [("cut", 60), ("flip", 150)])
def test_damaged(p12_files, name, kind, count):
    f = p12_files[name]
    # the file's integrity check covers every one of these offsets
    cases = [[kind, at] for at in offsets(len(f.data), count, name)]
    for case, outcome in zip(cases, decode_damaged(f, cases)):
        assert outcome[:2] == ["error", "NSPRError"], case
        assert outcome[2] in NSS_MESSAGES, case


def test_trailing_garbage_is_ignored(p12_files):
    # NSS's decoder stops at the end of the PFX structure
    f = p12_files["aes256"]
    tails = [b"\0", b"\x30\x80", bytes(4096)]
    outcomes = decode_damaged(f, [["append", tail.hex()] for tail in tails])
    assert [o[:2] for o in outcomes] == [["decoded", ["p12 leaf", None, "p12 leaf"]]] * len(tails)
