/*
 * ocsp_settings.cpp: module functions for NSS's process-wide validation
 * policy: the PKIX engine switch, OCSP checking per certificate database,
 * the OCSP response cache, failure mode, time-out and default responder.
 *
 * Each forwards its arguments unchanged to one quick NSS call (no GIL
 * release) and raises NSPRError on a failure status.
 */
#include "certs/certdb.h"

#include "certs/function_tables.h"
#include "core/core.h"
#include "core/params.h"

#include <ocsp.h>
#include <secerr.h>

namespace pkwrap {

namespace {

// Turns an NSS status into a method's return value. Call it directly on the NSS call's result: the
// error code is kept per thread, and another NSS call in between could replace it before
// set_error_from_nspr reads it.
PyObject *status_result(SECStatus status) noexcept
{
    if (status != SECSuccess)
        return set_error_from_nspr();
    Py_RETURN_NONE;
}

// NSS hands back a plain flag here, with no status to check, so this bypasses status_result and
// has no NSS failure to report.
PyObject *py_get_use_pkix_for_validation(PyObject *, PyObject *) noexcept
{
    return PyBool_FromLong(CERT_GetUsePKIXForValidation());
}

PyObject *py_set_use_pkix_for_validation(PyObject *, PyObject *args) noexcept
{
    int flag = 0;
    // The "i" format wants an integer: True and False pass as 1 and 0, while None or a string
    // raises TypeError instead of being judged by its truth.
    if (!PyArg_ParseTuple(args, "i:set_use_pkix_for_validation", &flag))
        return nullptr;
    // Read before the set, since afterwards the old value is gone. With the classic engine active,
    // a flag of 5 is passed on as PR_TRUE and the call returns False; handing that False back to
    // this function restores the classic engine.
    PRBool previous = CERT_GetUsePKIXForValidation();
    if (CERT_SetUsePKIXForValidation(flag ? PR_TRUE : PR_FALSE) != SECSuccess)
        return set_error_from_nspr();
    return PyBool_FromLong(previous);
}

/*
 * F(handle) for a function taking an optional CertDB (the default
 * database when absent).
 */
template <SECStatus (*F)(CERTCertDBHandle *)>
PyObject *with_certdb(PyObject *args, PyObject *kwds, const char *format) noexcept
{
    static const char *kwlist[] = {"certdb", nullptr};
    // Stays null when the argument is omitted, which is how the default database gets chosen.
    // Passing None is not the same as omitting it: "O!" accepts only CertDB instances and raises
    // TypeError. The reference is borrowed from the call's arguments.
    PyObject *certdb = nullptr;
    // The format comes from the wrapper because the text after its colon is the function name
    // Python puts in argument errors. It must hold exactly one "O!", optional after "|", to match
    // the type and pointer passed here and the single keyword in kwlist.
    if (!PyArg_ParseTupleAndKeywords(args, kwds, format, const_cast<char **>(kwlist), &CertDBType,
                                     &certdb))
        return nullptr;
    CERTCertDBHandle *handle = certdb_handle_or_default(reinterpret_cast<CertDBObject *>(certdb));
    if (handle == nullptr)
        return nullptr;
    return status_result(F(handle));
}

PyObject *py_enable_ocsp_checking(PyObject *, PyObject *args, PyObject *kwds) noexcept
{
    return with_certdb<CERT_EnableOCSPChecking>(args, kwds, "|O!:enable_ocsp_checking");
}

// Not a no-op on a database where checking was never turned on: NSS's failure status reaches the
// caller as an exception, so clean-up code has to expect it.
PyObject *py_disable_ocsp_checking(PyObject *, PyObject *args, PyObject *kwds) noexcept
{
    return with_certdb<CERT_DisableOCSPChecking>(args, kwds, "|O!:disable_ocsp_checking");
}

// Needs set_ocsp_default_responder to have succeeded for the same database first; otherwise NSS
// has no responder to use and reports failure. It does not turn OCSP checking on, which remains
// the job of enable_ocsp_checking.
PyObject *py_enable_ocsp_default_responder(PyObject *, PyObject *args, PyObject *kwds) noexcept
{
    return with_certdb<CERT_EnableOCSPDefaultResponder>(args, kwds,
                                                        "|O!:enable_ocsp_default_responder");
}

// Stops the use of the default responder only; whether OCSP checking is on for the database stays
// as it was.
PyObject *py_disable_ocsp_default_responder(PyObject *, PyObject *args, PyObject *kwds) noexcept
{
    return with_certdb<CERT_DisableOCSPDefaultResponder>(args, kwds,
                                                         "|O!:disable_ocsp_default_responder");
}

PyObject *py_set_ocsp_cache_settings(PyObject *, PyObject *args) noexcept
{
    // Signed, unlike the two times, because -1 is a meaningful value here.
    int max_cache_entries = 0;
    unsigned int min_secs = 0;
    unsigned int max_secs = 0;
    // "i" raises OverflowError for a number outside the C int range, whereas "I" converts without
    // a range check, so 4294967297 would arrive as 1.
    if (!PyArg_ParseTuple(args, "iII:set_ocsp_cache_settings", &max_cache_entries, &min_secs,
                          &max_secs))
        return nullptr;
    // NSS refuses a minimum above the maximum, so (100, 7200, 3600) raises while (100, 3600, 7200)
    // is accepted.
    return status_result(CERT_OCSPCacheSettings(max_cache_entries, min_secs, max_secs));
}

PyObject *py_set_ocsp_failure_mode(PyObject *, PyObject *args) noexcept
{
    int mode = 0;
    if (!PyArg_ParseTuple(args, "i:set_ocsp_failure_mode", &mode))
        return nullptr;
    // The cast checks nothing. A number that is neither of the two modes is left for NSS to
    // reject, and its failure status becomes the exception.
    return status_result(CERT_SetOCSPFailureMode(static_cast<SEC_OcspFailureMode>(mode)));
}

PyObject *py_set_ocsp_timeout(PyObject *, PyObject *args) noexcept
{
    unsigned int seconds = 0;
    if (!PyArg_ParseTuple(args, "I:set_ocsp_timeout", &seconds))
        return nullptr;
    return status_result(CERT_SetOCSPTimeout(seconds));
}

PyObject *py_clear_ocsp_cache(PyObject *, PyObject *) noexcept
{
    // Empties the cache for the whole process, not for one database; the limits given to
    // set_ocsp_cache_settings stay in force.
    return status_result(CERT_ClearOCSPCache());
}

// Records the responder without switching to it; enable_ocsp_default_responder does that. Unlike
// in with_certdb, the database is a required, positional argument.
PyObject *py_set_ocsp_default_responder(PyObject *, PyObject *args) noexcept
{
    PyObject *certdb = nullptr;
    // These own the bytes objects that the converter makes from the two strings. Being locals,
    // they release them on every return, including when url converts and nickname then fails.
    PyRef url;
    PyRef nickname;
    if (!PyArg_ParseTuple(args, "O!O&O&:set_ocsp_default_responder", &CertDBType, &certdb,
                          c_string_param, &url, c_string_param, &nickname))
        return nullptr;
    CERTCertDBHandle *handle = certdb_handle_or_default(reinterpret_cast<CertDBObject *>(certdb));
    if (handle == nullptr)
        return nullptr;
    // A nickname that finds no certificate fails without a code of its own:
    // clear whatever an earlier call left, and name the failure if NSS did not.
    PORT_SetError(0);
    // The char pointers reach into url and nickname, which must therefore outlive the call.
    // status_result would not do here, as it has no fallback code for a failure that leaves the
    // error at 0.
    if (CERT_SetOCSPDefaultResponder(handle, PyBytes_AS_STRING(url.get()),
                                     PyBytes_AS_STRING(nickname.get())) != SECSuccess)
        return set_error_from_nspr_or(SEC_ERROR_UNKNOWN_CERT);
    Py_RETURN_NONE;
}

}  // namespace

// The flags must agree with each function's C signature: those taking kwds need METH_KEYWORDS and
// as_method, the others get two arguments. Functions without that flag accept positional arguments
// only, whatever parameter names their docstrings show.
PyMethodDef ocsp_settings_methods[] = {
    {"get_use_pkix_for_validation", entry<py_get_use_pkix_for_validation>, METH_NOARGS,
     "get_use_pkix_for_validation() -> bool\n\n"
     "Whether NSS verifies certificates with its PKIX engine rather than\n"
     "the classic one.\n"},
    {"set_use_pkix_for_validation", entry<py_set_use_pkix_for_validation>, METH_VARARGS,
     "set_use_pkix_for_validation(flag) -> bool\n\n"
     ":Parameters:\n"
     "    flag : int\n"
     "        non-zero selects the PKIX engine, 0 the classic one\n\n"
     "Chooses the engine for all later verifications in the process and\n"
     "returns the previous setting.\n"},
    {"enable_ocsp_checking", as_method(entry<py_enable_ocsp_checking>),
     METH_VARARGS | METH_KEYWORDS,
     "enable_ocsp_checking(certdb=get_default_certdb())\n\n"
     ":Parameters:\n"
     "    certdb : CertDB\n"
     "        the certificate database; the default one when absent\n\n"
     "Turns OCSP checking on for verifications against certdb.\n"},
    {"disable_ocsp_checking", as_method(entry<py_disable_ocsp_checking>),
     METH_VARARGS | METH_KEYWORDS,
     "disable_ocsp_checking(certdb=get_default_certdb())\n\n"
     ":Parameters:\n"
     "    certdb : CertDB\n"
     "        the certificate database; the default one when absent\n\n"
     "Turns OCSP checking off; NSPRError (SEC_ERROR_OCSP_NOT_ENABLED) when\n"
     "it was not on.\n"},
    {"set_ocsp_cache_settings", entry<py_set_ocsp_cache_settings>, METH_VARARGS,
     "set_ocsp_cache_settings(max_cache_entries, min_secs_till_next_fetch, max_secs_till_next_fetch)\n\n"
     ":Parameters:\n"
     "    max_cache_entries : int\n"
     "        the most responses kept; -1 disables the cache, 0 sets no limit\n"
     "    min_secs_till_next_fetch : int\n"
     "        the least time, in seconds, before a response is fetched again\n"
     "    max_secs_till_next_fetch : int\n"
     "        the most time, in seconds, a cached response is kept\n\n"
     "Configures NSS's OCSP response cache.\n"},
    {"set_ocsp_failure_mode", entry<py_set_ocsp_failure_mode>, METH_VARARGS,
     "set_ocsp_failure_mode(failure_mode)\n\n"
     ":Parameters:\n"
     "    failure_mode : int\n"
     "        ocspMode_FailureIsVerificationFailure or\n"
     "        ocspMode_FailureIsNotAVerificationFailure\n\n"
     "Whether a responder that cannot be reached fails the verification.\n"},
    {"set_ocsp_timeout", entry<py_set_ocsp_timeout>, METH_VARARGS,
     "set_ocsp_timeout(seconds)\n\n"
     ":Parameters:\n"
     "    seconds : int\n"
     "        how long to wait for an OCSP responder\n\n"
     "Sets the network time-out of OCSP requests.\n"},
    {"clear_ocsp_cache", entry<py_clear_ocsp_cache>, METH_NOARGS,
     "clear_ocsp_cache()\n\n"
     "Drops every cached OCSP response.\n"},
    {"set_ocsp_default_responder", entry<py_set_ocsp_default_responder>, METH_VARARGS,
     "set_ocsp_default_responder(certdb, url, nickname)\n\n"
     ":Parameters:\n"
     "    certdb : CertDB\n"
     "        the certificate database\n"
     "    url : str\n"
     "        the responder's URL\n"
     "    nickname : str\n"
     "        the nickname of the responder's signing certificate in certdb\n\n"
     "Names the responder asked when the default responder is enabled;\n"
     "NSPRError when no certificate has that nickname.\n"},
    {"enable_ocsp_default_responder", as_method(entry<py_enable_ocsp_default_responder>),
     METH_VARARGS | METH_KEYWORDS,
     "enable_ocsp_default_responder(certdb=get_default_certdb())\n\n"
     ":Parameters:\n"
     "    certdb : CertDB\n"
     "        the certificate database; the default one when absent\n\n"
     "Sends every OCSP request of certdb to the default responder.\n"},
    {"disable_ocsp_default_responder", as_method(entry<py_disable_ocsp_default_responder>),
     METH_VARARGS | METH_KEYWORDS,
     "disable_ocsp_default_responder(certdb=get_default_certdb())\n\n"
     ":Parameters:\n"
     "    certdb : CertDB\n"
     "        the certificate database; the default one when absent\n\n"
     "Goes back to the responders the certificates name.\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace pkwrap
