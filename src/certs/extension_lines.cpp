/*
 * extension_lines.cpp: the rendering pieces that authority key
 * identifiers, CRL distribution points and authority information access
 * have in common.
 */
#include "certs/extension_lines.h"

#include "core/core.h"
#include "items/formatting.h"

namespace pkwrap {

int append_general_names_block(PyObject *lines, int level, PyObject *names)
{
    Py_ssize_t n = PyTuple_GET_SIZE(names);
    PyRef heading = PyRef::steal(PyUnicode_FromFormat("General Names: [%zd total]", n));
    if (!heading || append_line(lines, build_line_tuple(level, nullptr, heading.get())) < 0)
        return -1;
    for (Py_ssize_t i = 0; i < n; ++i)
        if (append_line(lines, build_line_tuple(level + 1, nullptr, PyTuple_GET_ITEM(names, i))) < 0)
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

PyObject *tuple_sequence_format_lines(PyObject *members, int level, const char *heading,
                                      const char *member)
{
    if (!check_format_level(level))
        return nullptr;
    // The tuple is never changed in place, but the members' format_lines
    // are Python code: hold it while they run.
    PyRef held = PyRef::borrow(members);
    Py_ssize_t n = members ? PyTuple_GET_SIZE(members) : 0;
    PyRef lines = PyRef::steal(PyList_New(0));
    if (!lines)
        return nullptr;
    PyRef head = PyRef::steal(PyUnicode_FromFormat("%s: [%zd total]", heading, n));
    if (!head || append_line(lines.get(), build_line_tuple(level, nullptr, head.get())) < 0)
        return nullptr;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyRef title = PyRef::steal(PyUnicode_FromFormat("%s [%zd]:", member, i + 1));
        if (!title || append_line(lines.get(), build_line_tuple(level + 1, nullptr, title.get())) < 0)
            return nullptr;
        if (append_format_lines(lines.get(), PyTuple_GET_ITEM(members, i), level + 2) < 0)
            return nullptr;
    }
    return lines.release();
}

}  // namespace pkwrap
