"""The PKCS #12 cipher policy functions and pkcs12_map_cipher.

The policy is process-wide NSS state, so every change is made in a fresh
interpreter.  What a PKCS12_ cipher switch changes is read back from NSS
itself: the NSS_USE_ALG_IN_PKCS12 policy bit of the cipher's algorithm.
"""

import json

import pytest

from helpers import run_python

import pkwrap
from pkwrap.error import lookup_error

NSS_USE_ALG_IN_PKCS12 = 0x40
# PKCS12_ suites and the algorithm whose policy each one switches (the RC2
# and the two RC4 suites share their algorithm)
SUITE_ALGORITHMS = {
    "PKCS12_RC4_128": "SEC_OID_RC4",
    "PKCS12_DES_56": "SEC_OID_DES_CBC",
    "PKCS12_DES_EDE3_168": "SEC_OID_DES_EDE3_CBC",
}

POLICY = """
import ctypes, json, sys
import pkwrap

nss = ctypes.CDLL("libnss3.so")

def allowed(algorithm):
    value = ctypes.c_uint32()
    assert nss.NSS_GetAlgorithmPolicy(getattr(pkwrap, algorithm), ctypes.byref(value)) == 0
    return bool(value.value & 0x40)

pkwrap.nss_init_nodb()
result = {}
for suite, algorithm in json.loads(sys.argv[1]).items():
    cipher = getattr(pkwrap, suite)
    seen = [allowed(algorithm)]
    for enabled in (0, 1, False, True, 0, 7):
        assert pkwrap.pkcs12_enable_cipher(cipher, enabled) is None
        seen.append(allowed(algorithm))
    # "preferred" is a mark of its own: it leaves the switch alone
    pkwrap.pkcs12_enable_cipher(cipher, 0)
    for preferred in (1, 0):
        assert pkwrap.pkcs12_set_preferred_cipher(cipher, preferred) is None
    seen.append(allowed(algorithm))
    result[suite] = seen

for suite in ("PKCS12_RC4_128", "PKCS12_DES_56", "PKCS12_DES_EDE3_168"):
    pkwrap.pkcs12_enable_cipher(getattr(pkwrap, suite), 0)
assert pkwrap.pkcs12_enable_all_ciphers() is None
result["after enable all"] = [allowed(algorithm) for algorithm in
                              ("SEC_OID_RC4", "SEC_OID_DES_CBC", "SEC_OID_DES_EDE3_CBC")]
print(json.dumps(result))
"""


@pytest.fixture(scope="module")
def policy_trips():
    result = run_python(POLICY, json.dumps(SUITE_ALGORITHMS))
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


@pytest.mark.parametrize("suite", SUITE_ALGORITHMS)
def test_enable_cipher_round_trips(policy_trips, suite):
    # initial state, then 0, 1, False, True, 0, 7 (any non-zero enables),
    # then disabled and marked and unmarked preferred
    assert policy_trips[suite] == [True, False, True, False, True, False, True, False]


def test_enable_all_ciphers_turns_the_classic_suites_back_on(policy_trips):
    assert policy_trips["after enable all"] == [True, True, True]


REFUSED = """
import ctypes, json
import pkwrap
from pkwrap.error import NSPRError

def refusal(call, *args):
    try:
        call(*args)
    except NSPRError as e:
        return [str(e), e.errno]
    return None

pkwrap.nss_init_nodb()
result = {
    "unknown enable": refusal(pkwrap.pkcs12_enable_cipher, 0x3039, 1),
    "unknown disable": refusal(pkwrap.pkcs12_enable_cipher, 0x3039, 0),
    "negative": refusal(pkwrap.pkcs12_enable_cipher, -2, 1),
}
# once the policy is locked NSS refuses even the ciphers it knows
assert ctypes.CDLL("libnss3.so").NSS_LockPolicy() == 0
result["locked disable"] = refusal(pkwrap.pkcs12_enable_cipher, pkwrap.PKCS12_DES_EDE3_168, 0)
result["locked enable all"] = refusal(pkwrap.pkcs12_enable_all_ciphers)
print(json.dumps(result))
"""


@pytest.fixture(scope="module")
def refusals():
    result = run_python(REFUSED)
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


@pytest.mark.parametrize("case, text, error", [
    ("unknown enable", "Failed to enable <NULL> (3039) pkcs12 cipher", "SEC_ERROR_INVALID_ALGORITHM"),
    ("unknown disable", "Failed to disable <NULL> (3039) pkcs12 cipher", "SEC_ERROR_INVALID_ALGORITHM"),
    # a C long, shown as its unsigned hexadecimal
    ("negative", "Failed to enable <NULL> (fffffffffffffffe) pkcs12 cipher",
     "SEC_ERROR_INVALID_ALGORITHM"),
    ("locked disable", "Failed to disable PKCS12_DES_EDE3_168 (20012) pkcs12 cipher",
     "SEC_ERROR_POLICY_LOCKED"),
    # the first of the six, and no further
    ("locked enable all", "Failed to enable PKCS12_RC4_40 (20009) pkcs12 cipher",
     "SEC_ERROR_POLICY_LOCKED"),
])
def test_refused_cipher_is_named(refusals, case, text, error):
    message, errno = refusals[case]
    assert message.startswith(f"({error}) ")
    assert message.endswith(f": {text}")
    assert lookup_error(errno)[0] == error


def tag(name):
    return getattr(pkwrap, name)


@pytest.mark.parametrize("cipher, key_length, expected", [
    # PKCS #5 v2 (PBES2) runs these ciphers directly: their own tag
    (tag("SEC_OID_AES_256_CBC"), 0, "SEC_OID_AES_256_CBC"),
    ("aes_128_cbc", 0, "SEC_OID_AES_128_CBC"),
    ("2.16.840.1.101.3.4.1.42", 0, "SEC_OID_AES_256_CBC"),
    # already password-based: unchanged, whatever the key length
    (tag("SEC_OID_PKCS12_V2_PBE_WITH_SHA1_AND_3KEY_TRIPLE_DES_CBC"), 0,
     "SEC_OID_PKCS12_V2_PBE_WITH_SHA1_AND_3KEY_TRIPLE_DES_CBC"),
    (tag("SEC_OID_PKCS12_V2_PBE_WITH_SHA1_AND_40_BIT_RC2_CBC"), 128,
     "SEC_OID_PKCS12_V2_PBE_WITH_SHA1_AND_40_BIT_RC2_CBC"),
    (tag("SEC_OID_PKCS5_PBES2"), 0, "SEC_OID_PKCS5_PBES2"),
    # the older ciphers get their PKCS #5 v1 or PKCS #12 scheme, by key length
    (tag("SEC_OID_DES_EDE3_CBC"), 0, "SEC_OID_PKCS12_V2_PBE_WITH_SHA1_AND_3KEY_TRIPLE_DES_CBC"),
    ("rc2_cbc", 40, "SEC_OID_PKCS12_V2_PBE_WITH_SHA1_AND_40_BIT_RC2_CBC"),
    ("rc2_cbc", 0, "SEC_OID_PKCS12_V2_PBE_WITH_SHA1_AND_128_BIT_RC2_CBC"),
    (tag("SEC_OID_DES_CBC"), 0, "SEC_OID_PKCS5_PBE_WITH_SHA1_AND_DES_CBC"),
    # a MAC (NSS answers PBMAC1), a key length with no scheme, an unknown OID
    (tag("SEC_OID_HMAC_SHA256"), 0, None),
    ("rc2_cbc", 5, None),
    ("1.2.3.4.5", 0, None),
])
def test_map_cipher(nss, cipher, key_length, expected):
    assert pkwrap.pkcs12_map_cipher(cipher, key_length=key_length) == (tag(expected) if expected else 0)


@pytest.mark.parametrize("cipher, error, text", [
    ("no such oid", KeyError, "oid tag name not found: no such oid"),
    ([1], TypeError, "oid must be a string, an integer, or a SecItem, not list"),
])
def test_map_cipher_passes_oid_errors_on(nss, cipher, error, text):
    with pytest.raises(error) as info:
        pkwrap.pkcs12_map_cipher(cipher)
    assert text in str(info.value)

