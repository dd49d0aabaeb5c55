/*
 * ava.h: the AVA type (one attribute type and value of a name), its C-side
 * constructor, and the AVA text and order that RDN and DN use.
 *
 * NSS 3.87 declares CERT_CopyAVA in cert.h but libnss3 does not export it,
 * so this module defines it (ava.cpp) with the header's prototype and
 * exports it for sibling modules.
 */
#ifndef PKWRAP_NAMES_AVA_H
#define PKWRAP_NAMES_AVA_H

#include <Python.h>
#include <cert.h>

#include "core/export.h"

extern "C" PKWRAP_EXPORT CERTAVA *CERT_CopyAVA(PLArenaPool *arena, CERTAVA *src);

namespace pkwrap {

struct AVAObject {
    PyObject_HEAD
    PLArenaPool *arena;
    CERTAVA *ava;         /* in arena; nullptr until initialised */
};

extern PyTypeObject AVAType;

inline bool AVA_Check(PyObject *obj) noexcept { return PyObject_TypeCheck(obj, &AVAType); }

/*
 * A new AVA holding a copy of ava, or nullptr with an exception.  It runs
 * no Python code before the copy is made, so ava may point into another
 * object's arena.
 */
extern "C" PKWRAP_EXPORT PyObject *AVA_new_from_CERTAVA(const CERTAVA *ava) noexcept;

/*
 * "KEYWORD=value" (or "OID.n.n=value"), the value escaped as RFC 1485 wants;
 * "" for null; nullptr with NSPRError.  It makes str objects only, so no
 * Python code runs while it reads ava.
 */
PyObject *ava_to_text(const CERTAVA *ava);
/*
 * -1, 0 or 1: type octets first, then identical values or texts equal
 * without regard to case; a null AVA is less than any other.  -2 with an
 * exception.  a and b are read before any Python code can run.
 */
int ava_compare(const CERTAVA *a, const CERTAVA *b);

}  // namespace pkwrap

#endif
