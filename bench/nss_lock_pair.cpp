/*
 * nss_lock_pair.cpp: the NSS lock's shared hold alone, as the entry barrier
 * takes it, built by bench/nss_lock.py into a shared object that Python
 * loads (so thread-local access costs what it costs in the extension).
 */
#include "core/nss_state.h"

#include <chrono>

namespace {

/* One call through the barrier's hold, and the same call without it. */
__attribute__((noinline)) void held_call() { pkwrap::NssShared hold; asm volatile("" ::: "memory"); }
__attribute__((noinline)) void plain_call() { asm volatile("" ::: "memory"); }

}  // namespace

/* Seconds per call over n calls, with the hold or without. */
extern "C" __attribute__((visibility("default"))) double time_calls(long n, int with_hold)
{
    auto start = std::chrono::steady_clock::now();
    if (with_hold)
        for (long i = 0; i < n; ++i)
            held_call();
    else
        for (long i = 0; i < n; ++i)
            plain_call();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / n;
}
