/*
 * ssl_object.h: SSLObject, TLS over two ssl.MemoryBIO (sans I/O).
 */
#ifndef PKWRAP_SSL_SSL_OBJECT_H
#define PKWRAP_SSL_SSL_OBJECT_H

#include "context.h"

namespace pkssl {

extern PyTypeObject SSLObject_Type;

int ssl_object_init(PyObject *module) noexcept;

/* Context.wrap_bio's work. */
PyObject *SSLObject_wrap(ContextObject *ctx, PyObject *incoming, PyObject *outgoing,
                         bool server_side, PyObject *server_hostname, PyObject *session) noexcept;

}  // namespace pkssl

#endif
