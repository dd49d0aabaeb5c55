"""Damaged certificates: truncated and bit-flipped DER through the
constructor, every attribute, every method and str().  Each use must end in
a rendering or a clean exception (run it under the sanitizer build too)."""

import pytest
from helpers import der_tlv
from keys._capi import children, nss_reads_key_of, read_tlv

import pkwrap
from pkwrap.error import NSPRError

pytestmark = pytest.mark.usefixtures("nss")

GETTERS = sorted(name for name, value in vars(pkwrap.Certificate).items()
                 if type(value).__name__ == "getset_descriptor")
CLEAN = (NSPRError, ValueError, KeyError)


def use_everything(der):
    """Imports der and uses all of it; the names of the uses that raised."""
    try:
        cert = pkwrap.Certificate(der)
    except NSPRError:
        return None
    failed = []
    uses = [(name, lambda name=name: getattr(cert, name)) for name in GETTERS]
    uses += [
        ("str", lambda: str(cert)),
        ("format", lambda: cert.format(2, 3)),
        ("find_kea_type", cert.find_kea_type),
        ("make_ca_nickname", cert.make_ca_nickname),
    ]
    for name, use in uses:
        try:
            use()
        except CLEAN:
            failed.append(name)
    try:
        extensions = cert.extensions
    except CLEAN:
        extensions = ()
    for extension in extensions:
        try:
            if extension.oid_tag:
                cert.get_extension(extension.oid_tag).format_lines()
        except CLEAN:
            failed.append("get_extension")
    return failed


def damaged(der):
    for length in range(len(der)):
        yield der[:length]
    for i in range(len(der)):
        flipped = bytearray(der)
        flipped[i] ^= 1 << (i % 8)
        yield bytes(flipped)


@pytest.fixture(scope="module")
def victims(key_certificates, certificates, mozilla_certificates):
    return {
        "rsa-2048": key_certificates["rsa-2048"],
        "ec-p256": key_certificates["ec-p256"],
        "v1": key_certificates["v1"],
        "ed25519": key_certificates["ed25519"],
        "openssl-full": certificates["openssl-full"],
        "ca-certificate": next(iter(mozilla_certificates.values())),
    }


@pytest.mark.parametrize("name", ["rsa-2048", "ec-p256", "v1", "ed25519", "openssl-full",
                                  "ca-certificate"])
def test_damaged_certificates(victims, name):
    imported = rendered = 0
    for der in damaged(victims[name]):
        failed = use_everything(der)
        if failed is not None:
            imported += 1
            rendered += "str" not in failed
    # flips in the signature, names and extension values leave certificates
    # that NSS still imports and that render, unless NSS cannot read the key
    # (an Ed25519 key, before NSS read them)
    assert imported > 0
    assert (rendered > 0) == nss_reads_key_of(victims[name])


def with_serial(der: bytes, serial: int) -> bytes:
    """der with another serial number: the TBSCertificate's first INTEGER
    (its signature no longer matches, which reading does not look at)."""
    tbs, *rest = children(read_tlv(der)[1])
    fields = children(read_tlv(tbs)[1])
    at = 1 if fields[0][0] == 0xA0 else 0  # after the [0] version
    octets = serial.to_bytes(serial.bit_length() // 8 + 1, "big", signed=True)
    fields[at] = der_tlv(0x02, octets)
    return der_tlv(0x30, der_tlv(0x30, b"".join(fields)) + b"".join(rest))


@pytest.mark.parametrize("octets", [2000, 20_000])
def test_serial_numbers_past_the_decimal_digit_limit(victims, octets):
    """NSS reads a serial number of any length; one whose decimal form is
    longer than the interpreter allows int-to-str conversions (4300
    digits by default) renders as hex alone, in linear time, and in
    decimal again once the limit is lifted."""
    import sys

    serial = int.from_bytes(b"\x01" * octets, "big")
    der = with_serial(victims["rsa-2048"], serial)
    for cert in (pkwrap.Certificate.decode(der), pkwrap.Certificate(der)):
        assert cert.serial_number == serial
        text = str(cert)
        assert f"Serial Number: {serial:#x}\n" in text
        assert text == pkwrap.indented_format(cert.format_lines())
    limit = sys.get_int_max_str_digits()
    sys.set_int_max_str_digits(0)
    try:
        assert f"Serial Number: {serial} ({serial:#x})\n" in str(pkwrap.Certificate.decode(der))
    finally:
        sys.set_int_max_str_digits(limit)
