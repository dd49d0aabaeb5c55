/*
 * stored_refs.h: the slots shared by the key types whose content is a few
 * Python objects in PyObject * members, made in C and empty when the type
 * is called from Python: the empty tp_new, getters that hand out a stored
 * object, and collector traversal, clearing and deallocation over the
 * members.
 */
#ifndef PKWRAP_KEYS_STORED_REFS_H
#define PKWRAP_KEYS_STORED_REFS_H

#include <Python.h>

#include "core/errors.h"

namespace pkwrap {

/* tp_new of types whose content comes only from C: any arguments, an empty object. */
inline PyObject *new_empty_object(PyTypeObject *type, PyObject *, PyObject *)
{
    return type->tp_alloc(type, 0);
}

/* Getter: the stored object (a new reference), or "<type> is uninitialized". */
template <class Object, PyObject *Object::*Member>
PyObject *get_stored_ref(PyObject *self, void *)
{
    PyObject *value = reinterpret_cast<Object *>(self)->*Member;
    if (!require_content(self, value))
        return nullptr;
    return Py_NewRef(value);
}

template <class Object, PyObject *Object::*... Members>
struct StoredRefs {
    static Object *as_object(PyObject *self) { return reinterpret_cast<Object *>(self); }

    /* Every member is set: false for an empty object (or one the collector cleared). */
    static bool complete(PyObject *self)
    {
        return ((as_object(self)->*Members != nullptr) && ...);
    }

    static int traverse(PyObject *self, visitproc visit, void *arg)
    {
        int status = 0;
        ((status = status ? status : visit_ref(as_object(self)->*Members, visit, arg)), ...);
        return status;
    }

    static int clear(PyObject *self)
    {
        (clear_ref(as_object(self)->*Members), ...);
        return 0;
    }

    static void dealloc(PyObject *self)
    {
        PyObject_GC_UnTrack(self);
        clear(self);
        Py_TYPE(self)->tp_free(self);
    }

private:
    static int visit_ref(PyObject *ref, visitproc visit, void *arg)
    {
        Py_VISIT(ref);
        return 0;
    }
    static void clear_ref(PyObject *&ref) { Py_CLEAR(ref); }
};

}  // namespace pkwrap

#endif
