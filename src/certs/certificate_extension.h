/*
 * certificate_extension.h: the CertificateExtension type (one X.509
 * extension: OID, criticality, DER value), its C-side constructor, and the
 * tuple of extensions that certificates and requests hand out.
 */
#ifndef PKWRAP_CERTS_CERTIFICATE_EXTENSION_H
#define PKWRAP_CERTS_CERTIFICATE_EXTENSION_H

#include <Python.h>
#include <cert.h>

#include "core/export.h"

namespace pkwrap {

struct CertificateExtensionObject {
    PyObject_HEAD
    PyObject *py_oid;    /* SecItem of kind KindExtensionOid; nullptr for one made from Python */
    PyObject *py_value;  /* SecItem of kind KindExtensionValue */
    int critical;
};

extern PyTypeObject CertificateExtensionType;

/* A new CertificateExtension holding copies of the extension's items, or nullptr. */
extern "C" PKWRAP_EXPORT PyObject *CertificateExtension_new_from_CERTCertExtension(
    const CERTCertExtension *extension);

/*
 * The extensions of a NULL-terminated array (null: none) as a tuple of
 * CertificateExtension, in order; nullptr with an exception.
 */
PyObject *cert_extensions_to_tuple(CERTCertExtension *const *extensions);

}  // namespace pkwrap

#endif
