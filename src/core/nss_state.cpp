/*
 * nss_state.cpp: the module-wide NSS lock and the shutdown generations.
 *
 * The lock is a readers-writer lock built for the common case: a call that
 * finds no initialisation or shutdown under way pays one atomic increment
 * and one load on the way in and one decrement on the way out.  Readers
 * announce themselves (readers_++) before they look at writer_, and the
 * writer raises writer_ before it counts readers_, so with sequentially
 * consistent atomics at least one of the two sees the other.  The slow
 * paths meet under mutex_, and nobody waits with the GIL held.
 */
#include "core/nss_state.h"
#include "core/errors.h"
#include "core/gil.h"

#include <nss.h>
#include <secerr.h>
#include <secport.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace pkwrap {

namespace {

std::atomic<int> readers_{0};
std::atomic<bool> writer_{false};
std::mutex mutex_;
std::condition_variable changed_;

/* How many holds this thread has, shared or exclusive; > 0 means "inside". */
thread_local int depth_ = 0;

std::atomic<std::uint64_t> generation_{1};

void wake_all() noexcept
{
    // Taking the mutex orders the change before a waiter's predicate check.
    { std::lock_guard<std::mutex> lock(mutex_); }
    changed_.notify_all();
}

}  // namespace

NssShared::NssShared() noexcept
{
    if (depth_++ > 0)
        return;
    readers_.fetch_add(1);
    if (!writer_.load())
        return;
    // Initialisation or shutdown under way: step back and wait for it.
    if (readers_.fetch_sub(1) == 1)
        wake_all();
    PyThreadState *state = PyGILState_Check() ? PyEval_SaveThread() : nullptr;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [] { return !writer_.load(); });
        readers_.fetch_add(1);
    }
    if (state)
        PyEval_RestoreThread(state);
}

NssShared::~NssShared()
{
    if (--depth_ > 0)
        return;
    if (readers_.fetch_sub(1) == 1 && writer_.load())
        wake_all();
}

bool NssExclusive::acquire() noexcept
{
    if (depth_ > 0) {
        PyErr_SetString(PyExc_RuntimeError,
                        "NSS cannot be initialised or shut down from inside an NSS call");
        return false;
    }
    {
        GilRelease released;
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [] { return !writer_.load(); });
        writer_.store(true);
        changed_.wait(lock, [] { return readers_.load() == 0; });
    }
    depth_ = 1;
    held_ = true;
    return true;
}

NssExclusive::~NssExclusive()
{
    if (!held_)
        return;
    depth_ = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        writer_.store(false);
    }
    changed_.notify_all();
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

}  // namespace pkwrap
