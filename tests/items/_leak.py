"""Leak check for the items tests: a call repeated many times must leave the
reference counts of its arguments and the memory tracemalloc sees flat."""

import gc
import sys
import tracemalloc

import helpers


def assert_no_leak(fn, *args, raises=None, repeat=1000, **kwargs):
    """Calls fn(*args, **kwargs) repeat times (each raising `raises`, when
    given) and fails when an argument gained references or traced memory
    grew by more than a few octets per call.  The arguments must be made by
    the caller; a result is dropped at once."""

    def call():
        if raises is None:
            fn(*args, **kwargs)
            return
        try:
            fn(*args, **kwargs)
        except raises:
            return
        raise AssertionError(f"{fn.__name__} did not raise {raises}")

    if not helpers.LEAK_LOOPS:
        call()
        call()
        return

    # Shared constants (small ints, interned text, None) are referenced from
    # everywhere: only the arguments a call could keep alive are counted.
    shared = (int, float, str, bool, type(None))
    watched = [o for o in list(args) + list(kwargs.values()) if not isinstance(o, shared)]
    for _ in range(50):
        call()
    gc.collect()
    refs = [sys.getrefcount(o) for o in watched]
    tracemalloc.start()
    try:
        # Caches, free lists and the allocator may grow for a while: the
        # interpreter's method cache, for one, keeps attribute names by
        # address, and under the sanitizers freed addresses are not reused
        # soon.  Such growth stops; a leak grows by as much in every batch.
        grown = []
        for _ in range(6):
            # Garbage made by the calls is young: a young collection frees
            # it without walking the whole test session's heap.
            gc.collect(1)
            before = tracemalloc.get_traced_memory()[0]
            for _ in range(repeat):
                call()
            gc.collect(1)
            grown.append(tracemalloc.get_traced_memory()[0] - before)
            # Any object kept per call costs at least 16 octets of it.
            if len(grown) > 1 and grown[-1] < 4 * repeat:
                break
    finally:
        tracemalloc.stop()
    assert [sys.getrefcount(o) for o in watched] == refs, "arguments gained references"
    assert grown[-1] < 4 * repeat, f"traced memory grew by {grown} octets in batches of {repeat} calls"
