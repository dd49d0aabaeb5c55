/*
 * key_integers.h: how the key objects show their integers (moduli,
 * exponents, DSA domain parameters and public values).
 */
#ifndef PKWRAP_KEYS_KEY_INTEGERS_H
#define PKWRAP_KEYS_KEY_INTEGERS_H

#include <Python.h>

namespace pkwrap {

/*
 * Appends the integer in data (big-endian magnitude) to lines at level: one
 * "<decimal> (<hex>)" line when it has at most 8 octets, else its octets as
 * 16-per-line hex lines.  0 or -1.
 */
int append_integer_lines(PyObject *lines, int level, const unsigned char *data, Py_ssize_t len) noexcept;

/*
 * (level, label + ":") and then the integer lines, at level + 1, of the
 * octets of octets (a SecItem or bytes).  The octets are read through a
 * buffer export held for the whole call, so a SecItem cannot be
 * re-initialised under them.  0 or -1.
 */
int append_integer_block(PyObject *lines, int level, const char *label, PyObject *octets) noexcept;

}  // namespace pkwrap

#endif
