/*
 * lookups.cpp: the lookup families' table, the module functions that turn
 * their values into names and back, the C lookups other subsystems use to
 * print a value by name, and the fixed descriptions of the reasons NSS
 * gives for disabling a slot.
 *
 * By value, the value-to-name dict gives the name exactly as registered.
 * By name, the caller's str is lower-cased and looked up in the
 * name-to-value dict, which holds every member with and without its family
 * prefix; a miss reports the name in the caller's own spelling.
 *
 * Every family's pair of functions is the same two templates instantiated
 * on the family's row; the row holds everything that differs.
 */
#include "core/core.h"
#include "core/lookups.h"
#include "core/function_tables.h"

#include <cstdio>

namespace pkwrap {

// These pointers have static storage, so they start out null and get their dicts later. The rows
// of lookup_families store the addresses of the pointers, not the dicts, which lets the table be
// constexpr although no dict exists at compile time. A lookup dereferences the address when it
// runs, so the dicts must be in place before the first call.
PyObject *crl_reason_name_to_value, *crl_reason_value_to_name;
PyObject *general_name_type_name_to_value, *general_name_type_value_to_name;
PyObject *ckm_name_to_value, *ckm_value_to_name;
PyObject *cka_name_to_value, *cka_value_to_name;
PyObject *sec_oid_name_to_value, *sec_oid_value_to_name;
PyObject *pkcs12_cipher_name_to_value, *pkcs12_cipher_value_to_name;

/* ------------------------------------------------------------------ */
/* The families                                                        */
/* ------------------------------------------------------------------ */

/* In LookupFamilyId order. */
constexpr LookupFamily lookup_families[LookupFamilyCount] = {
    /* CrlReasonFamily */
    {
        .prefix = "crlEntry",
        .name_to_value = &crl_reason_name_to_value,
        .value_to_name = &crl_reason_value_to_name,
        .by_value_name = "cert_crl_reason_name",
        .by_value_args = "k:crl_reason_name",
        .by_value_doc =
            "cert_crl_reason_name(reason) -> str\n\n"
            ":Parameters:\n"
            "    reason : int\n"
            "        a CRL entry reason constant (crlEntry*)\n\n"
            "Returns the name of the CRL entry reason constant,\n"
            "e.g. \"crlEntryReasonKeyCompromise\".\n",
        .value_form = ValueForm::Low32,
        .value_missing = "CRL reason name not found: ",
        .by_name_name = "cert_crl_reason_from_name",
        .by_name_args = "O:crl_reason_from_name",
        .by_name_doc =
            "cert_crl_reason_from_name(name) -> int\n\n"
            ":Parameters:\n"
            "    name : str\n"
            "        the name of a CRL entry reason constant, in any letter case,\n"
            "        with or without the crlEntry prefix\n\n"
            "Returns the value of the CRL entry reason constant (crlEntry*).\n",
        .name_missing = "CRL reason name not found: ",
    },
    /* GeneralNameTypeFamily */
    {
        .prefix = "cert",
        .name_to_value = &general_name_type_name_to_value,
        .value_to_name = &general_name_type_value_to_name,
        .by_value_name = "cert_general_name_type_name",
        .by_value_args = "k:general_name_type_name",
        .by_value_doc =
            "cert_general_name_type_name(type) -> str\n\n"
            ":Parameters:\n"
            "    type : int\n"
            "        a general name type constant (cert*)\n\n"
            "Returns the name of the general name type constant, e.g. \"certDNSName\".\n",
        .value_form = ValueForm::Low32,
        .value_missing = "GeneralName type name not found: ",
        .by_name_name = "cert_general_name_type_from_name",
        .by_name_args = "O:general_name_type_from_name",
        .by_name_doc =
            "cert_general_name_type_from_name(name) -> int\n\n"
            ":Parameters:\n"
            "    name : str\n"
            "        the name of a general name type constant, in any letter case,\n"
            "        with or without the cert prefix\n\n"
            "Returns the value of the general name type constant (cert*).\n",
        .name_missing = "GeneralName type name not found: ",
    },
    /* CkmFamily */
    {
        .prefix = "CKM_",
        .name_to_value = &ckm_name_to_value,
        .value_to_name = &ckm_value_to_name,
        .by_value_name = "key_mechanism_type_name",
        .by_value_args = "k:key_mechanism_type_name",
        .by_value_doc =
            "key_mechanism_type_name(mechanism) -> str\n\n"
            ":Parameters:\n"
            "    mechanism : int\n"
            "        a key mechanism constant (CKM_*)\n\n"
            "Returns the name of the key mechanism constant, e.g. \"CKM_RSA_PKCS\".\n",
        .value_form = ValueForm::Unsigned,
        .value_missing = "mechanism name not found: ",
        .by_name_name = "key_mechanism_type_from_name",
        .by_name_args = "O:key_mechanism_type_from_name",
        .by_name_doc =
            "key_mechanism_type_from_name(name) -> int\n\n"
            ":Parameters:\n"
            "    name : str\n"
            "        the name of a key mechanism constant, in any letter case,\n"
            "        with or without the CKM_ prefix\n\n"
            "Returns the value of the key mechanism constant (CKM_*).\n",
        .name_missing = "mechanism name not found: ",
    },
    /* CkaFamily */
    {
        .prefix = "CKA_",
        .name_to_value = &cka_name_to_value,
        .value_to_name = &cka_value_to_name,
        .by_value_name = "pk11_attribute_type_name",
        .by_value_args = "k:pk11_attribute_type_name",
        .by_value_doc =
            "pk11_attribute_type_name(type) -> str\n\n"
            ":Parameters:\n"
            "    type : int\n"
            "        a PK11 attribute type constant (CKA_*)\n\n"
            "Returns the name of the PK11 attribute type constant, e.g. \"CKA_LABEL\".\n",
        .value_form = ValueForm::Unsigned,
        .value_missing = "attribute type name not found: ",
        .by_name_name = "pk11_attribute_type_from_name",
        .by_name_args = "O:pk11_attribute_type_from_name",
        .by_name_doc =
            "pk11_attribute_type_from_name(name) -> int\n\n"
            ":Parameters:\n"
            "    name : str\n"
            "        the name of a PK11 attribute type constant, in any letter case,\n"
            "        with or without the CKA_ prefix\n\n"
            "Returns the value of the PK11 attribute type constant (CKA_*).\n",
        .name_missing = "attribute name not found: ",
    },
    /* SecOidFamily */
    {
        .prefix = "SEC_OID_",
        .name_to_value = &sec_oid_name_to_value,
        .value_to_name = &sec_oid_value_to_name,
    },
    /* Pkcs12CipherFamily */
    {
        .prefix = "PKCS12_",
        .name_to_value = &pkcs12_cipher_name_to_value,
        .value_to_name = &pkcs12_cipher_value_to_name,
        .by_value_name = "pkcs12_cipher_name",
        .by_value_args = "k:pkcs12_cipher_name",
        .by_value_doc =
            "pkcs12_cipher_name(cipher) -> str\n\n"
            ":Parameters:\n"
            "    cipher : int\n"
            "        a PKCS12 cipher constant (PKCS12_*)\n\n"
            "Returns the name of the PKCS12 cipher constant, e.g. \"PKCS12_DES_EDE3_168\".\n",
        .value_form = ValueForm::Signed,
        .value_missing = "PKCS12 cipher name not found: ",
        .by_name_name = "pkcs12_cipher_from_name",
        .by_name_args = "O:pkcs12_cipher_from_name",
        .by_name_doc =
            "pkcs12_cipher_from_name(name) -> int\n\n"
            ":Parameters:\n"
            "    name : str\n"
            "        the name of a PKCS12 cipher constant, in any letter case,\n"
            "        with or without the PKCS12_ prefix\n\n"
            "Returns the value of the PKCS12 cipher constant (PKCS12_*).\n",
        .name_missing = "PKCS12 cipher name not found: ",
    },
};

namespace {

/* ------------------------------------------------------------------ */
/* Shared lookups                                                      */
/* ------------------------------------------------------------------ */

/* value_to_name[value] as a new reference, value read as the family reads it. */
PyObject *name_for_value(const LookupFamily &family, unsigned long value) noexcept
{
    // Narrowed before the key is built, so that the dict lookup and the KeyError text see the same
    // number. Where unsigned long has 64 bits, 0x100000001 becomes 1 and finds whatever is
    // registered under 1; -1 from Python arrives as all one bits and becomes 4294967295.
    if (family.value_form == ValueForm::Low32)
        value = static_cast<unsigned int>(value);
    // The key is built unsigned for every ValueForm, Signed included: the form changes how a
    // missing value is printed, while only Low32 changes what is looked up.
    PyRef key = PyRef::steal(PyLong_FromUnsignedLong(value));
    // A null key means the int could not be created; the exception is already set and is passed
    // on.
    if (!key)
        return nullptr;
    // Left unset here and read only when the lookup reports a hit.
    PyObject *name;
    // Three outcomes: above zero is a hit, and name goes to the caller as a new reference; below
    // zero is an error in the lookup itself, returned as nullptr without covering it with a
    // KeyError; zero is a plain miss and falls through to the messages below.
    if (int found = dict_get_item_ref(*family.value_to_name, key.get(), &name); found != 0)
        return found > 0 ? name : nullptr;
    // PyErr_Format sets the exception and returns null, so each case is also the function's
    // failure return. The format has to match the form: the same all-ones argument is reported as
    // the largest unsigned long under Unsigned, as 4294967295 under Low32 and as -1 under Signed.
    switch (family.value_form) {
    case ValueForm::Unsigned:
        return PyErr_Format(PyExc_KeyError, "%s%lu", family.value_missing, value);
    // value was already cut to 32 bits above; the cast here only gives the variadic call the type
    // that %u expects.
    case ValueForm::Low32:
        return PyErr_Format(PyExc_KeyError, "%s%u", family.value_missing,
                            static_cast<unsigned int>(value));
    // For example, pkcs12_cipher_name(-1) looks up the largest unsigned long, and if that has no
    // name the message ends in -1, the number the caller wrote.
    case ValueForm::Signed:
        // NSS takes these as long (SEC_PKCS12EnableCipher).
        return PyErr_Format(PyExc_KeyError, "%s%ld", family.value_missing,
                            static_cast<long>(value));
    }
    // Each enumerator above returns, so control gets here only if value_form holds something
    // outside the enum.
    return nullptr;
}

/* name_to_value[name.lower()] as a new reference; a miss names the caller's str. */
PyObject *value_for_name(const LookupFamily &family, PyObject *name) noexcept
{
    // The "O" format lets any object through, so the type is checked here, before lower_case()
    // sees it. Subclasses of str pass. The precision in %.200s bounds how much of a long type name
    // enters the message.
    if (!PyUnicode_Check(name)) {
        PyErr_Format(PyExc_TypeError, "must be string, not %.200s", Py_TYPE(name)->tp_name);
        return nullptr;
    }
    // Only the lower-cased copy is used as the key, and PyRef drops it on every return path. With
    // the CKM_ family, "CKM_RSA_PKCS" becomes "ckm_rsa_pkcs" and "Rsa_Pkcs" becomes "rsa_pkcs";
    // both are keys of the same mechanism, since names are stored with and without the prefix.
    PyRef lower = PyRef::steal(lower_case(name));
    if (!lower)
        return nullptr;
    // Same protocol as in name_for_value(): positive is a hit returned as a new reference,
    // negative an error already set, zero a miss.
    PyObject *value;
    if (int found = dict_get_item_ref(*family.name_to_value, lower.get(), &value); found != 0)
        return found > 0 ? value : nullptr;
    // Formats name and not lower, so the user sees the spelling they passed in.
    return PyErr_Format(PyExc_KeyError, "%s%U", family.name_missing, name);
}

/* ------------------------------------------------------------------ */
/* Module functions                                                    */
/* ------------------------------------------------------------------ */

template <LookupFamilyId Id>
PyObject *py_name_for_value(PyObject *, PyObject *args) noexcept
{
    // Id is a template argument because a PyCFunction has no room for a row index: each
    // instantiation is a separate function bound to one row.
    const LookupFamily &family = lookup_families[Id];
    // "k" stores an unsigned long through the pointer, so this variable must keep exactly that
    // type, also for families that use only 32 bits.
    unsigned long value = 0;
    if (!PyArg_ParseTuple(args, family.by_value_args, &value))
        return nullptr;
    return name_for_value(family, value);
}

// The by-name twin of py_name_for_value(). It only unpacks the argument; the type check, the
// lower-casing and the miss message are in value_for_name().
template <LookupFamilyId Id>
PyObject *py_value_for_name(PyObject *, PyObject *args) noexcept
{
    const LookupFamily &family = lookup_families[Id];
    // "O" gives a borrowed reference, kept alive by the args tuple for the length of the call, so
    // nothing is released here.
    PyObject *name = nullptr;
    if (!PyArg_ParseTuple(args, family.by_name_args, &name))
        return nullptr;
    return value_for_name(family, name);
}

// Builds one row of lookup_methods from the family's row. The name and docstring pointers are
// taken over as they are, which works because they point to string literals that last as long as
// the process.
template <LookupFamilyId Id>
constexpr PyMethodDef by_value_method()
{
    // A family without module functions leaves this field null. Without the assertion,
    // instantiating the template for SecOidFamily would put a null name in lookup_methods, which
    // Python reads as the end of the table, hiding every function after it.
    static_assert(lookup_families[Id].by_value_name != nullptr);
    return {lookup_families[Id].by_value_name, entry<py_name_for_value<Id>>, METH_VARARGS,
            lookup_families[Id].by_value_doc};
}

template <LookupFamilyId Id>
constexpr PyMethodDef by_name_method()
{
    // The same guard for the by-name half, checked separately because the two names are
    // independent fields.
    static_assert(lookup_families[Id].by_name_name != nullptr);
    return {lookup_families[Id].by_name_name, entry<py_value_for_name<Id>>, METH_VARARGS,
            lookup_families[Id].by_name_doc};
}

/* Why NSS disabled a slot: its name and description, by value. */
struct DisabledReason {
    // Unsigned int, the width to which disabled_reason_text() cuts its argument, so the two
    // compare without conversion.
    unsigned int value;
    const char *name;
    const char *description;
};

// Searched from the front by disabled_reason_text(), so order does not affect the result as long
// as the values differ. A reason added here is picked up by both module functions; one left out is
// reported as unknown.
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
PyObject *disabled_reason_text(PyObject *args, const char *format, bool describe) noexcept
{
    unsigned long value = 0;
    if (!PyArg_ParseTuple(args, format, &value))
        return nullptr;
    // Drops the high bits, so 0x100000009 is treated as 9 where unsigned long has 64 bits. No
    // range error is raised.
    unsigned int reason = static_cast<unsigned int>(value);
    for (const DisabledReason &r : disabled_reasons)
        if (r.value == reason)
            return PyUnicode_FromString(describe ? r.description : r.name);
    // The longest text is "unknown(0xffffffff)": 19 characters and the terminator, 20 bytes in
    // all, so 32 is enough for any 32-bit reason.
    char text[32];
    // Unlike the lookup families, which raise KeyError, an undefined reason still gives a str.
    std::snprintf(text, sizeof text, "unknown(%#x)", reason);
    return PyUnicode_FromString(text);
}

// The text after the colon in the format is the function name Python puts in argument errors,
// which is why each wrapper passes its own format.
PyObject *py_pk11_disabled_reason_str(PyObject *, PyObject *args) noexcept
{
    return disabled_reason_text(args, "k:pk11_disabled_reason_str", true);
}

PyObject *py_pk11_disabled_reason_name(PyObject *, PyObject *args) noexcept
{
    return disabled_reason_text(args, "k:pk11_disabled_reason_name", false);
}

}  // namespace

/* ------------------------------------------------------------------ */
/* C lookups                                                           */
/* ------------------------------------------------------------------ */

PyObject *key_mechanism_type_to_name(unsigned long mechanism) noexcept
{
    // Shares the row with key_mechanism_type_name(), so C callers and Python callers get the same
    // name and the same KeyError. The GIL must be held, as for the other two C lookups, because
    // dicts and the exception state are touched.
    return name_for_value(lookup_families[CkmFamily], mechanism);
}

PyObject *general_name_type_to_name(unsigned int type) noexcept
{
    // type widens to unsigned long without changing, and the Low32 narrowing in name_for_value()
    // then has no effect.
    return name_for_value(lookup_families[GeneralNameTypeFamily], type);
}

PyObject *pkcs12_cipher_to_name(unsigned long cipher) noexcept
{
    // Takes the cipher as unsigned long although a miss prints it as signed; the bits go through
    // unchanged.
    return name_for_value(lookup_families[Pkcs12CipherFamily], cipher);
}

/* ------------------------------------------------------------------ */
/* Method table                                                        */
/* ------------------------------------------------------------------ */

PyMethodDef lookup_methods[] = {
    by_value_method<CkmFamily>(),
    by_name_method<CkmFamily>(),
    by_value_method<CkaFamily>(),
    by_name_method<CkaFamily>(),
    by_value_method<CrlReasonFamily>(),
    by_name_method<CrlReasonFamily>(),
    by_value_method<GeneralNameTypeFamily>(),
    by_name_method<GeneralNameTypeFamily>(),
    {"pk11_disabled_reason_str", entry<py_pk11_disabled_reason_str>, METH_VARARGS,
     "pk11_disabled_reason_str(reason) -> str\n\n"
     ":Parameters:\n"
     "    reason : int\n"
     "        a slot disabled reason constant (PK11_DIS_*)\n\n"
     "Returns a short description of why a slot was disabled,\n"
     "e.g. \"token not present\".\n"},
    {"pk11_disabled_reason_name", entry<py_pk11_disabled_reason_name>, METH_VARARGS,
     "pk11_disabled_reason_name(reason) -> str\n\n"
     ":Parameters:\n"
     "    reason : int\n"
     "        a slot disabled reason constant (PK11_DIS_*)\n\n"
     "Returns the name of the slot disabled reason constant,\n"
     "e.g. \"PK11_DIS_TOKEN_NOT_PRESENT\".\n"},
    by_value_method<Pkcs12CipherFamily>(),
    by_name_method<Pkcs12CipherFamily>(),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace pkwrap
