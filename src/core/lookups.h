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

#include <cstddef>

namespace pkwrap {

extern PyObject *crl_reason_name_to_value, *crl_reason_value_to_name;
extern PyObject *general_name_type_name_to_value, *general_name_type_value_to_name;
extern PyObject *ckm_name_to_value, *ckm_value_to_name;
extern PyObject *cka_name_to_value, *cka_value_to_name;
extern PyObject *sec_oid_name_to_value, *sec_oid_value_to_name;
extern PyObject *pkcs12_cipher_name_to_value, *pkcs12_cipher_value_to_name;

/*
 * How a family's by-value function reads the int it is given ("k": no
 * overflow check, a negative or oversized int wraps as it would in C) and
 * prints a value that has no name.
 */
enum class ValueForm {
    Unsigned,  /* the whole unsigned long, printed unsigned */
    Low32,     /* a C enum: only the low 32 bits count */
    Signed,    /* the whole unsigned long, printed as NSS's signed long */
};

/*
 * One lookup family: its prefix and dicts, and the pair of module functions
 * over them (by value, by name) with their docstrings, argument formats
 * ("k:<name in messages>", "O:<name in messages>") and the KeyError texts,
 * which the missing value or name follows.  SEC_OID_ has no functions here
 * (its are the OID functions of items/oid.cpp): its function fields are null.
 */
struct LookupFamily {
    const char *prefix = nullptr;
    PyObject **name_to_value = nullptr;
    PyObject **value_to_name = nullptr;

    const char *by_value_name = nullptr;
    const char *by_value_args = nullptr;
    const char *by_value_doc = nullptr;
    ValueForm value_form = ValueForm::Unsigned;
    const char *value_missing = nullptr;

    const char *by_name_name = nullptr;
    const char *by_name_args = nullptr;
    const char *by_name_doc = nullptr;
    const char *name_missing = nullptr;
};

enum LookupFamilyId : std::size_t {
    CrlReasonFamily,
    GeneralNameTypeFamily,
    CkmFamily,
    CkaFamily,
    SecOidFamily,
    Pkcs12CipherFamily,
    LookupFamilyCount
};

extern const LookupFamily lookup_families[LookupFamilyCount];

/*
 * The registered name of a CKM_ mechanism, general-name type or PKCS #12
 * cipher: a new str, or KeyError when the value has no name.
 */
PyObject *key_mechanism_type_to_name(unsigned long mechanism) noexcept;
PyObject *general_name_type_to_name(unsigned int type) noexcept;
PyObject *pkcs12_cipher_to_name(unsigned long cipher) noexcept;

}  // namespace pkwrap

#endif
