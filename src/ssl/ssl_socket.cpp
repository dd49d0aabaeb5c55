/*
 * ssl_socket.cpp: SSLSocket, TLS over a connected Python socket.
 *
 * The SSLSocket keeps the socket it was given and runs NSS over a
 * duplicate of its descriptor, imported into NSPR and always
 * non-blocking: connection_io waits with poll() as the timeout says.  The
 * socket answers what is not TLS (getpeername, setsockopt, family...) and
 * comes back from unwrap().  makefile() is the socket module's own,
 * which reads and writes through recv_into and send and counts its files
 * in _io_refs, so that close() waits for the last of them as a socket's
 * does.
 */
#include "ssl_socket.h"

#include "bio_layer.h"
#include "connection.h"
#include "errors.h"
#include "session.h"

#include <structmember.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <private/pprio.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pkssl {

namespace {

// Carries a Python socket's calls over one TLS connection, built by SSLSocket_wrap() from a stream
// socket. Receiving goes through read_bytes() or read_into(), sending through send_once() or the
// loop in sendall, and all of these end in connection_io(), which returns a negative count once an
// exception is set. Ending is shared between close(), unwrap() and _decref_socketios(), which
// agree through closed, io_refs and sock under the object's critical section. Calls that are not
// TLS take their own reference to sock and run on it outside that section.
struct SSLSocketObject {
    PyObject_HEAD
    Connection *conn;
    PyObject *sock;  // the socket given, None once handed back
    PyObject *weakrefs;
    // How many makefile() files are still open; Python's socket code raises it through the member
    // _io_refs.
    int io_refs;
    // Set by close() and by unwrap(). It records the wish to close; the closing itself waits until
    // io_refs is down to 0.
    bool closed;
};

SSLSocketObject *as_socket(PyObject *self) noexcept { return reinterpret_cast<SSLSocketObject *>(self); }
Connection &conn_of(PyObject *self) noexcept { return *as_socket(self)->conn; }
/* The count the member _io_refs shows, which Python code changes atomically. */
std::atomic_ref<int> io_refs(SSLSocketObject *s) noexcept { return std::atomic_ref<int>(s->io_refs); }

int SSLSocket_traverse(PyObject *self, visitproc visit, void *arg) noexcept
{
    SSLSocketObject *s = as_socket(self);
    Py_VISIT(s->sock);
    // conn is still null in an object whose wrapping failed early.
    return s->conn != nullptr ? connection_traverse(*s->conn, visit, arg) : 0;
}

int SSLSocket_clear(PyObject *self) noexcept
{
    SSLSocketObject *s = as_socket(self);
    if (s->conn != nullptr)
        connection_clear(*s->conn);
    // Leaves sock null, which socket_reference() treats like the None that unwrap() puts there.
    Py_CLEAR(s->sock);
    return 0;
}

// Ends the connection, then closes the socket if the object still has it. It can run more than
// once, since a repeated close() comes here again. After unwrap() sock is None, so the socket that
// was handed back stays open.
void real_close(SSLSocketObject *s) noexcept
{
    if (s->conn != nullptr)
        connection_close(*s->conn);
    if (s->sock != nullptr && s->sock != Py_None) {
        PyRef r = PyRef::steal(PyObject_CallMethod(s->sock, "close", nullptr));
        // The function returns nothing and also runs from dealloc, so an error from the socket's
        // close() is reported as unraisable and goes no further.
        if (!r)
            PyErr_WriteUnraisable(s->sock);
    }
}

void SSLSocket_dealloc(PyObject *self) noexcept
{
    // A failed wrap drops the half-made object with its exception set.
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    SSLSocketObject *s = as_socket(self);
    PyObject_GC_UnTrack(self);
    if (s->weakrefs != nullptr)
        PyObject_ClearWeakRefs(self);
    // The order matters: real_close() needs sock, which SSLSocket_clear() drops, and both use
    // conn, which is deleted last.
    real_close(s);
    SSLSocket_clear(self);
    delete s->conn;
    s->conn = nullptr;
    Py_TYPE(self)->tp_free(self);
    PyErr_Restore(type, value, tb);
}

/* ---- buffers ---- */

/* A contiguous buffer of data to send, released with the object. */
struct Buffer {
    Py_buffer view{};
    // Tells the destructor whether there is a view to release; it stays false when get() fails.
    bool held = false;
    ~Buffer()
    {
        if (held)
            PyBuffer_Release(&view);
    }
    // Readers ask with PyBUF_WRITABLE and senders with PyBUF_SIMPLE. Call it once per Buffer: a
    // second success would overwrite the first view without releasing it. On failure Python has
    // set the exception.
    bool get(PyObject *obj, int flags) noexcept
    {
        held = PyObject_GetBuffer(obj, &view, flags) == 0;
        return held;
    }
};

// Cuts a length to what a PRInt32 can carry: 5000 stays 5000, and 3000000000 becomes 2147483647.
// Callers cope with the shorter count by looping or by returning it.
PRInt32 chunk(Py_ssize_t n) noexcept { return n > 0x7fffffff ? 0x7fffffff : static_cast<PRInt32>(n); }

/* recv / read into a new bytes object of at most n bytes. */
PyObject *read_bytes(Connection &c, Py_ssize_t n) noexcept
{
    if (n < 0) {
        PyErr_SetString(PyExc_ValueError, "size should not be negative");
        return nullptr;
    }
    PyObject *bytes = PyBytes_FromStringAndSize(nullptr, n);
    if (bytes == nullptr)
        return nullptr;
    // A zero-length request returns b'' without running the connection, so it neither waits nor
    // reports the end of the stream.
    if (n == 0)
        return bytes;
    PRInt32 got = connection_io(c, Op::read, PyBytes_AS_STRING(bytes), chunk(n));
    if (got < 0) {
        Py_DECREF(bytes);
        return nullptr;
    }
    // Shrinks the object to the bytes that arrived, so a request for 1024 that got 200 returns 200
    // bytes, and a read of 0 returns b''. On failure Python has already freed the object.
    if (got != n && _PyBytes_Resize(&bytes, got) < 0)
        return nullptr;
    return bytes;
}

// Reads once into the caller's buffer and returns the count. The Buffer releases the view on each
// way out, errors included.
PyObject *read_into(Connection &c, PyObject *buffer, Py_ssize_t n) noexcept
{
    Buffer b;
    if (!b.get(buffer, PyBUF_WRITABLE))
        return nullptr;
    if (n < 0) {
        PyErr_SetString(PyExc_ValueError, "negative buffersize in recv_into");
        return nullptr;
    }
    // nbytes 0, the default of recv_into(), means the whole buffer, and a larger value is cut to
    // it: for 512 bytes of room, 0 and 1024 both ask for 512, and 100 asks for 100.
    if (n == 0 || n > b.view.len)
        n = b.view.len;
    if (n == 0)
        return PyLong_FromLong(0);
    PRInt32 got = connection_io(c, Op::read, b.view.buf, chunk(n));
    return got < 0 ? nullptr : PyLong_FromLong(got);
}

// Flags such as MSG_PEEK act on the raw byte stream and have no counterpart in a TLS read or
// write, so anything but 0 is refused. Callers test this after || behind the argument parsing, so
// it runs with flags filled in and does not replace a parsing error.
int check_flags(PyObject *self, int flags, const char *call) noexcept
{
    if (flags != 0) {
        PyErr_Format(PyExc_ValueError, "non-zero flags not allowed in calls to %s() on %s", call,
                     Py_TYPE(self)->tp_name);
        return -1;
    }
    return 0;
}

/* ---- methods ---- */

PyObject *SSLSocket_do_handshake(PyObject *self, PyObject *args, PyObject *kwds) noexcept
{
    static const char *kwlist[] = {"block", nullptr};
    int block = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|p:do_handshake", const_cast<char **>(kwlist),
                                     &block))
        return nullptr;
    if (connection_io(conn_of(self), Op::handshake) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

PyObject *SSLSocket_recv(PyObject *self, PyObject *args, PyObject *kwds) noexcept
{
    static const char *kwlist[] = {"buflen", "flags", nullptr};
    Py_ssize_t n = 1024;
    int flags = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|ni:recv", const_cast<char **>(kwlist), &n,
                                     &flags) ||
        check_flags(self, flags, "recv") < 0)
        return nullptr;
    return read_bytes(conn_of(self), n);
}

PyObject *SSLSocket_recv_into(PyObject *self, PyObject *args, PyObject *kwds) noexcept
{
    static const char *kwlist[] = {"buffer", "nbytes", "flags", nullptr};
    PyObject *buffer;
    Py_ssize_t n = 0;
    int flags = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O|ni:recv_into", const_cast<char **>(kwlist),
                                     &buffer, &n, &flags) ||
        check_flags(self, flags, "recv_into") < 0)
        return nullptr;
    return read_into(conn_of(self), buffer, n);
}

PyObject *SSLSocket_read(PyObject *self, PyObject *args, PyObject *kwds) noexcept
{
    static const char *kwlist[] = {"len", "buffer", nullptr};
    Py_ssize_t n = 1024;
    PyObject *buffer = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|nO:read", const_cast<char **>(kwlist), &n,
                                     &buffer))
        return nullptr;
    // With a buffer, len takes the part of nbytes, so the default of 1024 also limits the read: a
    // 4096-byte buffer gets at most 1024 bytes unless len says otherwise.
    if (buffer != Py_None)
        return read_into(conn_of(self), buffer, n);
    return read_bytes(conn_of(self), n);
}

// Makes one attempt and returns its count, which may be less than the data given; sending the rest
// is left to the caller. Empty data returns 0 without running the connection.
PyObject *send_once(PyObject *self, PyObject *data) noexcept
{
    Buffer b;
    if (!b.get(data, PyBUF_SIMPLE))
        return nullptr;
    if (b.view.len == 0)
        return PyLong_FromLong(0);
    PRInt32 sent = connection_io(conn_of(self), Op::write, b.view.buf, chunk(b.view.len));
    return sent < 0 ? nullptr : PyLong_FromLong(sent);
}

PyObject *SSLSocket_send(PyObject *self, PyObject *args, PyObject *kwds) noexcept
{
    static const char *kwlist[] = {"data", "flags", nullptr};
    PyObject *data;
    int flags = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O|i:send", const_cast<char **>(kwlist), &data,
                                     &flags) ||
        check_flags(self, flags, "send") < 0)
        return nullptr;
    return send_once(self, data);
}

PyObject *SSLSocket_write(PyObject *self, PyObject *data) noexcept { return send_once(self, data); }

PyObject *SSLSocket_sendall(PyObject *self, PyObject *args, PyObject *kwds) noexcept
{
    static const char *kwlist[] = {"data", "flags", nullptr};
    PyObject *data;
    int flags = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O|i:sendall", const_cast<char **>(kwlist),
                                     &data, &flags) ||
        check_flags(self, flags, "sendall") < 0)
        return nullptr;
    // Declared before the lock below, so on return the lock is given up first and the view is
    // released after it.
    Buffer b;
    if (!b.get(data, PyBUF_SIMPLE))
        return nullptr;
    Py_ssize_t done = 0;
    // All of it before another thread's data (see connection_write_lock).
    std::unique_lock<std::mutex> writing = connection_write_lock(conn_of(self));
    // The write lock is held across all the passes, and connection_io() is told so with the last
    // argument false, where send_once() leaves the default. Empty data skips the loop.
    while (done < b.view.len) {
        PRInt32 sent = connection_io(conn_of(self), Op::write,
                                     static_cast<char *>(b.view.buf) + done,
                                     chunk(b.view.len - done), false);
        // Earlier passes may already have sent data, and the exception does not say how much, as
        // with a plain socket's sendall().
        if (sent < 0)
            return nullptr;
        done += sent;
    }
    Py_RETURN_NONE;
}

/* close_notify both ways: ours sent, the peer's read (what comes before it
 * is dropped; an end without it is taken as the peer's answer). */
int shutdown_tls(Connection &c) noexcept
{
    // If the wait below fails, for instance on a timeout, the flag lets a later unwrap() go on
    // with the reading and not send close_notify again.
    if (!c.shutdown_sent) {
        if (connection_io(c, Op::shutdown) < 0)
            return -1;
        c.shutdown_sent = true;
    }
    char scratch[4096];
    while (!c.close_notify) {
        PRInt32 got = connection_io(c, Op::read, scratch, sizeof scratch);
        if (got < 0)
            return -1;
        if (got == 0)
            break;
    }
    return 0;
}

PyObject *SSLSocket_unwrap(PyObject *self, PyObject *) noexcept
{
    SSLSocketObject *s = as_socket(self);
    Connection &c = conn_of(self);
    // While shutting down, an end of the stream without close_notify must read as 0 and not raise,
    // whatever the caller chose when wrapping. The choice is put back before the result is tested,
    // so a failed unwrap() leaves it unchanged.
    bool saved = c.suppress_ragged_eofs;
    c.suppress_ragged_eofs = true;
    int rv = shutdown_tls(c);
    c.suppress_ragged_eofs = saved;
    if (rv < 0)
        return nullptr;
    PyObject *sock;
    {
        // Ending the connection and taking the socket out happen as one step for other threads:
        // socket_reference() sees either the socket with its connection or None.
        CriticalSection locked(self);
        connection_close(c);
        // The object's reference moves to this local, so there is no new reference and no release;
        // sock then gets a reference to None. With closed set, a file closed later may still reach
        // real_close(), which finds None and leaves the caller's socket open.
        sock = s->sock;
        s->sock = Py_NewRef(Py_None);
        s->closed = true;
    }
    // NSPR made the descriptor non-blocking, which the socket shares: its
    // own timeout is put back.
    PyRef timeout = PyRef::steal(PyObject_CallMethod(sock, "gettimeout", nullptr));
    // Setting the same value again is what makes Python switch the descriptor's mode: a socket
    // with a timeout of None becomes blocking again.
    PyRef reset = timeout ? PyRef::steal(PyObject_CallMethod(sock, "settimeout", "O", timeout.get()))
                          : PyRef();
    // The object has already given the socket up, so the reference held here must be released.
    if (!reset) {
        Py_DECREF(sock);
        return nullptr;
    }
    return sock;
}

// Marks the object closed and closes it at once if no makefile() file is open. With _io_refs at 1,
// only closed is set, and _decref_socketios() does the closing when that file goes.
PyObject *SSLSocket_close(PyObject *self, PyObject *) noexcept
{
    SSLSocketObject *s = as_socket(self);
    CriticalSection locked(self);
    s->closed = true;
    if (io_refs(s).load(std::memory_order_relaxed) <= 0)
        real_close(s);
    Py_RETURN_NONE;
}

// Called by Python's socket file object when it is closed. It takes one from the count, and does
// the closing that close() put off once the count is 0.
PyObject *SSLSocket_decref_socketios(PyObject *self, PyObject *) noexcept
{
    SSLSocketObject *s = as_socket(self);
    CriticalSection locked(self);
    std::atomic_ref<int> refs = io_refs(s);
    int n = refs.load(std::memory_order_relaxed);
    // A failed exchange loads the current count into n and tries again, so a change made meanwhile
    // from Python is not lost. The test n > 0 keeps an extra call from taking the count below
    // zero.
    while (n > 0 && !refs.compare_exchange_weak(n, n - 1, std::memory_order_relaxed))
        ;
    if (s->closed && refs.load(std::memory_order_relaxed) <= 0)
        real_close(s);
    Py_RETURN_NONE;
}

PyObject *SSLSocket_makefile(PyObject *self, PyObject *args, PyObject *kwds) noexcept
{
    // makefile is looked up on the class socket.socket, which gives a plain function that accepts
    // this object as its self though it is no socket.socket. Each lookup runs only if the one
    // before succeeded, so one test covers all three.
    PyRef socket_module = PyRef::steal(PyImport_ImportModule("socket"));
    PyRef cls = socket_module ? PyRef::steal(PyObject_GetAttrString(socket_module.get(), "socket"))
                              : PyRef();
    PyRef makefile = cls ? PyRef::steal(PyObject_GetAttrString(cls.get(), "makefile")) : PyRef();
    if (!makefile)
        return nullptr;
    Py_ssize_t n = PyTuple_GET_SIZE(args);
    // The positional arguments move up by one to make room for self: makefile('rb', 0) becomes the
    // tuple (self, 'rb', 0). PyTuple_SET_ITEM steals a reference, hence Py_NewRef for each item.
    PyRef full = PyRef::steal(PyTuple_New(n + 1));
    if (!full)
        return nullptr;
    PyTuple_SET_ITEM(full.get(), 0, Py_NewRef(self));
    for (Py_ssize_t i = 0; i < n; i++)
        PyTuple_SET_ITEM(full.get(), i + 1, Py_NewRef(PyTuple_GET_ITEM(args, i)));
    return PyObject_Call(makefile.get(), full.get(), kwds);
}

// Stores None as -1, which means waiting without limit, 0 as non-blocking, and a positive number
// as seconds. Just the connection's timeout changes; the wrapped socket keeps its own, which
// unwrap() applies again.
PyObject *SSLSocket_settimeout(PyObject *self, PyObject *value) noexcept
{
    double t = -1;
    if (value != Py_None) {
        t = PyFloat_AsDouble(value);
        // -1 is also a number a caller may pass, so PyErr_Occurred() tells a failed conversion
        // from a real -1, which the range check then refuses.
        if (t == -1 && PyErr_Occurred())
            return nullptr;
        // NaN compares false with everything, so t < 0 alone would let it through.
        if (t < 0 || std::isnan(t)) {
            PyErr_SetString(PyExc_ValueError, "Timeout value out of range");
            return nullptr;
        }
    }
    conn_of(self).timeout = t;
    Py_RETURN_NONE;
}

PyObject *SSLSocket_gettimeout(PyObject *self, PyObject *) noexcept
{
    double t = conn_of(self).timeout;
    if (t < 0)
        Py_RETURN_NONE;
    return PyFloat_FromDouble(t);
}

PyObject *SSLSocket_setblocking(PyObject *self, PyObject *flag) noexcept
{
    int on = PyObject_IsTrue(flag);
    if (on < 0)
        return nullptr;
    // The same values that settimeout(None) and settimeout(0) store.
    conn_of(self).timeout = on ? -1 : 0;
    Py_RETURN_NONE;
}

PyObject *SSLSocket_getblocking(PyObject *self, PyObject *) noexcept
{
    // Anything but 0 blocks, be it the -1 of no limit or a positive number of seconds.
    return PyBool_FromLong(conn_of(self).timeout.load() != 0);
}

/*
 * A reference of the caller's own to the socket given, or nullptr while
 * there is none (with connected, also once the connection has ended).
 * Taken under the object's critical section, the one unwrap() and close()
 * hold while they end the connection and hand the socket on.
 */
PyRef socket_reference(PyObject *self, bool connected = false) noexcept
{
    CriticalSection locked(self);
    PyObject *sock = as_socket(self)->sock;
    if (sock == nullptr || sock == Py_None || (connected && conn_of(self).fd == nullptr))
        return PyRef();
    // The reference is taken while the section is held, so unwrap() cannot hand the socket on
    // between the test and the count. The caller then uses the socket without the section.
    return PyRef::steal(Py_NewRef(sock));
}

// Gives the descriptor of the socket that was wrapped, not of the duplicate NSS works on: if the
// socket has 7 and the duplicate is 9, this is 7. It asks for a live connection, so the answer is
// -1 as soon as conn's fd is null.
PyObject *SSLSocket_fileno(PyObject *self, PyObject *) noexcept
{
    PyRef sock = socket_reference(self, true);
    if (!sock)
        return PyLong_FromLong(-1);
    return PyObject_CallMethod(sock.get(), "fileno", nullptr);
}

PyObject *SSLSocket_enter(PyObject *self, PyObject *) noexcept { return Py_NewRef(self); }

// The exception details are ignored and close()'s None is returned, which is false, so an
// exception from the with block carries on.
PyObject *SSLSocket_exit(PyObject *self, PyObject *) noexcept { return SSLSocket_close(self, nullptr); }

/* What is not TLS comes from the socket itself; OSError EBADF once it is handed back. */
PyRef wrapped_socket(PyObject *self) noexcept
{
    PyRef sock = socket_reference(self);
    if (!sock) {
        // PyErr_SetFromErrno builds the OSError from errno, which no system call has set here.
        errno = EBADF;
        PyErr_SetFromErrno(PyExc_OSError);
    }
    return sock;
}

// Named arrays, because a string literal cannot be a template argument and an array with static
// storage can. Each name gives SSLSocket_pass_call or SSLSocket_pass_get a function of its own.
constexpr char getpeername_name[] = "getpeername";
constexpr char getsockname_name[] = "getsockname";
constexpr char setsockopt_name[] = "setsockopt";
constexpr char getsockopt_name[] = "getsockopt";
constexpr char shutdown_name[] = "shutdown";
constexpr char family_name[] = "family";
constexpr char type_name[] = "type";
constexpr char proto_name[] = "proto";

// Looks the method up on the socket and calls it with the positional arguments as they came, so
// checking them and raising errors is the socket's work. The local reference keeps the socket
// alive during the call, even if another thread unwraps or closes this object.
template <const char *Name>
PyObject *SSLSocket_pass_call(PyObject *self, PyObject *args) noexcept
{
    PyRef sock = wrapped_socket(self);
    if (!sock)
        return nullptr;
    PyRef method = PyRef::steal(PyObject_GetAttrString(sock.get(), Name));
    return method ? PyObject_Call(method.get(), args, nullptr) : nullptr;
}

template <const char *Name>
PyObject *SSLSocket_pass_get(PyObject *self, void *) noexcept
{
    PyRef sock = wrapped_socket(self);
    return sock ? PyObject_GetAttrString(sock.get(), Name) : nullptr;
}

// ssl_socket_init() joins this table with connection_methods. _decref_socketios is spelled as
// Python's socket module calls it, so the name must stay.
PyMethodDef own_methods[] = {
    {"do_handshake", as_method(entry<SSLSocket_do_handshake>),
     METH_VARARGS | METH_KEYWORDS, "do_handshake($self, /, block=False)\n--\n\nRuns the TLS handshake."},
    {"recv", as_method(entry<SSLSocket_recv>), METH_VARARGS | METH_KEYWORDS,
     "recv($self, /, buflen=1024, flags=0)\n--\n\nUp to buflen bytes; b'' at the end."},
    {"recv_into", as_method(entry<SSLSocket_recv_into>),
     METH_VARARGS | METH_KEYWORDS,
     "recv_into($self, /, buffer, nbytes=0, flags=0)\n--\n\nReads into buffer; the count read."},
    {"read", as_method(entry<SSLSocket_read>), METH_VARARGS | METH_KEYWORDS,
     "read($self, /, len=1024, buffer=None)\n--\n\nBytes read, or the count read into buffer."},
    {"send", as_method(entry<SSLSocket_send>), METH_VARARGS | METH_KEYWORDS,
     "send($self, /, data, flags=0)\n--\n\nSends some of data; the count sent."},
    {"sendall", as_method(entry<SSLSocket_sendall>),
     METH_VARARGS | METH_KEYWORDS, "sendall($self, /, data, flags=0)\n--\n\nSends all of data."},
    {"write", entry<SSLSocket_write>, METH_O, "write($self, data, /)\n--\n\nThe same as send(data)."},
    {"unwrap", entry<SSLSocket_unwrap>, METH_NOARGS,
     "unwrap($self, /)\n--\n\nEnds TLS with close_notify; the plain socket."},
    {"close", entry<SSLSocket_close>, METH_NOARGS, "close($self, /)\n--\n\nCloses the connection."},
    {"_decref_socketios", entry<SSLSocket_decref_socketios>, METH_NOARGS, nullptr},
    {"makefile", as_method(entry<SSLSocket_makefile>),
     METH_VARARGS | METH_KEYWORDS,
     "makefile($self, /, mode='r', buffering=None, *, encoding=None, errors=None, newline=None)\n--\n\n"
     "A file object over the connection, as socket.makefile."},
    {"settimeout", entry<SSLSocket_settimeout>, METH_O,
     "settimeout($self, value, /)\n--\n\nSeconds, 0 for non-blocking, None to block."},
    {"gettimeout", entry<SSLSocket_gettimeout>, METH_NOARGS, "gettimeout($self, /)\n--\n\nThe timeout."},
    {"setblocking", entry<SSLSocket_setblocking>, METH_O,
     "setblocking($self, flag, /)\n--\n\nBlocking (no timeout) or non-blocking."},
    {"getblocking", entry<SSLSocket_getblocking>, METH_NOARGS,
     "getblocking($self, /)\n--\n\nWhether calls block."},
    {"fileno", entry<SSLSocket_fileno>, METH_NOARGS,
     "fileno($self, /)\n--\n\nThe socket's descriptor, -1 once closed."},
    {"getpeername", entry<SSLSocket_pass_call<getpeername_name>>, METH_VARARGS,
     "getpeername($self, /)\n--\n\nThe socket's getpeername()."},
    {"getsockname", entry<SSLSocket_pass_call<getsockname_name>>, METH_VARARGS,
     "getsockname($self, /)\n--\n\nThe socket's getsockname()."},
    {"setsockopt", entry<SSLSocket_pass_call<setsockopt_name>>, METH_VARARGS,
     "setsockopt($self, /, *args)\n--\n\nThe socket's setsockopt()."},
    {"getsockopt", entry<SSLSocket_pass_call<getsockopt_name>>, METH_VARARGS,
     "getsockopt($self, /, *args)\n--\n\nThe socket's getsockopt()."},
    {"shutdown", entry<SSLSocket_pass_call<shutdown_name>>, METH_VARARGS,
     "shutdown($self, how, /)\n--\n\nShuts the socket down (TLS is not ended: see unwrap)."},
    {"__enter__", entry<SSLSocket_enter>, METH_NOARGS, nullptr},
    {"__exit__", entry<SSLSocket_exit>, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// Flags of 0 make the member writable, which socket.makefile() needs to add to the count. T_INT
// fits the int that io_refs() accesses atomically.
PyMemberDef SSLSocket_members[] = {
    {"_io_refs", T_INT, offsetof(SSLSocketObject, io_refs), 0, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// The null setters make these attributes read-only.
PyGetSetDef own_getset[] = {
    {"family", entry<SSLSocket_pass_get<family_name>>, nullptr, "The socket's family.", nullptr},
    {"type", entry<SSLSocket_pass_get<type_name>>, nullptr, "The socket's type.", nullptr},
    {"proto", entry<SSLSocket_pass_get<proto_name>>, nullptr, "The socket's protocol.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// Not usable until ssl_socket_init() has filled the slots and run PyType_Ready().
PyTypeObject SSLSocket_Type = new_static_type("pkwrap.ssl.SSLSocket", 0);

// Refuses combinations of context, side and name that cannot work, before anything is allocated;
// SSLObject_wrap() uses it too. server_hostname must be an object, None when there is no name. It
// returns -1 with ValueError set, or 0.
int check_side(ContextObject *ctx, bool server_side, PyObject *server_hostname) noexcept
{
    int protocol;
    bool check_hostname;
    {
        // The settings are copied under the lock and tested after it is released, so the
        // exceptions are raised without holding it.
        std::lock_guard<std::mutex> g(ctx->state->lock);
        protocol = ctx->state->protocol;
        check_hostname = ctx->state->settings.check_hostname;
    }
    if (server_side && protocol == PROTOCOL_TLS_CLIENT) {
        PyErr_SetString(PyExc_ValueError,
                        "Cannot create a server socket with a PROTOCOL_TLS_CLIENT context");
        return -1;
    }
    if (!server_side && protocol == PROTOCOL_TLS_SERVER) {
        PyErr_SetString(PyExc_ValueError,
                        "Cannot create a client socket with a PROTOCOL_TLS_SERVER context");
        return -1;
    }
    if (server_side && server_hostname != Py_None) {
        PyErr_SetString(PyExc_ValueError, "server_hostname can only be specified in client mode");
        return -1;
    }
    // Without a name there would be nothing to compare the server's certificate with, so this
    // fails here and not during the handshake.
    if (!server_side && check_hostname && server_hostname == Py_None) {
        PyErr_SetString(PyExc_ValueError, "check_hostname requires server_hostname");
        return -1;
    }
    return 0;
}

PyObject *SSLSocket_wrap(ContextObject *ctx, PyObject *sock, bool server_side,
                         PyObject *server_hostname, bool do_handshake, bool suppress_ragged_eofs,
                         PyObject *session) noexcept
{
    if (check_side(ctx, server_side, server_hostname) < 0)
        return nullptr;
    if (server_hostname != Py_None && PyBytes_Check(server_hostname)) {
        PyErr_SetString(PyExc_TypeError, "server_hostname must be a str");
        return nullptr;
    }
    // Each query runs only if the one before it succeeded, so testing fileno covers all three, and
    // the first failure's exception is the one raised.
    PyRef type = PyRef::steal(PyObject_GetAttrString(sock, "type"));
    PyRef timeout = type ? PyRef::steal(PyObject_CallMethod(sock, "gettimeout", nullptr)) : PyRef();
    PyRef fileno = timeout ? PyRef::steal(PyObject_CallMethod(sock, "fileno", nullptr)) : PyRef();
    if (!fileno)
        return nullptr;
    long sock_type = PyLong_AsLong(type.get());
    if (sock_type == -1 && PyErr_Occurred())
        return nullptr;
    if (sock_type != SOCK_STREAM) {
        PyErr_SetString(PyExc_NotImplementedError, "only stream sockets are supported");
        return nullptr;
    }
    // The timeout is taken over from the socket in the form settimeout() stores: None stays -1,
    // and 2.5 is 2.5 seconds.
    double t = -1;
    if (timeout.get() != Py_None) {
        t = PyFloat_AsDouble(timeout.get());
        if (t == -1 && PyErr_Occurred())
            return nullptr;
    }
    // A handshake needs replies from the peer, which a non-blocking call cannot wait for, so the
    // caller has to run do_handshake() itself.
    if (t == 0 && do_handshake) {
        PyErr_SetString(PyExc_ValueError,
                        "do_handshake_on_connect should not be specified for non-blocking sockets");
        return nullptr;
    }
    int fd = static_cast<int>(PyLong_AsLong(fileno.get()));
    if (fd == -1 && PyErr_Occurred())
        return nullptr;
    // Python's fileno() is -1 for a closed socket; that arrives here without an exception and is
    // reported as EBADF.
    if (fd < 0) {
        errno = EBADF;
        return PyErr_SetFromErrno(PyExc_OSError);
    }
    PyRef self = PyRef::steal(SSLSocket_Type.tp_alloc(&SSLSocket_Type, 0));
    if (!self)
        return nullptr;
    SSLSocketObject *s = as_socket(self.get());
    s->conn = new (std::nothrow) Connection;
    if (s->conn == nullptr)
        return PyErr_NoMemory();
    // From here on a failure drops self, and its dealloc closes the given socket through
    // real_close(). Failures above this line leave the caller's socket open.
    s->sock = Py_NewRef(sock);
    Connection &c = *s->conn;
    c.owner = self.get();
    c.timeout = t;
    c.suppress_ragged_eofs = suppress_ragged_eofs;
    // NSPR closes the descriptor it was given, so it gets a duplicate, and the socket's own stays
    // open for unwrap() to return.
    int dup_fd = ::dup(fd);
    if (dup_fd < 0)
        return PyErr_SetFromErrno(PyExc_OSError);
    // Until the import succeeds the duplicate belongs to this function and needs close().
    // Afterwards tcp owns it, and PR_Close() closes both.
    PRFileDesc *tcp = PR_ImportTCPSocket(dup_fd);
    if (tcp == nullptr) {
        ::close(dup_fd);
        return raise_ssl_error(PR_GetError(), "cannot import the socket");
    }
    PRSocketOptionData nonblocking;
    nonblocking.option = PR_SockOpt_Nonblocking;
    nonblocking.value.non_blocking = PR_TRUE;
    if (PR_SetSocketOption(tcp, &nonblocking) != PR_SUCCESS || socket_guard_push(tcp) != PR_SUCCESS) {
        // Read before PR_Close(), which may set an error of its own.
        PRErrorCode error = PR_GetError();
        PR_Close(tcp);
        return raise_ssl_error(error, "cannot import the socket");
    }
    c.os_fd = dup_fd;
    if (connection_open(c, tcp, ctx, server_side, server_hostname, session) < 0)
        return nullptr;
    // A socket that is not connected yet has no peer, so getpeername() fails and the handshake is
    // skipped without an error; the wrapped object is returned all the same.
    if (do_handshake) {
        sockaddr_storage peer;
        socklen_t len = sizeof peer;
        bool connected = ::getpeername(dup_fd, reinterpret_cast<sockaddr *>(&peer), &len) == 0;
        if (connected && connection_io(c, Op::handshake) < 0)
            return nullptr;
    }
    // Hands the one reference to the caller, so the PyRef no longer drops it on return.
    return self.release();
}

int ssl_socket_init(PyObject *module) noexcept
{
    // The type points to the joined tables for as long as it exists, so they are not freed here.
    PyMethodDef *methods = join_methods(own_methods, connection_methods);
    PyGetSetDef *getset = join_getset(own_getset, connection_getset);
    if (methods == nullptr || getset == nullptr) {
        PyErr_NoMemory();
        return -1;
    }
    SSLSocket_Type.tp_basicsize = sizeof(SSLSocketObject);
    SSLSocket_Type.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC;
    SSLSocket_Type.tp_doc =
        "TLS over a connected socket, made by Context.wrap_socket(); used as the standard\n"
        "library's ssl.SSLSocket is.";
    SSLSocket_Type.tp_dealloc = entry<SSLSocket_dealloc>;
    SSLSocket_Type.tp_traverse = entry<SSLSocket_traverse>;
    SSLSocket_Type.tp_clear = entry<SSLSocket_clear>;
    SSLSocket_Type.tp_methods = methods;
    SSLSocket_Type.tp_members = SSLSocket_members;
    SSLSocket_Type.tp_getset = getset;
    // Tells Python where the weak reference list is; dealloc clears that list before the object
    // goes.
    SSLSocket_Type.tp_weaklistoffset = offsetof(SSLSocketObject, weakrefs);
    if (PyType_Ready(&SSLSocket_Type) < 0)
        return -1;
    return PyModule_AddObjectRef(module, "SSLSocket", reinterpret_cast<PyObject *>(&SSLSocket_Type));
}

}  // namespace pkssl
