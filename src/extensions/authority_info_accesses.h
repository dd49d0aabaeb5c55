/*
 * authority_info_accesses.h: the AuthorityInfoAccesses type (a decoded
 * authority information access extension value, a sequence of
 * AuthorityInfoAccess) and its C-side constructor.
 */
#ifndef PKWRAP_EXTENSIONS_AUTHORITY_INFO_ACCESSES_H
#define PKWRAP_EXTENSIONS_AUTHORITY_INFO_ACCESSES_H

#include <Python.h>
#include <secitem.h>

#include "core/export.h"

namespace pkwrap {

struct AuthorityInfoAccessesObject {
    PyObject_HEAD
    PyObject *py_accesses;  /* tuple of AuthorityInfoAccess; nullptr until decoded */
};

extern PyTypeObject AuthorityInfoAccessesType;

/* A new AuthorityInfoAccesses decoded from the DER extension value, or nullptr with NSPRError. */
extern "C" PKWRAP_EXPORT PyObject *AuthorityInfoAccesses_new_from_SECItem(const SECItem *item);

}  // namespace pkwrap

#endif
