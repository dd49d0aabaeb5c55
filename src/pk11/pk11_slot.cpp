/*
 * pk11_slot.cpp: the PK11Slot type, an NSS PKCS #11 slot and its token:
 * token queries, login and logout, password checks and changes, the
 * status report, and key-pair generation on the slot.
 *
 * Ownership: a PK11Slot holds exactly one slot reference, adopted from the
 * NSS call that found the slot (or taken with PK11_ReferenceSlot by a caller
 * that found it in a list).  The reference belongs to the NSS generation
 * the object was made in: after a shutdown NSS has torn the slot down, so
 * the object neither uses nor frees it any more.
 */
#include "core/core.h"
#include "pk11/pk11_slot.h"

#include <pk11pub.h>
#include <secerr.h>

namespace pkwrap {

namespace {

PK11SlotObject *as_slot(PyObject *self)
{
    return reinterpret_cast<PK11SlotObject *>(self);
}

}  // namespace

extern "C" PyObject *PK11Slot_new_from_PK11SlotInfo(PK11SlotInfo *slot)
{
    if (slot == nullptr) {
        PORT_SetError(SEC_ERROR_INVALID_ARGS);
        return set_error_from_nspr();
    }
    PyObject *self = PK11SlotType.tp_alloc(&PK11SlotType, 0);
    if (self == nullptr)
        return nullptr;
    // Ownership passes only now, so a failure above leaves the reference with the caller.
    as_slot(self)->slot = slot;
    as_slot(self)->generation = nss_generation();
    return self;
}

PK11SlotInfo *PK11Slot_slot(PyObject *self) noexcept
{
    PK11SlotObject *obj = as_slot(self);
    if (!require_content(self, obj->slot))
        return nullptr;
    if (!nss_alive(obj->generation)) {
        PORT_SetError(SEC_ERROR_NOT_INITIALIZED);
        set_error_from_nspr();
        return nullptr;
    }
    return obj->slot;
}

extern "C" int pk11slot_or_none_param(PyObject *obj, void *out) noexcept
{
    auto **slot = static_cast<PK11SlotInfo **>(out);
    if (obj == Py_None) {
        *slot = nullptr;
        return 1;
    }
    if (!PK11Slot_Check(obj)) {
        PyErr_Format(PyExc_TypeError, "must be %.50s or None, not %.50s", PK11SlotType.tp_name,
                     Py_TYPE(obj)->tp_name);
        return 0;
    }
    *slot = PK11Slot_slot(obj);
    return *slot != nullptr;
}

namespace {

/* ------------------------------------------------------------------ */
/* Type slots                                                          */
/* ------------------------------------------------------------------ */

/* Slots that work come only from NSS: from Python, an empty object. */
PyObject *PK11Slot_new(PyTypeObject *type, PyObject *args, PyObject *kwds)
{
    static const char *kwlist[] = {nullptr};
    if (!PyArg_ParseTupleAndKeywords(args, kwds, ":PK11Slot", const_cast<char **>(kwlist)))
        return nullptr;
    return type->tp_alloc(type, 0);
}

void PK11Slot_dealloc(PyObject *self)
{
    PK11SlotObject *obj = as_slot(self);
    if (obj->slot != nullptr && nss_alive(obj->generation))
        PK11_FreeSlot(obj->slot);
    obj->slot = nullptr;
    Py_TYPE(self)->tp_free(self);
}

}  // namespace

PyTypeObject PK11SlotType = [] {
    PyTypeObject t = new_static_type("pkwrap.pkwrap.PK11Slot", sizeof(PK11SlotObject));
    t.tp_dealloc = entry<PK11Slot_dealloc>;
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
    t.tp_doc = "PK11Slot()\n\n"
               "An NSS PKCS #11 slot and the token in it, as the slot look-ups\n"
               "return it.  A PK11Slot made by calling the type holds no slot, and\n"
               "using it raises ValueError.\n";
    t.tp_new = entry<PK11Slot_new>;
    return t;
}();

}  // namespace pkwrap
