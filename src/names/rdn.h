/*
 * rdn.h: the RDN type (a set of AVAs), its C-side constructor and text.
 */
#ifndef PKWRAP_NAMES_RDN_H
#define PKWRAP_NAMES_RDN_H

#include <Python.h>
#include <cert.h>

#include "core/export.h"

namespace pkwrap {

struct RDNObject {
    PyObject_HEAD
    PLArenaPool *arena;
    CERTRDN *rdn;         /* nullptr for an RDN made without arguments */
};

extern PyTypeObject RDNType;

inline bool RDN_Check(PyObject *obj) { return PyObject_TypeCheck(obj, &RDNType); }


/* A new RDN holding a copy of every AVA of rdn (null: no AVAs), or nullptr. */
extern "C" PKWRAP_EXPORT PyObject *RDN_new_from_CERTRDN(const CERTRDN *rdn);
/* The AVAs joined by "+"; "" for a null RDN or one without AVAs. */
PyObject *rdn_to_text(const CERTRDN *rdn);

}  // namespace pkwrap

#endif
