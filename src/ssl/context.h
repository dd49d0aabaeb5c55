/*
 * context.h: Context, the settings that connections are made from.
 */
#ifndef PKWRAP_SSL_CONTEXT_H
#define PKWRAP_SSL_CONTEXT_H

#include "common.h"

#include <mutex>
#include <string>
#include <vector>

namespace pkssl {

/* The standard library's protocol and verify-mode numbers. */
enum : int {
    PROTOCOL_TLS = 2,
    PROTOCOL_TLS_CLIENT = 16,
    PROTOCOL_TLS_SERVER = 17,
    CERT_NONE = 0,
    CERT_OPTIONAL = 1,
    CERT_REQUIRED = 2,
    VERSION_MINIMUM_SUPPORTED = -2,
    VERSION_MAXIMUM_SUPPORTED = -1,
};

/* A certificate of this side with its key and the chain certificates read
 * beside it (kept alive so that NSS finds them when it builds the chain). */
struct OwnCert {
    CertPtr cert;
    KeyPtr key;
    std::vector<CertPtr> chain;
};

/* What a connection takes from its context when it is made. */
struct Settings {
    bool check_hostname = false;
    int verify_mode = CERT_NONE;
    int minimum_version = VERSION_MINIMUM_SUPPORTED;
    int maximum_version = VERSION_MAXIMUM_SUPPORTED;
    std::vector<PRUint16> ciphers;    // empty: NSS's defaults
    std::vector<SSLNamedGroup> groups;  // empty: NSS's defaults
    std::vector<unsigned char> alpn;  // ALPN's wire form
    bool request_ocsp = false;
    int num_tickets = 2;
    SECCertificateUsage verify_usage = 0;  // 0: the side's usual one
};

struct ContextState {
    std::mutex lock;
    int protocol = PROTOCOL_TLS_CLIENT;
    long options = 0;
    bool post_handshake_auth = false;
    Settings settings;
    uint64_t generation = 0;  // of the NSS objects below; 0 while none
    std::vector<OwnCert> certs;
    std::string client_nickname;
    std::vector<CertPtr> anchors;
    std::vector<unsigned char> ocsp_response;
    bool has_ocsp_response = false;
};

struct ContextObject {
    PyObject_HEAD
    ContextState *state;
    PyObject *sni_callback;          // None or a callable
    PyObject *client_cert_callback;  // None or a callable
    PyObject *pin_args;              // the tuple given to NSS as wincx
    PyObject *weakrefs;
};

extern PyTypeObject Context_Type;

int context_init(PyObject *module) noexcept;

/* A new reference to the context's pin argument (set_pin_args may swap
 * it while NSS still uses the one a call was given). */
PyObject *context_pin_args(ContextObject *ctx) noexcept;

/* Configures an SSL descriptor from ctx for one side: options, versions,
 * suites, groups, signature schemes, ALPN (the certificates and the pin
 * argument are the caller's to set).  With the GIL and the NSS hold;
 * SECFailure with NSS's error set. */
SECStatus context_configure(ContextObject *ctx, PRFileDesc *fd, bool server_side,
                            Settings &copy) noexcept;

/* Puts ctx's own certificates on fd (a server's, when SNI switches the
 * context in the middle of a handshake). */
SECStatus context_config_server_certs(ContextObject *ctx, PRFileDesc *fd) noexcept;

/* Verifies the peer's certificate as ctx says (trust of the database and
 * the context's extra anchors); the log is filled when given. */
SECStatus context_verify(ContextObject *ctx, CERTCertificate *cert, bool check_sig,
                         SECCertificateUsage usage, void *pin_arg, CERTVerifyLog *log) noexcept;

/* create_default_context(purpose=ssl.Purpose.SERVER_AUTH) */
PyObject *create_default_context(PyObject *module, PyObject *args, PyObject *kwds);

}  // namespace pkssl

#endif
