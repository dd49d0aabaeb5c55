/*
 * hooks.cpp: pkwrap._testing, a private extension module for the test
 * suite.  It is linked from the same objects as pkwrap.pkwrap and reaches
 * the C-level converters and helpers that no public function exposes (yet),
 * so that their error paths can be tested from Python.
 *
 * The module has its own copy of pkwrap's process state; its start-up runs
 * pkwrap's own (PyInit_pkwrap) to fill it.  Objects it hands back are plain
 * Python values, never pkwrap types (its type objects are copies too).
 */
#include "core/core.h"
#include "items/item_params.h"
#include "items/time.h"
#include "items/der.h"

extern "C" PyObject *PyInit_pkwrap(void);

namespace {

using namespace pkwrap;

PyObject *hook_time_param(PyObject *, PyObject *arg)
{
    PRTime when = 0;
    if (!time_param(arg, &when))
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
        time_item_to_prtime(&item, &when) < 0)
        return nullptr;
    return PyLong_FromLongLong(when);
}

PyObject *hook_time_item_to_text(PyObject *, PyObject *args)
{
    SECItem item;
    if (!time_item_args(args, "iy#:time_item_to_text", &item))
        return nullptr;
    return time_item_to_text(&item);
}

PyObject *hook_ip_address_to_text(PyObject *, PyObject *args)
{
    const char *data = nullptr;
    Py_ssize_t len = 0;
    if (!PyArg_ParseTuple(args, "y#:ip_address_to_text", &data, &len))
        return nullptr;
    return ip_address_to_text(reinterpret_cast<const unsigned char *>(data), len);
}

PyObject *hook_tuple_or_none(PyObject *, PyObject *arg)
{
    PyObject *tuple = nullptr;
    if (!tuple_or_none_param(arg, &tuple))
        return nullptr;
    return Py_NewRef(tuple ? tuple : Py_None);
}

/* The octets a SecItem-or-buffer converter lends, as bytes (None for None). */
PyObject *lent_octets(PyObject *arg, int (*converter)(PyObject *, SecItemParam **))
{
    SecItemParam *raw = nullptr;
    if (!converter(arg, &raw))
        return nullptr;
    SecItemParamPtr param(raw);
    if (!param)
        Py_RETURN_NONE;
    return PyBytes_FromStringAndSize(reinterpret_cast<const char *>(param->item.data),
                                     param->item.len);
}

PyObject *hook_secitem_or_buffer(PyObject *, PyObject *arg)
{
    return lent_octets(arg, secitem_or_buffer_param);
}

PyObject *hook_secitem_or_buffer_or_none(PyObject *, PyObject *arg)
{
    return lent_octets(arg, secitem_or_buffer_or_none_param);
}

PyMethodDef hook_methods[] = {
    {"time_param", hook_time_param, METH_O, "time_param(value) -> int\n\nThe PRTime the converter makes of value.\n"},
    {"time_item_to_prtime", hook_time_item_to_prtime, METH_VARARGS,
     "time_item_to_prtime(type, text) -> int\n\nThe PRTime of an NSS time item.\n"},
    {"time_item_to_text", hook_time_item_to_text, METH_VARARGS,
     "time_item_to_text(type, text) -> str\n\nThe UTC text of an NSS time item.\n"},
    {"ip_address_to_text", hook_ip_address_to_text, METH_VARARGS,
     "ip_address_to_text(octets) -> str\n\nThe address text of 4 or 16 octets.\n"},
    {"tuple_or_none", hook_tuple_or_none, METH_O,
     "tuple_or_none(value) -> tuple or None\n\nWhat the tuple-or-None converter accepts.\n"},
    {"secitem_or_buffer", hook_secitem_or_buffer, METH_O,
     "secitem_or_buffer(value) -> bytes\n\nThe octets the SecItem-or-buffer converter lends.\n"},
    {"secitem_or_buffer_or_none", hook_secitem_or_buffer_or_none, METH_O,
     "secitem_or_buffer_or_none(value) -> bytes or None\n\nAs secitem_or_buffer, None allowed.\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef hooks_module = {
    PyModuleDef_HEAD_INIT, "_testing", "C-level helpers of pkwrap, for its tests\n\n", -1,
    hook_methods, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__testing(void)
{
    // Fills this copy's error interface, datetime interface, types and
    // lookup tables exactly as pkwrap.pkwrap's start-up does.
    PyRef core = PyRef::steal(PyInit_pkwrap());
    if (!core)
        return nullptr;
    return PyModule_Create2(&hooks_module, PYTHON_API_VERSION);
}
