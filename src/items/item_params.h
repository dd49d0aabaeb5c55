/*
 * item_params.h: the SecItem-or-buffer and tuple-or-None "O&" argument
 * converters.
 */
#ifndef PKWRAP_ITEMS_ITEM_PARAMS_H
#define PKWRAP_ITEMS_ITEM_PARAMS_H

#include <Python.h>
#include <secitem.h>

#include <memory>

namespace pkwrap {

/*
 * What the SecItem-or-buffer converters fill: a view of the argument's
 * octets held through a real buffer export, so they stay put (and a
 * SecItem cannot be re-initialised) while NSS reads them without the GIL.
 */
struct SecItemParam {
    SECItem item;
    Py_buffer view;
};

extern "C" int secitem_or_buffer_param(PyObject *obj, SecItemParam **param);
extern "C" int secitem_or_buffer_or_none_param(PyObject *obj, SecItemParam **param);
extern "C" void SecItemParam_release(SecItemParam *param);
/* tuple (borrowed) or None (nullptr) */
extern "C" int tuple_or_none_param(PyObject *obj, PyObject **tuple);

/* Owns a converter's record for the rest of the call. */
struct SecItemParamRelease {
    void operator()(SecItemParam *p) const noexcept { SecItemParam_release(p); }
};
using SecItemParamPtr = std::unique_ptr<SecItemParam, SecItemParamRelease>;

}  // namespace pkwrap

#endif
