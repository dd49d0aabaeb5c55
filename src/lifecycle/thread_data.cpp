/*
 * thread_data.cpp: the "pkwrap" dict of each thread's thread-state dict.
 */
#include "lifecycle/thread_data.h"

#include "core/free_threading.h"

#include <utility>

namespace pkwrap {

namespace {

constexpr const char *STORE_KEY = "pkwrap";

PyObject *thread_state_dict() noexcept
{
    // Null, without an exception, when the thread has no state or its dict
    // could not be made.
    PyObject *dict = PyThreadState_GetDict();
    if (dict == nullptr)
        PyErr_SetString(PyExc_RuntimeError, "cannot get thread state");
    return dict;
}

/*
 * dict[name] as a new reference in *found: 1, 0 when absent, -1 with the
 * lookup's error (PyDict_GetItemString would hide it).
 */
int lookup(PyObject *dict, const char *name, PyRef *found) noexcept
{
    found->reset();
    PyRef key = PyRef::steal(PyUnicode_FromString(name));
    if (!key)
        return -1;
    PyObject *value;
    int status = dict_get_item_ref(dict, key.get(), &value);
    *found = PyRef::steal(value);
    return status;
}

/* The thread's "pkwrap" dict in *store: 1, 0 when absent, -1. */
int find_store(PyRef *store) noexcept
{
    store->reset();
    PyObject *state_dict = thread_state_dict();
    if (state_dict == nullptr)
        return -1;
    int found = lookup(state_dict, STORE_KEY, store);
    if (found > 0 && !PyDict_Check(store->get())) {
        // Not ours: another extension took the key.
        store->reset();
        return 0;
    }
    return found;
}

/* The thread's entry name in *entry and its store in *store: 1, 0 when absent, -1. */
int find_entry(const char *name, PyRef *store, PyRef *entry) noexcept
{
    entry->reset();
    int found = find_store(store);
    if (found <= 0)
        return found;
    return lookup(store->get(), name, entry);
}

}  // namespace

int thread_data_store(const char *name, PyObject *object) noexcept
{
    PyRef store;
    int found = find_store(&store);
    if (found < 0)
        return -1;
    if (found == 0) {
        PyRef fresh = PyRef::steal(PyDict_New());
        if (!fresh) {
            PyErr_SetString(PyExc_RuntimeError, "cannot create thread local data dict");
            return -1;
        }
        if (PyDict_SetItemString(PyThreadState_GetDict(), STORE_KEY, fresh.get()) < 0) {
            PyErr_SetString(PyExc_RuntimeError, "cannot store thread local data dict");
            return -1;
        }
        store = std::move(fresh);
    }
    if (PyDict_SetItemString(store.get(), name, object) < 0) {
        PyErr_SetString(PyExc_RuntimeError, "cannot store object in thread local data dict");
        return -1;
    }
    return 0;
}

int thread_data_store_callback(const char *name, PyObject *callback) noexcept
{
    if (!PyCallable_Check(callback)) {
        PyErr_SetString(PyExc_TypeError, "callback must be callable");
        return -1;
    }
    return thread_data_store(name, callback);
}

int thread_data_fetch(const char *name, PyRef *out) noexcept
{
    out->reset();
    PyRef store;
    return find_entry(name, &store, out);
}

PyRef thread_data_callback(const char *name, const char *undefined) noexcept
{
    PyRef callback;
    if (thread_data_fetch(name, &callback) > 0)
        return callback;
    if (PyErr_Occurred())
        PyErr_WriteUnraisable(nullptr);
    else
        PySys_WriteStderr("%s", undefined);
    return PyRef();
}

int thread_data_remove(const char *name) noexcept
{
    PyRef store, entry;
    int found = find_entry(name, &store, &entry);
    if (found <= 0)
        return found;
    return PyDict_DelItemString(store.get(), name);
}

}  // namespace pkwrap
