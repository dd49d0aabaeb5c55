"""The SecItem-or-buffer and tuple-or-None argument converters, run inside
the argument parser through pkwrap._testing against the module's own
SecItem type."""

import pytest

import helpers
import pkwrap

hooks = helpers.testing_module()

siBuffer, siDERCertBuffer = 0, 3

CONVERTERS = [hooks.secitem_or_buffer, hooks.secitem_or_buffer_or_none]


def test_tuple_or_none_converter():
    t = (1, 2)
    assert hooks.tuple_or_none(t) is t
    assert hooks.tuple_or_none(None) is None
    with pytest.raises(TypeError, match="^must be tuple or None, not list$"):
        hooks.tuple_or_none([1])


@pytest.mark.parametrize("convert", CONVERTERS)
@pytest.mark.parametrize(
    "data, item_type",
    [(b"ab", siBuffer), (bytearray(b"ab"), siBuffer), (memoryview(b"xaby")[1:3], siBuffer),
     (pkwrap.SecItem(b"ab"), siBuffer),
     # a SecItem lends its own item type, a plain buffer siBuffer
     (pkwrap.SecItem(b"ab", type=siDERCertBuffer), siDERCertBuffer)],
)
def test_secitem_or_buffer_converters(convert, data, item_type):
    assert convert(data) == (item_type, b"ab")


def test_secitem_or_buffer_converter_errors():
    assert hooks.secitem_or_buffer_or_none(None) is None
    with pytest.raises(TypeError, match="^must be SecItem or buffer object$"):
        hooks.secitem_or_buffer(None)
    with pytest.raises(TypeError, match="^must be SecItem, buffer object or None$"):
        hooks.secitem_or_buffer_or_none("text")


def test_lent_secitem_stays_put():
    item = pkwrap.SecItem(b"first")

    def reinit():
        with pytest.raises(BufferError):
            item.__init__(b"second")
        return item.data

    assert hooks.while_lent(item, reinit) == b"first"
    item.__init__(b"second")  # the export ends with the call
    assert item.data == b"second"


@pytest.mark.parametrize("convert", CONVERTERS)
@pytest.mark.parametrize("data", [pkwrap.SecItem(b"first"), b"first"])
def test_converters_do_not_leak(convert, data):
    helpers.assert_no_leak(convert, data)


@pytest.mark.parametrize("convert", CONVERTERS)
def test_failing_later_argument_releases_the_export(convert):
    item = pkwrap.SecItem(b"first")
    helpers.assert_no_leak(convert, item, "not an int", raises=TypeError)
    item.__init__(b"second")  # BufferError if an export was left behind
    assert item.data == b"second"
