/*
 * pin_args.cpp: splitting a call's positional arguments into its own and
 * the user data that travel through NSS as the pin argument.
 */
#include "lifecycle/pin_args.h"

namespace pkwrap {

bool PinArgs::split(PyObject *args, Py_ssize_t nfixed) noexcept
{
    Py_ssize_t n = PyTuple_GET_SIZE(args);
    if (n == nfixed)
        fixed_ = PyRef::borrow(args);
    else
        fixed_ = PyRef::steal(PyTuple_GetSlice(args, 0, nfixed));
    if (!fixed_)
        return false;
    pin_args_ = PyRef::steal(PyTuple_GetSlice(args, nfixed, n));
    return static_cast<bool>(pin_args_);
}

bool PinArgs::split(PyObject *const *args, Py_ssize_t nargs, Py_ssize_t nfixed) noexcept
{
    const Py_ssize_t n = nargs > nfixed ? nargs - nfixed : 0;
    pin_args_ = PyRef::steal(PyTuple_New(n));
    if (!pin_args_)
        return false;
    for (Py_ssize_t i = 0; i < n; ++i) {
        Py_INCREF(args[nfixed + i]);
        PyTuple_SET_ITEM(pin_args_.get(), i, args[nfixed + i]);
    }
    return true;
}

PyObject *pin_args_new(PyObject *user_data) noexcept
{
    if (user_data == nullptr)
        return PyTuple_New(0);
    if (!PyTuple_Check(user_data)) {
        PyErr_Format(PyExc_TypeError, "user data must be a tuple, not %.50s",
                     Py_TYPE(user_data)->tp_name);
        return nullptr;
    }
    // The password callback reads the members as a tuple's, so a subclass
    // with a __getitem__ of its own is copied to a plain one.
    return PySequence_Tuple(user_data);
}

}  // namespace pkwrap
