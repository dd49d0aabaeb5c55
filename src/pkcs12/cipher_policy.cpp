/*
 * cipher_policy.cpp: the module functions over NSS's PKCS #12 cipher
 * policy (pkcs12_enable_cipher, pkcs12_enable_all_ciphers,
 * pkcs12_set_preferred_cipher) and pkcs12_map_cipher.
 *
 * The policy is process-wide NSS state: a change holds for every later
 * decode and export in the process, whatever database or context is open.
 */
#include "pkcs12/cipher_policy.h"

#include "core/core.h"
#include "core/lookups.h"
#include "items/oid.h"
#include "pkcs12/function_tables.h"

#include <ciferfam.h>
#include <p12plcy.h>
#include <secerr.h>
#include <secpkcs5.h>

namespace pkwrap {

// Adapts Python arguments to NSS's PKCS #12 calls and turns refusals into Python exceptions. The
// policy functions keep no state here: each parses its arguments, clears the thread's NSPR error
// code, calls NSS and reports a refusal with whatever code NSS left, so the clearing has to come
// right before the call. The mapping function leaves the policy alone; it resolves its argument to
// an OID tag and passes that to the pure tag translation below, which C++ code can also call
// directly. The method table at the end exposes these functions to Python.
SECOidTag pkcs12_pbe_for_cipher(SECOidTag cipher, int key_length) noexcept
{
    // A tag that already names a password-based scheme needs no translation, and key_length is
    // ignored for it.
    if (SEC_PKCS5IsAlgorithmPBEAlgTag(cipher))
        return cipher;
    SECOidTag pbe = SEC_PKCS5GetPBEAlgorithm(cipher, key_length);
    // The PBES2 tag alone would not say which cipher to run, so the cipher's own tag is returned:
    // SEC_OID_AES_256_CBC comes back as SEC_OID_AES_256_CBC.
    if (pbe == SEC_OID_PKCS5_PBES2)
        return cipher;
    // PBMAC1 is the answer for MAC algorithms such as SEC_OID_HMAC_SHA1, which cannot encrypt;
    // SEC_OID_UNKNOWN is 0, so callers can test for it.
    if (pbe == SEC_OID_PKCS5_PBMAC1)
        return SEC_OID_UNKNOWN;
    // What remains is a specific scheme chosen by cipher and key length, for example
    // SEC_OID_DES_EDE3_CBC with 168 gives the PKCS #12 SHA-1 three-key triple DES tag.
    return pbe;
}

namespace {

/*
 * NSPRError "Failed to <action> <name> (<hex>) pkcs12 cipher" for a
 * cipher NSS refused.  A value with no PKCS12_ name shows as "<NULL>".
 * NSS refuses an unknown value without always setting a code: the
 * caller clears it before the call, and the refusal then reads as
 * SEC_ERROR_INVALID_ARGS.
 */
PyObject *raise_cipher_refused(const char *action, long cipher) noexcept
{
    // This reference must last until the message is formatted, because text points into the UTF-8
    // buffer that the string object owns.
    PyRef name = PyRef::steal(pkcs12_cipher_to_name(static_cast<unsigned long>(cipher)));
    const char *text = "<NULL>";
    if (name) {
        text = PyUnicode_AsUTF8(name.get());
        if (text == nullptr)
            return nullptr;
    } else if (PyErr_ExceptionMatches(PyExc_KeyError)) {
        // A missing name is expected for an unknown value; the KeyError is dropped so that the
        // NSPRError can take its place.
        PyErr_Clear();
    } else {
        // Any other exception, such as MemoryError, stays set and reaches the caller instead of
        // the cipher error.
        return nullptr;
    }
    return set_error_from_nspr_or(SEC_ERROR_INVALID_ARGS, "Failed to %s %s (%lx) pkcs12 cipher",
                                  action, text, static_cast<unsigned long>(cipher));
}

PyObject *py_pkcs12_enable_cipher(PyObject *, PyObject *args) noexcept
{
    long cipher = 0;
    int enabled = 0;
    if (!PyArg_ParseTuple(args, "li:pkcs12_enable_cipher", &cipher, &enabled))
        return nullptr;
    // NSS leaves the error code untouched on success, so one from an earlier failure could
    // otherwise be reported as the reason for this refusal.
    PORT_SetError(0);
    // The comparison reduces any nonzero int to 1, so enabled=2 acts like True.
    if (SEC_PKCS12EnableCipher(cipher, enabled != 0) != SECSuccess)
        return raise_cipher_refused(enabled ? "enable" : "disable", cipher);
    Py_RETURN_NONE;
}

PyObject *py_pkcs12_enable_all_ciphers(PyObject *, PyObject *) noexcept
{
    static const long ciphers[] = {PKCS12_RC4_40,      PKCS12_RC4_128, PKCS12_RC2_CBC_40,
                                   PKCS12_RC2_CBC_128, PKCS12_DES_56,  PKCS12_DES_EDE3_168};
    // The loop stops at the first refusal without undoing earlier steps: if PKCS12_RC2_CBC_40 were
    // refused, both RC4 ciphers would stay enabled.
    for (long cipher : ciphers) {
        // Cleared on every pass, so that each refusal is judged by its own call.
        PORT_SetError(0);
        if (SEC_PKCS12EnableCipher(cipher, PR_TRUE) != SECSuccess)
            return raise_cipher_refused("enable", cipher);
    }
    Py_RETURN_NONE;
}

PyObject *py_pkcs12_set_preferred_cipher(PyObject *, PyObject *args) noexcept
{
    long cipher = 0;
    int enabled = 0;
    if (!PyArg_ParseTuple(args, "li:pkcs12_set_preferred_cipher", &cipher, &enabled))
        return nullptr;
    PORT_SetError(0);
    // Unlike enabling, a refusal here carries no cipher name or value in a message of its own.
    if (SEC_PKCS12SetPreferredCipher(cipher, enabled != 0) != SECSuccess)
        return set_error_from_nspr_or(SEC_ERROR_INVALID_ARGS);
    Py_RETURN_NONE;
}

PyObject *py_pkcs12_map_cipher(PyObject *, PyObject *args, PyObject *kwds)
{
    static const char *kwlist[] = {"cipher", "key_length", nullptr};
    PyObject *py_cipher = nullptr;
    // Stays 0, meaning the cipher's default length, when the caller omits key_length.
    int key_length = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O|i:pkcs12_map_cipher", const_cast<char **>(kwlist),
                                     &py_cipher, &key_length))
        return nullptr;
    long tag = oid_tag_from_object(py_cipher);
    // A negative value is the failure mark, with the exception already set; 0 is a valid tag
    // (SEC_OID_UNKNOWN) and passes on to the translation.
    if (tag < 0)
        return nullptr;
    return PyLong_FromLong(pkcs12_pbe_for_cipher(static_cast<SECOidTag>(tag), key_length));
}

}  // namespace

/* ------------------------------------------------------------------ */
/* Tables                                                              */
/* ------------------------------------------------------------------ */

PyMethodDef cipher_policy_methods[] = {
    {"pkcs12_enable_cipher", as_method(entry<py_pkcs12_enable_cipher>), METH_VARARGS,
     "pkcs12_enable_cipher(cipher, enabled)\n\n"
     ":Parameters:\n"
     "    cipher : integer\n"
     "        the PKCS #12 cipher suite, one of the PKCS12_* constants\n"
     "        (e.g. PKCS12_DES_EDE3_168)\n"
     "    enabled : bool or int\n"
     "        true allows the cipher, false forbids it\n\n"
     "Allows or forbids a cipher for PKCS #12 encryption and decryption\n"
     "in the whole process.  Raises NSPRError when NSS does not know the\n"
     "cipher.\n"},
    {"pkcs12_enable_all_ciphers", as_method(entry<py_pkcs12_enable_all_ciphers>), METH_NOARGS,
     "pkcs12_enable_all_ciphers()\n\n"
     "Allows every classic PKCS #12 cipher: PKCS12_RC4_40,\n"
     "PKCS12_RC4_128, PKCS12_RC2_CBC_40, PKCS12_RC2_CBC_128,\n"
     "PKCS12_DES_56 and PKCS12_DES_EDE3_168, in that order.  Raises\n"
     "NSPRError naming the first cipher NSS refuses.\n"},
    {"pkcs12_set_preferred_cipher", as_method(entry<py_pkcs12_set_preferred_cipher>), METH_VARARGS,
     "pkcs12_set_preferred_cipher(cipher, enabled)\n\n"
     ":Parameters:\n"
     "    cipher : integer\n"
     "        the PKCS #12 cipher suite, one of the PKCS12_* constants\n"
     "    enabled : bool or int\n"
     "        true marks the cipher preferred, false clears the mark\n\n"
     "Marks or unmarks a PKCS #12 cipher as preferred, for the whole\n"
     "process.  Raises NSPRError when NSS does not know the cipher.\n"},
    {"pkcs12_map_cipher", as_method(entry<py_pkcs12_map_cipher>), METH_VARARGS | METH_KEYWORDS,
     "pkcs12_map_cipher(cipher, key_length=0) -> int\n\n"
     ":Parameters:\n"
     "    cipher : may be one of integer, string or SecItem (see below)\n"
     "        the cipher or password-based encryption algorithm\n"
     "    key_length : int\n"
     "        the key length (0: the cipher's default)\n\n"
     "Returns the SEC OID tag of the algorithm to encrypt a PKCS #12\n"
     "safe with when cipher is asked for: a password-based encryption\n"
     "tag comes back unchanged, a cipher that PKCS #5 v2 (PBES2) runs\n"
     "directly comes back as its own tag, a MAC gives 0, and any other\n"
     "cipher gives NSS's password-based encryption for it.  The cipher\n"
     "may be given as an int (a SEC_OID_* tag), as a string (the tag's\n"
     "name, with or without the SEC_OID_ prefix, or dotted decimal) or\n"
     "as a SecItem holding the OID.\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace pkwrap
