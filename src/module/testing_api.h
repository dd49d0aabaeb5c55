/*
 * testing_api.h: the private table of internals that a PKWRAP_TESTING build
 * of pkwrap.pkwrap publishes for its test module, pkwrap._testing
 * (tests/native/hooks.cpp), as CPython's _testinternalcapi reaches the
 * interpreter's.
 *
 * The capsule lives in the one loaded pkwrap.pkwrap, so what the test module
 * calls runs against the real types and the real process state: a SecItem
 * passed to a converter is the SecItem.  Each slot is typed after the
 * declaration in the internal header, so a changed signature breaks the
 * build instead of the call; nothing in the table depends on a struct
 * layout.  Never part of a release build, never a stable interface.
 */
#ifndef PKWRAP_MODULE_TESTING_API_H
#define PKWRAP_MODULE_TESTING_API_H

#include <Python.h>

#include "core/nss_state.h"
#include "items/der.h"
#include "items/item_params.h"
#include "items/time.h"
#include "core/params.h"

#define PKWRAP_TESTING_CAPSULE "pkwrap.pkwrap._testing_C_API"

namespace pkwrap {

struct TestingApi {
    /* sizeof(TestingApi) in the build that filled it: a stale test module
     * built against another layout refuses to load */
    size_t size;

    decltype(&pkwrap::time_param) time_param_fn;
    decltype(&pkwrap::time_item_to_prtime) time_item_to_prtime_fn;
    decltype(&pkwrap::time_item_to_text) time_item_to_text_fn;
    decltype(&pkwrap::ip_address_to_text) ip_address_to_text_fn;
    decltype(&pkwrap::tuple_or_none_param) tuple_or_none_param_fn;
    decltype(&pkwrap::secitem_or_buffer_param) secitem_or_buffer_param_fn;
    decltype(&pkwrap::secitem_or_buffer_or_none_param) secitem_or_buffer_or_none_param_fn;
    decltype(&pkwrap::SecItemParam_release) SecItemParam_release_fn;

    decltype(&pkwrap::nss_generation) nss_generation_fn;
    decltype(&pkwrap::nss_alive) nss_alive_fn;
    /* callable() with NSS held shared, as inside a callback that NSS runs;
     * the result, or nullptr with the callable's exception */
    PyObject *(*call_holding_nss_fn)(PyObject *callable);

    /* PinArgs::split of args after nfixed items: 0, or -1 with an
     * exception; *fixed and *pin_args are new references */
    int (*split_pin_args_fn)(PyObject *args, Py_ssize_t nfixed, PyObject **fixed,
                             PyObject **pin_args);
    decltype(&pkwrap::utf8_bytes_param) utf8_bytes_param_fn;
    decltype(&pkwrap::utf8_bytes_or_none_param) utf8_bytes_or_none_param_fn;

    /* Sets the input size from which digest, MAC and cipher calls release
     * the GIL (bench/threads.py); the previous one */
    Py_ssize_t (*set_gil_release_min_size_fn)(Py_ssize_t size);
};

#ifdef PKWRAP_TESTING
/* Adds the capsule to pkwrap.pkwrap as _testing_C_API; 0 or -1. */
int add_testing_api(PyObject *module);
#endif

}  // namespace pkwrap

#endif
