/*
 * certificate_extension.h: the CertificateExtension type (one X.509
 * extension: OID, criticality, DER value), its C-side constructor, and the
 * tuple of extensions that certificates and requests hand out.
 */
#ifndef PKWRAP_EXTENSIONS_CERTIFICATE_EXTENSION_H
#define PKWRAP_EXTENSIONS_CERTIFICATE_EXTENSION_H

#include <Python.h>
#include <cert.h>

#include "core/export.h"

namespace pkwrap {

/*
 * Most extensions are listed and never looked at, so the OID and value
 * SecItems are made on first access (and kept: ext.value is ext.value).
 * Until then the octets live in the object (in small, when they fit, else
 * in one PyMem block it owns), and oid/value are items pointing there.
 * Once a SecItem exists it is the source: re-initialising it from Python
 * changes what the extension shows, as it always has.
 */
struct CertificateExtensionObject {
    PyObject_HEAD
    PyObject *py_oid;      /* SecItem of kind KindExtensionOid, once asked for */
    PyObject *py_value;    /* SecItem of kind KindExtensionValue, once asked for */
    unsigned char *octets; /* oid then value octets; nullptr for one made from Python */
    SECItem oid;           /* into octets, with the item type the extension had */
    SECItem value;
    int critical;
    /* Most extensions (key usage, basic constraints, key identifiers) fit. */
    unsigned char small[40];
};

extern PyTypeObject CertificateExtensionType;

/* A new CertificateExtension holding copies of the extension's items, or nullptr. */
/*
 * The lines of a CertificateExtension's format_lines(level) for the
 * extension with this OID, value and criticality, whether or not an object
 * holds it; 0 or -1.
 */
int append_extension_lines(PyObject *lines, int level, const SECItem *oid, const SECItem *value,
                           bool critical);
/* What NSS's BOOLEAN of the extension says (absent: not critical). */
bool extension_is_critical(const CERTCertExtension *extension) noexcept;

extern "C" PKWRAP_EXPORT PyObject *CertificateExtension_new_from_CERTCertExtension(
    const CERTCertExtension *extension);

/*
 * The extensions of a NULL-terminated array (null: none) as a tuple of
 * CertificateExtension, in order; nullptr with an exception.
 */
PyObject *cert_extensions_to_tuple(CERTCertExtension *const *extensions);

}  // namespace pkwrap

#endif
