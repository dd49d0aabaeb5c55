/*
 * lookups.cpp: the module functions that turn the values of the lookup
 * families into their names and back, the C lookups other subsystems use
 * to print a value by name, and the fixed descriptions of the reasons NSS
 * gives for disabling a slot.
 *
 * By value, the value-to-name dict gives the name exactly as registered.
 * By name, the caller's str is lower-cased and looked up in the
 * name-to-value dict, which holds every member with and without its family
 * prefix; a miss reports the name in the caller's own spelling.
 */
#include "core/core.h"
#include "core/lookups.h"

#include <cstdio>

namespace pkwrap {

PyObject *crl_reason_name_to_value, *crl_reason_value_to_name;
PyObject *general_name_type_name_to_value, *general_name_type_value_to_name;
PyObject *ckm_name_to_value, *ckm_value_to_name;
PyObject *cka_name_to_value, *cka_value_to_name;
PyObject *sec_oid_name_to_value, *sec_oid_value_to_name;
PyObject *pkcs12_cipher_name_to_value, *pkcs12_cipher_value_to_name;

namespace {

/* ------------------------------------------------------------------ */
/* Shared lookups                                                      */
/* ------------------------------------------------------------------ */

/*
 * value_to_name[py_value] as a new reference.  py_value is the freshly made
 * int for value (null when making it failed); not_found is a printf-style
 * KeyError message taking value.
 */
template <class V>
PyObject *name_for_value(PyObject *value_to_name, PyRef py_value, const char *not_found, V value)
{
    if (!py_value) {
        PyErr_SetString(PyExc_MemoryError, "unable to create object");
        return nullptr;
    }
    PyObject *name = PyDict_GetItemWithError(value_to_name, py_value.get());
    if (name == nullptr) {
        if (!PyErr_Occurred())
            PyErr_Format(PyExc_KeyError, not_found, value);
        return nullptr;
    }
    return Py_NewRef(name);
}

/*
 * name_to_value[name.lower()] as a new reference.  not_found takes the
 * caller's str (%U), so the message keeps the caller's letter case.
 */
PyObject *value_for_name(PyObject *name, PyObject *name_to_value, const char *not_found)
{
    if (!PyUnicode_Check(name)) {
        PyErr_Format(PyExc_TypeError, "must be string, not %.200s", Py_TYPE(name)->tp_name);
        return nullptr;
    }
    PyRef lower = PyRef::steal(PyObject_CallMethod(name, "lower", nullptr));
    if (!lower)
        return nullptr;
    PyObject *value = PyDict_GetItemWithError(name_to_value, lower.get());
    if (value == nullptr) {
        if (!PyErr_Occurred())
            PyErr_Format(PyExc_KeyError, not_found, name);
        return nullptr;
    }
    return Py_NewRef(value);
}

/* The one argument of a by-name function; format is "O:<name in messages>". */
PyObject *name_argument(PyObject *args, const char *format)
{
    PyObject *name = nullptr;
    if (!PyArg_ParseTuple(args, format, &name))
        return nullptr;
    return name;
}

}  // namespace

/* ------------------------------------------------------------------ */
/* C lookups                                                           */
/* ------------------------------------------------------------------ */

PyObject *key_mechanism_type_to_name(unsigned long mechanism)
{
    return name_for_value(ckm_value_to_name, PyRef::steal(PyLong_FromUnsignedLong(mechanism)),
                          "mechanism name not found: %lu", mechanism);
}

PyObject *general_name_type_to_name(unsigned int type)
{
    return name_for_value(general_name_type_value_to_name,
                          PyRef::steal(PyLong_FromUnsignedLong(type)),
                          "GeneralName type name not found: %u", type);
}

PyObject *pkcs12_cipher_to_name(unsigned long cipher)
{
    // Signed in the message: NSS takes ciphers as long (SEC_PKCS12EnableCipher).
    return name_for_value(pkcs12_cipher_value_to_name,
                          PyRef::steal(PyLong_FromUnsignedLong(cipher)),
                          "PKCS12 cipher name not found: %ld", static_cast<long>(cipher));
}

namespace {

/* ------------------------------------------------------------------ */
/* Module functions                                                    */
/* ------------------------------------------------------------------ */

/*
 * The by-value functions read their int with "k": no overflow check, a
 * negative or oversized int wraps, as the value would in C.
 */

PyObject *py_key_mechanism_type_name(PyObject *, PyObject *args)
{
    unsigned long mechanism = 0;
    if (!PyArg_ParseTuple(args, "k:key_mechanism_type_name", &mechanism))
        return nullptr;
    return key_mechanism_type_to_name(mechanism);
}

PyObject *py_key_mechanism_type_from_name(PyObject *, PyObject *args)
{
    PyObject *name = name_argument(args, "O:key_mechanism_type_from_name");
    if (name == nullptr)
        return nullptr;
    return value_for_name(name, ckm_name_to_value, "mechanism name not found: %U");
}

PyObject *py_pk11_attribute_type_name(PyObject *, PyObject *args)
{
    unsigned long type = 0;
    if (!PyArg_ParseTuple(args, "k:pk11_attribute_type_name", &type))
        return nullptr;
    return name_for_value(cka_value_to_name, PyRef::steal(PyLong_FromUnsignedLong(type)),
                          "attribute type name not found: %lu", type);
}

PyObject *py_pk11_attribute_type_from_name(PyObject *, PyObject *args)
{
    PyObject *name = name_argument(args, "O:pk11_attribute_type_from_name");
    if (name == nullptr)
        return nullptr;
    return value_for_name(name, cka_name_to_value, "attribute name not found: %U");
}

PyObject *py_cert_crl_reason_name(PyObject *, PyObject *args)
{
    unsigned long value = 0;
    if (!PyArg_ParseTuple(args, "k:crl_reason_name", &value))
        return nullptr;
    // CERTCRLEntryReasonCode is a C enum: only the low 32 bits count.
    unsigned int reason = static_cast<unsigned int>(value);
    return name_for_value(crl_reason_value_to_name, PyRef::steal(PyLong_FromUnsignedLong(reason)),
                          "CRL reason name not found: %u", reason);
}

PyObject *py_cert_crl_reason_from_name(PyObject *, PyObject *args)
{
    PyObject *name = name_argument(args, "O:crl_reason_from_name");
    if (name == nullptr)
        return nullptr;
    return value_for_name(name, crl_reason_name_to_value, "CRL reason name not found: %U");
}

PyObject *py_cert_general_name_type_name(PyObject *, PyObject *args)
{
    unsigned long value = 0;
    if (!PyArg_ParseTuple(args, "k:general_name_type_name", &value))
        return nullptr;
    // CERTGeneralNameType is a C enum: only the low 32 bits count.
    return general_name_type_to_name(static_cast<unsigned int>(value));
}

PyObject *py_cert_general_name_type_from_name(PyObject *, PyObject *args)
{
    PyObject *name = name_argument(args, "O:general_name_type_from_name");
    if (name == nullptr)
        return nullptr;
    return value_for_name(name, general_name_type_name_to_value,
                          "GeneralName type name not found: %U");
}

/* Why NSS disabled a slot: its name and description, by value. */
struct DisabledReason {
    unsigned int value;
    const char *name;
    const char *description;
};

constexpr DisabledReason disabled_reasons[] = {
    {PK11_DIS_NONE, "PK11_DIS_NONE", "no reason"},
    {PK11_DIS_USER_SELECTED, "PK11_DIS_USER_SELECTED", "user disabled"},
    {PK11_DIS_COULD_NOT_INIT_TOKEN, "PK11_DIS_COULD_NOT_INIT_TOKEN", "could not initialize token"},
    {PK11_DIS_TOKEN_VERIFY_FAILED, "PK11_DIS_TOKEN_VERIFY_FAILED", "could not verify token"},
    {PK11_DIS_TOKEN_NOT_PRESENT, "PK11_DIS_TOKEN_NOT_PRESENT", "token not present"},
};

/*
 * The name (or description) of the reason in the one int argument, whose
 * low 32 bits count; "unknown(0x9)" for a reason NSS has not defined.
 */
PyObject *disabled_reason_text(PyObject *args, const char *format, bool describe)
{
    unsigned long value = 0;
    if (!PyArg_ParseTuple(args, format, &value))
        return nullptr;
    unsigned int reason = static_cast<unsigned int>(value);
    for (const DisabledReason &r : disabled_reasons)
        if (r.value == reason)
            return PyUnicode_FromString(describe ? r.description : r.name);
    char text[32];
    std::snprintf(text, sizeof text, "unknown(%#x)", reason);
    return PyUnicode_FromString(text);
}

PyObject *py_pk11_disabled_reason_str(PyObject *, PyObject *args)
{
    return disabled_reason_text(args, "k:pk11_disabled_reason_str", true);
}

PyObject *py_pk11_disabled_reason_name(PyObject *, PyObject *args)
{
    return disabled_reason_text(args, "k:pk11_disabled_reason_name", false);
}

PyObject *py_pkcs12_cipher_name(PyObject *, PyObject *args)
{
    unsigned long cipher = 0;
    if (!PyArg_ParseTuple(args, "k:pkcs12_cipher_name", &cipher))
        return nullptr;
    return pkcs12_cipher_to_name(cipher);
}

PyObject *py_pkcs12_cipher_from_name(PyObject *, PyObject *args)
{
    PyObject *name = name_argument(args, "O:pkcs12_cipher_from_name");
    if (name == nullptr)
        return nullptr;
    return value_for_name(name, pkcs12_cipher_name_to_value, "PKCS12 cipher name not found: %U");
}

}  // namespace

/* ------------------------------------------------------------------ */
/* Method table                                                        */
/* ------------------------------------------------------------------ */

PyMethodDef lookup_methods[] = {
    {"key_mechanism_type_name", py_key_mechanism_type_name, METH_VARARGS,
     "key_mechanism_type_name(mechanism) -> str\n\n"
     ":Parameters:\n"
     "    mechanism : int\n"
     "        a key mechanism constant (CKM_*)\n\n"
     "Returns the name of the key mechanism constant, e.g. \"CKM_RSA_PKCS\".\n"},
    {"key_mechanism_type_from_name", py_key_mechanism_type_from_name, METH_VARARGS,
     "key_mechanism_type_from_name(name) -> int\n\n"
     ":Parameters:\n"
     "    name : str\n"
     "        the name of a key mechanism constant, in any letter case,\n"
     "        with or without the CKM_ prefix\n\n"
     "Returns the value of the key mechanism constant (CKM_*).\n"},
    {"pk11_attribute_type_name", py_pk11_attribute_type_name, METH_VARARGS,
     "pk11_attribute_type_name(type) -> str\n\n"
     ":Parameters:\n"
     "    type : int\n"
     "        a PK11 attribute type constant (CKA_*)\n\n"
     "Returns the name of the PK11 attribute type constant, e.g. \"CKA_LABEL\".\n"},
    {"pk11_attribute_type_from_name", py_pk11_attribute_type_from_name, METH_VARARGS,
     "pk11_attribute_type_from_name(name) -> int\n\n"
     ":Parameters:\n"
     "    name : str\n"
     "        the name of a PK11 attribute type constant, in any letter case,\n"
     "        with or without the CKA_ prefix\n\n"
     "Returns the value of the PK11 attribute type constant (CKA_*).\n"},
    {"cert_crl_reason_name", py_cert_crl_reason_name, METH_VARARGS,
     "cert_crl_reason_name(reason) -> str\n\n"
     ":Parameters:\n"
     "    reason : int\n"
     "        a CRL entry reason constant (crlEntry*)\n\n"
     "Returns the name of the CRL entry reason constant,\n"
     "e.g. \"crlEntryReasonKeyCompromise\".\n"},
    {"cert_crl_reason_from_name", py_cert_crl_reason_from_name, METH_VARARGS,
     "cert_crl_reason_from_name(name) -> int\n\n"
     ":Parameters:\n"
     "    name : str\n"
     "        the name of a CRL entry reason constant, in any letter case,\n"
     "        with or without the crlEntry prefix\n\n"
     "Returns the value of the CRL entry reason constant (crlEntry*).\n"},
    {"cert_general_name_type_name", py_cert_general_name_type_name, METH_VARARGS,
     "cert_general_name_type_name(type) -> str\n\n"
     ":Parameters:\n"
     "    type : int\n"
     "        a general name type constant (cert*)\n\n"
     "Returns the name of the general name type constant, e.g. \"certDNSName\".\n"},
    {"cert_general_name_type_from_name", py_cert_general_name_type_from_name, METH_VARARGS,
     "cert_general_name_type_from_name(name) -> int\n\n"
     ":Parameters:\n"
     "    name : str\n"
     "        the name of a general name type constant, in any letter case,\n"
     "        with or without the cert prefix\n\n"
     "Returns the value of the general name type constant (cert*).\n"},
    {"pk11_disabled_reason_str", py_pk11_disabled_reason_str, METH_VARARGS,
     "pk11_disabled_reason_str(reason) -> str\n\n"
     ":Parameters:\n"
     "    reason : int\n"
     "        a slot disabled reason constant (PK11_DIS_*)\n\n"
     "Returns a short description of why a slot was disabled,\n"
     "e.g. \"token not present\".\n"},
    {"pk11_disabled_reason_name", py_pk11_disabled_reason_name, METH_VARARGS,
     "pk11_disabled_reason_name(reason) -> str\n\n"
     ":Parameters:\n"
     "    reason : int\n"
     "        a slot disabled reason constant (PK11_DIS_*)\n\n"
     "Returns the name of the slot disabled reason constant,\n"
     "e.g. \"PK11_DIS_TOKEN_NOT_PRESENT\".\n"},
    {"pkcs12_cipher_name", py_pkcs12_cipher_name, METH_VARARGS,
     "pkcs12_cipher_name(cipher) -> str\n\n"
     ":Parameters:\n"
     "    cipher : int\n"
     "        a PKCS12 cipher constant (PKCS12_*)\n\n"
     "Returns the name of the PKCS12 cipher constant, e.g. \"PKCS12_DES_EDE3_168\".\n"},
    {"pkcs12_cipher_from_name", py_pkcs12_cipher_from_name, METH_VARARGS,
     "pkcs12_cipher_from_name(name) -> int\n\n"
     ":Parameters:\n"
     "    name : str\n"
     "        the name of a PKCS12 cipher constant, in any letter case,\n"
     "        with or without the PKCS12_ prefix\n\n"
     "Returns the value of the PKCS12 cipher constant (PKCS12_*).\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace pkwrap
