/*
 * der.h: DER values as text: one element by its tag, integers of any
 * length, escaped octets, IP addresses.
 */
#ifndef PKWRAP_ITEMS_DER_H
#define PKWRAP_ITEMS_DER_H

#include <Python.h>
#include <secitem.h>

namespace pkwrap {

/*
 * One DER element (identifier, length, content) as text by its tag: a str,
 * a list for SEQUENCE/SET, or None where a value cannot be shown (a bit
 * string without data, a time NSS cannot read); nullptr with an exception.
 * Malformed headers fall back to the hex of the whole element.
 */
PyObject *der_item_to_text(const SECItem *item);
/* The same, always as a str (lists by their Python text, None as hex). */
PyObject *der_item_to_str(const SECItem *item);
/* Big-endian two's-complement content octets (no header) as an int. */
PyObject *integer_item_to_pylong(const SECItem *item);
/* str() of integer_item_to_pylong */
PyObject *integer_item_to_text(const SECItem *item);
/* C-style escapes for control, quote and non-ASCII octets (\n, \", \xE9). */
PyObject *escape_octets(const unsigned char *data, Py_ssize_t len);
/* 4 or 16 octets as an IPv4/IPv6 address (v4-mapped as v4), else hex. */
PyObject *ip_address_to_text(const unsigned char *data, Py_ssize_t len);

}  // namespace pkwrap

#endif
