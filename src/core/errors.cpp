/*
 * errors.cpp: the error interface copied from pkwrap.error, the
 * printf-checked raising helpers on top of it, and the small shared error
 * rules (uninitialized objects, oversized items, format levels, C++
 * exceptions caught at the entry barrier).
 */
#include "core/errors.h"
#include "core/entry.h"
#include "core/pyref.h"

#include <prerror.h>
#include <secport.h>

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <new>

namespace pkwrap {

ErrorApi error_api;

int import_error_api()
{
    void **table = nspr_error_import_capi();
    if (table == nullptr)
        return -1;
    error_api.nspr_error_type = static_cast<PyObject *>(table[NSPR_ERROR_API_NSPRError]);
    error_api.set_error_from_nspr =
        reinterpret_cast<set_error_from_nspr_func>(table[NSPR_ERROR_API_set_error_from_nspr]);
    error_api.set_verify_error =
        reinterpret_cast<set_verify_error_func>(table[NSPR_ERROR_API_set_verify_error]);
    error_api.lookup_error_info =
        reinterpret_cast<lookup_error_info_func>(table[NSPR_ERROR_API_lookup_error_info]);
    // The type object outlives the module reference released here.
    Py_XINCREF(error_api.nspr_error_type);
    return 0;
}

namespace {

/*
 * The message of a format, laid out here so that the compiler checks every
 * caller's conversions; pkwrap.error then receives it as one "%s".
 * vsnprintf leaves NSPR's error code alone.  Null with MemoryError.
 */
PyMemPtr<char> format_message(const char *format, va_list ap) noexcept
{
    va_list copy;
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n < 0)
        n = 0;
    PyMemPtr<char> text(static_cast<char *>(PyMem_Malloc(static_cast<size_t>(n) + 1)));
    if (!text) {
        PyErr_NoMemory();
        return text;
    }
    std::vsnprintf(text.get(), static_cast<size_t>(n) + 1, format, ap);
    return text;
}

}  // namespace

PyObject *set_error_from_nspr() noexcept
{
    return error_api.set_error_from_nspr(nullptr);
}

PyObject *set_error_from_nspr(const char *format, ...) noexcept
{
    va_list ap;
    va_start(ap, format);
    PyObject *result = set_error_from_nspr_va(format, ap);
    va_end(ap);
    return result;
}

PyObject *set_error_from_nspr_va(const char *format, va_list ap) noexcept
{
    if (format == nullptr)
        return set_error_from_nspr();
    PyMemPtr<char> message = format_message(format, ap);
    if (!message)
        return nullptr;
    return error_api.set_error_from_nspr("%s", message.get());
}

PyObject *set_error_from_nspr_or(int fallback) noexcept
{
    if (PR_GetError() == 0)
        PORT_SetError(fallback);
    return set_error_from_nspr();
}

PyObject *set_error_from_nspr_or(int fallback, const char *format, ...) noexcept
{
    if (PR_GetError() == 0)
        PORT_SetError(fallback);
    va_list ap;
    va_start(ap, format);
    PyMemPtr<char> message = format_message(format, ap);
    va_end(ap);
    if (!message)
        return nullptr;
    return error_api.set_error_from_nspr("%s", message.get());
}

PyObject *set_verify_error(SECCertificateUsage usages, PyObject *log, const char *format, ...) noexcept
{
    if (format == nullptr)
        return error_api.set_verify_error(usages, log, nullptr);
    va_list ap;
    va_start(ap, format);
    PyMemPtr<char> message = format_message(format, ap);
    va_end(ap);
    if (!message) {
        // The slot would have taken over the log: so does this path.
        Py_XDECREF(log);
        return nullptr;
    }
    return error_api.set_verify_error(usages, log, "%s", message.get());
}

PyObject *raise_uninitialized(PyObject *self) noexcept
{
    PyErr_Format(PyExc_ValueError, "%s is uninitialized", Py_TYPE(self)->tp_name);
    return nullptr;
}

bool check_secitem_length(Py_ssize_t len) noexcept
{
    if (static_cast<unsigned long long>(len) > UINT32_MAX) {
        PyErr_Format(PyExc_OverflowError,
                     "%zd octets do not fit in a SECItem (at most 4294967295)", len);
        return false;
    }
    return true;
}

bool check_format_level(int level) noexcept
{
    // Renderers nest at most a few levels below the one they are given.
    if (level > INT_MAX - 16) {
        PyErr_Format(PyExc_OverflowError, "level %d is too large", level);
        return false;
    }
    return true;
}

namespace detail {

void set_error_from_cxx_exception() noexcept
{
    try {
        throw;
    } catch (const std::bad_alloc &) {
        PyErr_NoMemory();
    } catch (const std::exception &e) {
        PyErr_Format(PyExc_SystemError, "unexpected C++ exception: %s", e.what());
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "unexpected C++ exception");
    }
}

}  // namespace detail

}  // namespace pkwrap
