/*
 * authority_info_access.h: the AuthorityInfoAccess type (one access
 * description of an authority information access extension) and the copy
 * that AuthorityInfoAccesses makes of each decoded description.
 */
#ifndef PKWRAP_EXTENSIONS_AUTHORITY_INFO_ACCESS_H
#define PKWRAP_EXTENSIONS_AUTHORITY_INFO_ACCESS_H

#include <Python.h>
#include <cert.h>

namespace pkwrap {

struct AuthorityInfoAccessObject {
    PyObject_HEAD
    PLArenaPool *arena;
    CERTAuthInfoAccess *aia;  /* in arena; nullptr for a record made from Python */
};

extern PyTypeObject AuthorityInfoAccessType;

/* A new AuthorityInfoAccess holding a copy of aia, or nullptr with NSPRError. */
PyObject *AuthorityInfoAccess_new_from_CERTAuthInfoAccess(const CERTAuthInfoAccess *aia);

}  // namespace pkwrap

#endif
