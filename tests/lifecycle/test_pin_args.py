"""The pin-args split and the UTF-8 argument converters, through pkwrap._testing."""

import sys

import pytest

import helpers

testing = helpers.testing_module()


def hook(name):
    return getattr(testing, name)


@pytest.mark.parametrize(
    "args, nfixed, fixed, pin_args",
    [
        ((), 0, (), ()),
        ((1, 2), 0, (), (1, 2)),
        ((1,), 1, (1,), ()),
        ((1, "a", "b"), 1, (1,), ("a", "b")),
        ((1, 2, None), 2, (1, 2), (None,)),
        # Short of the fixed arguments: all of them go to the parser, which
        # then names what is missing.
        ((1,), 2, (1,), ()),
        ((), 1, (), ()),
    ],
)
def test_split(args, nfixed, fixed, pin_args):
    assert hook("split_pin_args")(args, nfixed) == (fixed, pin_args)


def test_function_taking_user_data():
    call = hook("pin_args_call")
    a, b = object(), object()
    base = sys.getrefcount(a), sys.getrefcount(b)
    assert call("n", 3) == ("n", 3, ())
    result = call("n", 3, a, b)
    assert result == ("n", 3, (a, b))
    del result
    with pytest.raises(TypeError, match=r"pin_args_call\(\) takes exactly 2 arguments \(1 given\)"):
        call("n")
    with pytest.raises(TypeError):
        call("n", "not an int", a, b)
    with pytest.raises(TypeError):
        call(1, 3, a)
    # The user-data tuple was released on every path.
    assert (sys.getrefcount(a), sys.getrefcount(b)) == base


class Text(str):
    pass


@pytest.mark.parametrize("name", ["utf8_bytes", "optional_utf8_bytes"])
@pytest.mark.parametrize(
    "value, expected",
    [("", b""), ("h\u00e9llo \u20ac", "h\u00e9llo \u20ac".encode()), (Text("sub"), b"sub")],
)
def test_utf8_strings(name, value, expected):
    result = hook(name)(value)
    assert type(result) is bytes and result == expected


@pytest.mark.parametrize(
    "name, value, message",
    [
        ("utf8_bytes", b"bytes", "must be a string, not bytes"),
        ("utf8_bytes", None, "must be a string, not NoneType"),
        ("optional_utf8_bytes", 42, "must be a string, not int"),
        ("optional_utf8_bytes", bytearray(b"x"), "must be a string, not bytearray"),
    ],
)
def test_utf8_type_errors(name, value, message):
    with pytest.raises(TypeError, match=f"^{message}$"):
        hook(name)(value)


def test_optional_none_and_encoding_errors():
    assert hook("optional_utf8_bytes")(None) is None
    for name in ("utf8_bytes", "optional_utf8_bytes"):
        with pytest.raises(UnicodeEncodeError):
            hook(name)("lone \ud800 surrogate")


@pytest.mark.parametrize("name", ["utf8_bytes", "optional_utf8_bytes"])
def test_later_argument_failure_releases_the_bytes(name):
    # The hook raises SystemError if the converter still held its bytes
    # after the parser's cleanup call.
    with pytest.raises(TypeError, match="integer"):
        hook(name)("text", "not an int")
