/*
 * pin_args.h: the user data that trailing positional arguments carry
 * through NSS.
 *
 * A function documented as f(a, b, [user_data1, ...]) parses its own
 * arguments from the first items of its argument tuple and hands the rest,
 * as a tuple, to NSS as the pin argument ("wincx") of its NSS call; NSS
 * gives that pointer back to the password callback, which passes the
 * members on to the Python callable.  One split serves every such function:
 *
 *     PinArgs call;
 *     if (!call.split(args, 2) || !PyArg_ParseTuple(call.fixed(), "O&i:f", ...))
 *         return nullptr;
 *     ... PK11_Something(..., call.wincx()) ...
 *
 * Both tuples are owned by the PinArgs, so they stay referenced until it
 * goes out of scope, after the NSS call has returned, on every path.
 */
#ifndef PKWRAP_LIFECYCLE_PIN_ARGS_H
#define PKWRAP_LIFECYCLE_PIN_ARGS_H

#include <Python.h>

#include "core/pyref.h"

namespace pkwrap {

class PinArgs {
public:
    /*
     * Splits args (a tuple) after its first nfixed items.  The fixed tuple is
     * args itself when it has exactly nfixed items, else its first nfixed
     * items (all of them when it is shorter, so that the parser reports the
     * missing ones); the pin-args tuple is the rest, empty when there is
     * none.  With nfixed 0 the whole tuple is the pin-args tuple.  false with
     * an exception.
     */
    [[nodiscard]] bool split(PyObject *args, Py_ssize_t nfixed) noexcept;
    /*
     * The same for a METH_FASTCALL call whose own nfixed arguments the
     * caller read itself: only the user data after them is kept (fixed()
     * stays empty).  false with an exception.
     */
    [[nodiscard]] bool split(PyObject *const *args, Py_ssize_t nargs, Py_ssize_t nfixed) noexcept;

    /* The tuple to parse the function's own positional arguments from. */
    PyObject *fixed() const noexcept { return fixed_.get(); }
    /* The user data: a tuple, empty when the caller gave none. */
    PyObject *tuple() const noexcept { return pin_args_.get(); }
    /* The same tuple as NSS's opaque pin argument. */
    void *wincx() const noexcept { return pin_args_.get(); }

private:
    PyRef fixed_;
    PyRef pin_args_;
};

/*
 * A pin argument for a caller outside this module's own calls (a sibling
 * module through the C interface): a new reference to a tuple of the user
 * data (user_data itself when it is an exact tuple, a copy of a tuple
 * subclass, an empty tuple for nullptr).  nullptr with TypeError for
 * anything but a tuple.
 */
PyObject *pin_args_new(PyObject *user_data) noexcept;

}  // namespace pkwrap

#endif
