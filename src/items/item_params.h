/*
 * item_params.h: the SecItem-or-buffer "O&" argument converters.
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

/*
 * The SecItem-or-buffer converters return Py_CLEANUP_SUPPORTED: when a
 * later argument of the same call fails, the parser calls them again with
 * obj == NULL and they release the record.  Once parsing has succeeded the
 * caller owns the record (None gives none) and releases it, for instance
 * through a SecItemParamPtr.
 */
extern "C" int secitem_or_buffer_param(PyObject *obj, SecItemParam **param) noexcept;
extern "C" int secitem_or_buffer_or_none_param(PyObject *obj, SecItemParam **param) noexcept;
extern "C" void SecItemParam_release(SecItemParam *param) noexcept;

/* Owns a converter's record for the rest of the call. */
struct SecItemParamRelease {
    void operator()(SecItemParam *p) const noexcept { SecItemParam_release(p); }
};
using SecItemParamPtr = std::unique_ptr<SecItemParam, SecItemParamRelease>;

}  // namespace pkwrap

#endif
