/*
 * gil.h: scoped guards for the GIL.
 *
 *  - GilRelease lets other threads run while NSS blocks or works long;
 *  - GilEnsure takes the GIL in a C bridge that NSS calls on a thread that
 *    may or may not hold it (password, shutdown and collision callbacks).
 */
#ifndef PKWRAP_CORE_GIL_H
#define PKWRAP_CORE_GIL_H

#include <Python.h>

namespace pkwrap {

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

/* Holds the GIL for its lifetime, whatever the calling thread held before. */
class GilEnsure {
public:
    GilEnsure() noexcept : state_(PyGILState_Ensure()) {}
    GilEnsure(const GilEnsure &) = delete;
    GilEnsure &operator=(const GilEnsure &) = delete;
    ~GilEnsure() { PyGILState_Release(state_); }

private:
    PyGILState_STATE state_;
};

}  // namespace pkwrap

#endif
