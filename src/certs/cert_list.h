/*
 * cert_list.h: NSS certificate lists as tuples of Certificate.
 */
#ifndef PKWRAP_CERTS_CERT_LIST_H
#define PKWRAP_CERTS_CERT_LIST_H

#include <Python.h>
#include <cert.h>

namespace pkwrap {

/*
 * A tuple of Certificate, one per node of list in list order, each with a
 * reference of its own: the caller still destroys the list.  nullptr with
 * an exception.
 */
PyObject *cert_list_to_tuple(CERTCertList *list);

}  // namespace pkwrap

#endif
