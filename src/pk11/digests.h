/*
 * digests.h: the one-shot digests and random octets (digest_methods), and
 * the input size from which digest, MAC and cipher work lets other threads
 * run.
 */
#ifndef PKWRAP_PK11_DIGESTS_H
#define PKWRAP_PK11_DIGESTS_H

#include <Python.h>

#include <atomic>

namespace pkwrap {

/*
 * Inputs of this many octets or more are digested, MACed or ciphered with
 * the GIL released; below it, releasing and taking the GIL back costs more
 * than the work (bench/threads.py --sizes, AES-CBC and SHA-256):
 *  - with the GIL, two to eight threads that hand the GIL over around
 *    every call of less than 2 KiB move between two thirds and a twentieth
 *    of what they move holding it (the hand-over costs more than the
 *    call); releasing wins from 2 KiB with two threads, from 4 KiB with
 *    four, and not yet at 4 KiB with eight.  hashlib draws the line at
 *    2 KiB too.
 *  - free-threaded, there is no GIL to hand over: threads scale the same
 *    either way, and detaching costs one thread 5 % of a 512-octet call,
 *    1-2 % of a 1 KiB one.  From 1 KiB a collection that stops the world
 *    need not wait for the call.
 */
#ifdef Py_GIL_DISABLED
constexpr Py_ssize_t GIL_RELEASE_MIN_SIZE = 1024;
#else
constexpr Py_ssize_t GIL_RELEASE_MIN_SIZE = 2048;
#endif

namespace detail {
/* GIL_RELEASE_MIN_SIZE, or what pkwrap._testing set for a benchmark. */
inline std::atomic<Py_ssize_t> gil_release_min_size{GIL_RELEASE_MIN_SIZE};
}  // namespace detail

inline Py_ssize_t gil_release_min_size() noexcept
{
    return detail::gil_release_min_size.load(std::memory_order_relaxed);
}

}  // namespace pkwrap

#endif
