/*
 * The C interface of pkwrap.error, as its "_C_API" capsule lays it out.
 *
 * A public header like pkwrap_capi.h (installed as
 * <pkwrap/nspr_error_capi.h>): it needs only Python's and NSPR/NSS's
 * headers.  Consumers fetch the table with nspr_error_import_capi() and copy
 * the first five slots at import time.  Slot 3 is reserved and always NULL.
 * The record returned by lookup_error_info lives for the whole process.
 */
#ifndef PKWRAP_NSPR_ERROR_CAPI_H
#define PKWRAP_NSPR_ERROR_CAPI_H

#include <Python.h>
#include <prerror.h>
#include <certt.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    Py_intptr_t num;   /* the error code itself */
    const char *name;  /* symbolic name, e.g. "SEC_ERROR_BAD_DATABASE" */
    const char *string;/* description in the default language */
} NSPRErrorDesc;

/*
 * Compilers that know the format attribute check every call through these
 * pointers against its printf-style format.
 */
#if defined(__GNUC__) || defined(__clang__)
#define NSPR_ERROR_PRINTF(format_index, first_arg) \
    __attribute__((format(printf, format_index, first_arg)))
#else
#define NSPR_ERROR_PRINTF(format_index, first_arg)
#endif

typedef PyObject *(*set_error_from_nspr_func)(const char *format, ...) NSPR_ERROR_PRINTF(1, 2);
typedef PyObject *(*set_verify_error_func)(SECCertificateUsage usages, PyObject *log,
                                           const char *format, ...) NSPR_ERROR_PRINTF(3, 4);
typedef const NSPRErrorDesc *(*lookup_error_info_func)(PRErrorCode code);

enum {
    NSPR_ERROR_API_NSPRError = 0,
    NSPR_ERROR_API_set_error_from_nspr = 1,
    NSPR_ERROR_API_set_verify_error = 2,
    NSPR_ERROR_API_reserved = 3,
    NSPR_ERROR_API_lookup_error_info = 4,
    NSPR_ERROR_API_SLOTS = 5
};

/*
 * The table of pkwrap.error, or NULL with an exception set.  The capsule's
 * name is "_C_API", not its dotted path, so PyCapsule_Import cannot fetch it.
 */
static inline void **nspr_error_import_capi(void)
{
    PyObject *module = PyImport_ImportModule("pkwrap.error");
    if (module == NULL)
        return NULL;
    PyObject *capsule = PyObject_GetAttrString(module, "_C_API");
    Py_DECREF(module);
    if (capsule == NULL)
        return NULL;
    void **table = NULL;
    if (PyCapsule_CheckExact(capsule))
        table = (void **)PyCapsule_GetPointer(capsule, "_C_API");
    else  /* without this the import would fail with no exception at all */
        PyErr_SetString(PyExc_ImportError, "pkwrap.error._C_API is not a capsule");
    Py_DECREF(capsule);
    return table;
}

#ifdef __cplusplus
}
#endif

#endif
