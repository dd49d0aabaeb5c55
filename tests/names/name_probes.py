"""Probes for the name tests: running Python code at a garbage collection
inside a C call."""

import gc
import sys

import pytest


# From 3.12 on a collection waits for the interpreter's next bytecode, so
# none runs inside a C call that calls no Python code.
needs_collection_inside_c = pytest.mark.skipif(
    sys.version_info >= (3, 12), reason="collections no longer run inside C calls")


def collect_inside(call, action):
    """call(), with action() run by the first garbage collection inside it.

    Automatic collection stays off until just before the call and the
    threshold is 1, so the first allocation of a collected object inside
    the call (a list, a bound method) collects.  Returns call()'s result
    and whether action ran; an exception from action is raised here.
    """
    ran, errors = [], []

    def callback(phase, info):
        if phase == "start" and not ran:
            ran.append(True)
            try:
                action()
            except BaseException as e:  # reported below, not by the collector
                errors.append(e)

    enabled, threshold = gc.isenabled(), gc.get_threshold()
    gc.disable()
    gc.collect()
    primed = [[] for _ in range(10)]  # noqa: F841 -- the count above the threshold
    gc.callbacks.append(callback)
    gc.set_threshold(1)
    try:
        gc.enable()
        result = call()
    finally:
        gc.disable()
        gc.callbacks.remove(callback)
        gc.set_threshold(*threshold)
        if enabled:
            gc.enable()
    if errors:
        raise errors[0]
    return result, bool(ran)
