/*
 * signed_data.cpp: the SignedData type, the generic signed envelope
 * SEQUENCE { tbs ANY, signatureAlgorithm AlgorithmIdentifier,
 * signature BIT STRING } that wraps a certificate, with its rendering and
 * fingerprints.
 */
#include "core/core.h"
#include "items/formatting.h"
#include "items/hex.h"
#include "items/sec_item.h"
#include "keys/algorithm_id.h"
#include "keys/signed_data.h"

#include <secasn1.h>
#include <secerr.h>

namespace pkwrap {

namespace {

// A DER signed envelope is decoded into a CERTSignedData backed by the object's own arena, and
// four Python objects are then built from the input and the decoded parts for the attributes to
// hand out. Only the C-side constructor fills an object; one made from Python stays empty, and its
// getters and rendering raise. Rendering hashes the stored encoding on each call and passes the
// parts to append_signed_data_lines, which needs no SignedData and so also serves callers that
// keep the parts elsewhere.
SignedDataObject *as_signed_data(PyObject *self)
{
    return reinterpret_cast<SignedDataObject *>(self);
}

}  // namespace

/* ------------------------------------------------------------------ */
/* C-side constructor                                                  */
/* ------------------------------------------------------------------ */

extern "C" PyObject *SignedData_new_from_SECItem(const SECItem *der)
{
    if (der == nullptr)
        return set_null_argument_error();
    // The object comes first because the decoder allocates from its arena. From here on each early
    // return drops it through PyRef, and deallocation clears whichever members were already set.
    PyRef self = PyRef::steal(arena_object_alloc<SignedDataObject>(&SignedDataType));
    if (!self)
        return nullptr;
    SignedDataObject *obj = as_signed_data(self.get());
    CERTSignedData *sd = &obj->signed_data;

    // The decoder does not promise an error code on every failure; a stale
    // one from an earlier call must not be reported as this one's.
    PORT_SetError(0);
    // The pointers in sd refer to decoded data in the arena, so they are good only as long as the
    // object keeps that arena.
    if (SEC_ASN1DecodeItem(obj->arena, sd, SEC_ASN1_GET(CERT_SignedDataTemplate), der) != SECSuccess) {
        // SEC_ERROR_BAD_DATA stands in when the decoder left no code of its own, which the reset
        // above makes detectable.
        return set_error_from_nspr_or(SEC_ERROR_BAD_DATA, "cannot decode DER encoded signed data");
    }

    // Keeps the whole input, not just the signed part: the fingerprints are computed over these
    // octets.
    obj->der = SecItem_new_from_SECItem(der, KindSignedDer);
    if (obj->der == nullptr)
        return nullptr;
    obj->data = SecItem_new_from_SECItem(&sd->data, KindPlain);
    if (obj->data == nullptr)
        return nullptr;
    obj->algorithm = AlgorithmID_new_from_SECAlgorithmID(&sd->signatureAlgorithm);
    if (obj->algorithm == nullptr)
        return nullptr;
    // NSS counts a BIT STRING in bits; a partial last octet is a whole one.
    sd->signature.len = (sd->signature.len >> 3) + ((sd->signature.len & 7) != 0);
    // The length was converted in place just above and must be in octets by now: 2048 bits give
    // 256, and 2049 give 256 + 1 = 257. Converting twice would shrink it again, to 32 for the
    // first case. Adding the carry after the shift also avoids the wraparound that adding 7 to a
    // length near the unsigned maximum would cause.
    obj->signature = SecItem_new_from_SECItem(&sd->signature, KindSignature);
    if (obj->signature == nullptr)
        return nullptr;
    return self.release();
}

// Expects signature_len in octets, not the bit count NSS decodes. Lines are appended as it goes,
// so after -1 the list may hold part of the output.
int append_signed_data_lines(PyObject *lines, int level, const SECAlgorithmID *algorithm,
                             const unsigned char *signature, Py_ssize_t signature_len,
                             const Fingerprints &digests)
{
    // The first line is a heading without a value, and the algorithm's details go one level deeper
    // beneath it. The || chain fixes the order and stops at the first failure.
    if (add_line(lines, level, "Signature Algorithm", nullptr) < 0 ||
        append_algorithm_id_lines(lines, level + 1, algorithm) < 0 ||
        append_hex_block(lines, level, "Signature", signature, signature_len) < 0)
        return -1;
    return append_fingerprint_lines(lines, level, digests);
}

namespace {

/* ------------------------------------------------------------------ */
/* Type slots                                                          */
/* ------------------------------------------------------------------ */

int SignedData_traverse(PyObject *self, visitproc visit, void *arg)
{
    // Reports each Python reference the object owns; the arena holds none. A new PyObject member
    // needs a line both here and in SignedData_clear, or cycles through it are never collected.
    SignedDataObject *obj = as_signed_data(self);
    Py_VISIT(obj->der);
    Py_VISIT(obj->data);
    Py_VISIT(obj->algorithm);
    Py_VISIT(obj->signature);
    return 0;
}

int SignedData_clear(PyObject *self)
{
    // Py_CLEAR sets a member to nullptr before dropping the reference, so code run by that drop
    // finds it empty rather than dangling. It also makes a second call harmless, as when the
    // collector clears the object and deallocation follows. The arena is left for deallocation.
    SignedDataObject *obj = as_signed_data(self);
    Py_CLEAR(obj->der);
    Py_CLEAR(obj->data);
    Py_CLEAR(obj->algorithm);
    Py_CLEAR(obj->signature);
    return 0;
}

void SignedData_dealloc(PyObject *self)
{
    // Untracking comes first so that a collection started by the releases below cannot visit a
    // half-dismantled object. The members must go before arena_object_dealloc, since they are read
    // from the object itself.
    PyObject_GC_UnTrack(self);
    SignedData_clear(self);
    arena_object_dealloc<SignedDataObject>(self);
}

/* ------------------------------------------------------------------ */
/* Attributes                                                          */
/* ------------------------------------------------------------------ */

/* The member, or "uninitialized" for an object made from Python. */
PyObject *member_or_uninitialized(PyObject *self, PyObject *member)
{
    // The getters pass their member unchecked, so nullptr arrives here for an empty object and
    // becomes an exception. Otherwise the caller gets a new reference, as a getter must return.
    if (!require_content(self, member))
        return nullptr;
    return Py_NewRef(member);
}

PyObject *SignedData_get_der(PyObject *self, void *)
{
    return member_or_uninitialized(self, as_signed_data(self)->der);
}

PyObject *SignedData_get_data(PyObject *self, void *)
{
    return member_or_uninitialized(self, as_signed_data(self)->data);
}

PyObject *SignedData_get_algorithm(PyObject *self, void *)
{
    return member_or_uninitialized(self, as_signed_data(self)->algorithm);
}

PyObject *SignedData_get_signature(PyObject *self, void *)
{
    return member_or_uninitialized(self, as_signed_data(self)->signature);
}

/* ------------------------------------------------------------------ */
/* Methods                                                             */
/* ------------------------------------------------------------------ */

int SignedData_render(PyObject *self, PyObject *lines, int level)
{
    SignedDataObject *obj = as_signed_data(self);
    // der answers for all four members: the constructor returns an object only once each is set,
    // and SignedData_clear empties them together.
    if (!require_content(self, obj->der))
        return -1;
    // Strong references: rendering may run Python code (a collection
    // clearing the object, say).
    PyRef der = PyRef::borrow(obj->der);
    PyRef algorithm = PyRef::borrow(obj->algorithm);
    PyRef signature = PyRef::borrow(obj->signature);
    // Points into the SecItem, so it is valid only while the der reference above is held.
    const SECItem *encoded = SecItem_item(der.get());
    Fingerprints digests;
    // Hashing comes before any line is appended, so a failure here leaves the list as it was.
    if (!compute_fingerprints(encoded->data, encoded->len, &digests))
        return -1;
    const SECItem *sig = SecItem_item(signature.get());
    // The algorithm is read from the AlgorithmID object, whose reference is held until this
    // returns. The signature length comes from the SecItem, built after the conversion from bits
    // to octets.
    return append_signed_data_lines(lines, level,
                                    &reinterpret_cast<AlgorithmIDObject *>(algorithm.get())->id,
                                    sig->data, sig->len, digests);
}

// Evaluated for its side effect while globals are initialized: it ties SignedData_render to the
// type, and the stored result is not read.
[[maybe_unused]] const bool renderer_registered =
    register_renderer(&SignedDataType, SignedData_render);

/* ------------------------------------------------------------------ */
/* Tables                                                              */
/* ------------------------------------------------------------------ */

PyGetSetDef SignedData_getset[] = {
    {"der", entry<SignedData_get_der>, nullptr,
     "der -> SecItem\n\nThe whole DER encoding the object was decoded from.", nullptr},
    {"data", entry<SignedData_get_data>, nullptr,
     "data -> SecItem\n\nThe signed (to-be-signed) portion, exactly as encoded.", nullptr},
    {"algorithm", entry<SignedData_get_algorithm>, nullptr,
     "algorithm -> AlgorithmID\n\nThe signature algorithm.", nullptr},
    {"signature", entry<SignedData_get_signature>, nullptr,
     "signature -> SecItem\n\nThe signature octets.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Both methods are instances of templates over SignedData_render, as is str(), so a change to the
// rendered lines belongs there and reaches all three.
PyMethodDef SignedData_methods[] = {
    {"format_lines", as_method(entry<render_format_lines<SignedData_render>>), METH_VARARGS | METH_KEYWORDS,
     PKWRAP_FORMAT_LINES_DOC_HEAD
     "Formats the signature algorithm, the signature in hex and the MD5 and\n"
     "SHA1 fingerprints of the whole encoding as a list of line tuples.\n"},
    {"format", as_method(entry<render_format<SignedData_render>>), METH_VARARGS | METH_KEYWORDS,
     PKWRAP_FORMAT_DOC_HEAD
     "Formats the signed data as indented text (see format_lines()).\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// tp_new allocates through the arena helper, so an empty object made from Python has the same
// layout as a decoded one and goes through the same deallocation.
PyTypeObject SignedDataType = [] {
    PyTypeObject t = new_static_type("pkwrap.pkwrap.SignedData", sizeof(SignedDataObject));
    t.tp_dealloc = entry<SignedData_dealloc>;
    t.tp_str = entry<render_str<SignedData_render>>;
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC;
    t.tp_doc = "SignedData()\n\n"
               "A signed DER structure (a certificate, say) taken apart: the signed\n"
               "octets, the signature algorithm and the signature.  Certificates\n"
               "hand these out; a SignedData made by calling the type (any arguments\n"
               "are ignored) is empty, and using it raises ValueError.\n";
    t.tp_traverse = SignedData_traverse;
    t.tp_clear = SignedData_clear;
    t.tp_methods = SignedData_methods;
    t.tp_getset = SignedData_getset;
    t.tp_new = entry<arena_object_new<SignedDataObject>>;
    return t;
}();

}  // namespace pkwrap
