/*
 * private_key.h: the PrivateKey type (an opaque handle on an NSS private
 * key) and its C-side constructor.
 */
#ifndef PKWRAP_KEYS_PRIVATE_KEY_H
#define PKWRAP_KEYS_PRIVATE_KEY_H

#include <Python.h>
#include <keythi.h>

#include <cstdint>

namespace pkwrap {

struct PrivateKeyObject {
    PyObject_HEAD
    SECKEYPrivateKey *private_key;  /* owned; nullptr for an empty handle */
    std::uint64_t generation;       /* NSS generation the key belongs to */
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
