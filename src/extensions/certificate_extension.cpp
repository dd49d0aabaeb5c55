/*
 * certificate_extension.cpp: the CertificateExtension type (one X.509
 * extension as NSS holds it: OID, criticality, DER value), the tuple of a
 * certificate's extensions, and the extension's text, which decodes the
 * values of the extensions this module knows.
 */
#include "extensions/certificate_extension.h"
#include "extensions/auth_key_id.h"
#include "extensions/authority_info_accesses.h"
#include "extensions/basic_constraints.h"
#include "extensions/crl_distribution_pts.h"
#include "extensions/extension_lines.h"

#include "core/core.h"
#include "core/representation.h"
#include "items/flags.h"
#include "items/formatting.h"
#include "items/hex.h"
#include "items/oid.h"
#include "items/sec_item.h"
#include "names/general_name.h"

#include <secerr.h>
#include <secoid.h>

#include <cstring>

namespace pkwrap {

namespace {

// Copies an NSS extension into a Python object and turns extensions into text. The constructor
// puts the OID and value octets into one block, and a null octets pointer marks an empty object,
// which the getters and the renderer refuse. SecItem objects for the OID and value are made on
// first request and cached; from then on, name, tag and text are read from them. Rendering writes
// the name and criticality, then picks a decoder by OID tag. Access to an object's content happens
// under its lock.
CertificateExtensionObject *as_extension(PyObject *self)
{
    return reinterpret_cast<CertificateExtensionObject *>(self);
}

/* The OID item (its SecItem's, once made), or nullptr with "<type> is uninitialized". */
const SECItem *held_oid(PyObject *self)
{
    CertificateExtensionObject *obj = as_extension(self);
    // Once py_oid exists it takes precedence over the object's own octets, so the name, the tag
    // and the SecItem a caller holds agree with each other.
    if (obj->py_oid)
        return SecItem_item(obj->py_oid);
    return require_content(self, obj->octets) ? &obj->oid : nullptr;
}

/* *cached, made from item on first use; a new reference, or nullptr. */
PyObject *item_object(PyObject **cached, const SECItem *item, int kind)
{
    // The cache keeps one reference and each caller gets another, so repeated reads return the
    // same object. kind matters only on the call that creates it. Callers hold the extension's
    // lock, so that two threads do not both fill the cache.
    if (*cached == nullptr) {
        *cached = SecItem_new_from_SECItem(item, kind);
        if (*cached == nullptr)
            return nullptr;
    }
    return Py_NewRef(*cached);
}

/*
 * One of the extension's items while its text is built, when Python code
 * can run (a collection, a finaliser): a SecItem already handed out is
 * held exported, so it cannot be re-initialised under the renderers.  The
 * object's own octets never change while the object lives.
 */
class ItemHold {
public:
    /* false with an exception set */
    bool acquire(PyObject *secitem, const SECItem *own) noexcept
    {
        // With no SecItem yet, the object's own item is used and no export is needed. Otherwise
        // get() is meant for use only after acquire has returned true, since item_ is set before
        // the export is attempted.
        item_ = secitem ? SecItem_item(secitem) : own;
        return secitem == nullptr || view_.acquire(secitem);
    }
    const SECItem *get() const noexcept { return item_; }

private:
    const SECItem *item_ = nullptr;
    BufferView view_;
};

/* ------------------------------------------------------------------ */
/* Rendering of the values                                             */
/* ------------------------------------------------------------------ */

/* (level, label) and then each member of render(value) as a text line at level + 1. */
int append_rendered_lines(PyObject *lines, int level, const char *label,
                          PyObject *(*render)(const SECItem *, int), int repr_kind,
                          const SECItem *value)
{
    // A null value makes this a heading line. At level 1, "Names" is added at level 1 and the
    // individual names at level 2.
    if (add_line(lines, level, label, nullptr) < 0)
        return -1;
    // render returns a new reference to a collection of already converted members, and repr_kind
    // selects the form they take, such as AsString or AsEnumDescription.
    PyRef result = PyRef::steal(render(value, repr_kind));
    if (!result)
        return -1;
    return append_object_lines(lines, level + 1, result.get());
}

/*
 * The key identifier inside the DER OCTET STRING of a subject key
 * identifier value, as a "Data" hex block.  Only the length octets are
 * read: the header must be there, the identifier is what follows it.
 */
int append_subject_key_id(PyObject *lines, int level, const SECItem *value)
{
    auto malformed = [] {
        PyErr_SetString(PyExc_ValueError, "malformed ASN.1 DER data");
        return -1;
    };
    // Octet 1 is read next, so at least the tag and the first length octet must be present.
    if (value->data == nullptr || value->len < 2)
        return malformed();
    unsigned int length_octet = value->data[1];
    // A first length octet below 0x80 is itself the length, so the header takes two octets: 04 14
    // and 20 more octets give offset 2 and a 20-octet identifier. Otherwise its low seven bits
    // count the length octets that follow: 0x81 gives (0x81 & 0x7f) + 2 = 3. The largest possible
    // offset is 129, so the sum cannot overflow.
    unsigned int offset = length_octet < 0x80 ? 2 : (length_octet & 0x7f) + 2;
    // Keeps the unsigned subtraction below from wrapping round. A value that ends exactly after
    // its header passes and gives an identifier of zero octets.
    if (value->len < offset)
        return malformed();
    return append_hex_block(lines, level, "Data", value->data + offset, value->len - offset);
}

/* The lines of a decoded value at level, the decoding type made by make from value. */
int append_decoded_lines(PyObject *lines, int level, PyObject *(*make)(const SECItem *),
                         const SECItem *value)
{
    // The decoded object lives only for this call: its lines are appended at the same level, with
    // no heading of their own, and it is then released.
    PyRef decoded = PyRef::steal(make(value));
    if (!decoded)
        return -1;
    return append_format_lines(lines, decoded.get(), level);
}

// Chooses the rendering by OID tag. Simple lists go through a function returning a tuple and get a
// heading, while structured values are decoded into their own type, which renders itself. To
// support another extension, add a case that uses one of these two helpers.
int append_value_lines(PyObject *lines, int level, SECOidTag tag, const SECItem *value)
{
    switch (tag) {
    case SEC_OID_NS_CERT_EXT_CERT_TYPE:
        return append_rendered_lines(lines, level, "Types", cert_type_bit_string_to_tuple,
                                     AsEnumDescription, value);
    case SEC_OID_X509_SUBJECT_KEY_ID:
        return append_subject_key_id(lines, level, value);
    case SEC_OID_X509_KEY_USAGE:
        return append_rendered_lines(lines, level, "Usages", key_usage_bit_string_to_tuple,
                                     AsEnumDescription, value);
    case SEC_OID_X509_SUBJECT_ALT_NAME:
    case SEC_OID_X509_ISSUER_ALT_NAME:
        return append_rendered_lines(lines, level, "Names", alt_names_to_tuple, AsString, value);
    case SEC_OID_X509_BASIC_CONSTRAINTS:
        return append_decoded_lines(lines, level, BasicConstraints_new_from_SECItem, value);
    case SEC_OID_X509_CRL_DIST_POINTS:
        return append_decoded_lines(lines, level, CRLDistributionPts_new_from_SECItem, value);
    case SEC_OID_X509_AUTH_KEY_ID:
        return append_decoded_lines(lines, level, AuthKeyID_new_from_SECItem, value);
    case SEC_OID_X509_EXT_KEY_USAGE:
        return append_rendered_lines(lines, level, "Usages", oid_sequence_to_tuple, AsString, value);
    case SEC_OID_X509_AUTH_INFO_ACCESS:
        return append_decoded_lines(lines, level, AuthorityInfoAccesses_new_from_SECItem, value);
    // An extension without a case here is not an error: its text simply ends after the name and
    // criticality lines.
    default:
        return 0;
    }
}

}  // namespace

// Works on bare items, so no CertificateExtension object is needed. The lines are added in the
// order name, critical, value. If the value cannot be decoded the function returns -1 with the
// first two lines already in the list.
int append_extension_lines(PyObject *lines, int level, const SECItem *oid, const SECItem *value,
                           bool critical)
{
    PyRef name = PyRef::steal(oid_item_to_text(oid));
    if (!name || add_line(lines, level, "Name", name.get()) < 0)
        return -1;
    if (add_line(lines, level, "Critical", critical ? Py_True : Py_False) < 0)
        return -1;
    SECOidTag tag = SECOID_FindOIDTag(oid);
    return append_value_lines(lines, level, tag, value);
}

// DER leaves out a BOOLEAN that has its default, so a missing or empty item means not critical.
// Otherwise the first octet decides: 0xff gives true and 0x00 gives false.
bool extension_is_critical(const CERTCertExtension *extension) noexcept
{
    const SECItem &critical = extension->critical;
    return critical.data != nullptr && critical.len != 0 && critical.data[0] != 0;
}

/* ------------------------------------------------------------------ */
/* C-side constructor and the extensions tuple                         */
/* ------------------------------------------------------------------ */

extern "C" PyObject *CertificateExtension_new_from_CERTCertExtension(const CERTCertExtension *src)
{
    if (src == nullptr)
        return set_null_argument_error();
    PyRef self =
        PyRef::steal(new_plain_instance<CertificateExtensionObject>(&CertificateExtensionType));
    if (!self)
        return nullptr;
    CertificateExtensionObject *obj = as_extension(self.get());
    // One place for both copies, so that a non-null octets means "made
    // from an extension" even when both items are empty.
    size_t size = size_t{src->id.len} + src->value.len;
    // The lengths were added as size_t, so two large unsigned int lengths do not wrap before this
    // test on 64-bit platforms. Short extensions stay inside the object, and only larger ones need
    // a heap block. A size of 0 also takes the inline branch, which leaves octets non-null as
    // required.
    if (size <= sizeof obj->small) {
        obj->octets = obj->small;
    } else {
        obj->octets = static_cast<unsigned char *>(PyMem_Malloc(size));
        // On this return octets is null, and the deallocator copes with that when self is dropped.
        if (obj->octets == nullptr)
            return PyErr_NoMemory();
    }
    // The item types are copied as stored: a C caller may have put any int
    // in the enum field, so the items are copied as octets, not as values.
    std::memcpy(&obj->oid, &src->id, sizeof obj->oid);
    std::memcpy(&obj->value, &src->value, sizeof obj->value);
    // The two structure copies also brought over the source's data pointers. Both are redirected
    // into this object's block before anything is written through them. With a 3-octet OID the
    // value begins at octets + 3.
    obj->oid.data = obj->octets;
    obj->value.data = obj->octets + src->id.len;
    // An empty item may have a null data pointer, which memcpy must not be given even for a length
    // of 0, hence the test before each copy.
    if (src->id.len)
        std::memcpy(obj->oid.data, src->id.data, src->id.len);
    if (src->value.len)
        std::memcpy(obj->value.data, src->value.data, src->value.len);
    obj->critical = extension_is_critical(src);
    return self.release();
}

// Takes a null-terminated array. A null array and one with no entries both give the shared empty
// tuple, so callers need not tell "no extensions" apart from "empty list".
PyObject *cert_extensions_to_tuple(CERTCertExtension *const *extensions)
{
    if (extensions == nullptr || extensions[0] == nullptr)
        return Py_NewRef(shared_empty_tuple);
    Py_ssize_t n = 0;
    while (extensions[n] != nullptr)
        ++n;
    PyRef tuple = PyRef::steal(PyTuple_New(n));
    if (!tuple)
        return nullptr;
    // The order of the certificate is kept. If one copy fails, dropping the tuple releases the
    // extensions already stored, and the remaining slots are still null.
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *extension = CertificateExtension_new_from_CERTCertExtension(extensions[i]);
        if (extension == nullptr)
            return nullptr;
        PyTuple_SET_ITEM(tuple.get(), i, extension);
    }
    return tuple.release();
}

namespace {

/* ------------------------------------------------------------------ */
/* Type slots                                                          */
/* ------------------------------------------------------------------ */

int CertificateExtension_traverse(PyObject *self, visitproc visit, void *arg)
{
    // Only the two cached SecItems are Python references. The octets are plain memory and are of
    // no interest to the collector.
    CertificateExtensionObject *obj = as_extension(self);
    Py_VISIT(obj->py_oid);
    Py_VISIT(obj->py_value);
    return 0;
}

// Drops the cached SecItems but leaves the octets in place. The object still counts as having
// content, and the getters can make the items again.
int CertificateExtension_clear(PyObject *self)
{
    CertificateExtensionObject *obj = as_extension(self);
    Py_CLEAR(obj->py_oid);
    Py_CLEAR(obj->py_value);
    return 0;
}

void CertificateExtension_dealloc(PyObject *self)
{
    PyObject_GC_UnTrack(self);
    CertificateExtension_clear(self);
    CertificateExtensionObject *obj = as_extension(self);
    // Octets stored inside the object must not be passed to PyMem_Free. An empty object has a null
    // pointer here, which differs from small but which PyMem_Free ignores.
    if (obj->octets != obj->small)
        PyMem_Free(obj->octets);
    obj->octets = nullptr;
    Py_TYPE(self)->tp_free(self);
}

int CertificateExtension_init(PyObject *, PyObject *, PyObject *)
{
    // Any arguments are accepted and ignored: content comes only from C.
    return 0;
}

// Gives just the OID text, while str() gives the full rendering. On an empty object both raise
// instead of returning a placeholder.
PyObject *CertificateExtension_repr(PyObject *self)
{
    CriticalSection locked(self);
    const SECItem *oid = held_oid(self);
    return oid ? oid_item_to_text(oid) : nullptr;
}

/* ------------------------------------------------------------------ */
/* Attributes and methods                                              */
/* ------------------------------------------------------------------ */

PyObject *CertificateExtension_get_name(PyObject *self, void *)
{
    CriticalSection locked(self);
    const SECItem *oid = held_oid(self);
    return oid ? oid_item_to_text(oid) : nullptr;
}

PyObject *CertificateExtension_get_critical(PyObject *self, void *)
{
    CriticalSection locked(self);
    // The returned item is not needed here: the call serves as the check for content and sets the
    // exception for an empty object. The oid and value getters use it the same way.
    if (!held_oid(self))
        return nullptr;
    return PyBool_FromLong(as_extension(self)->critical);
}

PyObject *CertificateExtension_get_oid(PyObject *self, void *)
{
    CriticalSection locked(self);
    if (!held_oid(self))
        return nullptr;
    CertificateExtensionObject *obj = as_extension(self);
    // After this first request the cached SecItem, not obj->oid, is what held_oid returns.
    return item_object(&obj->py_oid, &obj->oid, KindExtensionOid);
}

PyObject *CertificateExtension_get_oid_tag(PyObject *self, void *)
{
    CriticalSection locked(self);
    const SECItem *oid = held_oid(self);
    return oid ? PyLong_FromLong(static_cast<long>(SECOID_FindOIDTag(oid))) : nullptr;
}

// Checks for content through the OID, which covers the value too, because the constructor stores
// both items together.
PyObject *CertificateExtension_get_value(PyObject *self, void *)
{
    CriticalSection locked(self);
    if (!held_oid(self))
        return nullptr;
    CertificateExtensionObject *obj = as_extension(self);
    return item_object(&obj->py_value, &obj->value, KindExtensionValue);
}

int CertificateExtension_render(PyObject *self, PyObject *lines, int level)
{
    CriticalSection locked(self);
    if (!held_oid(self))
        return -1;
    CertificateExtensionObject *obj = as_extension(self);
    // Both holds last until the function returns, so the pointers passed to append_extension_lines
    // stay valid while the lines are built. If acquiring the second fails, the first is let go on
    // return.
    ItemHold oid, value;
    if (!oid.acquire(obj->py_oid, &obj->oid) || !value.acquire(obj->py_value, &obj->value))
        return -1;
    return append_extension_lines(lines, level, oid.get(), value.get(), obj->critical != 0);
}

// Depends on the type's address alone, as the type object is filled in further down during the
// same static initialisation.
[[maybe_unused]] const bool renderer_registered =
    register_renderer(&CertificateExtensionType, CertificateExtension_render);

/* ------------------------------------------------------------------ */
/* Tables                                                              */
/* ------------------------------------------------------------------ */

PyGetSetDef CertificateExtension_getset[] = {
    {"name", entry<CertificateExtension_get_name>, nullptr,
     "name -> str\n\nThe extension's OID as text, e.g. Certificate Basic Constraints.", nullptr},
    {"critical", entry<CertificateExtension_get_critical>, nullptr,
     "critical -> bool\n\n"
     "True when a relying party that does not understand the extension\n"
     "must reject the certificate.",
     nullptr},
    {"oid", entry<CertificateExtension_get_oid>, nullptr,
     "oid -> SecItem\n\nThe extension's OID octets (a SecItem of kind KindExtensionOid).", nullptr},
    {"oid_tag", entry<CertificateExtension_get_oid_tag>, nullptr,
     "oid_tag -> int\n\nThe extension's OID as an NSS SEC_OID_ tag; 0 when NSS does not know it.",
     nullptr},
    {"value", entry<CertificateExtension_get_value>, nullptr,
     "value -> SecItem\n\n"
     "The extension's DER encoded value (a SecItem of kind KindExtensionValue).",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef CertificateExtension_methods[] = {
    {"format_lines", as_method(entry<render_format_lines<CertificateExtension_render>>),
     METH_VARARGS | METH_KEYWORDS, PKWRAP_FORMAT_LINES_DOC},
    {"format", as_method(entry<render_format<CertificateExtension_render>>),
     METH_VARARGS | METH_KEYWORDS, PKWRAP_FORMAT_DOC},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyTypeObject CertificateExtensionType = [] {
    PyTypeObject t = new_static_type("pkwrap.pkwrap.CertificateExtension",
                                     sizeof(CertificateExtensionObject));
    t.tp_dealloc = entry<CertificateExtension_dealloc>;
    t.tp_repr = entry<CertificateExtension_repr>;
    t.tp_str = entry<render_str<CertificateExtension_render>>;
    // The cached SecItems are Python references, so the type takes part in garbage collection, and
    // its traverse and clear slots must cover any further reference added to the object.
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC;
    t.tp_doc = "CertificateExtension()\n\n"
               "One extension of a certificate or certificate request: its OID,\n"
               "whether it is critical, and its DER encoded value.  Extensions come\n"
               "from certificates and requests; one made from Python is empty.\n"
               "The text of basic constraints, key usages, alternative names, key\n"
               "identifiers, CRL distribution points and authority information\n"
               "access shows the decoded value.\n";
    t.tp_traverse = CertificateExtension_traverse;
    t.tp_clear = CertificateExtension_clear;
    t.tp_methods = CertificateExtension_methods;
    t.tp_getset = CertificateExtension_getset;
    t.tp_init = entry<CertificateExtension_init>;
    // Zero-filled storage from PyType_GenericNew leaves octets null, which is what makes an
    // extension created from Python count as empty.
    t.tp_new = entry<PyType_GenericNew>;
    return t;
}();

}  // namespace pkwrap
