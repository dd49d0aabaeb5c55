/*
 * nss_state.cpp: the module-wide NSS lock and the shutdown generations.
 *
 * The lock is a readers-writer lock built for the common case: a call that
 * finds no initialisation or shutdown under way pays one atomic increment
 * and one load on the way in and one decrement on the way out (inline, in
 * nss_state.h).  Readers announce themselves (nss_readers++) before they
 * look at nss_writer, and the writer raises nss_writer before it counts
 * nss_readers, so with sequentially consistent atomics at least one of the
 * two sees the other.  The slow paths meet under mutex_, and nobody waits
 * with the GIL held.
 */
#include "core/nss_state.h"
#include "core/callback_errors.h"
#include "core/errors.h"
#include "core/gil.h"

#include <nss.h>
#include <secerr.h>
#include <secport.h>

#include <condition_variable>
#include <mutex>

namespace pkwrap {

namespace detail {

std::atomic<int> nss_readers{0};
std::atomic<bool> nss_writer{false};
constinit thread_local int nss_depth = 0;

}  // namespace detail

namespace {

using detail::nss_depth;
using detail::nss_readers;
using detail::nss_writer;

std::mutex mutex_;
std::condition_variable changed_;

std::atomic<std::uint64_t> generation_{1};

/* This thread's hold is the exclusive one. */
constinit thread_local bool holds_exclusive = false;

void wake_all() noexcept
{
    // Taking the mutex orders the change before a waiter's predicate check.
    { std::lock_guard<std::mutex> lock(mutex_); }
    changed_.notify_all();
}

}  // namespace

namespace detail {

void nss_shared_wait() noexcept
{
    // Initialisation or shutdown under way: step back and wait for it.
    if (nss_readers.fetch_sub(1) == 1)
        wake_all();
    PyThreadState *state = PyGILState_Check() ? PyEval_SaveThread() : nullptr;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [] { return !nss_writer.load(); });
        nss_readers.fetch_add(1);
    }
    if (state)
        restore_thread(state);
}

void nss_shared_wake() noexcept
{
    wake_all();
}

}  // namespace detail

void nss_hold_enter() noexcept { detail::nss_shared_enter(&nss_depth); }

void nss_hold_leave() noexcept { detail::nss_shared_leave(&nss_depth); }

bool NssExclusive::acquire() noexcept
{
    if (nss_depth > 0) {
        PyErr_SetString(PyExc_RuntimeError,
                        "NSS cannot be initialised or shut down from inside an NSS call");
        return false;
    }
    {
        GilRelease released;
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [] { return !nss_writer.load(); });
        nss_writer.store(true);
        changed_.wait(lock, [] { return nss_readers.load() == 0; });
    }
    nss_depth = 1;
    held_ = true;
    holds_exclusive = true;
    return true;
}

NssExclusive::~NssExclusive()
{
    if (!held_)
        return;
    // Initialisation and shutdown pass no entry barrier that would raise
    // what a callback kept for them: report it rather than leave it to the
    // next call.
    if (detail::deferred_error_here()) {
        ExceptionAside pending;
        detail::raise_deferred_error();
        PyErr_WriteUnraisable(nullptr);
    }
    nss_depth = 0;
    holds_exclusive = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        nss_writer.store(false);
    }
    changed_.notify_all();
}

void nss_abandon_hold() noexcept
{
    if (nss_depth == 0)
        return;
    nss_depth = 0;
    if (holds_exclusive) {
        holds_exclusive = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            nss_writer.store(false);
        }
        changed_.notify_all();
    } else if (nss_readers.fetch_sub(1) == 1 && nss_writer.load()) {
        wake_all();
    }
}

std::uint64_t nss_generation() noexcept { return generation_.load(); }

void nss_new_generation() noexcept { generation_.fetch_add(1); }

bool nss_alive(std::uint64_t generation) noexcept
{
    return generation == generation_.load() && NSS_IsInitialized();
}

bool require_nss() noexcept
{
    if (NSS_IsInitialized())
        return true;
    PORT_SetError(SEC_ERROR_NOT_INITIALIZED);
    set_error_from_nspr();
    return false;
}

bool require_alive(PyObject *owner, std::uint64_t generation) noexcept
{
    if (nss_alive(generation))
        return true;
    PyErr_Format(PyExc_ValueError, "%s belongs to an NSS session that has been shut down",
                 Py_TYPE(owner)->tp_name);
    return false;
}

}  // namespace pkwrap
