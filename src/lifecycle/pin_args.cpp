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

}  // namespace pkwrap
