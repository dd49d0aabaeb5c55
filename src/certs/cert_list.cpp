/*
 * cert_list.cpp: NSS certificate lists (lookups, chains) as tuples of
 * Certificate.
 */
#include "certs/cert_list.h"
#include "certs/certificate.h"

#include "core/core.h"

#include <secerr.h>

namespace pkwrap {

// Sizes a tuple by a first walk over the NSS list and fills it on a second, so an empty list gives
// an empty tuple and a null one an exception.
PyObject *cert_list_to_tuple(CERTCertList *list)
{
    if (list == nullptr)
        return set_null_argument_error();
    Py_ssize_t n = 0;
    for (CERTCertListNode *node = CERT_LIST_HEAD(list); !CERT_LIST_END(node, list);
         node = CERT_LIST_NEXT(node))
        ++n;
    PyRef tuple = PyRef::steal(PyTuple_New(n));
    if (!tuple)
        return nullptr;
    Py_ssize_t i = 0;
    // The bound on i keeps the second walk inside the tuple sized by the first.
    for (CERTCertListNode *node = CERT_LIST_HEAD(list); !CERT_LIST_END(node, list) && i < n;
         node = CERT_LIST_NEXT(node), ++i) {
        PyObject *cert = Certificate_new_from_CERTCertificate(node->cert, PR_TRUE);
        if (cert == nullptr)
            return nullptr;
        // The tuple takes over the reference to cert. On an earlier return PyRef drops a partly
        // filled tuple, whose unset slots are null, which tuple deallocation accepts.
        PyTuple_SET_ITEM(tuple.get(), i, cert);
    }
    return tuple.release();
}

}  // namespace pkwrap
