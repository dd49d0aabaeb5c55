/*
 * auth_key_id.h: the AuthKeyID type (a decoded authority key identifier
 * extension value) and its C-side constructors.
 */
#ifndef PKWRAP_EXTENSIONS_AUTH_KEY_ID_H
#define PKWRAP_EXTENSIONS_AUTH_KEY_ID_H

#include <Python.h>
#include <cert.h>

#include "core/export.h"

namespace pkwrap {

struct AuthKeyIDObject {
    PyObject_HEAD
    PLArenaPool *arena;
    CERTAuthKeyID *auth_key_id;  /* in arena; nullptr until decoded or copied */
};

extern PyTypeObject AuthKeyIDType;

/* A new AuthKeyID decoded from the DER extension value, or nullptr with NSPRError. */
extern "C" PKWRAP_EXPORT PyObject *AuthKeyID_new_from_SECItem(const SECItem *item);
/*
 * A new AuthKeyID holding a copy of auth_key_id (key identifier, every
 * issuer name, serial number), or nullptr with NSPRError.
 */
extern "C" PKWRAP_EXPORT PyObject *AuthKeyID_new_from_CERTAuthKeyID(const CERTAuthKeyID *auth_key_id);

}  // namespace pkwrap

#endif
