/*
 * dn.h: the DN type (a sequence of RDNs), its C-side constructor and text.
 */
#ifndef PKWRAP_NAMES_DN_H
#define PKWRAP_NAMES_DN_H

#include <Python.h>
#include <cert.h>

#include "core/export.h"

namespace pkwrap {

struct DNObject {
    PyObject_HEAD
    PLArenaPool *arena;   /* the RDN copies made from RDN objects */
    CERTName name;        /* by value; name.arena is the name's own, null until initialised */
};

extern PyTypeObject DNType;

inline bool DN_Check(PyObject *obj) noexcept { return PyObject_TypeCheck(obj, &DNType); }

/* A new DN holding a copy of name in an arena of its own, or nullptr. */
extern "C" PKWRAP_EXPORT PyObject *DN_new_from_CERTName(const CERTName *name) noexcept;

/* CERT_NameToAscii: most specific RDN first; "" for a null or empty name. */
PyObject *name_to_text(const CERTName *name) noexcept;

}  // namespace pkwrap

#endif
