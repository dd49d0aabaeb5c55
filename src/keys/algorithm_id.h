/*
 * algorithm_id.h: the AlgorithmID type (an X.509 AlgorithmIdentifier) and
 * its C-side constructor.
 */
#ifndef PKWRAP_KEYS_ALGORITHM_ID_H
#define PKWRAP_KEYS_ALGORITHM_ID_H

#include <Python.h>
#include <secoidt.h>

#include "core/export.h"

namespace pkwrap {

struct AlgorithmIDObject {
    PyObject_HEAD
    SECAlgorithmID id;       /* heap copy (no arena), zeroed when empty */
    PyObject *py_id;         /* SecItem of kind KindAlgorithmOid; nullptr when empty */
    PyObject *py_parameters; /* SecItem of kind KindPlain; nullptr when empty */
};

extern PyTypeObject AlgorithmIDType;

inline bool AlgorithmID_Check(PyObject *obj) { return PyObject_TypeCheck(obj, &AlgorithmIDType); }

/* A new AlgorithmID holding a copy of id, or nullptr with an exception. */
extern "C" PKWRAP_EXPORT PyObject *AlgorithmID_new_from_SECAlgorithmID(const SECAlgorithmID *id);

/*
 * The lines of an AlgorithmID's format_lines(level) for id, whether or not
 * an object holds it; 0 or -1.
 */
int append_algorithm_id_lines(PyObject *lines, int level, const SECAlgorithmID *id);

/* The tag of id's algorithm OID; SEC_OID_UNKNOWN when NSS does not know it. */
SECOidTag algorithm_tag(const SECAlgorithmID *id);

}  // namespace pkwrap

#endif
