/*
 * dsa_public_key.h: the DSAPublicKey type (the domain parameters and public
 * value of a DSA public key) and its C-side constructor.
 */
#ifndef PKWRAP_KEYS_DSA_PUBLIC_KEY_H
#define PKWRAP_KEYS_DSA_PUBLIC_KEY_H

#include <Python.h>
#include <keythi.h>

#include "core/export.h"

namespace pkwrap {

struct DSAPublicKeyObject {
    PyObject_HEAD
    PyObject *py_pqg_params;    /* KEYPQGParams; nullptr when empty */
    PyObject *py_public_value;  /* SecItem, KindPlain; nullptr when empty */
};

extern PyTypeObject DSAPublicKeyType;

inline bool DSAPublicKey_Check(PyObject *obj) { return PyObject_TypeCheck(obj, &DSAPublicKeyType); }

/* A new DSAPublicKey holding copies of dsa's parameters and public value. */
extern "C" PKWRAP_EXPORT PyObject *DSAPublicKey_new_from_SECKEYDSAPublicKey(const SECKEYDSAPublicKey *dsa);

}  // namespace pkwrap

#endif
