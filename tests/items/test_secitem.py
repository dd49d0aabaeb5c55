"""SecItem: construction, sequence and mapping access, comparison, buffers, base64."""

import base64
import ctypes
import gc
import importlib

import pytest
from helpers import capsule_slot, needs_collection_inside_c
from items._leak import assert_no_leak

import pkwrap
from pkwrap import SecItem

ext = importlib.import_module("pkwrap.pkwrap")
OCTETS = bytes(range(16))


@pytest.mark.parametrize(
    "args, kwargs",
    [((), {}), ((None,), {}), ((None,), {"type": 5}), ((), {"data": None, "ascii": True})],
)
def test_empty_items(args, kwargs):
    item = SecItem(*args, **kwargs)
    assert (item.type, item.len, len(item), item.data) == (0, 0, 0, b"")
    assert item.to_base64() == []


@pytest.mark.parametrize(
    "data, expected",
    [(b"\x01\xab", b"\x01\xab"), ("abc", b"abc"), ("abé", "abé".encode()), (b"", b"")],
)
def test_construction_copies(data, expected):
    item = SecItem(data, type=3)
    assert item.data == expected and item.len == len(expected) and item.type == 3


@pytest.mark.parametrize("data", [bytearray(b"ab"), memoryview(b"ab"), SecItem(b"ab"), 5])
def test_construction_refuses_non_readonly_buffers(data):
    with pytest.raises(TypeError):
        SecItem(data)


def test_indexing_and_slicing():
    item = SecItem(b"\x01\xab\x02\x03\x04")
    assert item[0] == b"\x01" and item[-1] == b"\x04"
    for key in (5, -6):
        with pytest.raises(IndexError, match="^SecItem index out of range$"):
            item[key]
    with pytest.raises(IndexError):
        item[2**70]
    data = item.data
    for s in (slice(None, None, -1), slice(1, 4), slice(None, None, 2), slice(4, 0, -2),
              slice(3, 1), slice(-100, 100), slice(None, None, -3)):
        assert item[s] == data[s], s
    with pytest.raises(TypeError, match="^SecItem indices must be integers, not str$"):
        item["a"]
    assert list(item) == [bytes([b]) for b in data]


def test_comparison_length_first():
    short, long_ = SecItem(b"\xff\xff"), SecItem(b"\x00\x00\x00")
    assert short < long_ and long_ > short and short != long_
    assert SecItem(b"ab") == SecItem(b"ab") and SecItem(b"ab") <= SecItem(b"ab")
    assert SecItem(b"ab") < SecItem(b"ac")
    assert SecItem() == SecItem(b"")
    for op in ("__eq__", "__ne__", "__lt__"):
        with pytest.raises(TypeError, match="^Bad type, must be SecItem$"):
            getattr(SecItem(b"ab"), op)(b"ab")


def test_buffer_protocol_is_writable_and_shared():
    item = SecItem(b"abcd")
    view = memoryview(item)
    assert not view.readonly and view.format == "B" and view.tobytes() == b"abcd"
    view[0] = ord("z")
    assert item.data == b"zbcd" and bytes(item) == b"zbcd"
    view.release()


def test_reinit_while_exported_keeps_views_valid():
    item = SecItem(b"first")
    view = memoryview(item)
    with pytest.raises(BufferError):
        item.__init__(b"second")
    assert view.tobytes() == b"first" and item.data == b"first"
    view.release()
    item.__init__(b"second")
    assert item.data == b"second"


@pytest.mark.parametrize("lengths", [(0, 16, 17, 16, 1, 0), (300, 1, 300, 17), (16, 16, 17, 17)])
def test_reinit_across_short_and_long_octets(lengths):
    # Short octets live in the object, longer ones apart: every change of
    # length, either way, must keep exactly the new octets, writable in place.
    item = SecItem()
    for n in lengths:
        data = bytes((i * 37 + n) & 0xFF for i in range(n))
        item.__init__(data, type=2)
        assert (item.data, item.len, len(item), item.type) == (data, n, n, 2)
        with memoryview(item) as view:
            assert view.tobytes() == data
            if n:
                view[-1] ^= 0xFF
        assert item.data == data[:-1] + bytes([data[-1] ^ 0xFF]) if n else item.data == b""


def test_views_keep_item_alive():
    view = memoryview(SecItem(b"alive"))
    gc.collect()
    assert view.tobytes() == b"alive"


@pytest.mark.parametrize(
    "n, chars_per_line, lengths",
    [(16, 64, [24]), (16, 5, [5, 5, 5, 5, 4]), (100, 64, [64, 64, 8]), (48, 64, [64]),
     (0, 64, []), (3, 1, [1, 1, 1, 1])],
)
def test_to_base64_lines(n, chars_per_line, lengths):
    data = bytes(range(n))
    lines = SecItem(data).to_base64(chars_per_line)
    assert [len(line) for line in lines] == lengths
    assert "".join(lines) == base64.b64encode(data).decode()


def test_to_base64_forms():
    data = bytes(range(100))
    whole = SecItem(data).to_base64(0)
    assert whole == base64.b64encode(data).decode()
    pem = SecItem(data).to_base64(pem_type="CERTIFICATE")
    assert pem[0] == "-----BEGIN CERTIFICATE-----" and pem[-1] == "-----END CERTIFICATE-----"
    assert [len(x) for x in pem[1:-1]] == [64, 64, 8]
    assert SecItem(data).to_base64(0, "X")[1:-1] == SecItem(data).to_base64(64)
    assert SecItem(b"").to_base64(0) == ""
    assert SecItem(b"").to_base64(pem_type="X") == ["-----BEGIN X-----", "-----END X-----"]
    with pytest.raises(ValueError, match="^chars_per_line must be >= 0$"):
        SecItem(data).to_base64(-1)
    with pytest.raises(TypeError):
        SecItem(data).to_base64(pem_type=b"X")


DER = bytes.fromhex("3003020105") * 20
B64 = base64.b64encode(DER).decode()
WRAPPED = "\n".join(B64[i:i + 64] for i in range(0, len(B64), 64))


@pytest.mark.parametrize(
    "text",
    [
        B64,
        WRAPPED,
        f"-----BEGIN THING-----\n{WRAPPED}\n-----END THING-----\n",
        f"-----BEGIN THING-----\r\n{WRAPPED.replace(chr(10), chr(13) + chr(10))}\r\n-----END THING-----\r\n",
        f"leading text\n-----BEGIN THING-----\n{WRAPPED}\n-----END THING-----\ntrailing text",
        f"-----BEGIN THING-----\r{B64}\r-----END THING-----",
    ],
)
def test_ascii_input(text, nss):
    assert SecItem(text, ascii=True).data == DER


@pytest.mark.parametrize(
    "text, exc, message",
    [
        ("-----BEGIN THING-----", ValueError, "^no line ending after PEM BEGIN$"),
        (f"-----BEGIN THING-----\n{B64}\n", ValueError, "^no PEM END found$"),
        ("!!!! not base64 ????", pkwrap.error.NSPRError, "Could not base64 decode"),
    ],
)
def test_ascii_input_errors(text, exc, message, nss):
    with pytest.raises(exc, match=message):
        SecItem(text, ascii=True)


def test_ascii_round_trip_through_pem(nss):
    data = bytes(range(256)) * 5
    pem = "\n".join(SecItem(data).to_base64(pem_type="DATA"))
    assert SecItem(pem, ascii=True).data == data


@pytest.mark.parametrize("size", [1, 2, 3, 4, 5, 63, 64, 65, 1000])
def test_ascii_decoding_matches_stdlib(size, nss):
    import random

    rng = random.Random(size)
    for _ in range(20):
        data = bytes(rng.randrange(256) for _ in range(size))
        assert SecItem(base64.b64encode(data).decode(), ascii=True).data == data
        assert SecItem(base64.encodebytes(data).decode(), ascii=True).data == data


@pytest.mark.parametrize(
    "text, expected",
    [
        ("QU", b"A"),              # unpadded tail
        ("QUJD RE VG", b"ABCDEF"),  # blanks inside
        ("QUJD\n\nREVG\n", b"ABCDEF"),
        ("QR==", b"A"),            # non-zero trailing bits
    ],
)
def test_ascii_decoding_of_loose_text(text, expected, nss):
    assert SecItem(text, ascii=True).data == expected


@pytest.mark.parametrize("text", ["QUJD\0RUZH", "-----BEGIN X-----\nQUJD\0RUZH\n-----END X-----\n"])
def test_ascii_text_with_nul_is_refused(text, nss):
    with pytest.raises(ValueError, match="^embedded null character$"):
        SecItem(text, ascii=True)


# ---------------------------------------------------------------- Python code inside a call


def reinit_on_index(item, value, returns):
    """An index whose conversion re-initialises item first."""

    class Index:
        def __index__(self):
            item.__init__(value)
            return returns

    return Index()


@pytest.mark.parametrize(
    "make_key, returns, expected",
    [
        (lambda i: slice(i, 4096), 0, b"xyz"),
        (lambda i: slice(0, i), 4096, b"xyz"),
        (lambda i: slice(None, None, i), 2, b"xz"),
        (lambda i: slice(None, None, i), -1, b"zyx"),
        (lambda i: i, 2, b"z"),
        (lambda i: i, -1, b"z"),
    ],
)
def test_key_conversion_that_reinitialises(make_key, returns, expected):
    # length and octets are read after the key's conversion, never before
    item = SecItem(b"A" * 4096)
    assert item[make_key(reinit_on_index(item, b"xyz", returns))] == expected


def collecting_reinit(item, value, seen):
    """A collector callback that tries to re-initialise item."""

    def callback(phase, info):
        if phase == "start":
            try:
                item.__init__(value)
            except BufferError:
                seen.append("refused")
            else:
                seen.append("replaced")

    return callback


@needs_collection_inside_c
@pytest.mark.parametrize("render", [lambda item: item.format_lines(), lambda item: item.format()])
def test_octets_stay_while_rendering(render):
    # Line tuples are tracked by the collector, and more of them than the
    # tuple free list holds start collections; a callback of one tries to
    # re-initialise the item, which must not free the octets being rendered.
    data = bytes(range(256)) * 256
    expected = render(SecItem(data))
    item, seen = SecItem(data), []
    callback = collecting_reinit(item, b"x", seen)
    threshold = gc.get_threshold()
    gc.callbacks.append(callback)
    gc.set_threshold(1)
    try:
        result = render(item)
    finally:
        gc.set_threshold(*threshold)
        gc.callbacks.remove(callback)
    assert seen and set(seen) == {"refused"}
    assert result == expected
    item.__init__(b"x")  # and the hold is given back


# ---------------------------------------------------------------- item types


@pytest.mark.parametrize("type_", [16, 99, -1, 2**31 - 1, -(2**31)])
def test_unknown_item_type_is_kept(nss, type_):
    item = SecItem(b"\x30\x00", type=type_)
    assert item.type == type_
    # handed to NSS and the renderers as a plain buffer
    assert pkwrap.fingerprint_format_lines(item) == pkwrap.fingerprint_format_lines(b"\x30\x00")
    assert pkwrap.der_universal_secitem_fmt_lines(item) == pkwrap.der_universal_secitem_fmt_lines(
        SecItem(b"\x30\x00"))
    assert str(item) == "30:00"


class CSECItem(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("data", ctypes.c_char_p), ("len", ctypes.c_uint)]


def test_c_constructor_keeps_any_item_type():
    new_from_secitem = capsule_slot(
        ext._C_API, 7, ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.POINTER(CSECItem), ctypes.c_int))
    for type_ in (3, 99, -5):
        item = new_from_secitem(ctypes.byref(CSECItem(type_, b"ab", 2)), 0)
        assert isinstance(item, SecItem) and (item.type, item.data) == (type_, b"ab")


# ---------------------------------------------------------------- levels


@pytest.mark.parametrize(
    "call",
    [
        lambda level: SecItem(b"x").format_lines(level),
        lambda level: SecItem(b"x").format(level).splitlines(),
        lambda level: pkwrap.fingerprint_format_lines(b"x", level),
    ],
)
def test_levels_whose_children_overflow_are_refused(nss, call):
    with pytest.raises(OverflowError):
        call(2**31 - 1)
    assert len(call(1000)) > 1


@pytest.mark.parametrize(
    "fn, args, kwargs, raises",
    [
        (SecItem(bytes(100)).to_base64, (5,), {"pem_type": "X"}, None),
        (SecItem(bytes(100)).to_base64, (-1,), {}, ValueError),
        (SecItem(b"ab").__init__, ("QUJD",), {"ascii": True}, None),
        (SecItem(b"ab").__init__, ("-----BEGIN X-----\nQUJD\n",), {"ascii": True}, ValueError),
        (SecItem(b"ab").__getitem__, (slice(1, None, -1),), {}, None),
        (SecItem(b"ab").__getitem__, (5,), {}, IndexError),
    ],
)
def test_no_leak(nss, fn, args, kwargs, raises):
    assert_no_leak(fn, *args, raises=raises, **kwargs)
