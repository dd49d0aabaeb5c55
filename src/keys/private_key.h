/*
 * private_key.h: the PrivateKey type (an opaque handle on an NSS private
 * key) and its C-side constructor.
 */
#ifndef PKWRAP_KEYS_PRIVATE_KEY_H
#define PKWRAP_KEYS_PRIVATE_KEY_H

#include <Python.h>
#include <keythi.h>

#include <keyhi.h>

#include "core/nss_ref.h"

namespace pkwrap {

struct PrivateKeyObject {
    PyObject_HEAD
    /* owned; empty for a handle made from Python */
    NssRef<SECKEYPrivateKey, SECKEY_DestroyPrivateKey> private_key;
};

extern PyTypeObject PrivateKeyType;

inline bool PrivateKey_Check(PyObject *obj) { return PyObject_TypeCheck(obj, &PrivateKeyType); }

/*
 * A new PrivateKey that owns key.  On failure, nullptr with an exception
 * set, and the caller still owns key.  C-interface slot 6.
 */
extern "C" PyObject *PrivateKey_new_from_SECKEYPrivateKey(SECKEYPrivateKey *key);

}  // namespace pkwrap

#endif
