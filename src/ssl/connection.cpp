/*
 * connection.cpp: one TLS connection over NSS, shared by SSLSocket and
 * SSLObject: the set-up of the SSL descriptor, the callbacks NSS runs in
 * a handshake (verification, the client certificate, SNI, alerts), the
 * loop that drives a handshake, read, write or shutdown, and what both
 * report about the connection.
 *
 * Every NSS call runs with the GIL released, holding NSS (the shared
 * hold) and the connection's op_lock for that one call only: a wait for
 * the socket happens after both are let go, so neither nss_shutdown()
 * nor a reader on another thread waits for a silent peer.  Writers are
 * serialised for the whole write, waits included (write_lock), since NSS
 * wants a write that would block retried with the same data.
 * The callbacks run inside such a call on the calling thread and take the
 * GIL back only where they call Python; an exception they meet is kept
 * and raised by the call that ran them.
 *
 * Also the method tables both kinds of object share, and their joining
 * to each type's own.
 */
#include "connection.h"

#include "bio_layer.h"
#include "errors.h"
#include "names.h"
#include "session.h"

#include <ocsp.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

#include <poll.h>
#include <unistd.h>
#include <pythread.h>

namespace pkssl {

namespace {

// Returns a borrowed pointer that is used after attr_lock is let go. That holds up because
// connection_set_context parks a replaced context in c.contexts instead of dropping it, so the
// pointer stays valid until connection_clear runs.
ContextObject *current_context(Connection &c) noexcept
{
    std::lock_guard<std::mutex> g(c.attr_lock);
    return reinterpret_cast<ContextObject *>(c.context);
}

/* Keeps what a Python callback raised for the NSS call that ran it. */
void keep_callback_error(Connection &c) noexcept
{
    // Needs the GIL and a pending exception. The three fields own what PyErr_Fetch hands over
    // until raise_failure restores them or connection_clear drops them.
    if (c.callback_error_type != nullptr) {
        PyErr_Clear();  // the first one wins
        return;
    }
    PyErr_Fetch(&c.callback_error_type, &c.callback_error_value, &c.callback_error_tb);
}

/* ---- callbacks NSS runs ---- */

SECStatus auth_certificate(void *arg, PRFileDesc *fd, PRBool check_sig, PRBool) noexcept
{
    // Runs inside run_op, so with op_lock held and the GIL released. A refusal leaves its reason
    // in c.verify_error, which raise_failure turns into the exception once NSS has given up the
    // handshake.
    Connection &c = *static_cast<Connection *>(arg);
    const Settings &s = c.settings;
    // Only a client skips the check on CERT_NONE. On the server side verify_mode is not consulted
    // here, and a certificate that reaches this hook is verified.
    if (!c.server_side && s.verify_mode == CERT_NONE)
        return SECSuccess;
    CertPtr peer(SSL_PeerCertificate(fd));
    if (!peer) {
        PORT_SetError(SSL_ERROR_NO_CERTIFICATE);
        return SECFailure;
    }
    ContextObject *ctx = current_context(c);
    void *pin_arg = SSL_RevealPinArg(fd);
    // The staple has to go into NSS's OCSP cache before context_verify runs, so that the
    // verification can find it there. Only the first staple is used.
    if (const SECItemArray *staples = SSL_PeerStapledOCSPResponses(fd);
        staples != nullptr && staples->len > 0)
        CERT_CacheOCSPResponseFromSideChannel(CERT_GetDefaultCertDB(), peer.get(), PR_Now(),
                                              &staples->items[0], pin_arg);
    // A usage of 0 means none was set, and the role decides: a server checks its peer as a TLS
    // client, a client checks its peer as a TLS server.
    SECCertificateUsage usage = s.verify_usage;
    if (usage == 0)
        usage = c.server_side ? certificateUsageSSLClient : certificateUsageSSLServer;
    if (context_verify(ctx, peer.get(), check_sig, usage, pin_arg, nullptr) != SECSuccess) {
        // Saved at once, because the Python calls and the second verification below can overwrite
        // the thread's NSS error. The saved code is what gets reported, whatever the second run
        // ends with.
        PRErrorCode code = PORT_GetError();
        // Again with a log, which needs Python to make: only on failure.
        CERTVerifyLog *log = nullptr;
        {
            // The GIL is held just to create the log, not for the verification that fills it. The
            // pointer in log stays usable afterwards because c.verify_log keeps its object alive.
            GilEnsure gil;
            Py_CLEAR(c.verify_log);
            c.verify_log = capi->CertVerifyLog_new();
            if (c.verify_log != nullptr)
                log = capi->CertVerifyLog_get(c.verify_log);
            // Failing to make a log costs only the details of the report. The Python error is
            // cleared so that it does not surface later in place of the verification failure.
            if (log == nullptr) {
                Py_CLEAR(c.verify_log);
                PyErr_Clear();
            }
        }
        if (log != nullptr)
            context_verify(ctx, peer.get(), check_sig, usage, pin_arg, log);
        c.verify_error = code;
        PORT_SetError(code);
        return SECFailure;
    }
    if (!c.server_side && s.check_hostname) {
        // The UTF-8 text is cached inside the str object that c.server_hostname owns, so name may
        // still be read after the GIL is given back.
        const char *name = nullptr;
        {
            GilEnsure gil;
            if (c.server_hostname != nullptr && PyUnicode_Check(c.server_hostname))
                name = PyUnicode_AsUTF8(c.server_hostname);
            if (name == nullptr)
                PyErr_Clear();
        }
        // With check_hostname on, a missing name counts as a mismatch: when server_hostname is
        // None, name stays null and the handshake fails with SSL_ERROR_BAD_CERT_DOMAIN instead of
        // passing unchecked.
        if (name == nullptr || CERT_VerifyCertName(peer.get(), name) != SECSuccess) {
            c.verify_error = SSL_ERROR_BAD_CERT_DOMAIN;
            PORT_SetError(SSL_ERROR_BAD_CERT_DOMAIN);
            return SECFailure;
        }
    }
    return SECSuccess;
}

/* The issuer names a server accepts, as pkwrap.DN objects. */
PyObject *ca_names_list(CERTDistNames *names) noexcept
{
    // Needs the GIL. Returns a new list, or null with an exception set. When NSS passes no names
    // the list is empty, so the callback is still given a list and not None.
    PyRef list = PyRef::steal(PyList_New(0));
    if (!list)
        return nullptr;
    if (names == nullptr)
        return list.release();
    PyRef pkwrap = PyRef::steal(PyImport_ImportModule("pkwrap.pkwrap"));
    PyRef dn_type = pkwrap ? PyRef::steal(PyObject_GetAttrString(pkwrap.get(), "DN")) : PyRef();
    if (!dn_type)
        return nullptr;
    for (int i = 0; i < names->nnames; i++) {
        // A name NSS cannot render as text is left out, so the list may be shorter than nnames. A
        // failure to build the DN object, by contrast, ends the whole call.
        char *ascii = CERT_DerNameToAscii(&names->names[i]);
        if (ascii == nullptr)
            continue;
        PyRef dn = PyRef::steal(PyObject_CallFunction(dn_type.get(), "s", ascii));
        PORT_Free(ascii);
        if (!dn || PyList_Append(list.get(), dn.get()) < 0)
            return nullptr;
    }
    return list.release();
}

// Chooses the client's certificate in a fixed order: what the Python callback answers (a nickname
// or a certificate object), or, when no callback is set, the first certificate loaded into the
// context. On success NSS takes over both returned references; SECFailure means that no
// certificate is offered.
SECStatus client_auth_data(void *arg, PRFileDesc *fd, CERTDistNames *ca_names,
                           CERTCertificate **ret_cert, SECKEYPrivateKey **ret_key) noexcept
{
    Connection &c = *static_cast<Connection *>(arg);
    ContextObject *ctx = current_context(c);
    void *pin_arg = SSL_RevealPinArg(fd);
    // cert and nickname live outside the GIL scope because the key lookups below run without the
    // GIL. The Python references are declared inside it, after gil, so they are dropped before the
    // GIL is given back.
    CertPtr cert;
    std::string nickname;
    bool asked = false;
    {
        GilEnsure gil;
        PyRef callback;
        {
            // The lock covers only taking a reference. Calling Python while holding it would break
            // the rule that the context lock is innermost, and another thread may replace the
            // callback as soon as the lock is free.
            std::lock_guard<std::mutex> g(ctx->state->lock);
            callback = PyRef::borrow(ctx->client_cert_callback);
        }
        if (callback && callback.get() != Py_None) {
            // Records that the callback was consulted. Its None is then a decision to send no
            // certificate, and the context's own certificate is not used as a fallback.
            asked = true;
            PyRef names = PyRef::steal(ca_names_list(ca_names));
            PyRef result = names ? PyRef::steal(PyObject_CallFunctionObjArgs(
                                       callback.get(), names.get(), c.owner, nullptr))
                                 : PyRef();
            if (!result) {
                keep_callback_error(c);
                return SECFailure;
            }
            if (PyUnicode_Check(result.get())) {
                const char *text = PyUnicode_AsUTF8(result.get());
                if (text == nullptr) {
                    keep_callback_error(c);
                    return SECFailure;
                }
                nickname = text;
            } else if (result.get() != Py_None) {
                CERTCertificate *given = capi->Certificate_get(result.get());
                if (given == nullptr) {
                    keep_callback_error(c);
                    return SECFailure;
                }
                // Takes a reference of its own, since result, which holds the certificate, is
                // dropped at the end of this scope while cert is still needed below.
                cert.reset(CERT_DupCertificate(given));
            }
        }
    }
    if (!nickname.empty())
        return NSS_GetClientAuthData(const_cast<char *>(nickname.c_str()), fd, ca_names,
                                     ret_cert, ret_key);
    if (cert) {
        // The callback supplies only the certificate; the private key is looked up in the tokens,
        // with the connection's pin argument for any that need a login. If no key is found,
        // CertPtr frees the certificate on return.
        SECKEYPrivateKey *key = PK11_FindKeyByAnyCert(cert.get(), pin_arg);
        if (key == nullptr)
            return SECFailure;
        *ret_cert = cert.release();
        *ret_key = key;
        return SECSuccess;
    }
    if (asked)
        return SECFailure;
    std::lock_guard<std::mutex> g(ctx->state->lock);
    if (ctx->state->certs.empty())
        return SECFailure;
    // NSS will free what it is given, so it gets references of its own. The lock is held until
    // they are taken, which keeps the entry from changing underneath.
    OwnCert &own = ctx->state->certs.front();
    *ret_cert = CERT_DupCertificate(own.cert.get());
    *ret_key = SECKEY_CopyPrivateKey(own.key.get());
    return SECSuccess;
}

void alert_received(const PRFileDesc *, void *arg, const SSLAlert *alert) noexcept
{
    // connection_io reads this flag when a read returns 0 bytes: with it set the peer ended the
    // stream properly, without it the connection was cut off.
    if (alert->description == 0 /* close_notify */)
        static_cast<Connection *>(arg)->close_notify = true;
}

void handshake_done(PRFileDesc *, void *arg) noexcept
{
    // The report functions test this flag and answer None, False or an empty list until it is set.
    static_cast<Connection *>(arg)->handshake_done = true;
}

/*
 * Switches a server's descriptor to ctx in the middle of its handshake,
 * the way NSS wants it done from the SNI hook: a model socket configured
 * from ctx, copied over by SSL_ReconfigFD (certificates put on the live
 * socket directly would miss the signature schemes NSS derives from them).
 */
SECStatus reconfigure(Connection &c, ContextObject *ctx, PRFileDesc *fd) noexcept
{
    // Never carries any bytes; it only gives the model something to stand on. The layer borrows
    // it, so it must outlive the model, which is closed before this function returns.
    BioBuffers unused;
    PRFileDesc *stub = bio_layer_new(&unused);
    if (stub == nullptr)
        return SECFailure;
    // After a successful import the model owns the stub, and closing the model closes both. Only
    // when the import fails must the stub be closed on its own.
    PRFileDesc *model = SSL_ImportFD(nullptr, stub);
    if (model == nullptr) {
        PR_Close(stub);
        return SECFailure;
    }
    // Local and thrown away: c.settings keeps what connection_open stored there. auth_certificate
    // therefore goes on reading the first context's settings, while the context it passes to
    // context_verify is the new one.
    Settings settings;
    SECStatus rv = context_configure(ctx, model, true, settings);
    if (rv == SECSuccess)
        rv = context_config_server_certs(ctx, model);
    // The hooks are set on the model as well, with the same c, because SSL_ReconfigFD carries the
    // model's configuration over to the live descriptor.
    if (rv == SECSuccess)
        rv = SSL_AuthCertificateHook(model, auth_certificate, &c);
    if (rv == SECSuccess)
        rv = SSL_HandshakeCallback(model, handshake_done, &c);
    if (rv == SECSuccess && SSL_ReconfigFD(model, fd) == nullptr)
        rv = SECFailure;
    // The pin argument stays the one the connection keeps alive.
    if (rv == SECSuccess)
        rv = SSL_SetPKCS11PinArg(fd, c.pin_args);
    // PR_Close may change the thread's error, so the code is read before the model is closed and
    // put back after it for the caller to find.
    PRErrorCode error = rv == SECSuccess ? 0 : PR_GetError();
    PR_Close(model);
    if (rv != SECSuccess)
        PORT_SetError(error);
    return rv;
}

// The return value tells NSS what to do: an index into names means that name was accepted,
// SSL_SNI_CURRENT_CONFIG_IS_USED goes on unchanged, and SSL_SNI_SEND_ALERT ends the handshake.
PRInt32 server_name(PRFileDesc *fd, const SECItem *names, PRUint32 count, void *arg) noexcept
{
    Connection &c = *static_cast<Connection *>(arg);
    ContextObject *before = current_context(c);
    GilEnsure gil;
    PyRef callback;
    {
        std::lock_guard<std::mutex> g(before->state->lock);
        callback = PyRef::borrow(before->sni_callback);
    }
    if (!callback || callback.get() == Py_None)
        return SSL_SNI_CURRENT_CONFIG_IS_USED;
    PyRef name;
    // Only the first name is passed on. Latin-1 maps each byte value to a character, so odd bytes
    // from the peer cannot raise a decoding error here. Without a name the callback receives None.
    if (count > 0)
        name = PyRef::steal(PyUnicode_DecodeLatin1(reinterpret_cast<const char *>(names[0].data),
                                                   names[0].len, nullptr));
    else
        name = PyRef::borrow(Py_None);
    PyRef result = name ? PyRef::steal(PyObject_CallFunctionObjArgs(
                              callback.get(), c.owner, name.get(),
                              reinterpret_cast<PyObject *>(before), nullptr))
                        : PyRef();
    if (!result) {
        keep_callback_error(c);
        return SSL_SNI_SEND_ALERT;
    }
    // Any result other than None refuses the connection. The value itself is not passed on to NSS.
    if (result.get() != Py_None)
        return SSL_SNI_SEND_ALERT;
    // The callback switches contexts by assigning to the object's context attribute, which ends in
    // connection_set_context. Comparing the pointers detects that; before is still valid because
    // the setter keeps it in c.contexts.
    ContextObject *after = current_context(c);
    if (after != before && reconfigure(c, after, fd) != SECSuccess)
        return SSL_SNI_SEND_ALERT;
    return count > 0 ? 0 : SSL_SNI_CURRENT_CONFIG_IS_USED;
}

/* ---- the I/O loop ---- */

PRInt32 run_op(Connection &c, Op op, void *buffer, PRInt32 size) noexcept
{
    // Brings the four operations to one convention: 0 or a byte count on success, a negative value
    // on failure with the reason in PR_GetError. Reads and writes never wait here; a call that
    // cannot go on fails with PR_WOULD_BLOCK_ERROR, and connection_io does the waiting.
    switch (op) {
    case Op::handshake:
        return SSL_ForceHandshake(c.fd) == SECSuccess ? 0 : -1;
    case Op::read:
        return PR_Recv(c.fd, buffer, size, 0, PR_INTERVAL_NO_WAIT);
    case Op::write:
        return PR_Send(c.fd, buffer, size, 0, PR_INTERVAL_NO_WAIT);
    case Op::shutdown:
        return PR_Shutdown(c.fd, PR_SHUTDOWN_SEND) == PR_SUCCESS ? 0 : -1;
    }
    return -1;
}

PyObject *raise_timeout(Op op) noexcept
{
    PyErr_SetString(PyExc_TimeoutError, op == Op::write ? "The write operation timed out"
                                        : op == Op::read ? "The read operation timed out"
                                                         : "The handshake operation timed out");
    return nullptr;
}

PyObject *raise_failure(Connection &c, PRErrorCode error) noexcept
{
    // The order matters: when a callback raised or a certificate was refused, NSS's own error is
    // only a consequence, so the stored cause is raised first. PyErr_Restore takes over the three
    // references, hence the fields are nulled and not decremented.
    if (c.callback_error_type != nullptr) {
        PyErr_Restore(c.callback_error_type, c.callback_error_value, c.callback_error_tb);
        c.callback_error_type = c.callback_error_value = c.callback_error_tb = nullptr;
        return nullptr;
    }
    if (c.verify_error != 0) {
        // Both fields are emptied as they are read, so that a later failure on the same connection
        // is not reported as this verification error again.
        PRErrorCode code = std::exchange(c.verify_error, 0);
        PyRef log = PyRef::steal(std::exchange(c.verify_log, nullptr));
        return raise_verify_error(code, log.get());
    }
    if (error == PR_END_OF_FILE_ERROR)
        return raise_condition(Condition::eof);
    return raise_ssl_error(error);
}

}  // namespace

int connection_usable(Connection &c) noexcept
{
    // A closed connection reports EBADF, like an operation on a closed socket. The second check
    // refuses a descriptor that belongs to an NSS generation that has since been shut down.
    if (c.fd == nullptr) {
        errno = EBADF;
        PyErr_SetFromErrno(PyExc_OSError);
        return -1;
    }
    return capi->require_alive(c.owner, c.generation);
}

// Takes over bottom in every case. Until SSL_ImportFD succeeds, each failure closes it here; after
// that it belongs to c.fd, and a failure leaves c.fd set for connection_close to deal with.
int connection_open(Connection &c, PRFileDesc *bottom, ContextObject *ctx, bool server_side,
                    PyObject *server_hostname, PyObject *session) noexcept
{
    uint64_t generation = ssl_setup();
    if (generation == 0) {
        PR_Close(bottom);
        return -1;
    }
    {
        ContextState &s = *ctx->state;
        std::lock_guard<std::mutex> g(s.lock);
        if (s.generation != 0 && s.generation != generation) {
            PR_Close(bottom);
            return capi->require_alive(reinterpret_cast<PyObject *>(ctx), s.generation);
        }
    }
    if (server_hostname != Py_None && !PyUnicode_Check(server_hostname)) {
        PR_Close(bottom);
        PyErr_SetString(PyExc_TypeError, "server_hostname must be a str or None");
        return -1;
    }
    c.generation = generation;
    c.server_side = server_side;
    c.context = Py_NewRef(reinterpret_cast<PyObject *>(ctx));
    c.server_hostname = Py_NewRef(server_hostname);
    c.session = Py_NewRef(session);
    c.pin_args = context_pin_args(ctx);
    NssHold hold;
    c.fd = SSL_ImportFD(nullptr, bottom);
    if (c.fd == nullptr) {
        PRErrorCode error = PR_GetError();
        PR_Close(bottom);
        return raise_ssl_error(error), -1;
    }
    bool has_sni_callback;
    {
        // Read once, when the connection is made: if the context has no callback now, the hook is
        // not installed and one set later has no effect on this connection. With the hook in
        // place, server_name fetches the callback again and so sees a replacement.
        std::lock_guard<std::mutex> g(ctx->state->lock);
        has_sni_callback = ctx->sni_callback != Py_None;
    }
    const char *hostname = server_hostname != Py_None ? PyUnicode_AsUTF8(server_hostname) : nullptr;
    if (server_hostname != Py_None && hostname == nullptr)
        return -1;
    // The hooks receive the address of c, so the Connection must stay in place for as long as the
    // descriptor lives. SSL_ResetHandshake comes last because it fixes the role and prepares a
    // handshake using everything set before it.
    if (context_configure(ctx, c.fd, server_side, c.settings) != SECSuccess ||
        (server_side && context_config_server_certs(ctx, c.fd) != SECSuccess) ||
        SSL_SetPKCS11PinArg(c.fd, c.pin_args) != SECSuccess ||
        SSL_AuthCertificateHook(c.fd, auth_certificate, &c) != SECSuccess ||
        SSL_AlertReceivedCallback(c.fd, alert_received, &c) != SECSuccess ||
        SSL_HandshakeCallback(c.fd, handshake_done, &c) != SECSuccess ||
        (!server_side && SSL_GetClientAuthDataHook(c.fd, client_auth_data, &c) != SECSuccess) ||
        (server_side && has_sni_callback &&
         SSL_SNISocketConfigHook(c.fd, server_name, &c) != SECSuccess) ||
        (hostname != nullptr && SSL_SetURL(c.fd, hostname) != SECSuccess) ||
        SSL_ResetHandshake(c.fd, server_side ? PR_TRUE : PR_FALSE) != SECSuccess)
        return raise_ssl_error(PR_GetError()), -1;
    return 0;
}

std::unique_lock<std::mutex> connection_write_lock(Connection &c) noexcept
{
    // The uncontended case keeps the GIL. Otherwise the wait must happen without it, because the
    // current writer needs the GIL back to finish its call and give up the lock.
    std::unique_lock<std::mutex> writing(c.write_lock, std::try_to_lock);
    if (!writing.owns_lock()) {
        GilRelease nogil;
        writing.lock();
    }
    return writing;
}

// Returns a byte count or 0, or -1 with an exception set. Pass take_write_lock as false when the
// caller already holds the lock from connection_write_lock, for instance across several writes:
// the mutex is not recursive, and taking it twice would hang.
PRInt32 connection_io(Connection &c, Op op, void *buffer, PRInt32 size,
                      bool take_write_lock) noexcept
{
    if (connection_usable(c) < 0)
        return -1;
    unsigned long me = PyThread_get_thread_ident();
    // A callback runs inside this thread's own NSS call, with op_lock held. Using the connection
    // again from there would wait for that lock forever, so it is refused. Another thread's id in
    // busy_thread is harmless: that thread is simply waited for.
    if (c.busy_thread.load() == me) {
        PyErr_SetString(PyExc_RuntimeError,
                        "the TLS connection is in use by a callback on this thread");
        return -1;
    }
    std::unique_lock<std::mutex> writing;
    if (take_write_lock && (op == Op::write || op == Op::shutdown))
        writing = connection_write_lock(c);
    using Clock = std::chrono::steady_clock;
    // One reading of the timeout for the whole call, which settimeout()
    // on another thread may change meanwhile.
    const double timeout = c.timeout.load();
    // A timeout of 0 never waits, a positive one sets a deadline, and a negative one waits without
    // limit. The deadline is fixed once for the whole call: with 5 seconds, three waits of 2
    // seconds each do not fit, even though none is longer than 5.
    bool has_deadline = c.bio == nullptr && timeout > 0;
    Clock::time_point deadline;
    if (has_deadline)
        deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(timeout));
    // Goes round again only after a signal interrupted the wait. The other outcomes return from
    // inside the loop.
    for (;;) {
        if (c.bio != nullptr && bio_fill(*c.bio) < 0)
            return -1;
        PRInt32 result = -1;
        PRErrorCode error = 0;
        PRInt16 wait_flags = 0, ready_flags = 0;
        bool stale = false, timed_out = false;
        int polled = 1, poll_errno = 0;
        {
            // Over a socket with a timeout the call waits for it here, with
            // neither the GIL nor the NSS hold nor the connection's lock,
            // and goes on without taking the GIL back in between: the two
            // ends of a connection in one process then do not hand the GIL
            // to each other at every step of a handshake.
            GilRelease nogil;
            for (;;) {
                {
                    NssHold hold;
                    // Asked while the hold is in place, so NSS cannot be stopped between this
                    // answer and the operation that follows.
                    if (!capi->nss_alive(c.generation)) {
                        stale = true;
                        break;
                    }
                    std::lock_guard<std::mutex> lock(c.op_lock);
                    // Set and cleared under op_lock, so it names the thread whose NSS call is
                    // running. with_fd and the check at the top of this function rely on it to
                    // recognise a callback.
                    c.busy_thread = me;
                    result = run_op(c, op, buffer, size);
                    if (result < 0) {
                        error = PR_GetError();
                        // The direction to wait for may differ from the operation's own: a read in
                        // the middle of a handshake may first have to send. The layer's poll
                        // method translates the request into what the socket must be ready for.
                        if (error == PR_WOULD_BLOCK_ERROR && c.fd->methods->poll != nullptr)
                            wait_flags = c.fd->methods->poll(
                                c.fd, op == Op::write ? PR_POLL_WRITE : PR_POLL_READ,
                                &ready_flags);
                    }
                    c.busy_thread = 0;
                }
                if (result >= 0 || error != PR_WOULD_BLOCK_ERROR || c.bio != nullptr ||
                    timeout == 0)
                    break;
                // The layer says it can go on without the socket, for example with data it has
                // already buffered. Waiting in poll here could block for bytes that have already
                // arrived, so the operation is tried again at once.
                if (ready_flags != 0) {
                    ready_flags = 0;
                    continue;
                }
                int wait_ms = -1;
                if (has_deadline) {
                    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - Clock::now());
                    if (left.count() <= 0) {
                        timed_out = true;
                        break;
                    }
                    // The cast cuts off fractions, so one millisecond is added to keep poll from
                    // returning early: with 1.7 ms left, count() is 1 and the wait is 2 ms. Below
                    // one full millisecond count() is 0, and the call has already timed out above.
                    wait_ms = static_cast<int>(left.count()) + 1;
                }
                struct pollfd p;
                p.fd = c.os_fd;
                p.events = 0;
                if (wait_flags & PR_POLL_READ)
                    p.events |= POLLIN;
                if (wait_flags & PR_POLL_WRITE)
                    p.events |= POLLOUT;
                // When the layer names no direction, the operation's own is used. With no events
                // at all, poll would report only errors and hang-ups and could sleep through the
                // data.
                if (p.events == 0)
                    p.events = op == Op::write ? POLLOUT : POLLIN;
                p.revents = 0;
                polled = ::poll(&p, 1, wait_ms);
                if (polled <= 0) {
                    // A signal, an error or the deadline: the interpreter's to handle.
                    poll_errno = errno;
                    break;
                }
                wait_flags = 0;
            }
        }
        if (stale) {
            capi->require_alive(c.owner, c.generation);
            return -1;
        }
        // Done on failure as well as on success: a blocked handshake has usually produced records
        // the peer must see, and a failed one may have left an alert. If the flush itself fails,
        // its exception is the one raised.
        if (c.bio != nullptr && bio_flush(*c.bio) < 0)
            return -1;
        if (result >= 0) {
            // A read of 0 bytes without close_notify means the stream was cut off. A socket with
            // suppress_ragged_eofs reports it as an ordinary end; otherwise, and in each case over
            // BIOs, it raises the eof condition. After close_notify the 0 is returned as it is.
            if (op == Op::read && result == 0 && !c.close_notify) {
                if (c.bio == nullptr && c.suppress_ragged_eofs)
                    return 0;
                raise_condition(Condition::eof);
                return -1;
            }
            return result;
        }
        if (error != PR_WOULD_BLOCK_ERROR) {
            raise_failure(c, error);
            return -1;
        }
        if (c.bio != nullptr || timeout == 0) {
            // Over BIOs nothing waits to be written (outgoing takes it all):
            // a call that cannot go on needs the peer's bytes, as the
            // standard library says with SSLWantReadError.
            bool write = c.bio == nullptr &&
                         (op == Op::write ||
                          ((wait_flags & PR_POLL_WRITE) && !(wait_flags & PR_POLL_READ)));
            raise_condition(write ? Condition::want_write : Condition::want_read);
            return -1;
        }
        // poll returning 0 means the wait ran to its end, which happens only when there is a
        // deadline; timed_out covers the case where the deadline had passed before another wait
        // could start.
        if (timed_out || polled == 0) {
            raise_timeout(op);
            return -1;
        }
        // polled < 0
        if (poll_errno == EINTR) {
            // Runs the Python signal handlers, which may raise and so end the call. If they do
            // not, the operation is retried against the same deadline, so signals cannot prolong
            // the timeout.
            if (PyErr_CheckSignals() < 0)
                return -1;
            continue;
        }
        errno = poll_errno;
        PyErr_SetFromErrno(PyExc_OSError);
        return -1;
    }
}

void connection_close(Connection &c) noexcept
{
    // Emptying the field first makes a second close do nothing and makes connection_usable refuse
    // later calls.
    PRFileDesc *fd = std::exchange(c.fd, nullptr);
    if (fd == nullptr)
        return;
    NssHold hold;
    if (!capi->nss_alive(c.generation)) {
        // NSS's memory behind fd went with its shutdown: only the socket
        // is closed, the rest is dropped.
        if (c.os_fd >= 0)
            ::close(c.os_fd);
    } else {
        GilRelease nogil;
        // Waits for a running NSS call to finish before the descriptor is destroyed. The GIL is
        // released meanwhile, because a callback inside that call may need it.
        std::lock_guard<std::mutex> lock(c.op_lock);
        PR_Close(fd);
    }
    // The system may hand the same number to another file right after the close, so it must not be
    // kept.
    c.os_fd = -1;
}

void connection_clear(Connection &c) noexcept
{
    PyObject *context, *session;
    std::vector<PyObject *> contexts;
    {
        // The references are moved out under the lock and dropped after it. Dropping them may run
        // Python code that comes back to this connection, which would then wait for a lock its own
        // thread holds.
        std::lock_guard<std::mutex> g(c.attr_lock);
        context = std::exchange(c.context, nullptr);
        session = std::exchange(c.session, nullptr);
        contexts.swap(c.contexts);
    }
    Py_XDECREF(context);
    Py_XDECREF(session);
    for (PyObject *o : contexts)
        Py_DECREF(o);
    Py_CLEAR(c.server_hostname);
    Py_CLEAR(c.verify_log);
    // NSS may still hold the pin argument: it goes with the descriptor.
    if (c.fd == nullptr)
        Py_CLEAR(c.pin_args);
    Py_CLEAR(c.callback_error_type);
    Py_CLEAR(c.callback_error_value);
    Py_CLEAR(c.callback_error_tb);
    if (c.bio != nullptr) {
        Py_CLEAR(c.bio->incoming);
        Py_CLEAR(c.bio->outgoing);
    }
}

int connection_traverse(Connection &c, visitproc visit, void *arg) noexcept
{
    // The replaced contexts in c.contexts are owned references just like c.context. Left out here,
    // a cycle through one of them, say by way of its callback, could not be collected.
    Py_VISIT(c.context);
    for (PyObject *o : c.contexts)
        Py_VISIT(o);
    Py_VISIT(c.session);
    if (c.bio != nullptr) {
        Py_VISIT(c.bio->incoming);
        Py_VISIT(c.bio->outgoing);
    }
    return 0;
}

/* ---- reports ---- */

namespace {

/* Runs f(fd) with the NSS hold and the op lock (quick NSS reads).  A
 * callback of this connection's own NSS call already has the lock. */
template <class F>
auto with_fd(Connection &c, F f) -> decltype(f(c.fd))
{
    NssHold hold;
    // The mutex is not recursive, so a callback that asks about its own connection must go
    // straight to f; locking again would hang. Other threads wait without the GIL, which the
    // lock's holder may need.
    if (c.busy_thread.load() == PyThread_get_thread_ident())
        return f(c.fd);
    std::unique_lock<std::mutex> lock(c.op_lock, std::try_to_lock);
    if (!lock.owns_lock()) {
        GilRelease nogil;
        lock.lock();
    }
    return f(c.fd);
}

bool channel_info(Connection &c, SSLChannelInfo &info) noexcept
{
    // Zeroing makes the length test below meaningful: NSS sets length to the number of bytes it
    // filled in, so 0 means there is nothing to report.
    std::memset(&info, 0, sizeof info);
    SECStatus rv = with_fd(c, [&](PRFileDesc *fd) {
        return SSL_GetChannelInfo(fd, &info, sizeof info);
    });
    return rv == SECSuccess && info.length > 0;
}

}  // namespace

PyObject *connection_getpeercert(Connection &c, bool binary_form) noexcept
{
    if (connection_usable(c) < 0)
        return nullptr;
    if (!c.handshake_done)
        Py_RETURN_NONE;
    CertPtr cert(with_fd(c, [](PRFileDesc *fd) { return SSL_PeerCertificate(fd); }));
    if (!cert)
        Py_RETURN_NONE;
    if (binary_form)
        return PyBytes_FromStringAndSize(reinterpret_cast<const char *>(cert.get()->derCert.data),
                                         cert.get()->derCert.len);
    // Certificate_adopt takes over the reference only when it succeeds. After a failure cert still
    // owns it and frees it on return.
    PyObject *obj = capi->Certificate_adopt(cert.get());
    if (obj != nullptr)
        cert.release();
    return obj;
}

PyObject *connection_peer_chain(Connection &c) noexcept
{
    if (connection_usable(c) < 0)
        return nullptr;
    PyRef list = PyRef::steal(PyList_New(0));
    // Before the handshake this answers with an empty list, where the single-certificate report
    // answers None. If the list could not be made, release() returns null with the exception set.
    if (!list || !c.handshake_done)
        return list.release();
    CertListPtr chain(with_fd(c, [](PRFileDesc *fd) { return SSL_PeerCertificateChain(fd); }));
    if (!chain)
        return list.release();
    for (CERTCertListNode *node = CERT_LIST_HEAD(chain.get()); !CERT_LIST_END(node, chain.get());
         node = CERT_LIST_NEXT(node)) {
        // The chain's nodes are freed with the chain, so each Certificate gets a reference of its
        // own. dup gives it up only after the adoption succeeded.
        CertPtr dup(CERT_DupCertificate(node->cert));
        PyRef obj = PyRef::steal(capi->Certificate_adopt(dup.get()));
        if (!obj)
            return nullptr;
        dup.release();
        if (PyList_Append(list.get(), obj.get()) < 0)
            return nullptr;
    }
    return list.release();
}

PyObject *connection_version(Connection &c) noexcept
{
    if (connection_usable(c) < 0)
        return nullptr;
    SSLChannelInfo info;
    if (!c.handshake_done || !channel_info(c, info))
        Py_RETURN_NONE;
    switch (info.protocolVersion) {
    case SSL_LIBRARY_VERSION_TLS_1_3:
        return PyUnicode_FromString("TLSv1.3");
    case SSL_LIBRARY_VERSION_TLS_1_2:
        return PyUnicode_FromString("TLSv1.2");
    case SSL_LIBRARY_VERSION_TLS_1_1:
        return PyUnicode_FromString("TLSv1.1");
    case SSL_LIBRARY_VERSION_TLS_1_0:
        return PyUnicode_FromString("TLSv1");
    default:
        return PyUnicode_FromString("unknown");
    }
}

PyObject *connection_cipher(Connection &c) noexcept
{
    if (connection_usable(c) < 0)
        return nullptr;
    SSLChannelInfo info;
    SSLCipherSuiteInfo suite;
    if (!c.handshake_done || !channel_info(c, info) ||
        SSL_GetCipherSuiteInfo(info.cipherSuite, &suite, sizeof suite) != SECSuccess)
        Py_RETURN_NONE;
    // with_fd has already let go of op_lock by now, so connection_version can take it again. A
    // result looks like ('TLS_AES_128_GCM_SHA256', 'TLSv1.3', 128).
    PyRef version = PyRef::steal(connection_version(c));
    if (!version)
        return nullptr;
    return Py_BuildValue("(sOi)", suite.cipherSuiteName, version.get(),
                         static_cast<int>(suite.effectiveKeyBits));
}

PyObject *connection_shared_ciphers(Connection &c) noexcept
{
    if (connection_usable(c) < 0)
        return nullptr;
    if (!c.handshake_done)
        Py_RETURN_NONE;
    PyRef one = PyRef::steal(connection_cipher(c));
    if (!one)
        return nullptr;
    if (one.get() == Py_None)
        return one.release();
    return PyList_New(0) == nullptr ? nullptr : Py_BuildValue("[O]", one.get());
}

PyObject *connection_alpn(Connection &c) noexcept
{
    if (connection_usable(c) < 0)
        return nullptr;
    if (!c.handshake_done)
        Py_RETURN_NONE;
    SSLNextProtoState state = SSL_NEXT_PROTO_NO_SUPPORT;
    // An ALPN name carries a one-byte length and is at most 255 bytes long, so it fits in the
    // buffer.
    unsigned char buf[256];
    unsigned int len = 0;
    SECStatus rv = with_fd(c, [&](PRFileDesc *fd) {
        return SSL_GetNextProto(fd, &state, buf, &len, sizeof buf);
    });
    // A name counts only in the two states in which a protocol was really settled; in any other
    // state the answer is None, even if NSS filled the buffer.
    if (rv != SECSuccess || len == 0 ||
        (state != SSL_NEXT_PROTO_SELECTED && state != SSL_NEXT_PROTO_NEGOTIATED))
        Py_RETURN_NONE;
    return PyUnicode_DecodeASCII(reinterpret_cast<const char *>(buf), len, "replace");
}

PyObject *connection_pending(Connection &c) noexcept
{
    // A closed connection has 0 bytes pending and raises nothing, unlike the other reports, which
    // fail with EBADF through connection_usable.
    if (c.fd == nullptr)
        return PyLong_FromLong(0);
    if (capi->require_alive(c.owner, c.generation) < 0)
        return nullptr;
    int n = with_fd(c, [](PRFileDesc *fd) { return SSL_DataPending(fd); });
    return PyLong_FromLong(n);
}

PyObject *connection_session(Connection &c) noexcept
{
    if (connection_usable(c) < 0)
        return nullptr;
    SSLChannelInfo info;
    if (!c.handshake_done || !channel_info(c, info))
        Py_RETURN_NONE;
    return Session_new(info);
}

PyObject *connection_session_reused(Connection &c) noexcept
{
    if (connection_usable(c) < 0)
        return nullptr;
    SSLChannelInfo info;
    if (!c.handshake_done || !channel_info(c, info))
        Py_RETURN_FALSE;
    return PyBool_FromLong(info.resumed);
}

PyObject *connection_ocsp_response(Connection &c) noexcept
{
    if (connection_usable(c) < 0)
        return nullptr;
    if (!c.handshake_done)
        Py_RETURN_NONE;
    // The staples belong to the descriptor, so the first one is copied while with_fd still holds
    // the lock. The bytes object is then built from the copy.
    SecItemPtr copy(with_fd(c, [](PRFileDesc *fd) -> SECItem * {
        const SECItemArray *staples = SSL_PeerStapledOCSPResponses(fd);
        if (staples == nullptr || staples->len == 0)
            return nullptr;
        return SECITEM_DupItem(&staples->items[0]);
    }));
    if (!copy)
        Py_RETURN_NONE;
    return PyBytes_FromStringAndSize(reinterpret_cast<const char *>(copy.get()->data),
                                     copy.get()->len);
}

PyObject *connection_get_context(Connection &c) noexcept
{
    std::lock_guard<std::mutex> g(c.attr_lock);
    // The new reference is taken under the lock, so that a concurrent connection_clear cannot drop
    // the context between reading the pointer and counting it.
    return Py_NewRef(c.context != nullptr ? c.context : Py_None);
}

int connection_set_context(Connection &c, PyObject *value) noexcept
{
    // A null value is how Python asks for the attribute to be deleted, and it is refused with the
    // same TypeError.
    if (value == nullptr || !PyObject_TypeCheck(value, &Context_Type)) {
        PyErr_SetString(PyExc_TypeError, "The value must be a pkwrap.ssl.Context");
        return -1;
    }
    Py_INCREF(value);
    std::lock_guard<std::mutex> g(c.attr_lock);
    try {
        // The old context is kept, not released, since a callback may still be using the borrowed
        // pointer from current_context. If the vector cannot grow, the connection stays on its old
        // context. Setting a context here does not touch the NSS descriptor; server_name does that
        // when the change happens during its callback.
        if (c.context != nullptr)
            c.contexts.push_back(c.context);
    } catch (...) {
        Py_DECREF(value);
        PyErr_NoMemory();
        return -1;
    }
    c.context = value;
    return 0;
}

/* ---- the shared tables ---- */

namespace {

// Dereferences conn without a check, so the object must have its Connection before any of these
// methods or getters can be reached.
Connection &conn(PyObject *self) noexcept { return *reinterpret_cast<ConnectionObject *>(self)->conn; }

PyObject *M_getpeercert(PyObject *self, PyObject *args, PyObject *kwds) noexcept
{
    static const char *kwlist[] = {"binary_form", nullptr};
    int binary = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|p:getpeercert", const_cast<char **>(kwlist),
                                     &binary))
        return nullptr;
    return connection_getpeercert(conn(self), binary);
}

PyObject *M_get_peer_chain(PyObject *self, PyObject *) noexcept { return connection_peer_chain(conn(self)); }
PyObject *M_version(PyObject *self, PyObject *) noexcept { return connection_version(conn(self)); }
PyObject *M_cipher(PyObject *self, PyObject *) noexcept { return connection_cipher(conn(self)); }
PyObject *M_shared_ciphers(PyObject *self, PyObject *) noexcept { return connection_shared_ciphers(conn(self)); }
PyObject *M_alpn(PyObject *self, PyObject *) noexcept { return connection_alpn(conn(self)); }
PyObject *M_pending(PyObject *self, PyObject *) noexcept { return connection_pending(conn(self)); }
PyObject *M_compression(PyObject *, PyObject *) noexcept { Py_RETURN_NONE; }
PyObject *M_channel_binding(PyObject *, PyObject *, PyObject *) noexcept { Py_RETURN_NONE; }

PyObject *G_server_hostname(PyObject *self, void *) noexcept
{
    // The field is null once connection_clear has run, and the getter then answers None.
    PyObject *h = conn(self).server_hostname;
    return Py_NewRef(h != nullptr ? h : Py_None);
}
PyObject *G_server_side(PyObject *self, void *) noexcept { return PyBool_FromLong(conn(self).server_side); }
PyObject *G_context(PyObject *self, void *) noexcept { return connection_get_context(conn(self)); }
int S_context(PyObject *self, PyObject *value, void *) noexcept { return connection_set_context(conn(self), value); }
PyObject *G_session(PyObject *self, void *) noexcept { return connection_session(conn(self)); }
PyObject *G_session_reused(PyObject *self, void *) noexcept { return connection_session_reused(conn(self)); }
PyObject *G_ocsp_response(PyObject *self, void *) noexcept { return connection_ocsp_response(conn(self)); }

}  // namespace

// The all-null entry at the end is what join_tables counts up to, so new methods go before it. A
// function that takes keywords needs both as_method and METH_KEYWORDS: the cast hides its
// signature, and the flags alone tell the interpreter how to call it.
PyMethodDef connection_methods[] = {
    {"getpeercert", as_method(entry<M_getpeercert>),
     METH_VARARGS | METH_KEYWORDS,
     "getpeercert($self, /, binary_form=False)\n--\n\nThe peer's certificate (a pkwrap.Certificate, or DER), "
     "or None."},
    {"get_peer_chain", entry<M_get_peer_chain>, METH_NOARGS,
     "get_peer_chain($self, /)\n--\n\nThe peer's certificates, its own first."},
    {"version", entry<M_version>, METH_NOARGS,
     "version($self, /)\n--\n\n\"TLSv1.2\" or \"TLSv1.3\", None before the handshake."},
    {"cipher", entry<M_cipher>, METH_NOARGS,
     "cipher($self, /)\n--\n\n(IANA name, protocol, secret bits), or None."},
    {"shared_ciphers", entry<M_shared_ciphers>, METH_NOARGS,
     "shared_ciphers($self, /)\n--\n\nThe suite in use as a list, or None."},
    {"selected_alpn_protocol", entry<M_alpn>, METH_NOARGS,
     "selected_alpn_protocol($self, /)\n--\n\nThe ALPN protocol agreed, or None."},
    {"pending", entry<M_pending>, METH_NOARGS,
     "pending($self, /)\n--\n\nDecrypted bytes waiting to be read."},
    {"compression", entry<M_compression>, METH_NOARGS, "compression($self, /)\n--\n\nNone: TLS compression is never used."},
    {"get_channel_binding", as_method(entry<M_channel_binding>),
     METH_VARARGS | METH_KEYWORDS,
     "get_channel_binding($self, /, cb_type='tls-unique')\n--\n\nNone: not provided."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef connection_getset[] = {
    {"server_hostname", entry<G_server_hostname>, nullptr, "The name given for the server.", nullptr},
    {"server_side", entry<G_server_side>, nullptr, "Whether this is the server's end.", nullptr},
    {"context", entry<G_context>, entry<S_context>,
     "The Context; a server's SNI callback may set another one.", nullptr},
    {"session", entry<G_session>, nullptr, "The Session, or None before the handshake.", nullptr},
    {"session_reused", entry<G_session_reused>, nullptr, "Whether the session was resumed.", nullptr},
    {"ocsp_response", entry<G_ocsp_response>, nullptr,
     "The OCSP response the server stapled (DER), or None.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

namespace {

// The two structures name their first field differently; this pair of overloads lets join_tables
// serve both.
const char *entry_name(const PyMethodDef &d) noexcept { return d.ml_name; }
const char *entry_name(const PyGetSetDef &d) noexcept { return d.name; }

template <class T>
T *join_tables(const T *own, const T *shared) noexcept
{
    size_t a = 0, b = 0;
    while (entry_name(own[a]) != nullptr)
        a++;
    while (entry_name(shared[b]) != nullptr)
        b++;
    // The extra entry stays zeroed and ends the joined table: 3 own methods and the 9 shared ones
    // make 13 entries. The type keeps pointing into this memory, so it must not be freed while the
    // type is in use. On failure null is returned with no Python exception set.
    T *out = static_cast<T *>(PyMem_RawCalloc(a + b + 1, sizeof(T)));
    if (out == nullptr)
        return nullptr;
    std::memcpy(out, own, a * sizeof(T));
    std::memcpy(out + a, shared, b * sizeof(T));
    return out;
}

}  // namespace

PyMethodDef *join_methods(const PyMethodDef *own, const PyMethodDef *shared) noexcept
{
    return join_tables(own, shared);
}

PyGetSetDef *join_getset(const PyGetSetDef *own, const PyGetSetDef *shared) noexcept
{
    return join_tables(own, shared);
}

}  // namespace pkssl
