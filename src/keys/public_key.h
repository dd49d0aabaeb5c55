/*
 * public_key.h: the PublicKey type (an NSS public key with its RSA or DSA
 * view) and its C-side constructor.
 */
#ifndef PKWRAP_KEYS_PUBLIC_KEY_H
#define PKWRAP_KEYS_PUBLIC_KEY_H

#include <Python.h>
#include <keythi.h>

#include <cstdint>

#include "core/export.h"

namespace pkwrap {

struct PublicKeyObject {
    PyObject_HEAD
    SECKEYPublicKey *public_key;  /* owned; nullptr for an empty object */
    std::uint64_t generation;     /* NSS generation the key belongs to */
    PyObject *py_rsa_key;         /* RSAPublicKey when the key type is rsaKey, else nullptr */
    PyObject *py_dsa_key;         /* DSAPublicKey when the key type is dsaKey, else nullptr */
};

extern PyTypeObject PublicKeyType;

inline bool PublicKey_Check(PyObject *obj) { return PyObject_TypeCheck(obj, &PublicKeyType); }

/*
 * A new PublicKey that owns key.  It takes key in every case: on failure
 * (nullptr with an exception set) key has already been destroyed, so the
 * caller never destroys it.
 */
extern "C" PKWRAP_EXPORT PyObject *PublicKey_new_from_SECKEYPublicKey(SECKEYPublicKey *key);

/*
 * The same, but key passes to the object only on success: after a nullptr
 * return the caller still owns it (the C interface's rule).
 */
PyObject *PublicKey_adopt(SECKEYPublicKey *key) noexcept;

}  // namespace pkwrap

#endif
