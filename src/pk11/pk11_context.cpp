/*
 * pk11_context.cpp: the PK11Context type, an NSS multi-part operation
 * context (digest, MAC, sign, encrypt, decrypt), and the module functions
 * that create one: create_context_by_sym_key and create_digest_context.
 *
 * Operations on GIL_RELEASE_MIN_SIZE octets or more of input (2 KiB, 1 KiB
 * free-threaded: digests.h) run with the GIL released, as hashlib's do;
 * the context's own lock (pk11_context.h) then keeps other
 * threads off it.  Errors are raised only after the lock is let go.
 */
#include "core/core.h"
#include "pk11/digests.h"
#include "pk11/function_tables.h"
#include "pk11/mechanisms.h"
#include "pk11/pk11_context.h"
#include "pk11/pk11_sym_key.h"

#include <pk11pub.h>
#include <secerr.h>

#include <climits>
#include <new>

namespace pkwrap {

/* ------------------------------------------------------------------ */
/* The context lock                                                    */
/* ------------------------------------------------------------------ */

void ContextLock::lock(unsigned long me) noexcept
{
    // A futex mutex: CONTENDED tells the holder to wake a waiter on unlock.
    int state = FREE;
    // The quick path: a free lock goes from FREE to HELD in one step. On failure,
    // compare_exchange_strong puts the value it found into state, and the code below works from
    // that.
    if (!state_.compare_exchange_strong(state, HELD, std::memory_order_acquire,
                                        std::memory_order_relaxed)) {
        // Marks the lock as having a waiter. If the holder let go in the meantime, the exchange
        // returns FREE and this thread now owns the lock, so the loop is skipped.
        if (state != CONTENDED)
            state = state_.exchange(CONTENDED, std::memory_order_acquire);
        // For example, A holds the lock as HELD. B's exchange returns HELD and leaves CONTENDED,
        // so B sleeps. A unlocks and wakes B, whose next exchange returns FREE, and B is the
        // owner.
        while (state != FREE) {
            state_.wait(CONTENDED, std::memory_order_relaxed);
            // Takes the lock as CONTENDED and not as HELD, because other threads may still be
            // asleep on it and this one cannot tell. The cost is at worst one needless wake-up;
            // with HELD, a sleeper could be left waiting for good.
            state = state_.exchange(CONTENDED, std::memory_order_acquire);
        }
    }
    // Written only once the lock is owned. Relaxed order is enough for the re-entry test, where a
    // thread asks about its own identifier: it always sees its own last store.
    owner_.store(me, std::memory_order_relaxed);
}

namespace {

PK11ContextObject *as_context(PyObject *self)
{
    return reinterpret_cast<PK11ContextObject *>(self);
}

/*
 * One operation's hold on a context: enter() gives the NSS context with
 * the lock held (waiting for it with the GIL released), leave() or the
 * destructor lets it go.
 */
class ContextUse {
public:
    ContextUse() noexcept = default;
    // A copy would unlock the same context a second time, possibly while another thread holds it.
    ContextUse(const ContextUse &) = delete;
    ContextUse &operator=(const ContextUse &) = delete;
    ~ContextUse() { leave(); }

    /* nullptr with an exception: empty, from before a shutdown, or re-entered. */
    PK11Context *enter(PyObject *self) noexcept
    {
        PK11ContextObject *obj = as_context(self);
        PK11Context *context = obj->context.use(self);
        if (context == nullptr)
            return nullptr;
        // The thread's state names it among the live threads as well as
        // its thread id does, and costs one load where the id costs two calls.
        unsigned long me = reinterpret_cast<std::uintptr_t>(PyThreadState_Get());
        if (!obj->lock.try_lock(me)) {
            if (obj->lock.held_by(me)) {
                PyErr_Format(PyExc_RuntimeError, "%s is already in use by this thread",
                             Py_TYPE(self)->tp_name);
                return nullptr;
            }
            GilRelease released;
            obj->lock.lock(me);
        }
        held_ = obj;
        return context;
    }
    void leave() noexcept
    {
        if (held_ != nullptr)
            held_->lock.unlock();
        held_ = nullptr;
    }

private:
    PK11ContextObject *held_ = nullptr;
};

/* Feeds len octets in pieces NSS's unsigned lengths can carry. */
SECStatus digest_all(PK11Context *context, const unsigned char *data, size_t len) noexcept
{
    // 1 GiB fits an unsigned int with room to spare. An input of 2.5 GiB goes in as pieces of 1, 1
    // and 0.5 GiB. The loop tests at its end, so an empty input would still make one call with
    // length 0. A failing piece stops the loop, but the pieces before it are already part of the
    // digest.
    constexpr size_t piece = size_t{1} << 30;
    do {
        size_t n = len < piece ? len : piece;
        if (PK11_DigestOp(context, data, static_cast<unsigned int>(n)) != SECSuccess)
            return SECFailure;
        data += n;
        len -= n;
    } while (len > 0);
    return SECSuccess;
}

/* Shrinks a fresh bytes object to the length NSS produced. */
PyObject *trimmed(PyObject *out, Py_ssize_t size, Py_ssize_t produced)
{
    // Takes over the reference to out in every case. A length outside 0 to size cannot be right
    // for a buffer of size octets, so it becomes a library failure and is not used for the resize.
    if (produced < 0 || produced > size) {
        Py_DECREF(out);
        PORT_SetError(SEC_ERROR_LIBRARY_FAILURE);
        return set_error_from_nspr();
    }
    // With size 32 and produced 16, the object is cut to 16 octets; equal lengths skip the call.
    // _PyBytes_Resize frees the object itself and sets MemoryError when it fails, so out must not
    // be released again. It also needs out to be the only reference.
    if (produced != size && _PyBytes_Resize(&out, produced) < 0)
        return nullptr;
    return out;
}

}  // namespace

/* ------------------------------------------------------------------ */
/* C-side constructor                                                  */
/* ------------------------------------------------------------------ */

namespace {

PyObject *context_alloc(PyTypeObject *type) noexcept
{
    PyObject *self = type->tp_alloc(type, 0);
    if (self == nullptr)
        return nullptr;
    PK11ContextObject *obj = as_context(self);
    new (&obj->lock) ContextLock();
    return self;
}

/* A new PK11Context owning what NSS made; NSPRError when it made nothing. */
PyObject *context_from_nss(ContextPtr context)
{
    if (!context)
        return set_error_from_nspr_or(SEC_ERROR_LIBRARY_FAILURE);
    PyObject *self = context_alloc(&PK11ContextType);
    if (self == nullptr) {
        PyErr_SetString(PyExc_MemoryError, "unable to create PK11Context object");
        return nullptr;
    }
    as_context(self)->context.reset(context.release());
    return self;
}

/* ------------------------------------------------------------------ */
/* Type slots                                                          */
/* ------------------------------------------------------------------ */

/* Contexts that work come only from the creating functions: from Python, an empty one. */
PyObject *PK11Context_new(PyTypeObject *type, PyObject *, PyObject *)
{
    return context_alloc(type);
}

void PK11Context_dealloc(PyObject *self)
{
    PK11ContextObject *obj = as_context(self);
    // After a shutdown the context's session went with its slot.
    obj->context.clear();
    obj->lock.~ContextLock();
    Py_TYPE(self)->tp_free(self);
}

/* ------------------------------------------------------------------ */
/* Methods                                                             */
/* ------------------------------------------------------------------ */

/* An operation without input or output (digest_begin, finalize). */
template <SECStatus (*Operation)(PK11Context *)>
PyObject *PK11Context_operation(PyObject *self, PyObject *)
{
    // One body serves both methods, with the NSS function as the template argument. The GIL is
    // kept during the call, since there is no input whose size could make it long.
    ContextUse use;
    PK11Context *context = use.enter(self);
    if (context == nullptr)
        return nullptr;
    SECStatus status = Operation(context);
    use.leave();
    if (status != SECSuccess)
        return set_error_from_nspr();
    Py_RETURN_NONE;
}

using OctetsFunction = PyObject *(*)(PyObject *self, const char *data, Py_ssize_t len);

/*
 * A method over one bytes argument, METH_VARARGS: Format ("y#:<name>")
 * lends the octets of an object without a buffer release hook (bytes)
 * only, and Octets reads them.
 */
template <OctetsFunction Octets, const char *Format>
PyObject *bytes_method(PyObject *self, PyObject *args)
{
    const char *data = nullptr;
    Py_ssize_t len = 0;
    if (!PyArg_ParseTuple(args, Format, &data, &len))
        return nullptr;
    return Octets(self, data, len);
}

/*
 * Its METH_FASTCALL form: the octets of one bytes object go to Octets
 * without the generic parser, anything else through it (args.h).
 */
template <OctetsFunction Octets, const char *Format>
PyObject *bytes_method_fast(PyObject *self, PyObject *const *args, Py_ssize_t nargs)
{
    if (nargs == 1 && PyBytes_Check(args[0]))
        return Octets(self, PyBytes_AS_STRING(args[0]), PyBytes_GET_SIZE(args[0]));
    return generic_call<bytes_method<Octets, Format>>(self, args, nargs);
}

/*
 * digest_op over octets that stay alive and unchanged for the call: those
 * of bytes, held by the caller's argument tuple or frame.
 */
PyObject *digest_octets(PyObject *self, const char *data, Py_ssize_t len)
{
    auto *octets = reinterpret_cast<const unsigned char *>(data);
    ContextUse use;
    PK11Context *context = use.enter(self);
    if (context == nullptr)
        return nullptr;
    SECStatus status;
    if (len >= gil_release_min_size()) {
        GilRelease released;
        status = digest_all(context, octets, static_cast<size_t>(len));
    } else {
        status = PK11_DigestOp(context, octets, static_cast<unsigned int>(len));
    }
    use.leave();
    if (status != SECSuccess)
        return set_error_from_nspr();
    Py_RETURN_NONE;
}

constexpr char digest_op_format[] = "y#:digest_op";

PyObject *PK11Context_digest_key(PyObject *self, PyObject *args)
{
    PyObject *py_key = nullptr;
    if (!PyArg_ParseTuple(args, "O!:digest_key", &PK11SymKeyType, &py_key))
        return nullptr;
    // Fetched before the context is locked, so a key that cannot be used leaves the context
    // untouched. The argument tuple keeps the key object alive during the call.
    PK11SymKey *key = PK11SymKey_key(py_key);
    if (key == nullptr)
        return nullptr;
    ContextUse use;
    PK11Context *context = use.enter(self);
    if (context == nullptr)
        return nullptr;
    SECStatus status = PK11_DigestKey(context, key);
    use.leave();
    if (status != SECSuccess)
        return set_error_from_nspr();
    Py_RETURN_NONE;
}

/* cipher_op over octets held as digest_octets says. */
PyObject *cipher_octets(PyObject *self, const char *data, Py_ssize_t len)
{
    // NSS counts cipher input and output in ints.
    if (len > INT_MAX) {
        PyErr_Format(PyExc_OverflowError,
                     "%zd octets are too many for one cipher operation (at most %d)", len, INT_MAX);
        return nullptr;
    }
    auto *octets = reinterpret_cast<const unsigned char *>(data);
    int inlen = static_cast<int>(len);

    ContextUse use;
    PK11Context *context = use.enter(self);
    if (context == nullptr)
        return nullptr;
    int size = 0;
    PORT_SetError(0);
    if (PK11_CipherOp(context, nullptr, &size, 0, octets, inlen) != SECSuccess || size < 0) {
        use.leave();
        return set_error_from_nspr_or(SEC_ERROR_LIBRARY_FAILURE);
    }
    PyObject *out = PyBytes_FromStringAndSize(nullptr, size);
    if (out == nullptr)
        return nullptr;
    auto *buffer = reinterpret_cast<unsigned char *>(PyBytes_AS_STRING(out));
    int produced = 0;
    SECStatus status;
    if (len >= gil_release_min_size()) {
        // Nobody else sees out yet; the input is held by the caller.
        GilRelease released;
        status = PK11_CipherOp(context, buffer, &produced, size, octets, inlen);
    } else {
        status = PK11_CipherOp(context, buffer, &produced, size, octets, inlen);
    }
    use.leave();
    if (status != SECSuccess) {
        Py_DECREF(out);
        return set_error_from_nspr();
    }
    return trimmed(out, size, produced);
}

constexpr char cipher_op_format[] = "y#:cipher_op";

PyObject *PK11Context_digest_final(PyObject *self, PyObject *)
{
    // Works in two steps like cipher_op: ask for the size, then finish into a buffer of that size,
    // with the lock held throughout. The GIL is kept, as no input is passed in.
    ContextUse use;
    PK11Context *context = use.enter(self);
    if (context == nullptr)
        return nullptr;
    unsigned int size = 0;
    // Every failure of PK11_DigestFinal sets a code (its own, the token's
    // through PK11_MapError, or the saved state's): no clearing before it.
    if (PK11_DigestFinal(context, nullptr, &size, 0) != SECSuccess) {
        use.leave();
        return set_error_from_nspr();
    }
    // NSS counts in unsigned int here. The limit rejects an absurd size before memory is requested
    // and keeps both lengths within what trimmed() takes.
    if (size > static_cast<unsigned int>(INT_MAX)) {
        use.leave();
        PORT_SetError(SEC_ERROR_LIBRARY_FAILURE);
        return set_error_from_nspr();
    }
    PyObject *out = PyBytes_FromStringAndSize(nullptr, size);
    if (out == nullptr)
        return nullptr;
    unsigned int produced = 0;
    // This call ends the operation; the one above only asked for a length.
    SECStatus status = PK11_DigestFinal(
        context, reinterpret_cast<unsigned char *>(PyBytes_AS_STRING(out)), &produced, size);
    use.leave();
    if (status != SECSuccess) {
        Py_DECREF(out);
        // NSS refuses an empty final block this way: nothing was left to give.
        if (size == 0 && PORT_GetError() == SEC_ERROR_LIBRARY_FAILURE)
            return PyBytes_FromStringAndSize("", 0);
        return set_error_from_nspr();
    }
    return trimmed(out, size, produced);
}

PyObject *PK11Context_clone_context(PyObject *self, PyObject *args)
{
    // The clone is of this context; the argument is only type-checked.
    PyObject *other = nullptr;
    if (!PyArg_ParseTuple(args, "O!:clone_context", &PK11ContextType, &other))
        return nullptr;
    // The copy is made under this context's lock, so it cannot catch the state halfway through
    // another thread's operation.
    ContextUse use;
    PK11Context *context = use.enter(self);
    if (context == nullptr)
        return nullptr;
    PORT_SetError(0);
    ContextPtr clone(PK11_CloneContext(context));
    // Let go before the Python object is made, which may raise. The clone is already separate and
    // gets a lock of its own from context_alloc.
    use.leave();
    return context_from_nss(std::move(clone));
}

/* ------------------------------------------------------------------ */
/* Module functions                                                    */
/* ------------------------------------------------------------------ */

PyObject *py_create_context_by_sym_key(PyObject *, PyObject *args, PyObject *kwds)
{
    static const char *kwlist[] = {"mechanism", "operation", "sym_key", "sec_param", nullptr};
    unsigned long mechanism = 0, operation = 0;
    PyObject *py_key = nullptr;
    SecItemParam *param_arg = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "kkO!|O&:create_context_by_sym_key",
                                     const_cast<char **>(kwlist), &mechanism, &operation,
                                     &PK11SymKeyType, &py_key, secitem_or_none_param, &param_arg))
        return nullptr;
    // Owned before the key is looked at, so the early return below still releases the parameter.
    SecItemParamPtr param(param_arg);
    PK11SymKey *key = PK11SymKey_key(py_key);
    if (key == nullptr)
        return nullptr;
    // No parameter is an empty one: NSS reads the item it is given.
    SECItem empty{siBuffer, nullptr, 0};
    // empty lives on this function's stack, which is long enough because it is used only in the
    // call below. The parameter's buffer export lasts over the same call.
    SECItem *item = param ? &param->item : &empty;
    PORT_SetError(0);
    // The ContextPtr takes NSS's result at once and hands it on by value, so there is no point at
    // which an exception could lose the context.
    return context_from_nss(ContextPtr(PK11_CreateContextBySymKey(mechanism, operation, key, item)));
}

PyObject *py_create_digest_context(PyObject *, PyObject *args)
{
    unsigned long hash_alg = 0;
    if (!PyArg_ParseTuple(args, "k:create_digest_context", &hash_alg))
        return nullptr;
    PORT_SetError(0);
    // The tag is passed on unchecked. If NSS makes no context for it, the null result becomes an
    // exception in context_from_nss, with the error cleared above so that only this call can have
    // set it.
    return context_from_nss(ContextPtr(PK11_CreateDigestContext(static_cast<SECOidTag>(hash_alg))));
}

/* ------------------------------------------------------------------ */
/* Tables                                                              */
/* ------------------------------------------------------------------ */

PyMethodDef PK11Context_methods[] = {
    {"digest_begin", as_method(entry<PK11Context_operation<PK11_DigestBegin>>), METH_NOARGS,
     "digest_begin() -> None\n\n"
     "Starts (or restarts) a digest or MAC operation on the context.\n"},
    {"digest_op", as_method(entry<bytes_method_fast<digest_octets, digest_op_format>>), METH_FASTCALL,
     "digest_op(data) -> None\n\n"
     ":Parameters:\n"
     "    data : bytes-like object\n"
     "        the octets to add\n\n"
     "Adds data to the digest, MAC or signature being computed.\n"},
    {"digest_key", as_method(entry<PK11Context_digest_key>), METH_VARARGS,
     "digest_key(sym_key) -> None\n\n"
     ":Parameters:\n"
     "    sym_key : PK11SymKey\n"
     "        the key whose value is added\n\n"
     "Adds the value of a key to the digest, without revealing it.\n"},
    {"cipher_op", as_method(entry<bytes_method_fast<cipher_octets, cipher_op_format>>), METH_FASTCALL,
     "cipher_op(data) -> bytes\n\n"
     ":Parameters:\n"
     "    data : bytes-like object\n"
     "        the octets to encrypt or decrypt\n\n"
     "Encrypts or decrypts data and returns the output it produces now\n"
     "(a block cipher may hold octets back until more data or\n"
     "digest_final()).\n"},
    {"digest_final", as_method(entry<PK11Context_digest_final>), METH_NOARGS,
     "digest_final() -> bytes\n\n"
     "Completes the operation and returns what is left: the digest, the\n"
     "MAC or signature, or the last cipher output (padding included).\n"},
    {"finalize", as_method(entry<PK11Context_operation<PK11_Finalize>>), METH_NOARGS,
     "finalize() -> None\n\n"
     "Ends the operation on the context, discarding any output.\n"},
    {"clone_context", as_method(entry<PK11Context_clone_context>), METH_VARARGS,
     "clone_context(context) -> PK11Context\n\n"
     ":Parameters:\n"
     "    context : PK11Context\n"
     "        a context (only its type is checked)\n\n"
     "Returns a copy of this context in its current state, which then\n"
     "goes on independently.\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// The entry of nulls marks the end of the table for Python, so new functions go before it.
PyMethodDef pk11_context_methods[] = {
    {"create_context_by_sym_key", as_method(entry<py_create_context_by_sym_key>),
     METH_VARARGS | METH_KEYWORDS,
     "create_context_by_sym_key(mechanism, operation, sym_key, sec_param=None) -> PK11Context\n\n"
     ":Parameters:\n"
     "    mechanism : int\n"
     "        key mechanism enumeration constant (CKM_*)\n"
     "    operation : int\n"
     "        the operation: CKA_ENCRYPT, CKA_DECRYPT, CKA_SIGN or CKA_VERIFY\n"
     "    sym_key : PK11SymKey\n"
     "        the key to operate with\n"
     "    sec_param : SecItem or None\n"
     "        the mechanism parameter (param_from_iv(), say); None passes an\n"
     "        empty one\n\n"
     "Returns a context for a cipher, MAC or signing operation with the key.\n"},
    {nullptr, nullptr, 0, nullptr},
};

// A table of its own with its own end marker: a function added to the table above does not appear
// here, nor the other way round.
PyMethodDef pk11_context_digest_methods[] = {
    {"create_digest_context", as_method(entry<py_create_digest_context>), METH_VARARGS,
     "create_digest_context(hash_alg) -> PK11Context\n\n"
     ":Parameters:\n"
     "    hash_alg : int\n"
     "        the hash algorithm's tag (SEC_OID_SHA256, say)\n\n"
     "Returns a context for computing a digest.  Call digest_begin() before\n"
     "adding data.\n"},
    {nullptr, nullptr, 0, nullptr},
};

// Filled in by a lambda that runs during static initialisation, before main or while the module is
// loaded. Like any static type, it still needs PyType_Ready before objects are made from it.
PyTypeObject PK11ContextType = [] {
    PyTypeObject t = new_static_type("pkwrap.pkwrap.PK11Context", sizeof(PK11ContextObject));
    t.tp_dealloc = entry<PK11Context_dealloc>;
    // Subclassing from Python is allowed, which is why the allocation and the error messages use
    // the object's actual type. Garbage collection is not switched on, so a field added later that
    // refers to a Python object would need that support as well.
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
    t.tp_doc = "PK11Context()\n\n"
               "An NSS multi-part operation context: a digest, MAC, signature or\n"
               "cipher in progress.  Working contexts come from\n"
               "create_context_by_sym_key(), create_digest_context() and\n"
               "clone_context(); one made by calling the type (any arguments are\n"
               "ignored) holds no context, and using it raises ValueError.\n"
               "Several threads may share a context: each operation on it runs\n"
               "alone.\n";
    t.tp_methods = PK11Context_methods;
    // Calling the type gives an empty object through PK11Context_new. Its methods are still there,
    // but enter() refuses it before any NSS call.
    t.tp_new = entry<PK11Context_new>;
    return t;
}();

}  // namespace pkwrap
