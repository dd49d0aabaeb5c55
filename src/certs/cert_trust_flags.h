/*
 * cert_trust_flags.h: the names of the bits of NSS's certificate trust
 * flag words (SSL, email, object signing).
 */
#ifndef PKWRAP_CERTS_CERT_TRUST_FLAGS_H
#define PKWRAP_CERTS_CERT_TRUST_FLAGS_H

#include <Python.h>

namespace pkwrap {

/*
 * The trust bits set in flags as a sorted list of values (AsEnum), names
 * (AsEnumName) or descriptions (AsEnumDescription); bits without a name
 * come last as one "unknown bit flags %#x" text.  ValueError
 * "Unsupported representation kind (%d)" for any other kind.
 */
PyObject *cert_trust_flags_to_list(unsigned int flags, int repr_kind);

}  // namespace pkwrap

#endif
