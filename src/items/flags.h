/*
 * flags.h: flag words and DER bit strings as lists of names.
 */
#ifndef PKWRAP_ITEMS_FLAGS_H
#define PKWRAP_ITEMS_FLAGS_H

#include <Python.h>
#include <secitem.h>

#include <cstddef>

namespace pkwrap {

/* One flag of a flag word, or one bit of a DER BIT STRING. */
struct FlagName {
    unsigned long value;
    const char *name;
    const char *description;  /* bit tables: nullptr skips the bit */
};

/*
 * The flags set in a word as a sorted list of values (AsEnum), names
 * (AsEnumName) or descriptions (AsEnumDescription); bits the table does not
 * name come last as one "unknown bit flags %#x" text.
 */
PyObject *flag_word_to_list(unsigned int flags, const FlagName *table, size_t rows, int repr_kind);
PyObject *key_usage_flags_to_list(unsigned int flags, int repr_kind);
PyObject *cert_type_flags_to_list(unsigned int flags, int repr_kind);

/*
 * Reads the header of a DER BIT STRING: out becomes a view into item with
 * data at the first data octet (nullptr when there is none) and len in
 * bits, cut down to the bits actually present in item.  0, or -1 with the
 * NSS error code set (SEC_ERROR_INVALID_ARGS, SEC_ERROR_BAD_DATA).
 */
int der_bit_string_decode(SECItem *out, const SECItem *item);
/*
 * The set bits 0 .. min(rows, bits->len) - 1 (0 being the high bit of the
 * first octet) that have a description, in bit order: the row's value
 * (AsEnum), name (AsEnumName), description (AsEnumDescription) or the bit
 * position (AsIndex).  bits->len counts bits, as NSS's bit-string items do.
 */
PyObject *bit_string_to_tuple(const SECItem *bits, const FlagName *table, size_t rows,
                              int repr_kind);

/*
 * The bits of a DER key usage or Netscape certificate type BIT STRING
 * (header included), as x509_key_usage / x509_cert_type give them.
 */
PyObject *key_usage_bit_string_to_tuple(const SECItem *der, int repr_kind) noexcept;
PyObject *cert_type_bit_string_to_tuple(const SECItem *der, int repr_kind) noexcept;

}  // namespace pkwrap

#endif
