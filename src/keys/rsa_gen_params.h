/*
 * rsa_gen_params.h: the RSAGenParams type, the settings of RSA key-pair
 * generation.
 */
#ifndef PKWRAP_KEYS_RSA_GEN_PARAMS_H
#define PKWRAP_KEYS_RSA_GEN_PARAMS_H

#include <Python.h>
#include <secmodt.h>

namespace pkwrap {

struct RSAGenParamsObject {
    PyObject_HEAD
    PK11RSAGenParams params;  /* handed to NSS as it is: key size in bits, public exponent */
};

extern PyTypeObject RSAGenParamsType;

inline bool RSAGenParams_Check(PyObject *obj) { return PyObject_TypeCheck(obj, &RSAGenParamsType); }

}  // namespace pkwrap

#endif
