/*
 * cert_attribute.cpp: the CertAttribute type, one attribute of a PKCS #10
 * certificate request: its type OID and its values, the values of the
 * PKCS #9 extension request shown as CertificateExtension objects and all
 * others as SecItem objects; and the decoding of that extension request.
 */
#include "certs/cert_attribute.h"

#include "extensions/certificate_extension.h"
#include "extensions/extension_lines.h"
#include "core/core.h"
#include "items/der.h"
#include "items/formatting.h"
#include "items/oid.h"
#include "items/sec_item.h"

#include <secasn1.h>
#include <secerr.h>
#include <secoid.h>

namespace pkwrap {

namespace {

// The cast is unchecked, so the caller must pass a CertAttribute or an instance of a subclass,
// whose memory starts with the same struct. The slots, getters and methods below get such a self
// from Python itself.
CertAttributeObject *as_attribute(PyObject *self)
{
    return reinterpret_cast<CertAttributeObject *>(self);
}

/* The attribute, or nullptr with "<type> is uninitialized" for one made from Python. */
CertAttributeObject *built_attribute(PyObject *self) noexcept
{
    CertAttributeObject *obj = as_attribute(self);
    // The flag is set as the last step of CertAttribute_new_from_CERTAttribute, so an object made
    // by calling the type, which has no type OID to show, stops here with an exception set.
    if (!obj->built) {
        raise_uninitialized(self);
        return nullptr;
    }
    return obj;
}

bool is_extension_request(const CertAttributeObject *obj) noexcept
{
    // The tag stored at construction also tells which array is filled: extensions when this is
    // true, values when it is false. Code that indexes either array has to ask here first.
    return obj->tag == SEC_OID_PKCS9_EXTENSION_REQUEST;
}

}  // namespace

SECOidTag attribute_type_tag(const SECItem *type) noexcept
{
    // An empty OID gets SEC_OID_UNKNOWN without a table lookup. The pointer itself must not be
    // null, since its length is read at once.
    return type->len == 0 ? SEC_OID_UNKNOWN : SECOID_FindOIDTag(type);
}

// Only the first value of the attribute is decoded; further ones are not looked at. On success the
// null-terminated array lives in the given arena and is valid only as long as that arena. On
// failure *extensions is null and an NSS error code is set, which the constructor below turns into
// the Python exception.
SECStatus decode_extension_request(PLArenaPool *arena, const CERTAttribute *attribute,
                                   CERTCertExtension ***extensions) noexcept
{
    *extensions = nullptr;
    // An empty SET OF leaves either no array or one holding only the
    // terminator: there is no first value to decode in either case.
    if (attribute->attrValue == nullptr || attribute->attrValue[0] == nullptr) {
        PORT_SetError(SEC_ERROR_INVALID_ARGS);
        return SECFailure;
    }
    // The decoder does not promise an error code on every failure.
    PORT_SetError(0);
    if (SEC_ASN1DecodeItem(arena, extensions, SEC_ASN1_GET(CERT_SequenceOfCertExtensionTemplate),
                           attribute->attrValue[0]) != SECSuccess) {
        *extensions = nullptr;
        // Because the code was cleared before decoding, zero here means the decoder failed without
        // giving a reason, and SEC_ERROR_BAD_DER stands in for it. Without the clearing, a code
        // left by some earlier call would be reported instead.
        if (PORT_GetError() == 0)
            PORT_SetError(SEC_ERROR_BAD_DER);
        return SECFailure;
    }
    return SECSuccess;
}

/* ------------------------------------------------------------------ */
/* C-side constructor                                                  */
/* ------------------------------------------------------------------ */

PyObject *CertAttribute_new_from_CERTAttribute(const CERTAttribute *src) noexcept
{
    if (src == nullptr)
        return set_null_argument_error();
    // PyRef holds the only reference while the object is filled, so each early return below drops
    // the half-built object. The release at the end hands that reference to the caller.
    PyRef self = PyRef::steal(arena_object_alloc<CertAttributeObject>(&CertAttributeType));
    if (!self)
        return nullptr;
    CertAttributeObject *obj = as_attribute(self.get());
    // The OID is copied into the object's own arena, so type_oid and the text getters do not
    // depend on src staying alive.
    if (SECITEM_CopyItem(obj->arena, &obj->type, &src->attrType) != SECSuccess)
        return set_error_from_nspr();
    // This must come before the branch below, because is_extension_request reads the stored tag.
    obj->tag = attribute_type_tag(&obj->type);

    if (is_extension_request(obj)) {
        // Decoded into our own arena: nothing points back into the request.
        if (decode_extension_request(obj->arena, src, &obj->extensions) != SECSuccess)
            return set_error_from_nspr();
        // The decoded array carries no length, so it is counted up to its null terminator: {a, b,
        // nullptr} gives 2, and a request with an empty extension list gives 0.
        Py_ssize_t n = 0;
        if (obj->extensions != nullptr)
            while (obj->extensions[n] != nullptr)
                ++n;
        obj->count = n;
    } else {
        Py_ssize_t n = 0;
        if (src->attrValue != nullptr)
            while (src->attrValue[n] != nullptr)
                ++n;
        // One slot more than there are values, zeroed, keeps the array null-terminated: 3 values
        // take 4 slots, and an attribute without values still gets a one-slot array instead of a
        // zero-length allocation.
        obj->values = PORT_ArenaZNewArray(obj->arena, SECItem *, n + 1);
        if (obj->values == nullptr)
            return set_error_from_nspr();
        for (Py_ssize_t i = 0; i < n; ++i) {
            // Each value is duplicated, octets included, so src can be freed once the constructor
            // returns.
            obj->values[i] = SECITEM_ArenaDupItem(obj->arena, src->attrValue[i]);
            if (obj->values[i] == nullptr)
                return set_error_from_nspr();
        }
        obj->count = n;
    }
    obj->built = true;
    return self.release();
}

namespace {

/* ------------------------------------------------------------------ */
/* Values                                                              */
/* ------------------------------------------------------------------ */

/* Value i (0 <= i < count) as a new object: a CertificateExtension or a SecItem. */
PyObject *value_object(const CertAttributeObject *obj, Py_ssize_t i) noexcept
{
    if (is_extension_request(obj))
        return CertificateExtension_new_from_CERTCertExtension(obj->extensions[i]);
    return SecItem_new_from_SECItem(obj->values[i], KindPlain);
}

/* ------------------------------------------------------------------ */
/* Type slots                                                          */
/* ------------------------------------------------------------------ */

int CertAttribute_init(PyObject *, PyObject *args, PyObject *kwds) noexcept
{
    // The argument is required and unused: attributes with content come
    // only from requests, and one of those keeps its content.
    static const char *kwlist[] = {"arg", nullptr};
    // The parsed reference is borrowed and never stored, so there is nothing to release. A missing
    // argument makes the parse fail with TypeError.
    PyObject *arg = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O:CertAttribute", const_cast<char **>(kwlist),
                                     &arg))
        return -1;
    return 0;
}

Py_ssize_t CertAttribute_length(PyObject *self) noexcept
{
    // There is no built check here, so len() of an object made from Python is 0 and does not
    // raise, unlike the type getters.
    return as_attribute(self)->count;
}

PyObject *CertAttribute_item(PyObject *self, Py_ssize_t i) noexcept
{
    const CertAttributeObject *obj = as_attribute(self);
    // Python adds len() to a negative index before calling this slot: with 3 values, -1 arrives as
    // 2, while -4 arrives as -1 and is refused. The IndexError also ends a for loop that steps
    // through the values by index.
    if (i < 0 || i >= obj->count) {
        PyErr_SetString(PyExc_IndexError, "CertAttribute index out of range");
        return nullptr;
    }
    return value_object(obj, i);
}

/* ------------------------------------------------------------------ */
/* Attributes and methods                                              */
/* ------------------------------------------------------------------ */

PyObject *CertAttribute_get_type_oid(PyObject *self, void *) noexcept
{
    const CertAttributeObject *obj = built_attribute(self);
    return obj ? SecItem_new_from_SECItem(&obj->type, KindOid) : nullptr;
}

PyObject *CertAttribute_get_type_tag(PyObject *self, void *) noexcept
{
    const CertAttributeObject *obj = built_attribute(self);
    // The tag is looked up again from the OID, not taken from obj->tag, so an OID registered with
    // NSS after construction can show here. The form of the values still follows the stored tag.
    return obj ? PyLong_FromLong(static_cast<long>(attribute_type_tag(&obj->type))) : nullptr;
}

PyObject *CertAttribute_get_type_str(PyObject *self, void *)
{
    const CertAttributeObject *obj = built_attribute(self);
    return obj ? oid_item_to_text(&obj->type) : nullptr;
}

PyObject *CertAttribute_get_values(PyObject *self, void *) noexcept
{
    const CertAttributeObject *obj = as_attribute(self);
    PyRef values = PyRef::steal(PyTuple_New(obj->count));
    if (!values)
        return nullptr;
    // PyTuple_SET_ITEM takes over the reference to each value. If one value fails, dropping the
    // tuple releases those already stored, and its unfilled slots are null, which tuple
    // deallocation accepts.
    for (Py_ssize_t i = 0; i < obj->count; ++i) {
        PyObject *value = value_object(obj, i);
        if (value == nullptr)
            return nullptr;
        PyTuple_SET_ITEM(values.get(), i, value);
    }
    return values.release();
}

PyObject *CertAttribute_format_lines(PyObject *self, PyObject *args, PyObject *kwds)
{
    int level = 0;
    // Arguments are parsed before the built check, so a bad level is reported first even on an
    // uninitialized object.
    if (!parse_format_lines_level(args, kwds, &level))
        return nullptr;
    const CertAttributeObject *obj = built_attribute(self);
    if (obj == nullptr)
        return nullptr;

    PyRef lines = PyRef::steal(PyList_New(0));
    if (!lines)
        return nullptr;
    PyObject *out = lines.get();

    // With level 0, the type and the total stand at level 0, each "Value [i]" heading at level 1
    // and the value's own lines at level 2.
    if (append_made_line(out, level, "Type", oid_item_to_text(&obj->type)) < 0 ||
        append_made_line(out, level, nullptr,
                         PyUnicode_FromFormat("Values (%zd total)", obj->count)) < 0)
        return nullptr;
    for (Py_ssize_t i = 0; i < obj->count; ++i) {
        if (append_made_line(out, level + 1, nullptr, PyUnicode_FromFormat("Value [%zd]", i)) < 0)
            return nullptr;
        if (is_extension_request(obj)) {
            // append_format_lines is given a borrowed pointer, so the extension object needs an
            // owner here that releases it after its lines are added.
            PyRef extension = PyRef::steal(value_object(obj, i));
            if (!extension || append_format_lines(out, extension.get(), level + 2) < 0)
                return nullptr;
        } else if (append_made_line(out, level + 2, nullptr, der_item_to_str(obj->values[i])) < 0) {
            return nullptr;
        }
    }
    return lines.release();
}

/* ------------------------------------------------------------------ */
/* Tables                                                              */
/* ------------------------------------------------------------------ */

PyGetSetDef CertAttribute_getset[] = {
    {"type_oid", entry<CertAttribute_get_type_oid>, nullptr,
     "type_oid -> SecItem\n\nThe attribute type's OID octets (a SecItem of kind KindOid).", nullptr},
    {"type_tag", entry<CertAttribute_get_type_tag>, nullptr,
     "type_tag -> int\n\n"
     "The attribute type as an NSS SEC_OID_ tag; 0 when NSS does not know it.",
     nullptr},
    {"type_str", entry<CertAttribute_get_type_str>, nullptr,
     "type_str -> str\n\n"
     "The attribute type as text: its description, else its dotted decimal.",
     nullptr},
    {"values", entry<CertAttribute_get_values>, nullptr,
     "values -> (CertificateExtension, ...) or (SecItem, ...)\n\n"
     "The attribute's values in order: for an extension request one\n"
     "CertificateExtension per requested extension, otherwise each value's\n"
     "DER encoding as a SecItem.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// format, like tp_str below, is generated from CertAttribute_format_lines, so a change to the
// lines shows in all three.
PyMethodDef CertAttribute_methods[] = {
    {"format_lines", as_method(entry<CertAttribute_format_lines>), METH_VARARGS | METH_KEYWORDS,
     PKWRAP_FORMAT_LINES_DOC},
    {"format", as_method(entry<format_method<CertAttribute_format_lines>>),
     METH_VARARGS | METH_KEYWORDS, PKWRAP_FORMAT_DOC},
    {nullptr, nullptr, 0, nullptr},
};

// The lambda runs once at initialization and sets members by name. The rest stay null, so the type
// offers no item assignment, concatenation or repetition through this table.
PySequenceMethods CertAttribute_as_sequence = [] {
    PySequenceMethods m{};
    m.sq_length = entry<CertAttribute_length>;
    m.sq_item = entry<CertAttribute_item>;
    return m;
}();

}  // namespace

PyTypeObject CertAttributeType = [] {
    PyTypeObject t = new_static_type("pkwrap.pkwrap.CertAttribute", sizeof(CertAttributeObject));
    t.tp_dealloc = entry<arena_object_dealloc<CertAttributeObject>>;
    t.tp_str = entry<str_via_format_lines<CertAttribute_format_lines>>;
    t.tp_as_sequence = &CertAttribute_as_sequence;
    // Py_TPFLAGS_BASETYPE lets Python code subclass the type. Such instances are made through
    // tp_new and CertAttribute_init, so they start without content too.
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
    t.tp_doc = "CertAttribute(arg)\n\n"
               ":Parameters:\n"
               "    arg : object\n"
               "        required and not used\n\n"
               "One attribute of a certificate request: its type and its values, as\n"
               "CertificateRequest.attributes hands them out.  len() and indexing\n"
               "give the values.  One made by calling the type is empty: it has no\n"
               "values, and its type and text raise ValueError.\n";
    t.tp_methods = CertAttribute_methods;
    t.tp_getset = CertAttribute_getset;
    t.tp_init = entry<CertAttribute_init>;
    t.tp_new = entry<arena_object_new<CertAttributeObject>>;
    return t;
}();

}  // namespace pkwrap
