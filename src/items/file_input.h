/*
 * file_input.h: base64 text and files (by path or file object) as SecItems.
 */
#ifndef PKWRAP_ITEMS_FILE_INPUT_H
#define PKWRAP_ITEMS_FILE_INPUT_H

#include <Python.h>

namespace pkwrap {

/*
 * A KindPlain SecItem from base64 text, bare or in PEM armour.  The text
 * is taken with its length; one with a NUL inside is refused (ValueError).
 */
PyObject *SecItem_new_from_base64(const char *text, Py_ssize_t len) noexcept;
/* file.read() of a file object, or the contents of the file at a str path. */
PyObject *read_data_from_file(PyObject *file) noexcept;
/* The file's contents (bytes) as a KindPlain SecItem, decoded when ascii. */
PyObject *read_der_from_file(PyObject *file, bool ascii) noexcept;

}  // namespace pkwrap

#endif
