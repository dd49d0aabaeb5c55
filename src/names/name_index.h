/*
 * name_index.h: what RDN and DN share as containers of name parts (AVAs,
 * RDNs): access by position, slice and attribute type, membership, and the
 * argument forms of their constructors.
 *
 * A container describes itself with a MemberAccess table.  Python code can
 * run in the middle of an access (an __index__ method, a str subclass's
 * lower(), a collection), re-initialising the container and freeing what
 * it held, so the table's functions take the container object and read it
 * afresh on every call; nothing here keeps a pointer into it.
 */
#ifndef PKWRAP_NAMES_NAME_INDEX_H
#define PKWRAP_NAMES_NAME_INDEX_H

#include <Python.h>

namespace pkwrap {

struct MemberAccess {
    const char *out_of_range;  /* the IndexError text */
    Py_ssize_t (*count)(PyObject *container) noexcept;
    /*
     * A new object holding a copy of member i (0 <= i < count), made
     * without running Python code; nullptr with an exception.
     */
    PyObject *(*copy)(PyObject *container, Py_ssize_t i) noexcept;
    /* Whether member i holds an AVA whose CERT_GetAVATag is tag. */
    bool (*has_tag)(PyObject *container, Py_ssize_t i, long tag) noexcept;
};

/* Member i (no negative positions), or IndexError. */
PyObject *member_at(const MemberAccess &members, PyObject *container, Py_ssize_t i) noexcept;
/* container[key]: a position, a slice (a list) or an attribute type (a list). */
PyObject *member_subscript(const MemberAccess &members, PyObject *container, PyObject *key);
/* key in container: never raises; a key naming no known OID is absent. */
int member_contains(const MemberAccess &members, PyObject *container, PyObject *key);

/*
 * The members a constructor was given (args not empty): the items of a
 * first argument that is a list or tuple, else all arguments.  A new tuple
 * that holds them, whatever the caller's list does afterwards.
 */
PyObject *constructor_members(PyObject *args) noexcept;

}  // namespace pkwrap

#endif
