/*
 * text.cpp: the shared text conversions of text.h.
 */
#include "core/text.h"
#include "core/pyref.h"

#include <cstdio>
#include <cstring>

namespace pkwrap {

PyObject *utf8_to_str_replace(const char *text, Py_ssize_t len) noexcept
{
    return PyUnicode_DecodeUTF8(text, len, "replace");
}

PyObject *nss_text_to_str(const char *text) noexcept
{
    return utf8_to_str_replace(text, static_cast<Py_ssize_t>(std::strlen(text)));
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i]))
            return false;
    return true;
}

PyObject *lower_case(PyObject *str) noexcept
{
    // str.lower itself, not the argument's own lower(): a str subclass that
    // overrides it lowers the same way whatever letters it holds.
    if (!PyUnicode_IS_ASCII(str))
        return PyObject_CallMethod(reinterpret_cast<PyObject *>(&PyUnicode_Type), "lower", "O",
                                   str);
    Py_ssize_t n = PyUnicode_GET_LENGTH(str);
    const char *in = reinterpret_cast<const char *>(PyUnicode_1BYTE_DATA(str));
    PyRef out = PyRef::steal(PyUnicode_New(n, 127));
    if (!out)
        return nullptr;
    char *dst = reinterpret_cast<char *>(PyUnicode_1BYTE_DATA(out.get()));
    for (Py_ssize_t i = 0; i < n; ++i)
        dst[i] = ascii_lower(in[i]);
    return out.release();
}

const char *format_hex_value(unsigned long value, char (&buf)[24]) noexcept
{
    std::snprintf(buf, sizeof buf, "%#lx", value);
    return buf;
}

}  // namespace pkwrap
