/*
 * dsa_public_key.cpp: the DSAPublicKey type, the DSA view of a PublicKey:
 * its domain parameters (a KEYPQGParams) and a copy of its public value.
 */
#include "core/core.h"
#include "items/formatting.h"
#include "items/sec_item.h"
#include "keys/dsa_public_key.h"
#include "keys/key_integers.h"
#include "keys/keypqg_params.h"
#include "keys/stored_refs.h"

#include <secerr.h>

namespace pkwrap {

namespace {

// Presents a DSA public key to Python as two owned objects, a KEYPQGParams and a SecItem, both
// copied from the NSS struct by the C-side constructor. DSARefs supplies the traverse, clear and
// deallocation slots for that pair, and the getters hand out the stored objects. Rendering refuses
// an object that was made from Python and so has neither, then delegates the domain parameters to
// their own formatter and adds the public value.
DSAPublicKeyObject *as_dsa(PyObject *self)
{
    return reinterpret_cast<DSAPublicKeyObject *>(self);
}

using DSARefs = StoredRefs<DSAPublicKeyObject, &DSAPublicKeyObject::py_pqg_params,
                           &DSAPublicKeyObject::py_public_value>;

}  // namespace

extern "C" PyObject *DSAPublicKey_new_from_SECKEYDSAPublicKey(const SECKEYDSAPublicKey *dsa)
{
    if (dsa == nullptr)
        return set_null_argument_error();
    // Allocation zero-fills both pointers, and PyRef drops the object on the early returns below,
    // so the deallocator may meet one or both of them still null.
    PyRef self = PyRef::steal(DSAPublicKeyType.tp_alloc(&DSAPublicKeyType, 0));
    if (!self)
        return nullptr;
    DSAPublicKeyObject *obj = as_dsa(self.get());
    // The parameters are copied into the new object's own arena, so the NSS key may be destroyed
    // once this constructor returns.
    obj->py_pqg_params = KEYPQGParams_new_from_SECKEYPQGParams(&dsa->params);
    if (obj->py_pqg_params == nullptr)
        return nullptr;
    obj->py_public_value = SecItem_new_from_SECItem(&dsa->publicValue, KindPlain);
    if (obj->py_public_value == nullptr)
        return nullptr;
    return self.release();
}

namespace {

/* ------------------------------------------------------------------ */
/* Methods                                                             */
/* ------------------------------------------------------------------ */

int DSAPublicKey_render(PyObject *self, PyObject *lines, int level)
{
    if (!DSARefs::complete(self)) {
        raise_uninitialized(self);
        return -1;
    }
    DSAPublicKeyObject *obj = as_dsa(self);
    // Strong references: the parameters' rendering may run Python code.
    PyRef params = PyRef::borrow(obj->py_pqg_params);
    // Taken before the first append, because Python code run by that append could otherwise
    // release the last reference to the public value before it is read.
    PyRef public_value = PyRef::borrow(obj->py_public_value);
    // Both parts go in at the same level, with the octets one deeper. A public value of 128 octets
    // gives its label and 8 hex lines of 16; one of at most 8 octets gives a single decimal and
    // hex line. If the second part fails, the first stays in lines.
    if (append_format_lines(lines, params.get(), level) < 0 ||
        append_integer_block(lines, level, "Public Value", public_value.get()) < 0)
        return -1;
    return 0;
}

// Registers the renderer while the module's static objects are initialised; only the type's
// address is needed, since its slots are filled in further down.
[[maybe_unused]] const bool renderer_registered =
    register_renderer(&DSAPublicKeyType, DSAPublicKey_render);

/* ------------------------------------------------------------------ */
/* Tables                                                              */
/* ------------------------------------------------------------------ */

PyGetSetDef DSAPublicKey_getset[] = {
    {"pqg_params", entry<get_stored_ref<DSAPublicKeyObject, &DSAPublicKeyObject::py_pqg_params>>, nullptr,
     "pqg_params -> KEYPQGParams\n\nThe key's domain parameters (prime, subprime and base).", nullptr},
    {"public_value", entry<get_stored_ref<DSAPublicKeyObject, &DSAPublicKeyObject::py_public_value>>, nullptr,
     "public_value -> SecItem\n\nThe public value y, as the octets of an unsigned big-endian\n"
     "integer.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef DSAPublicKey_methods[] = {
    {"format_lines", as_method(entry<render_format_lines<DSAPublicKey_render>>), METH_VARARGS | METH_KEYWORDS,
     PKWRAP_FORMAT_LINES_DOC_HEAD
     "Formats the domain parameters and the public value as a list of line\n"
     "tuples.\n"},
    {"format", as_method(entry<render_format<DSAPublicKey_render>>), METH_VARARGS | METH_KEYWORDS,
     PKWRAP_FORMAT_DOC_HEAD
     "Formats the DSA public key as indented text (see format_lines()).\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyTypeObject DSAPublicKeyType = [] {
    PyTypeObject t = new_static_type("pkwrap.pkwrap.DSAPublicKey", sizeof(DSAPublicKeyObject));
    t.tp_dealloc = entry<DSARefs::dealloc>;
    t.tp_str = entry<render_str<DSAPublicKey_render>>;
    // The object holds Python references, so it takes part in garbage collection, and the traverse
    // and clear slots below must cover both fields.
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC;
    t.tp_doc = "DSAPublicKey()\n\n"
               "The domain parameters and public value of a DSA public key, as\n"
               "PublicKey.dsa hands them out.  A DSAPublicKey made by calling the\n"
               "type (any arguments are ignored) is empty, and using it raises\n"
               "ValueError.\n";
    t.tp_traverse = DSARefs::traverse;
    t.tp_clear = DSARefs::clear;
    t.tp_methods = DSAPublicKey_methods;
    t.tp_getset = DSAPublicKey_getset;
    t.tp_new = entry<new_empty_object>;
    return t;
}();

}  // namespace pkwrap
