"""The SecItem-or-buffer converter as argument parsing uses it: what it takes
is given back when a later argument of the same call fails."""

import sys

import pytest
from items._leak import assert_no_leak

from pkwrap import SecItem, fingerprint_format_lines


@pytest.mark.parametrize(
    "args, kwargs",
    [(("x",), {}), ((), {"level": "x"})],
)
def test_failing_later_argument_releases_secitem(nss, args, kwargs):
    item = SecItem(b"octets")
    refs = sys.getrefcount(item)
    for _ in range(100):
        with pytest.raises(TypeError):
            fingerprint_format_lines(item, *args, **kwargs)
    assert sys.getrefcount(item) == refs
    item.__init__(b"replaced")  # no export left behind
    assert item.data == b"replaced"


def test_failing_later_argument_releases_buffer(nss):
    data = bytearray(b"octets")
    for _ in range(10):
        with pytest.raises(TypeError):
            fingerprint_format_lines(data, "x")
    data.extend(b" grown")  # a bytearray with an export cannot be resized
    with pytest.raises(TypeError):
        fingerprint_format_lines(memoryview(data), "x")
    data.extend(b" again")
    assert data == bytearray(b"octets grown again")


def test_converter_after_success_is_released_once(nss):
    item = SecItem(b"octets")
    refs = sys.getrefcount(item)
    fingerprint_format_lines(item, 1)
    assert sys.getrefcount(item) == refs
    item.__init__(b"replaced")


@pytest.mark.parametrize(
    "args, raises",
    [
        ((SecItem(b"octets"), "x"), TypeError),
        ((bytearray(b"octets"), "x"), TypeError),
        ((SecItem(b"octets"), 2**31 - 1), OverflowError),
        (("not a buffer",), TypeError),
        ((SecItem(b"octets"), 0), None),
    ],
)
def test_fingerprint_paths_do_not_leak(nss, args, raises):
    assert_no_leak(fingerprint_format_lines, *args, raises=raises)
