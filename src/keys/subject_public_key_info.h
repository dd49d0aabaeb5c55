/*
 * subject_public_key_info.h: the SubjectPublicKeyInfo type (the algorithm
 * and public key of a certificate or request) and its C-side constructor.
 */
#ifndef PKWRAP_KEYS_SUBJECT_PUBLIC_KEY_INFO_H
#define PKWRAP_KEYS_SUBJECT_PUBLIC_KEY_INFO_H

#include <Python.h>
#include <certt.h>

#include "core/export.h"

namespace pkwrap {

struct SubjectPublicKeyInfoObject {
    PyObject_HEAD
    PyObject *py_algorithm;   /* AlgorithmID; nullptr when empty */
    PyObject *py_public_key;  /* PublicKey; nullptr when empty */
};

extern PyTypeObject SubjectPublicKeyInfoType;

inline bool SubjectPublicKeyInfo_Check(PyObject *obj)
{
    return PyObject_TypeCheck(obj, &SubjectPublicKeyInfoType);
}

/*
 * A new SubjectPublicKeyInfo with spki's algorithm and the public key NSS
 * extracts from it; NSPRError when NSS cannot extract the key (an algorithm
 * it does not support, say).
 */
extern "C" PKWRAP_EXPORT PyObject *SubjectPublicKeyInfo_new_from_CERTSubjectPublicKeyInfo(
    const CERTSubjectPublicKeyInfo *spki);

}  // namespace pkwrap

#endif
