/*
 * mechanisms.h: what the PKCS #11 calls share: the check that an NSS
 * object is still from the running NSS, the SecItem-or-None parameter
 * argument, the mechanism's name as renderings show it, and the module
 * functions that build mechanism parameters and
 * translate between mechanisms and algorithm tags (mechanism_methods).
 */
#ifndef PKWRAP_PK11_MECHANISMS_H
#define PKWRAP_PK11_MECHANISMS_H

#include <Python.h>
#include <pkcs11t.h>

#include <cstdint>

#include "core/nss_state.h"
#include "items/item_params.h"

namespace pkwrap {

/* require_live's refusal: NSPRError SEC_ERROR_NOT_INITIALIZED, and false. */
bool refuse_dead_reference() noexcept;

/*
 * True while NSS runs in the generation an object's NSS reference was made
 * in; otherwise false with NSPRError SEC_ERROR_NOT_INITIALIZED (the
 * reference went with that NSS and must not be used).  Inline: every
 * operation on a context or key checks it.
 */
inline bool require_live(std::uint64_t generation) noexcept
{
    return nss_alive(generation) || refuse_dead_reference();
}

/*
 * "O&" converter for sec_param and iv arguments: a SecItem (or subclass),
 * or None.  A SecItem is held through a buffer export for the rest of the
 * call, so that Python code NSS runs meanwhile (a password callback, another
 * thread while the GIL is released) cannot replace the octets NSS reads;
 * None fills no record.  Anything else is TypeError "must be
 * pkwrap.pkwrap.SecItem or None, not <type>".  Returns Py_CLEANUP_SUPPORTED;
 * after a successful parse the caller owns the record (SecItemParamPtr).
 */
extern "C" int secitem_or_none_param(PyObject *obj, SecItemParam **param) noexcept;

/* The item a record lends NSS: its view, or nullptr for None. */
inline SECItem *param_item(const SecItemParamPtr &param) noexcept
{
    return param ? &param->item : nullptr;
}

/*
 * The buffer-export hold of one SecItem argument parsed with "O!", as
 * secitem_or_none_param holds it; false with an exception.
 */
bool hold_secitem(PyObject *secitem, SecItemParamPtr &out) noexcept;

/*
 * The mechanism's registered CKM_ name, or "unknown(0x...)" for a mechanism
 * outside the table (AES-GCM, AES key wrap, vendor mechanisms), so that a
 * rendering of a key or slot holding one still succeeds.  nullptr only
 * with an exception other than the lookup's KeyError.
 */
PyObject *mechanism_display_name(CK_MECHANISM_TYPE mechanism) noexcept;

}  // namespace pkwrap

#endif
