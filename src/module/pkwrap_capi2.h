/*
 * pkwrap_capi2.h: version 2 of the C interface that pkwrap.pkwrap exports
 * to sibling extension modules, a table of typed members behind the
 * capsule "pkwrap.pkwrap._C_API_V2".
 *
 * A public header like pkwrap_capi.h (installed as <pkwrap/pkwrap_capi2.h>,
 * found by pkwrap.get_include()): it needs only Python's and NSS's headers,
 * reads as C or C++, and a module that uses it links nothing of pkwrap.
 * The older "_C_API" table of pkwrap_capi.h stays as it is beside it.
 *
 * Where version 1 hands out types and constructors, version 2 adds what a
 * module needs to hand pkwrap's objects to NSS and back safely: the NSS
 * pointer behind each NSS-holding object (refused once that object's NSS
 * has been shut down), constructors from NSS pointers, the module's hold
 * on NSS, the GIL hand-over that is safe at interpreter exit, the
 * password-callback convention and the error helpers.
 *
 * Compatibility: members are only ever appended.  A consumer compiled
 * against this header calls pkwrap_import_capi2(), which checks that the
 * running module's table is at least as large as the one the consumer was
 * compiled with; version names the layout, size is sizeof the table the
 * module filled.
 *
 * Threads and the GIL: every member is called with the GIL held, unless
 * its comment says otherwise.
 *
 * The NSS hold: pkwrap.pkwrap lets NSS be initialised and shut down only
 * while no thread is inside a call that uses NSS.  A sibling module does
 * the same around its own NSS calls: nss_hold_enter() before them,
 * nss_hold_leave() after, on the same thread (holds nest).  A thread that
 * keeps the hold with the GIL released (a handshake, a blocking read)
 * keeps nss_shutdown() waiting for that long, so release the hold around
 * any wait that has no bound.
 *
 * Stale objects: every object made while NSS ran belongs to that NSS
 * "generation"; after a shutdown its NSS pointer refers to freed memory.
 * The *_get members refuse such an object with the one error every pkwrap
 * object raises then (ValueError "<type> belongs to an NSS session that
 * has been shut down").  A pointer they return is borrowed from the
 * object: it is valid while the object is alive and the caller keeps the
 * NSS hold.
 *
 * Pin arguments: NSS passes the "pin argument" (wincx) of a call, e.g.
 * SSL_SetPKCS11PinArg(), to the password callback that
 * pkwrap.set_password_callback() installs; pkwrap's callback expects a
 * tuple (the user data it passes on to the Python callable after the slot
 * and the retry flag) or NULL.  Pass pin_args_new()'s result, keep it
 * alive for as long as NSS may use it, and call the NSS function on a
 * thread whose password callback is set (the callable is kept per
 * thread).
 */
#ifndef PKWRAP_CAPI2_H
#define PKWRAP_CAPI2_H

#include <Python.h>
#include <stddef.h>
#include <stdint.h>
#include <cert.h>
#include <keythi.h>
#include <prerror.h>
#include <secitem.h>
#include <secmodt.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PKWRAP_CAPI2_NAME "pkwrap.pkwrap._C_API_V2"
#define PKWRAP_CAPI2_VERSION 2

#if defined(__GNUC__) || defined(__clang__)
#define PKWRAP_CAPI2_PRINTF(format_index, first_arg) \
    __attribute__((format(printf, format_index, first_arg)))
#else
#define PKWRAP_CAPI2_PRINTF(format_index, first_arg)
#endif

typedef struct PkwrapCapi2 {
    /* PKWRAP_CAPI2_VERSION of the module that filled the table. */
    unsigned int version;
    /* sizeof(PkwrapCapi2) in the module that filled the table. */
    size_t size;

    /* ---- types (borrowed, alive for the whole process) ---- */
    PyTypeObject *Certificate_Type;
    PyTypeObject *PrivateKey_Type;
    PyTypeObject *PublicKey_Type;
    PyTypeObject *PK11Slot_Type;
    PyTypeObject *PK11SymKey_Type;
    PyTypeObject *SecItem_Type;
    PyTypeObject *CertVerifyLog_Type;
    /* pkwrap.error.NSPRError, the class every NSS failure raises */
    PyObject *NSPRError;

    /* ---- the NSS pointer behind an object ----
     * Borrowed, valid while the object lives and the NSS hold is kept; NULL
     * with TypeError when obj is not of the type (or a subtype), with
     * ValueError "<type> is uninitialized" for an object that holds none
     * (one made by calling the type from Python), or with the stale-object
     * ValueError (see above).  Calling Certificate.__init__ again replaces
     * the certificate an object holds: a caller that runs Python code while
     * it uses the pointer takes a reference of its own first
     * (CERT_DupCertificate). */
    CERTCertificate *(*Certificate_get)(PyObject *obj);
    SECKEYPrivateKey *(*PrivateKey_get)(PyObject *obj);
    SECKEYPublicKey *(*PublicKey_get)(PyObject *obj);
    PK11SlotInfo *(*PK11Slot_get)(PyObject *obj);
    PK11SymKey *(*PK11SymKey_get)(PyObject *obj);
    /* The log NSS fills during a verification (CERT_VerifyCert's log). */
    CERTVerifyLog *(*CertVerifyLog_get)(PyObject *obj);

    /* ---- objects from NSS pointers ----
     * Each adopts the caller's reference, but only on success: after a
     * NULL return (with an exception) the caller still owns the pointer.
     * To keep a reference of its own, the caller takes one first
     * (CERT_DupCertificate, PK11_ReferenceSlot, PK11_ReferenceSymKey).
     * The new object belongs to the running NSS generation.  A NULL
     * pointer is refused with NSPRError SEC_ERROR_INVALID_ARGS.  A symmetric
     * key that carries no NSS user data gets its pin argument
     * (PK11_GetWindow) kept referenced for as long as NSS keeps the key, so
     * that argument must then be NULL or pin_args_new()'s tuple; user data
     * the key carries already (pkwrap's own, or its maker's) is left as it
     * is. */
    PyObject *(*Certificate_adopt)(CERTCertificate *cert);
    PyObject *(*PrivateKey_adopt)(SECKEYPrivateKey *key);
    PyObject *(*PublicKey_adopt)(SECKEYPublicKey *key);
    PyObject *(*PK11Slot_adopt)(PK11SlotInfo *slot);
    PyObject *(*PK11SymKey_adopt)(PK11SymKey *key);
    /* A SecItem holding a copy of item; kind as PkwrapSecItemKind in
     * pkwrap_capi.h (0 for plain octets). */
    PyObject *(*SecItem_copy)(const SECItem *item, int kind);
    /* A new, empty CertVerifyLog. */
    PyObject *(*CertVerifyLog_new)(void);

    /* ---- the NSS hold and generations ----
     * nss_hold_enter takes the shared hold for this thread; if NSS is
     * being started or stopped it waits, with the GIL released, until that
     * is done.  It always succeeds; every enter is paired with one leave
     * on the same thread.  nss_hold_leave may be called without the GIL. */
    void (*nss_hold_enter)(void);
    void (*nss_hold_leave)(void);
    /* The running generation (any thread, GIL or not). */
    uint64_t (*nss_generation)(void);
    /* 1 when NSS is initialised and has not been shut down since
     * generation, else 0 (any thread, GIL or not). */
    int (*nss_alive)(uint64_t generation);
    /* 0, or -1 with NSPRError SEC_ERROR_NOT_INITIALIZED when NSS is not
     * initialised. */
    int (*require_nss)(void);
    /* 0 when nss_alive(generation), else -1 with the stale-object
     * ValueError naming owner's type: for a sibling's own objects that
     * hold NSS references. */
    int (*require_alive)(PyObject *owner, uint64_t generation);

    /* ---- the GIL ----
     * Use these instead of PyEval_SaveThread / PyEval_RestoreThread and
     * PyGILState_Ensure / PyGILState_Release around NSS calls and in
     * callbacks NSS runs: once the interpreter has begun to exit, a thread
     * asking for the GIL back is parked for good instead of being ended
     * by a forced unwind through C++ frames.  gil_restore and gil_ensure
     * are called without the GIL (gil_ensure also with it), the other two
     * with it. */
    PyThreadState *(*gil_release)(void);
    void (*gil_restore)(PyThreadState *state);
    PyGILState_STATE (*gil_ensure)(void);
    void (*gil_ensure_release)(PyGILState_STATE state);

    /* ---- password callback ----
     * A new tuple to give NSS as a pin argument: the user data that
     * pkwrap's password callback passes to the Python callable.  user_data
     * is a tuple, or NULL for none.  NULL with an exception. */
    PyObject *(*pin_args_new)(PyObject *user_data);

    /* ---- errors ----
     * Raise NSPRError for PR_GetError() (the message prefixed by format,
     * which may be NULL); always returns NULL. */
    PyObject *(*set_error_from_nspr)(const char *format, ...) PKWRAP_CAPI2_PRINTF(1, 2);
    /* The same for a given code. */
    PyObject *(*set_error_from_code)(PRErrorCode code, const char *format, ...)
        PKWRAP_CAPI2_PRINTF(2, 3);
    /* NSS's symbolic name and text for code (static strings, never NULL:
     * unknown codes get "UNKNOWN_ERROR" and a generic text). */
    const char *(*error_name)(PRErrorCode code);
    const char *(*error_text)(PRErrorCode code);
} PkwrapCapi2;

/*
 * The table of the running pkwrap.pkwrap, or NULL with ImportError when it
 * has none or one older than this header.  Call once at start-up (the
 * module's exec or init function) and keep the pointer: the table lives
 * for the whole process.
 */
static inline const PkwrapCapi2 *pkwrap_import_capi2(void)
{
    const PkwrapCapi2 *api = (const PkwrapCapi2 *)PyCapsule_Import(PKWRAP_CAPI2_NAME, 0);
    if (api == NULL)
        return NULL;
    if (api->version < PKWRAP_CAPI2_VERSION || api->size < sizeof(PkwrapCapi2)) {
        PyErr_Format(PyExc_ImportError,
                     "pkwrap.pkwrap's C interface is version %u (%zu octets); this module "
                     "was built for version %u (%zu octets)",
                     api->version, api->size, (unsigned)PKWRAP_CAPI2_VERSION,
                     sizeof(PkwrapCapi2));
        return NULL;
    }
    return api;
}

#ifdef __cplusplus
}
#endif

#endif
