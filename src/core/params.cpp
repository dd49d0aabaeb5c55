/*
 * params.cpp: the general argument converters: str arguments as UTF-8
 * bytes, for NSS, and as C strings; a tuple or None; a time.
 */
#include "core/params.h"

#include "core/pyref.h"

#include <cmath>
#include <cstring>

namespace pkwrap {

int utf8_bytes_param(PyObject *obj, void *out) noexcept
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

int utf8_bytes_or_none_param(PyObject *obj, void *out) noexcept
{
    if (obj == Py_None) {
        static_cast<PyRef *>(out)->reset();
        return Py_CLEANUP_SUPPORTED;
    }
    return utf8_bytes_param(obj, out);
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

int c_string_param(PyObject *obj, void *out) noexcept
{
    return without_nul(utf8_bytes_param(obj, out), out);
}

int c_string_or_none_param(PyObject *obj, void *out) noexcept
{
    return without_nul(utf8_bytes_or_none_param(obj, out), out);
}

extern "C" int tuple_or_none_param(PyObject *obj, PyObject **tuple) noexcept
{
    if (PyTuple_Check(obj)) {
        *tuple = obj;
        return 1;
    }
    if (obj == Py_None) {
        *tuple = nullptr;
        return 1;
    }
    PyErr_Format(PyExc_TypeError, "must be %.50s or None, not %.50s", PyTuple_Type.tp_name,
                 Py_TYPE(obj)->tp_name);
    return 0;
}

extern "C" int time_param(PyObject *obj, PRTime *when) noexcept
{
    if (PyFloat_Check(obj)) {
        double value = PyFloat_AS_DOUBLE(obj);
        // 2^63 is exactly representable; anything at or beyond it (or NaN)
        // has no PRTime.
        if (!std::isfinite(value) || value >= 9223372036854775808.0 ||
            value < -9223372036854775808.0) {
            PyErr_Format(PyExc_ValueError,
                         "time must be a finite number of microseconds within 64 bits, not %R", obj);
            return 0;
        }
        *when = static_cast<PRTime>(value);
        return 1;
    }
    if (PyLong_Check(obj)) {
        long value = PyLong_AsLong(obj);
        if (value == -1 && PyErr_Occurred())
            return 0;
        *when = value;
        return 1;
    }
    if (obj == Py_None) {
        *when = PR_Now();
        return 1;
    }
    PyErr_Format(PyExc_TypeError, "must be int, float or None, not %.50s", Py_TYPE(obj)->tp_name);
    return 0;
}

}  // namespace pkwrap
