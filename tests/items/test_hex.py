"""Hex rendering and parsing: data_to_hex, read_hex, SecItem hex methods, fingerprints."""

import array
import ctypes
import hashlib
import importlib
import mmap
import os
import random
import re
import string

import pytest
from helpers import capsule_slot, unexpected_keyword
from items._leak import assert_no_leak

import pkwrap
from pkwrap import SecItem, data_to_hex, fingerprint_format_lines, read_hex

ext = importlib.import_module("pkwrap.pkwrap")
OCTETS = b"\x01\xab\xff"


def reference_hex(data, per_line=0, sep=":"):
    """The rendering rule written out plainly: sep after every octet but the last."""
    sep = sep or ""
    pairs = [f"{b:02x}" for b in data]
    if per_line <= 0:
        return sep.join(pairs)
    text = [p + sep for p in pairs[:-1]] + pairs[-1:]
    return ["".join(text[i:i + per_line]) for i in range(0, len(text), per_line)]


# ---------------------------------------------------------------- data_to_hex


@pytest.mark.parametrize(
    "args, kwargs, expected",
    [
        ((), {}, "01:ab:ff"),
        ((), {"separator": None}, "01abff"),
        ((), {"separator": ""}, "01abff"),
        ((2,), {}, ["01:ab:", "ff"]),
        ((3,), {}, ["01:ab:ff"]),
        ((100,), {}, ["01:ab:ff"]),
        ((-1,), {}, "01:ab:ff"),
        ((), {"separator": ", "}, "01, ab, ff"),
        ((2, ", "), {}, ["01, ab, ", "ff"]),
        ((1, "::"), {}, ["01::", "ab::", "ff"]),
        ((2,), {"separator": "\u2192"}, ["01\u2192ab\u2192", "ff"]),
        ((), {"octets_per_line": 1, "separator": None}, ["01", "ab", "ff"]),
    ],
)
def test_data_to_hex_forms(args, kwargs, expected):
    assert data_to_hex(OCTETS, *args, **kwargs) == expected


@pytest.mark.parametrize("n", [0, 1, 15, 16, 17, 33, 1000])
@pytest.mark.parametrize("per_line", [0, 1, 7, 16])
@pytest.mark.parametrize("sep", [":", None, " - ", "\u00e9"])
def test_data_to_hex_matches_reference(n, per_line, sep):
    data = os.urandom(n)
    assert data_to_hex(data, per_line, sep) == reference_hex(data, per_line, sep)
    if per_line == 0 and sep and len(sep) == 1 and sep.isascii():
        assert data_to_hex(data, per_line, sep) == data.hex(sep)


def test_data_to_hex_empty():
    assert data_to_hex(b"") == ""
    assert data_to_hex(b"", 16) == []


@pytest.mark.parametrize(
    "data", [bytearray(OCTETS), memoryview(OCTETS), SecItem(OCTETS), array.array("B", OCTETS)]
)
def test_data_to_hex_takes_any_buffer(data):
    assert data_to_hex(data) == "01:ab:ff"


def test_data_to_hex_errors():
    for bad in (5, "01ab", None):
        with pytest.raises(TypeError, match="^object must support the buffer protocol$"):
            data_to_hex(bad)
    # argument errors carry the historical name
    with pytest.raises(TypeError, match=r"^cert_data_to_hex\(\)"):
        data_to_hex()
    with pytest.raises(TypeError, match=f"^{re.escape(unexpected_keyword('cert_data_to_hex', 'bogus'))}$"):
        data_to_hex(b"", bogus=1)
    # a separator with a NUL inside is refused, not cut short
    with pytest.raises(ValueError, match="null"):
        data_to_hex(OCTETS, 0, ":\0-")
    with pytest.raises(BufferError):
        data_to_hex(memoryview(b"abcd")[::2])


# ---------------------------------------------------------------- C interface


OCTETS_TO_HEX = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.c_char_p, ctypes.c_ssize_t, ctypes.c_int,
                                  ctypes.c_char_p)
BUFFER_TO_HEX = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.py_object, ctypes.c_int, ctypes.c_char_p)


def test_slot16_octets_to_hex():
    fn = capsule_slot(ext._C_API, 16, OCTETS_TO_HEX)
    assert fn(b"\x01\xab\xff\x00", 3, 0, b":") == "01:ab:ff"  # only the count given is read
    assert fn(b"\x01\xab\xff", 3, 2, None) == ["01ab", "ff"]  # NULL separator: none
    assert fn(b"", 0, 0, b":") == "" and fn(b"", 0, 16, b":") == []
    with pytest.raises(ValueError):
        fn(b"ab", -1, 0, b":")


def test_slot15_buffer_to_hex():
    fn = capsule_slot(ext._C_API, 15, BUFFER_TO_HEX)
    assert fn(bytearray(OCTETS), 2, b"-") == ["01-ab-", "ff"]
    with pytest.raises(TypeError, match="^object must support the buffer protocol$"):
        fn(1.5, 0, b":")


# ---------------------------------------------------------------- read_hex

EIGHT = bytes.fromhex("0123456789abcdef")


@pytest.mark.parametrize(
    "text",
    [
        "01, 23, 45, 67, 89, ab, cd, ef",
        "01:23:45:67:89:ab:cd:ef",
        "01 23 45 67 89 ab cd ef",
        "0123456789abcdef",
        "0123456789ABCDEF",
        "0x010x230x450x670x890xab0xcd0xef",
        "0x01 0x23 0x45 0x67 0x89 0xAB 0xCD 0xEF",
        "0X01,0X23,0X45,0X67,0X89,0XaB,0XcD,0XeF",
        "\t01\n23 ,:45 67\t89 ab\ncd ef\n",
        ":::01:23:45:67:89:ab:cd:ef:::",
    ],
)
def test_read_hex_forms(text):
    assert read_hex(text) == EIGHT


@pytest.mark.parametrize(
    "text, separators, expected",
    [
        ("", " ", b""),
        (" , ", " ,", b""),
        ("0102", "", b"\x01\x02"),
        ("01-02--03", "-", b"\x01\x02\x03"),
        ("01\u00e902\u00e9\u00e903", "\u00e9", b"\x01\x02\x03"),
        # several non-ASCII separators, two of them sharing a lead byte
        ("01\u00e902\u00e303\u219204\u00e3", "\u00e9\u2192\u00e3", b"\x01\x02\x03\x04"),
        ("01;02 03", "; ", b"\x01\x02\x03"),
    ],
)
def test_read_hex_separators(text, separators, expected):
    assert read_hex(text, separators) == expected
    assert read_hex(input=text, separators=separators) == expected


@pytest.mark.parametrize(
    "text, separators, offset, rest",
    [
        ("abc", " ", 2, "c"),  # a lone last digit
        ("01 02", "", 2, " 02"),  # blanks are not separators here
        ("0 1", " ", 0, "0 1"),  # a separator inside an octet
        ("0x:01", ":", 2, ":01"),  # a separator right after the prefix
        ("01 0x", " ", 5, ""),  # a prefix with no digits after it
        ("0x1", " ", 2, "1"),
        ("0X0x01", " ", 2, "0x01"),  # one prefix per octet
        ("0102zz", " ", 4, "zz"),
        ("01:02:\u00e903", ":", 6, "\u00e903"),  # non-ASCII: offset counts UTF-8 bytes
        ("\u00e9\u00e90g", "\u00e9", 4, "0g"),  # after two 2-byte separators
        ("01\u00e302", "\u00e9", 2, "\u00e302"),  # shares é's lead byte, still no separator
        ("01-02", " ,:\t\n", 2, "-02"),
        ("\uff10\uff11", "", 0, "\uff10\uff11"),  # full-width digits are not hex digits
    ],
)
def test_read_hex_errors(text, separators, offset, rest):
    with pytest.raises(ValueError) as info:
        read_hex(text, separators)
    assert str(info.value) == f'invalid hexadecimal string beginning at offset {offset} "{rest}"'


def test_read_hex_argument_errors():
    for bad in (b"0102", None, 5):
        with pytest.raises(TypeError):
            read_hex(bad)
    with pytest.raises(TypeError):
        read_hex("01", b":")
    # a NUL inside the text must not end it early
    with pytest.raises(ValueError, match="null"):
        read_hex("01\x0002")
    with pytest.raises(ValueError, match="null"):
        read_hex("01", ":\x00")


def reference_read_hex(text, separators):
    """The parsing rule written out character by character; offsets in UTF-8 bytes."""
    out, i, n = bytearray(), 0, len(text)
    while i < n:
        while i < n and text[i] in separators:
            i += 1
        if i == n:
            break
        if text[i] == "0" and i + 1 < n and text[i + 1] in "xX":
            i += 2
        pair = text[i:i + 2]
        if len(pair) < 2 or not all(c in string.hexdigits for c in pair):
            raise ValueError(len(text[:i].encode()), text[i:])
        out.append(int(pair, 16))
        i += 2
    return bytes(out)


def test_read_hex_matches_reference_on_random_text():
    rng = random.Random(1234)
    alphabet = "0123456789abcdefABCDEF" * 3 + "xX  ::,g\u00e9\u00e3"
    for _ in range(3000):
        text = "".join(rng.choices(alphabet, k=rng.randrange(12)))
        separators = "".join(rng.sample(" :,x0a\u00e9", rng.randrange(4)))
        try:
            expected = reference_read_hex(text, separators)
        except ValueError as e:
            offset, rest = e.args
            with pytest.raises(ValueError) as info:
                read_hex(text, separators)
            assert str(info.value) == (
                f'invalid hexadecimal string beginning at offset {offset} "{rest}"'
            ), (text, separators)
        else:
            assert read_hex(text, separators) == expected, (text, separators)


@pytest.mark.parametrize("sep", [":", " ", ", ", None])
def test_read_hex_round_trip(sep):
    data = os.urandom(4096)
    assert read_hex(data_to_hex(data, 0, sep)) == data
    assert read_hex("\n".join(data_to_hex(data, 16, sep))) == data


# ---------------------------------------------------------------- SecItem methods


def test_to_hex():
    item = SecItem(b"\x01\xab")
    assert item.to_hex() == "01:ab"
    assert item.to_hex(1) == ["01:", "ab"]
    assert item.to_hex(separator=None) == "01ab"
    assert item.to_hex(octets_per_line=1, separator=" ") == ["01 ", "ab"]
    assert SecItem().to_hex() == "" and SecItem().to_hex(16) == []
    with pytest.raises(TypeError, match=f"^{re.escape(unexpected_keyword('to_hex', 'bogus'))}$"):
        item.to_hex(bogus=1)
    with pytest.raises(TypeError):
        item.to_hex("x")


LONG_VALUE = bytes(range(256)) + bytes(44)  # 300 octets: a two-octet long-form length


@pytest.mark.parametrize(
    "der, args, expected",
    [
        (b"\x30\x03\x02\x01\x05", (), "02:01:05"),
        (b"\x30\x03\x02\x01\x05", (2, None), ["0201", "05"]),
        (b"\x04\x00", (), ""),
        (b"\x04\x81\x03\xaa\xbb\xcc", (), "aa:bb:cc"),
        (b"\x04\x82\x00\x00", (), ""),  # long form with nothing after it
        # the encoded length is not compared with what is left
        (b"\x04\x05\xaa", (), "aa"),
        (b"\x04\x82\x01\x2c" + LONG_VALUE, (), LONG_VALUE.hex(":")),
        (b"\x04\x82\x01\x2c" + LONG_VALUE, (16,), reference_hex(LONG_VALUE, 16)),
    ],
)
def test_der_to_hex(der, args, expected):
    assert SecItem(der).der_to_hex(*args) == expected


@pytest.mark.parametrize("der", [b"", b"\x30", b"\x04\x82\x00", b"\x04\x84\x00\x00\x01", b"\x30\xff"])
def test_der_to_hex_malformed(der):
    with pytest.raises(ValueError, match=r"^malformed ASN\.1 DER data$"):
        SecItem(der).der_to_hex()


def test_der_to_hex_empty_item():
    with pytest.raises(ValueError, match=r"^malformed ASN\.1 DER data$"):
        SecItem().der_to_hex()


def test_format_lines_hex_block():
    data = bytes(range(17))
    assert SecItem(data).format_lines() == [
        (0, "Data:"),
        (1, "00:01:02:03:04:05:06:07:08:09:0a:0b:0c:0d:0e:0f:"),
        (1, "10"),
    ]
    lines = SecItem(data * 3).format_lines(level=2)
    assert lines[0] == (2, "Data:")
    assert [t[0] for t in lines[1:]] == [3] * 4
    assert [t[1] for t in lines[1:]] == reference_hex(data * 3, pkwrap.OCTETS_PER_LINE_DEFAULT)
    assert SecItem().format_lines() == [(0, "Data:")]


def test_format_text():
    item = SecItem(bytes(range(17)))
    assert item.format() == (
        "Data:\n    00:01:02:03:04:05:06:07:08:09:0a:0b:0c:0d:0e:0f:\n    10"
    )
    assert item.format(1, 2) == pkwrap.indented_format(item.format_lines(1), 2)
    assert item.format(level=0, indent_len=0).splitlines()[1:] == reference_hex(bytes(range(17)), 16)


# ---------------------------------------------------------------- fingerprints


@pytest.mark.parametrize("data", [b"", b"abc", os.urandom(5000)])
@pytest.mark.parametrize("level", [0, 3])
def test_fingerprint_format_lines(nss, data, level):
    md5 = hashlib.md5(data).digest()
    sha1 = hashlib.sha1(data).digest()
    assert fingerprint_format_lines(data, level) == [
        (level, "Fingerprint (MD5):"),
        (level + 1, md5.hex(":")),
        (level, "Fingerprint (SHA1):"),
        (level + 1, sha1[:16].hex(":") + ":"),
        (level + 1, sha1[16:].hex(":")),
    ]


def test_fingerprint_inputs(nss):
    expected = fingerprint_format_lines(b"xyz")
    assert fingerprint_format_lines(SecItem(b"xyz")) == expected
    assert fingerprint_format_lines(bytearray(b"xyz")) == expected
    assert fingerprint_format_lines(data=memoryview(b"xyz"), level=0) == expected
    # an empty SecItem has no data pointer at all
    assert fingerprint_format_lines(SecItem()) == fingerprint_format_lines(b"")
    for bad in ("xyz", 5, None):
        with pytest.raises(TypeError, match="^must be SecItem or buffer object$"):
            fingerprint_format_lines(bad)


@pytest.mark.parametrize("size", [2**31, 2**32])
def test_fingerprint_refuses_oversized_input(nss, tmp_path, size):
    # a sparse file mapped into memory: a huge buffer without the memory
    path = tmp_path / "sparse"
    with open(path, "wb") as f:
        f.truncate(size)
    with open(path, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as m:
        with pytest.raises(OverflowError):
            fingerprint_format_lines(m)


@pytest.mark.parametrize(
    "fn, args, raises",
    [
        (data_to_hex, (bytearray(OCTETS), 1, "\u2192"), None),
        (data_to_hex, (object(),), TypeError),
        (read_hex, ("01\u00e902", "\u00e9"), None),
        (read_hex, ("01\u00e9zz", "\u00e9,"), ValueError),
        (SecItem(OCTETS).to_hex, (1,), None),
        (SecItem(OCTETS).der_to_hex, (), ValueError),
        (SecItem(OCTETS).format_lines, (2**31 - 1,), OverflowError),
    ],
)
def test_no_leak(fn, args, raises):
    assert_no_leak(fn, *args, raises=raises)
