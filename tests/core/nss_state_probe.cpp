/*
 * nss_state_probe.cpp: a small extension built by test_nss_state.py from
 * this file, core/nss_state.cpp and core/errors.cpp, so that the entry
 * barrier, the NSS lock and the generations can be driven from Python.
 *
 * It has its own copy of the lock and the generation counter (it is not
 * pkwrap.pkwrap), but it sees the same process-wide NSS, which the tests
 * start and stop through pkwrap.
 */
#include "core/entry.h"
#include "core/errors.h"
#include "core/free_threading.h"
#include "core/pyref.h"

#include <cstring>
#include <new>
#include <stdexcept>

namespace {

using namespace pkwrap;

/* throw_cxx(kind): throws what kind names, through the entry barrier. */
PyObject *throw_cxx(PyObject *, PyObject *arg)
{
    const char *kind = PyUnicode_AsUTF8(arg);
    if (kind == nullptr)
        return nullptr;
    if (std::strcmp(kind, "bad_alloc") == 0)
        throw std::bad_alloc();
    if (std::strcmp(kind, "runtime_error") == 0)
        throw std::runtime_error("boom");
    throw 42;
}

/* A deallocator-like function (void: it cannot report) that throws. */
void void_thrower(PyObject *)
{
    throw std::runtime_error("in a void slot");
}

/* throw_in_void(): runs void_thrower through the barrier, returns None. */
PyObject *throw_in_void(PyObject *, PyObject *) noexcept
{
    entry<void_thrower>(Py_None);
    if (PyErr_Occurred())
        return nullptr;  // the barrier must have reported it already
    Py_RETURN_NONE;
}

/* call_in_hold(f): f() while this thread holds NSS shared. */
PyObject *call_in_hold(PyObject *, PyObject *f) noexcept
{
    return PyObject_CallNoArgs(f);
}

/* exclusive(f): f() (if not None) while this thread holds NSS exclusively. */
PyObject *exclusive(PyObject *, PyObject *f) noexcept
{
    NssExclusive hold;
    if (!hold.acquire())
        return nullptr;
    if (f == Py_None)
        Py_RETURN_NONE;
    return PyObject_CallNoArgs(f);
}

PyObject *generation(PyObject *, PyObject *) noexcept
{
    return PyLong_FromUnsignedLongLong(nss_generation());
}

PyObject *new_generation(PyObject *, PyObject *) noexcept
{
    nss_new_generation();
    Py_RETURN_NONE;
}

PyObject *alive(PyObject *, PyObject *arg) noexcept
{
    unsigned long long g = PyLong_AsUnsignedLongLong(arg);
    if (g == static_cast<unsigned long long>(-1) && PyErr_Occurred())
        return nullptr;
    return PyBool_FromLong(nss_alive(g));
}

PyObject *require(PyObject *, PyObject *) noexcept
{
    if (!require_nss())
        return nullptr;
    Py_RETURN_NONE;
}

PyMethodDef probe_methods[] = {
    {"throw_cxx", entry<throw_cxx>, METH_O, nullptr},
    {"throw_in_void", throw_in_void, METH_NOARGS, nullptr},
    {"call_in_hold", entry<call_in_hold>, METH_O, nullptr},
    {"exclusive", exclusive, METH_O, nullptr},
    {"generation", generation, METH_NOARGS, nullptr},
    {"new_generation", new_generation, METH_NOARGS, nullptr},
    {"alive", alive, METH_O, nullptr},
    {"require", require, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef probe_module = {
    PyModuleDef_HEAD_INIT, "nss_state_probe", nullptr, -1, probe_methods,
    nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit_nss_state_probe(void) noexcept
{
    if (import_error_api() < 0)
        return nullptr;
    PyObject *module = PyModule_Create(&probe_module);
    if (module != nullptr && pkwrap::declare_gil_not_used(module) < 0)
        Py_CLEAR(module);
    return module;
}
