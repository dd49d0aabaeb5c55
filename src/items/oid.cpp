/*
 * oid.cpp: object identifiers in every form the module meets them -- NSS
 * tags (SECOidTag), OID octets in a SECItem, dotted-decimal text, SEC_OID_
 * constant names and distinguished-name attribute keywords -- and the
 * conversions between them; DER sequences of OIDs; the module functions
 * oid_str, oid_tag, oid_tag_name, oid_dotted_decimal and x509_ext_key_usage.
 */
#include "core/core.h"
#include "core/lookups.h"
#include "core/representation.h"
#include "items/function_tables.h"
#include "items/hex.h"
#include "items/oid.h"
#include "items/sec_item.h"

#include <nss.h>
#include <secerr.h>
#include <secoid.h>

#include <array>
#include <climits>
#include <string_view>

namespace pkwrap {

PyObject *raise_unsupported_repr_kind(int repr_kind)
{
    PyErr_Format(PyExc_ValueError, "Unsupported representation kind (%d)", repr_kind);
    return nullptr;
}

/* ------------------------------------------------------------------ */
/* Attribute keywords                                                  */
/* ------------------------------------------------------------------ */

namespace {

/* Searched in this order; the first keyword that matches wins. */
constexpr std::array<AttributeKeyword, 21> attribute_keyword_table = {{
    {"CN", SEC_OID_AVA_COMMON_NAME, SEC_ASN1_UTF8_STRING},
    {"ST", SEC_OID_AVA_STATE_OR_PROVINCE, SEC_ASN1_UTF8_STRING},
    {"O", SEC_OID_AVA_ORGANIZATION_NAME, SEC_ASN1_UTF8_STRING},
    {"OU", SEC_OID_AVA_ORGANIZATIONAL_UNIT_NAME, SEC_ASN1_UTF8_STRING},
    {"dnQualifier", SEC_OID_AVA_DN_QUALIFIER, SEC_ASN1_PRINTABLE_STRING},
    {"C", SEC_OID_AVA_COUNTRY_NAME, SEC_ASN1_PRINTABLE_STRING},
    {"serialNumber", SEC_OID_AVA_SERIAL_NUMBER, SEC_ASN1_PRINTABLE_STRING},
    {"L", SEC_OID_AVA_LOCALITY, SEC_ASN1_UTF8_STRING},
    {"title", SEC_OID_AVA_TITLE, SEC_ASN1_UTF8_STRING},
    {"SN", SEC_OID_AVA_SURNAME, SEC_ASN1_UTF8_STRING},
    {"givenName", SEC_OID_AVA_GIVEN_NAME, SEC_ASN1_UTF8_STRING},
    {"initials", SEC_OID_AVA_INITIALS, SEC_ASN1_UTF8_STRING},
    {"generationQualifier", SEC_OID_AVA_GENERATION_QUALIFIER, SEC_ASN1_UTF8_STRING},
    {"DC", SEC_OID_AVA_DC, SEC_ASN1_IA5_STRING},
    {"MAIL", SEC_OID_RFC1274_MAIL, SEC_ASN1_IA5_STRING},
    {"UID", SEC_OID_RFC1274_UID, SEC_ASN1_UTF8_STRING},
    {"postalAddress", SEC_OID_AVA_POSTAL_ADDRESS, SEC_ASN1_UTF8_STRING},
    {"postalCode", SEC_OID_AVA_POSTAL_CODE, SEC_ASN1_UTF8_STRING},
    {"postOfficeBox", SEC_OID_AVA_POST_OFFICE_BOX, SEC_ASN1_UTF8_STRING},
    {"houseIdentifier", SEC_OID_AVA_HOUSE_IDENTIFIER, SEC_ASN1_UTF8_STRING},
    {"E", SEC_OID_PKCS9_EMAIL_ADDRESS, SEC_ASN1_IA5_STRING},
}};

}  // namespace

const AttributeKeyword *attribute_keyword_by_name(const char *name, size_t len)
{
    std::string_view wanted(name, len);
    for (const AttributeKeyword &row : attribute_keyword_table)
        if (equal_ignoring_ascii_case(wanted, row.keyword))
            return &row;
    return nullptr;
}

const AttributeKeyword *attribute_keyword_by_tag(SECOidTag tag)
{
    for (const AttributeKeyword &row : attribute_keyword_table)
        if (row.tag == tag)
            return &row;
    return nullptr;
}

/* ------------------------------------------------------------------ */
/* OID arguments                                                       */
/* ------------------------------------------------------------------ */

namespace {

/*
 * NSS's table lookups over OID octets.  NSS enters its pseudo-OIDs (TLS key
 * exchanges, policy markers) into its hash with empty octets, so an empty
 * item would come back as one of them; no OID is empty.
 */
SECOidData *find_oid(const SECItem *item) noexcept
{
    return item->len == 0 ? nullptr : SECOID_FindOID(item);
}

long find_oid_tag(const SECItem *item) noexcept
{
    SECOidData *record = find_oid(item);
    return record ? record->offset : SEC_OID_UNKNOWN;
}

constexpr bool is_ascii_digit(char c) noexcept { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_space(char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

/*
 * Digit runs separated by single dots, optionally followed by white space
 * and nothing else, after an optional "OID." in any case.
 */
bool looks_like_dotted_decimal(std::string_view text) noexcept
{
    if (text.size() >= 4 && equal_ignoring_ascii_case(text.substr(0, 4), "OID."))
        text.remove_prefix(4);
    size_t i = 0;
    for (;;) {
        size_t run = i;
        while (i < text.size() && is_ascii_digit(text[i]))
            ++i;
        if (i == run)
            return false;
        if (i < text.size() && text[i] == '.') {
            ++i;
            continue;
        }
        break;
    }
    for (; i < text.size(); ++i)
        if (!is_ascii_space(text[i]))
            return false;
    return true;
}

/* Tag of dotted-decimal text (prefix included); 0 unknown, -1 ValueError. */
long tag_from_dotted_decimal(PyObject *text_obj, std::string_view text) noexcept
{
    // NSS writes into a buffer it is given when the OID fits and allocates
    // only when it does not; its own encoder stops at 1024 octets.
    unsigned char buffer[1024];
    SECItem octets{siBuffer, buffer, sizeof buffer};
    // The length goes with the text: NSS would otherwise stop at a NUL or
    // read whatever follows.  NSS skips the "OID." prefix itself.
    SECStatus status =
        SEC_StringToOID(nullptr, &octets, text.data(), static_cast<PRUint32>(text.size()));
    SecItemContents allocated;
    if (octets.data != buffer)
        *allocated.get() = octets;
    if (status != SECSuccess) {
        PyErr_Format(PyExc_ValueError, "failed to convert oid string \"%U\" to SECItem", text_obj);
        return -1;
    }
    return find_oid_tag(&octets);
}

/*
 * The tag of text.  A str subclass is read as the str it holds, so that
 * its own lower() or __eq__ neither decides the lookup nor runs under the
 * borrowed UTF-8 below.
 */
long tag_from_text(PyObject *obj) noexcept
{
    PyRef str = PyUnicode_CheckExact(obj) ? PyRef::borrow(obj)
                                          : PyRef::steal(PyUnicode_FromObject(obj));
    if (!str)
        return -1;
    Py_ssize_t len = 0;
    const char *utf8 = PyUnicode_AsUTF8AndSize(str.get(), &len);
    if (utf8 == nullptr)
        return -1;
    std::string_view text(utf8, static_cast<size_t>(len));

    if (const AttributeKeyword *row = attribute_keyword_by_name(text.data(), text.size()))
        return row->tag;

    if (looks_like_dotted_decimal(text)) {
        if (!check_secitem_length(len))
            return -1;
        return tag_from_dotted_decimal(str.get(), text);
    }

    // The SEC_OID_ name dict is keyed by str.lower() of the names.
    PyRef lower = PyRef::steal(lower_case(str.get()));
    if (!lower)
        return -1;
    PyObject *found;
    int status = dict_get_item_ref(sec_oid_name_to_value, lower.get(), &found);
    if (status <= 0) {
        if (status == 0)
            PyErr_Format(PyExc_KeyError, "oid tag name not found: %U", str.get());
        return -1;
    }
    PyRef value = PyRef::steal(found);
    return PyLong_AsLong(value.get());
}

/*
 * An int is a tag as it stands.  The static table covers 0 .. SEC_OID_TOTAL - 1;
 * higher tags exist only once NSS has registered dynamic OIDs, and asking
 * NSS about one before it is initialised dereferences its unset lock, so a
 * higher tag must be one NSS already knows.
 */
long tag_from_int(PyObject *obj) noexcept
{
    int overflow = 0;
    long tag = PyLong_AsLongAndOverflow(obj, &overflow);
    if (tag == -1 && PyErr_Occurred())
        return -1;
    bool in_range = overflow == 0 && tag >= 0 &&
                    (tag < SEC_OID_TOTAL ||
                     (tag <= INT_MAX && NSS_IsInitialized() &&
                      SECOID_FindOIDByTag(static_cast<SECOidTag>(tag)) != nullptr));
    if (!in_range) {
        PyErr_SetString(PyExc_ValueError, "unable to convert to known OID");
        return -1;
    }
    return tag;
}

}  // namespace

long oid_tag_from_object(PyObject *obj)
{
    if (PyUnicode_Check(obj))
        return tag_from_text(obj);
    if (PyLong_Check(obj))
        return tag_from_int(obj);
    if (SecItem_Check(obj)) {
        SecItemHold held;
        return held.acquire(obj) ? find_oid_tag(held.item()) : -1;
    }
    PyErr_Format(PyExc_TypeError, "oid must be a string, an integer, or a SecItem, not %.200s",
                 Py_TYPE(obj)->tp_name);
    return -1;
}

long known_oid_tag_from_object(PyObject *obj)
{
    long tag = oid_tag_from_object(obj);
    if (tag == 0) {
        PyErr_SetString(PyExc_ValueError, "unable to convert to known OID");
        return -1;
    }
    return tag;
}

/* ------------------------------------------------------------------ */
/* OID text                                                            */
/* ------------------------------------------------------------------ */

PyObject *oid_item_to_dotted_decimal(const SECItem *item)
{
    SmprintfString text(CERT_GetOidString(item));
    if (!text)
        return PyUnicode_FromStringAndSize("", 0);
    return PyUnicode_FromString(text.get());
}

PyObject *oid_item_to_text(const SECItem *item)
{
    if (SECOidData *record = find_oid(item))
        return PyUnicode_FromString(record->desc);
    if (SmprintfString text{CERT_GetOidString(item)})
        return PyUnicode_FromString(text.get());
    return octets_to_hex(item->data, item->len, 0, HEX_SEPARATOR_DEFAULT);
}

PyObject *oid_tag_to_name(long tag)
{
    PyRef key = PyRef::steal(PyLong_FromLong(tag));
    if (!key)
        return nullptr;
    PyObject *name;
    if (int found = dict_get_item_ref(sec_oid_value_to_name, key.get(), &name); found != 0)
        return found > 0 ? name : nullptr;
    // NSS knows more tags than the module has constants for, and each
    // release adds some: those go by NSS's own description.  Tags past the
    // static table live in NSS's dynamic one, which exists only once NSS is
    // initialised.
    if (tag >= 0 && (tag < SEC_OID_TOTAL || (tag <= INT_MAX && NSS_IsInitialized()))) {
        SECOidData *record = SECOID_FindOIDByTag(static_cast<SECOidTag>(tag));
        if (record != nullptr && record->desc != nullptr)
            return PyUnicode_FromString(record->desc);
    }
    char hex[24];
    PyErr_Format(PyExc_KeyError, "oid tag not found: %s",
                 format_hex_value(static_cast<unsigned long>(tag), hex));
    return nullptr;
}

/* ------------------------------------------------------------------ */
/* OID sequences                                                       */
/* ------------------------------------------------------------------ */

namespace {

using OidSequencePtr = NssPtr<CERTOidSequence, CERT_DestroyOidSequence>;

PyObject *oid_member(SECItem *member, int repr_kind) noexcept
{
    switch (repr_kind) {
    case AsString:
        return oid_item_to_text(member);
    case AsObject:
        return SecItem_new_from_SECItem(member, KindOid);
    case AsEnum:
        return PyLong_FromLong(find_oid_tag(member));
    case AsDottedDecimal:
        return oid_item_to_dotted_decimal(member);
    default:
        return raise_unsupported_repr_kind(repr_kind);
    }
}

}  // namespace

PyObject *oid_sequence_to_tuple(const SECItem *item, int repr_kind)
{
    if (item == nullptr || item->data == nullptr || item->len == 0) {
        PyErr_SetString(PyExc_ValueError, "missing DER encoded OID data");
        return nullptr;
    }
    // A failure must not carry a code left over from an earlier call.
    PORT_SetError(0);
    OidSequencePtr seq(CERT_DecodeOidSequence(item));
    if (!seq) {
        return set_error_from_nspr_or(SEC_ERROR_BAD_DER, "unable to decode OID sequence");
    }

    Py_ssize_t count = 0;
    if (seq->oids)
        while (seq->oids[count])
            ++count;
    PyRef tuple = PyRef::steal(PyTuple_New(count));
    if (!tuple)
        return nullptr;
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject *member = oid_member(seq->oids[i], repr_kind);
        if (member == nullptr)
            return nullptr;
        PyTuple_SET_ITEM(tuple.get(), i, member);
    }
    return tuple.release();
}

/* ------------------------------------------------------------------ */
/* Module functions                                                    */
/* ------------------------------------------------------------------ */

namespace {

/* The record of a known OID argument; nullptr with the error set. */
SECOidData *oid_record(PyObject *oid) noexcept
{
    long tag = known_oid_tag_from_object(oid);
    if (tag < 0)
        return nullptr;
    PORT_SetError(0);
    SECOidData *record = SECOID_FindOIDByTag(static_cast<SECOidTag>(tag));
    if (record == nullptr)
        set_error_from_nspr_or(SEC_ERROR_UNRECOGNIZED_OID);
    return record;
}

PyObject *py_oid_str(PyObject *, PyObject *args) noexcept
{
    PyObject *oid = nullptr;
    if (!PyArg_ParseTuple(args, "O:oid_str", &oid))
        return nullptr;
    SECOidData *record = oid_record(oid);
    if (record == nullptr)
        return nullptr;
    return PyUnicode_FromString(record->desc);
}

PyObject *py_oid_tag(PyObject *, PyObject *args) noexcept
{
    PyObject *oid = nullptr;
    if (!PyArg_ParseTuple(args, "O:oid_tag", &oid))
        return nullptr;
    long tag = known_oid_tag_from_object(oid);
    if (tag < 0)
        return nullptr;
    return PyLong_FromLong(tag);
}

PyObject *py_oid_tag_name(PyObject *, PyObject *args) noexcept
{
    PyObject *oid = nullptr;
    if (!PyArg_ParseTuple(args, "O:oid_tag_name", &oid))
        return nullptr;
    long tag = known_oid_tag_from_object(oid);
    if (tag < 0)
        return nullptr;
    return oid_tag_to_name(tag);
}

PyObject *py_oid_dotted_decimal(PyObject *, PyObject *args) noexcept
{
    PyObject *oid = nullptr;
    if (!PyArg_ParseTuple(args, "O:oid_dotted_decimal", &oid))
        return nullptr;
    // Octets are rendered as they are, known to NSS or not.
    if (SecItem_Check(oid)) {
        SecItemHold held;
        return held.acquire(oid) ? oid_item_to_dotted_decimal(held.item()) : nullptr;
    }
    SECOidData *record = oid_record(oid);
    if (record == nullptr)
        return nullptr;
    return oid_item_to_dotted_decimal(&record->oid);
}

PyObject *py_x509_ext_key_usage(PyObject *, PyObject *args, PyObject *kwds) noexcept
{
    static const char *kwlist[] = {"sec_item", "repr_kind", nullptr};
    PyObject *sec_item = nullptr;
    int repr_kind = AsString;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O!|i:x509_ext_key_usage",
                                     const_cast<char **>(kwlist), &SecItemType, &sec_item,
                                     &repr_kind))
        return nullptr;
    SecItemHold held;
    if (!held.acquire(sec_item))
        return nullptr;
    return oid_sequence_to_tuple(held.item(), repr_kind);
}

}  // namespace

PyMethodDef oid_methods[] = {
    {"oid_str", entry<py_oid_str>, METH_VARARGS,
     "oid_str(oid) -> string\n\n"
     ":Parameters:\n"
     "    oid : string, integer or SecItem\n"
     "        an attribute keyword (e.g. 'CN'), dotted decimal text with or\n"
     "        without 'OID.', a SEC_OID_ name with or without its prefix in\n"
     "        any case, a SEC_OID_ tag, or a SecItem holding OID octets\n\n"
     "Returns the description of the OID from the NSS OID table.\n"},
    {"oid_tag_name", entry<py_oid_tag_name>, METH_VARARGS,
     "oid_tag_name(oid) -> string\n\n"
     ":Parameters:\n"
     "    oid : string, integer or SecItem\n"
     "        the OID in any of the forms oid_str() accepts\n\n"
     "Returns the name of the OID's SEC_OID_ constant,\n"
     "e.g. 'SEC_OID_AVA_COMMON_NAME'; for an OID NSS knows that has no\n"
     "constant here, NSS's description of it, e.g. 'SHA-224'.\n"},
    {"oid_tag", entry<py_oid_tag>, METH_VARARGS,
     "oid_tag(oid) -> int\n\n"
     ":Parameters:\n"
     "    oid : string, integer or SecItem\n"
     "        the OID in any of the forms oid_str() accepts\n\n"
     "Returns the NSS tag (a SEC_OID_ constant) of the OID.\n"},
    {"oid_dotted_decimal", entry<py_oid_dotted_decimal>, METH_VARARGS,
     "oid_dotted_decimal(oid) -> string\n\n"
     ":Parameters:\n"
     "    oid : string, integer or SecItem\n"
     "        the OID in any of the forms oid_str() accepts\n\n"
     "Returns the OID as dotted decimal text with the 'OID.' prefix,\n"
     "e.g. 'OID.2.5.4.3'.  The octets of a SecItem are rendered even when\n"
     "NSS does not know the OID.\n"},
    {"x509_ext_key_usage", as_method(entry<py_x509_ext_key_usage>), METH_VARARGS | METH_KEYWORDS,
     "x509_ext_key_usage(sec_item, repr_kind=AsString) -> (obj, ...)\n\n"
     ":Parameters:\n"
     "    sec_item : SecItem\n"
     "        the DER encoded extended key usage extension value\n"
     "        (a SEQUENCE OF OBJECT IDENTIFIER)\n"
     "    repr_kind : RepresentationKind constant\n"
     "        AsObject (SecItem), AsString (description), AsEnum (tag)\n"
     "        or AsDottedDecimal ('OID.n.n...')\n\n"
     "Returns a tuple with one member per key purpose OID, in order.\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace pkwrap
