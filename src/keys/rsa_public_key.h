/*
 * rsa_public_key.h: the RSAPublicKey type (the modulus and public exponent
 * of an RSA public key) and its C-side constructor.
 */
#ifndef PKWRAP_KEYS_RSA_PUBLIC_KEY_H
#define PKWRAP_KEYS_RSA_PUBLIC_KEY_H

#include <Python.h>
#include <keythi.h>

#include "core/export.h"

namespace pkwrap {

struct RSAPublicKeyObject {
    PyObject_HEAD
    PyObject *py_modulus;   /* SecItem, KindPlain; nullptr when empty */
    PyObject *py_exponent;  /* SecItem, KindPlain; nullptr when empty */
};

extern PyTypeObject RSAPublicKeyType;

inline bool RSAPublicKey_Check(PyObject *obj) { return PyObject_TypeCheck(obj, &RSAPublicKeyType); }

/* A new RSAPublicKey holding copies of rsa's modulus and exponent. */
extern "C" PKWRAP_EXPORT PyObject *RSAPublicKey_new_from_SECKEYRSAPublicKey(const SECKEYRSAPublicKey *rsa);

}  // namespace pkwrap

#endif
