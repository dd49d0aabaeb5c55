/*
 * init_context.h: the InitContext type, one NSS initialisation context
 * made by nss_init_context (init_context.cpp).
 */
#ifndef PKWRAP_LIFECYCLE_INIT_CONTEXT_H
#define PKWRAP_LIFECYCLE_INIT_CONTEXT_H

#include <Python.h>
#include <nss.h>

#include "core/nss_ref.h"

namespace pkwrap {

/*
 * context is NSS's record for this user of NSS, empty once it has been
 * shut down, in the NSS generation it was made in.  Any shutdown that ends
 * NSS frees every record, so a context from an older generation is no
 * longer there to be shut down.  The owner never gives the record back
 * itself: shutting a context down needs NSS held exclusively
 * (init_context.cpp), and the object then lets go of it (release()).
 */
struct InitContextObject {
    PyObject_HEAD
    NssRef<NSSInitContext, nullptr> context;
};

extern PyTypeObject InitContextType;

}  // namespace pkwrap

#endif
