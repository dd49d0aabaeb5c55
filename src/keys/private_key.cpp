/*
 * private_key.cpp: the PrivateKey type, an opaque handle on an NSS private
 * key that lookups and key generation hand out and that other calls take
 * back.  It has no attributes of its own.
 */
#include "core/core.h"
#include "keys/private_key.h"

#include <keyhi.h>
#include <secerr.h>

namespace pkwrap {

namespace {

PrivateKeyObject *as_private_key(PyObject *self)
{
    return reinterpret_cast<PrivateKeyObject *>(self);
}

}  // namespace

extern "C" PyObject *PrivateKey_new_from_SECKEYPrivateKey(SECKEYPrivateKey *key)
{
    if (key == nullptr)
        return set_null_argument_error();
    PyObject *self = PrivateKeyType.tp_alloc(&PrivateKeyType, 0);
    if (self == nullptr)
        return nullptr;
    // Ownership passes only now, so a failure above leaves the key with the caller.
    as_private_key(self)->private_key.reset(key);
    return self;
}

namespace {

/* ------------------------------------------------------------------ */
/* Type slots                                                          */
/* ------------------------------------------------------------------ */

/* Handles with a key come only from C: from Python, an empty one. */
PyObject *PrivateKey_new(PyTypeObject *type, PyObject *, PyObject *)
{
    return type->tp_alloc(type, 0);
}

void PrivateKey_dealloc(PyObject *self)
{
    // After a shutdown NSS has let go of the key's slot and module: the
    // pointer is only dropped.
    as_private_key(self)->private_key.clear();
    Py_TYPE(self)->tp_free(self);
}

}  // namespace

PyTypeObject PrivateKeyType = [] {
    PyTypeObject t = new_static_type("pkwrap.pkwrap.PrivateKey", sizeof(PrivateKeyObject));
    t.tp_dealloc = entry<PrivateKey_dealloc>;
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
    t.tp_doc = "PrivateKey()\n\n"
               "An NSS private key, as key lookups and key-pair generation return\n"
               "it.  The key itself stays inside NSS; a PrivateKey made by calling\n"
               "the type (any arguments are ignored) holds no key.\n";
    t.tp_new = entry<PrivateKey_new>;
    return t;
}();

}  // namespace pkwrap
