/*
 * signed_data.h: the SignedData type (the to-be-signed octets, signature
 * algorithm and signature of a signed DER structure such as a
 * certificate) and its C-side constructor.
 */
#ifndef PKWRAP_KEYS_SIGNED_DATA_H
#define PKWRAP_KEYS_SIGNED_DATA_H

#include <Python.h>
#include <cert.h>

#include "core/export.h"

namespace pkwrap {

struct SignedDataObject {
    PyObject_HEAD
    PLArenaPool *arena;
    CERTSignedData signed_data; /* decoded into arena */
    PyObject *der;              /* SecItem, KindSignedDer: the whole input; nullptr when empty */
    PyObject *data;             /* SecItem, KindPlain: the to-be-signed DER */
    PyObject *algorithm;        /* AlgorithmID */
    PyObject *signature;        /* SecItem, KindSignature */
};

extern PyTypeObject SignedDataType;

inline bool SignedData_Check(PyObject *obj) { return PyObject_TypeCheck(obj, &SignedDataType); }

/* A new SignedData decoded from the DER in der, or nullptr with an exception. */
extern "C" PKWRAP_EXPORT PyObject *SignedData_new_from_SECItem(const SECItem *der);

}  // namespace pkwrap

#endif
