/*
 * thread_data.h: the per-thread store behind the callback bridges.
 *
 * NSS runs password, shutdown and nickname-collision callbacks on the
 * thread that is inside the NSS call, so the Python callables live with
 * that thread: in a dict under the key "pkwrap" of its thread-state dict,
 * created on first use.  Each thread sees only its own entries, under the
 * GIL, so the store needs no lock; CPython clears it when the thread ends,
 * so nothing NSS may still use after that can rely on it alone.
 */
#ifndef PKWRAP_LIFECYCLE_THREAD_DATA_H
#define PKWRAP_LIFECYCLE_THREAD_DATA_H

#include <Python.h>

#include "core/pyref.h"

namespace pkwrap {

/*
 * Sets this thread's entry name to object.  0, or -1 with RuntimeError
 * "cannot get thread state", "cannot create thread local data dict",
 * "cannot store thread local data dict" or "cannot store object in thread
 * local data dict".
 */
int thread_data_store(const char *name, PyObject *object) noexcept;
/* thread_data_store of a callback: TypeError "callback must be callable" for anything else. */
int thread_data_store_callback(const char *name, PyObject *callback) noexcept;

/*
 * This thread's entry name, in the manner of PyDict_GetItemRef: 1 with *out
 * a new reference, 0 with *out cleared when there is no such entry (or no
 * "pkwrap" dict), -1 with an exception: RuntimeError "cannot get thread
 * state" when the thread has no state dict.  A strong reference, because a
 * callback may replace its own entry while it runs.
 */
int thread_data_fetch(const char *name, PyRef *out) noexcept;
/*
 * For a bridge that NSS calls: the thread's callback name as
 * thread_data_fetch gives it, or an empty PyRef when there is none
 * (undefined, a text ending in a newline, is written to stderr) or it
 * cannot be read (the error is reported as unraisable).
 */
PyRef thread_data_callback(const char *name, const char *undefined) noexcept;

/*
 * Drops this thread's entry name.  0, also when it or the "pkwrap" dict is
 * absent; -1 with an exception (RuntimeError "cannot get thread state").
 */
int thread_data_remove(const char *name) noexcept;

}  // namespace pkwrap

#endif
