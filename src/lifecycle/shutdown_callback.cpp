/*
 * shutdown_callback.cpp: set_shutdown_callback and the bridge NSS calls
 * while it shuts down.
 *
 * Ownership of the user data.  NSS's application data for a registration
 * must stay valid until NSS has run or dropped the registration, but the
 * thread that registered may end first, and CPython then clears its store.
 * So the registration owns a reference of its own: taken for the
 * NSS_RegisterShutdown call, kept when it succeeds, and dropped after a
 * successful NSS_UnregisterShutdown or once the bridge has run for it.
 *
 * The application data is not the user-data tuple itself but a capsule
 * that owns it, one per registration.  NSS tells registrations apart by
 * (function, pointer), and CPython shares one empty tuple: two threads
 * without user data would present the same pointer, NSS would refuse the
 * second as a duplicate, and one thread's unregistration would cancel the
 * other's.  The thread keeps the capsule under "shutdown_callback_args", so
 * it can be unregistered, and while it is held its address cannot be reused
 * by another registration.
 *
 * NSS holds its initialisation lock while it runs shutdown functions, and
 * NSS_RegisterShutdown / NSS_UnregisterShutdown take that lock: called
 * from the bridge they would deadlock.  A callback that changes the
 * shutdown callback therefore skips NSS altogether (NSS forgets the list
 * as soon as it has run it).
 *
 * The shutdown functions have no call of this module around them to hand
 * an exception to, and must not end the process inside NSS: every error
 * is written to stderr through sys.unraisablehook (never PyErr_Print, which
 * exits on SystemExit).
 */
#include "lifecycle/shutdown_callback.h"

#include "core/core.h"
#include "core/pin_args.h"
#include "lifecycle/function_tables.h"
#include "lifecycle/thread_data.h"

#include <nss.h>
#include <secerr.h>

namespace pkwrap {

namespace {

constexpr const char *CALLBACK_KEY = "shutdown_callback";
constexpr const char *ARGS_KEY = "shutdown_callback_args";
constexpr const char *REGISTRATION_NAME = "pkwrap.shutdown_registration";

/* Shutdown functions NSS is running on this thread (it holds its lock meanwhile). */
thread_local int bridges_running = 0;

/* ------------------------------------------------------------------ */
/* Registrations                                                       */
/* ------------------------------------------------------------------ */

void registration_destroy(PyObject *capsule) noexcept
{
    Py_XDECREF(static_cast<PyObject *>(PyCapsule_GetPointer(capsule, REGISTRATION_NAME)));
}

/* A new registration owning a reference to user_data (a tuple). */
PyObject *registration_new(PyObject *user_data) noexcept
{
    PyObject *capsule = PyCapsule_New(user_data, REGISTRATION_NAME, registration_destroy);
    if (capsule != nullptr)
        Py_INCREF(user_data);
    return capsule;
}

/* The user-data tuple (borrowed), or null with an exception. */
PyObject *registration_user_data(PyObject *registration) noexcept
{
    return static_cast<PyObject *>(PyCapsule_GetPointer(registration, REGISTRATION_NAME));
}

/*
 * Cancels this thread's registration, if it has one that NSS still holds,
 * and drops the registration's own reference when NSS gave it up.  0 or -1.
 */
int unregister_current() noexcept
{
    PyRef registration;
    int found = thread_data_fetch(ARGS_KEY, &registration);
    if (found <= 0 || bridges_running > 0)
        return found;
    PyObject *app_data = registration.get();
    SECStatus status =
        without_gil([app_data] { return NSS_UnregisterShutdown(nss_shutdown_bridge, app_data); });
    // Failure means NSS no longer has it: shut down since (the bridge has
    // run and dropped the reference) or never initialised again.
    if (status == SECSuccess)
        Py_DECREF(app_data);
    return 0;
}

int forget_current() noexcept
{
    if (thread_data_remove(CALLBACK_KEY) < 0 || thread_data_remove(ARGS_KEY) < 0)
        return -1;
    return 0;
}

/* ------------------------------------------------------------------ */
/* The bridge                                                          */
/* ------------------------------------------------------------------ */

struct BridgeRunning {
    BridgeRunning() noexcept { ++bridges_running; }
    ~BridgeRunning() { --bridges_running; }
    BridgeRunning(const BridgeRunning &) = delete;
    BridgeRunning &operator=(const BridgeRunning &) = delete;
};

SECStatus run_shutdown_callback(PyObject *registration) noexcept
{
    // A strong reference: the callable may replace itself while it runs.
    PyRef callback;
    if (thread_data_fetch(CALLBACK_KEY, &callback) <= 0) {
        if (PyErr_Occurred())
            PyErr_WriteUnraisable(nullptr);
        else
            PySys_WriteStderr("shutdown callback undefined\n");
        return SECSuccess;
    }

    PyObject *user_data = registration_user_data(registration);
    Py_ssize_t n_user = 0;
    if (user_data != nullptr && PyTuple_Check(user_data)) {
        n_user = PyTuple_GET_SIZE(user_data);
    } else {
        PySys_WriteStderr("Error, shutdown callback expected args to be tuple\n");
        if (PyErr_Occurred())
            PyErr_WriteUnraisable(nullptr);
    }

    PyRef args = PyRef::steal(PyTuple_New(n_user + 1));
    PyObject *nss_data = args ? PyDict_New() : nullptr;
    if (nss_data == nullptr) {
        PyErr_Clear();
        PySys_WriteStderr("shutdown callback: out of memory\n");
        return SECSuccess;
    }
    PyTuple_SET_ITEM(args.get(), 0, nss_data);
    for (Py_ssize_t i = 0; i < n_user; i++)
        PyTuple_SET_ITEM(args.get(), i + 1, Py_NewRef(PyTuple_GET_ITEM(user_data, i)));

    PyRef result = PyRef::steal(PyObject_Call(callback.get(), args.get(), nullptr));
    if (!result) {
        PySys_WriteStderr("exception in shutdown callback\n");
        PyErr_WriteUnraisable(nullptr);
        return SECSuccess;
    }
    if (result.get() == Py_True)
        return SECSuccess;
    if (result.get() != Py_False)
        PySys_WriteStderr("Error, shutdown callback expected int result, not %.50s\n",
                          Py_TYPE(result.get())->tp_name);
    // NSS fails the shutdown without setting an error of its own, so the
    // caller would report whatever code an earlier call left on the thread.
    PORT_SetError(SEC_ERROR_LIBRARY_FAILURE);
    return SECFailure;
}

/* ------------------------------------------------------------------ */
/* Module function                                                     */
/* ------------------------------------------------------------------ */

PyObject *py_set_shutdown_callback(PyObject *, PyObject *args)
{
    PyObject *callback = nullptr;
    PinArgs call;
    if (!call.split(args, 1) ||
        !PyArg_ParseTuple(call.fixed(), "O:set_shutdown_callback", &callback))
        return nullptr;

    if (callback == Py_None) {
        if (unregister_current() < 0 || forget_current() < 0)
            return nullptr;
        Py_RETURN_NONE;
    }
    if (!PyCallable_Check(callback)) {
        PyErr_SetString(PyExc_TypeError, "callback must be callable");
        return nullptr;
    }
    if (unregister_current() < 0)
        return nullptr;

    PyRef registration = PyRef::steal(registration_new(call.tuple()));
    if (!registration)
        return nullptr;
    if (thread_data_store(CALLBACK_KEY, callback) < 0 ||
        thread_data_store(ARGS_KEY, registration.get()) < 0)
        return nullptr;

    // NSS's reference, handed over for the call and given back on refusal.
    PyObject *app_data = Py_NewRef(registration.get());
    SECStatus status;
    if (bridges_running > 0) {
        // NSS is shutting down on this thread and would forget it anyway.
        PORT_SetError(SEC_ERROR_INVALID_STATE);
        status = SECFailure;
    } else {
        status = without_gil([app_data] { return NSS_RegisterShutdown(nss_shutdown_bridge, app_data); });
    }
    if (status == SECSuccess)
        Py_RETURN_NONE;

    // Refused (NSS is not initialised, say): keep no callback that would never run.
    PRErrorCode code = PORT_GetError();
    Py_DECREF(app_data);
    if (forget_current() < 0)
        return nullptr;
    PORT_SetError(code);
    return set_error_from_nspr();
}

}  // namespace

SECStatus nss_shutdown_bridge(void *app_data, void *) noexcept
{
    GilEnsure gil;
    BridgeRunning running;
    // The registration's own reference: NSS will not call or return it again.
    PyRef registration = PyRef::steal(static_cast<PyObject *>(app_data));
    return run_shutdown_callback(registration.get());
}

PyMethodDef shutdown_callback_methods[] = {
    {"set_shutdown_callback", as_method(entry<py_set_shutdown_callback>), METH_VARARGS,
     "set_shutdown_callback(callback, [user_data1, ...]) -> None\n\n"
     ":Parameters:\n"
     "    callback : function callable or None\n"
     "        called as callback(nss_data, user_data1, ...) when NSS shuts down;\n"
     "        None cancels the callback of this thread\n"
     "    user_data1 : object\n"
     "        any number of further objects handed to the callback\n\n"
     "Sets the function NSS calls, on the thread that shuts it down, when it\n"
     "shuts down. nss_data is a new, empty dict. The callback returns True\n"
     "when all went well and False to make the shutdown report failure.\n"
     "The callable is kept per thread: a shutdown calls the one set on the\n"
     "thread that shuts NSS down. NSS forgets the callback when it shuts\n"
     "down, so set it again after initialising NSS again; setting it before\n"
     "NSS is initialised raises NSPRError.\n\n"
     "An exception raised in the callback, KeyboardInterrupt and\n"
     "SystemExit included, is written to stderr with its traceback and the\n"
     "shutdown goes on as if the callback had returned True.\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace pkwrap
