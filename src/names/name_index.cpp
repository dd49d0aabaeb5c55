/*
 * name_index.cpp: access by position, slice and attribute type shared by
 * RDN and DN (see name_index.h for why every step reads the container
 * afresh).
 */
#include "names/name_index.h"

#include "core/pyref.h"
#include "items/oid.h"
#include "items/sec_item.h"

#include <secoidt.h>

namespace pkwrap {

namespace {

PyObject *members_in_slice(const MemberAccess &members, PyObject *container, PyObject *slice)
{
    Py_ssize_t start, stop, step;
    // Runs the bounds' __index__ methods.
    if (PySlice_Unpack(slice, &start, &stop, &step) < 0)
        return nullptr;
    // Making a list may collect garbage, and so run Python code, too.
    PyRef list = PyRef::steal(PyList_New(0));
    if (!list)
        return nullptr;
    // No Python code runs from here on: the members are those of now.
    Py_ssize_t n = PySlice_AdjustIndices(members.count(container), &start, &stop, step);
    for (Py_ssize_t k = 0, i = start; k < n; ++k, i += step) {
        PyRef member = PyRef::steal(members.copy(container, i));
        if (!member || PyList_Append(list.get(), member.get()) < 0)
            return nullptr;
    }
    return list.release();
}

PyObject *members_with_attribute(const MemberAccess &members, PyObject *container, PyObject *key)
{
    bool text_key = PyUnicode_Check(key);
    // May run Python code: a str subclass's lower().
    long tag = oid_tag_from_object(key);
    if (tag == -1)
        return nullptr;
    if (tag == SEC_OID_UNKNOWN) {
        if (text_key)
            return PyErr_Format(PyExc_KeyError, "oid name unknown: \"%U\"", key);
        PyErr_SetString(PyExc_KeyError, "oid unknown");
        return nullptr;
    }
    PyRef list = PyRef::steal(PyList_New(0));
    if (!list)
        return nullptr;
    for (Py_ssize_t i = 0; i < members.count(container); ++i) {
        if (!members.has_tag(container, i, tag))
            continue;
        PyRef member = PyRef::steal(members.copy(container, i));
        if (!member || PyList_Append(list.get(), member.get()) < 0)
            return nullptr;
    }
    if (PyList_GET_SIZE(list.get()) == 0) {
        if (text_key)
            return PyErr_Format(PyExc_KeyError, "oid name not found: \"%U\"", key);
        PyErr_SetString(PyExc_KeyError, "oid not found");
        return nullptr;
    }
    return list.release();
}

}  // namespace

PyObject *member_at(const MemberAccess &members, PyObject *container, Py_ssize_t i) noexcept
{
    if (i < 0 || i >= members.count(container)) {
        PyErr_SetString(PyExc_IndexError, members.out_of_range);
        return nullptr;
    }
    return members.copy(container, i);
}

PyObject *member_subscript(const MemberAccess &members, PyObject *container, PyObject *key)
{
    // An int is always a position, never an OID tag.
    if (PyIndex_Check(key)) {
        // Runs the key's __index__ method.
        Py_ssize_t i = PyNumber_AsSsize_t(key, PyExc_IndexError);
        if (i == -1 && PyErr_Occurred())
            return nullptr;
        if (i < 0)
            i += members.count(container);
        return member_at(members, container, i);
    }
    if (PySlice_Check(key))
        return members_in_slice(members, container, key);
    if (PyUnicode_Check(key) || SecItem_Check(key))
        return members_with_attribute(members, container, key);
    return PyErr_Format(PyExc_TypeError, "indices must be integers or strings, not %.200s",
                        Py_TYPE(key)->tp_name);
}

int member_contains(const MemberAccess &members, PyObject *container, PyObject *key)
{
    long tag = oid_tag_from_object(key);
    if (tag == -1) {
        PyErr_Clear();
        return 0;
    }
    if (tag == SEC_OID_UNKNOWN)
        return 0;
    for (Py_ssize_t i = 0; i < members.count(container); ++i)
        if (members.has_tag(container, i, tag))
            return 1;
    return 0;
}

PyObject *constructor_members(PyObject *args) noexcept
{
    PyObject *first = PyTuple_GET_ITEM(args, 0);
    if (PyList_Check(first) || PyTuple_Check(first))
        return PySequence_Tuple(first);
    return Py_NewRef(args);
}

}  // namespace pkwrap
