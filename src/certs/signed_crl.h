/*
 * signed_crl.h: the SignedCRL type (one NSS certificate revocation list)
 * and its C-side constructor.
 */
#ifndef PKWRAP_CERTS_SIGNED_CRL_H
#define PKWRAP_CERTS_SIGNED_CRL_H

#include <Python.h>
#include <cert.h>
#include <certdb.h> /* after cert.h: it relies on NSS's base headers */

#include "core/nss_owners.h"
#include "core/nss_ref.h"

namespace pkwrap {

struct SignedCRLObject {
    PyObject_HEAD
    NssRef<CERTSignedCrl, SEC_DestroyCrl> crl; /* one reference, owned; empty for SignedCRL() */
};

extern PyTypeObject SignedCRLType;

inline bool SignedCRL_Check(PyObject *obj) { return PyObject_TypeCheck(obj, &SignedCRLType); }

/*
 * A new SignedCRL that adopts the reference crl.  On failure, nullptr with
 * an exception set, and the caller still owns the reference.
 */
PyObject *SignedCRL_new_from_CERTSignedCRL(CERTSignedCrl *crl) noexcept;

/* A CRL reference NSS handed out, destroyed unless passed on. */
using SignedCrlPtr = NssPtr<CERTSignedCrl, SEC_DestroyCrl>;

/*
 * SignedCRL_new_from_CERTSignedCRL for an owned reference: the new object
 * takes it over, or on failure it is destroyed.
 */
PyObject *SignedCRL_adopt(SignedCrlPtr crl) noexcept;

}  // namespace pkwrap

#endif
