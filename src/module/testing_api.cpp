/*
 * testing_api.cpp: fills the internals table of testing_api.h and publishes
 * it as pkwrap.pkwrap._testing_C_API.  Compiled only into a PKWRAP_TESTING
 * build (CMake leaves this file out otherwise).
 */
#include "module/testing_api.h"

#include "core/core.h"
#include "core/pin_args.h"
#include "pk11/digests.h"

namespace pkwrap {

namespace {

PyObject *call_holding_nss(PyObject *callable)
{
    NssShared hold;
    return PyObject_CallNoArgs(callable);
}

Py_ssize_t set_gil_release_min_size(Py_ssize_t size) noexcept
{
    return detail::gil_release_min_size.exchange(size, std::memory_order_relaxed);
}

int split_pin_args(PyObject *args, Py_ssize_t nfixed, PyObject **fixed,
                   PyObject **pin_args) noexcept
{
    PinArgs call;
    if (!call.split(args, nfixed))
        return -1;
    *fixed = Py_NewRef(call.fixed());
    *pin_args = Py_NewRef(call.tuple());
    return 0;
}

/*
 * The functions that enter NSS or allocate go through the entry barrier, as
 * the module's own callers reach them: the lock is held for the call and no
 * C++ exception reaches the test module.  Converters are called by the
 * argument parser of such a call and are noexcept themselves.
 */
const TestingApi testing_api = {
    sizeof(TestingApi),
    time_param,
    entry<time_item_to_prtime>,
    entry<time_item_to_text>,
    entry<ip_address_to_text>,
    tuple_or_none_param,
    secitem_or_buffer_param,
    secitem_or_buffer_or_none_param,
    SecItemParam_release,
    nss_generation,
    nss_alive,
    call_holding_nss,
    split_pin_args,
    utf8_bytes_param,
    utf8_bytes_or_none_param,
    set_gil_release_min_size,
};

}  // namespace

int add_testing_api(PyObject *module)
{
    PyRef capsule = PyRef::steal(
        PyCapsule_New(const_cast<TestingApi *>(&testing_api), PKWRAP_TESTING_CAPSULE, nullptr));
    if (!capsule)
        return -1;
    return PyModule_AddObjectRef(module, "_testing_C_API", capsule.get());
}

}  // namespace pkwrap
