/*
 * item_params.cpp: the "O&" converters for SecItem-or-buffer arguments
 * (with or without None) and for tuple-or-None arguments.
 *
 * They run inside the argument parser, a C frame: nothing here throws.
 */
#include "items/item_params.h"

#include "core/errors.h"
#include "items/sec_item.h"

namespace pkwrap {

namespace {

/*
 * Fills a new record from obj's buffer.  Even a SecItem is exported for
 * real: its octets then cannot be replaced by __init__ while the record
 * lends them.  A SecItem keeps the item type NSS knows it by.
 */
int fill_param(PyObject *obj, SecItemParam **out) noexcept
{
    SecItemParamPtr param(static_cast<SecItemParam *>(PyMem_Calloc(1, sizeof(SecItemParam))));
    if (!param) {
        PyErr_NoMemory();
        return 0;
    }
    if (PyObject_GetBuffer(obj, &param->view, PyBUF_SIMPLE) < 0) {
        param->view.obj = nullptr;
        return 0;
    }
    if (!check_secitem_length(param->view.len))
        return 0;
    param->item.type = SecItem_Check(obj) ? SecItem_nss_type(obj) : siBuffer;
    param->item.data = static_cast<unsigned char *>(param->view.buf);
    param->item.len = static_cast<unsigned int>(param->view.len);
    *out = param.release();
    return Py_CLEANUP_SUPPORTED;
}

/* The parser's second call after a later argument failed. */
int cleanup_param(SecItemParam **param) noexcept
{
    SecItemParam_release(*param);
    *param = nullptr;
    return 0;
}

}  // namespace

extern "C" int secitem_or_buffer_or_none_param(PyObject *obj, SecItemParam **param) noexcept
{
    if (obj == nullptr)
        return cleanup_param(param);
    *param = nullptr;
    if (obj == Py_None)
        return Py_CLEANUP_SUPPORTED;
    if (SecItem_Check(obj) || PyObject_CheckBuffer(obj))
        return fill_param(obj, param);
    PyErr_SetString(PyExc_TypeError, "must be SecItem, buffer object or None");
    return 0;
}

extern "C" int secitem_or_buffer_param(PyObject *obj, SecItemParam **param) noexcept
{
    if (obj == nullptr)
        return cleanup_param(param);
    *param = nullptr;
    if (SecItem_Check(obj) || PyObject_CheckBuffer(obj))
        return fill_param(obj, param);
    PyErr_SetString(PyExc_TypeError, "must be SecItem or buffer object");
    return 0;
}

extern "C" void SecItemParam_release(SecItemParam *param) noexcept
{
    if (param == nullptr)
        return;
    if (param->view.obj)
        PyBuffer_Release(&param->view);
    PyMem_Free(param);
}

}  // namespace pkwrap
