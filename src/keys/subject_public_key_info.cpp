/*
 * subject_public_key_info.cpp: the SubjectPublicKeyInfo type, the algorithm
 * identifier and public key that certificates and certificate requests
 * carry.
 */
#include "core/core.h"
#include "items/formatting.h"
#include "keys/algorithm_id.h"
#include "keys/public_key.h"
#include "keys/stored_refs.h"
#include "keys/subject_public_key_info.h"

#include <keyhi.h>
#include <secerr.h>

namespace pkwrap {

namespace {

// Turns NSS's CERTSubjectPublicKeyInfo into a Python object holding two others, the algorithm and
// the extracted public key, and renders the pair as text. The C constructor fills both members or
// returns no object, while calling the type from Python leaves both null. Rendering therefore
// checks the members before use, and the getters refuse a null one. The same rendering function
// stands behind str(), format() and format_lines(), and is registered for the type.
SubjectPublicKeyInfoObject *as_spki(PyObject *self)
{
    return reinterpret_cast<SubjectPublicKeyInfoObject *>(self);
}

using SpkiRefs = StoredRefs<SubjectPublicKeyInfoObject, &SubjectPublicKeyInfoObject::py_algorithm,
                            &SubjectPublicKeyInfoObject::py_public_key>;

}  // namespace

extern "C" PyObject *SubjectPublicKeyInfo_new_from_CERTSubjectPublicKeyInfo(
    const CERTSubjectPublicKeyInfo *spki)
{
    if (spki == nullptr)
        return set_null_argument_error();
    // self owns the half-built object from here on, so each early return below frees it.
    // Deallocation copes with members still null, because Py_CLEAR skips them.
    PyRef self =
        PyRef::steal(new_plain_instance<SubjectPublicKeyInfoObject>(&SubjectPublicKeyInfoType));
    if (!self)
        return nullptr;
    SubjectPublicKeyInfoObject *obj = as_spki(self.get());
    obj->py_algorithm = AlgorithmID_new_from_SECAlgorithmID(&spki->algorithm);
    if (obj->py_algorithm == nullptr)
        return nullptr;
    // NSS does not set a code for every key it refuses to extract.
    PORT_SetError(0);
    SECKEYPublicKey *key = SECKEY_ExtractPublicKey(spki);
    // With the code cleared beforehand, a refusal that sets none is reported as SEC_ERROR_BAD_DATA
    // and not as a leftover from an earlier NSS call.
    if (key == nullptr)
        return set_error_from_nspr_or(SEC_ERROR_BAD_DATA);
    // PublicKey_new_from_SECKEYPublicKey takes the key even when it fails.
    obj->py_public_key = PublicKey_new_from_SECKEYPublicKey(key);
    // The key must not be destroyed on this path, since it has already been given away; the stored
    // algorithm goes with self.
    if (obj->py_public_key == nullptr)
        return nullptr;
    return self.release();
}

namespace {

/* ------------------------------------------------------------------ */
/* Methods                                                             */
/* ------------------------------------------------------------------ */

int SubjectPublicKeyInfo_render(PyObject *self, PyObject *lines, int level)
{
    // The collector may have cleared the members as well, so a non-null self proves nothing about
    // them.
    if (!SpkiRefs::complete(self)) {
        raise_uninitialized(self);
        return -1;
    }
    SubjectPublicKeyInfoObject *obj = as_spki(self);
    // Strong references: the nested renderings may run Python code.
    PyRef algorithm = PyRef::borrow(obj->py_algorithm);
    PyRef public_key = PyRef::borrow(obj->py_public_key);
    // The heading and the key are siblings, and the algorithm nests under the heading: with level
    // 0 they are asked for at 0, 0 and 1 respectively. The chain stops at the first failure, and
    // lines appended before it stay in the list.
    if (add_line(lines, level, "Public Key Algorithm", nullptr) < 0 ||
        append_format_lines(lines, algorithm.get(), level + 1) < 0 ||
        append_format_lines(lines, public_key.get(), level) < 0)
        return -1;
    return 0;
}

// This runs during static initialisation, before the type's own initialiser further down, so the
// type's address is what counts here, not its slots.
[[maybe_unused]] const bool renderer_registered =
    register_renderer(&SubjectPublicKeyInfoType, SubjectPublicKeyInfo_render);

/* ------------------------------------------------------------------ */
/* Tables                                                              */
/* ------------------------------------------------------------------ */

PyGetSetDef SubjectPublicKeyInfo_getset[] = {
    {"algorithm", entry<get_stored_ref<SubjectPublicKeyInfoObject, &SubjectPublicKeyInfoObject::py_algorithm>>, nullptr,
     "algorithm -> AlgorithmID\n\nThe public key's algorithm and its parameters.", nullptr},
    {"public_key", entry<get_stored_ref<SubjectPublicKeyInfoObject, &SubjectPublicKeyInfoObject::py_public_key>>, nullptr,
     "public_key -> PublicKey\n\nThe public key.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef SubjectPublicKeyInfo_methods[] = {
    {"format_lines", as_method(entry<render_format_lines<SubjectPublicKeyInfo_render>>), METH_VARARGS | METH_KEYWORDS,
     PKWRAP_FORMAT_LINES_DOC_HEAD
     "Formats the public key algorithm and the public key as a list of line\n"
     "tuples.\n"},
    {"format", as_method(entry<render_format<SubjectPublicKeyInfo_render>>),
     METH_VARARGS | METH_KEYWORDS,
     PKWRAP_FORMAT_DOC_HEAD
     "Formats the subject public key info as indented text (see\n"
     "format_lines()).\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyTypeObject SubjectPublicKeyInfoType = [] {
    PyTypeObject t = new_static_type("pkwrap.pkwrap.SubjectPublicKeyInfo",
                                     sizeof(SubjectPublicKeyInfoObject));
    t.tp_dealloc = entry<SpkiRefs::dealloc>;
    t.tp_str = entry<render_str<SubjectPublicKeyInfo_render>>;
    // Py_TPFLAGS_HAVE_GC goes together with the traverse and clear slots below and with the
    // untracking in dealloc; changing one means changing the others.
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC;
    t.tp_doc = "SubjectPublicKeyInfo()\n\n"
               "The public key of a certificate or certificate request with its\n"
               "algorithm.  Certificates hand these out; a SubjectPublicKeyInfo\n"
               "made by calling the type (any arguments are ignored) is empty, and\n"
               "using it raises ValueError.\n";
    t.tp_traverse = SpkiRefs::traverse;
    t.tp_clear = SpkiRefs::clear;
    t.tp_methods = SubjectPublicKeyInfo_methods;
    t.tp_getset = SubjectPublicKeyInfo_getset;
    // tp_alloc zero-fills the object, which is what makes both members null and the object count
    // as empty.
    t.tp_new = entry<new_empty_object>;
    return t;
}();

}  // namespace pkwrap
