"""Time values: the time converter and NSS validity times as PRTime and text,
reached through pkwrap._testing."""

import time

import pytest

import helpers
import pkwrap

hooks = helpers.testing_module()

siUTCTime, siGeneralizedTime, siBuffer = 11, 12, 0


@pytest.mark.parametrize(
    "value, expected",
    [(1.9, 1), (-1.9, -1), (0, 0), (True, 1), (2**62, 2**62), (-(2**63), -(2**63)),
     (9.2e18, 9200000000000000000)],
)
def test_time_param_numbers(value, expected):
    assert hooks.time_param(value) == expected


def test_time_param_none_is_now():
    before = int(time.time() * 1e6)
    now = hooks.time_param(None)
    assert before - 1_000_000 <= now <= int(time.time() * 1e6) + 1_000_000


@pytest.mark.parametrize(
    "value, exc",
    [("1", TypeError), (b"1", TypeError), (float("nan"), ValueError), (float("inf"), ValueError),
     (-float("inf"), ValueError), (9.3e18, ValueError), (2.0**63, ValueError), (2**63, OverflowError)],
)
def test_time_param_refuses(value, exc):
    with pytest.raises(exc) as info:
        hooks.time_param(value)
    if exc is TypeError:
        assert str(info.value) == f"must be int, float or None, not {type(value).__name__}"


@pytest.mark.parametrize(
    "type_, text, expected",
    [
        (siUTCTime, b"991231235959Z", "Fri Dec 31 23:59:59 1999 UTC"),
        (siUTCTime, b"500101000000Z", "Sun Jan 01 00:00:00 1950 UTC"),
        (siGeneralizedTime, b"20380119031408Z", "Tue Jan 19 03:14:08 2038 UTC"),
        (siGeneralizedTime, b"99991231235959Z", "Fri Dec 31 23:59:59 9999 UTC"),
    ],
)
def test_time_items(type_, text, expected, nss):
    assert hooks.time_item_to_text(type_, text) == expected
    assert pkwrap.nss_is_initialized()


def test_time_item_to_prtime():
    assert hooks.time_item_to_prtime(siUTCTime, b"700101000001Z") == 1_000_000


@pytest.mark.parametrize("type_, text", [(siUTCTime, b"9912"), (siUTCTime, b""),
                                         (siGeneralizedTime, b"2038011903140Z"),
                                         (siUTCTime, b"991331235959Z")])
def test_malformed_time_items_raise(type_, text):
    # A malformed time must not pass for 1970.
    with pytest.raises(pkwrap.error.NSPRError) as info:
        hooks.time_item_to_text(type_, text)
    assert info.value.error_name == "SEC_ERROR_INVALID_TIME"


def test_time_item_of_other_type():
    with pytest.raises(ValueError, match="^unknown sec ANS.1 time type$"):
        hooks.time_item_to_prtime(siBuffer, b"991231235959Z")


@pytest.mark.parametrize("type_, text, exc", [(siUTCTime, b"991231235959Z", None),
                                              (siUTCTime, b"9912", pkwrap.error.NSPRError),
                                              (siBuffer, b"991231235959Z", ValueError)])
def test_time_items_do_not_leak(type_, text, exc, nss):
    helpers.assert_no_leak(hooks.time_item_to_text, type_, text, raises=exc)
