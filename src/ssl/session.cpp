/*
 * session.cpp: Session, what a connection reports of its TLS session (its
 * identifier and times).  NSS keeps the sessions themselves in its client
 * cache, keyed by the peer and the server name, and resumes from there;
 * a Session given to wrap_socket(session=) is kept on the connection for
 * the caller's sake only.
 */
#include "session.h"

#include <structmember.h>

namespace pkssl {

namespace {

struct SessionObject {
    PyObject_HEAD
    PyObject *id;
    long long time;
    long long timeout;
};

void Session_dealloc(PyObject *self) noexcept
{
    Py_CLEAR(reinterpret_cast<SessionObject *>(self)->id);
    Py_TYPE(self)->tp_free(self);
}

PyObject *Session_richcompare(PyObject *a, PyObject *b, int op) noexcept
{
    if (!PyObject_TypeCheck(b, &Session_Type) || (op != Py_EQ && op != Py_NE))
        Py_RETURN_NOTIMPLEMENTED;
    return PyObject_RichCompare(reinterpret_cast<SessionObject *>(a)->id,
                                reinterpret_cast<SessionObject *>(b)->id, op);
}

PyMemberDef Session_members[] = {
    {"id", T_OBJECT, offsetof(SessionObject, id), READONLY, "The session identifier (bytes)."},
    {"time", T_LONGLONG, offsetof(SessionObject, time), READONLY,
     "When the session was made (seconds since the epoch)."},
    {"timeout", T_LONGLONG, offsetof(SessionObject, timeout), READONLY,
     "Its lifetime in seconds."},
    {nullptr, 0, 0, 0, nullptr},
};

}  // namespace

PyTypeObject Session_Type = new_static_type("pkwrap.ssl.Session", 0);

PyObject *Session_new(const SSLChannelInfo &info) noexcept
{
    SessionObject *s = PyObject_New(SessionObject, &Session_Type);
    if (s == nullptr)
        return nullptr;
    s->id = PyBytes_FromStringAndSize(reinterpret_cast<const char *>(info.sessionID),
                                      info.sessionIDLength);
    s->time = static_cast<long long>(info.creationTime);
    s->timeout = static_cast<long long>(info.expirationTime) - static_cast<long long>(info.creationTime);
    if (s->id == nullptr) {
        Py_DECREF(s);
        return nullptr;
    }
    return reinterpret_cast<PyObject *>(s);
}

int session_init(PyObject *module) noexcept
{
    Session_Type.tp_basicsize = sizeof(SessionObject);
    Session_Type.tp_flags = Py_TPFLAGS_DEFAULT;
    Session_Type.tp_doc = "A TLS session as a connection reports it.";
    Session_Type.tp_dealloc = entry<Session_dealloc>;
    Session_Type.tp_richcompare = entry<Session_richcompare>;
    Session_Type.tp_members = Session_members;
    Session_Type.tp_hash = PyObject_HashNotImplemented;
    if (PyType_Ready(&Session_Type) < 0)
        return -1;
    return PyModule_AddObjectRef(module, "Session", reinterpret_cast<PyObject *>(&Session_Type));
}

}  // namespace pkssl
