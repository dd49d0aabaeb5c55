"""Probes for the name tests: how much of an object's NSS arena is in use,
and running Python code at a garbage collection inside a C call."""

import ctypes
import gc

from helpers import needs_collection_inside_c  # noqa: F401 -- the name tests take it from here


class PLArena(ctypes.Structure):
    # NSPR's plarena.h; a PLArenaPool starts with its first (empty) PLArena.
    _fields_ = [("next", ctypes.c_void_p), ("base", ctypes.c_size_t),
                ("limit", ctypes.c_size_t), ("avail", ctypes.c_size_t)]


def arena_octets(obj) -> int:
    """Octets allocated in the private arena of an AVA, RDN, DN or GeneralName.

    The arena pointer is the first field after the object header (names/*.h).
    NSS allocates arena chunks with malloc, which tracemalloc does not see.
    """
    pool = ctypes.c_void_p.from_address(id(obj) + object.__basicsize__).value
    assert pool
    total, link = 0, PLArena.from_address(pool).next
    while link:
        chunk = PLArena.from_address(link)
        total += chunk.avail - chunk.base
        link = chunk.next
    return total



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
