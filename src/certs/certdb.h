/*
 * certdb.h: the CertDB type (a view of one of NSS's certificate database
 * handles), its C-side constructor and the CertDB-or-None converter.
 */
#ifndef PKWRAP_CERTS_CERTDB_H
#define PKWRAP_CERTS_CERTDB_H

#include <Python.h>
#include <cert.h>

#include "core/export.h"
#include "core/nss_ref.h"

namespace pkwrap {

struct CertDBObject {
    PyObject_HEAD
    /* borrowed from NSS, never closed here; empty for a CertDB made from Python */
    NssRef<CERTCertDBHandle, nullptr> handle;
};

extern PyTypeObject CertDBType;

inline bool CertDB_Check(PyObject *obj) { return PyObject_TypeCheck(obj, &CertDBType); }

/* A new CertDB viewing handle; nullptr only when allocation fails. */
extern "C" PKWRAP_EXPORT PyObject *CertDB_new_from_CERTCertDBHandle(CERTCertDBHandle *handle);

/*
 * "O&" converter: a CertDB (or subclass) gives the object (borrowed), None
 * gives nullptr; anything else is TypeError "must be CertDB or None, not
 * <type>".  Acquires nothing.  out: CertDBObject **
 */
extern "C" int certdb_or_none_param(PyObject *obj, CertDBObject **out) noexcept;

/*
 * The handle to pass to NSS for a converted CertDB-or-None argument: the
 * object's own handle, or CERT_GetDefaultCertDB() for None.  A CertDB made
 * from Python has no handle, one made before NSS was last shut down holds a
 * handle NSS has freed, and NSS may have no default one: nullptr with an
 * exception then, so that no such handle reaches NSS.
 */
CERTCertDBHandle *certdb_handle_or_default(CertDBObject *certdb) noexcept;

}  // namespace pkwrap

#endif
