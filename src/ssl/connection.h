/*
 * connection.h: one TLS connection over NSS, the part SSLSocket (over a
 * socket's descriptor) and SSLObject (over two ssl.MemoryBIO) share.
 */
#ifndef PKWRAP_SSL_CONNECTION_H
#define PKWRAP_SSL_CONNECTION_H

#include "common.h"
#include "context.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace pkssl {

struct BioBuffers;

enum class Op { handshake, read, write, shutdown };

/*
 * Ownership: the connection owns its SSL descriptor stack (fd) and, for a
 * socket, the descriptor below it; it holds a strong reference to its
 * context and to every context it has had (an SNI callback may switch it
 * while NSS still reads the old one's settings on this thread), and
 * borrows owner, the Python object that contains it.
 */
struct Connection {
    std::mutex op_lock;    // serialises NSS calls on fd
    // One write at a time, its waits included: a write that would block
    // leaves a byte in NSS that only the caller's next write may carry on
    // from (connection_write_lock).
    std::mutex write_lock;
    std::mutex attr_lock;  // guards context, contexts and session
    PRFileDesc *fd = nullptr;
    int os_fd = -1;        // the socket's descriptor; -1 over BIOs
    bool server_side = false;
    bool suppress_ragged_eofs = true;
    uint64_t generation = 0;
    PyObject *owner = nullptr;       // borrowed
    PyObject *context = nullptr;     // a ContextObject
    std::vector<PyObject *> contexts;  // the earlier ones
    PyObject *server_hostname = nullptr;  // str or None
    PyObject *session = nullptr;     // None or the Session given
    PyObject *pin_args = nullptr;    // the wincx NSS was given for fd
    Settings settings;
    std::atomic<double> timeout{-1};  // < 0 blocking, 0 non-blocking, else seconds
    std::atomic<bool> handshake_done{false};
    std::atomic<bool> close_notify{false};
    std::atomic<bool> shutdown_sent{false};
    std::atomic<unsigned long> busy_thread{0};
    // What the callbacks NSS ran left for the call that ran them (written
    // and read under op_lock, or by the thread that holds it).
    PRErrorCode verify_error = 0;
    PyObject *verify_log = nullptr;
    PyObject *callback_error_type = nullptr;
    PyObject *callback_error_value = nullptr;
    PyObject *callback_error_tb = nullptr;
    BioBuffers *bio = nullptr;

    Connection() = default;
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
};

/*
 * Puts SSL over bottom (which the connection then owns, even on failure)
 * and configures it from ctx.  With the GIL; -1 with an exception.
 */
int connection_open(Connection &c, PRFileDesc *bottom, ContextObject *ctx, bool server_side,
                    PyObject *server_hostname, PyObject *session) noexcept;

/*
 * Runs op until it completes, waiting (for a socket) as the timeout
 * says; a non-blocking socket or BIOs raise the standard library's
 * want-read or want-write errors instead.  The result of PR_Recv/PR_Send,
 * or 0; -1 with an exception.
 */
PRInt32 connection_io(Connection &c, Op op, void *buffer = nullptr, PRInt32 size = 0,
                      bool take_write_lock = true) noexcept;

/* The write lock taken (with the GIL released while it waits) for a run
 * of writes that must not interleave with another thread's: NSS keeps
 * back the last byte of a write that would block, and takes it only
 * from the start of the next write. */
std::unique_lock<std::mutex> connection_write_lock(Connection &c) noexcept;

/* Closes the SSL stack (close_notify when possible) and releases the
 * Python references; safe to call twice.  With the GIL. */
void connection_close(Connection &c) noexcept;

/* Releases the Python references (tp_clear and the deallocator). */
void connection_clear(Connection &c) noexcept;
int connection_traverse(Connection &c, visitproc visit, void *arg) noexcept;

/* -1 with the stale-object error or "closed" when fd cannot be used. */
int connection_usable(Connection &c) noexcept;

/* ---- what both kinds of object report ---- */
PyObject *connection_getpeercert(Connection &c, bool binary_form) noexcept;
PyObject *connection_peer_chain(Connection &c) noexcept;
PyObject *connection_version(Connection &c) noexcept;
PyObject *connection_cipher(Connection &c) noexcept;
PyObject *connection_shared_ciphers(Connection &c) noexcept;
PyObject *connection_alpn(Connection &c) noexcept;
PyObject *connection_pending(Connection &c) noexcept;
PyObject *connection_session(Connection &c) noexcept;
PyObject *connection_session_reused(Connection &c) noexcept;
PyObject *connection_ocsp_response(Connection &c) noexcept;
PyObject *connection_get_context(Connection &c) noexcept;
int connection_set_context(Connection &c, PyObject *value) noexcept;

/* The head SSLSocket and SSLObject share, for the methods they share. */
struct ConnectionObject {
    PyObject_HEAD
    Connection *conn;
};

/* Methods and getters of both kinds of object, listed in each one's
 * tables (defined in connection.cpp; self is a ConnectionObject). */
extern PyMethodDef connection_methods[];
extern PyGetSetDef connection_getset[];

/* A type's table: its own entries then the shared ones, joined once at
 * start-up (kept for the process). */
PyMethodDef *join_methods(const PyMethodDef *own, const PyMethodDef *shared) noexcept;
PyGetSetDef *join_getset(const PyGetSetDef *own, const PyGetSetDef *shared) noexcept;

}  // namespace pkssl

#endif
