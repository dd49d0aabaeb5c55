/*
 * ssl_object.cpp: SSLObject, TLS over two ssl.MemoryBIO, as asyncio's SSL
 * protocol drives it: each call moves what incoming holds to NSS, runs
 * NSS, and moves what NSS wrote to outgoing; when NSS needs more than
 * incoming had, the call raises ssl.SSLWantReadError.
 */
#include "ssl_object.h"

#include "bio_layer.h"
#include "connection.h"
#include "errors.h"
#include "session.h"
#include "ssl_socket.h"

namespace pkssl {

namespace {

// Presents one NSS connection to Python as an object whose reads and writes go through a pair of
// memory buffers. SSLObject_wrap() builds it in steps (object, Connection, buffers, bottom layer,
// TLS), and the methods then pass their work to connection_io(), where a negative result means a
// Python exception is set. conn holds the state that calls share, such as shutdown_sent and
// close_notify, so a call that raised for lack of input can be made again. The object owns conn
// and its buffers, and dealloc frees them, also when wrapping stopped half way.
struct SSLObjectObject {
    PyObject_HEAD
    Connection *conn;
    PyObject *weakrefs;
};

SSLObjectObject *as_object(PyObject *self) noexcept { return reinterpret_cast<SSLObjectObject *>(self); }
Connection &conn_of(PyObject *self) noexcept { return *as_object(self)->conn; }

int SSLObject_traverse(PyObject *self, visitproc visit, void *arg) noexcept
{
    // conn is null while SSLObject_wrap() has allocated the object but not yet its Connection, and
    // the collector may look at it then.
    Connection *c = as_object(self)->conn;
    return c != nullptr ? connection_traverse(*c, visit, arg) : 0;
}

int SSLObject_clear(PyObject *self) noexcept
{
    if (Connection *c = as_object(self)->conn)
        connection_clear(*c);
    return 0;
}

void SSLObject_dealloc(PyObject *self) noexcept
{
    // A failed wrap drops the half-made object with its exception set.
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    SSLObjectObject *o = as_object(self);
    // Untracked first, so that the collector cannot traverse the object while its fields are being
    // taken apart.
    PyObject_GC_UnTrack(self);
    if (o->weakrefs != nullptr)
        PyObject_ClearWeakRefs(self);
    if (Connection *c = o->conn) {
        // The bottom layer was made over c->bio, so the connection is closed before the buffers
        // are freed; the references are dropped while both structures still exist.
        connection_close(*c);
        connection_clear(*c);
        delete c->bio;
        delete c;
        o->conn = nullptr;
    }
    Py_TYPE(self)->tp_free(self);
    // Puts back the exception that was pending on entry and discards one that the teardown may
    // have left.
    PyErr_Restore(type, value, tb);
}

PyObject *SSLObject_do_handshake(PyObject *self, PyObject *) noexcept
{
    if (connection_io(conn_of(self), Op::handshake) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

PyObject *SSLObject_read(PyObject *self, PyObject *args, PyObject *kwds) noexcept
{
    static const char *kwlist[] = {"len", "buffer", nullptr};
    Py_ssize_t n = 1024;
    PyObject *buffer = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|nO:read", const_cast<char **>(kwlist), &n,
                                     &buffer))
        return nullptr;
    // Refused before the size is used, both for the bytes object and for the buffer case.
    if (n < 0) {
        PyErr_SetString(PyExc_ValueError, "size should not be negative");
        return nullptr;
    }
    // NSS counts in a signed 32-bit PRInt32. A len of 3000000000 becomes 2147483647, and the
    // caller simply gets a shorter read.
    if (n > 0x7fffffff)
        n = 0x7fffffff;
    Connection &c = conn_of(self);
    if (buffer != Py_None) {
        Py_buffer view;
        if (PyObject_GetBuffer(buffer, &view, PyBUF_WRITABLE) < 0)
            return nullptr;
        // A len of 0 means the whole buffer, and a larger len is cut to fit: for a 100-byte
        // buffer, len 1024 or 0 reads up to 100 bytes and len 10 reads up to 10. An empty buffer
        // gives 0 without running the connection.
        if (n == 0 || n > view.len)
            n = view.len;
        PRInt32 got = n == 0 ? 0 : connection_io(c, Op::read, view.buf, static_cast<PRInt32>(n));
        // Released before the result is looked at, so that a failed read lets go of the caller's
        // buffer too.
        PyBuffer_Release(&view);
        return got < 0 ? nullptr : PyLong_FromLong(got);
    }
    // The bytes object is allocated at full size and NSS decrypts straight into it, which is
    // allowed while no one else has seen it. With n == 0 the empty object is returned and the
    // connection is not run.
    PyObject *bytes = PyBytes_FromStringAndSize(nullptr, n);
    if (bytes == nullptr || n == 0)
        return bytes;
    PRInt32 got = connection_io(c, Op::read, PyBytes_AS_STRING(bytes), static_cast<PRInt32>(n));
    if (got < 0) {
        Py_DECREF(bytes);
        return nullptr;
    }
    // Cuts the object to what arrived: len 1024 with 5 bytes read gives a 5-byte object. When
    // resizing fails, Python has already freed the object and set bytes to null, so there is
    // nothing to release here.
    if (got != n && _PyBytes_Resize(&bytes, got) < 0)
        return nullptr;
    return bytes;
}

PyObject *SSLObject_write(PyObject *self, PyObject *data) noexcept
{
    Py_buffer view;
    if (PyObject_GetBuffer(data, &view, PyBUF_SIMPLE) < 0)
        return nullptr;
    Py_ssize_t done = 0;
    // Starts at 0 so that empty data, which skips the loop, returns 0 and is not taken for a
    // failure.
    PRInt32 sent = 0;
    // The buffer layer takes everything, so one call writes it all unless
    // the handshake still needs the peer.
    while (done < view.len) {
        // Each pass offers at most what a PRInt32 can hold: 3000000000 bytes go as 2147483647 and
        // then 852516353.
        Py_ssize_t left = view.len - done;
        sent = connection_io(conn_of(self), Op::write, static_cast<char *>(view.buf) + done,
                             left > 0x7fffffff ? 0x7fffffff : static_cast<PRInt32>(left));
        if (sent < 0)
            break;
        done += sent;
    }
    // Both ways out of the loop come through here, so the view is released before the error is
    // returned.
    PyBuffer_Release(&view);
    if (sent < 0)
        return nullptr;
    return PyLong_FromSsize_t(done);
}

PyObject *SSLObject_unwrap(PyObject *self, PyObject *) noexcept
{
    Connection &c = conn_of(self);
    // The flag survives a call that raises while waiting for the peer: the next unwrap() skips the
    // sending and goes on reading, so close_notify is not sent twice.
    if (!c.shutdown_sent) {
        if (connection_io(c, Op::shutdown) < 0)
            return nullptr;
        c.shutdown_sent = true;
    }
    char scratch[4096];
    // Application data still in front of the peer's close_notify is read into scratch and dropped.
    // A read of 0 also ends the wait.
    while (!c.close_notify) {
        PRInt32 got = connection_io(c, Op::read, scratch, sizeof scratch);
        if (got < 0)
            return nullptr;
        if (got == 0)
            break;
    }
    Py_RETURN_NONE;
}

// ssl_object_init() joins this table with connection_methods. The text before the -- line in each
// docstring is the signature that Python's inspect shows.
PyMethodDef own_methods[] = {
    {"do_handshake", entry<SSLObject_do_handshake>, METH_NOARGS,
     "do_handshake($self, /)\n--\n\nRuns the handshake as far as incoming allows."},
    {"read", as_method(entry<SSLObject_read>), METH_VARARGS | METH_KEYWORDS,
     "read($self, /, len=1024, buffer=None)\n--\n\nDecrypted bytes, or the count read into buffer; b'' "
     "(0) after close_notify."},
    {"write", entry<SSLObject_write>, METH_O, "write($self, data, /)\n--\n\nEncrypts data; its length."},
    {"unwrap", entry<SSLObject_unwrap>, METH_NOARGS,
     "unwrap($self, /)\n--\n\nSends close_notify and waits for the peer's."},
    {nullptr, nullptr, 0, nullptr},
};

// Holds just the terminator: the type's attributes come from connection_getset, joined on in
// ssl_object_init().
PyGetSetDef own_getset[] = {
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// Not usable until ssl_object_init() has filled the slots and run PyType_Ready().
PyTypeObject SSLObject_Type = new_static_type("pkwrap.ssl.SSLObject", 0);

PyObject *SSLObject_wrap(ContextObject *ctx, PyObject *incoming, PyObject *outgoing,
                         bool server_side, PyObject *server_hostname, PyObject *session) noexcept
{
    if (check_side(ctx, server_side, server_hostname) < 0)
        return nullptr;
    // tp_alloc returns zeroed memory, so conn and weakrefs start as null. From here on self owns
    // whatever has been made, and each early return lets dealloc clean up just that much.
    PyRef self = PyRef::steal(SSLObject_Type.tp_alloc(&SSLObject_Type, 0));
    if (!self)
        return nullptr;
    SSLObjectObject *o = as_object(self.get());
    o->conn = new (std::nothrow) Connection;
    if (o->conn == nullptr)
        return PyErr_NoMemory();
    Connection &c = *o->conn;
    c.bio = new (std::nothrow) BioBuffers;
    if (c.bio == nullptr)
        return PyErr_NoMemory();
    // Stored without a new reference, unlike incoming and outgoing below: the object owns the
    // Connection, and a counted reference back would keep both alive.
    c.owner = self.get();
    c.suppress_ragged_eofs = false;
    // A timeout of 0 means non-blocking, as there is no descriptor to wait on.
    c.timeout = 0;
    c.bio->incoming = Py_NewRef(incoming);
    c.bio->outgoing = Py_NewRef(outgoing);
    PRFileDesc *bottom = bio_layer_new(c.bio);
    if (bottom == nullptr)
        return raise_ssl_error(PR_GetError());
    if (connection_open(c, bottom, ctx, server_side, server_hostname, session) < 0)
        return nullptr;
    return self.release();
}

int ssl_object_init(PyObject *module) noexcept
{
    // The type keeps pointing to the joined tables for as long as it exists, so they are not freed
    // after PyType_Ready().
    PyMethodDef *methods = join_methods(own_methods, connection_methods);
    PyGetSetDef *getset = join_getset(own_getset, connection_getset);
    if (methods == nullptr || getset == nullptr) {
        PyErr_NoMemory();
        return -1;
    }
    SSLObject_Type.tp_basicsize = sizeof(SSLObjectObject);
    // Objects of this type hold Python references through conn and can be part of a cycle, hence
    // the GC flag with traverse and clear. The slots must be set before PyType_Ready() reads them.
    SSLObject_Type.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC;
    SSLObject_Type.tp_doc =
        "TLS over two ssl.MemoryBIO, made by Context.wrap_bio(); used as the standard\n"
        "library's ssl.SSLObject is (asyncio drives it).";
    SSLObject_Type.tp_dealloc = entry<SSLObject_dealloc>;
    SSLObject_Type.tp_traverse = entry<SSLObject_traverse>;
    SSLObject_Type.tp_clear = entry<SSLObject_clear>;
    SSLObject_Type.tp_methods = methods;
    SSLObject_Type.tp_getset = getset;
    SSLObject_Type.tp_weaklistoffset = offsetof(SSLObjectObject, weakrefs);
    if (PyType_Ready(&SSLObject_Type) < 0)
        return -1;
    // PyModule_AddObjectRef takes its own reference and does not steal one, so the static type's
    // count stays right.
    return PyModule_AddObjectRef(module, "SSLObject", reinterpret_cast<PyObject *>(&SSLObject_Type));
}

}  // namespace pkssl
