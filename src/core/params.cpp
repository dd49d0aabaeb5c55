/*
 * utf8_args.cpp: str arguments as UTF-8 bytes, for NSS; and as C strings.
 */
#include "core/params.h"

#include "core/pyref.h"

#include <cstring>

namespace pkwrap {

int utf8_bytes_converter(PyObject *obj, void *out) noexcept
{
    PyRef *bytes = static_cast<PyRef *>(out);
    if (obj == nullptr) {
        // The parser's cleanup call: a later argument failed.
        bytes->reset();
        return 1;
    }
    if (!PyUnicode_Check(obj)) {
        PyErr_Format(PyExc_TypeError, "must be a string, not %.200s", Py_TYPE(obj)->tp_name);
        return 0;
    }
    bytes->reset(PyUnicode_AsUTF8String(obj));
    if (!*bytes)
        return 0;
    return Py_CLEANUP_SUPPORTED;
}

int optional_utf8_bytes_converter(PyObject *obj, void *out) noexcept
{
    if (obj == Py_None) {
        static_cast<PyRef *>(out)->reset();
        return Py_CLEANUP_SUPPORTED;
    }
    return utf8_bytes_converter(obj, out);
}

namespace {

/* The cleanup-supported result of a converter, refused when the octets hold a NUL. */
int without_nul(int converted, void *out) noexcept
{
    PyRef *bytes = static_cast<PyRef *>(out);
    if (converted != Py_CLEANUP_SUPPORTED || !*bytes)
        return converted;
    const char *text = PyBytes_AS_STRING(bytes->get());
    if (std::strlen(text) != static_cast<size_t>(PyBytes_GET_SIZE(bytes->get()))) {
        bytes->reset();
        PyErr_SetString(PyExc_ValueError, "embedded null character");
        return 0;
    }
    return converted;
}

}  // namespace

int c_string_converter(PyObject *obj, void *out) noexcept
{
    return without_nul(utf8_bytes_converter(obj, out), out);
}

int optional_c_string_converter(PyObject *obj, void *out) noexcept
{
    return without_nul(optional_utf8_bytes_converter(obj, out), out);
}

}  // namespace pkwrap
