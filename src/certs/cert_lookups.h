/*
 * cert_lookups.h: what a certificate look-up found, as Python sees it.
 * The module functions themselves are published through
 * cert_lookup_methods (certs/function_tables.h).
 */
#ifndef PKWRAP_CERTS_CERT_LOOKUPS_H
#define PKWRAP_CERTS_CERT_LOOKUPS_H

#include <Python.h>
#include <cert.h>

#include "core/nss_owners.h"

namespace pkwrap {

/*
 * The certificates of a list a look-up returned, as a tuple of Certificate
 * each holding a reference of its own; the list is destroyed on every
 * path.  No list means the look-up failed: NSPRError with the code it
 * left, or not_found when it left none (clear the code before the call).
 */
PyObject *found_cert_list(CertListPtr list, int not_found);

}  // namespace pkwrap

#endif
