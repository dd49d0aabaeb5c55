/*
 * args.h: owners for what argument parsing hands out: buffer exports and
 * the UTF-8 copies the "es" format makes.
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

/* A METH_VARARGS | METH_KEYWORDS (or METH_NOARGS) function as a table entry. */
template <class F>
inline PyCFunction as_method(F f) noexcept {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

}  // namespace pkwrap

#endif
