/*
 * context.cpp: Context, the settings that connections are made from.
 *
 * A context is shared by the threads that make connections from it: its
 * settings sit in a ContextState behind a mutex, and each connection takes
 * a copy (context_configure) when it is made.  The certificates, keys and
 * trust anchors it holds belong to the NSS generation in which they were
 * added; a context whose NSS has been shut down refuses to make
 * connections with the one stale-object error, and its deallocator drops
 * those NSS references without calling NSS.
 */
#include "context.h"

#include "errors.h"
#include "names.h"
#include "pem.h"
#include "ssl_object.h"
#include "ssl_socket.h"

#include <cstring>
#include <initializer_list>
#include <string>

namespace pkssl {

namespace {

using Guard = std::lock_guard<std::mutex>;

ContextObject *as_context(PyObject *self) noexcept { return reinterpret_cast<ContextObject *>(self); }
// Valid once Context_new has filled state in. Its own failure paths can leave state null, which
// Context_dealloc checks for itself instead of calling this.
ContextState &state_of(PyObject *self) noexcept { return *as_context(self)->state; }

// PROTOCOL_TLS does not count as a server here: such a context keeps a single certificate and
// refuses num_tickets, as a client does. Context_set_sni_callback lets it through with a test of
// its own.
bool is_server(const ContextState &s) noexcept { return s.protocol == PROTOCOL_TLS_SERVER; }

/* Swaps a Python field under the context's lock; the old value is
 * released after the lock, since releasing it may run Python code. */
void set_field(ContextObject *ctx, PyObject **field, PyObject *value) noexcept
{
    // The field's own reference is taken before the lock, so the swap below is two plain pointer
    // moves and the caller keeps the reference it came with.
    Py_INCREF(value);
    PyObject *old;
    {
        Guard g(ctx->state->lock);
        old = *field;
        *field = value;
    }
    Py_XDECREF(old);
}

/* A new reference to a Python field read under the lock. */
PyObject *get_field(ContextObject *ctx, PyObject *const *field) noexcept
{
    Guard g(ctx->state->lock);
    // The count is raised while the lock is held. After it, a set_field on another thread could
    // swap the field and release the object between the read and the increment.
    return Py_NewRef(*field);
}

/* NSS objects of the context refused once their NSS generation is gone;
 * starts a generation for the first of them.  With the lock held. */
int own_generation(PyObject *self, ContextState &s) noexcept
{
    // Generation 0 means that the context holds no NSS objects yet, so there is nothing that could
    // be stale. Once set, the number stays: a context filled under one generation cannot take
    // objects from a later one.
    if (s.generation != 0 && !capi->nss_alive(s.generation)) {
        capi->require_alive(self, s.generation);
        return -1;
    }
    if (s.generation == 0)
        s.generation = capi->nss_generation();
    return 0;
}

// Turns a stored integer into the member of the standard library's enum of that name, so that
// attributes compare and print as those of ssl.SSLContext do. It runs Python code, so the getters
// call it after letting go of the context's lock.
PyObject *stdlib_enum(const char *name, int value) noexcept
{
    return PyObject_CallMethod(stdlib_ssl(), name, "i", value);
}

// The truth of an attribute's new value: 1, 0, or -1 with an exception. A null value is how Python
// tells a setter about "del ctx.name". Setters call this before they take the lock, because
// __bool__ may run Python code that uses the same context, and the mutex is not recursive.
int bool_value(PyObject *value, const char *name) noexcept
{
    if (value == nullptr) {
        PyErr_Format(PyExc_AttributeError, "cannot delete %s", name);
        return -1;
    }
    return PyObject_IsTrue(value);
}

// The integer counterpart of bool_value, with the same treatment of deletion and the same rule of
// running before the lock. The result goes to out, since every long, -1 included, may be a real
// value.
int int_value(PyObject *value, const char *name, long &out) noexcept
{
    if (value == nullptr) {
        PyErr_Format(PyExc_AttributeError, "cannot delete %s", name);
        return -1;
    }
    out = PyLong_AsLong(value);
    // A returned -1 is ambiguous: ssl.TLSVersion.MAXIMUM_SUPPORTED is -1 too. Only a pending
    // exception makes it a failure.
    return (out == -1 && PyErr_Occurred()) ? -1 : 0;
}

/* ---- construction ---- */

PyObject *Context_new(PyTypeObject *type, PyObject *args, PyObject *kwds) noexcept
{
    static const char *kwlist[] = {"protocol", nullptr};
    int protocol = PROTOCOL_TLS_CLIENT;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|i:Context", const_cast<char **>(kwlist),
                                     &protocol))
        return nullptr;
    // Checked before anything is allocated. The protocol is not changed after construction, which
    // is why other methods read it without the lock.
    if (protocol != PROTOCOL_TLS_CLIENT && protocol != PROTOCOL_TLS_SERVER &&
        protocol != PROTOCOL_TLS) {
        PyErr_Format(PyExc_ValueError,
                     "protocol must be PROTOCOL_TLS_CLIENT, PROTOCOL_TLS_SERVER or "
                     "PROTOCOL_TLS, not %d",
                     protocol);
        return nullptr;
    }
    // tp_alloc zeroes the object, so an early return below leaves null fields that Context_dealloc
    // can handle when self is dropped.
    PyRef self = PyRef::steal(type->tp_alloc(type, 0));
    if (!self)
        return nullptr;
    ContextObject *ctx = as_context(self.get());
    // The callbacks hold None rather than null when unset, because get_field takes a new reference
    // to whatever it finds.
    ctx->sni_callback = Py_NewRef(Py_None);
    ctx->client_cert_callback = Py_NewRef(Py_None);
    ctx->pin_args = nullptr;
    ctx->state = new (std::nothrow) ContextState;
    if (ctx->state == nullptr)
        return PyErr_NoMemory();
    // With no user data yet; Context_set_pin_args passes the same null when it is called without
    // arguments, which brings this state back.
    ctx->pin_args = capi->pin_args_new(nullptr);
    if (ctx->pin_args == nullptr)
        return nullptr;
    ContextState &s = *ctx->state;
    s.protocol = protocol;
    // A client verifies its peer and checks the name from the start. The other two protocols keep
    // the defaults that Settings has.
    if (protocol == PROTOCOL_TLS_CLIENT) {
        s.settings.check_hostname = true;
        s.settings.verify_mode = CERT_REQUIRED;
    }
    return self.release();
}

// Shows the collector the Python references held directly in the object. What is in state is C++
// and NSS data and has nothing to visit.
int Context_traverse(PyObject *self, visitproc visit, void *arg) noexcept
{
    ContextObject *ctx = as_context(self);
    Py_VISIT(ctx->sni_callback);
    Py_VISIT(ctx->client_cert_callback);
    Py_VISIT(ctx->pin_args);
    return 0;
}

// Drops the callbacks, the usual way into a reference cycle, for instance a closure that refers to
// its own context. The fields are null afterwards, so this runs both for the collector and again
// from Context_dealloc.
int Context_clear(PyObject *self) noexcept
{
    ContextObject *ctx = as_context(self);
    Py_CLEAR(ctx->sni_callback);
    Py_CLEAR(ctx->client_cert_callback);
    return 0;
}

// Tears the object down in a fixed order: away from the collector, weak references, callbacks, the
// NSS state, then the pin arguments and the memory.
void Context_dealloc(PyObject *self) noexcept
{
    ContextObject *ctx = as_context(self);
    PyTypeObject *type = Py_TYPE(self);
    // Untracked first, so that a collection started by the releases below cannot traverse a
    // half-dismantled object.
    PyObject_GC_UnTrack(self);
    if (ctx->weakrefs != nullptr)
        PyObject_ClearWeakRefs(self);
    Context_clear(self);
    // Null when Context_new failed before or at the allocation of the state.
    if (ContextState *s = ctx->state) {
        // NSS references are dropped, not released, once their NSS is gone.
        if (s->generation != 0 && !capi->nss_alive(s->generation)) {
            // release() gives up each pointer without running its deleter. The delete that follows
            // then frees the vectors and strings, and no certificate or key function is called on
            // a library that has gone.
            for (OwnCert &own : s->certs) {
                own.cert.release();
                own.key.release();
                for (CertPtr &c : own.chain)
                    c.release();
            }
            for (CertPtr &c : s->anchors)
                c.release();
            delete s;
        } else {
            // Deleting the state runs the deleters of its certificates, keys and anchors, which
            // call NSS, so the hold is in place first. A context with generation 0 comes this way
            // as well, with empty lists.
            NssHold hold;
            delete s;
        }
    }
    // Dropped after the state, since the keys in it were loaded with such a tuple as their wincx.
    Py_CLEAR(ctx->pin_args);
    type->tp_free(self);
}

/* ---- attributes ---- */

PyObject *Context_get_protocol(PyObject *self, void *) noexcept
{
    return stdlib_enum("_SSLMethod", state_of(self).protocol);
}

PyObject *Context_get_check_hostname(PyObject *self, void *) noexcept
{
    ContextState &s = state_of(self);
    Guard g(s.lock);
    // Making a bool runs no Python code, so it can be done with the lock held.
    return PyBool_FromLong(s.settings.check_hostname);
}

// Keeps one half of a rule: while check_hostname is on, verify_mode is not CERT_NONE.
// Context_set_verify_mode keeps the other half, and both test and write under the same lock so
// that two threads cannot break it between them.
int Context_set_check_hostname(PyObject *self, PyObject *value, void *) noexcept
{
    int on = bool_value(value, "check_hostname");
    if (on < 0)
        return -1;
    ContextState &s = state_of(self);
    Guard g(s.lock);
    // As the standard library does: checking names implies verifying.
    if (on && s.settings.verify_mode == CERT_NONE)
        s.settings.verify_mode = CERT_REQUIRED;
    // Turning the check off leaves verify_mode as it is. From CERT_NONE, setting True then False
    // ends with CERT_REQUIRED, not with CERT_NONE again; a CERT_OPTIONAL is kept throughout.
    s.settings.check_hostname = on;
    return 0;
}

// The mode is copied out under the lock and the enum member looked up after it, since the lookup
// runs Python code that might come back to this context.
PyObject *Context_get_verify_mode(PyObject *self, void *) noexcept
{
    ContextState &s = state_of(self);
    int mode;
    {
        Guard g(s.lock);
        mode = s.settings.verify_mode;
    }
    return stdlib_enum("VerifyMode", mode);
}

int Context_set_verify_mode(PyObject *self, PyObject *value, void *) noexcept
{
    long mode;
    if (int_value(value, "verify_mode", mode) < 0)
        return -1;
    // Compared as a long, before the narrowing to int below, so a large number cannot wrap round
    // to a valid mode.
    if (mode != CERT_NONE && mode != CERT_OPTIONAL && mode != CERT_REQUIRED) {
        PyErr_SetString(PyExc_ValueError, "invalid value for verify_mode");
        return -1;
    }
    ContextState &s = state_of(self);
    Guard g(s.lock);
    // Refused rather than switching the name check off silently. A client that wants CERT_NONE has
    // to set check_hostname to False first, then verify_mode.
    if (mode == CERT_NONE && s.settings.check_hostname) {
        PyErr_SetString(PyExc_ValueError,
                        "Cannot set verify_mode to CERT_NONE when check_hostname is enabled.");
        return -1;
    }
    s.settings.verify_mode = static_cast<int>(mode);
    return 0;
}

// One getter for both version bounds: the template argument is a pointer to the Settings member,
// minimum_version or maximum_version, chosen in Context_getset.
template <int Settings::*Field>
PyObject *Context_get_version(PyObject *self, void *) noexcept
{
    ContextState &s = state_of(self);
    int v;
    {
        Guard g(s.lock);
        v = s.settings.*Field;
    }
    return stdlib_enum("TLSVersion", v);
}

// Sets one bound. The two are not compared with each other here, so they can be set in either
// order; a minimum above the maximum is met when context_configure gives the range to
// SSL_VersionRangeSet.
template <int Settings::*Field>
int Context_set_version(PyObject *self, PyObject *value, void *) noexcept
{
    long v;
    if (int_value(value, "version", v) < 0)
        return -1;
    // The two symbolic values are stored as given, so that the getter returns the same member.
    // Turning them into real versions is left to context_configure.
    if (v != VERSION_MINIMUM_SUPPORTED && v != VERSION_MAXIMUM_SUPPORTED &&
        v != SSL_LIBRARY_VERSION_TLS_1_2 && v != SSL_LIBRARY_VERSION_TLS_1_3) {
        PyErr_Format(PyExc_ValueError,
                     "Unsupported TLS/SSL version 0x%lx: TLSv1_2 and TLSv1_3 are supported", v);
        return -1;
    }
    ContextState &s = state_of(self);
    Guard g(s.lock);
    s.settings.*Field = static_cast<int>(v);
    return 0;
}

// The options live in the state beside Settings, not in it, so the copy a connection takes does
// not carry them. They are kept so that code which reads, changes and writes back ctx.options sees
// its own value.
PyObject *Context_get_options(PyObject *self, void *) noexcept
{
    ContextState &s = state_of(self);
    Guard g(s.lock);
    return PyLong_FromLong(s.options);
}

int Context_set_options(PyObject *self, PyObject *value, void *) noexcept
{
    long v;
    if (int_value(value, "options", v) < 0)
        return -1;
    ContextState &s = state_of(self);
    Guard g(s.lock);
    s.options = v;
    return 0;
}

PyObject *Context_get_post_handshake_auth(PyObject *self, void *) noexcept
{
    ContextState &s = state_of(self);
    Guard g(s.lock);
    return PyBool_FromLong(s.post_handshake_auth);
}

// Stored outside Settings like options, so context_configure neither copies it nor sets anything
// on the descriptor from it.
int Context_set_post_handshake_auth(PyObject *self, PyObject *value, void *) noexcept
{
    int on = bool_value(value, "post_handshake_auth");
    if (on < 0)
        return -1;
    ContextState &s = state_of(self);
    Guard g(s.lock);
    s.post_handshake_auth = on;
    return 0;
}

PyObject *Context_get_sni_callback(PyObject *self, void *) noexcept
{
    ContextObject *ctx = as_context(self);
    return get_field(ctx, &ctx->sni_callback);
}

int Context_set_sni_callback(PyObject *self, PyObject *value, void *) noexcept
{
    ContextObject *ctx = as_context(self);
    // Deleting the attribute means the same as setting it to None: no callback.
    if (value == nullptr)
        value = Py_None;
    // Naming a server is something clients do and servers react to, so a pure client context has
    // no use for the callback. PROTOCOL_TLS may serve either side and is allowed.
    if (!is_server(*ctx->state) && ctx->state->protocol != PROTOCOL_TLS) {
        PyErr_SetString(PyExc_ValueError, "sni_callback cannot be set on TLS_CLIENT context");
        return -1;
    }
    if (value != Py_None && !PyCallable_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "not a callable object");
        return -1;
    }
    // No lock is held at this point: set_field takes it itself, and taking it twice on one thread
    // would deadlock.
    set_field(ctx, &ctx->sni_callback, value);
    return 0;
}

// Reports the usage in effect. A stored 0 means that none was chosen, and the answer then follows
// from the role: a server verifies client certificates, so it reports certificateUsageSSLClient,
// and the other protocols report certificateUsageSSLServer.
PyObject *Context_get_verify_usage(PyObject *self, void *) noexcept
{
    ContextState &s = state_of(self);
    Guard g(s.lock);
    SECCertificateUsage usage = s.settings.verify_usage;
    if (usage == 0)
        usage = is_server(s) ? certificateUsageSSLClient : certificateUsageSSLServer;
    return PyLong_FromLongLong(static_cast<long long>(usage));
}

int Context_set_verify_usage(PyObject *self, PyObject *value, void *) noexcept
{
    long v;
    if (int_value(value, "verify_usage", v) < 0)
        return -1;
    // 0 is refused because the state uses it for "not chosen". Once a usage has been set, this
    // attribute therefore cannot bring the default by role back.
    if (v <= 0) {
        PyErr_SetString(PyExc_ValueError, "verify_usage must be a certificateUsage* value");
        return -1;
    }
    ContextState &s = state_of(self);
    Guard g(s.lock);
    s.settings.verify_usage = static_cast<SECCertificateUsage>(v);
    return 0;
}

PyObject *Context_get_request_ocsp(PyObject *self, void *) noexcept
{
    ContextState &s = state_of(self);
    Guard g(s.lock);
    return PyBool_FromLong(s.settings.request_ocsp);
}

// Takes effect on client connections: context_configure turns it into SSL_ENABLE_OCSP_STAPLING and
// does not look at it for the server side.
int Context_set_request_ocsp(PyObject *self, PyObject *value, void *) noexcept
{
    int on = bool_value(value, "request_ocsp");
    if (on < 0)
        return -1;
    ContextState &s = state_of(self);
    Guard g(s.lock);
    s.settings.request_ocsp = on;
    return 0;
}

PyObject *Context_get_num_tickets(PyObject *self, void *) noexcept
{
    ContextState &s = state_of(self);
    Guard g(s.lock);
    return PyLong_FromLong(s.settings.num_tickets);
}

// Sets how many tickets a server sends. Besides the count, whether it is above 0 decides if
// context_configure enables session tickets for a server at all.
int Context_set_num_tickets(PyObject *self, PyObject *value, void *) noexcept
{
    long v;
    if (int_value(value, "num_tickets", v) < 0)
        return -1;
    if (v < 0) {
        PyErr_SetString(PyExc_ValueError, "value must be non-negative");
        return -1;
    }
    ContextState &s = state_of(self);
    Guard g(s.lock);
    if (!is_server(s)) {
        PyErr_SetString(PyExc_ValueError, "SSLContext is not a server context.");
        return -1;
    }
    // Values above 16 are brought down to 16 without an error, so 3 stays 3 and 100 reads back as
    // 16. The comparison is made on the long, which keeps a huge value from overflowing the int.
    s.settings.num_tickets = static_cast<int>(v < 16 ? v : 16);
    return 0;
}

/* ---- cipher suites, groups, ALPN ---- */

PyObject *Context_set_ciphers(PyObject *self, PyObject *spec)
{
    // Names are resolved into a local list before the lock, since walking spec may run Python
    // code. An unknown name returns here and leaves the earlier suites in force.
    std::vector<PRUint16> suites;
    if (!names_param<PRUint16>(spec, cipher_by_name, "cipher suite", suites))
        return nullptr;
    ContextState &s = state_of(self);
    Guard g(s.lock);
    // An empty list stands for NSS's defaults, both in Context_get_ciphers and in
    // context_configure.
    s.settings.ciphers = std::move(suites);
    Py_RETURN_NONE;
}

// Describes the chosen suites, or NSS's defaults when none were chosen. The list is copied so that
// the Python dicts are built without the lock.
PyObject *Context_get_ciphers(PyObject *self, PyObject *)
{
    ContextState &s = state_of(self);
    std::vector<PRUint16> suites;
    {
        Guard g(s.lock);
        suites = s.settings.ciphers;
    }
    if (suites.empty()) {
        // NSS's defaults: the suites enabled for new sockets.
        for (PRUint16 suite : implemented_ciphers()) {
            // The default is asked for suite by suite; one whose query fails is left out just as a
            // disabled one is.
            PRBool on = PR_FALSE;
            if (SSL_CipherPrefGetDefault(suite, &on) == SECSuccess && on)
                suites.push_back(suite);
        }
    }
    return describe_ciphers(suites);
}

PyObject *Context_set_groups(PyObject *self, PyObject *spec)
{
    // Same order as for the cipher suites: parse first, then swap under the lock, so a bad name
    // changes nothing.
    std::vector<SSLNamedGroup> groups;
    if (!names_param<SSLNamedGroup>(spec, group_by_name, "group", groups))
        return nullptr;
    ContextState &s = state_of(self);
    Guard g(s.lock);
    s.settings.groups = std::move(groups);
    Py_RETURN_NONE;
}

// The standard library's one-curve call, expressed through Context_set_groups: it replaces the
// whole group list instead of adding to it.
PyObject *Context_set_ecdh_curve(PyObject *self, PyObject *name)
{
    if (!PyUnicode_Check(name) && !PyBytes_Check(name)) {
        PyErr_SetString(PyExc_TypeError, "set_ecdh_curve() takes a curve name");
        return nullptr;
    }
    // bytes are decoded as strict ASCII, so other bytes raise UnicodeDecodeError. A str gets a new
    // reference, which makes text own its object in both cases.
    PyRef text = PyRef::steal(PyBytes_Check(name) ? PyUnicode_FromEncodedObject(name, "ascii", nullptr)
                                                  : Py_NewRef(name));
    if (!text)
        return nullptr;
    return Context_set_groups(self, text.get());
}

PyObject *Context_set_alpn_protocols(PyObject *self, PyObject *protocols)
{
    // A list or tuple is used as it is and another iterable is turned into a list, so the loop can
    // index the items directly.
    PyRef items = PyRef::steal(PySequence_Fast(protocols, "set_alpn_protocols() takes a list"));
    if (!items)
        return nullptr;
    std::vector<std::string> names;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(items.get()); i++) {
        PyObject *item = PySequence_Fast_GET_ITEM(items.get(), i);
        PyRef encoded = PyRef::steal(PyUnicode_Check(item)
                                         ? PyUnicode_AsEncodedString(item, "ascii", nullptr)
                                         : PyBytes_FromObject(item));
        if (!encoded)
            return nullptr;
        Py_ssize_t n = PyBytes_GET_SIZE(encoded.get());
        // The wire form puts one length byte before each name, which cannot express more than 255,
        // and ALPN does not allow an empty name.
        if (n == 0 || n > 255) {
            PyErr_SetString(PyExc_ValueError, "ALPN protocols must be 1 to 255 in length");
            return nullptr;
        }
        names.emplace_back(PyBytes_AS_STRING(encoded.get()), static_cast<size_t>(n));
    }
    // NSS moves the first protocol it is given to the end of what it sends
    // (NPN's fallback went first), so the list is rotated the other way for
    // the wire to carry the caller's order of preference.
    std::vector<unsigned char> wire;
    // Starts with the last name: for a, b, c the indexes are (0+2)%3=2, (1+2)%3=0 and (2+2)%3=1,
    // which writes c, a, b, and NSS sends a, b, c. Adding the size before subtracting 1 keeps the
    // unsigned index from wrapping at k=0. With no names the loop body does not run, so there is
    // no division by zero.
    for (size_t k = 0; k < names.size(); k++) {
        const std::string &name = names[(k + names.size() - 1) % names.size()];
        wire.push_back(static_cast<unsigned char>(name.size()));
        wire.insert(wire.end(), name.begin(), name.end());
    }
    ContextState &s = state_of(self);
    Guard g(s.lock);
    // An empty list is stored as empty bytes, and context_configure then gives NSS no protocols to
    // offer.
    s.settings.alpn = std::move(wire);
    Py_RETURN_NONE;
}

/* ---- certificates and keys ---- */

/* Adds own (a certificate of this side) under the lock: a server keeps one
 * per key type, NSS choosing among them; a client keeps one. */
int add_own_cert(PyObject *self, OwnCert own) noexcept
{
    ContextState &s = state_of(self);
    Guard g(s.lock);
    // Comes before any change to the list: erasing a certificate calls NSS, which must not happen
    // for objects whose NSS has been shut down.
    if (own_generation(self, s) < 0)
        return -1;
    try {
        if (!is_server(s)) {
            // The new certificate replaces the old one, and the nickname goes with it so that no
            // earlier choice of certificate remains.
            s.certs.clear();
            s.client_nickname.clear();
        } else {
            // The key's type decides what is replaced. A server with an RSA and an EC certificate
            // that loads a second RSA one ends with the EC one and the new RSA one.
            KeyType type = SECKEY_GetPrivateKeyType(own.key.get());
            for (auto it = s.certs.begin(); it != s.certs.end(); ++it)
                if (SECKEY_GetPrivateKeyType(it->key.get()) == type) {
                    s.certs.erase(it);
                    // erase invalidates the iterator, so the loop has to stop here. It can: every
                    // addition removes its own type first, so there is at most one match.
                    break;
                }
        }
        // push_back may run out of memory, and an exception leaving this noexcept function would
        // end the process, hence the catch that turns it into MemoryError.
        s.certs.push_back(std::move(own));
    } catch (...) {
        PyErr_NoMemory();
        return -1;
    }
    return 0;
}

/* The password given to load_cert_chain: str, bytes, or a callable
 * returning one of them. */
bool password_param(PyObject *password, std::string &out, bool &given)
{
    // given tells "no password" from an empty one. It becomes true only after out has been filled;
    // on false an exception is set.
    given = false;
    if (password == nullptr || password == Py_None)
        return true;
    PyRef value = PyRef::borrow(password);
    // Called without arguments. This runs the caller's Python code, so it belongs before the NSS
    // calls that are made without the GIL.
    if (PyCallable_Check(password)) {
        value = PyRef::steal(PyObject_CallNoArgs(password));
        if (!value)
            return false;
    }
    if (PyUnicode_Check(value.get())) {
        Py_ssize_t n;
        const char *text = PyUnicode_AsUTF8AndSize(value.get(), &n);
        if (text == nullptr)
            return false;
        // Assigned with its length, so a NUL inside the password does not cut it short. The bytes
        // branch below does the same.
        out.assign(text, static_cast<size_t>(n));
    } else if (PyBytes_Check(value.get()) || PyByteArray_Check(value.get())) {
        PyRef bytes = PyRef::steal(PyBytes_FromObject(value.get()));
        if (!bytes)
            return false;
        out.assign(PyBytes_AS_STRING(bytes.get()), static_cast<size_t>(PyBytes_GET_SIZE(bytes.get())));
    } else {
        PyErr_SetString(PyExc_TypeError, "password should be a string or bytes");
        return false;
    }
    given = true;
    return true;
}

PyObject *Context_load_cert_chain(PyObject *self, PyObject *args, PyObject *kwds)
{
    // Works in stages: read and parse the files, get the password, import into NSS without the
    // GIL, then put the result into the context. A failure in an earlier stage leaves the
    // context's certificates as they were.
    static const char *kwlist[] = {"certfile", "keyfile", "password", nullptr};
    PyObject *certfile, *keyfile = Py_None, *password = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O|OO:load_cert_chain",
                                     const_cast<char **>(kwlist), &certfile, &keyfile, &password))
        return nullptr;
    std::string cert_text, key_text;
    if (!read_file(certfile, cert_text))
        return nullptr;
    if (keyfile != Py_None && !read_file(keyfile, key_text))
        return nullptr;
    // The blocks of both files go into one list, so the key may stand beside the certificate or in
    // a file of its own.
    std::vector<PemBlock> blocks;
    if (!pem_blocks(cert_text, blocks) || (keyfile != Py_None && !pem_blocks(key_text, blocks)))
        return nullptr;
    const PemBlock *key_block = nullptr;
    // These point into blocks, as key_block does, so blocks must not grow or move from here on.
    std::vector<const PemBlock *> certs;
    for (const PemBlock &b : blocks) {
        if (b.label == "CERTIFICATE")
            certs.push_back(&b);
        else if (b.label.find("PRIVATE KEY") != std::string::npos && key_block == nullptr)
            key_block = &b;
    }
    if (certs.empty()) {
        PyErr_SetString(PyExc_ValueError, "no certificate found in the PEM file");
        return nullptr;
    }
    if (key_block == nullptr) {
        PyErr_SetString(PyExc_ValueError, "no private key found in the PEM files");
        return nullptr;
    }
    // Told apart before the password is asked for, so a callable is not run for a key that will be
    // refused anyway.
    if (key_block->encrypted_legacy) {
        PyErr_SetString(PyExc_ValueError,
                        "keys encrypted in the legacy PEM form are not read: convert the key "
                        "to PKCS #8 (openssl pkcs8 -topk8)");
        return nullptr;
    }
    std::string pw;
    bool has_password;
    if (!password_param(password, pw, has_password))
        return nullptr;
    if (capi->require_nss() < 0)
        return nullptr;
    ContextObject *ctx = as_context(self);
    // A reference of our own keeps the tuple alive through the import, even if another thread
    // calls set_pin_args while the GIL is released.
    PyRef pin_args = PyRef::steal(context_pin_args(ctx));
    OwnCert own;
    PRErrorCode error = 0;
    {
        // Destroyed in reverse order at the end of the block: the GIL is taken back first, then
        // the hold on NSS is given up.
        NssHold hold;
        GilRelease nogil;
        // The first certificate is this side's own; the ones after it form the chain, in file
        // order.
        own.cert.reset(temp_certificate(certs[0]->der));
        if (own.cert) {
            for (size_t i = 1; i < certs.size(); i++) {
                CertPtr c(temp_certificate(certs[i]->der));
                // A chain certificate that NSS cannot take is left out and the load goes on,
                // whereas a failure on the first one ends it.
                if (c)
                    own.chain.push_back(std::move(c));
            }
            own.key.reset(import_private_key(*key_block, has_password ? &pw : nullptr,
                                             own.cert.get(), pin_args.get()));
        }
        // Read at once, on the same thread: NSPR keeps one error code per thread, and a later NSS
        // call could replace it.
        if (!own.cert || !own.key)
            error = PR_GetError();
    }
    // Whether the certificate was made tells the two failures apart, since the key is attempted
    // only after it.
    if (error != 0)
        return raise_ssl_error(error, own.cert ? "cannot load the private key"
                                               : "cannot load the certificate");
    if (add_own_cert(self, std::move(own)) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

PyObject *Context_use_certificate(PyObject *self, PyObject *args, PyObject *kwds)
{
    static const char *kwlist[] = {"certificate", "key", nullptr};
    PyObject *certificate, *key = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O|O:use_certificate",
                                     const_cast<char **>(kwlist), &certificate, &key))
        return nullptr;
    if (capi->require_nss() < 0)
        return nullptr;
    ContextObject *ctx = as_context(self);
    PyRef pin_args = PyRef::steal(context_pin_args(ctx));
    OwnCert own;
    NssHold hold;
    if (PyUnicode_Check(certificate)) {
        // The text belongs to the str object, which args keeps alive while the GIL is released
        // below.
        const char *nickname = PyUnicode_AsUTF8(certificate);
        if (nickname == nullptr)
            return nullptr;
        PRErrorCode error = 0;
        {
            // A lookup may touch tokens and wait for a device or a password, so other Python
            // threads run meanwhile.
            GilRelease nogil;
            own.cert.reset(PK11_FindCertFromNickname(nickname, pin_args.get()));
            if (!own.cert)
                error = PR_GetError();
        }
        // The fallback code covers a search that finds nothing and leaves no error behind.
        if (!own.cert)
            return raise_ssl_error(error ? error : SEC_ERROR_UNKNOWN_CERT,
                                   "no certificate of that nickname");
    } else {
        CERTCertificate *cert = capi->Certificate_get(certificate);
        if (cert == nullptr)
            return nullptr;
        // Takes an NSS reference of the context's own, so the Python Certificate can be dropped at
        // any time. The key given explicitly is copied below for the same reason.
        own.cert.reset(CERT_DupCertificate(cert));
    }
    if (key != Py_None) {
        SECKEYPrivateKey *k = capi->PrivateKey_get(key);
        if (k == nullptr)
            return nullptr;
        own.key.reset(SECKEY_CopyPrivateKey(k));
    } else {
        PRErrorCode error = 0;
        {
            GilRelease nogil;
            // Without a key argument NSS searches its tokens for the private key that belongs to
            // the certificate, possibly asking for a password through pin_args.
            own.key.reset(PK11_FindKeyByAnyCert(own.cert.get(), pin_args.get()));
            if (!own.key)
                error = PR_GetError();
        }
        if (!own.key)
            return raise_ssl_error(error ? error : SEC_ERROR_NO_KEY,
                                   "no private key for the certificate");
    }
    if (add_own_cert(self, std::move(own)) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

// None removes the callback. Unlike sni_callback it is accepted for each protocol.
PyObject *Context_set_client_cert_callback(PyObject *self, PyObject *callback) noexcept
{
    if (callback != Py_None && !PyCallable_Check(callback)) {
        PyErr_SetString(PyExc_TypeError, "not a callable object");
        return nullptr;
    }
    ContextObject *ctx = as_context(self);
    set_field(ctx, &ctx->client_cert_callback, callback);
    Py_RETURN_NONE;
}

PyObject *Context_set_servername_callback(PyObject *self, PyObject *callback) noexcept
{
    if (Context_set_sni_callback(self, callback, nullptr) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

PyObject *Context_set_pin_args(PyObject *self, PyObject *args) noexcept
{
    ContextObject *ctx = as_context(self);
    // No arguments are passed on as null, not as an empty tuple, which matches what Context_new
    // does.
    PyObject *pin = capi->pin_args_new(PyTuple_GET_SIZE(args) ? args : nullptr);
    if (pin == nullptr)
        return nullptr;
    // The old tuple may still be the wincx of a connection being made, so
    // it is swapped, not changed, and released with the context's
    // reference only.
    set_field(ctx, &ctx->pin_args, pin);
    // set_field took a reference for the field, so the one from pin_args_new is given back.
    Py_DECREF(pin);
    Py_RETURN_NONE;
}

PyObject *Context_load_verify_locations(PyObject *self, PyObject *args, PyObject *kwds)
{
    static const char *kwlist[] = {"cafile", "capath", "cadata", nullptr};
    PyObject *cafile = Py_None, *capath = Py_None, *cadata = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|OOO:load_verify_locations",
                                     const_cast<char **>(kwlist), &cafile, &capath, &cadata))
        return nullptr;
    if (cafile == Py_None && capath == Py_None && cadata == Py_None) {
        PyErr_SetString(PyExc_TypeError, "cafile, capath and cadata cannot be all omitted");
        return nullptr;
    }
    if (capath != Py_None) {
        PyErr_SetString(PyExc_NotImplementedError,
                        "capath is not read: the NSS database holds the trust");
        return nullptr;
    }
    // Two sources meet here: PEM blocks from cafile and from a str cadata, and raw DER from a
    // bytes-like cadata. They end up in one list of DER strings, the raw one first.
    std::vector<std::string> ders;
    std::vector<PemBlock> blocks;
    if (cafile != Py_None) {
        std::string text;
        if (!read_file(cafile, text) || !pem_blocks(text, blocks))
            return nullptr;
    }
    if (PyUnicode_Check(cadata)) {
        const char *text = PyUnicode_AsUTF8(cadata);
        if (text == nullptr || !pem_blocks(text, blocks))
            return nullptr;
    } else if (cadata != Py_None) {
        Py_buffer view;
        if (PyObject_GetBuffer(cadata, &view, PyBUF_SIMPLE) < 0)
            return nullptr;
        // The bytes are copied before the buffer is released, so a bytearray may be changed
        // afterwards. The whole buffer counts as a single certificate.
        ders.emplace_back(static_cast<const char *>(view.buf), static_cast<size_t>(view.len));
        PyBuffer_Release(&view);
    }
    // Other blocks, such as a private key in the same file, are passed over; a file with nothing
    // else leads to the error below.
    for (const PemBlock &b : blocks)
        if (b.label == "CERTIFICATE" || b.label == "TRUSTED CERTIFICATE")
            ders.push_back(b.der);
    if (ders.empty()) {
        PyErr_SetString(PyExc_ValueError, "no certificate found");
        return nullptr;
    }
    if (capi->require_nss() < 0)
        return nullptr;
    // Decoded into a local list before the lock. One certificate that cannot be read therefore
    // fails the call with none of the others added.
    std::vector<CertPtr> certs;
    NssHold hold;
    for (const std::string &der : ders) {
        CertPtr c(temp_certificate(der));
        if (!c)
            return raise_ssl_error(PR_GetError(), "cannot read a trust anchor");
        certs.push_back(std::move(c));
    }
    ContextState &s = state_of(self);
    Guard g(s.lock);
    // Checked before the new anchors are stored, so that a single generation number describes
    // everything the context holds.
    if (own_generation(self, s) < 0)
        return nullptr;
    // Added to those already there: repeated calls accumulate anchors, and a certificate given
    // twice is kept twice.
    for (CertPtr &c : certs)
        s.anchors.push_back(std::move(c));
    Py_RETURN_NONE;
}

PyObject *Context_set_ocsp_response(PyObject *self, PyObject *response)
{
    std::vector<unsigned char> der;
    // Kept apart from the bytes, so that None and an empty response remain different.
    bool has = response != Py_None;
    if (has) {
        Py_buffer view;
        if (PyObject_GetBuffer(response, &view, PyBUF_SIMPLE) < 0)
            return nullptr;
        const auto *p = static_cast<const unsigned char *>(view.buf);
        der.assign(p, p + view.len);
        PyBuffer_Release(&view);
    }
    ContextState &s = state_of(self);
    Guard g(s.lock);
    // The bytes and the flag change under one lock, because context_config_server_certs reads both
    // and must see a matching pair.
    s.ocsp_response = std::move(der);
    s.has_ocsp_response = has;
    Py_RETURN_NONE;
}

// Lets code written for ssl.SSLContext call these methods unchanged; whatever arguments it passes
// are ignored.
PyObject *Context_no_op(PyObject *, PyObject *, PyObject *) noexcept { Py_RETURN_NONE; }

/* ---- connections ---- */

PyObject *Context_wrap_socket(PyObject *self, PyObject *args, PyObject *kwds)
{
    static const char *kwlist[] = {"sock", "server_side", "do_handshake_on_connect",
                                   "suppress_ragged_eofs", "server_hostname", "session",
                                   nullptr};
    PyObject *sock, *hostname = Py_None, *session = Py_None;
    // These are int, not bool, because the "p" format writes an int through the pointer it is
    // given.
    int server_side = 0, handshake = 1, suppress = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O|pppOO:wrap_socket",
                                     const_cast<char **>(kwlist), &sock, &server_side,
                                     &handshake, &suppress, &hostname, &session))
        return nullptr;
    return SSLSocket_wrap(as_context(self), sock, server_side, hostname, handshake, suppress,
                          session);
}

PyObject *Context_wrap_bio(PyObject *self, PyObject *args, PyObject *kwds)
{
    static const char *kwlist[] = {"incoming", "outgoing", "server_side", "server_hostname",
                                   "session", nullptr};
    PyObject *incoming, *outgoing, *hostname = Py_None, *session = Py_None;
    // There are no handshake or ragged-EOF arguments as in wrap_socket: no socket stands below,
    // and the caller moves the bytes between the two BIOs.
    int server_side = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "OO|pOO:wrap_bio", const_cast<char **>(kwlist),
                                     &incoming, &outgoing, &server_side, &hostname, &session))
        return nullptr;
    return SSLObject_wrap(as_context(self), incoming, outgoing, server_side, hostname, session);
}

// The "name($self, ...)\n--\n\n" start of each docstring is what CPython turns into
// __text_signature__, so its form has to be kept for inspect and help() to show the parameters.
// Functions that take keywords have three arguments, hence as_method around them.
PyMethodDef Context_methods[] = {
    {"set_ciphers", entry<Context_set_ciphers>, METH_O,
     "set_ciphers($self, spec, /)\n--\n\nThe cipher suites, by IANA name (a string split at ':' or ',', or "
     "a list)."},
    {"get_ciphers", entry<Context_get_ciphers>, METH_NOARGS,
     "get_ciphers($self, /)\n--\n\nThe enabled suites as dicts (name, id, protocol, ...)."},
    {"set_groups", entry<Context_set_groups>, METH_O,
     "set_groups($self, spec, /)\n--\n\nThe key-exchange groups, by IANA name."},
    {"set_ecdh_curve", entry<Context_set_ecdh_curve>, METH_O,
     "set_ecdh_curve($self, name, /)\n--\n\nOne key-exchange group, by name."},
    {"set_alpn_protocols", entry<Context_set_alpn_protocols>, METH_O,
     "set_alpn_protocols($self, protocols, /)\n--\n\nThe ALPN protocols, most preferred first."},
    {"load_cert_chain", as_method(entry<Context_load_cert_chain>),
     METH_VARARGS | METH_KEYWORDS,
     "load_cert_chain($self, /, certfile, keyfile=None, password=None)\n--\n\n"
     "This side's certificate, its chain and its key from PEM files."},
    {"use_certificate", as_method(entry<Context_use_certificate>),
     METH_VARARGS | METH_KEYWORDS,
     "use_certificate($self, /, certificate, key=None)\n--\n\n"
     "This side's certificate from NSS, by nickname or as a Certificate; its key found by NSS\n"
     "unless given."},
    {"set_client_cert_callback", entry<Context_set_client_cert_callback>, METH_O,
     "set_client_cert_callback($self, callback, /)\n--\n\n"
     "callback(ca_names, sslobj) -> Certificate, nickname or None, when a server asks."},
    {"set_servername_callback", entry<Context_set_servername_callback>, METH_O,
     "set_servername_callback($self, callback, /)\n--\n\nThe same as setting sni_callback."},
    {"set_pin_args", entry<Context_set_pin_args>, METH_VARARGS,
     "set_pin_args($self, /, *user_data)\n--\n\nThe extra arguments given to the password callback."},
    {"load_verify_locations", as_method(entry<Context_load_verify_locations>),
     METH_VARARGS | METH_KEYWORDS,
     "load_verify_locations($self, /, cafile=None, capath=None, cadata=None)\n--\n\n"
     "Trust anchors of this context beside the database's trust."},
    {"load_default_certs", as_method(entry<Context_no_op>),
     METH_VARARGS | METH_KEYWORDS,
     "load_default_certs($self, /, *args, **kwargs)\n--\n\nNothing: the NSS database holds the trust."},
    {"set_default_verify_paths", as_method(entry<Context_no_op>),
     METH_VARARGS | METH_KEYWORDS,
     "set_default_verify_paths($self, /, *args, **kwargs)\n--\n\nNothing: the NSS database holds the trust."},
    {"set_ocsp_response", entry<Context_set_ocsp_response>, METH_O,
     "set_ocsp_response($self, response, /)\n--\n\nThe DER OCSP response a server staples, or None."},
    {"wrap_socket", as_method(entry<Context_wrap_socket>),
     METH_VARARGS | METH_KEYWORDS,
     "wrap_socket($self, /, sock, server_side=False, do_handshake_on_connect=True, "
     "suppress_ragged_eofs=True, server_hostname=None, session=None)\n--\n\n"
     "An SSLSocket over a connected socket."},
    {"wrap_bio", as_method(entry<Context_wrap_bio>),
     METH_VARARGS | METH_KEYWORDS,
     "wrap_bio($self, /, incoming, outgoing, server_side=False, server_hostname=None, session=None)\n--\n\n"
     "An SSLObject over two ssl.MemoryBIO."},
    {nullptr, nullptr, 0, nullptr},
};

// A null setter makes protocol read-only. The two version attributes share one template pair and
// differ in the Settings member they name.
PyGetSetDef Context_getset[] = {
    {"protocol", entry<Context_get_protocol>, nullptr, "The protocol given.", nullptr},
    {"check_hostname", entry<Context_get_check_hostname>, entry<Context_set_check_hostname>,
     "Whether NSS checks the peer's name.", nullptr},
    {"verify_mode", entry<Context_get_verify_mode>, entry<Context_set_verify_mode>,
     "CERT_NONE, CERT_OPTIONAL or CERT_REQUIRED.", nullptr},
    {"minimum_version", entry<Context_get_version<&Settings::minimum_version>>,
     entry<Context_set_version<&Settings::minimum_version>>, "An ssl.TLSVersion.", nullptr},
    {"maximum_version", entry<Context_get_version<&Settings::maximum_version>>,
     entry<Context_set_version<&Settings::maximum_version>>, "An ssl.TLSVersion.", nullptr},
    {"options", entry<Context_get_options>, entry<Context_set_options>,
     "Accepted for compatibility; NSS's own settings apply.", nullptr},
    {"post_handshake_auth", entry<Context_get_post_handshake_auth>,
     entry<Context_set_post_handshake_auth>, "Accepted for compatibility.", nullptr},
    {"sni_callback", entry<Context_get_sni_callback>, entry<Context_set_sni_callback>,
     "callback(sslobj, server_name, context) on a server, or None.", nullptr},
    {"verify_usage", entry<Context_get_verify_usage>, entry<Context_set_verify_usage>,
     "The certificateUsage* the peer's certificate is verified for.", nullptr},
    {"request_ocsp", entry<Context_get_request_ocsp>, entry<Context_set_request_ocsp>,
     "Whether a client asks for a stapled OCSP response.", nullptr},
    {"num_tickets", entry<Context_get_num_tickets>, entry<Context_set_num_tickets>,
     "TLS 1.3 session tickets a server sends (0: none).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

// The table is incomplete until context_init fills in its size, flags and slots, so no Context can
// be made before that.
PyTypeObject Context_Type = new_static_type("pkwrap.ssl.Context", 0);

// Copies the settings for a new connection and applies them to its descriptor under a single lock,
// so both show the context at the same moment even while another thread changes it. Failures are
// reported as SECFailure with an NSS error code, without a Python exception. The server's
// certificates are added separately by context_config_server_certs.
SECStatus context_configure(ContextObject *ctx, PRFileDesc *fd, bool server_side,
                            Settings &copy) noexcept
{
    ContextState &s = *ctx->state;
    Guard g(s.lock);
    // Copying the vectors can run out of memory; the exception becomes an NSS error since it must
    // not leave a noexcept function.
    try {
        copy = s.settings;
    } catch (...) {
        PORT_SetError(SEC_ERROR_NO_MEMORY);
        return SECFailure;
    }
    const Settings &c = s.settings;
    auto opt = [&](PRInt32 option, bool on) {
        return SSL_OptionSet(fd, option, on ? PR_TRUE : PR_FALSE) == SECSuccess;
    };
    // The two handshake roles are set as opposites. SSL_NO_CACHE off means that the session cache
    // is used. A client accepts tickets in any case, a server issues them only when num_tickets is
    // above 0.
    if (!opt(SSL_SECURITY, true) || !opt(SSL_HANDSHAKE_AS_CLIENT, !server_side) ||
        !opt(SSL_HANDSHAKE_AS_SERVER, server_side) || !opt(SSL_NO_CACHE, false) ||
        !opt(SSL_ENABLE_SESSION_TICKETS, !server_side || c.num_tickets > 0) ||
        !opt(SSL_ENABLE_ALPN, true))
        return SECFailure;
    SSLVersionRange range;
    if (SSL_VersionRangeGetSupported(ssl_variant_stream, &range) != SECSuccess)
        return SECFailure;
    // Without explicit bounds the range runs from TLS 1.2 to the highest version this NSS
    // supports; the supported minimum is not used.
    PRUint16 lowest = SSL_LIBRARY_VERSION_TLS_1_2;
    PRUint16 highest = range.max;
    // Only positive values are real protocol versions. With TLSv1_3 as minimum (0x0304) and no
    // maximum, the range becomes 0x0304 to range.max.
    if (c.minimum_version > 0)
        lowest = static_cast<PRUint16>(c.minimum_version);
    if (c.maximum_version > 0)
        highest = static_cast<PRUint16>(c.maximum_version);
    range.min = lowest;
    range.max = highest;
    if (SSL_VersionRangeSet(fd, &range) != SECSuccess)
        return SECFailure;
    if (!c.ciphers.empty()) {
        const PRUint16 *suites = SSL_GetImplementedCiphers();
        // Everything is switched off first, so the chosen suites replace NSS's defaults instead of
        // adding to them. This settles which suites are enabled; their order in the caller's list
        // is not passed on.
        for (PRUint16 i = 0; i < SSL_GetNumImplementedCiphers(); i++)
            SSL_CipherPrefSet(fd, suites[i], PR_FALSE);
        for (PRUint16 suite : c.ciphers)
            if (SSL_CipherPrefSet(fd, suite, PR_TRUE) != SECSuccess)
                return SECFailure;
    }
    // NSS leaves the RSA-PSS schemes for RSA-PSS keys (rsa_pss_pss_*) out
    // of its defaults, which OpenSSL and the standard library offer: they
    // are added, after NSS's own, so that such certificates work both ways.
    {
        // At most 60 schemes are asked for, so the three that may be appended bring the count to
        // 63 and stay inside the array.
        SSLSignatureScheme schemes[64];
        unsigned int count = 0;
        if (SSL_SignatureSchemePrefGet(fd, schemes, &count, 60) != SECSuccess)
            return SECFailure;
        for (SSLSignatureScheme extra : {ssl_sig_rsa_pss_pss_sha256, ssl_sig_rsa_pss_pss_sha384,
                                         ssl_sig_rsa_pss_pss_sha512}) {
            // A scheme that NSS already lists is not added again, and keeps its place in the
            // order.
            bool present = false;
            for (unsigned int i = 0; i < count; i++)
                present = present || schemes[i] == extra;
            if (!present)
                schemes[count++] = extra;
        }
        if (SSL_SignatureSchemePrefSet(fd, schemes, count) != SECSuccess)
            return SECFailure;
    }
    if (!c.groups.empty() &&
        SSL_NamedGroupConfig(fd, c.groups.data(), static_cast<unsigned int>(c.groups.size())) !=
            SECSuccess)
        return SECFailure;
    if (!c.alpn.empty() &&
        SSL_SetNextProtoNego(fd, c.alpn.data(), static_cast<unsigned int>(c.alpn.size())) !=
            SECSuccess)
        return SECFailure;
    // CERT_NONE asks the client for no certificate. CERT_OPTIONAL asks, but goes on without one.
    // CERT_REQUIRED asks and ends the handshake when none comes. A client has no such options to
    // set, only whether it wants a stapled response.
    if (server_side) {
        if (!opt(SSL_REQUEST_CERTIFICATE, c.verify_mode != CERT_NONE) ||
            SSL_OptionSet(fd, SSL_REQUIRE_CERTIFICATE,
                          c.verify_mode == CERT_REQUIRED ? SSL_REQUIRE_ALWAYS
                                                         : SSL_REQUIRE_NEVER) != SECSuccess)
            return SECFailure;
    } else if (!opt(SSL_ENABLE_OCSP_STAPLING, c.request_ocsp)) {
        return SECFailure;
    }
    return SECSuccess;
}

// The tuple to use as wincx, as a new reference. The caller has to hold it for as long as NSS may
// use the pointer, since Context_set_pin_args can replace the context's own at any time.
PyObject *context_pin_args(ContextObject *ctx) noexcept
{
    return get_field(ctx, &ctx->pin_args);
}

// Gives each of the context's certificates to a server descriptor, and NSS picks one of them in
// the handshake. A context without certificates succeeds here with nothing configured.
SECStatus context_config_server_certs(ContextObject *ctx, PRFileDesc *fd) noexcept
{
    ContextState &s = *ctx->state;
    Guard g(s.lock);
    // Comes before the stored certificates are touched. The failure is an NSS error code, in line
    // with the SECStatus result.
    if (s.generation != 0 && !capi->nss_alive(s.generation)) {
        PORT_SetError(SEC_ERROR_NOT_INITIALIZED);
        return SECFailure;
    }
    // Points at the context's bytes without copying them; the lock, held to the end, keeps
    // set_ocsp_response from replacing them meanwhile.
    SECItem staple{siBuffer, s.ocsp_response.data(),
                   static_cast<unsigned int>(s.ocsp_response.size())};
    SECItemArray staples{&staple, 1};
    for (OwnCert &own : s.certs) {
        SSLExtraServerCertData extra;
        std::memset(&extra, 0, sizeof extra);
        // Leaves NSS to derive the authentication type from the certificate and key. The zeroed
        // structure also gives no explicit chain, so NSS builds it from the certificates it knows;
        // the references in own.chain keep the loaded ones among them.
        extra.authType = ssl_auth_null;
        if (s.has_ocsp_response)
            extra.stapledOCSPResponses = &staples;
        if (SSL_ConfigServerCert(fd, own.cert.get(), own.key.get(), &extra, sizeof extra) !=
            SECSuccess)
            return SECFailure;
    }
    return SECSuccess;
}

// Verifies cert in one of two ways: with CERT_VerifyCertificate when the context has no anchors of
// its own, otherwise with CERT_PKIXVerifyCert, which can take additional ones. check_sig has a
// bearing on the first way only.
SECStatus context_verify(ContextObject *ctx, CERTCertificate *cert, bool check_sig,
                         SECCertificateUsage usage, void *pin_arg, CERTVerifyLog *log) noexcept
{
    CertListPtr anchors;
    {
        ContextState &s = *ctx->state;
        // Held just while the anchors are copied. Verification may take long, and other threads
        // can use the context during it.
        Guard g(s.lock);
        if (!s.anchors.empty()) {
            anchors.reset(CERT_NewCertList());
            if (!anchors)
                return SECFailure;
            for (CertPtr &c : s.anchors) {
                // The list takes over this reference once the certificate is in it and drops it
                // when anchors is destroyed. If adding fails the reference is still ours, hence
                // the explicit destroy.
                CERTCertificate *dup = CERT_DupCertificate(c.get());
                if (CERT_AddCertToListTail(anchors.get(), dup) != SECSuccess) {
                    CERT_DestroyCertificate(dup);
                    return SECFailure;
                }
            }
        }
    }
    if (!anchors)
        return CERT_VerifyCertificate(CERT_GetDefaultCertDB(), cert, check_sig ? PR_TRUE : PR_FALSE,
                                      usage, PR_Now(), pin_arg, log, nullptr);
    // No revocation method is asked for: the database's CRLs apply, and a
    // stapled response was put in NSS's cache before this call.
    PRUint64 method_flags[2] = {0, 0};
    CERTRevocationFlags revocation;
    // The leaf and the chain tests get the same settings and share one flag array, whose two
    // entries match number_of_defined_methods.
    for (CERTRevocationTests *tests : {&revocation.leafTests, &revocation.chainTests}) {
        tests->number_of_defined_methods = 2;
        tests->cert_rev_flags_per_method = method_flags;
        tests->number_of_preferred_methods = 0;
        tests->preferred_methods = nullptr;
        tests->cert_rev_method_independent_flags = 0;
    }
    CERTValInParam in[4];
    in[0].type = cert_pi_trustAnchors;
    in[0].value.pointer.chain = anchors.get();
    in[1].type = cert_pi_useOnlyTrustAnchors;
    // False keeps the roots trusted by the database valid beside the context's own. True would
    // make the anchors replace them.
    in[1].value.scalar.b = PR_FALSE;
    in[2].type = cert_pi_revocationFlags;
    in[2].value.pointer.revocation = &revocation;
    in[3].type = cert_pi_end;
    CERTValOutParam out[2];
    // The list of outputs ends at the first cert_po_end. Without a log that is entry 0, and the
    // null pointer stored next to it is not looked at.
    out[0].type = log != nullptr ? cert_po_errorLog : cert_po_end;
    out[0].value.pointer.log = log;
    out[1].type = cert_po_end;
    return CERT_PKIXVerifyCert(cert, usage, in, out, pin_arg);
}

// The counterpart of ssl.create_default_context: picks the protocol from the purpose, makes a
// Context and loads the trust anchors that were given.
PyObject *create_default_context(PyObject *, PyObject *args, PyObject *kwds)
{
    static const char *kwlist[] = {"purpose", "cafile", "capath", "cadata", nullptr};
    PyObject *purpose = nullptr, *cafile = Py_None, *capath = Py_None, *cadata = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|OOOO:create_default_context",
                                     const_cast<char **>(kwlist), &purpose, &cafile, &capath,
                                     &cadata))
        return nullptr;
    // A client unless the purpose says otherwise. CLIENT_AUTH means authenticating clients, so it
    // asks for a server context; any other value leaves the client protocol.
    int protocol = PROTOCOL_TLS_CLIENT;
    if (purpose != nullptr) {
        PyRef purposes = PyRef::steal(PyObject_GetAttrString(stdlib_ssl(), "Purpose"));
        PyRef client_auth = purposes ? PyRef::steal(PyObject_GetAttrString(purposes.get(),
                                                                           "CLIENT_AUTH"))
                                     : PyRef();
        if (!client_auth)
            return nullptr;
        // Returns -1 when the comparison itself raises, which has to be told apart from "equal".
        int is_client_auth = PyObject_RichCompareBool(purpose, client_auth.get(), Py_EQ);
        if (is_client_auth < 0)
            return nullptr;
        if (is_client_auth)
            protocol = PROTOCOL_TLS_SERVER;
    }
    // Made by calling the type, so Context_new applies the client defaults: name checking on and
    // CERT_REQUIRED.
    PyRef ctx = PyRef::steal(PyObject_CallFunction(reinterpret_cast<PyObject *>(&Context_Type),
                                                   "i", protocol));
    if (!ctx)
        return nullptr;
    if (cafile != Py_None || capath != Py_None || cadata != Py_None) {
        // Goes through the method so that its checks apply, for instance the refusal of capath. On
        // failure ctx releases the new context.
        PyRef r = PyRef::steal(PyObject_CallMethod(ctx.get(), "load_verify_locations", "OOO",
                                                   cafile, capath, cadata));
        if (!r)
            return nullptr;
    }
    return ctx.release();
}

int context_init(PyObject *module) noexcept
{
    Context_Type.tp_basicsize = sizeof(ContextObject);
    // Py_TPFLAGS_HAVE_GC goes together with tp_traverse, tp_clear and the untracking in
    // Context_dealloc. Py_TPFLAGS_BASETYPE lets Python code subclass Context.
    Context_Type.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC;
    Context_Type.tp_doc =
        "Context(protocol=16)\n--\n\n"
        "The settings TLS connections are made from, for the client or the server side;\n"
        "verification by NSS against the database's trust.  Shareable between threads.";
    Context_Type.tp_new = entry<Context_new>;
    Context_Type.tp_dealloc = entry<Context_dealloc>;
    Context_Type.tp_traverse = entry<Context_traverse>;
    Context_Type.tp_clear = entry<Context_clear>;
    Context_Type.tp_methods = Context_methods;
    Context_Type.tp_getset = Context_getset;
    Context_Type.tp_weaklistoffset = offsetof(ContextObject, weakrefs);
    // Reads the slots and tables to build the type's dictionary, so they are all filled in before
    // it.
    if (PyType_Ready(&Context_Type) < 0)
        return -1;
    // Takes a reference of its own to the type, and returns 0, or -1 with an exception, which is
    // passed straight to the caller.
    return PyModule_AddObjectRef(module, "Context", reinterpret_cast<PyObject *>(&Context_Type));
}

}  // namespace pkssl
