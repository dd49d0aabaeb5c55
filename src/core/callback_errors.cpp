/*
 * callback_errors.cpp: the exceptions kept for the module call whose NSS
 * call ran the callback (callback_errors.h).
 *
 * One per thread at most: once one is kept, the bridges answer NSS without
 * calling Python again, so NSS gives up and returns.  It belongs to the
 * call at the depth of the bridge (nss_state.h counts the depth): a call
 * made further in, by the callback or by a deallocator on the way out,
 * leaves it alone.
 */
#include "core/callback_errors.h"

#include "core/nss_state.h"

namespace pkwrap {

namespace detail {

std::atomic<int> deferred_errors{0};

}  // namespace detail

namespace {

struct DeferredError {
    PyObject *value = nullptr;  // the normalised exception, its traceback attached
    int depth = 0;
};

constinit thread_local DeferredError deferred;

/* The pending exception, normalised, its traceback attached; cleared. */
PyObject *take_exception() noexcept
{
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    if (traceback != nullptr)
        PyException_SetTraceback(value, traceback);
    Py_XDECREF(type);
    Py_XDECREF(traceback);
    return value;
}

}  // namespace

bool defer_to_caller() noexcept
{
    if (detail::nss_depth == 0 || deferred.value != nullptr ||
        PyErr_ExceptionMatches(PyExc_Exception))
        return false;
    deferred.value = take_exception();
    deferred.depth = detail::nss_depth;
    detail::deferred_errors.fetch_add(1);
    return true;
}

bool has_deferred_error() noexcept
{
    return deferred.value != nullptr;
}

namespace detail {

bool deferred_error_here() noexcept
{
    return deferred.value != nullptr && deferred.depth == nss_depth;
}

void raise_deferred_error() noexcept
{
    PyObject *value = deferred.value;
    deferred.value = nullptr;
    deferred_errors.fetch_sub(1);
    if (PyErr_Occurred()) {
        PyException_SetContext(value, take_exception());  // takes the reference
    }
    // Restored as it was raised, traceback and all (PyErr_SetObject would
    // chain it to an exception being handled further out instead).
    PyObject *type = Py_NewRef(reinterpret_cast<PyObject *>(Py_TYPE(value)));
    PyErr_Restore(type, value, PyException_GetTraceback(value));
}

}  // namespace detail

}  // namespace pkwrap
