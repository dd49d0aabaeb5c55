/*
 * distnames.cpp: lists of CA distinguished names between NSS's
 * CERTDistNames and Python sequences of SecItem.
 *
 * The record and every name live in one arena; CERT_FreeDistNames frees
 * that arena, and so the whole record.
 */
#include "certs/distnames.h"

#include "core/core.h"
#include "items/sec_item.h"

#include <secitem.h>

namespace pkwrap {

namespace {
constexpr unsigned long distnames_arena_chunk = 2048;
}

extern "C" PyObject *cert_distnames_new_from_CERTDistNames(const CERTDistNames *names) noexcept
{
    PyRef tuple = PyRef::steal(PyTuple_New(names->nnames));
    if (!tuple)
        return nullptr;
    for (int i = 0; i < names->nnames; ++i) {
        PyObject *item = SecItem_new_from_SECItem(&names->names[i], KindDerName);
        if (item == nullptr)
            return nullptr;
        PyTuple_SET_ITEM(tuple.get(), i, item);
    }
    return tuple.release();
}

extern "C" CERTDistNames *cert_distnames_as_CERTDistNames(PyObject *sequence) noexcept
{
    if (!PyList_Check(sequence) && !PyTuple_Check(sequence)) {
        PyErr_SetString(PyExc_TypeError, "cert distnames must be a list or tuple");
        return nullptr;
    }
    // A snapshot: the checks below run no Python code, but a list's items
    // are held by the tuple whatever happens to the list.
    PyRef items = PyRef::steal(PySequence_Tuple(sequence));
    if (!items)
        return nullptr;
    Py_ssize_t n = PyTuple_GET_SIZE(items.get());
    if (n > INT_MAX) {
        PyErr_SetString(PyExc_OverflowError, "too many distinguished names");
        return nullptr;
    }

    ArenaPtr arena(PORT_NewArena(distnames_arena_chunk));
    if (!arena) {
        set_error_from_nspr();
        return nullptr;
    }
    auto *names = PORT_ArenaZNew(arena.get(), CERTDistNames);
    if (names == nullptr) {
        PyErr_NoMemory();
        return nullptr;
    }
    names->arena = arena.get();
    names->head = nullptr;
    names->nnames = static_cast<int>(n);
    names->names = nullptr;
    if (n == 0) {
        arena.release();
        return names;
    }
    names->names = PORT_ArenaZNewArray(arena.get(), SECItem, n);
    if (names->names == nullptr) {
        PyErr_NoMemory();
        return nullptr;
    }
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *item = PyTuple_GET_ITEM(items.get(), i);
        if (!SecItem_Check(item) || reinterpret_cast<SecItemObject *>(item)->kind != KindDerName) {
            PyErr_Format(PyExc_TypeError, "item must be a %s containing a DistName",
                         SecItemType.tp_name);
            return nullptr;
        }
        if (SECITEM_CopyItem(arena.get(), &names->names[i], SecItem_item(item)) != SECSuccess) {
            set_error_from_nspr();
            return nullptr;
        }
    }
    arena.release();
    return names;
}

}  // namespace pkwrap
