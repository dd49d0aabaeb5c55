/*
 * items.h: the items-and-rendering subsystem shared by every other one:
 * the SecItem type and its argument converters, and the line formatting
 * framework (line tuples, indented_format, the shared format()/str()).
 */
#ifndef PKWRAP_ITEMS_H
#define PKWRAP_ITEMS_H

#include "core/core.h"

namespace pkwrap {

/* ------------------------------------------------------------------ */
/* SecItem                                                             */
/* ------------------------------------------------------------------ */

/* What a SecItem's octets hold; selects its str() rendering. */
enum SecItemKind : int {
    KindPlain = 0,
    KindUserData = 1,
    KindDerName = 2,
    KindSignedDer = 4,
    KindSignature = 5,
    KindAlgorithmOid = 6,
    KindIv = 7,
    KindWrappedKey = 8,
    KindExtensionOid = 9,
    KindExtensionValue = 10,
    KindOid = 11,
    KindText = 12,
    KindCertDer = 14,
    KindMechanismParam = 15,
};

struct SecItemObject {
    PyObject_HEAD
    SECItem item;        /* data is a private PyMem copy, never NSS's */
    int kind;            /* a SecItemKind */
    int buffer_exports;  /* views handed out and not yet released */
};

extern PyTypeObject SecItemType;

inline bool SecItem_Check(PyObject *obj) { return PyObject_TypeCheck(obj, &SecItemType); }
inline SECItem *SecItem_item(PyObject *obj) { return &reinterpret_cast<SecItemObject *>(obj)->item; }

/*
 * New SecItem holding a copy of item, or nullptr.  A null item gives nullptr
 * with no exception: callers that may pass one check first.
 */
extern "C" PyObject *SecItem_new_from_SECItem(const SECItem *item, int kind);

/* Replaces self's octets with a copy of data; 0 or -1 with MemoryError. */
int SecItem_init_from_data(SecItemObject *self, const void *data, Py_ssize_t len,
                           SECItemType type, int kind);

/*
 * Decodes base64 text, bare or inside PEM armour, into out (octets allocated
 * by NSS: release them with SECITEM_FreeItem(out, PR_FALSE)).  Text with a
 * NUL inside is refused.  0, or -1 with an exception and out empty.
 */
int pem_or_base64_decode(SECItem *out, const char *text, Py_ssize_t len);

/*
 * What the SecItem-or-buffer converters fill: a view of the argument's
 * octets held through a real buffer export, so they stay put (and a
 * SecItem cannot be re-initialised) while NSS reads them without the GIL.
 */
struct SecItemParam {
    SECItem item;
    Py_buffer view;
};

extern "C" int secitem_or_buffer_param(PyObject *obj, SecItemParam **param);
extern "C" int secitem_or_buffer_or_none_param(PyObject *obj, SecItemParam **param);
extern "C" void SecItemParam_release(SecItemParam *param);
/* tuple (borrowed) or None (nullptr) */
extern "C" int tuple_or_none_param(PyObject *obj, PyObject **tuple);

/* Owns a converter's record for the rest of the call. */
struct SecItemParamRelease {
    void operator()(SecItemParam *p) const noexcept { SecItemParam_release(p); }
};
using SecItemParamPtr = std::unique_ptr<SecItemParam, SecItemParamRelease>;

/* ------------------------------------------------------------------ */
/* Line formatting                                                     */
/* ------------------------------------------------------------------ */

/* (level,), (level, label + ":"), (level, value) or (level, label + ":", value) */
extern "C" PyObject *build_line_tuple(int level, const char *label, PyObject *value);
/* (level, label + ":") */
extern "C" PyObject *build_label_line(int level, const char *label);
/*
 * The Python % operator over C-side objects: one PyObject * argument per
 * conversion in format ("%%" takes none).
 */
extern "C" PyObject *format_py_objects(const char *format, ...);
/* The body of every format() and str(): lays out format_lines(level). */
extern "C" PyObject *format_via_format_lines(PyCFunctionWithKeywords format_lines, PyObject *self,
                                             PyObject *args, PyObject *kwds);
/* [(level, str(member)), ...] for a list or tuple, else [(level, str(obj))] */
PyObject *lines_from_object(int level, PyObject *obj);
/* Lays a list of line tuples out as one str. */
PyObject *indented_format(PyObject *lines, int indent_len);

/*
 * Appends to lines every tuple of obj.format_lines(level), looked up by
 * name so that subclasses are honoured; 0 or -1.
 */
int append_format_lines(PyObject *lines, PyObject *obj, int level);
/* Appends a tuple made by build_line_tuple, consuming it; 0 or -1. */
int append_line(PyObject *lines, PyObject *tuple);

/*
 * Defines format() and __str__ for a type from its format_lines function,
 * so each displayable type writes only format_lines.
 */
template <PyCFunctionWithKeywords FormatLines>
PyObject *format_method(PyObject *self, PyObject *args, PyObject *kwds)
{
    return format_via_format_lines(FormatLines, self, args, kwds);
}
template <PyCFunctionWithKeywords FormatLines>
PyObject *str_via_format_lines(PyObject *self)
{
    return format_via_format_lines(FormatLines, self, shared_empty_tuple, nullptr);
}

/* ------------------------------------------------------------------ */
/* Hex (hex.cpp)                                                       */
/* ------------------------------------------------------------------ */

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

/* ------------------------------------------------------------------ */
/* Base64 and file input (file_input.cpp)                              */
/* ------------------------------------------------------------------ */

/*
 * A KindPlain SecItem from base64 text, bare or in PEM armour.  The text
 * is taken with its length; one with a NUL inside is refused (ValueError).
 */
PyObject *SecItem_new_from_base64(const char *text, Py_ssize_t len);
/* file.read() of a file object, or the contents of the file at a str path. */
PyObject *read_data_from_file(PyObject *file);
/* The file's contents (bytes) as a KindPlain SecItem, decoded when ascii. */
PyObject *read_der_from_file(PyObject *file, bool ascii);
/* module functions base64_to_binary and read_der_from_file */
PyObject *py_base64_to_binary(PyObject *self, PyObject *args, PyObject *kwds);
PyObject *py_read_der_from_file(PyObject *self, PyObject *args, PyObject *kwds);

/* ------------------------------------------------------------------ */
/* DER values (der.cpp)                                                */
/* ------------------------------------------------------------------ */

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
/* str(SecItem): rendering chosen by the item's kind. */
PyObject *SecItem_str(PyObject *self);
/* SecItem.get_integer() */
PyObject *SecItem_get_integer(PyObject *self, PyObject *unused);

/* ------------------------------------------------------------------ */
/* Time values (time.cpp)                                              */
/* ------------------------------------------------------------------ */

/* "%a %b %d %H:%M:%S %Y UTC" of a PRTime */
PyObject *prtime_to_utc_text(PRTime when);
/*
 * An NSS validity time item (siUTCTime / siGeneralizedTime, text without a
 * DER header) as a PRTime; 0, or -1 with NSPRError / ValueError.
 */
int time_item_to_prtime(const SECItem *item, PRTime *when);
/* time_item_to_prtime as utc text */
PyObject *time_item_to_text(const SECItem *item);
/* "O&" converter: int or float microseconds since 1970, or None for now. */
extern "C" int time_param(PyObject *obj, PRTime *when);
/* datetime.datetime from seconds since 1970 (C-interface slot 18). */
extern "C" PyObject *time_t_to_datetime(time_t seconds, int utc);

/* ------------------------------------------------------------------ */
/* OIDs (oid.cpp)                                                      */
/* ------------------------------------------------------------------ */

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
/* The tag's registered SEC_OID_ name; KeyError "oid tag not found: %#x". */
PyObject *oid_tag_to_name(long tag);
/* A DER SEQUENCE OF OBJECT IDENTIFIER as a tuple, each member by repr_kind. */
PyObject *oid_sequence_to_tuple(const SECItem *item, int repr_kind);
/* SecItem.get_oid_sequence(repr_kind=AsString) */
PyObject *SecItem_get_oid_sequence(PyObject *self, PyObject *args, PyObject *kwds);

/* ------------------------------------------------------------------ */
/* Flag words and bit strings (flags.cpp)                              */
/* ------------------------------------------------------------------ */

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

}  // namespace pkwrap

#endif
