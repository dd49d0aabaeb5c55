/*
 * types.h: what every type's file uses to build its type object, the
 * allocation of instances in C-side constructors, and the allocation
 * shared by the types whose NSS structures live in a private NSS arena
 * (names, extensions, logs).
 */
#ifndef PKWRAP_CORE_TYPES_H
#define PKWRAP_CORE_TYPES_H

#include <Python.h>
#include <secport.h>

#include <cassert>
#include <cstring>

#include "core/errors.h"
#include "core/pyref.h"

namespace pkwrap {

/*
 * A zeroed static type object with its reference count set: each type's
 * file fills in the slots it has (static types are never deallocated).
 */
inline PyTypeObject new_static_type(const char *name, Py_ssize_t basicsize) noexcept
{
    PyTypeObject t{};
    Py_SET_REFCNT(reinterpret_cast<PyObject *>(&t), 1);
    t.tp_name = name;
    t.tp_basicsize = basicsize;
    return t;
}

/*
 * A new instance of type, zeroed and (for a collected type) tracked, as
 * tp_alloc leaves it; type must be Object's own static type, of
 * tp_basicsize sizeof(Object), as in a C-side constructor.  tp_alloc's
 * generic path costs a memset call and checks for subclasses and item
 * sizes on every one of the many objects a certificate's reads make; here
 * the size is known and the zeroing is a few stores.
 */
template <class Object>
PyObject *new_plain_instance(PyTypeObject *type) noexcept
{
    assert(type->tp_basicsize == static_cast<Py_ssize_t>(sizeof(Object)) &&
           !(type->tp_flags & Py_TPFLAGS_HEAPTYPE));
    bool collected = PyType_IS_GC(type);
    Object *obj = collected ? PyObject_GC_New(Object, type) : PyObject_New(Object, type);
    if (obj == nullptr)
        return nullptr;
    std::memset(reinterpret_cast<char *>(obj) + sizeof(PyObject), 0,
                sizeof(Object) - sizeof(PyObject));
    if (collected)
        PyObject_GC_Track(obj);
    return reinterpret_cast<PyObject *>(obj);
}

/*
 * tp_alloc(type, 0), by new_plain_instance when type is Object's own
 * (a static type of Object's size) and tp_alloc is the generic one.
 */
template <class Object>
PyObject *alloc_instance(PyTypeObject *type) noexcept
{
    if (type->tp_alloc == PyType_GenericAlloc && !(type->tp_flags & Py_TPFLAGS_HEAPTYPE) &&
        type->tp_basicsize == static_cast<Py_ssize_t>(sizeof(Object)))
        return new_plain_instance<Object>(type);
    return type->tp_alloc(type, 0);
}

/* Every private arena is made with this chunk size. */
constexpr unsigned long OBJECT_ARENA_CHUNK = 2048;

/*
 * Arena-backed objects: an Object struct whose member `arena` is the arena
 * its NSS structures live in.
 *
 * arena_object_new is the shared tp_new: a zeroed instance with a fresh
 * arena, or nullptr with NSPRError.  arena_object_dealloc frees the arena
 * (PORT_FreeArena needs no initialised NSS) and the instance.
 * arena_object_reset gives a re-initialised object a fresh arena, so
 * calling __init__ again does not keep growing the old one; the caller
 * clears its pointers into the old arena first.  0 or -1 with NSPRError.
 */
template <class Object>
PyObject *arena_object_alloc(PyTypeObject *type) noexcept
{
    PyObject *self = alloc_instance<Object>(type);
    if (self == nullptr)
        return nullptr;
    auto *obj = reinterpret_cast<Object *>(self);
    obj->arena = PORT_NewArena(OBJECT_ARENA_CHUNK);
    if (obj->arena == nullptr) {
        Py_DECREF(self);
        return set_error_from_nspr();
    }
    return self;
}

template <class Object>
PyObject *arena_object_new(PyTypeObject *type, PyObject *, PyObject *) noexcept
{
    return arena_object_alloc<Object>(type);
}

template <class Object>
int arena_object_reset(Object *obj) noexcept
{
    PLArenaPool *fresh = PORT_NewArena(OBJECT_ARENA_CHUNK);
    if (fresh == nullptr) {
        set_error_from_nspr();
        return -1;
    }
    if (obj->arena)
        PORT_FreeArena(obj->arena, PR_FALSE);
    obj->arena = fresh;
    return 0;
}

/*
 * The C-side constructor of an arena object that copies an NSS structure:
 * a new Object of type whose member field points to copy(arena, src), a
 * copy of src made in the object's own arena (nullptr on failure, with the
 * NSS code set; whatever it allocated is released).  A null src is refused
 * as set_null_argument_error() refuses it.  nullptr with an exception.
 */
template <class Object, class T, class Source, class Copy>
PyObject *arena_copy_new(PyTypeObject *type, T *Object::*field, const Source *src, Copy copy) noexcept
{
    PyRef self = PyRef::steal(arena_object_alloc<Object>(type));
    if (!self)
        return nullptr;
    if (src == nullptr)
        return set_null_argument_error();
    auto *obj = reinterpret_cast<Object *>(self.get());
    void *mark = PORT_ArenaMark(obj->arena);
    T *copied = copy(obj->arena, src);
    if (copied == nullptr) {
        PORT_ArenaRelease(obj->arena, mark);
        return set_error_from_nspr();
    }
    PORT_ArenaUnmark(obj->arena, mark);
    obj->*field = copied;
    return self.release();
}

template <class Object>
void arena_object_dealloc(PyObject *self) noexcept
{
    auto *obj = reinterpret_cast<Object *>(self);
    if (obj->arena)
        PORT_FreeArena(obj->arena, PR_FALSE);
    obj->arena = nullptr;
    Py_TYPE(self)->tp_free(self);
}

}  // namespace pkwrap

#endif
