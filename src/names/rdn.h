/*
 * rdn.h: the RDN type (a set of AVAs), its C-side constructor and text, and
 * the RDN helpers DN uses.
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
    CERTRDN *rdn;         /* in arena; nullptr for an RDN made without arguments */
};

extern PyTypeObject RDNType;

inline bool RDN_Check(PyObject *obj) noexcept { return PyObject_TypeCheck(obj, &RDNType); }

/*
 * A new RDN holding a copy of every AVA of rdn (null: no AVAs), or nullptr
 * with an exception.  It runs no Python code before the copy is made, so
 * rdn may point into another object's arena.
 */
extern "C" PKWRAP_EXPORT PyObject *RDN_new_from_CERTRDN(const CERTRDN *rdn) noexcept;
/*
 * The AVAs joined by "+"; "" for a null RDN or one without AVAs.  It makes
 * str objects only, so no Python code runs while it reads rdn.
 */
PyObject *rdn_to_text(const CERTRDN *rdn);

/* The number of AVAs of rdn; 0 for null. */
Py_ssize_t rdn_ava_count(const CERTRDN *rdn) noexcept;
/* Whether an AVA of rdn (null: none) has the SEC_OID_ tag. */
bool rdn_has_tag(const CERTRDN *rdn, long tag) noexcept;
/*
 * A copy of src (null: an RDN without AVAs) with all its AVAs, in arena;
 * nullptr with the NSS error set.
 */
CERTRDN *copy_rdn(PLArenaPool *arena, const CERTRDN *src) noexcept;

}  // namespace pkwrap

#endif
