/*
 * certificate_request.cpp: the CertificateRequest type, one PKCS #10
 * certificate request decoded by NSS into the object's arena, accepted only
 * when its self-signature verifies; its subject, version, public key,
 * attributes and requested extensions, and its text.
 *
 * __init__ replaces the arena, and Python code (a garbage collection's
 * finalizers) may run whenever a collected object is made.  So each reader
 * fetches the request afresh, takes what it needs (copies into a scratch
 * arena, or objects that run no Python code when made) and only then makes
 * collected objects.
 */
#include "certs/certificate_request.h"
#include "certs/cert_attribute.h"
#include "keys/subject_public_key_info.h"

#include "extensions/certificate_extension.h"
#include "extensions/extension_lines.h"
#include "core/core.h"
#include "items/der.h"
#include "items/formatting.h"
#include "items/item_params.h"
#include "names/dn.h"

#include <cert.h>
#include <keyhi.h>
#include <secasn1.h>
#include <secerr.h>

#include <utility>
#include <vector>

namespace pkwrap {

namespace {

CertificateRequestObject *as_request(PyObject *self)
{
    return reinterpret_cast<CertificateRequestObject *>(self);
}

/*
 * The request self holds now, or nullptr with "<type> is uninitialized".
 * Valid only until Python code next runs.
 */
const CERTCertificateRequest *held_request(PyObject *self) noexcept
{
    const CERTCertificateRequest *request = as_request(self)->request;
    return require_content(self, request) ? request : nullptr;
}

/* ------------------------------------------------------------------ */
/* Decoding                                                            */
/* ------------------------------------------------------------------ */

/*
 * The decoded request with its envelope and requested extensions, all in
 * arena; false with NSPRError.
 */
bool decode_request(PLArenaPool *arena, const SECItem *der, CERTSignedData *envelope,
                    CERTCertificateRequest **request_out, CERTCertExtension ***extensions_out)
{
    auto *request = PORT_ArenaZNew(arena, CERTCertificateRequest);
    if (request == nullptr) {
        set_error_from_nspr();
        return false;
    }
    request->arena = arena;

    // The decoder does not promise an error code on every failure; a stale
    // one from an earlier call must not be reported as this one's.
    PORT_SetError(0);
    if (SEC_ASN1DecodeItem(arena, envelope, SEC_ASN1_GET(CERT_SignedDataTemplate), der) !=
        SECSuccess) {
        set_error_from_nspr_or(SEC_ERROR_BAD_DER);
        return false;
    }
    PORT_SetError(0);
    if (SEC_ASN1DecodeItem(arena, request, SEC_ASN1_GET(CERT_CertificateRequestTemplate),
                           &envelope->data) != SECSuccess) {
        set_error_from_nspr_or(SEC_ERROR_BAD_DER);
        return false;
    }
    PORT_SetError(0);
    if (CERT_VerifySignedDataWithPublicKeyInfo(envelope, &request->subjectPublicKeyInfo,
                                               nullptr) != SECSuccess) {
        set_error_from_nspr_or(SEC_ERROR_BAD_SIGNATURE);
        return false;
    }

    // The first extension-request attribute, wherever it stands (NSS's own
    // CERT_GetCertificateRequestExtensions reads only the first attribute).
    CERTCertExtension **extensions = nullptr;
    if (request->attributes != nullptr) {
        for (CERTAttribute **attribute = request->attributes; *attribute != nullptr; ++attribute) {
            if (attribute_type_tag(&(*attribute)->attrType) != SEC_OID_PKCS9_EXTENSION_REQUEST)
                continue;
            if (decode_extension_request(arena, *attribute, &extensions) != SECSuccess) {
                set_error_from_nspr("CERT_GetCertificateRequestExtensions failed");
                return false;
            }
            break;
        }
    }
    *request_out = request;
    *extensions_out = extensions;
    return true;
}

/* ------------------------------------------------------------------ */
/* Readers                                                             */
/* ------------------------------------------------------------------ */

PyObject *subject_of(PyObject *self, void * = nullptr) noexcept
{
    CriticalSection locked(self);
    const CERTCertificateRequest *request = held_request(self);
    return request ? DN_new_from_CERTName(&request->subject) : nullptr;
}

PyObject *version_of(PyObject *self, void * = nullptr)
{
    CriticalSection locked(self);
    const CERTCertificateRequest *request = held_request(self);
    return request ? integer_item_to_pylong(&request->version) : nullptr;
}

PyObject *subject_text_of(PyObject *self) noexcept
{
    CriticalSection locked(self);
    const CERTCertificateRequest *request = held_request(self);
    return request ? name_to_text(&request->subject) : nullptr;
}

PyObject *key_info_of(PyObject *self, void * = nullptr) noexcept
{
    CriticalSection locked(self);
    const CERTCertificateRequest *request = held_request(self);
    if (request == nullptr)
        return nullptr;
    ArenaPtr scratch(PORT_NewArena(OBJECT_ARENA_CHUNK));
    if (!scratch)
        return set_error_from_nspr();
    CERTSubjectPublicKeyInfo copy{};
    // NSS takes the source as non-const but only reads it.
    auto *held = const_cast<CERTSubjectPublicKeyInfo *>(&request->subjectPublicKeyInfo);
    if (SECKEY_CopySubjectPublicKeyInfo(scratch.get(), &copy, held) != SECSuccess)
        return set_error_from_nspr();
    return SubjectPublicKeyInfo_new_from_CERTSubjectPublicKeyInfo(&copy);
}

/* A copy of a NULL-terminated extension array in arena; nullptr with an NSS error set. */
CERTCertExtension **copy_extensions(PLArenaPool *arena, CERTCertExtension *const *src) noexcept
{
    Py_ssize_t n = 0;
    while (src[n] != nullptr)
        ++n;
    auto **copy = PORT_ArenaZNewArray(arena, CERTCertExtension *, n + 1);
    if (copy == nullptr)
        return nullptr;
    for (Py_ssize_t i = 0; i < n; ++i) {
        auto *extension = PORT_ArenaZNew(arena, CERTCertExtension);
        if (extension == nullptr ||
            SECITEM_CopyItem(arena, &extension->id, &src[i]->id) != SECSuccess ||
            SECITEM_CopyItem(arena, &extension->critical, &src[i]->critical) != SECSuccess ||
            SECITEM_CopyItem(arena, &extension->value, &src[i]->value) != SECSuccess)
            return nullptr;
        copy[i] = extension;
    }
    return copy;
}

PyObject *extensions_of(PyObject *self, void * = nullptr) noexcept
{
    CriticalSection locked(self);
    const CERTCertificateRequest *request = held_request(self);
    if (request == nullptr)
        return nullptr;
    CERTCertExtension **held = as_request(self)->extensions;
    if (held == nullptr || held[0] == nullptr)
        return cert_extensions_to_tuple(nullptr);
    ArenaPtr scratch(PORT_NewArena(OBJECT_ARENA_CHUNK));
    if (!scratch)
        return set_error_from_nspr();
    CERTCertExtension **copy = copy_extensions(scratch.get(), held);
    if (copy == nullptr)
        return set_error_from_nspr();
    return cert_extensions_to_tuple(copy);
}

PyObject *attributes_of(PyObject *self, void * = nullptr)
{
    CriticalSection locked(self);
    const CERTCertificateRequest *request = held_request(self);
    if (request == nullptr)
        return nullptr;
    if (request->attributes == nullptr)
        return Py_NewRef(shared_empty_tuple);
    // Attributes are not collected and copy what they hold: all of them are
    // made before the tuple, whose allocation may collect.
    std::vector<PyRef> made;
    for (CERTAttribute **attribute = request->attributes; *attribute != nullptr; ++attribute) {
        PyRef one = PyRef::steal(CertAttribute_new_from_CERTAttribute(*attribute));
        if (!one)
            return nullptr;
        made.push_back(std::move(one));
    }
    PyRef tuple = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(made.size())));
    if (!tuple)
        return nullptr;
    for (size_t i = 0; i < made.size(); ++i)
        PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), made[i].release());
    return tuple.release();
}

/* ------------------------------------------------------------------ */
/* Type slots and methods                                              */
/* ------------------------------------------------------------------ */

int CertificateRequest_init(PyObject *self, PyObject *args, PyObject *kwds)
{
    CriticalSection locked(self);
    static const char *kwlist[] = {"data", nullptr};
    SecItemParam *raw = nullptr;
    int parsed = PyArg_ParseTupleAndKeywords(args, kwds, "|O&:CertificateRequest",
                                             const_cast<char **>(kwlist),
                                             secitem_or_buffer_or_none_param, &raw);
    // Whatever the parser left filled is released on every path from here.
    SecItemParamPtr data(raw);
    if (!parsed)
        return -1;

    CertificateRequestObject *obj = as_request(self);
    // A failure below leaves the object without a request; the pointers go
    // before the arena they point into.
    obj->request = nullptr;
    obj->extensions = nullptr;
    obj->signed_data = CERTSignedData{};
    if (!data)
        return arena_object_reset(obj);

    // Decoded into an arena of its own that becomes the object's only once
    // the whole request has been accepted.
    ArenaPtr arena(PORT_NewArena(OBJECT_ARENA_CHUNK));
    if (!arena) {
        set_error_from_nspr();
        return -1;
    }
    CERTSignedData envelope{};
    CERTCertificateRequest *request = nullptr;
    CERTCertExtension **extensions = nullptr;
    if (!decode_request(arena.get(), &data->item, &envelope, &request, &extensions))
        return -1;

    if (obj->arena != nullptr)
        PORT_FreeArena(obj->arena, PR_FALSE);
    obj->arena = arena.release();
    obj->signed_data = envelope;
    obj->request = request;
    obj->extensions = extensions;
    return 0;
}

PyObject *CertificateRequest_format_lines(PyObject *self, PyObject *args, PyObject *kwds)
{
    CriticalSection locked(self);
    int level = 0;
    if (!parse_format_lines_level(args, kwds, &level))
        return nullptr;

    // Each reader fetches the request itself: the one before may have run
    // Python code.
    PyRef version = PyRef::steal(version_of(self));
    if (!version)
        return nullptr;
    PyRef subject = PyRef::steal(subject_text_of(self));
    if (!subject)
        return nullptr;
    PyRef key_info = PyRef::steal(key_info_of(self));
    if (!key_info)
        return nullptr;
    PyRef attributes = PyRef::steal(attributes_of(self));
    if (!attributes)
        return nullptr;

    PyRef lines = PyRef::steal(PyList_New(0));
    if (!lines)
        return nullptr;
    PyObject *out = lines.get();

    if (append_line(out, build_label_line(level + 1, "Data")) < 0 ||
        append_made_line(out, level + 2, "Version",
                 format_py_objects("%d (%#x)", version.get(), version.get())) < 0 ||
        append_line(out, build_line_tuple(level + 2, "Subject", subject.get())) < 0 ||
        append_line(out, build_label_line(level + 2, "Subject Public Key Info")) < 0 ||
        append_format_lines(out, key_info.get(), level + 3) < 0)
        return nullptr;

    Py_ssize_t n = PyTuple_GET_SIZE(attributes.get());
    if (append_made_line(out, level + 1, nullptr,
                         PyUnicode_FromFormat("Attributes: (%zd total)", n)) < 0)
        return nullptr;
    for (Py_ssize_t i = 0; i < n; ++i) {
        // Each attribute is followed by a blank line at level 0, whatever level is.
        if (append_made_line(out, level + 2, nullptr,
                             PyUnicode_FromFormat("Attribute [%zd]", i)) < 0 ||
            append_format_lines(out, PyTuple_GET_ITEM(attributes.get(), i), level + 3) < 0 ||
            append_line(out, build_line_tuple(0, nullptr, nullptr)) < 0)
            return nullptr;
    }
    return lines.release();
}

/* ------------------------------------------------------------------ */
/* Tables                                                              */
/* ------------------------------------------------------------------ */

PyGetSetDef CertificateRequest_getset[] = {
    {"subject", entry<subject_of>, nullptr,
     "subject -> DN\n\nThe distinguished name of the requester.", nullptr},
    {"version", entry<version_of>, nullptr,
     "version -> int\n\nThe request's version field (0 for the PKCS #10 version 1).", nullptr},
    {"subject_public_key_info", entry<key_info_of>, nullptr,
     "subject_public_key_info -> SubjectPublicKeyInfo\n\n"
     "The public key to be certified, with its algorithm.",
     nullptr},
    {"extensions", entry<extensions_of>, nullptr,
     "extensions -> (CertificateExtension, ...)\n\n"
     "The extensions the request asks for (its extension-request attribute),\n"
     "in order; empty when it asks for none.",
     nullptr},
    {"attributes", entry<attributes_of>, nullptr,
     "attributes -> (CertAttribute, ...)\n\n"
     "The request's attributes in order, made anew on each access; empty\n"
     "when it has none.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef CertificateRequest_methods[] = {
    {"format_lines", as_method(entry<CertificateRequest_format_lines>),
     METH_VARARGS | METH_KEYWORDS, PKWRAP_FORMAT_LINES_DOC},
    {"format", as_method(entry<format_method<CertificateRequest_format_lines>>),
     METH_VARARGS | METH_KEYWORDS, PKWRAP_FORMAT_DOC},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyTypeObject CertificateRequestType = [] {
    PyTypeObject t = new_static_type("pkwrap.pkwrap.CertificateRequest",
                                     sizeof(CertificateRequestObject));
    t.tp_dealloc = entry<arena_object_dealloc<CertificateRequestObject>>;
    t.tp_str = entry<str_via_format_lines<CertificateRequest_format_lines>>;
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
    t.tp_doc = "CertificateRequest(data=None)\n\n"
               ":Parameters:\n"
               "    data : SecItem or buffer or None\n"
               "        a PKCS #10 certificate request in DER\n\n"
               "A certificate request, decoded and accepted only when its\n"
               "self-signature verifies (NSPRError otherwise).  Its fields are\n"
               "attributes; str() gives its text.  Without data the object holds no\n"
               "request, and reading it raises ValueError.\n";
    t.tp_methods = CertificateRequest_methods;
    t.tp_getset = CertificateRequest_getset;
    t.tp_init = entry<CertificateRequest_init>;
    t.tp_new = entry<arena_object_new<CertificateRequestObject>>;
    return t;
}();

}  // namespace pkwrap
