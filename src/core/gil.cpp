/*
 * gil.cpp: the exit gate of gil.h.
 *
 * The interpreter runs its atexit callbacks before it marks itself as
 * finalising, with the GIL held and every non-daemon thread joined.  The
 * callback registered here closes the gate there, then lets the threads
 * that got past it before (those taking the GIL back, and those running
 * Python code in a bridge) finish with the GIL, waiting for them with the
 * GIL released.  After that no thread but the exiting one takes the GIL
 * through this module any more, so none of them can be ended by the
 * interpreter inside it.
 *
 * A parked thread gives up its hold on NSS: it will never call NSS again,
 * and the exiting thread may still have to wait for the hold (an
 * InitContext shut down by its deallocator, say).  What it owns otherwise
 * stays owned until the process ends.
 */
#include "core/gil.h"

#include "core/nss_state.h"
#include "core/pyref.h"

#include <chrono>
#include <thread>

#include <unistd.h>

namespace pkwrap {

namespace detail {

std::atomic<bool> exit_gate_closed{false};
std::atomic<int> gil_takers{0};
constinit thread_local int bridge_depth = 0;

}  // namespace detail

namespace {

using detail::bridge_depth;
using detail::exit_gate_closed;
using detail::gil_takers;

/* The thread running the interpreter's exit: it alone goes on. */
std::atomic<PyThreadState *> exiting_thread{nullptr};

[[noreturn]] void park() noexcept
{
    nss_abandon_hold();
    for (;;)
        pause();
}

/* The atexit callback: closes the gate and waits for the threads past it. */
PyObject *close_exit_gate(PyObject *, PyObject *) noexcept
{
    exiting_thread.store(PyThreadState_Get());
    exit_gate_closed.store(true);
    const int own = bridge_depth;
    if (gil_takers.load() > own) {
        PyThreadState *state = PyEval_SaveThread();
        while (gil_takers.load() > own)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        PyEval_RestoreThread(state);
    }
    Py_RETURN_NONE;
}

PyMethodDef close_exit_gate_def = {
    "_close_exit_gate", close_exit_gate, METH_NOARGS,
    "Stops threads from taking the GIL back through pkwrap once the interpreter exits.",
};

}  // namespace

namespace detail {

void exit_gate(PyThreadState *state, int counted) noexcept
{
    if (state != nullptr && state == exiting_thread.load())
        return;
    gil_takers.fetch_sub(counted);
    bridge_depth = 0;
    park();
}

}  // namespace detail

int install_exit_gate() noexcept
{
    // Another interpreter's exit is not the process's.
    if (PyInterpreterState_Get() != PyInterpreterState_Main())
        return 0;
    PyRef callback = PyRef::steal(PyCFunction_New(&close_exit_gate_def, nullptr));
    if (!callback)
        return -1;
    PyRef atexit = PyRef::steal(PyImport_ImportModule("atexit"));
    if (!atexit)
        return -1;
    PyRef registered = PyRef::steal(PyObject_CallMethod(atexit.get(), "register", "O", callback.get()));
    return registered ? 0 : -1;
}

}  // namespace pkwrap
