/*
 * core.h: the plumbing every part of pkwrap.pkwrap shares.
 *
 *  - owners for Python references, NSS objects, NSS-allocated strings,
 *    buffers and UTF-8 argument buffers, so that an early return releases
 *    whatever a function took;
 *  - the scoped GIL release used around blocking NSS calls;
 *  - the error interface copied from pkwrap.error at start-up;
 *  - the "%s is uninitialized" rule for objects without NSS content;
 *  - the registration hooks through which each subsystem plugs its types,
 *    module functions and constants into the module.
 */
#ifndef PKWRAP_CORE_H
#define PKWRAP_CORE_H

#include <Python.h>
#include <structmember.h>
#include <datetime.h>

#include <nss.h>
#include <cert.h>
#include <pk11pub.h>
#include <keyhi.h>
#include <secitem.h>
#include <secport.h>
#include <prprf.h>
#include <prerror.h>
#include <plstr.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "error/nspr_error_capi.h"

namespace pkwrap {

/* ------------------------------------------------------------------ */
/* Python references                                                   */
/* ------------------------------------------------------------------ */

/*
 * An owned Python reference.  How it came to be owned is said at the point
 * of construction: PyRef::steal() adopts a new reference (the result of an
 * API call), PyRef::borrow() takes an additional one.  The destructor
 * releases it; release() hands it on to the caller.
 */
class PyRef {
public:
    PyRef() noexcept = default;
    static PyRef steal(PyObject *o) noexcept { return PyRef(o); }
    static PyRef borrow(PyObject *o) noexcept { Py_XINCREF(o); return PyRef(o); }

    PyRef(const PyRef &) = delete;
    PyRef &operator=(const PyRef &) = delete;
    PyRef(PyRef &&other) noexcept : obj_(other.obj_) { other.obj_ = nullptr; }
    PyRef &operator=(PyRef &&other) noexcept {
        if (this != &other) {
            PyObject *old = obj_;
            obj_ = other.obj_;
            other.obj_ = nullptr;
            Py_XDECREF(old);
        }
        return *this;
    }
    ~PyRef() { Py_XDECREF(obj_); }

    PyObject *get() const noexcept { return obj_; }
    PyObject *release() noexcept { PyObject *o = obj_; obj_ = nullptr; return o; }
    explicit operator bool() const noexcept { return obj_ != nullptr; }
    void reset(PyObject *stolen = nullptr) noexcept { PyRef tmp(stolen); std::swap(obj_, tmp.obj_); }

private:
    explicit PyRef(PyObject *o) noexcept : obj_(o) {}
    PyObject *obj_ = nullptr;
};

/* ------------------------------------------------------------------ */
/* NSS owners                                                          */
/* ------------------------------------------------------------------ */

template <auto Destroy>
struct CallDestroy {
    template <class T>
    void operator()(T *p) const noexcept { Destroy(p); }
};

/* unique_ptr whose deleter is the NSS release function for that object */
template <class T, auto Destroy>
using NssPtr = std::unique_ptr<T, CallDestroy<Destroy>>;

inline void free_arena(PLArenaPool *arena) noexcept { PORT_FreeArena(arena, PR_FALSE); }
inline void free_secitem(SECItem *item) noexcept { SECITEM_FreeItem(item, PR_TRUE); }
inline void destroy_context(PK11Context *ctx) noexcept { PK11_DestroyContext(ctx, PR_TRUE); }
inline void free_port_string(char *s) noexcept { PORT_Free(s); }
inline void free_smprintf_string(char *s) noexcept { PR_smprintf_free(s); }

using CertPtr = NssPtr<CERTCertificate, CERT_DestroyCertificate>;
using CertListPtr = NssPtr<CERTCertList, CERT_DestroyCertList>;
using SlotPtr = NssPtr<PK11SlotInfo, PK11_FreeSlot>;
using PrivateKeyPtr = NssPtr<SECKEYPrivateKey, SECKEY_DestroyPrivateKey>;
using PublicKeyPtr = NssPtr<SECKEYPublicKey, SECKEY_DestroyPublicKey>;
using SymKeyPtr = NssPtr<PK11SymKey, PK11_FreeSymKey>;
using ContextPtr = NssPtr<PK11Context, destroy_context>;
using ArenaPtr = NssPtr<PLArenaPool, free_arena>;
/* a SECItem allocated by NSS, structure included */
using SecItemPtr = NssPtr<SECItem, free_secitem>;
/* strings from CERT_NameToAscii, CERT_GetCommonName, NSSBase64_EncodeItem ... */
using PortString = NssPtr<char, free_port_string>;
/* strings from PR_smprintf and CERT_GetOidString */
using SmprintfString = NssPtr<char, free_smprintf_string>;

/* A SECItem structure of our own whose octets NSS allocated. */
class SecItemContents {
public:
    SecItemContents() noexcept { item_.type = siBuffer; item_.data = nullptr; item_.len = 0; }
    SecItemContents(const SecItemContents &) = delete;
    SecItemContents &operator=(const SecItemContents &) = delete;
    ~SecItemContents() { SECITEM_FreeItem(&item_, PR_FALSE); }
    SECItem *get() noexcept { return &item_; }
    SECItem *operator->() noexcept { return &item_; }

private:
    SECItem item_;
};

/* Memory from PyMem_Malloc / PyMem_Calloc. */
struct PyMemFree {
    void operator()(void *p) const noexcept { PyMem_Free(p); }
};
template <class T>
using PyMemPtr = std::unique_ptr<T, PyMemFree>;

/* ------------------------------------------------------------------ */
/* Buffers and arguments                                               */
/* ------------------------------------------------------------------ */

/* A Py_buffer released on scope exit once it was filled. */
class BufferView {
public:
    BufferView() noexcept { view_.obj = nullptr; view_.buf = nullptr; view_.len = 0; }
    BufferView(const BufferView &) = delete;
    BufferView &operator=(const BufferView &) = delete;
    ~BufferView() { if (view_.obj) PyBuffer_Release(&view_); }
    /* false with the buffer error set */
    bool acquire(PyObject *obj, int flags = PyBUF_SIMPLE) noexcept {
        return PyObject_GetBuffer(obj, &view_, flags) == 0;
    }
    Py_buffer *get() noexcept { return &view_; }
    const unsigned char *data() const noexcept { return static_cast<const unsigned char *>(view_.buf); }
    Py_ssize_t size() const noexcept { return view_.len; }

private:
    Py_buffer view_;
};

/*
 * The buffer that the "es" argument format fills with a UTF-8 copy of a str;
 * pass out() to the parser.  Null when the argument was left out.
 */
class Utf8Arg {
public:
    Utf8Arg() noexcept = default;
    Utf8Arg(const Utf8Arg &) = delete;
    Utf8Arg &operator=(const Utf8Arg &) = delete;
    ~Utf8Arg() { PyMem_Free(ptr_); }
    char **out() noexcept { return &ptr_; }
    const char *get() const noexcept { return ptr_; }

private:
    char *ptr_ = nullptr;
};

/* SECItem.len is 32 bits: refuse anything larger with OverflowError. */
bool check_secitem_length(Py_ssize_t len);

/* ------------------------------------------------------------------ */
/* The GIL                                                             */
/* ------------------------------------------------------------------ */

/*
 * Releases the GIL for its lifetime.  Nothing Python may be touched while it
 * is alive; raise after it has ended (or after reacquire()).
 */
class GilRelease {
public:
    GilRelease() noexcept : state_(PyEval_SaveThread()) {}
    GilRelease(const GilRelease &) = delete;
    GilRelease &operator=(const GilRelease &) = delete;
    ~GilRelease() { reacquire(); }
    void reacquire() noexcept {
        if (state_) {
            PyEval_RestoreThread(state_);
            state_ = nullptr;
        }
    }

private:
    PyThreadState *state_;
};

/* Run f with the GIL released and return its result. */
template <class F>
auto without_gil(F &&f) -> decltype(f()) {
    GilRelease released;
    return f();
}

/* ------------------------------------------------------------------ */
/* Errors                                                              */
/* ------------------------------------------------------------------ */

/* The slots copied from pkwrap.error's capsule at start-up. */
struct ErrorApi {
    PyObject *nspr_error_type = nullptr;
    set_error_from_nspr_func set_error_from_nspr = nullptr;
    set_verify_error_func set_verify_error = nullptr;
    lookup_error_info_func lookup_error_info = nullptr;
};
extern ErrorApi error_api;

/* Bind error_api from pkwrap.error; 0 or -1 with an exception. */
int import_error_api();

/*
 * Raise NSPRError for the error code the failing NSS call left on this
 * thread.  Call it right after that call, with the GIL held.  A format, when
 * given, follows C printf rules.  Always returns nullptr.
 */
inline PyObject *set_error_from_nspr() { return error_api.set_error_from_nspr(nullptr); }
template <class... Args>
PyObject *set_error_from_nspr(const char *format, Args... args) {
    return error_api.set_error_from_nspr(format, args...);
}
template <class... Args>
PyObject *set_verify_error(SECCertificateUsage usages, PyObject *log, const char *format, Args... args) {
    return error_api.set_verify_error(usages, log, format, args...);
}
inline const NSPRErrorDesc *lookup_error_info(PRErrorCode code) { return error_api.lookup_error_info(code); }

/*
 * Objects created from Python may hold no NSS content.  Every use that needs
 * the content checks it first and raises ValueError "<type> is uninitialized".
 */
PyObject *raise_uninitialized(PyObject *self);
template <class P>
inline bool require_content(PyObject *self, const P &content) {
    if (content) return true;
    raise_uninitialized(self);
    return false;
}

/* A METH_VARARGS | METH_KEYWORDS (or METH_NOARGS) function as a table entry. */
template <class F>
inline PyCFunction as_method(F f) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

/*
 * A zeroed static type object with its reference count set: each type's
 * file fills in the slots it has (static types are never deallocated).
 */
inline PyTypeObject new_static_type(const char *name, Py_ssize_t basicsize)
{
    PyTypeObject t{};
    Py_SET_REFCNT(reinterpret_cast<PyObject *>(&t), 1);
    t.tp_name = name;
    t.tp_basicsize = basicsize;
    return t;
}

/* ------------------------------------------------------------------ */
/* Process-wide state                                                  */
/* ------------------------------------------------------------------ */

/* What hex blocks in formatted output use; published as module constants. */
constexpr int OCTETS_PER_LINE_DEFAULT = 16;
constexpr const char *HEX_SEPARATOR_DEFAULT = ":";

extern PyObject *shared_empty_tuple;
extern PyObject *shared_empty_string;
extern PyDateTime_CAPI *datetime_api;

/* ------------------------------------------------------------------ */
/* Module assembly                                                     */
/* ------------------------------------------------------------------ */

/*
 * Each subsystem publishes a sentinel-terminated PyMethodDef table of its
 * module functions; module.cpp concatenates them in subsystem order.
 */
extern PyMethodDef lookup_methods[];
extern PyMethodDef lifecycle_methods[];
extern PyMethodDef formatting_methods[];
extern PyMethodDef hex_methods[];
extern PyMethodDef der_methods[];
extern PyMethodDef oid_methods[];
extern PyMethodDef flags_methods[];
extern PyMethodDef names_methods[];

/*
 * Guarded registration of one plain int constant: SystemError when the
 * module has no dict or already holds the name.
 */
int add_int_constant(PyObject *module, const char *name, long value);

/* Adds name -> value to the module and both lookup dicts (C-interface slot 10). */
extern "C" int _AddIntConstantWithLookup(PyObject *module, const char *name, long value,
                                         const char *prefix, PyObject *name_to_value,
                                         PyObject *value_to_name);
/* Adds one more spelling of a value to a name-to-value dict (slot 11). */
extern "C" int _AddIntConstantAlias(const char *name, long value, PyObject *name_to_value);

/*
 * The six lookup families: lower-case name (with and without the family
 * prefix) -> int, and int -> the name as registered.  Filled at start-up,
 * read-only afterwards.
 */
extern PyObject *crl_reason_name_to_value, *crl_reason_value_to_name;
extern PyObject *general_name_type_name_to_value, *general_name_type_value_to_name;
extern PyObject *ckm_name_to_value, *ckm_value_to_name;
extern PyObject *cka_name_to_value, *cka_value_to_name;
extern PyObject *sec_oid_name_to_value, *sec_oid_value_to_name;
extern PyObject *pkcs12_cipher_name_to_value, *pkcs12_cipher_value_to_name;

/* Registers every constant and lookup family; 0 or -1. */
int register_constants(PyObject *module);

/* ---- constants.cpp / lookups.cpp ---------------------------------- */

/*
 * How functions that hand back OIDs, names or enumerations shape their
 * result; published as module constants.  NSS has no such notion, so the
 * numbers are this module's own.
 */
enum RepresentationKind : int {
    AsObject = 0,
    AsString = 1,
    AsTypeString = 2,
    AsTypeEnum = 3,
    AsLabeledString = 4,
    AsEnum = 5,
    AsEnumName = 6,
    AsEnumDescription = 7,
    AsIndex = 8,
    AsDottedDecimal = 9,
};

/*
 * The registered name of a CKM_ mechanism, general-name type or PKCS #12
 * cipher: a new str, or KeyError when the value has no name.
 */
PyObject *key_mechanism_type_to_name(unsigned long mechanism);
PyObject *general_name_type_to_name(unsigned int type);
PyObject *pkcs12_cipher_to_name(unsigned long cipher);

}  // namespace pkwrap

#endif
