/*
 * nss_state.h: who may be inside NSS, and whether what an object holds still
 * belongs to the running NSS.
 *
 * NSS keeps process-wide tables (OIDs, slots, the certificate cache) that
 * NSS_Shutdown tears down.  Since the GIL is released around initialisation
 * and shutdown, another thread could otherwise enter NSS halfway through.
 * So every call into this module holds NSS shared (NssShared, taken by the
 * entry barrier), and initialisation and shutdown hold it exclusively
 * (NssExclusive), waiting with the GIL released.  A thread that already
 * holds it, in either mode, may enter again: NSS calls Python callbacks
 * from inside its own calls.
 *
 * Every shutdown starts a new generation.  An object that holds an NSS
 * reference records the generation it was made in, and its deallocator
 * calls NSS only while nss_alive(generation) is true; otherwise NSS has
 * already freed (or will never see again) what the pointer refers to.
 */
#ifndef PKWRAP_CORE_NSS_STATE_H
#define PKWRAP_CORE_NSS_STATE_H

#include <Python.h>

#include <atomic>
#include <cstdint>

namespace pkwrap {

namespace detail {

/* Threads holding NSS shared (each counted once, however deep it nests). */
extern std::atomic<int> nss_readers;
/* An initialisation or shutdown is waiting for the readers, or running. */
extern std::atomic<bool> nss_writer;
/* How many holds this thread has, shared or exclusive; > 0 means "inside". */
extern constinit thread_local int nss_depth;

/* The slow paths of NssShared, taken only while nss_writer is set. */
void nss_shared_wait() noexcept;
void nss_shared_wake() noexcept;

/* One shared hold on and off, depth being this thread's nss_depth. */
inline void nss_shared_enter(int *depth) noexcept
{
    if ((*depth)++ > 0)
        return;
    nss_readers.fetch_add(1);
    if (nss_writer.load()) [[unlikely]]
        nss_shared_wait();
}
inline void nss_shared_leave(int *depth) noexcept
{
    if (--*depth > 0)
        return;
    if (nss_readers.fetch_sub(1) == 1 && nss_writer.load()) [[unlikely]]
        nss_shared_wake();
}

}  // namespace detail

/*
 * Shared hold for one call; may wait (GIL released) while NSS starts or
 * stops.  Every call into the module takes one, so the common case is
 * inline: one thread-local lookup, an increment and a load on the way in,
 * a decrement and a load on the way out.
 */
class NssShared {
public:
    NssShared() noexcept : depth_(&detail::nss_depth)
    {
        // Hide where depth_ points, so the destructor reuses the pointer
        // rather than looking the thread-local up a second time.
        asm("" : "+r"(depth_));
        detail::nss_shared_enter(depth_);
    }
    ~NssShared() { detail::nss_shared_leave(depth_); }
    NssShared(const NssShared &) = delete;
    NssShared &operator=(const NssShared &) = delete;

private:
    int *depth_;  // this thread's nss_depth, looked up once
};

/*
 * The same hold as NssShared, for code that cannot scope it (a sibling
 * module through the C interface): every enter is paired with one leave on
 * the same thread.  Leaving needs no GIL.
 */
void nss_hold_enter() noexcept;
void nss_hold_leave() noexcept;

/*
 * Exclusive hold for initialisation and shutdown.  acquire() waits with the
 * GIL released until no other thread is inside the module's NSS calls;
 * false with RuntimeError when this thread is itself inside one (a
 * callback that NSS runs cannot start or stop NSS under its caller).
 */
class NssExclusive {
public:
    NssExclusive() noexcept = default;
    ~NssExclusive();
    NssExclusive(const NssExclusive &) = delete;
    NssExclusive &operator=(const NssExclusive &) = delete;
    bool acquire() noexcept;

private:
    bool held_ = false;
};

/*
 * Gives up this thread's hold, shared or exclusive, for good: for a thread
 * that will never return to its callers (parked at the exit gate, gil.h).
 */
void nss_abandon_hold() noexcept;

/* The current generation: bumped by every shutdown. */
std::uint64_t nss_generation() noexcept;
/* Starts a new generation; call after any NSS_Shutdown, whatever it returned. */
void nss_new_generation() noexcept;
/* NSS is initialised and has not been shut down since generation. */
bool nss_alive(std::uint64_t generation) noexcept;
/* True, or false with NSPRError SEC_ERROR_NOT_INITIALIZED. */
bool require_nss() noexcept;
/*
 * nss_alive(generation) for an object made in that generation, or false
 * with ValueError "<type> belongs to an NSS session that has been shut
 * down": what such an object holds must not reach NSS any more.
 */
bool require_alive(PyObject *owner, std::uint64_t generation) noexcept;

}  // namespace pkwrap

#endif
