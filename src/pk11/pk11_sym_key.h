/*
 * pk11_sym_key.h: the PK11SymKey type (an NSS symmetric key), its C-side
 * constructors and the PK11SymKey-or-None argument converter.
 */
#ifndef PKWRAP_PK11_PK11_SYM_KEY_H
#define PKWRAP_PK11_PK11_SYM_KEY_H

#include <Python.h>
#include <pk11pub.h>

#include <cstdint>

#include "core/nss_owners.h"

namespace pkwrap {

struct PK11SymKeyObject {
    PyObject_HEAD
    PK11SymKey *key;          /* owned; never null once made */
    std::uint64_t generation; /* NSS generation the key belongs to */
    bool has_password;        /* key carries a password SecItem as NSS user data */
};

extern PyTypeObject PK11SymKeyType;

inline bool PK11SymKey_Check(PyObject *obj) { return PyObject_TypeCheck(obj, &PK11SymKeyType); }

/*
 * A new PK11SymKey owning the key an NSS call made.  It takes the key in
 * every case: NSPRError when the call made none, and the key freed on any
 * failure.  The key's pin argument (the user-data tuple of the call, or the
 * one it inherited from the key it was made from) stays referenced as long
 * as NSS keeps the key.
 */
PyObject *PK11SymKey_new_from_PK11SymKey(SymKeyPtr key) noexcept;

/*
 * A new PK11SymKey for a key NSS derived from password (pbe_key_gen): a
 * SecItem copy of the password is attached to the key as its NSS user data,
 * where get_pbe_crypto_mechanism finds it again.  Takes key in every case:
 * on failure (nullptr with an exception) the key has been freed.
 */
PyObject *PK11SymKey_new_with_password(PK11SymKey *key, const SECItem *password) noexcept;

/*
 * A new PK11SymKey that adopts key, only on success: after a nullptr return
 * the caller still owns it (the C interface's rule).  A key with NSS user
 * data of its own keeps it untouched; one without gets its pin argument
 * (PK11_GetWindow), which must then be nullptr or a tuple, referenced as
 * PK11SymKey_new_from_PK11SymKey does.
 */
PyObject *PK11SymKey_adopt(PK11SymKey *key) noexcept;

/*
 * The NSS key of a PK11SymKey, borrowed from the object, or nullptr with
 * NSPRError SEC_ERROR_NOT_INITIALIZED when the key is from before an NSS
 * shutdown.
 */
PK11SymKey *PK11SymKey_key(PyObject *self) noexcept;

/*
 * The password attached by PK11SymKey_new_with_password (owned by the key),
 * or nullptr with ValueError "sym_key has no password attached; it must come
 * from pbe_key_gen".
 */
const SECItem *PK11SymKey_password(PyObject *self) noexcept;

/*
 * "O&" converter: a PK11SymKey stores its NSS key, None stores nullptr;
 * anything else is TypeError "must be pkwrap.pkwrap.PK11SymKey or None, not
 * <type>".  The key is borrowed from the argument, which the argument tuple
 * keeps alive for the call.  Acquires nothing.
 */
extern "C" int symkey_or_none_param(PyObject *obj, PK11SymKey **key) noexcept;

}  // namespace pkwrap

#endif
