/*
 * extension_lines.cpp: the rendering pieces that authority key
 * identifiers, CRL distribution points and authority information access
 * have in common.
 */
#include "extensions/extension_lines.h"

#include "core/core.h"
#include "items/formatting.h"

#include <cstdio>

namespace pkwrap {

int append_general_names_block(PyObject *lines, int level, PyObject *names)
{
    Py_ssize_t n = PyTuple_GET_SIZE(names);
    char heading[64];
    std::snprintf(heading, sizeof heading, "General Names: [%zd total]", n);
    if (add_text_line(lines, level, nullptr, heading) < 0)
        return -1;
    for (Py_ssize_t i = 0; i < n; ++i)
        if (add_line(lines, level + 1, nullptr, PyTuple_GET_ITEM(names, i)) < 0)
            return -1;
    return 0;
}

PyObject *join_texts(PyObject *texts)
{
    PyRef separator = PyRef::steal(PyUnicode_FromString(", "));
    if (!separator)
        return nullptr;
    return PyUnicode_Join(separator.get(), texts);
}

int append_tuple_sequence_lines(PyObject *lines, PyObject *members, int level,
                                const char *heading, const char *member)
{
    // The tuple is never changed in place, but rendering the members may
    // run Python code: hold it while they are rendered.
    PyRef held = PyRef::borrow(members);
    Py_ssize_t n = members ? PyTuple_GET_SIZE(members) : 0;
    PyRef head = PyRef::steal(PyUnicode_FromFormat("%s: [%zd total]", heading, n));
    if (!head || add_line(lines, level, nullptr, head.get()) < 0)
        return -1;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyRef title = PyRef::steal(PyUnicode_FromFormat("%s [%zd]:", member, i + 1));
        if (!title || add_line(lines, level + 1, nullptr, title.get()) < 0)
            return -1;
        if (append_format_lines(lines, PyTuple_GET_ITEM(members, i), level + 2) < 0)
            return -1;
    }
    return 0;
}

}  // namespace pkwrap
