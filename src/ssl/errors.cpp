/*
 * errors.cpp: the exception classes of pkwrap.ssl and the helpers that
 * raise them from NSS's error codes.
 *
 * The instances are OSError-shaped as the standard library's are: errno
 * is NSS's code and strerror the rendered text, so "except ssl.SSLError"
 * code that prints or inspects them keeps working; reason and library
 * are set the way _ssl.c sets them, with NSS's error name as the reason.
 */
#include "errors.h"

#include <cstring>

namespace pkssl {

namespace {

// Builds Python exceptions out of NSS error codes and leaves them pending, so that a caller can
// write "return raise_...". errors_init must run once, after stdlib_ssl() has the ssl module,
// because the raising functions use the two class pointers it fills in. NSS failures go through
// make_error, which takes the code's name and text from capi; the connection conditions bypass it
// and use classes of the standard library. When building an exception fails, the Python error of
// that failure stays pending instead, and the result is still NULL.
PyObject *SSLError_class;
PyObject *SSLCertVerificationError_class;

// Classes that errors_init re-exports from the ssl module unchanged, so that
// pkwrap.ssl.SSLWantReadError and ssl.SSLWantReadError are the same object.
const char *const stdlib_classes[] = {
    "SSLZeroReturnError", "SSLWantReadError", "SSLWantWriteError",
    "SSLEOFError", "SSLSyscallError", "CertificateError",
};

/* An instance of cls for code, with its NSS attributes set. */
PyRef make_error(PyObject *cls, PRErrorCode code, const char *what) noexcept
{
    // An empty result means that a Python exception is already set, so callers must return without
    // setting another. With what given, the message reads "[NAME] what: text", otherwise "[NAME]
    // text".
    const char *name = capi->error_name(code);
    const char *text = capi->error_text(code);
    PyRef message = PyRef::steal(what != nullptr
                                     ? PyUnicode_FromFormat("[%s] %s: %s", name, what, text)
                                     : PyUnicode_FromFormat("[%s] %s", name, text));
    if (!message)
        return {};
    // Two arguments, an int and a string, are what makes OSError's constructor fill errno and
    // strerror; a single argument would leave both None.
    PyRef error = PyRef::steal(PyObject_CallFunction(cls, "iO", static_cast<int>(code),
                                                     message.get()));
    if (!error)
        return {};
    PyRef name_obj = PyRef::steal(PyUnicode_FromString(name));
    PyRef text_obj = PyRef::steal(PyUnicode_FromString(text));
    PyRef library = PyRef::steal(PyUnicode_FromString("NSS"));
    if (!name_obj || !text_obj || !library ||
        PyObject_SetAttrString(error.get(), "error_name", name_obj.get()) < 0 ||
        PyObject_SetAttrString(error.get(), "error_desc", text_obj.get()) < 0 ||
        PyObject_SetAttrString(error.get(), "reason", name_obj.get()) < 0 ||
        PyObject_SetAttrString(error.get(), "library", library.get()) < 0)
        return {};
    return error;
}

}  // namespace

int errors_init(PyObject *module) noexcept
{
    PyObject *ssl = stdlib_ssl();
    PyRef base = PyRef::steal(PyObject_GetAttrString(ssl, "SSLError"));
    PyRef verify_base = PyRef::steal(PyObject_GetAttrString(ssl, "SSLCertVerificationError"));
    if (!base || !verify_base)
        return -1;
    // The static pointers keep their references for the life of the process, since the raise
    // functions use them without going through the module. PyModule_AddObjectRef below takes
    // references of its own.
    SSLError_class = PyErr_NewExceptionWithDoc(
        "pkwrap.ssl.SSLError",
        "A TLS failure reported by NSS: errno is NSS's error code, error_name and\n"
        "error_desc its name and text (reason is the name too, library \"NSS\").",
        base.get(), nullptr);
    if (SSLError_class == nullptr)
        return -1;
    // With both bases, one instance is caught by handlers for pkwrap.ssl.SSLError and for
    // ssl.SSLCertVerificationError. This class can therefore only be made after SSLError_class.
    PyRef bases = PyRef::steal(PyTuple_Pack(2, SSLError_class, verify_base.get()));
    if (!bases)
        return -1;
    SSLCertVerificationError_class = PyErr_NewExceptionWithDoc(
        "pkwrap.ssl.SSLCertVerificationError",
        "NSS refused the peer's certificate: verify_code is NSS's code,\n"
        "verify_message its text, log the CertVerifyLog of the verification\n"
        "(None when NSS gave none).",
        bases.get(), nullptr);
    if (SSLCertVerificationError_class == nullptr)
        return -1;
    if (PyModule_AddObjectRef(module, "SSLError", SSLError_class) < 0 ||
        PyModule_AddObjectRef(module, "SSLCertVerificationError",
                              SSLCertVerificationError_class) < 0)
        return -1;
    for (const char *name : stdlib_classes) {
        PyRef cls = PyRef::steal(PyObject_GetAttrString(ssl, name));
        if (!cls || PyModule_AddObjectRef(module, name, cls.get()) < 0)
            return -1;
    }
    return 0;
}

PyObject *raise_ssl_error(PRErrorCode code, const char *what) noexcept
{
    // If make_error fails, its own exception, such as a MemoryError, is left in place and NULL is
    // returned all the same.
    PyRef error = make_error(SSLError_class, code, what);
    if (error)
        PyErr_SetObject(SSLError_class, error.get());
    return nullptr;
}

PyObject *raise_verify_error(PRErrorCode code, PyObject *log) noexcept
{
    // The attributes are set before PyErr_SetObject, so a handler never sees an instance without
    // verify_code, verify_message or log. log is borrowed from the caller, and a NULL log becomes
    // None.
    PyRef error = make_error(SSLCertVerificationError_class, code,
                             "certificate verify failed");
    if (!error)
        return nullptr;
    PyRef verify_code = PyRef::steal(PyLong_FromLong(code));
    PyRef verify_message = PyRef::steal(PyUnicode_FromString(capi->error_text(code)));
    if (!verify_code || !verify_message ||
        PyObject_SetAttrString(error.get(), "verify_code", verify_code.get()) < 0 ||
        PyObject_SetAttrString(error.get(), "verify_message", verify_message.get()) < 0 ||
        PyObject_SetAttrString(error.get(), "log", log != nullptr ? log : Py_None) < 0)
        return nullptr;
    PyErr_SetObject(SSLCertVerificationError_class, error.get());
    return nullptr;
}

PyObject *raise_condition(Condition condition) noexcept
{
    // The numbers and texts of _ssl.c, which code matching on args sees.
    struct Row {
        const char *cls;
        int number;
        const char *text;
    };
    // Indexed by the value of Condition, so the rows must stay in the order of that enum.
    // Condition::eof, for example, is 3 and picks the fourth row, SSLEOFError with errno 8. A new
    // enumerator needs its row at the same position.
    static const Row rows[] = {
        {"SSLWantReadError", 2, "The operation did not complete (read)"},
        {"SSLWantWriteError", 3, "The operation did not complete (write)"},
        {"SSLZeroReturnError", 6, "TLS/SSL connection has been closed (EOF)"},
        {"SSLEOFError", 8, "EOF occurred in violation of protocol"},
    };
    const Row &row = rows[static_cast<int>(condition)];
    PyRef cls = PyRef::steal(PyObject_GetAttrString(stdlib_ssl(), row.cls));
    if (!cls)
        return nullptr;
    // "is" passes the number and the text as two arguments, which again become errno and strerror.
    PyRef error = PyRef::steal(PyObject_CallFunction(cls.get(), "is", row.number, row.text));
    if (error)
        PyErr_SetObject(cls.get(), error.get());
    return nullptr;
}

}  // namespace pkssl
