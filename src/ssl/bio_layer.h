/*
 * bio_layer.h: the NSPR layers below NSS's SSL layer: one that reads and
 * writes byte buffers (for SSLObject over ssl.MemoryBIO), and one over a
 * socket that keeps close_notify from shutting the socket down.
 */
#ifndef PKWRAP_SSL_BIO_LAYER_H
#define PKWRAP_SSL_BIO_LAYER_H

#include "common.h"

#include <string>

namespace pkssl {

/* The bytes between NSS and the two MemoryBIO: filled from incoming
 * before each NSS call, drained into outgoing after it, so that NSS
 * itself never calls into Python. */
struct BioBuffers {
    std::string in;
    size_t in_pos = 0;
    bool in_eof = false;
    std::string out;
    PyObject *incoming = nullptr;  // owned
    PyObject *outgoing = nullptr;  // owned
};

/* A bottom layer over buffers (borrowed: they outlive the layer); NULL
 * with NSPR's error set. */
PRFileDesc *bio_layer_new(BioBuffers *buffers) noexcept;

/* Pushes the socket guard onto a TCP descriptor; PR_FAILURE with NSPR's
 * error set. */
PRStatus socket_guard_push(PRFileDesc *tcp) noexcept;

/* Moves what incoming holds into the buffers, and what NSS wrote into
 * outgoing.  With the GIL; -1 with an exception. */
int bio_fill(BioBuffers &b) noexcept;
int bio_flush(BioBuffers &b) noexcept;

}  // namespace pkssl

#endif
