/*
 * extension_lines.h: what the decoded-extension types share: the general
 * names block of their text, names joined for repr(), and the tuple-backed
 * sequences (CRL distribution points, authority information access) with
 * their numbered rendering.
 */
#ifndef PKWRAP_EXTENSIONS_EXTENSION_LINES_H
#define PKWRAP_EXTENSIONS_EXTENSION_LINES_H

#include <Python.h>

#include "core/errors.h"
#include "core/free_threading.h"

namespace pkwrap {

/*
 * (level, "General Names: [n total]") and then each member of names (a
 * tuple of texts) as a text line at level + 1; 0 or -1.
 */
int append_general_names_block(PyObject *lines, int level, PyObject *names);

/* The texts of a tuple joined by ", " (the empty str for none). */
PyObject *join_texts(PyObject *texts);

/*
 * The rendering of a sequence held as a tuple (null: empty): the text line
 * "<heading>: [n total]" at level, then for member i (from 1) the text line
 * "<member> [i]:" at level + 1 followed by the member's lines at level + 2
 * (append_format_lines); 0 or -1.
 */
int append_tuple_sequence_lines(PyObject *lines, PyObject *members, int level,
                                const char *heading, const char *member);

/*
 * The sequence protocol of such a type: Field is the member holding the
 * tuple.  An object never initialised has length 0, and indexing it is
 * "%s is uninitialized".  Both read under self's critical section, since
 * __init__ in another thread swaps the tuple.
 */
template <class Object, PyObject *Object::*Field>
Py_ssize_t tuple_sequence_length(PyObject *self) noexcept
{
    CriticalSection locked(self);
    PyObject *members = reinterpret_cast<Object *>(self)->*Field;
    return members ? PyTuple_GET_SIZE(members) : 0;
}

template <class Object, PyObject *Object::*Field>
PyObject *tuple_sequence_item(PyObject *self, Py_ssize_t i) noexcept
{
    CriticalSection locked(self);
    PyObject *members = reinterpret_cast<Object *>(self)->*Field;
    if (!require_content(self, members))
        return nullptr;
    PyObject *member = PyTuple_GetItem(members, i);
    return member ? Py_NewRef(member) : nullptr;
}

}  // namespace pkwrap

#endif
