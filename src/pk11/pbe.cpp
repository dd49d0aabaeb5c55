/*
 * pbe.cpp: password-based algorithm identifiers on the PKCS #11 side: the
 * module function create_pbev2_algorithm_id, which builds a PKCS #5 v2
 * identifier, and AlgorithmID.get_pbe_crypto_mechanism, which takes the
 * PK11SymKey that PK11Slot.pbe_key_gen derived from one.  AlgorithmID
 * stands below the PKCS #11 types, so that method is defined here and the
 * assembly joins it to the type's own (algorithm_id_pbe_methods); the IV
 * needs no key and stays with the type (AlgorithmID.get_pbe_iv).
 */
#include "core/core.h"
#include "items/item_params.h"
#include "items/oid.h"
#include "items/sec_item.h"
#include "keys/algorithm_id.h"
#include "pk11/function_tables.h"
#include "pk11/pk11_sym_key.h"

#include <pk11pub.h>
#include <secerr.h>
#include <secoid.h>

namespace pkwrap {

namespace {

// NssPtr wants a deleter that takes just the pointer, so this fixes the second argument. PR_TRUE
// makes NSS free the SECAlgorithmID structure itself as well as what it points to.
void destroy_algorithm_id(SECAlgorithmID *id) noexcept { SECOID_DestroyAlgorithmID(id, PR_TRUE); }
using AlgorithmIDPtr = NssPtr<SECAlgorithmID, destroy_algorithm_id>;

/* The tag of an optional algorithm argument: fallback when it was left out. */
bool algorithm_tag_arg(PyObject *obj, SECOidTag fallback, SECOidTag *tag)
{
    // The argument parser leaves the variable at nullptr when the argument is missing. An explicit
    // None is an object, so it goes on to the conversion below and does not select the fallback.
    if (obj == nullptr) {
        *tag = fallback;
        return true;
    }
    // The result is held as a long because a negative value reports failure. It has to be tested
    // before the cast, since the enum type need not be able to hold -1.
    long value = oid_tag_from_object(obj);
    if (value < 0)
        return false;
    *tag = static_cast<SECOidTag>(value);
    return true;
}

PyObject *py_create_pbev2_algorithm_id(PyObject *, PyObject *args, PyObject *kwds)
{
    static const char *kwlist[] = {"pbe_alg",    "cipher_alg", "prf_alg", "key_length",
                                   "iterations", "salt",       nullptr};
    PyObject *py_pbe_alg = nullptr, *py_cipher_alg = nullptr, *py_prf_alg = nullptr;
    int key_length = 0, iterations = 100;
    SecItemParam *salt_arg = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|OOOiiO&:create_pbev2_algorithm_id",
                                     const_cast<char **>(kwlist), &py_pbe_alg, &py_cipher_alg,
                                     &py_prf_alg, &key_length, &iterations,
                                     secitem_or_buffer_or_none_param, &salt_arg))
        return nullptr;
    // The converted salt gets its owner straight after parsing, so each return below releases it,
    // including those for a bad algorithm argument.
    SecItemParamPtr salt(salt_arg);
    SECOidTag pbe_alg, cipher_alg, prf_alg;
    // The conversions run left to right and stop at the first failure, so a later one does not run
    // with an exception pending. All three tags are set once this test is passed.
    if (!algorithm_tag_arg(py_pbe_alg, SEC_OID_PKCS5_PBKDF2, &pbe_alg) ||
        !algorithm_tag_arg(py_cipher_alg, SEC_OID_AES_256_CBC, &cipher_alg) ||
        !algorithm_tag_arg(py_prf_alg, SEC_OID_HMAC_SHA1, &prf_alg))
        return nullptr;
    // Clears whatever code an earlier NSS call left on the thread. Otherwise a failure that sets
    // no code would be reported with that old one instead of the library-failure fallback.
    PORT_SetError(0);
    AlgorithmIDPtr id(PK11_CreatePBEV2AlgorithmID(pbe_alg, cipher_alg, prf_alg, key_length,
                                                  iterations, salt ? &salt->item : nullptr));
    if (!id)
        return set_error_from_nspr_or(SEC_ERROR_LIBRARY_FAILURE);
    // The pointer is lent, not handed over: id still destroys the NSS structure when this function
    // returns.
    return AlgorithmID_new_from_SECAlgorithmID(id.get());
}

PyObject *AlgorithmID_get_pbe_crypto_mechanism(PyObject *self, PyObject *args, PyObject *kwds)
{
    static const char *kwlist[] = {"alg_id", "padded", nullptr};
    PyObject *py_sym_key = nullptr, *padded = Py_True;
    // "O!" with PyBool_Type admits just the two bool singletons, so an int such as 1 is a
    // TypeError. That is what lets the test of padded further down compare by identity.
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O!|O!:get_pbe_crypto_mechanism",
                                     const_cast<char **>(kwlist), &PK11SymKeyType, &py_sym_key,
                                     &PyBool_Type, &padded))
        return nullptr;
    auto *obj = reinterpret_cast<AlgorithmIDObject *>(self);
    if (!require_content(self, obj->py_id))
        return nullptr;
    // The password pbe_key_gen attached to the key; the key owns it.
    const SECItem *password = PK11SymKey_password(py_sym_key);
    if (password == nullptr)
        return nullptr;
    SECItem *nss_param = nullptr;
    PORT_SetError(0);
    // NSS returns the mechanism and allocates its parameter through nss_param. The const_cast
    // serves the prototype; the password still belongs to the key.
    CK_MECHANISM_TYPE mechanism =
        PK11_GetPBECryptoMechanism(&obj->id, &nss_param, const_cast<SECItem *>(password));
    // Ownership is taken before the result is examined, so a parameter that arrives together with
    // an invalid mechanism is freed too.
    ZeroedSecItemPtr param(nss_param);
    if (mechanism == CKM_INVALID_MECHANISM || !param)
        return set_error_from_nspr_or(SEC_ERROR_LIBRARY_FAILURE);
    // Maps a cipher to its padding variant, CKM_AES_CBC to CKM_AES_CBC_PAD for instance. A
    // mechanism that has no such variant comes back unchanged.
    if (padded == Py_True)
        mechanism = PK11_GetPadMechanism(mechanism);
    PyRef py_param = PyRef::steal(SecItem_new_from_SECItem(param.get(), KindMechanismParam));
    if (!py_param)
        return nullptr;
    // "O" adds a reference for the tuple, so the one py_param drops on return does not take the
    // item away. "k" matches the unsigned long mechanism number.
    return Py_BuildValue("(kO)", mechanism, py_param.get());
}

}  // namespace

/* ------------------------------------------------------------------ */
/* Tables                                                              */
/* ------------------------------------------------------------------ */

PyMethodDef pbe_methods[] = {
    {"create_pbev2_algorithm_id", as_method(entry<py_create_pbev2_algorithm_id>),
     METH_VARARGS | METH_KEYWORDS,
     "create_pbev2_algorithm_id(pbe_alg=SEC_OID_PKCS5_PBKDF2, cipher_alg=SEC_OID_AES_256_CBC, "
     "prf_alg=SEC_OID_HMAC_SHA1, key_length=0, iterations=100, salt=None) -> AlgorithmID\n\n"
     ":Parameters:\n"
     "    pbe_alg : may be one of integer, string or SecItem (see below)\n"
     "        the password-based scheme (SEC_OID_PKCS5_PBES2,\n"
     "        SEC_OID_PKCS5_PBMAC1 or SEC_OID_PKCS5_PBKDF2)\n"
     "    cipher_alg : may be one of integer, string or SecItem (see below)\n"
     "        the cipher (or MAC) the derived key is for\n"
     "    prf_alg : may be one of integer, string or SecItem (see below)\n"
     "        the pseudo-random function of the key derivation\n"
     "    key_length : int\n"
     "        the derived key's length in octets (0: the cipher's)\n"
     "    iterations : int\n"
     "        the key derivation's iteration count\n"
     "    salt : SecItem, bytes-like object or None\n"
     "        the salt (None: NSS makes a random one)\n\n"
     "Returns a PKCS #5 v2 algorithm identifier for password-based\n"
     "encryption.  Each algorithm may be given as an int (a SEC_OID_*\n"
     "tag), as a string (the tag's name, with or without the SEC_OID_\n"
     "prefix, or dotted decimal) or as a SecItem holding the OID.\n"},
    {nullptr, nullptr, 0, nullptr},
};

// The method casts self to AlgorithmIDObject without looking at its type, so these entries belong
// in the method table of that type and no other.
PyMethodDef algorithm_id_pbe_methods[] = {
    {"get_pbe_crypto_mechanism", as_method(entry<AlgorithmID_get_pbe_crypto_mechanism>),
     METH_VARARGS | METH_KEYWORDS,
     "get_pbe_crypto_mechanism(alg_id, padded=True) -> (mechanism, params)\n\n"
     ":Parameters:\n"
     "    alg_id : PK11SymKey\n"
     "        the symmetric key PK11Slot.pbe_key_gen() made from this\n"
     "        identifier (it carries the password)\n"
     "    padded : bool\n"
     "        True for the padded variant of the cipher mechanism\n\n"
     "Returns the cipher mechanism (CKM_*) of a password-based identifier\n"
     "and its parameter (a SecItem of kind KindMechanismParam), ready for\n"
     "create_context_by_sym_key().  ValueError when the key carries no\n"
     "password.\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace pkwrap
