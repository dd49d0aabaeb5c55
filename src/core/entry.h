/*
 * entry.h: the barrier every Python-visible C function passes through.
 *
 * entry<F> is F as the interpreter calls it: it holds NSS shared for the
 * call (nss_state.h) and turns any C++ exception (std::bad_alloc from a
 * std::string, say) into MemoryError or SystemError, so that no exception
 * ever unwinds through the interpreter's C frames.  Method tables, getsets
 * and type slots list entry<F>, never F itself.
 *
 * "O&" converters are called from inside the argument parser, a C frame, so
 * they must not throw at all: write them noexcept.
 *
 * On its way out it also raises what a callback that NSS ran inside the
 * call kept for it (callback_errors.h), in place of the call's own result.
 *
 * exclusive_entry<F> is the same barrier without the shared hold, for the
 * few functions that start or stop NSS (and InitContext's deallocator,
 * which may end its context): they hold NSS exclusively themselves, which
 * a shared hold of their own thread would refuse.
 *
 * PKWRAP_BENCH_WITHOUT_NSS_LOCK leaves the hold out; it exists only so that
 * bench/nss_lock.py can measure what the hold costs, and makes a build that
 * crashes when NSS is shut down under a running call.
 */
#ifndef PKWRAP_CORE_ENTRY_H
#define PKWRAP_CORE_ENTRY_H

#include <Python.h>

#include <exception>
#include <new>
#include <type_traits>

#include "core/callback_errors.h"
#include "core/nss_state.h"

namespace pkwrap {

namespace detail {

/* What a slot returns for "failed, exception set". */
template <class R>
R entry_failure() noexcept
{
    if constexpr (std::is_void_v<R>)
        return;
    else if constexpr (std::is_pointer_v<R>)
        return nullptr;
    else
        return static_cast<R>(-1);
}

/* Sets the Python exception for the C++ exception being handled. */
void set_error_from_cxx_exception() noexcept;

/* The hold of exclusive_entry: none, the function takes its own. */
struct NoNssHold {};

template <auto F, class Hold>
struct Entry;

/* The noexcept is part of a function pointer's type since C++17, and it is
 * deduced here as a bool: a pattern without it matches only the pointers
 * to throwing functions (GCC 14 holds to that, GCC 12 did not). */
template <class R, class... A, bool NoThrow, R (*F)(A...) noexcept(NoThrow), class Hold>
struct Entry<F, Hold> {
    static R call(A... args) noexcept
    {
#ifndef PKWRAP_BENCH_WITHOUT_NSS_LOCK
        [[maybe_unused]] Hold hold;
#endif
        if constexpr (std::is_void_v<R>) {
            invoke(args...);
            if (deferred_errors.load(std::memory_order_relaxed) != 0 && deferred_error_here())
                [[unlikely]] {
                raise_deferred_error();
                PyErr_WriteUnraisable(nullptr);
            }
        } else {
            R result = invoke(args...);
            if (deferred_errors.load(std::memory_order_relaxed) != 0 && deferred_error_here())
                [[unlikely]]
                return replace_with_deferred_error(result);
            return result;
        }
    }

private:
    static R invoke(A... args) noexcept
    {
        if constexpr (noexcept(F(args...))) {
            return F(args...);
        } else {
            try {
                return F(args...);
            } catch (...) {
                set_error_from_cxx_exception();
            }
            if constexpr (std::is_void_v<R>) {
                // Deallocators cannot report: say so on stderr.
                PyErr_WriteUnraisable(nullptr);
            } else {
                return entry_failure<R>();
            }
        }
    }
};

}  // namespace detail

template <auto F>
inline constexpr auto entry = &detail::Entry<F, NssShared>::call;
template <auto F>
inline constexpr auto exclusive_entry = &detail::Entry<F, detail::NoNssHold>::call;

}  // namespace pkwrap

#endif
