/*
 * certificate.h: the Certificate type (one NSS CERTCertificate), its
 * C-side constructor, and the reference that every use of one takes.
 */
#ifndef PKWRAP_CERTS_CERTIFICATE_H
#define PKWRAP_CERTS_CERTIFICATE_H

#include <Python.h>
#include <cert.h>

#include <cstdint>

#include "core/nss_owners.h"
#include "core/nss_ref.h"
#include "items/hex.h"

namespace pkwrap {

struct CertificateObject {
    PyObject_HEAD
    /* one owned reference; empty until initialised */
    NssRef<CERTCertificate, CERT_DestroyCertificate> cert;
    bool read_only;           /* decoded by Certificate.decode, in no database */
    bool have_fingerprints;   /* fingerprints holds cert's */
    Fingerprints fingerprints; /* those its text shows, once computed */
};

extern PyTypeObject CertificateType;

inline bool Certificate_Check(PyObject *obj) { return PyObject_TypeCheck(obj, &CertificateType); }

/*
 * A new Certificate around cert (C-interface slot 5).  With add_reference
 * the object takes a reference of its own (CERT_DupCertificate) and the
 * caller keeps its one; without, the object adopts the caller's reference
 * on success.  On failure (nullptr with an exception) nothing was taken:
 * the caller still owns its reference either way.
 */
extern "C" PyObject *Certificate_new_from_CERTCertificate(CERTCertificate *cert,
                                                          PRBool add_reference);

/*
 * A reference of the caller's own to the certificate self holds, for the
 * length of one call: __init__ may replace (and release) the object's
 * certificate whenever Python code runs, a garbage collection included.
 * Empty with ValueError "<type> is uninitialized" for an object never
 * initialised, or with ValueError when its certificate belongs to an NSS
 * that has since been shut down.
 */
CertPtr certificate_reference(PyObject *self) noexcept;

/*
 * The same for what needs the certificate in NSS's databases (verifying,
 * building its chain, its trust, nicknames): empty with ValueError for a
 * certificate decoded for reading only (Certificate.decode), whose issuer
 * NSS would look up through a database it does not have.
 */
CertPtr imported_certificate_reference(PyObject *self) noexcept;

}  // namespace pkwrap

#endif
