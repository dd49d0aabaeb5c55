"""The one leak check: the tests' helpers.assert_no_leak and the leak job
(scripts/leak_check.py) both measure through measure() here.

An operation is called in batches, with a collection before every reading.
It leaks when, in every measured batch,

- a counter of memory in use grew by more than THRESHOLD octets per call
  (plus what NSS itself is known to keep for that operation, see
  measure()'s allowance and baseline), or
- the reference count of an object it was given grew.

THRESHOLD is 8 octets per call.  The smallest thing a call can keep is one
object: 16 octets on the build with the GIL (an object()), 32 on the
free-threaded build (its header is larger), so a leak of one object per
call outgrows the threshold in every batch at least twice over, on either
allocator.  What caches, free lists and interned names take grows once and
stops; what stays is the allocators' own bookkeeping, a few dozen to a few
hundred octets a collection, which a batch without calls measures and every
batch has subtracted.  Some caches fill over more calls than one batch has (seen on
the free-threaded build: 16, 6 and 2 KB over three batches of 200 calls):
an operation that grew in every batch is measured again, up to ATTEMPTS
times in all, and leaks only when it grew in every batch each time.  (In
the whole suite on the free-threaded build, a PKCS #12 import's error path
has been seen growing by 26, 15 and 10 KB over three batches of 200 calls
in one run, and flat in others.)  The free-threaded collector keeps a
couple of KiB over each of its first few collections once tracemalloc
starts: the warm-up runs those collections before the first reading
(settle()).

The counters (Counter):
- TRACED, tracemalloc's traced memory: Python's allocators, which pkwrap
  uses for its own memory;
- C_HEAP, glibc's heap in use (mallinfo2): NSS's and NSPR's allocations as
  well;
- sanitizer_counter(), AddressSanitizer's count of live octets, when its
  runtime is loaded: with PYTHONMALLOC=malloc it sees every allocation.

A new group of operations (connections, say) needs nothing here: the leak
job's operations() lists callables with their expected exception, and a
test calls helpers.assert_no_leak.
"""

from __future__ import annotations

import ctypes
import gc
import sys
import tracemalloc
from dataclasses import dataclass
from typing import Any, Callable, Sequence

THRESHOLD = 8  # octets per call; see above
ATTEMPTS = 3


@dataclass(frozen=True)
class Counter:
    name: str
    read: Callable[[], int]
    # tracemalloc must run while it is read
    traced: bool = False


def _traced_memory() -> int:
    return tracemalloc.get_traced_memory()[0]


TRACED = Counter("traced Python memory", _traced_memory, traced=True)


class _Mallinfo2(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in (
        "arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks",
        "uordblks", "fordblks", "keepcost")]


_libc = ctypes.CDLL(None)
if hasattr(_libc, "mallinfo2"):
    _libc.mallinfo2.restype = _Mallinfo2


def heap_in_use() -> int:
    """glibc's heap in use: small blocks and mapped ones."""
    info = _libc.mallinfo2()
    return info.uordblks + info.hblkhd


C_HEAP = Counter("C heap", heap_in_use)


def sanitizer_counter() -> Counter | None:
    """AddressSanitizer's count of live heap octets when its runtime is
    loaded, else None."""
    try:
        fn = _libc.__sanitizer_get_current_allocated_bytes
    except AttributeError:
        return None
    fn.restype, fn.argtypes = ctypes.c_size_t, []
    return Counter("memory in use (AddressSanitizer)", fn)


def repeat(fn: Callable[[], Any], raises, n: int) -> None:
    """Calls fn n times; each must raise raises when that is given."""
    for _ in range(n):
        if raises is None:
            fn()
            continue
        try:
            fn()
        except raises:
            continue
        name = raises.__name__ if isinstance(raises, type) else " or ".join(r.__name__ for r in raises)
        raise AssertionError(f"{fn!r} did not raise {name}")


def settle() -> None:
    """The collections whose bookkeeping grows once (see above)."""
    for _ in range(4):
        gc.collect()


def measure(fn: Callable[[], Any], *, calls: int, raises=None, batches: int = 3,
            counters: Sequence[Counter] = (TRACED,),
            watched: Sequence[tuple[str, Any]] = (),
            allowance: int = 0, baseline: Callable[[], Any] | None = None) -> str | None:
    """None when fn stays flat over batches of calls calls, else why not.

    watched: (label, object) pairs whose reference counts must not grow.
    allowance: octets per call that NSS keeps of its own on this path,
        added to THRESHOLD for the C heap.
    baseline: a callable making the NSS calls fn makes, straight through
        ctypes: its growth of the C heap, over as many calls beside each
        batch, is subtracted.
    The caller has called fn a few times (caches, first-use tables); this
    runs one more batch before it reads anything.
    """
    verdict = None
    for _ in range(ATTEMPTS):
        verdict = _measure_once(fn, calls=calls, raises=raises, batches=batches,
                                counters=counters, watched=watched, allowance=allowance,
                                baseline=baseline)
        if verdict is None:
            return None
    return verdict


def _measure_once(fn, *, calls, raises, batches, counters, watched, allowance, baseline):
    started = any(c.traced for c in counters) and not tracemalloc.is_tracing()
    if started:
        tracemalloc.start()
    grown: list[list[int]] = [[] for _ in counters]
    refs: list[list[int]] = [[] for _ in watched]
    try:
        repeat(fn, raises, calls)
        if baseline is not None:
            repeat(baseline, None, calls)
        settle()
        # What a batch's collections alone add: a slow operation's batch has
        # few calls (8 or so), and the free-threaded collector's bookkeeping
        # (a couple of hundred octets a batch) would pass for its leak.
        # The least of three such batches: more would hide part of a leak.
        idle_batches = []
        for _ in range(3):
            before = [c.read() for c in counters]
            gc.collect()
            idle_batches.append([max(0, c.read() - then) for c, then in zip(counters, before)])
        idle = [min(column) for column in zip(*idle_batches)]
        for _ in range(batches):
            before = [c.read() for c in counters]
            counts = [sys.getrefcount(obj) for _, obj in watched]
            repeat(fn, raises, calls)
            gc.collect()
            for values, counter, then, own in zip(grown, counters, before, idle):
                values.append(counter.read() - then - own)
            for values, (_, obj), then in zip(refs, watched, counts):
                values.append(sys.getrefcount(obj) - then)
            if baseline is not None:
                # what NSS itself keeps for the same calls
                then = heap_in_use()
                repeat(baseline, None, calls)
                nss_kept = heap_in_use() - then
                for values, counter in zip(grown, counters):
                    if counter is C_HEAP:
                        values[-1] -= nss_kept
                gc.collect()
    finally:
        if started:
            tracemalloc.stop()

    for grew, (label, obj) in zip(refs, watched):
        if min(grew) > 0:
            return (f"references to {label} ({type(obj).__name__}) grew by {grew} "
                    f"in {batches} batches of {calls} calls")
    for grew, counter in zip(grown, counters):
        limit = (THRESHOLD + (allowance if counter is C_HEAP else 0)) * calls
        if min(grew) > limit:
            return (f"{counter.name} grew by {grew} octets in {batches} batches of {calls} calls "
                    f"(more than {limit // calls} a call in each)")
    return None
