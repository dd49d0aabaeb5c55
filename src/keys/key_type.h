/*
 * key_type.h: the display names of NSS key types, shared by PublicKey's
 * attributes, its rendering and its error messages.
 */
#ifndef PKWRAP_KEYS_KEY_TYPE_H
#define PKWRAP_KEYS_KEY_TYPE_H

#include <Python.h>

namespace pkwrap {

/* "RSA", "Elliptic Curve", ... or "unknown(0x7)" as a new str; nullptr with MemoryError. */
PyObject *key_type_to_str(int key_type) noexcept;

}  // namespace pkwrap

#endif
