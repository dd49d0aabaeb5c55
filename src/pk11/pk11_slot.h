/*
 * pk11_slot.h: the PK11Slot type (an NSS PKCS #11 slot and the token in
 * it), its C-side constructor and the slot argument converter.
 */
#ifndef PKWRAP_PK11_PK11_SLOT_H
#define PKWRAP_PK11_PK11_SLOT_H

#include <Python.h>
#include <secmodt.h>

#include <pk11pub.h>

#include "core/nss_ref.h"

#include "core/export.h"

namespace pkwrap {

struct PK11SlotObject {
    PyObject_HEAD
    /* one slot reference, owned; empty for PK11Slot() */
    NssRef<PK11SlotInfo, PK11_FreeSlot> slot;
};

extern PyTypeObject PK11SlotType;

inline bool PK11Slot_Check(PyObject *obj) { return PyObject_TypeCheck(obj, &PK11SlotType); }

/*
 * A new PK11Slot that adopts one reference to slot.  On failure, nullptr
 * with an exception set, and the caller still owns the reference.
 * C-interface slot 0 is the type object.
 */
extern "C" PKWRAP_EXPORT PyObject *PK11Slot_new_from_PK11SlotInfo(PK11SlotInfo *slot);

/*
 * The NSS slot of a PK11Slot (borrowed from the object, which must stay
 * alive while the pointer is used), or nullptr with an exception: ValueError
 * "<type> is uninitialized" for an empty object, the stale-object
 * ValueError (core/nss_ref.h) for a slot from before an NSS shutdown.
 */
PK11SlotInfo *PK11Slot_slot(PyObject *self) noexcept;

/*
 * "O&" converter: a PK11Slot (or subclass) stores its NSS slot, None stores
 * nullptr; anything else is TypeError "must be pkwrap.pkwrap.PK11Slot or None, not
 * <type>".  The slot is borrowed from the argument, which the caller's
 * argument tuple keeps alive for the call; an empty or stale PK11Slot is
 * refused as PK11Slot_slot() refuses it.  Acquires nothing.
 * out: PK11SlotInfo **
 */
extern "C" int pk11slot_or_none_param(PyObject *obj, void *out) noexcept;

}  // namespace pkwrap

#endif
