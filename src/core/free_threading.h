/*
 * free_threading.h: what keeps the module sound when threads run Python
 * code side by side (the free-threaded build, with the GIL off), and the
 * few helpers for it that older Pythons lack.
 *
 * Both modules declare that they run without the GIL.  Each piece of state
 * that two threads can reach is guarded by one of these, and by nothing
 * else:
 *
 *  - NSS's own life (initialised or not, the shutdown generation):
 *    the readers-writer lock of nss_state.cpp (its std::mutex and the
 *    nss_readers / nss_writer atomics) and the generation_ atomic.  Every
 *    call holds it shared; initialisation and shutdown hold it exclusively.
 *  - The exit gate (gil.cpp): exit_gate_closed, gil_takers and
 *    exiting_thread are atomics; nothing else is shared there.
 *  - Callback errors kept for the caller (callback_errors.cpp): per thread
 *    (thread_local); only the count deferred_errors is shared, an atomic.
 *  - The error module's record cache (error.cpp, lookup_error_info): its
 *    own std::mutex, held for the look-up and the insertion only.  Records
 *    are never removed, so a pointer handed out stays valid without it.
 *  - The password, shutdown and nickname-collision callables: each thread's
 *    own, in its thread-state dict (lifecycle/thread_data.cpp), which only
 *    that thread touches; the dict's own lock covers the rest.  NSS's
 *    process-wide callback registrations are made under the NSS lock.
 *  - The lookup dicts (name to value, value to name) and the renderer
 *    table are filled while the module initialises and only read after;
 *    look-ups take strong references all the same (dict_get_item_ref),
 *    since the dicts are reachable from Python.
 *  - A SecItem's octets: the item's critical section (CriticalSection
 *    below) over every read and over re-initialisation, and its count of
 *    exported buffers, which a renderer or a caller that hands the octets
 *    to NSS holds (SecItemHold, secitem.h): re-initialisation refuses while
 *    it is held, so the octets cannot be freed under a reader even where
 *    the critical section is suspended (a call that releases the GIL, or a
 *    garbage collection).
 *  - A PKCS #12 decoder: its critical section over each method, which
 *    the decoding, the validation and the import all change.
 *  - A digest or cipher context: its own PyMutex-like lock (the "in use"
 *    flag of pk11_context.cpp), as before.
 *  - A Certificate's reference: its critical section while a reader takes
 *    a reference of its own or reads a field, while the fingerprint cache
 *    is filled, and while __init__ swaps the reference and gives the old
 *    one back.  NSS's own certificate reference counts and caches are
 *    NSS's to lock.
 *  - A DN, RDN or AVA: its critical section over every read, add_rdn and
 *    __init__, which frees the old name.
 *  - CertificateRequest, KEYPQGParams and RSAGenParams: their critical
 *    section over every read, setter and __init__ (which frees the old
 *    arena).
 *  - GeneralName, AuthKeyID and BasicConstraints: their critical section
 *    over every read and over __init__, which decodes into the object and
 *    swaps the pointer (or the record) readers load.  BasicConstraints'
 *    text works on a copy of the record taken under it.
 *  - AuthorityInfoAccesses and CRLDistributionPts: their critical section
 *    over __init__, which swaps the tuple of members, and over the reads
 *    of it (length, item, text); the text holds the tuple it read, since
 *    rendering the members may suspend the section.
 *  - A CertificateExtension's SecItems, made on first use: its critical
 *    section over each read, so that two threads do not both make one
 *    (and leak the other).  Its octets are fixed when it is made.
 *  - InitParameters: its critical section over every getter and setter,
 *    over __init__ (a reader sees all of its assignments or none) and over
 *    the reading of all fields for the text.  NSS reads the record under
 *    the exclusive NSS lock, which every setter waits for.
 *  - Lists that a caller hands in (indented_format's lines): the list's
 *    critical section while they are read.
 *  - pkwrap.error's exceptions: their critical section over __init__,
 *    which replaces their fields (CPython's member getters fall back to
 *    it); pkwrap.ssl's own locks are listed in ssl/common.h.
 * No other type's __init__ changes a live object: CertAttribute,
 * SignedCRL, CertDB, AuthorityInfoAccess, CRLDistributionPt and
 * PKCS12DecodeItem accept it and leave their content as it is, and the
 * types without one are complete before any other thread can see them.
 *
 * A critical section, unlike a mutex, is suspended whenever its thread
 * detaches from the interpreter (GilRelease, a blocking call, a collection
 * that stops the world) and taken again after; so it guards only what is
 * read or written while attached, and what must stay put across a release
 * is held another way (the export count above, or the NSS lock).
 */
#ifndef PKWRAP_CORE_FREE_THREADING_H
#define PKWRAP_CORE_FREE_THREADING_H

#include <Python.h>

namespace pkwrap {

/*
 * Declares that module runs without the GIL (single-phase initialisation);
 * 0, or -1 with an exception.  Nothing on a build with the GIL.
 */
inline int declare_gil_not_used(PyObject *module) noexcept
{
#ifdef Py_GIL_DISABLED
    return PyUnstable_Module_SetGIL(module, Py_MOD_GIL_NOT_USED);
#else
    (void)module;
    return 0;
#endif
}

/*
 * Holds the per-object lock of one object (or of two, without deadlock
 * between them) for its scope, as Py_BEGIN_CRITICAL_SECTION does; nothing
 * on a build with the GIL, where the GIL itself serialises.
 */
class CriticalSection {
public:
#ifdef Py_GIL_DISABLED
    explicit CriticalSection(PyObject *object) noexcept : two_(false)
    {
        PyCriticalSection_Begin(&one_, object);
    }
    CriticalSection(PyObject *a, PyObject *b) noexcept : two_(true)
    {
        PyCriticalSection2_Begin(&both_, a, b);
    }
    ~CriticalSection()
    {
        if (two_)
            PyCriticalSection2_End(&both_);
        else
            PyCriticalSection_End(&one_);
    }
#else
    explicit CriticalSection(PyObject *) noexcept {}
    CriticalSection(PyObject *, PyObject *) noexcept {}
#endif
    CriticalSection(const CriticalSection &) = delete;
    CriticalSection &operator=(const CriticalSection &) = delete;

private:
#ifdef Py_GIL_DISABLED
    union {
        PyCriticalSection one_;
        PyCriticalSection2 both_;
    };
    bool two_;
#endif
};

/*
 * PyDict_GetItemRef: 1 with *result a new reference, 0 with *result null
 * when the key is absent, -1 with an exception.  A borrowed reference from
 * a dict is safe only while nothing else can change the dict; with the
 * GIL off another thread always can.
 */
inline int dict_get_item_ref(PyObject *dict, PyObject *key, PyObject **result) noexcept
{
#if PY_VERSION_HEX >= 0x030D0000
    return PyDict_GetItemRef(dict, key, result);
#else
    PyObject *found = PyDict_GetItemWithError(dict, key);
    *result = Py_XNewRef(found);
    if (found != nullptr)
        return 1;
    return PyErr_Occurred() ? -1 : 0;
#endif
}

}  // namespace pkwrap

#endif
