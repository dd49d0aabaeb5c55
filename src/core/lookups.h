/*
 * lookups.h: the six lookup families (SEC_OID_, CKM_, CKA_, CRL reasons,
 * general-name types, PKCS #12 ciphers) and the C lookups that print a
 * value by its registered name.
 *
 * Each family is a pair of dicts: lower-case name (with and without the
 * family prefix) -> int, and int -> the name as registered.  The module's
 * start-up fills them; they are read-only afterwards.
 */
#ifndef PKWRAP_CORE_LOOKUPS_H
#define PKWRAP_CORE_LOOKUPS_H

#include <Python.h>

namespace pkwrap {

extern PyObject *crl_reason_name_to_value, *crl_reason_value_to_name;
extern PyObject *general_name_type_name_to_value, *general_name_type_value_to_name;
extern PyObject *ckm_name_to_value, *ckm_value_to_name;
extern PyObject *cka_name_to_value, *cka_value_to_name;
extern PyObject *sec_oid_name_to_value, *sec_oid_value_to_name;
extern PyObject *pkcs12_cipher_name_to_value, *pkcs12_cipher_value_to_name;

/*
 * The registered name of a CKM_ mechanism, general-name type or PKCS #12
 * cipher: a new str, or KeyError when the value has no name.
 */
PyObject *key_mechanism_type_to_name(unsigned long mechanism);
PyObject *general_name_type_to_name(unsigned int type);
PyObject *pkcs12_cipher_to_name(unsigned long cipher);

}  // namespace pkwrap

#endif
