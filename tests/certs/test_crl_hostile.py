"""Damaged CRLs: truncated and bit-flipped DER through decode_der_crl, every
attribute and str(), with the decode options that keep a CRL whose
decoding failed part way or leave its entries undecoded.  Each use must end
in a value or a clean exception (run it under the sanitizer build too)."""

import pytest

import pkwrap
from certs._crls import R, cryptography_crl, handmade_crl, utc
from pkwrap.error import NSPRError

pytestmark = pytest.mark.usefixtures("nss")

CLEAN = (NSPRError, ValueError)
USES = {
    "issuer": lambda crl: str(crl.issuer),
    "this_update": lambda crl: crl.this_update,
    "next_update": lambda crl: crl.next_update,
    "entries": lambda crl: crl.entries,
    "str": str,
    "format": lambda crl: crl.format(1, 2),
    # a decoded CRL is on no token: NSS refuses it
    "delete_permanently": lambda crl: crl.delete_permanently(),
}


def damaged(der):
    for length in range(len(der)):
        yield der[:length]
    for i in range(len(der)):
        flipped = bytearray(der)
        flipped[i] ^= 1 << (i % 8)
        yield bytes(flipped)


@pytest.fixture(scope="module")
def victims(openssl_certs):
    ca = openssl_certs["openssl-ca"]
    revoked = [(7, utc(2024, 1, 2, 3, 4, 5), R.key_compromise),
               (1 << 70, utc(2024, 2, 3, 4, 5, 6), None)]
    return {
        "cryptography": cryptography_crl(ca, utc(2024, 1, 1), utc(2034, 1, 1), revoked),
        "handmade": handmade_crl(ca, utc(2024, 1, 1), [(3, utc(2024, 5, 6, 7, 8, 9), 1),
                                                       (4, utc(2024, 6, 7, 8, 9, 10), None)]),
    }


@pytest.mark.parametrize("options", [
    pkwrap.CRL_DECODE_DEFAULT_OPTIONS,
    pkwrap.CRL_DECODE_KEEP_BAD_CRL,
    pkwrap.CRL_DECODE_SKIP_ENTRIES,
    pkwrap.CRL_DECODE_KEEP_BAD_CRL | pkwrap.CRL_DECODE_DONT_COPY_DER | pkwrap.CRL_DECODE_ADOPT_HEAP_DER,
], ids=["default", "keep bad", "skip entries", "keep bad, borrowed der"])
@pytest.mark.parametrize("victim", ["cryptography", "handmade"])
def test_damaged_crls_end_cleanly(victims, victim, options):
    decoded = 0
    for der in damaged(victims[victim]):
        try:
            crl = pkwrap.decode_der_crl(pkwrap.SecItem(der), decode_options=options)
        except NSPRError:
            continue
        decoded += 1
        for use in USES.values():
            try:
                use(crl)
            except CLEAN:
                pass
    # many damaged copies still decode: their fields were read, not skipped
    assert decoded > len(victims[victim]) // 4
