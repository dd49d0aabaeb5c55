/*
 * pk11_context.h: the PK11Context type, an NSS multi-part operation
 * context (digest, MAC, sign, encrypt or decrypt).
 */
#ifndef PKWRAP_PK11_PK11_CONTEXT_H
#define PKWRAP_PK11_PK11_CONTEXT_H

#include <Python.h>
#include <pk11pub.h>

#include <atomic>

#include "core/nss_owners.h"
#include "core/nss_ref.h"

namespace pkwrap {

/*
 * Long operations on a context run with the GIL released, so two threads
 * could otherwise drive one NSS context at once (NSS contexts are not
 * thread-safe).  Every operation holds this lock for the whole of its NSS
 * calls.  Uncontended it costs one atomic exchange each way; a thread that
 * has to wait does so with the GIL released.
 *
 * Python code should never run while it is held, but a garbage collection
 * set off by an allocation could still run a finaliser that uses the same
 * context on the same thread: the owner is recorded so that such a call
 * fails instead of waiting for itself.
 */
class ContextLock {
public:
    bool try_lock(unsigned long me) noexcept
    {
        int expected = FREE;
        if (!state_.compare_exchange_strong(expected, HELD, std::memory_order_acquire,
                                            std::memory_order_relaxed))
            return false;
        owner_.store(me, std::memory_order_relaxed);
        return true;
    }
    /* Whether me holds the lock (reliable only for me itself). */
    bool held_by(unsigned long me) const noexcept
    {
        return owner_.load(std::memory_order_relaxed) == me;
    }
    /* Blocks until me holds the lock; call without the GIL. */
    void lock(unsigned long me) noexcept;
    void unlock() noexcept
    {
        owner_.store(0, std::memory_order_relaxed);
        if (state_.exchange(FREE, std::memory_order_release) == CONTENDED)
            state_.notify_one();
    }

private:
    enum : int { FREE = 0, HELD = 1, CONTENDED = 2 };
    std::atomic<int> state_{FREE};
    std::atomic<unsigned long> owner_{0};
};

struct PK11ContextObject {
    PyObject_HEAD
    NssRef<PK11Context, destroy_context> context; /* owned; empty for PK11Context() */
    ContextLock lock;
};

extern PyTypeObject PK11ContextType;

inline bool PK11Context_Check(PyObject *obj) { return PyObject_TypeCheck(obj, &PK11ContextType); }

}  // namespace pkwrap

#endif
