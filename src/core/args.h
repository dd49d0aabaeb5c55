/*
 * args.h: owners for what argument parsing hands out (buffer exports and
 * the UTF-8 copies the "es" format makes), and the bridge from a fast
 * (vectorcall) entry point back to the generic parser.
 */
#ifndef PKWRAP_CORE_ARGS_H
#define PKWRAP_CORE_ARGS_H

#include <Python.h>

namespace pkwrap {

/* A Py_buffer released on scope exit once it was filled. */
class BufferView {
public:
    BufferView() noexcept { view_.obj = nullptr; view_.buf = nullptr; view_.len = 0; }
    BufferView(const BufferView &) = delete;
    BufferView &operator=(const BufferView &) = delete;
    ~BufferView() { if (view_.obj) PyBuffer_Release(&view_); }
    /* false with the buffer error set */
    bool acquire(PyObject *obj, int flags = PyBUF_SIMPLE) noexcept {
        return PyObject_GetBuffer(obj, &view_, flags) == 0;
    }
    Py_buffer *get() noexcept { return &view_; }
    const unsigned char *data() const noexcept { return static_cast<const unsigned char *>(view_.buf); }
    Py_ssize_t size() const noexcept { return view_.len; }

private:
    Py_buffer view_;
};

/*
 * The buffer that the "es" argument format fills with a UTF-8 copy of a str;
 * pass out() to the parser.  Null when the argument was left out.
 */
class Utf8Arg {
public:
    Utf8Arg() noexcept = default;
    Utf8Arg(const Utf8Arg &) = delete;
    Utf8Arg &operator=(const Utf8Arg &) = delete;
    ~Utf8Arg() { PyMem_Free(ptr_); }
    char **out() noexcept { return &ptr_; }
    const char *get() const noexcept { return ptr_; }

private:
    char *ptr_ = nullptr;
};

/*
 * The hot small calls take METH_FASTCALL and read the one argument shape
 * they are called with; any other shape, and every call that would fail,
 * goes to the METH_VARARGS body through generic_call, so that the argument
 * errors are CPython's own parser's, letter for letter.
 */
namespace detail {

/* The positional arguments of a vectorcall as a new tuple. */
inline PyObject *vector_args_tuple(PyObject *const *args, Py_ssize_t nargs) noexcept
{
    PyObject *tuple = PyTuple_New(nargs);
    if (tuple == nullptr)
        return nullptr;
    for (Py_ssize_t i = 0; i < nargs; ++i) {
        Py_INCREF(args[i]);
        PyTuple_SET_ITEM(tuple, i, args[i]);
    }
    return tuple;
}

/* The keyword arguments of a vectorcall as a new dict; nullptr without error for none. */
inline PyObject *vector_kwargs_dict(PyObject *const *values, PyObject *kwnames) noexcept
{
    if (kwnames == nullptr || PyTuple_GET_SIZE(kwnames) == 0)
        return nullptr;
    PyObject *dict = PyDict_New();
    if (dict == nullptr)
        return nullptr;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(kwnames); ++i) {
        if (PyDict_SetItem(dict, PyTuple_GET_ITEM(kwnames, i), values[i]) < 0) {
            Py_DECREF(dict);
            return nullptr;
        }
    }
    return dict;
}

}  // namespace detail

/*
 * Calls Body, a METH_VARARGS function (self, args) or a METH_VARARGS |
 * METH_KEYWORDS one (self, args, kwds), with the arguments of a
 * METH_FASTCALL (| METH_KEYWORDS) call.  Not noexcept: Body may throw, and
 * the entry barrier of the fast function stops that.
 */
template <auto Body>
PyObject *generic_call(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                       PyObject *kwnames = nullptr)
{
    PyObject *tuple = detail::vector_args_tuple(args, nargs);
    if (tuple == nullptr)
        return nullptr;
    PyObject *result;
    if constexpr (requires { Body(self, tuple, tuple); }) {
        PyObject *kwds = detail::vector_kwargs_dict(args + nargs, kwnames);
        if (kwds == nullptr && PyErr_Occurred()) {
            Py_DECREF(tuple);
            return nullptr;
        }
        result = Body(self, tuple, kwds);
        Py_XDECREF(kwds);
    } else {
        result = Body(self, tuple);
    }
    Py_DECREF(tuple);
    return result;
}

/*
 * What CPython says when a METH_VARARGS module function without
 * METH_KEYWORDS gets keywords; a METH_FASTCALL | METH_KEYWORDS one standing
 * in for it says the same.
 */
inline PyObject *refuse_keywords(const char *function_name) noexcept
{
    PyErr_Format(PyExc_TypeError, "%.200s() takes no keyword arguments", function_name);
    return nullptr;
}

/* A METH_VARARGS | METH_KEYWORDS (or METH_NOARGS) function as a table entry. */
template <class F>
inline PyCFunction as_method(F f) noexcept {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

}  // namespace pkwrap

#endif
