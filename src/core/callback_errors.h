/*
 * callback_errors.h: exceptions raised in a Python callback that NSS
 * called from inside one of this module's calls, kept for that call.
 *
 * A KeyboardInterrupt or SystemExit in the password callback means "stop",
 * not "no password": the bridge keeps it (defer_to_caller), tells NSS no,
 * and the module call that NSS called back from raises it once NSS has
 * returned (the entry barrier, entry.h, does that on its way out).  The
 * call's own result or error gives way to it.
 */
#ifndef PKWRAP_CORE_CALLBACK_ERRORS_H
#define PKWRAP_CORE_CALLBACK_ERRORS_H

#include <Python.h>

#include <atomic>
#include <type_traits>

namespace pkwrap {

namespace detail {

/* Threads that hold a kept exception: the entry barrier looks further only then. */
extern std::atomic<int> deferred_errors;

/* This thread's kept exception is for the call at the current depth. */
bool deferred_error_here() noexcept;
/* Raises this thread's kept exception, the pending one (if any) as its context. */
void raise_deferred_error() noexcept;

/* What the barrier returns instead of result, with the kept exception raised. */
template <class R>
R replace_with_deferred_error(R result) noexcept
{
    static_assert(!std::is_pointer_v<R> || std::is_same_v<R, PyObject *>,
                  "a pointer result is a new reference to drop");
    if constexpr (std::is_same_v<R, PyObject *>)
        Py_XDECREF(result);
    raise_deferred_error();
    if constexpr (std::is_pointer_v<R>)
        return nullptr;
    else
        return static_cast<R>(-1);
}

}  // namespace detail

/*
 * For a bridge whose callback raised: when the pending exception is no
 * Exception (KeyboardInterrupt, SystemExit) and NSS was called from a
 * module call on this thread, takes it for that call and returns true.
 * Otherwise leaves it pending and returns false: the bridge reports it.
 */
bool defer_to_caller() noexcept;
/* This thread keeps an exception for its call: the bridge asks Python nothing more. */
bool has_deferred_error() noexcept;

}  // namespace pkwrap

#endif
