/*
 * rsa_public_key.cpp: the RSAPublicKey type, the RSA view of a PublicKey:
 * copies of the modulus and the public exponent.
 */
#include "core/core.h"
#include "items/formatting.h"
#include "items/sec_item.h"
#include "keys/key_integers.h"
#include "keys/rsa_public_key.h"
#include "keys/stored_refs.h"

#include <secerr.h>

namespace pkwrap {

namespace {

// An RSA key's two integers are held as SecItem objects, put in place by the C-side constructor
// and read-only from Python, since the attribute table has no setters. An object made by calling
// the type stays empty. RSARefs names both members once and supplies the completeness test and the
// garbage collection and deallocation slots. All text output goes through RSAPublicKey_render,
// which str(), format() and format_lines() take as a template argument.
RSAPublicKeyObject *as_rsa(PyObject *self)
{
    return reinterpret_cast<RSAPublicKeyObject *>(self);
}

using RSARefs = StoredRefs<RSAPublicKeyObject, &RSAPublicKeyObject::py_modulus,
                           &RSAPublicKeyObject::py_exponent>;

}  // namespace

extern "C" PyObject *RSAPublicKey_new_from_SECKEYRSAPublicKey(const SECKEYRSAPublicKey *rsa)
{
    // Must precede the member accesses below, which form addresses inside rsa.
    if (rsa == nullptr)
        return set_null_argument_error();
    // PyRef owns the object until the end, so each early return drops a half-built one instead of
    // leaking it.
    PyRef self = PyRef::steal(new_plain_instance<RSAPublicKeyObject>(&RSAPublicKeyType));
    if (!self)
        return nullptr;
    RSAPublicKeyObject *obj = as_rsa(self.get());
    // Stored in the object at once: if making the exponent then fails, the modulus is released
    // along with the object.
    obj->py_modulus = SecItem_new_from_SECItem(&rsa->modulus, KindPlain);
    if (obj->py_modulus == nullptr)
        return nullptr;
    obj->py_exponent = SecItem_new_from_SECItem(&rsa->publicExponent, KindPlain);
    if (obj->py_exponent == nullptr)
        return nullptr;
    // Hands the reference to the caller; otherwise the PyRef destructor would drop the finished
    // object.
    return self.release();
}

namespace {

/* ------------------------------------------------------------------ */
/* Methods                                                             */
/* ------------------------------------------------------------------ */

int RSAPublicKey_render(PyObject *self, PyObject *lines, int level)
{
    // Both integers are required before either is read, so an empty object raises and adds no
    // lines.
    if (!RSARefs::complete(self)) {
        raise_uninitialized(self);
        return -1;
    }
    RSAPublicKeyObject *obj = as_rsa(self);
    // References of its own keep both items alive if code run while appending clears the object.
    PyRef modulus = PyRef::borrow(obj->py_modulus);
    PyRef exponent = PyRef::borrow(obj->py_exponent);
    // The modulus comes first and a failure stops the chain, so after -1 the list may already hold
    // some lines.
    if (append_integer_block(lines, level, "Modulus", modulus.get()) < 0 ||
        append_integer_block(lines, level, "Exponent", exponent.get()) < 0)
        return -1;
    return 0;
}

// The variable exists for its initializer, which registers the render function while the module's
// globals are set up; nothing reads it, hence maybe_unused.
[[maybe_unused]] const bool renderer_registered =
    register_renderer(&RSAPublicKeyType, RSAPublicKey_render);

/* ------------------------------------------------------------------ */
/* Tables                                                              */
/* ------------------------------------------------------------------ */

PyGetSetDef RSAPublicKey_getset[] = {
    {"modulus", entry<get_stored_ref<RSAPublicKeyObject, &RSAPublicKeyObject::py_modulus>>, nullptr,
     "modulus -> SecItem\n\nThe RSA modulus, as the octets of an unsigned big-endian integer.", nullptr},
    {"exponent", entry<get_stored_ref<RSAPublicKeyObject, &RSAPublicKeyObject::py_exponent>>, nullptr,
     "exponent -> SecItem\n\nThe RSA public exponent, as the octets of an unsigned big-endian\n"
     "integer.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// These functions take a keyword dictionary as a third argument, which the PyMethodDef pointer
// type lacks. That is why they need as_method, and why the flags must keep METH_KEYWORDS.
PyMethodDef RSAPublicKey_methods[] = {
    {"format_lines", as_method(entry<render_format_lines<RSAPublicKey_render>>), METH_VARARGS | METH_KEYWORDS,
     PKWRAP_FORMAT_LINES_DOC_HEAD
     "Formats the modulus and the exponent as a list of line tuples.\n"},
    {"format", as_method(entry<render_format<RSAPublicKey_render>>), METH_VARARGS | METH_KEYWORDS,
     PKWRAP_FORMAT_DOC_HEAD
     "Formats the RSA public key as indented text (see format_lines()).\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// The object holds Python references, so the type takes part in garbage collection:
// Py_TPFLAGS_HAVE_GC requires the traverse slot, and the clear slot lets the collector break
// cycles.
PyTypeObject RSAPublicKeyType = [] {
    PyTypeObject t = new_static_type("pkwrap.pkwrap.RSAPublicKey", sizeof(RSAPublicKeyObject));
    t.tp_dealloc = entry<RSARefs::dealloc>;
    t.tp_str = entry<render_str<RSAPublicKey_render>>;
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC;
    t.tp_doc = "RSAPublicKey()\n\n"
               "The modulus and public exponent of an RSA public key, as\n"
               "PublicKey.rsa hands them out.  An RSAPublicKey made by calling the\n"
               "type (any arguments are ignored) is empty, and using it raises\n"
               "ValueError.\n";
    t.tp_traverse = RSARefs::traverse;
    t.tp_clear = RSARefs::clear;
    t.tp_methods = RSAPublicKey_methods;
    t.tp_getset = RSAPublicKey_getset;
    t.tp_new = entry<new_empty_object>;
    return t;
}();

}  // namespace pkwrap
