/*
 * errors.h: raising exceptions.
 *
 *  - the error interface copied from pkwrap.error at start-up, behind
 *    printf-checked helpers (set_error_from_nspr, set_verify_error);
 *  - the "%s is uninitialized" rule for objects without NSS content;
 *  - the SECItem length limit.
 */
#ifndef PKWRAP_CORE_ERRORS_H
#define PKWRAP_CORE_ERRORS_H

#include <Python.h>

#include <seccomon.h>

#include <cstdarg>

#include "core/gil.h"
#include "error/nspr_error_capi.h"

namespace pkwrap {

/* The slots copied from pkwrap.error's capsule at start-up. */
struct ErrorApi {
    PyObject *nspr_error_type = nullptr;
    set_error_from_nspr_func set_error_from_nspr = nullptr;
    set_verify_error_func set_verify_error = nullptr;
    lookup_error_info_func lookup_error_info = nullptr;
};
extern ErrorApi error_api;

/* Bind error_api from pkwrap.error; 0 or -1 with an exception. */
int import_error_api();

/*
 * Raise NSPRError for the error code the failing NSS call left on this
 * thread.  Call it right after that call, with the GIL held.  A format, when
 * given, follows C printf rules and is checked by the compiler.  Always
 * returns nullptr.
 */
PyObject *set_error_from_nspr() noexcept;
PyObject *set_error_from_nspr(const char *format, ...) noexcept __attribute__((format(printf, 1, 2)));
/* The same with the format's arguments in ap; format may be nullptr. */
PyObject *set_error_from_nspr_va(const char *format, va_list ap) noexcept
    __attribute__((format(printf, 1, 0)));
/*
 * As set_error_from_nspr, but when NSS failed without setting a code (0)
 * the exception carries fallback instead.  Clear the code (PORT_SetError(0))
 * before the NSS call, or a code an earlier failure left is reported.
 */
PyObject *set_error_from_nspr_or(int fallback) noexcept;
PyObject *set_error_from_nspr_or(int fallback, const char *format, ...) noexcept
    __attribute__((format(printf, 2, 3)));
/*
 * CertVerifyError with the usages NSS returned and the log (or nullptr),
 * whose reference it takes over on every path.
 */
PyObject *set_verify_error(SECCertificateUsage usages, PyObject *log, const char *format, ...) noexcept
    __attribute__((format(printf, 3, 4)));
inline const NSPRErrorDesc *lookup_error_info(PRErrorCode code) noexcept
{
    return error_api.lookup_error_info(code);
}

/*
 * Objects created from Python may hold no NSS content.  Every use that needs
 * the content checks it first and raises ValueError "<type> is uninitialized".
 */
PyObject *raise_uninitialized(PyObject *self) noexcept;
template <class P>
inline bool require_content(PyObject *self, const P &content) noexcept {
    if (content) return true;
    raise_uninitialized(self);
    return false;
}

/* SECItem.len is 32 bits: refuse anything larger with OverflowError. */
bool check_secitem_length(Py_ssize_t len) noexcept;

/*
 * format_lines(level) renders its children at level + 1 (and some at
 * level + 2): refuse levels whose children would overflow an int.
 */
bool check_format_level(int level) noexcept;

/*
 * Runs f, an NSS call returning SECStatus, with the GIL released; None, or
 * nullptr with NSPRError raised once the GIL is back.
 */
template <class F>
PyObject *nss_call_without_gil(F &&f)
{
    SECStatus status = without_gil(f);
    if (status != SECSuccess)
        return set_error_from_nspr();
    Py_RETURN_NONE;
}

/*
 * Sets the pending exception, if any, aside for its lifetime and puts it
 * back at the end, replacing whatever was raised and not handled
 * meanwhile: for code that runs Python, or prints errors of its own, while
 * an unrelated exception is on its way (deallocators, C callbacks inside
 * NSS calls, clean-up on an error path).
 */
class ExceptionAside {
public:
    ExceptionAside() noexcept { PyErr_Fetch(&type_, &value_, &traceback_); }
    ~ExceptionAside() { PyErr_Restore(type_, value_, traceback_); }
    ExceptionAside(const ExceptionAside &) = delete;
    ExceptionAside &operator=(const ExceptionAside &) = delete;

private:
    PyObject *type_;
    PyObject *value_;
    PyObject *traceback_;
};

}  // namespace pkwrap

#endif
