/*
 * error_binding.cpp: the error interface copied from pkwrap.error, and the
 * small shared error helpers built on it (uninitialized objects, oversized
 * items).
 */
#include "core/core.h"

namespace pkwrap {

ErrorApi error_api;

int import_error_api()
{
    PyRef error_module = PyRef::steal(PyImport_ImportModule("pkwrap.error"));
    if (!error_module)
        return -1;
    PyRef capsule = PyRef::steal(PyObject_GetAttrString(error_module.get(), "_C_API"));
    if (!capsule)
        return -1;
    if (!PyCapsule_CheckExact(capsule.get())) {
        // Without this the import would fail with no exception at all.
        PyErr_SetString(PyExc_ImportError, "pkwrap.error._C_API is not a capsule");
        return -1;
    }
    auto **table = static_cast<void **>(PyCapsule_GetPointer(capsule.get(), "_C_API"));
    if (table == nullptr)
        return -1;
    error_api.nspr_error_type = static_cast<PyObject *>(table[NSPR_ERROR_API_NSPRError]);
    error_api.set_error_from_nspr =
        reinterpret_cast<set_error_from_nspr_func>(table[NSPR_ERROR_API_set_error_from_nspr]);
    error_api.set_verify_error =
        reinterpret_cast<set_verify_error_func>(table[NSPR_ERROR_API_set_verify_error]);
    error_api.lookup_error_info =
        reinterpret_cast<lookup_error_info_func>(table[NSPR_ERROR_API_lookup_error_info]);
    // The type object outlives the module reference released here.
    Py_XINCREF(error_api.nspr_error_type);
    return 0;
}

PyObject *raise_uninitialized(PyObject *self)
{
    PyErr_Format(PyExc_ValueError, "%s is uninitialized", Py_TYPE(self)->tp_name);
    return nullptr;
}

bool check_secitem_length(Py_ssize_t len)
{
    if (static_cast<unsigned long long>(len) > UINT32_MAX) {
        PyErr_Format(PyExc_OverflowError,
                     "%zd octets do not fit in a SECItem (at most 4294967295)", len);
        return false;
    }
    return true;
}

}  // namespace pkwrap
