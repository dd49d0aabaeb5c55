/*
 * pkcs12_decode_item.cpp: the PKCS12DecodeItem type, one bag of a PKCS #12
 * file as PKCS12Decoder hands it out: the bag type, the certificate or the
 * shrouded key's algorithm, the friendly name, and its text.
 *
 * An item owns copies of everything: NSS overwrites its decoder item with
 * each step of the iteration, and the item outlives the decoder.
 */
#include "pkcs12/pkcs12_decode_item.h"

#include "certs/certificate.h"
#include "core/core.h"
#include "items/formatting.h"
#include "items/oid.h"
#include "items/sec_item.h"
#include "keys/algorithm_id.h"
#include "keys/signed_data.h"

#include <secoidt.h>

namespace pkwrap {

namespace {

// The cast is valid because PyObject_HEAD is the first member of PKCS12DecodeItemObject, so both
// pointers hold the same address. Nothing is checked here: self must be a PKCS12DecodeItem or an
// instance of a subclass.
PKCS12DecodeItemObject *as_item(PyObject *self)
{
    return reinterpret_cast<PKCS12DecodeItemObject *>(self);
}

/*
 * The friendly name as str.  NSS turns the BMPString attribute into UTF-8
 * with a terminating NUL and counts that NUL in the length; files whose
 * BMPString carries its own terminator give two.  None of them belong to
 * the name (NSS uses it as a C string), so trailing NULs are dropped.
 */
PyObject *friendly_name_to_str(const SECItem *name) noexcept
{
    // Reads through name and name->data without a test, so the caller must have ruled out nullptr
    // for both, as the constructor below does.
    unsigned int len = name->len;
    // A length of 5 holding "abc" and two NULs ends as 3. Testing len first keeps the index from
    // wrapping below zero when the octets are all NUL; that name becomes an empty str, not None.
    while (len > 0 && name->data[len - 1] == 0)
        --len;
    // Strict decoding turns malformed UTF-8 into a UnicodeDecodeError, which makes the whole item
    // fail instead of carrying an altered name.
    return PyUnicode_DecodeUTF8(reinterpret_cast<const char *>(name->data),
                                static_cast<Py_ssize_t>(len), "strict");
}

/* Certificate(SecItem(der, KindCertDer)), as Python would make it. */
PyObject *certificate_from_der(const SECItem *der) noexcept
{
    // This SecItem is separate from the one kept in signed_cert_der: the same octets are wrapped
    // there as KindSignedDer and here as KindCertDer.
    PyRef item = PyRef::steal(SecItem_new_from_SECItem(der, KindCertDer));
    if (!item)
        return nullptr;
    return PyObject_CallOneArg(reinterpret_cast<PyObject *>(&CertificateType), item.get());
}

}  // namespace

/* ------------------------------------------------------------------ */
/* C-side constructor                                                  */
/* ------------------------------------------------------------------ */

PyObject *PKCS12DecodeItem_new_from_SEC_PKCS12DecoderItem(const SEC_PKCS12DecoderItem *item) noexcept
{
    // Allocation goes straight to tp_alloc, so neither tp_new nor tp_init runs. The memory comes
    // back zeroed, which leaves the object fields nullptr; an early return below can therefore
    // drop a half-filled item and let dealloc clear whatever was set.
    PyRef self = PyRef::steal(PKCS12DecodeItemType.tp_alloc(&PKCS12DecodeItemType, 0));
    if (!self)
        return nullptr;
    PKCS12DecodeItemObject *obj = as_item(self.get());
    obj->type = item->type;
    obj->has_key = item->hasKey != PR_FALSE;

    // NSS leaves der empty for certificate bags that hold no X.509
    // certificate (an SDSI one, say).
    const bool has_der = item->der != nullptr && item->der->data != nullptr;
    // Depends on the DER alone, not on the bag type; the certificate further down needs both.
    if (has_der) {
        obj->signed_cert_der = SecItem_new_from_SECItem(item->der, KindSignedDer);
        if (obj->signed_cert_der == nullptr)
            return nullptr;
    }
    // An absent name leaves the field nullptr, which the getter reports as None. That differs from
    // a name that is present but empty, which is stored as an empty str.
    if (item->friendlyName != nullptr && item->friendlyName->data != nullptr) {
        obj->friendly_name = friendly_name_to_str(item->friendlyName);
        if (obj->friendly_name == nullptr)
            return nullptr;
    }
    if (item->shroudAlg != nullptr) {
        obj->shroud_algorithm_id = AlgorithmID_new_from_SECAlgorithmID(item->shroudAlg);
        if (obj->shroud_algorithm_id == nullptr)
            return nullptr;
    }
    // The type test keeps DER from another kind of bag from being parsed as a certificate. A
    // certificate bag without DER is still a valid item, with certificate left nullptr.
    if (item->type == SEC_OID_PKCS12_V1_CERT_BAG_ID && has_der) {
        obj->certificate = certificate_from_der(item->der);
        if (obj->certificate == nullptr)
            return nullptr;
    }
    // Hands the single reference held by self to the caller.
    return self.release();
}

namespace {

/* ------------------------------------------------------------------ */
/* Type slots                                                          */
/* ------------------------------------------------------------------ */

int PKCS12DecodeItem_init(PyObject *, PyObject *args, PyObject *kwds) noexcept
{
    // Required and unused: items with content come only from a decoder.
    static const char *kwlist[] = {"arg", nullptr};
    PyObject *arg = nullptr;
    // The "O" format gives a borrowed reference and arg is not stored, so there is nothing to
    // release. No field is touched either: calling __init__ again on an item from a decoder leaves
    // its content as it was.
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O:PKCS12DecodeItem", const_cast<char **>(kwlist),
                                     &arg))
        return -1;
    return 0;
}

// Must visit each owned object field of the struct. A new PyObject * member has to be added here
// and in the clear function, or the collector cannot see or break cycles through it.
int PKCS12DecodeItem_traverse(PyObject *self, visitproc visit, void *arg)
{
    PKCS12DecodeItemObject *obj = as_item(self);
    Py_VISIT(obj->signed_cert_der);
    Py_VISIT(obj->certificate);
    Py_VISIT(obj->friendly_name);
    Py_VISIT(obj->shroud_algorithm_id);
    return 0;
}

// Py_CLEAR sets the field to nullptr before it drops the reference, so code run by that release
// finds an empty field, not a dangling one. The getters read a cleared field as None.
int PKCS12DecodeItem_clear(PyObject *self)
{
    PKCS12DecodeItemObject *obj = as_item(self);
    Py_CLEAR(obj->signed_cert_der);
    Py_CLEAR(obj->certificate);
    Py_CLEAR(obj->friendly_name);
    Py_CLEAR(obj->shroud_algorithm_id);
    return 0;
}

void PKCS12DecodeItem_dealloc(PyObject *self) noexcept
{
    // Untracking comes first, so that a collection set off while the fields are released does not
    // traverse an object being torn down.
    PyObject_GC_UnTrack(self);
    PKCS12DecodeItem_clear(self);
    // Goes through the object's own type, since a subclass may have a different tp_free.
    Py_TYPE(self)->tp_free(self);
}

/* ------------------------------------------------------------------ */
/* Attributes                                                          */
/* ------------------------------------------------------------------ */

PyObject *stored_or_none(PyObject *member) noexcept
{
    // A getter must return a reference its caller owns, so both the stored object and None are
    // given a new one.
    return Py_NewRef(member != nullptr ? member : Py_None);
}

PyObject *PKCS12DecodeItem_get_type(PyObject *self, void *) noexcept
{
    return PyLong_FromLong(as_item(self)->type);
}

PyObject *PKCS12DecodeItem_get_has_key(PyObject *self, void *) noexcept
{
    return PyBool_FromLong(as_item(self)->has_key);
}

PyObject *PKCS12DecodeItem_get_signed_cert_der(PyObject *self, void *) noexcept
{
    return stored_or_none(as_item(self)->signed_cert_der);
}

PyObject *PKCS12DecodeItem_get_certificate(PyObject *self, void *) noexcept
{
    return stored_or_none(as_item(self)->certificate);
}

PyObject *PKCS12DecodeItem_get_friendly_name(PyObject *self, void *) noexcept
{
    return stored_or_none(as_item(self)->friendly_name);
}

PyObject *PKCS12DecodeItem_get_shroud_algorithm_id(PyObject *self, void *) noexcept
{
    return stored_or_none(as_item(self)->shroud_algorithm_id);
}

/* ------------------------------------------------------------------ */
/* Methods                                                             */
/* ------------------------------------------------------------------ */

/* Appends (level, label:, str(value)), value None giving "None"; 0 or -1. */
int append_str_line(PyObject *lines, int level, const char *label, PyObject *value) noexcept
{
    PyRef text = PyRef::steal(PyObject_Str(value != nullptr ? value : Py_None));
    if (!text)
        return -1;
    return append_line(lines, build_line_tuple(level, label, text.get()));
}

/* The certificate bag's lines after its heading: the certificate and its signature. */
int append_certificate_lines(PyObject *lines, int level, PyObject *certificate,
                             PyObject *signed_cert_der) noexcept
{
    // The certificate's text goes one level below the heading, without a label, while "Signature"
    // returns to the heading's level: for level 0 the three are at 0, 1 and 0. A missing
    // certificate gives the text "None".
    if (append_str_line(lines, level + 1, nullptr, certificate) < 0)
        return -1;
    if (signed_cert_der == nullptr)
        return append_str_line(lines, level, "Signature", nullptr);
    // The SignedData is built anew for each call and not kept on the item. The pointer passed in
    // comes from signed_cert_der, so the caller must hold that SecItem for the whole call.
    PyRef signed_data = PyRef::steal(SignedData_new_from_SECItem(SecItem_item(signed_cert_der)));
    if (!signed_data)
        return -1;
    return append_str_line(lines, level, "Signature", signed_data.get());
}

PyObject *PKCS12DecodeItem_format_lines(PyObject *self, PyObject *args, PyObject *kwds)
{
    int level = 0;
    if (!parse_format_lines_level(args, kwds, &level))
        return nullptr;
    PKCS12DecodeItemObject *obj = as_item(self);
    // Strong references: str() of the certificate runs Python code, and a
    // collection then may clear the item.
    PyRef signed_cert_der = PyRef::borrow(obj->signed_cert_der);
    PyRef certificate = PyRef::borrow(obj->certificate);
    PyRef friendly_name = PyRef::borrow(obj->friendly_name);
    PyRef shroud_algorithm_id = PyRef::borrow(obj->shroud_algorithm_id);
    const long type = obj->type;
    const bool has_key = obj->has_key;

    PyRef lines = PyRef::steal(PyList_New(0));
    if (!lines)
        return nullptr;
    // A borrowed pointer for the helpers; lines keeps ownership, so each error return below also
    // drops the partly built list.
    PyObject *out = lines.get();
    PyRef type_name = PyRef::steal(oid_tag_to_name(type));
    if (!type_name || append_line(out, build_line_tuple(level, "Type", type_name.get())) < 0)
        return nullptr;

    // The three known bag types add a heading of their own and break to the shared lines after the
    // switch; the default case returns without them.
    switch (type) {
    case SEC_OID_PKCS12_V1_KEY_BAG_ID:
        if (append_line(out, build_label_line(level, "Key")) < 0)
            return nullptr;
        break;
    case SEC_OID_PKCS12_V1_PKCS8_SHROUDED_KEY_BAG_ID:
        if (append_line(out, build_label_line(level, "Key (shrouded)")) < 0)
            return nullptr;
        break;
    case SEC_OID_PKCS12_V1_CERT_BAG_ID:
        if (append_line(out, build_label_line(level, has_key ? "Certificate (has private key)"
                                                             : "Certificate")) < 0 ||
            append_certificate_lines(out, level, certificate.get(), signed_cert_der.get()) < 0)
            return nullptr;
        break;
    default:
        // Also reached by an item made from Python, whose type is 0. The result is just the type
        // line and this one, even if the item has a friendly name.
        if (append_line(out, build_label_line(level, "unknown bag type")) < 0)
            return nullptr;
        return lines.release();
    }

    // Both lines appear for each known bag type, whether or not the value is set: a certificate
    // bag with no shrouding algorithm ends with "None" for its encryption algorithm.
    if (append_str_line(out, level, "Friendly Name", friendly_name.get()) < 0 ||
        append_str_line(out, level, "Encryption algorithm", shroud_algorithm_id.get()) < 0)
        return nullptr;
    return lines.release();
}

/* ------------------------------------------------------------------ */
/* Tables                                                              */
/* ------------------------------------------------------------------ */

PyGetSetDef PKCS12DecodeItem_getset[] = {
    {"type", entry<PKCS12DecodeItem_get_type>, nullptr,
     "type -> int\n\n"
     "The bag type as a SEC_OID_ tag, such as SEC_OID_PKCS12_V1_CERT_BAG_ID;\n"
     "0 for an empty item.",
     nullptr},
    {"has_key", entry<PKCS12DecodeItem_get_has_key>, nullptr,
     "has_key -> bool\n\nTrue for a certificate whose private key is in the same file.", nullptr},
    {"signed_cert_der", entry<PKCS12DecodeItem_get_signed_cert_der>, nullptr,
     "signed_cert_der -> SecItem or None\n\nThe bag's DER (a certificate's), None when it has none.",
     nullptr},
    {"certificate", entry<PKCS12DecodeItem_get_certificate>, nullptr,
     "certificate -> Certificate or None\n\nThe certificate of a certificate bag, else None.",
     nullptr},
    {"friendly_name", entry<PKCS12DecodeItem_get_friendly_name>, nullptr,
     "friendly_name -> str or None\n\nThe bag's friendly name, None when it has none.", nullptr},
    {"shroud_algorithm_id", entry<PKCS12DecodeItem_get_shroud_algorithm_id>, nullptr,
     "shroud_algorithm_id -> AlgorithmID or None\n\n"
     "The algorithm that encrypts a shrouded key, else None.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// format is a template instantiated on the format_lines function, as is tp_str below, so a change
// to the lines shows in all three.
PyMethodDef PKCS12DecodeItem_methods[] = {
    {"format_lines", as_method(entry<PKCS12DecodeItem_format_lines>), METH_VARARGS | METH_KEYWORDS,
     PKWRAP_FORMAT_LINES_DOC},
    {"format", as_method(entry<format_method<PKCS12DecodeItem_format_lines>>),
     METH_VARARGS | METH_KEYWORDS, PKWRAP_FORMAT_DOC},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyTypeObject PKCS12DecodeItemType = [] {
    PyTypeObject t = new_static_type("pkwrap.pkwrap.PKCS12DecodeItem", sizeof(PKCS12DecodeItemObject));
    t.tp_dealloc = entry<PKCS12DecodeItem_dealloc>;
    t.tp_str = entry<str_via_format_lines<PKCS12DecodeItem_format_lines>>;
    // Py_TPFLAGS_HAVE_GC goes together with tp_traverse, tp_clear and the untracking in dealloc.
    // Py_TPFLAGS_BASETYPE lets Python code subclass the type.
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC;
    t.tp_doc = "PKCS12DecodeItem(arg)\n\n"
               ":Parameters:\n"
               "    arg : object\n"
               "        required and not used\n\n"
               "One bag of a PKCS #12 file, as PKCS12Decoder hands them out: a\n"
               "certificate (with the certificate itself) or a key (with the\n"
               "algorithm that shrouds it), and its friendly name.  One made by\n"
               "calling the type holds nothing: its objects read None, its type 0.\n";
    t.tp_traverse = PKCS12DecodeItem_traverse;
    t.tp_clear = PKCS12DecodeItem_clear;
    t.tp_methods = PKCS12DecodeItem_methods;
    t.tp_getset = PKCS12DecodeItem_getset;
    t.tp_init = entry<PKCS12DecodeItem_init>;
    // PyType_GenericNew returns zeroed memory and the init function stores nothing, which is why
    // an item made by calling the type has type 0 and reads None for its objects.
    t.tp_new = entry<PyType_GenericNew>;
    return t;
}();

}  // namespace pkwrap
