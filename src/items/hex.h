/*
 * hex.h: octets as hexadecimal text and back, and the hex blocks and
 * fingerprints of formatted output.
 */
#ifndef PKWRAP_ITEMS_HEX_H
#define PKWRAP_ITEMS_HEX_H

#include <Python.h>

namespace pkwrap {

/*
 * Lower-case digit pairs with separator (NULL: none) after every octet but
 * the last of the input.  octets_per_line <= 0 gives one str, otherwise a
 * list of lines (each but the last ends with the separator).  C-interface
 * slot 16.
 */
extern "C" PyObject *octets_to_hex(const unsigned char *data, Py_ssize_t data_len,
                                   int octets_per_line, const char *separator);
/* octets_to_hex over obj's buffer; TypeError without one (slot 15). */
extern "C" PyObject *buffer_to_hex(PyObject *obj, int octets_per_line, const char *separator);
/*
 * The hex block of format_lines(): the octets as 16-per-line ":"
 * lines, each appended as (level, line); 0 or -1.
 */
int append_hex_lines(PyObject *lines, int level, const unsigned char *data, Py_ssize_t len);
/* (level, label + ":") and then the hex lines at level + 1; 0 or -1. */
int append_hex_block(PyObject *lines, int level, const char *label, const unsigned char *data,
                     Py_ssize_t len);
/* Label and hex lines of the MD5 and SHA1 digests of the octets: a new list. */
PyObject *fingerprint_lines(const unsigned char *data, Py_ssize_t len, int level);
/*
 * Octets from hex text as bytes; ValueError with the offset of the first
 * bad character.  input is NUL-terminated and len is its strlen.
 */
PyObject *read_hex(const char *input, Py_ssize_t len, const char *separators);

/* SecItem methods */
PyObject *SecItem_format_lines(PyObject *self, PyObject *args, PyObject *kwds);
PyObject *SecItem_to_hex(PyObject *self, PyObject *args, PyObject *kwds);
PyObject *SecItem_der_to_hex(PyObject *self, PyObject *args, PyObject *kwds);

}  // namespace pkwrap

#endif
