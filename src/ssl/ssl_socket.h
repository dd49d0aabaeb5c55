/*
 * ssl_socket.h: SSLSocket, TLS over a connected Python socket.
 */
#ifndef PKWRAP_SSL_SSL_SOCKET_H
#define PKWRAP_SSL_SSL_SOCKET_H

#include "context.h"

namespace pkssl {

extern PyTypeObject SSLSocket_Type;

int ssl_socket_init(PyObject *module) noexcept;

/* Context.wrap_socket's work. */
PyObject *SSLSocket_wrap(ContextObject *ctx, PyObject *sock, bool server_side,
                         PyObject *server_hostname, bool do_handshake, bool suppress_ragged_eofs,
                         PyObject *session) noexcept;

/* The checks wrap_socket and wrap_bio share: the side against the
 * context's protocol, the host name against check_hostname. */
int check_side(ContextObject *ctx, bool server_side, PyObject *server_hostname) noexcept;

}  // namespace pkssl

#endif
