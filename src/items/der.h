/*
 * der.h: DER values as text: one element by its tag, integers of any
 * length, escaped octets, IP addresses.
 */
#ifndef PKWRAP_ITEMS_DER_H
#define PKWRAP_ITEMS_DER_H

#include <Python.h>
#include <secitem.h>

#include "core/pyref.h"

namespace pkwrap {

/*
 * A private copy of an item's octets, as a siBuffer SECItem.  Walks that
 * allocate as they go may run a garbage collection, whose finalizers could
 * re-initialise or free the item's owner under them, so they walk a copy
 * taken after the last argument conversion.  Only data and len are read.
 */
class ItemSnapshot {
public:
    ItemSnapshot() noexcept = default;
    ItemSnapshot(const ItemSnapshot &) = delete;
    ItemSnapshot &operator=(const ItemSnapshot &) = delete;
    /* Copies item's octets (none for a null item); false with MemoryError. */
    bool take(const SECItem *item) noexcept;
    const SECItem *get() const noexcept { return &item_; }

private:
    PyRef copy_;
    SECItem item_{siBuffer, nullptr, 0};
};

/*
 * One DER element (identifier, length, content) as text by its tag: a str,
 * a list for SEQUENCE/SET, or None where a value cannot be shown (a bit
 * string without data, a time NSS cannot read); nullptr with an exception.
 * Malformed headers fall back to the hex of the whole element.  Nesting
 * deeper than a fixed limit (or the interpreter's) raises RecursionError.
 * Both render a snapshot of the item, which may change meanwhile.
 */
PyObject *der_item_to_text(const SECItem *item);
/* The same, always as a str (lists by their Python text, None as hex). */
PyObject *der_item_to_str(const SECItem *item);
/* Big-endian two's-complement content octets (no header) as an int. */
PyObject *integer_item_to_pylong(const SECItem *item);
/* int_to_text() of integer_item_to_pylong */
PyObject *integer_item_to_text(const SECItem *item);
/*
 * str() of an int, or its hex form ("0x...", "-0x...") when the
 * interpreter's limit on int-to-str conversions (sys.set_int_max_str_digits)
 * refuses it: a hostile certificate's serial number may carry thousands of
 * digits, and hex costs linear time where decimal does not.
 */
PyObject *int_to_text(PyObject *value);
/* "%d (%#x)" of shown and value as Python's % gives it, or "%#x" of value alone past that limit. */
PyObject *int_to_decimal_and_hex(PyObject *shown, PyObject *value);
/* C-style escapes for control, quote and non-ASCII octets (\n, \", \xE9). */
PyObject *escape_octets(const unsigned char *data, Py_ssize_t len);
/* 4 or 16 octets as an IPv4/IPv6 address (v4-mapped as v4), else hex. */
PyObject *ip_address_to_text(const unsigned char *data, Py_ssize_t len);

}  // namespace pkwrap

#endif
