/*
 * utf8_args.h: the "O&" converters that turn str arguments into the UTF-8
 * octets NSS takes (PINs, passwords, nicknames, OCSP responder names), and
 * those that also refuse a NUL inside, for the texts NSS reads as C strings.
 *
 * Both fill a PyRef with a new bytes object, so the caller owns it from the
 * moment the parser returns:
 *
 *     PyRef password;
 *     if (!PyArg_ParseTuple(args, "O&:f", utf8_bytes_converter, &password))
 *         return nullptr;
 *     ... PyBytes_AS_STRING(password.get()) ...
 *
 * They return Py_CLEANUP_SUPPORTED: when a later argument of the same call
 * fails, the parser calls them again with a null object and they drop the
 * bytes at once.
 */
#ifndef PKWRAP_LIFECYCLE_UTF8_ARGS_H
#define PKWRAP_LIFECYCLE_UTF8_ARGS_H

#include <Python.h>

namespace pkwrap {

/* str only; anything else is TypeError "must be a string, not <type>".  out: PyRef* */
int utf8_bytes_converter(PyObject *obj, void *out) noexcept;
/* As utf8_bytes_converter, but None leaves the PyRef empty.  out: PyRef* */
int optional_utf8_bytes_converter(PyObject *obj, void *out) noexcept;
/*
 * The converters for text that NSS reads as a C string (passwords, PINs,
 * nicknames, URLs): as the two above, and a NUL inside is ValueError
 * "embedded null character", since NSS would read the text only up to it.
 */
int c_string_converter(PyObject *obj, void *out) noexcept;
int optional_c_string_converter(PyObject *obj, void *out) noexcept;

}  // namespace pkwrap

#endif
