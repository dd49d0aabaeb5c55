/*
 * password_callback.cpp: set_password_callback and the bridge NSS calls
 * when a token needs a password.
 *
 * The bridge hands the callable a new PK11Slot for the token (with a slot
 * reference of its own: NSS only lends the slot for the call), the retry
 * flag and the members of the pin argument.  NSS keeps asking while the
 * answers are wrong, with retry true, until the callable returns None.
 * Errors are written to stderr through sys.unraisablehook, never with
 * PyErr_Print, which would end the process on SystemExit in the middle of
 * NSS's call; an interrupt or exit is kept for the caller instead.
 */
#include "lifecycle/password_callback.h"

#include "core/core.h"
#include "lifecycle/function_tables.h"
#include "lifecycle/thread_data.h"
#include "pk11/pk11_slot.h"

#include <pk11pub.h>
#include <secport.h>

#include <cstring>

namespace pkwrap {

namespace {

constexpr const char *CALLBACK_KEY = "password_callback";

/* The callable's answer as NSS takes it: a PORT_Strdup copy, or nullptr. */
char *password_from_result(PyObject *result) noexcept
{
    if (result == Py_None)
        return nullptr;
    if (!PyUnicode_Check(result)) {
        PySys_WriteStderr("Error, PK11 password callback expected string result or None.\n");
        return nullptr;
    }
    Py_ssize_t len = 0;
    const char *utf8 = PyUnicode_AsUTF8AndSize(result, &len);
    if (utf8 == nullptr) {
        // A lone surrogate, say: no password rather than a mangled one.
        PyErr_WriteUnraisable(nullptr);
        return nullptr;
    }
    // NSS takes a C string: a password with a NUL in it would silently be
    // cut short and another password tried.
    if (std::strlen(utf8) != static_cast<size_t>(len)) {
        PySys_WriteStderr("Error, PK11 password callback returned a string with a null character.\n");
        return nullptr;
    }
    return PORT_Strdup(utf8);
}

char *run_password_callback(PK11SlotInfo *slot, PRBool retry, void *arg) noexcept
{
    // Interrupted already (NSS asks again for another token, say): no password.
    if (has_deferred_error())
        return nullptr;
    // A strong reference: the callable may replace itself while it runs.
    PyRef callback = thread_data_callback(CALLBACK_KEY, "PK11 password callback undefined\n");
    if (!callback)
        return nullptr;

    // Within this module the pin argument is a user-data tuple or nullptr.
    PyObject *user_data = static_cast<PyObject *>(arg);
    Py_ssize_t n_user = 0;
    if (user_data != nullptr) {
        if (PyTuple_Check(user_data)) {
            n_user = PyTuple_GET_SIZE(user_data);
        } else {
            PySys_WriteStderr("Error, PK11 password callback expected args to be tuple\n");
            if (PyErr_Occurred())
                PyErr_WriteUnraisable(nullptr);
        }
    }

    PyRef args = PyRef::steal(PyTuple_New(n_user + 2));
    if (!args) {
        PyErr_Clear();
        PySys_WriteStderr("PK11 password callback: out of memory\n");
        return nullptr;
    }
    PK11SlotInfo *reference = PK11_ReferenceSlot(slot);
    PyObject *py_slot = PK11Slot_new_from_PK11SlotInfo(reference);
    if (py_slot == nullptr) {
        if (reference != nullptr)
            PK11_FreeSlot(reference);
        PySys_WriteStderr("exception in PK11 password callback\n");
        PyErr_WriteUnraisable(nullptr);
        return nullptr;
    }
    PyTuple_SET_ITEM(args.get(), 0, py_slot);
    PyTuple_SET_ITEM(args.get(), 1, PyBool_FromLong(retry));
    for (Py_ssize_t i = 0; i < n_user; i++)
        PyTuple_SET_ITEM(args.get(), i + 2, Py_NewRef(PyTuple_GET_ITEM(user_data, i)));

    PyRef result = PyRef::steal(PyObject_Call(callback.get(), args.get(), nullptr));
    if (!result) {
        // An interrupt or an exit is for the caller, once NSS has returned.
        if (defer_to_caller())
            return nullptr;
        PySys_WriteStderr("exception in PK11 password callback\n");
        PyErr_WriteUnraisable(nullptr);
        return nullptr;
    }
    return password_from_result(result.get());
}

/* ------------------------------------------------------------------ */
/* Module function                                                     */
/* ------------------------------------------------------------------ */

PyObject *py_set_password_callback(PyObject *, PyObject *args)
{
    PyObject *callback = nullptr;
    if (!PyArg_ParseTuple(args, "O:set_password_callback", &callback))
        return nullptr;
    if (thread_data_store_callback(CALLBACK_KEY, callback) < 0)
        return nullptr;
    PK11_SetPasswordFunc(pk11_password_bridge);
    Py_RETURN_NONE;
}

}  // namespace

char *pk11_password_bridge(PK11SlotInfo *slot, PRBool retry, void *arg) noexcept
{
    GilEnsure gil;
    // An exception the interrupted code had pending is neither ours to print
    // nor one to call Python code with.
    ExceptionAside pending;
    return run_password_callback(slot, retry, arg);
}

PyMethodDef password_callback_methods[] = {
    {"set_password_callback", as_method(entry<py_set_password_callback>), METH_VARARGS,
     "set_password_callback(callback) -> None\n\n"
     ":Parameters:\n"
     "    callback : function callable\n"
     "        called as callback(slot, retry, user_data1, ...) when a token\n"
     "        needs a password\n\n"
     "Sets the function NSS asks for token passwords. slot is the PK11Slot\n"
     "of the token, retry is True when the password given before for this\n"
     "request was wrong, and the user data are the extra arguments of the\n"
     "call that needed the password. The callback returns the password as\n"
     "a str, or None to give none (NSS keeps asking while the passwords\n"
     "given are wrong, until the callback returns None). The callable is\n"
     "kept per thread: a request calls the one set on the thread that made\n"
     "the call needing the password.\n\n"
     "An exception raised in the callback gives no password.  A\n"
     "KeyboardInterrupt or SystemExit also ends the request and is raised\n"
     "by the call that needed the password, once NSS has returned; any\n"
     "other exception is written to stderr with its traceback.\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace pkwrap
