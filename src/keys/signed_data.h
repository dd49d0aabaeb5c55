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

struct Fingerprints;
/*
 * The lines of a SignedData's format_lines(level): its algorithm, its
 * signature octets and the fingerprints of the whole encoding, from the
 * parts wherever they are kept (a certificate has them decoded already,
 * and its fingerprints once computed); 0 or -1.
 */
int append_signed_data_lines(PyObject *lines, int level, const SECAlgorithmID *algorithm,
                             const unsigned char *signature, Py_ssize_t signature_len,
                             const Fingerprints &digests);

}  // namespace pkwrap

#endif
