"""The leak check under the name the items, lifecycle and slot tests use:
helpers.assert_no_leak (leakcheck.py) with the batch size called repeat."""

import helpers


def assert_no_leak(fn, *args, raises=None, repeat=1000, **kwargs):
    """helpers.assert_no_leak(fn, *args, **kwargs) in batches of repeat calls."""
    helpers.assert_no_leak(fn, *args, rounds=repeat, raises=raises, **kwargs)
