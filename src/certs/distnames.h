/*
 * distnames.h: lists of CA distinguished names (CERTDistNames) to and from
 * Python sequences of SecItem (C-interface slots 8 and 9).
 */
#ifndef PKWRAP_CERTS_DISTNAMES_H
#define PKWRAP_CERTS_DISTNAMES_H

#include <Python.h>
#include <cert.h>

#include "core/nss_owners.h"

namespace pkwrap {

/* A tuple of SecItem of kind KindDerName, one per name; nullptr with an exception. */
extern "C" PyObject *cert_distnames_new_from_CERTDistNames(const CERTDistNames *names) noexcept;

/*
 * The names of a list or tuple of SecItem of kind KindDerName, copied into
 * a record of its own arena that the caller frees with CERT_FreeDistNames;
 * nullptr with an exception.
 */
extern "C" CERTDistNames *cert_distnames_as_CERTDistNames(PyObject *sequence) noexcept;

using DistNamesPtr = NssPtr<CERTDistNames, CERT_FreeDistNames>;

}  // namespace pkwrap

#endif
