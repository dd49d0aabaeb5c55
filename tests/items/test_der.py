"""DER element rendering, integers, SecItem str() by kind, and time values."""

import base64
import ctypes
import datetime
import gc
import importlib
import re

import pytest
from helpers import capsule_slot, der_length, make_certificate, run_python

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


@pytest.mark.parametrize("der", ["0181", "0281", "0a81", "0483ff", "0681"])
def test_malformed_headers_have_no_rendering(der, nss):
    # fmt_lines shows nothing for them; str() falls back to the octets.
    assert texts(der) == []
    item = pkwrap.base64_to_binary(base64.b64encode(bytes.fromhex(der)).decode())
    assert str(item) == bytes.fromhex(der).hex(":")


def test_fmt_lines_refuses_levels_that_would_overflow(nss):
    item = SecItem(bytes.fromhex("3006020101020102"))
    with pytest.raises(OverflowError):
        fmt_lines(item, 2**31 - 1)
    assert fmt_lines(item, 1000) == [(1000, "1"), (1000, "2")]


@pytest.mark.parametrize("item_type", [12345, 2**31 - 1, -7])
def test_item_type_outside_the_enum_is_not_read(item_type, nss):
    # Only data and len are read; under UBSan a load of the type as the
    # SECItemType enum would stop the run.
    der = bytes.fromhex("3009020101" + "0c03616263" + "0500")
    assert fmt_lines(SecItem(der, type=item_type)) == [(0, "1"), (0, "abc"), (0, "(null)")]


@pytest.mark.parametrize(
    "render, expected",
    [(fmt_lines, [(0, "['7']")] * 3000), (str, str([["7"]] * 3000))],
    ids=["fmt_lines", "str"],
)
def test_finalizer_reinitialising_the_item_during_the_walk(render, expected, nss):
    # A SEQUENCE of many SEQUENCEs: the walk allocates a list per member, so
    # with a threshold of 1 garbage collections run inside it (the
    # free-threaded build counts allocations in batches of hundreds: hence
    # thousands of members).  A gc callback stands for any finalizer that
    # re-initialises the item meanwhile.
    body = bytes.fromhex("3003020107") * 3000
    der = b"\x30" + der_length(len(body)) + body
    item = pkwrap.base64_to_binary(base64.b64encode(der).decode())
    collections = 0
    refused = []

    def reinitialise(phase, info):
        nonlocal collections
        if phase == "start":
            collections += 1
            if collections == 2:
                # str() holds an export of the item for the walk, so there
                # the re-initialisation is refused; either way the walk must
                # render what it started with.
                try:
                    item.__init__(b"\x05\x00")
                except BufferError:
                    refused.append(True)

    threshold = gc.get_threshold()
    gc.callbacks.append(reinitialise)
    # The free-threaded collector scales the threshold by the objects alive
    # unless the second one is 0.
    gc.set_threshold(1, 0)
    try:
        result = render(item)
    finally:
        gc.set_threshold(*threshold)
        gc.callbacks.remove(reinitialise)
    assert collections >= 2
    assert item.data == (der if refused else b"\x05\x00")
    assert refused == ([True] if render is str else [])
    assert result == expected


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


def test_deep_nesting_raises_recursion_error(nss):
    nested = b"\x05\x00"
    for _ in range(20000):
        nested = b"\x30" + der_length(len(nested)) + nested
    item = pkwrap.base64_to_binary(base64.b64encode(nested).decode())
    with pytest.raises(RecursionError):
        str(item)
    # the interpreter is still usable afterwards
    assert str(SecItem(b"\x30\x02\x05\x00")) == "30:02:05:00"


def nested_sequences(levels):
    """levels SEQUENCEs around a NULL, built in linear time."""
    headers, size = [], 2
    for _ in range(levels):
        header = b"\x30" + der_length(size)
        headers.append(header)
        size += len(header)
    return b"".join(reversed(headers)) + b"\x05\x00"


def test_nesting_within_the_limit_renders(nss):
    item = pkwrap.base64_to_binary(base64.b64encode(nested_sequences(60)).decode())
    assert str(item) == "[" * 60 + "'(null)'" + "]" * 60


def test_deep_nesting_with_a_raised_recursion_limit(tmp_path):
    # The interpreter's limit no longer guards the C stack here: the walk's own does.
    path = tmp_path / "nested.der"
    path.write_bytes(nested_sequences(100000))
    result = run_python(
        """
        import base64, sys
        import pkwrap
        pkwrap.nss_init_nodb()
        sys.setrecursionlimit(200000)
        with open(sys.argv[1], "rb") as f:
            item = pkwrap.base64_to_binary(base64.b64encode(f.read()).decode())
        for render in (str, pkwrap.der_universal_secitem_fmt_lines):
            try:
                render(item)
            except RecursionError as e:
                print(type(e).__name__)
        """,
        str(path),
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["RecursionError", "RecursionError"]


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
    fn = capsule_slot(ext._C_API, 18, ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.c_int64, ctypes.c_int))
    assert fn(946684799, 1) == datetime.datetime(1999, 12, 31, 23, 59, 59)
    assert fn(-1, 1) == datetime.datetime(1969, 12, 31, 23, 59, 59)
    assert fn(0, 0) == datetime.datetime.fromtimestamp(0)
    # The interpreter's own refusal, in the words of the version at hand.
    with pytest.raises(ValueError) as expected:
        datetime.datetime.fromtimestamp(253402300800, datetime.timezone.utc)
    with pytest.raises(ValueError, match=re.escape(str(expected.value))):
        fn(253402300800, 1)


def test_mutated_certificates_render_or_fail_cleanly(nss):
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
