/*
 * gil.h: scoped guards for the GIL, and the exit gate in front of them.
 *
 *  - GilRelease lets other threads run while NSS blocks or works long;
 *  - GilEnsure takes the GIL in a C bridge that NSS calls on a thread that
 *    may or may not hold it (password, shutdown and collision callbacks).
 *
 * Once the interpreter is finalising, it ends a thread that asks for the
 * GIL back with pthread_exit, whose forced unwind would then run into this
 * module's noexcept frames and abort the process.  So every taking of the
 * GIL passes the exit gate (gil.cpp): from the moment the interpreter
 * starts to exit (its atexit callbacks), a thread other than the exiting
 * one never asks for the GIL again; it drops its hold on NSS and sleeps
 * until the process ends, as the interpreter's own daemon threads do.
 */
#ifndef PKWRAP_CORE_GIL_H
#define PKWRAP_CORE_GIL_H

#include <Python.h>

#include <atomic>

namespace pkwrap {

namespace detail {

/* Set once the interpreter has started to exit. */
extern std::atomic<bool> exit_gate_closed;
/*
 * Threads past the gate and not yet done with the GIL: taking it back
 * after a call, or holding it in a bridge.  The exiting thread waits for
 * none to be left before it lets the interpreter finalise.
 */
extern std::atomic<int> gil_takers;
/* How many of gil_takers this thread's bridges account for. */
extern constinit thread_local int bridge_depth;

/*
 * The gate is closed: returns when state is the exiting thread's, and
 * otherwise never (the thread parks).  counted is what this thread adds
 * to gil_takers at the moment.
 */
void exit_gate(PyThreadState *state, int counted) noexcept;

}  // namespace detail

/* PyEval_RestoreThread(state) behind the exit gate. */
inline void restore_thread(PyThreadState *state) noexcept
{
    // Counted before the gate is looked at, the gate closed before the
    // count is read (both sequentially consistent): either this thread
    // sees the gate closed, or the exiting thread waits for it.
    detail::gil_takers.fetch_add(1);
    if (detail::exit_gate_closed.load()) [[unlikely]]
        detail::exit_gate(state, detail::bridge_depth + 1);
    PyEval_RestoreThread(state);
    detail::gil_takers.fetch_sub(1);
}

/*
 * Registers the interpreter exit hook that closes the gate (an atexit
 * callback of the main interpreter); 0 or -1 with an exception.
 */
int install_exit_gate() noexcept;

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
            restore_thread(state_);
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

/*
 * PyGILState_Ensure and PyGILState_Release behind the exit gate, for a
 * bridge that cannot scope the GIL (a sibling module through the C
 * interface); GilEnsure below is the scoped form.  Between the two the
 * thread counts as a GIL taker: it may be running Python code that the
 * interpreter would end by a forced unwind.
 */
inline PyGILState_STATE gil_ensure() noexcept
{
    detail::gil_takers.fetch_add(1);
    ++detail::bridge_depth;
    // A thread that holds the GIL already takes nothing (and must not
    // park holding it).
    if (detail::exit_gate_closed.load() && !PyGILState_Check()) [[unlikely]]
        detail::exit_gate(PyGILState_GetThisThreadState(), detail::bridge_depth);
    return PyGILState_Ensure();
}
inline void gil_ensure_release(PyGILState_STATE state) noexcept
{
    PyGILState_Release(state);
    --detail::bridge_depth;
    detail::gil_takers.fetch_sub(1);
}

/* Holds the GIL for its lifetime, whatever the calling thread held before. */
class GilEnsure {
public:
    GilEnsure() noexcept : state_(gil_ensure()) {}
    GilEnsure(const GilEnsure &) = delete;
    GilEnsure &operator=(const GilEnsure &) = delete;
    ~GilEnsure() { gil_ensure_release(state_); }

private:
    PyGILState_STATE state_;
};

}  // namespace pkwrap

#endif
