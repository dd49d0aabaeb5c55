/*
 * oid.h: OIDs as tags, names, descriptions and dotted decimal, from any
 * Python form, and the attribute keywords of distinguished names.
 */
#ifndef PKWRAP_ITEMS_OID_H
#define PKWRAP_ITEMS_OID_H

#include <Python.h>
#include <secitem.h>
#include <secoidt.h>

#include <cstddef>

namespace pkwrap {

/*
 * OID items hold the encoded value of the OBJECT IDENTIFIER without its tag
 * and length octets, as NSS keeps them.
 */

/* ValueError "Unsupported representation kind (%d)"; always nullptr. */
PyObject *raise_unsupported_repr_kind(int repr_kind);

/* A distinguished-name attribute keyword (CN, O, OU, ...). */
struct AttributeKeyword {
    const char *keyword;
    SECOidTag tag;
    int value_type;  /* ASN.1 universal tag of the value's string type */
};
/* The keyword row for len octets of name, compared without regard to ASCII case. */
const AttributeKeyword *attribute_keyword_by_name(const char *name, size_t len);
/* The keyword row of an attribute tag; nullptr when the attribute has none. */
const AttributeKeyword *attribute_keyword_by_tag(SECOidTag tag);

/*
 * The tag of an OID given as a str (attribute keyword, dotted decimal with
 * or without "OID.", SEC_OID_ name with or without its prefix, any case),
 * an int tag or a SecItem of OID octets.  0 (SEC_OID_UNKNOWN) for a valid
 * OID NSS does not know; -1 only with an exception set.
 */
long oid_tag_from_object(PyObject *obj);
/* The same, but an OID NSS does not know raises ValueError "unable to convert to known OID". */
long known_oid_tag_from_object(PyObject *obj);
/* The OID's description from the NSS table, else "OID.<dotted>", else its hex. */
PyObject *oid_item_to_text(const SECItem *item);
/* "OID.<dotted decimal>", or "" when NSS cannot render the octets. */
PyObject *oid_item_to_dotted_decimal(const SECItem *item);
/*
 * The tag's registered SEC_OID_ name, else NSS's description of a tag it
 * knows beyond the registered ones; KeyError "oid tag not found: %#x".
 */
PyObject *oid_tag_to_name(long tag);
/* A DER SEQUENCE OF OBJECT IDENTIFIER as a tuple, each member by repr_kind. */
PyObject *oid_sequence_to_tuple(const SECItem *item, int repr_kind);

}  // namespace pkwrap

#endif
