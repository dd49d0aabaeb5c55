"""DER element rendering, integers, SecItem str() by kind, and time values."""

import ctypes
import datetime
import importlib

import pytest
from helpers import make_certificate

import pkwrap
from pkwrap import SecItem, der_universal_secitem_fmt_lines as fmt_lines

ext = importlib.import_module("pkwrap.pkwrap")


def texts(hexdata, *args, **kwargs):
    return [line[1] for line in fmt_lines(SecItem(bytes.fromhex(hexdata)), *args, **kwargs)]


@pytest.mark.parametrize(
    "der, expected",
    [
        ("0101ff", ["True"]),
        ("010100", ["False"]),
        ("0100", ["False"]),
        ("020105", ["5"]),
        ("0201fb", ["-5"]),
        ("0200", ["0"]),
        ("0209" + "00ffffffffffffffff", [str(2**64 - 1)]),
        ("0a0103", ["3"]),
        ("0403010203", ["01:02:03"]),
        ("0500", ["(null)"]),
        ("0c03616263", ["abc"]),
        ("0c04c3a9c3a9", ["éé"]),
        ("1303616263", ["abc"]),
        ("1602" + "0a22", ['\\n\\"']),
        ("1604" + "00e97f3f", ["\\x00\\xE9\\x7F\\?"]),
        ("1e0400610062", ["ab"]),
        ("1c0400000061", ["a"]),
        ("030205a0", ["a0(5 least significant bits unused)"]),
        ("030200a0", ["a0"]),
        ("030100", ["None"]),
        ("3006020101020102", ["1", "2"]),
        ("3008300302010105 00".replace(" ", ""), ["['1']", "(null)"]),
        ("3100", []),
        ("8102" + "6162", ["True"]),
        ("170d" + b"991231235959Z".hex(), ["Fri Dec 31 23:59:59 1999 UTC"]),
        ("180f" + b"20380119031408Z".hex(), ["Tue Jan 19 03:14:08 2038 UTC"]),
        ("1703" + "616263", ["None"]),
        ("0903" + "616263", ["09:03:61:62:63"]),
    ],
)
def test_fmt_lines_table(der, expected, nss):
    assert texts(der) == expected


def test_fmt_lines_levels_and_octet_string_lines(nss):
    der = "0414" + bytes(range(20)).hex()
    lines = fmt_lines(SecItem(bytes.fromhex(der)), 3)
    assert [line[0] for line in lines] == [3, 3]
    assert lines[0][1].endswith(":") and lines[1][1] == "10:11:12:13"
    assert texts(der, 0, 0) == [":".join(f"{i:02x}" for i in range(20))]
    assert texts(der, 0, 0, None) == [bytes(range(20)).hex()]
    assert texts(der, octets_per_line=4, separator="-")[0] == "00-01-02-03-"


def test_fmt_lines_oid_and_arguments(nss):
    (cn,) = texts("0603550403")
    assert cn == pkwrap.oid_str(pkwrap.SEC_OID_AVA_COMMON_NAME)
    assert texts("") == ["(null)"]
    with pytest.raises(TypeError):
        fmt_lines(b"\x05\x00")


@pytest.mark.parametrize(
    "der, exc, message",
    [
        ("1e03006100", ValueError, "^raw ASN.1 BMP string length must be multiple of 2$"),
        ("1c03000061", ValueError, "^raw ASN.1 Universal string length must be multiple of 4$"),
        ("0c02c328", UnicodeDecodeError, "utf-8"),
        ("1e02d800", UnicodeDecodeError, "utf-16"),
        ("1382ff", ValueError, "^malformed raw ascii string buffer$"),
        ("1e", ValueError, "^malformed raw ASN.1 BMP string buffer$"),
    ],
)
def test_fmt_lines_errors(der, exc, message):
    with pytest.raises(exc, match=message):
        texts(der)


@pytest.mark.parametrize(
    "der",
    [
        "30" + "84ffffffff" + "0201",              # outer length near 2^32
        "30" + "06" + "04" + "84fffffffe" + "00",  # member length near 2^32
        "30" + "04" + "0488" + "0102",             # more than four length octets
        "30" + "03" + "0481",                      # truncated long form
        "30" + "80" + "0500" + "0000",             # indefinite length
        "31" + "82" + "0003" + "02",               # long form past the item
        "30" + "82",                               # header runs out
    ],
)
def test_hostile_sequences_end_cleanly(der, nss):
    item = SecItem(bytes.fromhex(der))
    assert isinstance(str(item), str)
    assert isinstance(fmt_lines(item), list)


def der_length(n):
    if n < 0x80:
        return bytes([n])
    octets = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(octets)]) + octets


def test_deep_nesting_raises_recursion_error(nss):
    nested = b"\x05\x00"
    for _ in range(20000):
        nested = b"\x30" + der_length(len(nested)) + nested
    item = pkwrap.base64_to_binary(__import__("base64").b64encode(nested).decode())
    with pytest.raises(RecursionError):
        str(item)
    # the interpreter is still usable afterwards
    assert str(SecItem(b"\x30\x02\x05\x00")) == "30:02:05:00"


@pytest.mark.parametrize(
    "der, expected",
    [
        ("8102" + "6162", "[1] 61:62"),
        ("8100", "[1] "),
        ("4101" + "00", "41:01:00"),
        ("a003020105", "[0]"),
        ("81", "[1]"),
        ("3006020101020102", "['1', '2']"),
        ("030100", "03:01:00"),
        ("0281", "02:81"),
    ],
)
def test_str_of_plain_kind(der, expected, nss):
    # Items built in C carry KindPlain; base64_to_binary gives one.
    import base64

    item = pkwrap.base64_to_binary(base64.b64encode(bytes.fromhex(der)).decode())
    assert str(item) == expected


def test_str_of_user_data_kind():
    assert str(SecItem(b"\x01\xab")) == "01:ab"
    assert str(SecItem(b"")) == ""
    assert str(SecItem()) == ""


@pytest.mark.parametrize(
    "octets, expected",
    [("0100", 256), ("ff00", -256), ("", 0), ("0080", 128), ("80", -128), ("ffff", -1),
     ("00" + "ff" * 40, 2**320 - 1)],
)
def test_get_integer(octets, expected):
    assert SecItem(bytes.fromhex(octets)).get_integer() == expected


def make_cert():
    return make_certificate(
        serial=0x0123456789ABCDEF0123,
        not_before=datetime.datetime(2020, 1, 2, 3, 4, 5),
        not_after=datetime.datetime(2051, 6, 7, 8, 9, 10),
    )


def test_certificate_walk_agrees_with_cryptography(nss):
    from cryptography.hazmat.primitives.serialization import Encoding

    cert = make_cert()
    (tbs, algorithm, signature) = texts(cert.public_bytes(Encoding.DER).hex())
    assert tbs.startswith("[")
    assert str(cert.serial_number) in tbs
    assert "Thu Jan 02 03:04:05 2020 UTC" in tbs
    assert "Wed Jun 07 08:09:10 2051 UTC" in tbs  # GeneralizedTime after 2049
    assert "example" in tbs
    assert signature.startswith("00:30:") or signature.startswith("30:")


def test_time_t_to_datetime_slot():
    ctypes.pythonapi.PyCapsule_GetPointer.restype = ctypes.c_void_p
    ctypes.pythonapi.PyCapsule_GetPointer.argtypes = [ctypes.py_object, ctypes.c_char_p]
    table = ctypes.pythonapi.PyCapsule_GetPointer(ext._C_API, b"_C_API")
    address = ctypes.cast(table, ctypes.POINTER(ctypes.c_void_p))[18]
    fn = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.c_int64, ctypes.c_int)(address)
    assert fn(946684799, 1) == datetime.datetime(1999, 12, 31, 23, 59, 59)
    assert fn(0, 0) == datetime.datetime.fromtimestamp(0)


def test_mutated_certificates_render_or_fail_cleanly(nss):
    import base64
    import random

    from cryptography.hazmat.primitives.serialization import Encoding

    der = bytearray(make_cert().public_bytes(Encoding.DER))
    rng = random.Random(1234)
    for round_ in range(3000):
        data = bytearray(der)
        for _ in range(rng.randrange(1, 4)):
            data[rng.randrange(len(data))] = rng.choice([0x00, 0x7F, 0x80, 0x81, 0x84, 0xFF, rng.randrange(256)])
        if round_ % 3 == 0:
            data = data[: rng.randrange(1, len(data))]
        item = pkwrap.base64_to_binary(base64.b64encode(bytes(data)).decode())
        for render in (str, fmt_lines):
            try:
                result = render(item)
            except (ValueError, UnicodeDecodeError):
                continue
            assert isinstance(result, (str, list))
