/*
 * session.h: Session, what a connection reports of its TLS session.
 */
#ifndef PKWRAP_SSL_SESSION_H
#define PKWRAP_SSL_SESSION_H

#include "common.h"

namespace pkssl {

extern PyTypeObject Session_Type;

int session_init(PyObject *module) noexcept;

/* A Session describing the channel's session. */
PyObject *Session_new(const SSLChannelInfo &info) noexcept;

}  // namespace pkssl

#endif
