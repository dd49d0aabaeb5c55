/*
 * basic_constraints.h: the BasicConstraints type (a decoded basic
 * constraints extension value) and its C-side constructor.
 */
#ifndef PKWRAP_EXTENSIONS_BASIC_CONSTRAINTS_H
#define PKWRAP_EXTENSIONS_BASIC_CONSTRAINTS_H

#include <Python.h>
#include <cert.h>

#include "core/export.h"

namespace pkwrap {

struct BasicConstraintsObject {
    PyObject_HEAD
    CERTBasicConstraints basic_constraints;  /* zero until decoded */
};

extern PyTypeObject BasicConstraintsType;

/* A new BasicConstraints decoded from the DER extension value, or nullptr with NSPRError. */
extern "C" PKWRAP_EXPORT PyObject *BasicConstraints_new_from_SECItem(const SECItem *item);

}  // namespace pkwrap

#endif
