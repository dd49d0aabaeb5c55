/*
 * params.h: the general "O&" argument converters, those that take no type
 * of the module's own: str arguments as the UTF-8 octets NSS takes (PINs,
 * passwords, nicknames, OCSP responder names), and those that also refuse a
 * NUL inside, for the texts NSS reads as C strings; a tuple or None; a time.
 * The converters for an argument of one of the module's types stand with
 * that type (SecItem's in items/item_params.h and pk11/mechanisms.h).
 *
 * The str converters fill a PyRef with a new bytes object, so the caller
 * owns it from the moment the parser returns:
 *
 *     PyRef password;
 *     if (!PyArg_ParseTuple(args, "O&:f", utf8_bytes_param, &password))
 *         return nullptr;
 *     ... PyBytes_AS_STRING(password.get()) ...
 *
 * They return Py_CLEANUP_SUPPORTED: when a later argument of the same call
 * fails, the parser calls them again with a null object and they drop the
 * bytes at once.
 */
#ifndef PKWRAP_CORE_PARAMS_H
#define PKWRAP_CORE_PARAMS_H

#include <Python.h>
#include <prtime.h>

namespace pkwrap {

/* str only; anything else is TypeError "must be a string, not <type>".  out: PyRef* */
int utf8_bytes_param(PyObject *obj, void *out) noexcept;
/* As utf8_bytes_param, but None leaves the PyRef empty.  out: PyRef* */
int utf8_bytes_or_none_param(PyObject *obj, void *out) noexcept;
/*
 * The converters for text that NSS reads as a C string (passwords, PINs,
 * nicknames, URLs): as the two above, and a NUL inside is ValueError
 * "embedded null character", since NSS would read the text only up to it.
 */
int c_string_param(PyObject *obj, void *out) noexcept;
int c_string_or_none_param(PyObject *obj, void *out) noexcept;

/* tuple (borrowed) or None (nullptr); acquires nothing */
extern "C" int tuple_or_none_param(PyObject *obj, PyObject **tuple) noexcept;
/* int or float microseconds since 1970, or None for now; acquires nothing */
extern "C" int time_param(PyObject *obj, PRTime *when) noexcept;

}  // namespace pkwrap

#endif
