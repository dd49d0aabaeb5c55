/*
 * pyref.h: owners for Python references and Python-allocated memory.
 *
 * It depends on nothing but Python.h, so that any file can hold references
 * without counting them by hand.
 */
#ifndef PKWRAP_CORE_PYREF_H
#define PKWRAP_CORE_PYREF_H

#include <Python.h>

#include <memory>
#include <utility>

namespace pkwrap {

/*
 * An owned Python reference.  How it came to be owned is said at the point
 * of construction: PyRef::steal() adopts a new reference (the result of an
 * API call), PyRef::borrow() takes an additional one.  The destructor
 * releases it; release() hands it on to the caller.
 */
class PyRef {
public:
    PyRef() noexcept = default;
    static PyRef steal(PyObject *o) noexcept { return PyRef(o); }
    static PyRef borrow(PyObject *o) noexcept { Py_XINCREF(o); return PyRef(o); }

    PyRef(const PyRef &) = delete;
    PyRef &operator=(const PyRef &) = delete;
    PyRef(PyRef &&other) noexcept : obj_(other.obj_) { other.obj_ = nullptr; }
    PyRef &operator=(PyRef &&other) noexcept {
        if (this != &other) {
            PyObject *old = obj_;
            obj_ = other.obj_;
            other.obj_ = nullptr;
            Py_XDECREF(old);
        }
        return *this;
    }
    ~PyRef() { Py_XDECREF(obj_); }

    PyObject *get() const noexcept { return obj_; }
    PyObject *release() noexcept { PyObject *o = obj_; obj_ = nullptr; return o; }
    explicit operator bool() const noexcept { return obj_ != nullptr; }
    void reset(PyObject *stolen = nullptr) noexcept { PyRef tmp(stolen); std::swap(obj_, tmp.obj_); }

private:
    explicit PyRef(PyObject *o) noexcept : obj_(o) {}
    PyObject *obj_ = nullptr;
};

/* Memory from PyMem_Malloc / PyMem_Calloc. */
struct PyMemFree {
    void operator()(void *p) const noexcept { PyMem_Free(p); }
};
template <class T>
using PyMemPtr = std::unique_ptr<T, PyMemFree>;

}  // namespace pkwrap

#endif
