/*
 * utf8_args.cpp: str arguments as UTF-8 bytes, for NSS.
 */
#include "lifecycle/utf8_args.h"

#include "core/pyref.h"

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

}  // namespace pkwrap
