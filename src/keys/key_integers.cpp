/*
 * key_integers.cpp: the integer lines of the key renderings.
 *
 * NSS decodes key integers as siUnsignedInteger, stripping the octet that
 * keeps a DER INTEGER positive; the octets are therefore read as an
 * unsigned magnitude (an exponent 80 00 00 01 is 2147483649, not negative).
 */
#include "core/core.h"
#include "items/formatting.h"
#include "items/hex.h"
#include "keys/key_integers.h"

namespace pkwrap {

int append_integer_lines(PyObject *lines, int level, const unsigned char *data, Py_ssize_t len) noexcept
{
    if (len > 8)
        return append_hex_lines(lines, level, data, len);
    PyRef value = PyRef::steal(len == 0 ? PyLong_FromLong(0)
                                        : _PyLong_FromByteArray(data, static_cast<size_t>(len),
                                                                /*little_endian=*/0,
                                                                /*is_signed=*/0));
    if (!value)
        return -1;
    PyRef text = PyRef::steal(format_py_objects("%d (%#x)", value.get(), value.get()));
    if (!text)
        return -1;
    return add_line(lines, level, nullptr, text.get());
}

int append_integer_block(PyObject *lines, int level, const char *label, PyObject *octets) noexcept
{
    BufferView view;
    if (!view.acquire(octets))
        return -1;
    if (add_line(lines, level, label, nullptr) < 0)
        return -1;
    return append_integer_lines(lines, level + 1, view.data(), view.size());
}

}  // namespace pkwrap
