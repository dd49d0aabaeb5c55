/*
 * common.h: what every file of pkwrap.ssl shares: the C interface of
 * pkwrap.pkwrap, owners for Python references and NSS objects, the entry
 * barrier of the method tables, and the scoped NSS hold and GIL release.
 *
 * pkwrap.ssl is a sibling module built from pkwrap's public headers alone,
 * so these are its own small versions of pkwrap's internal helpers.
 *
 * Shared state and locks (the GIL may be off):
 * - Context settings live in ContextState, guarded by its mutex; a
 *   connection copies what it needs under that mutex when it is made, and
 *   the SNI switch reads the new context under it.
 *   The context lock is innermost: nothing waits for the GIL or another
 *   lock while holding it, so it may be taken with the GIL held.
 * - Each connection serialises its NSS calls with its op_lock (taken with
 *   the GIL released, never held while asking for the GIL except by the
 *   callbacks NSS runs inside such a call); its writers take turns with
 *   write_lock, held for a whole write or sendall, waits included (taken
 *   with the GIL released, before op_lock); it guards its Python-object
 *   fields (context, session) with attr_lock, held only across pointer
 *   swaps; its flags and timeout are atomics.
 * - An SSLSocket's closed flag and its makefile() count (_io_refs): the
 *   socket's critical section (CriticalSection), so that close(), unwrap()
 *   and the last file's _decref_socketios() agree on which of them closes,
 *   and take the descriptor from the connection one at a time.  The count
 *   is also a member that socket.makefile() changes from Python, which
 *   CPython stores atomically without a lock: it is read and written as
 *   an atomic here as well.
 * - The module's per-generation set-up (policy, server session cache) is
 *   guarded by setup_lock in module.cpp, taken inside the NSS hold.
 */
#ifndef PKWRAP_SSL_COMMON_H
#define PKWRAP_SSL_COMMON_H

#include <Python.h>

#include <pkwrap/pkwrap_capi2.h>

#include <cert.h>
#include <secerr.h>
#include <keyhi.h>
#include <nss.h>
#include <pk11pub.h>
#include <prio.h>
#include <ssl.h>
#include <sslerr.h>
#include <sslproto.h>

#include <exception>
#include <new>
#include <type_traits>
#include <utility>

namespace pkssl {

/* The table of pkwrap.pkwrap, set once by the module's exec function. */
extern const PkwrapCapi2 *capi;

/* An owned Python reference: steal() adopts a new one, borrow() adds one. */
class PyRef {
public:
    PyRef() noexcept = default;
    static PyRef steal(PyObject *o) noexcept { return PyRef(o); }
    static PyRef borrow(PyObject *o) noexcept { Py_XINCREF(o); return PyRef(o); }
    PyRef(const PyRef &) = delete;
    PyRef &operator=(const PyRef &) = delete;
    PyRef(PyRef &&other) noexcept : obj_(other.obj_) { other.obj_ = nullptr; }
    PyRef &operator=(PyRef &&other) noexcept
    {
        std::swap(obj_, other.obj_);
        return *this;
    }
    ~PyRef() { Py_XDECREF(obj_); }
    PyObject *get() const noexcept { return obj_; }
    PyObject *release() noexcept { return std::exchange(obj_, nullptr); }
    explicit operator bool() const noexcept { return obj_ != nullptr; }

private:
    explicit PyRef(PyObject *o) noexcept : obj_(o) {}
    PyObject *obj_ = nullptr;
};

/* An owned NSS object, released by Destroy. */
template <class T, auto Destroy>
class NssPtr {
public:
    NssPtr() noexcept = default;
    explicit NssPtr(T *p) noexcept : p_(p) {}
    NssPtr(const NssPtr &) = delete;
    NssPtr &operator=(const NssPtr &) = delete;
    NssPtr(NssPtr &&other) noexcept : p_(other.release()) {}
    NssPtr &operator=(NssPtr &&other) noexcept
    {
        std::swap(p_, other.p_);
        return *this;
    }
    ~NssPtr() { reset(); }
    T *get() const noexcept { return p_; }
    T *release() noexcept { return std::exchange(p_, nullptr); }
    void reset(T *p = nullptr) noexcept
    {
        if (T *old = std::exchange(p_, p))
            Destroy(old);
    }
    explicit operator bool() const noexcept { return p_ != nullptr; }

private:
    T *p_ = nullptr;
};

inline void free_secitem(SECItem *item) noexcept { SECITEM_FreeItem(item, PR_TRUE); }
inline void free_cert_list(CERTCertList *list) noexcept { CERT_DestroyCertList(list); }
inline void free_arena(PLArenaPool *arena) noexcept { PORT_FreeArena(arena, PR_FALSE); }
using CertPtr = NssPtr<CERTCertificate, CERT_DestroyCertificate>;
using KeyPtr = NssPtr<SECKEYPrivateKey, SECKEY_DestroyPrivateKey>;
using SlotPtr = NssPtr<PK11SlotInfo, PK11_FreeSlot>;
using SecItemPtr = NssPtr<SECItem, free_secitem>;
using CertListPtr = NssPtr<CERTCertList, free_cert_list>;
using ArenaPtr = NssPtr<PLArenaPool, free_arena>;

/*
 * The shared NSS hold for one stretch of NSS calls.  Taken with the GIL
 * held (it may wait for a start or stop of NSS), left with or without it.
 */
class NssHold {
public:
    NssHold() noexcept { capi->nss_hold_enter(); }
    NssHold(const NssHold &) = delete;
    NssHold &operator=(const NssHold &) = delete;
    ~NssHold() { leave(); }
    void leave() noexcept
    {
        if (held_) {
            held_ = false;
            capi->nss_hold_leave();
        }
    }

private:
    bool held_ = true;
};

/* The GIL released for a scope, through the exit-safe hand-over. */
class GilRelease {
public:
    GilRelease() noexcept : state_(capi->gil_release()) {}
    GilRelease(const GilRelease &) = delete;
    GilRelease &operator=(const GilRelease &) = delete;
    ~GilRelease() { restore(); }
    void restore() noexcept
    {
        if (state_ != nullptr)
            capi->gil_restore(std::exchange(state_, nullptr));
    }

private:
    PyThreadState *state_;
};

/*
 * The object's critical section for a scope, as Py_BEGIN_CRITICAL_SECTION;
 * nothing where the GIL serialises.  Suspended while the thread is
 * detached (GilRelease included), like every critical section.
 */
class CriticalSection {
public:
#ifdef Py_GIL_DISABLED
    explicit CriticalSection(PyObject *object) noexcept { PyCriticalSection_Begin(&section_, object); }
    ~CriticalSection() { PyCriticalSection_End(&section_); }
#else
    explicit CriticalSection(PyObject *) noexcept {}
#endif
    CriticalSection(const CriticalSection &) = delete;
    CriticalSection &operator=(const CriticalSection &) = delete;

private:
#ifdef Py_GIL_DISABLED
    PyCriticalSection section_;
#endif
};

/* The GIL taken in a callback NSS runs on a thread that released it. */
class GilEnsure {
public:
    GilEnsure() noexcept : state_(capi->gil_ensure()) {}
    GilEnsure(const GilEnsure &) = delete;
    GilEnsure &operator=(const GilEnsure &) = delete;
    ~GilEnsure() { capi->gil_ensure_release(state_); }

private:
    PyGILState_STATE state_;
};

namespace detail {

template <class R>
R entry_failure() noexcept
{
    if constexpr (std::is_void_v<R>)
        return;
    else if constexpr (std::is_pointer_v<R>)
        return nullptr;
    else
        return static_cast<R>(-1);
}

void set_error_from_cxx_exception() noexcept;

template <auto F>
struct Entry;

template <class R, class... A, bool NoThrow, R (*F)(A...) noexcept(NoThrow)>
struct Entry<F> {
    static R call(A... args) noexcept
    {
        if constexpr (NoThrow) {
            return F(args...);
        } else {
            try {
                return F(args...);
            } catch (...) {
                set_error_from_cxx_exception();
            }
            if constexpr (std::is_void_v<R>)
                PyErr_WriteUnraisable(nullptr);
            else
                return entry_failure<R>();
        }
    }
};

}  // namespace detail

/* F as the interpreter calls it: no C++ exception crosses into Python. */
template <auto F>
inline constexpr auto entry = &detail::Entry<F>::call;

/* A METH_VARARGS | METH_KEYWORDS function as a table entry. */
template <class F>
inline PyCFunction as_method(F f) noexcept
{
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

/* A static type, its slots set by the type's init function. */
inline PyTypeObject new_static_type(const char *name, Py_ssize_t basicsize) noexcept
{
    PyTypeObject t{};
    Py_SET_REFCNT(reinterpret_cast<PyObject *>(&t), 1);
    t.tp_name = name;
    t.tp_basicsize = basicsize;
    return t;
}

/* The standard library's ssl module (a new reference's borrowed copy kept
 * by the module for the process). */
PyObject *stdlib_ssl() noexcept;

/* The running NSS generation once the SSL side of NSS is set up for it
 * (policy, server session cache), or 0 with an exception. */
uint64_t ssl_setup() noexcept;

}  // namespace pkssl

#endif
