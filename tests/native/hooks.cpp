/*
 * hooks.cpp: pkwrap._testing, the test suite's window on pkwrap's internals:
 * converters, time and address rendering, the NSS generations and the NSS
 * lock, none of which a public function exposes on its own.
 *
 * It is built only with -DPKWRAP_TESTING=ON and links nothing of pkwrap: it
 * imports the internals table (src/module/testing_api.h) from the loaded
 * pkwrap.pkwrap, which exports it only in that build, and calls through it.
 * So what it reaches is the one module's code, types and process state.
 */
#include "module/testing_api.h"

#include "core/free_threading.h"
#include "core/pyref.h"

#include <memory>

namespace {

using pkwrap::PyRef;
using pkwrap::SecItemParam;

const pkwrap::TestingApi *api = nullptr;

/* ------------------------------------------------------------------ */
/* Time values and addresses                                           */
/* ------------------------------------------------------------------ */

PyObject *hook_time_param(PyObject *, PyObject *arg)
{
    PRTime when = 0;
    if (!api->time_param_fn(arg, &when))
        return nullptr;
    return PyLong_FromLongLong(when);
}

/* (SECItemType, time text) -> the SECItem NSS keeps validity times in */
bool time_item_args(PyObject *args, const char *format, SECItem *item)
{
    int type = 0;
    const char *text = nullptr;
    Py_ssize_t len = 0;
    if (!PyArg_ParseTuple(args, format, &type, &text, &len))
        return false;
    item->type = static_cast<SECItemType>(type);
    item->data = reinterpret_cast<unsigned char *>(const_cast<char *>(text));
    item->len = static_cast<unsigned int>(len);
    return true;
}

PyObject *hook_time_item_to_prtime(PyObject *, PyObject *args)
{
    SECItem item;
    PRTime when = 0;
    if (!time_item_args(args, "iy#:time_item_to_prtime", &item) ||
        api->time_item_to_prtime_fn(&item, &when) < 0)
        return nullptr;
    return PyLong_FromLongLong(when);
}

PyObject *hook_time_item_to_text(PyObject *, PyObject *args)
{
    SECItem item;
    if (!time_item_args(args, "iy#:time_item_to_text", &item))
        return nullptr;
    return api->time_item_to_text_fn(&item);
}

PyObject *hook_ip_address_to_text(PyObject *, PyObject *args)
{
    const char *data = nullptr;
    Py_ssize_t len = 0;
    if (!PyArg_ParseTuple(args, "y#:ip_address_to_text", &data, &len))
        return nullptr;
    return api->ip_address_to_text_fn(reinterpret_cast<const unsigned char *>(data), len);
}

/* ------------------------------------------------------------------ */
/* Argument converters                                                 */
/* ------------------------------------------------------------------ */

/*
 * Each converter runs inside the argument parser as it does in the module's
 * own functions, followed by an optional int: a bad second argument makes
 * the parser fail after the converter succeeded, which is where a
 * converter's cleanup has to release what it took.
 */

PyObject *hook_tuple_or_none(PyObject *, PyObject *args)
{
    PyObject *tuple = nullptr;
    int after = 0;
    if (!PyArg_ParseTuple(args, "O&|i:tuple_or_none", api->tuple_or_none_param_fn, &tuple, &after))
        return nullptr;
    return Py_NewRef(tuple ? tuple : Py_None);
}

struct ParamRelease {
    void operator()(SecItemParam *p) const noexcept { api->SecItemParam_release_fn(p); }
};
using ParamPtr = std::unique_ptr<SecItemParam, ParamRelease>;

/* (item type, octets) of what a SecItem-or-buffer converter lends; None for None */
PyObject *lent_item(PyObject *args, const char *format, decltype(api->secitem_or_buffer_param_fn) converter)
{
    SecItemParam *raw = nullptr;
    int after = 0;
    if (!PyArg_ParseTuple(args, format, converter, &raw, &after))
        return nullptr;
    ParamPtr param(raw);
    if (!param)
        Py_RETURN_NONE;
    return Py_BuildValue("(iy#)", static_cast<int>(param->item.type), param->item.data,
                         static_cast<Py_ssize_t>(param->item.len));
}

PyObject *hook_secitem_or_buffer(PyObject *, PyObject *args)
{
    return lent_item(args, "O&|i:secitem_or_buffer", api->secitem_or_buffer_param_fn);
}

PyObject *hook_secitem_or_buffer_or_none(PyObject *, PyObject *args)
{
    return lent_item(args, "O&|i:secitem_or_buffer_or_none", api->secitem_or_buffer_or_none_param_fn);
}

/* The converter's record kept for the call of callback(), then released. */
PyObject *hook_while_lent(PyObject *, PyObject *args)
{
    SecItemParam *raw = nullptr;
    PyObject *callback = nullptr;
    if (!PyArg_ParseTuple(args, "O&O:while_lent", api->secitem_or_buffer_param_fn, &raw, &callback))
        return nullptr;
    ParamPtr param(raw);
    return PyObject_CallNoArgs(callback);
}

/* ------------------------------------------------------------------ */
/* NSS state and the NSS lock                                          */
/* ------------------------------------------------------------------ */

PyObject *hook_nss_generation(PyObject *, PyObject *)
{
    return PyLong_FromUnsignedLongLong(api->nss_generation_fn());
}

PyObject *hook_set_gil_release_min_size(PyObject *, PyObject *arg)
{
    Py_ssize_t size = PyLong_AsSsize_t(arg);
    if (size == -1 && PyErr_Occurred())
        return nullptr;
    return PyLong_FromSsize_t(api->set_gil_release_min_size_fn(size));
}

PyObject *hook_nss_alive(PyObject *, PyObject *arg)
{
    unsigned long long generation = PyLong_AsUnsignedLongLong(arg);
    if (generation == static_cast<unsigned long long>(-1) && PyErr_Occurred())
        return nullptr;
    return PyBool_FromLong(api->nss_alive_fn(generation));
}

PyObject *hook_call_holding_nss(PyObject *, PyObject *callable)
{
    return api->call_holding_nss_fn(callable);
}

/* ------------------------------------------------------------------ */
/* User data and UTF-8 arguments                                       */
/* ------------------------------------------------------------------ */

PyObject *hook_split_pin_args(PyObject *, PyObject *args)
{
    PyObject *tuple = nullptr;
    Py_ssize_t nfixed = 0;
    if (!PyArg_ParseTuple(args, "O!n:split_pin_args", &PyTuple_Type, &tuple, &nfixed))
        return nullptr;
    PyObject *fixed = nullptr, *pin_args = nullptr;
    if (api->split_pin_args_fn(tuple, nfixed, &fixed, &pin_args) < 0)
        return nullptr;
    PyRef owned_fixed = PyRef::steal(fixed), owned_pin_args = PyRef::steal(pin_args);
    return PyTuple_Pack(2, fixed, pin_args);
}

/* A function documented as pin_args_call(name, count, [user_data1, ...]). */
PyObject *hook_pin_args_call(PyObject *, PyObject *args)
{
    PyObject *fixed = nullptr, *pin_args = nullptr;
    if (api->split_pin_args_fn(args, 2, &fixed, &pin_args) < 0)
        return nullptr;
    PyRef owned_fixed = PyRef::steal(fixed), owned_pin_args = PyRef::steal(pin_args);
    PyObject *name = nullptr;
    int count = 0;
    if (!PyArg_ParseTuple(fixed, "Ui:pin_args_call", &name, &count))
        return nullptr;
    return Py_BuildValue("(OiO)", name, count, pin_args);
}

/*
 * The converter, then an int argument after it: a failing int makes the
 * parser call the converter's cleanup, which must leave nothing behind.
 */
PyObject *utf8_hook(PyObject *args, int (*convert)(PyObject *, void *) noexcept,
                    const char *format)
{
    PyRef bytes;
    int then = 0;
    if (!PyArg_ParseTuple(args, format, convert, &bytes, &then)) {
        if (bytes)
            PyErr_SetString(PyExc_SystemError, "the converter kept its bytes after the cleanup call");
        return nullptr;
    }
    if (!bytes)
        Py_RETURN_NONE;
    return bytes.release();
}

PyObject *hook_utf8_bytes(PyObject *, PyObject *args)
{
    return utf8_hook(args, api->utf8_bytes_param_fn, "O&|i:utf8_bytes");
}

PyObject *hook_optional_utf8_bytes(PyObject *, PyObject *args)
{
    return utf8_hook(args, api->utf8_bytes_or_none_param_fn, "O&|i:optional_utf8_bytes");
}

PyMethodDef hook_methods[] = {
    {"time_param", hook_time_param, METH_O, "time_param(value) -> int\n\nThe PRTime the converter makes of value.\n"},
    {"time_item_to_prtime", hook_time_item_to_prtime, METH_VARARGS,
     "time_item_to_prtime(type, text) -> int\n\nThe PRTime of an NSS time item.\n"},
    {"time_item_to_text", hook_time_item_to_text, METH_VARARGS,
     "time_item_to_text(type, text) -> str\n\nThe UTC text of an NSS time item.\n"},
    {"ip_address_to_text", hook_ip_address_to_text, METH_VARARGS,
     "ip_address_to_text(octets) -> str\n\nThe address text of 4 or 16 octets.\n"},
    {"tuple_or_none", hook_tuple_or_none, METH_VARARGS,
     "tuple_or_none(value, after=0) -> tuple or None\n\nWhat the tuple-or-None converter accepts.\n"},
    {"secitem_or_buffer", hook_secitem_or_buffer, METH_VARARGS,
     "secitem_or_buffer(value, after=0) -> (type, bytes)\n\n"
     "The item type and octets the SecItem-or-buffer converter lends.\n"},
    {"secitem_or_buffer_or_none", hook_secitem_or_buffer_or_none, METH_VARARGS,
     "secitem_or_buffer_or_none(value, after=0) -> (type, bytes) or None\n\n"
     "As secitem_or_buffer, None allowed.\n"},
    {"while_lent", hook_while_lent, METH_VARARGS,
     "while_lent(value, callback) -> callback()\n\n"
     "Calls callback while the SecItem-or-buffer converter's record of value is held.\n"},
    {"set_gil_release_min_size", hook_set_gil_release_min_size, METH_O,
     "set_gil_release_min_size(size) -> int\n\nReleases the GIL for digest, MAC and cipher input of size octets or\nmore; the previous size.\n"},
    {"nss_generation", hook_nss_generation, METH_NOARGS,
     "nss_generation() -> int\n\nThe current NSS generation (bumped by every shutdown).\n"},
    {"nss_alive", hook_nss_alive, METH_O,
     "nss_alive(generation) -> bool\n\nNSS is up and has not been shut down since generation.\n"},
    {"call_holding_nss", hook_call_holding_nss, METH_O,
     "call_holding_nss(callable) -> callable()\n\n"
     "Calls callable with the NSS lock held shared, as NSS runs a callback.\n"},
    {"split_pin_args", hook_split_pin_args, METH_VARARGS,
     "split_pin_args(args, nfixed) -> (fixed, pin_args)\n\nHow a call's arguments split into its own and its user data.\n"},
    {"pin_args_call", hook_pin_args_call, METH_VARARGS,
     "pin_args_call(name, count, [user_data1, ...]) -> (name, count, user_data)\n\n"
     "A function taking user data, written the way the module's are.\n"},
    {"utf8_bytes", hook_utf8_bytes, METH_VARARGS,
     "utf8_bytes(value, then=0) -> bytes\n\nWhat the UTF-8 converter makes of value.\n"},
    {"optional_utf8_bytes", hook_optional_utf8_bytes, METH_VARARGS,
     "optional_utf8_bytes(value, then=0) -> bytes or None\n\nAs utf8_bytes, None allowed.\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef hooks_module = {
    PyModuleDef_HEAD_INIT, "_testing", "pkwrap's internals, for its tests\n\n", -1,
    hook_methods, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__testing(void)
{
    PyRef module = PyRef::steal(PyImport_ImportModule("pkwrap.pkwrap"));
    if (!module)
        return nullptr;
    PyRef capsule = PyRef::steal(PyObject_GetAttrString(module.get(), "_testing_C_API"));
    if (!capsule) {
        // A test module left over from an earlier build with the option.
        PyErr_SetString(PyExc_ImportError,
                        "pkwrap._testing: pkwrap.pkwrap was built without PKWRAP_TESTING");
        return nullptr;
    }
    auto *table = static_cast<const pkwrap::TestingApi *>(
        PyCapsule_GetPointer(capsule.get(), PKWRAP_TESTING_CAPSULE));
    if (table == nullptr)
        return nullptr;
    if (table->size != sizeof(pkwrap::TestingApi)) {
        PyErr_SetString(PyExc_ImportError,
                        "pkwrap._testing: built against another pkwrap.pkwrap");
        return nullptr;
    }
    api = table;
    PyRef hooks = PyRef::steal(PyModule_Create2(&hooks_module, PYTHON_API_VERSION));
    if (!hooks || pkwrap::declare_gil_not_used(hooks.get()) < 0)
        return nullptr;
    return hooks.release();
}
