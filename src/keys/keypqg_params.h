/*
 * keypqg_params.h: the KEYPQGParams type (DSA domain parameters p, q, g)
 * and its exported C functions.
 */
#ifndef PKWRAP_KEYS_KEYPQG_PARAMS_H
#define PKWRAP_KEYS_KEYPQG_PARAMS_H

#include <Python.h>
#include <keythi.h>

#include "core/export.h"

namespace pkwrap {

struct KEYPQGParamsObject {
    PyObject_HEAD
    PLArenaPool *arena;      /* private arena; the items below live in it */
    SECKEYPQGParams params;  /* params.arena mirrors arena, so &params is whole for NSS */
    bool initialized;        /* params holds a copy (its items may be empty ones) */
};

extern PyTypeObject KEYPQGParamsType;

inline bool KEYPQGParams_Check(PyObject *obj) { return PyObject_TypeCheck(obj, &KEYPQGParamsType); }

/* A new KEYPQGParams holding copies of params' three items. */
extern "C" PKWRAP_EXPORT PyObject *KEYPQGParams_new_from_SECKEYPQGParams(const SECKEYPQGParams *params);

/*
 * Replaces self's three items with copies of params' (made in a fresh
 * arena) and returns self, a borrowed pointer: no reference is added.  On
 * failure, nullptr with an exception set and self unchanged.
 */
extern "C" PKWRAP_EXPORT PyObject *KEYPQGParams_init_from_SECKEYPQGParams(PyObject *self,
                                                                          const SECKEYPQGParams *params);

/* KEYPQGParams.format_lines(level=0). */
extern "C" PKWRAP_EXPORT PyObject *KEYPQGParams_format_lines(PyObject *self, PyObject *args,
                                                             PyObject *kwds);

}  // namespace pkwrap

#endif
