/*
 * init_context.h: the InitContext type, one NSS initialisation context
 * made by nss_init_context (init_context.cpp).
 */
#ifndef PKWRAP_LIFECYCLE_INIT_CONTEXT_H
#define PKWRAP_LIFECYCLE_INIT_CONTEXT_H

#include <Python.h>
#include <nss.h>

#include <cstdint>

namespace pkwrap {

/*
 * context is NSS's record for this user of NSS, null once it has been shut
 * down; generation is the NSS generation it was made in.  Any shutdown
 * that ends NSS frees every record, so a context from an older generation
 * is no longer there to be shut down.
 */
struct InitContextObject {
    PyObject_HEAD
    NSSInitContext *context;
    std::uint64_t generation;
};

extern PyTypeObject InitContextType;

}  // namespace pkwrap

#endif
