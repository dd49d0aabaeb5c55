/*
 * pk11_slot.cpp: the PK11Slot type, an NSS PKCS #11 slot and its token:
 * token queries, login and logout, password checks and changes, the
 * status report, and key generation on the slot: symmetric keys, key
 * pairs and keys derived from passwords; the certificates on the token.
 *
 * Ownership: a PK11Slot holds exactly one slot reference, adopted from the
 * NSS call that found the slot (or taken with PK11_ReferenceSlot by a caller
 * that found it in a list).  The reference belongs to the NSS generation
 * the object was made in: after a shutdown NSS has torn the slot down, so
 * the object neither uses nor frees it any more.
 */
#include "core/core.h"
#include "core/lookups.h"
#include "items/formatting.h"
#include "keys/algorithm_id.h"
#include "keys/keypqg_params.h"
#include "keys/private_key.h"
#include "keys/public_key.h"
#include "keys/rsa_gen_params.h"
#include "core/pin_args.h"
#include "core/params.h"
#include "pk11/mechanisms.h"
#include "pk11/pk11_slot.h"
#include "pk11/pk11_sym_key.h"

#include <keyhi.h>
#include <pk11pub.h>
#include <secerr.h>

namespace pkwrap {

namespace {

// A bare cast without a type check: the object must already be known to be a PK11Slot, either as
// the self of a slot method or through PK11Slot_Check.
PK11SlotObject *as_slot(PyObject *self)
{
    return reinterpret_cast<PK11SlotObject *>(self);
}

}  // namespace

// Makes an object of the base type around a slot reference the caller already holds. On a nullptr
// result the caller still has that reference and must release it.
extern "C" PyObject *PK11Slot_new_from_PK11SlotInfo(PK11SlotInfo *slot)
{
    if (slot == nullptr)
        return set_null_argument_error();
    // tp_alloc hands back zeroed memory and runs no C++ constructor, so the slot member starts out
    // empty and the reset below has nothing to release.
    PyObject *self = PK11SlotType.tp_alloc(&PK11SlotType, 0);
    if (self == nullptr)
        return nullptr;
    // Ownership passes only now, so a failure above leaves the reference with the caller.
    as_slot(self)->slot.reset(slot);
    return self;
}

// The gate the methods go through to reach NSS. It returns a borrowed pointer that must not be
// freed, or nullptr with an exception set when the object holds no slot or its slot belongs to an
// earlier NSS generation. Callers therefore just return nullptr.
PK11SlotInfo *PK11Slot_slot(PyObject *self) noexcept
{
    return as_slot(self)->slot.use(self);
}

// An "O&" converter for the argument parser: 1 means converted, 0 means failed with an exception
// set. The slot written to out is borrowed from the Python object, which must outlive its use.
extern "C" int pk11slot_or_none_param(PyObject *obj, void *out) noexcept
{
    auto **slot = static_cast<PK11SlotInfo **>(out);
    // None counts as success with a null slot, so a caller sees nullptr after a successful parse
    // just when None was given.
    if (obj == Py_None) {
        *slot = nullptr;
        return 1;
    }
    if (!PK11Slot_Check(obj)) {
        PyErr_Format(PyExc_TypeError, "must be %.50s or None, not %.50s", PK11SlotType.tp_name,
                     Py_TYPE(obj)->tp_name);
        return 0;
    }
    *slot = PK11Slot_slot(obj);
    // An object without a usable slot also gives nullptr, but here that is a failure: the
    // comparison yields 0 and the exception from PK11Slot_slot stands.
    return *slot != nullptr;
}

namespace {

/* ------------------------------------------------------------------ */
/* Type slots                                                          */
/* ------------------------------------------------------------------ */

/* Slots that work come only from NSS: from Python, an empty object. */
PyObject *PK11Slot_new(PyTypeObject *type, PyObject *args, PyObject *kwds)
{
    // The list holds nothing but its terminator, so any positional or keyword argument raises
    // TypeError.
    static const char *kwlist[] = {nullptr};
    if (!PyArg_ParseTupleAndKeywords(args, kwds, ":PK11Slot", const_cast<char **>(kwlist)))
        return nullptr;
    // Allocating through the type passed in gives a subclass its own size. The slot member stays
    // empty, and methods that need a slot will refuse the object.
    return type->tp_alloc(type, 0);
}

void PK11Slot_dealloc(PyObject *self)
{
    // tp_free releases raw memory without running C++ destructors, so the slot reference has to be
    // let go here first or it would leak.
    as_slot(self)->slot.clear();
    Py_TYPE(self)->tp_free(self);
}

/* ------------------------------------------------------------------ */
/* Attributes                                                          */
/* ------------------------------------------------------------------ */

/* NSS's own text for the slot (not to be freed), or None when it has none. */
PyObject *slot_text(const char *text)
{
    if (text == nullptr)
        Py_RETURN_NONE;
    return nss_text_to_str(text);
}

PyObject *PK11Slot_get_slot_name(PyObject *self, void *)
{
    PK11SlotInfo *slot = PK11Slot_slot(self);
    if (slot == nullptr)
        return nullptr;
    return slot_text(PK11_GetSlotName(slot));
}

PyObject *PK11Slot_get_token_name(PyObject *self, void *)
{
    PK11SlotInfo *slot = PK11Slot_slot(self);
    if (slot == nullptr)
        return nullptr;
    return slot_text(PK11_GetTokenName(slot));
}

/* ------------------------------------------------------------------ */
/* Token queries                                                       */
/* ------------------------------------------------------------------ */

/* A question NSS answers about the slot without asking for a password. */
template <PRBool (*Query)(PK11SlotInfo *)>
PyObject *slot_query(PyObject *self, PyObject *)
{
    // The NSS function is a template argument, so each SLOT_QUERY row in the method table gets a C
    // function of its own with the signature METH_NOARGS expects.
    PK11SlotInfo *slot = PK11Slot_slot(self);
    if (slot == nullptr)
        return nullptr;
    // PyBool_FromLong turns any nonzero PRBool into True.
    return PyBool_FromLong(Query(slot));
}

PyObject *PK11Slot_is_logged_in(PyObject *self, PyObject *args)
{
    PinArgs call;
    // No fixed arguments: every positional argument is user data for the password callback. The
    // call object must stay alive until NSS returns, because wincx refers to what it holds.
    if (!call.split(args, 0))
        return nullptr;
    PK11SlotInfo *slot = PK11Slot_slot(self);
    if (slot == nullptr)
        return nullptr;
    return PyBool_FromLong(PK11_IsLoggedIn(slot, call.wincx()));
}

PyObject *PK11Slot_get_disabled_reason(PyObject *self, PyObject *)
{
    PK11SlotInfo *slot = PK11Slot_slot(self);
    if (slot == nullptr)
        return nullptr;
    // The NSS enumeration goes out as a plain int. disabled_value passes that int on to
    // pk11_disabled_reason_str to get its text.
    return PyLong_FromLong(PK11_GetDisabledReason(slot));
}

PyObject *PK11Slot_get_best_wrap_mechanism(PyObject *self, PyObject *)
{
    PK11SlotInfo *slot = PK11Slot_slot(self);
    if (slot == nullptr)
        return nullptr;
    // Mechanism numbers are unsigned long in PKCS #11. A signed conversion could turn
    // vendor-defined ones, which have the top bit of 32 set, negative where long is 32 bits wide.
    return PyLong_FromUnsignedLong(PK11_GetBestWrapMechanism(slot));
}

PyObject *PK11Slot_get_best_key_length(PyObject *self, PyObject *args)
{
    unsigned long mechanism = 0;
    // "k" does not check for overflow: a Python int too large for unsigned long is reduced to its
    // low bits. With a 64-bit long, 2**64 + 1 arrives as 1.
    if (!PyArg_ParseTuple(args, "k:get_best_key_length", &mechanism))
        return nullptr;
    PK11SlotInfo *slot = PK11Slot_slot(self);
    if (slot == nullptr)
        return nullptr;
    return PyLong_FromLong(PK11_GetBestKeyLength(slot, mechanism));
}

/* ------------------------------------------------------------------ */
/* Enabling and disabling                                              */
/* ------------------------------------------------------------------ */

/*
 * PK11_UserDisableSlot and PK11_UserEnableSlot answer PR_FALSE without
 * always setting an error code: the exception would otherwise carry
 * whatever an earlier call left on the thread.
 */
template <PRBool (*Change)(PK11SlotInfo *)>
PyObject *change_slot_state(PyObject *self, const char *message)
{
    PK11SlotInfo *slot = PK11Slot_slot(self);
    if (slot == nullptr)
        return nullptr;
    PORT_SetError(0);
    // Change is PK11_UserDisableSlot or PK11_UserEnableSlot, fixed at compile time by the two
    // wrappers below, which differ in nothing else but the message.
    if (!Change(slot)) {
        // The message goes through "%s" so that it is treated as text and not as a format string.
        return set_error_from_nspr_or(SEC_ERROR_LIBRARY_FAILURE, "%s", message);
    }
    Py_RETURN_NONE;
}

PyObject *PK11Slot_user_disable(PyObject *self, PyObject *)
{
    return change_slot_state<PK11_UserDisableSlot>(self, "unable to disable slot");
}

PyObject *PK11Slot_user_enable(PyObject *self, PyObject *)
{
    return change_slot_state<PK11_UserEnableSlot>(self, "unable to enable slot");
}

/* ------------------------------------------------------------------ */
/* Login and passwords                                                 */
/*                                                                     */
/* Each of these may make NSS ask for a password, so NSS runs with the */
/* GIL released and the password callback takes it back.               */
/* ------------------------------------------------------------------ */

/* A converted password as NSS takes it: NUL-terminated UTF-8, or nullptr for none. */
const char *password_text(const PyRef &bytes)
{
    // A bytes object keeps a NUL after its last octet, which makes its buffer usable as a C
    // string. The pointer is borrowed, so the PyRef has to outlive the NSS call that reads it.
    return bytes ? PyBytes_AS_STRING(bytes.get()) : nullptr;
}

PyObject *PK11Slot_authenticate(PyObject *self, PyObject *args)
{
    PyObject *load_certs = Py_False;
    PinArgs call;
    // One fixed argument at most, the rest is user data: authenticate(True, a, b) parses True as
    // load_certs and hands a and b to the callback. With no arguments the "|" in the format leaves
    // load_certs at False. Passing user data therefore means giving load_certs first.
    if (!call.split(args, 1) ||
        !PyArg_ParseTuple(call.fixed(), "|O!:authenticate", &PyBool_Type, &load_certs))
        return nullptr;
    PK11SlotInfo *slot = PK11Slot_slot(self);
    if (slot == nullptr)
        return nullptr;
    // The flag and the context pointer are worked out while the GIL is held, and the lambda
    // captures plain C values. Nothing inside it may touch a Python object.
    const PRBool load = load_certs == Py_True;
    void *wincx = call.wincx();
    // With the GIL released other Python threads keep running while NSS talks to the token, and
    // the password callback is able to take it back. Holding it here could leave the callback
    // waiting for its own caller.
    SECStatus status = without_gil([=] { return PK11_Authenticate(slot, load, wincx); });
    if (status != SECSuccess)
        return set_error_from_nspr("Unable to authenticate");
    Py_RETURN_NONE;
}

/*
 * True for the right password, False for SEC_ERROR_BAD_PASSWORD, NSPRError
 * for any other failure.
 */
template <class Check>
PyObject *password_check(PyObject *self, const PyRef &password, Check check)
{
    PK11SlotInfo *slot = PK11Slot_slot(self);
    if (slot == nullptr)
        return nullptr;
    // text points into the bytes object owned by the caller's PyRef, which is held by reference
    // and stays alive until this function has returned.
    const char *text = password_text(password);
    SECStatus status = without_gil([&] { return check(slot, text); });
    // The outcome is settled in two steps: SECSuccess is True, and for any other status the error
    // code decides. SEC_ERROR_BAD_PASSWORD is an answer, so it gives False; something like a
    // removed token is a failure to answer, so it raises.
    if (status == SECSuccess)
        Py_RETURN_TRUE;
    // The code is read on the thread that made the NSS call, before other work could replace it.
    // NSPR keeps error codes per thread.
    if (PORT_GetError() == SEC_ERROR_BAD_PASSWORD)
        Py_RETURN_FALSE;
    return set_error_from_nspr();
}

PyObject *PK11Slot_check_user_passwd(PyObject *self, PyObject *args)
{
    // The converter stores its result in this PyRef, so the converted password is released on each
    // way out, a failed parse included.
    PyRef password;
    if (!PyArg_ParseTuple(args, "O&:check_user_passwd", c_string_param, &password))
        return nullptr;
    // A lambda without captures adapts the NSS function to the (slot, text) call that
    // password_check makes. The whole mapping from status to True, False or exception stays in
    // that one function.
    return password_check(self, password, [](PK11SlotInfo *slot, const char *pw) {
        return PK11_CheckUserPassword(slot, pw);
    });
}

PyObject *PK11Slot_check_security_officer_passwd(PyObject *self, PyObject *args)
{
    PyRef password;
    if (!PyArg_ParseTuple(args, "O&:check_security_officer_passwd", c_string_param, &password))
        return nullptr;
    return password_check(self, password, [](PK11SlotInfo *slot, const char *pw) {
        // NSS does not write through it; its prototype only lacks the const.
        return PK11_CheckSSOPassword(slot, const_cast<char *>(pw));
    });
}

PyObject *PK11Slot_init_pin(PyObject *self, PyObject *args, PyObject *kwds)
{
    static const char *kwlist[] = {"security_officer_passwd", "user_passwd", nullptr};
    PyRef so_password, user_password;
    // Both passwords are optional. One that is left out keeps its PyRef empty, and password_text
    // then passes nullptr to NSS, which differs from an empty string.
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|O&O&:init_pin", const_cast<char **>(kwlist),
                                     c_string_or_none_param, &so_password,
                                     c_string_or_none_param, &user_password))
        return nullptr;
    PK11SlotInfo *slot = PK11Slot_slot(self);
    if (slot == nullptr)
        return nullptr;
    // Both pointers are taken before the GIL is released. They stay valid because so_password and
    // user_password live to the end of this function, past the NSS call.
    const char *so_text = password_text(so_password);
    const char *user_text = password_text(user_password);
    // Capturing by value copies the slot and the two pointers, not the passwords. The helper's
    // result is returned as it is, so the helper decides between None and an exception.
    return nss_call_without_gil([=] { return PK11_InitPin(slot, so_text, user_text); });
}

PyObject *PK11Slot_change_passwd(PyObject *self, PyObject *args, PyObject *kwds)
{
    static const char *kwlist[] = {"old_passwd", "new_passwd", nullptr};
    PyRef old_password, new_password;
    // Argument handling is the same as in init_pin: an omitted password reaches NSS as nullptr,
    // and the PyRefs keep the converted text alive during the call.
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|O&O&:change_passwd", const_cast<char **>(kwlist),
                                     c_string_or_none_param, &old_password,
                                     c_string_or_none_param, &new_password))
        return nullptr;
    PK11SlotInfo *slot = PK11Slot_slot(self);
    if (slot == nullptr)
        return nullptr;
    const char *old_text = password_text(old_password);
    const char *new_text = password_text(new_password);
    return nss_call_without_gil([=] { return PK11_ChangePW(slot, old_text, new_text); });
}

PyObject *PK11Slot_logout(PyObject *self, PyObject *)
{
    PK11SlotInfo *slot = PK11Slot_slot(self);
    if (slot == nullptr)
        return nullptr;
    // Called directly, with the GIL held, unlike the other NSS calls in this section: logging out
    // needs no password, so the callback does not come into it.
    if (PK11_Logout(slot) != SECSuccess)
        return set_error_from_nspr("failed to logout of slot");
    Py_RETURN_NONE;
}

/* ------------------------------------------------------------------ */
/* Key pairs                                                           */
/* ------------------------------------------------------------------ */

/*
 * The parameter record NSS reads during generation, copied out of the
 * Python object: NSS runs without the GIL, and another thread could
 * re-initialise the object (and free its arena) meanwhile.
 */
struct KeyPairParams {
    // Used for the RSA mechanisms. The record holds plain numbers, so assigning the structure is a
    // full copy.
    PK11RSAGenParams rsa{};
    // Used for DSA. Its three items point at octets in arena, not at those of the Python object.
    SECKEYPQGParams pqg{};
    // Owns the octets pqg refers to and frees them with this structure. It stays empty when no DSA
    // parameters were copied.
    ArenaPtr arena;
    // It can point into this same structure, so a filled KeyPairParams must stay where it is: in a
    // copied or moved one, record would still refer to the old place. It must also outlive the key
    // generation.
    void *record = nullptr;  /* &rsa, &pqg or nullptr, as NSS takes it */
};

/* The type whose record the mechanism takes, or nullptr when NSS gets none. */
PyTypeObject *key_params_type(unsigned long mechanism)
{
    // Adding a mechanism here also decides how copy_key_params treats it: that function knows the
    // RSA record and takes any other type returned here for a KEYPQGParams.
    switch (mechanism) {
    case CKM_RSA_PKCS_KEY_PAIR_GEN:
    case CKM_RSA_X9_31_KEY_PAIR_GEN:
        return &RSAGenParamsType;
    case CKM_DSA_KEY_PAIR_GEN:
        return &KEYPQGParamsType;
    // For every other mechanism key_params is not looked at, and NSS is given a null record.
    default:
        return nullptr;
    }
}

/* TypeError for key_params of the wrong type; always nullptr. */
PyObject *raise_key_params_type(unsigned long mechanism, PyTypeObject *required, PyObject *key_params)
{
    // Looks up a readable name for the message. An unknown number raises KeyError, which is
    // expected here and replaced by the word "unknown".
    PyRef name = PyRef::steal(key_mechanism_type_to_name(mechanism));
    if (!name) {
        // Other exceptions, such as running out of memory, are real failures and go to the caller
        // in place of the TypeError.
        if (!PyErr_ExceptionMatches(PyExc_KeyError))
            return nullptr;
        // The KeyError has to be cleared before more Python calls are made, since they must not
        // run with an exception pending.
        PyErr_Clear();
        name = PyRef::steal(PyUnicode_FromString("unknown"));
        if (!name)
            return nullptr;
    }
    // "%U" takes a str object, which name keeps alive for the call; "%.50s" caps the length of the
    // type names.
    PyErr_Format(PyExc_TypeError, "key_params for %U mechanism must be %.50s, not %.50s", name.get(),
                 required->tp_name, Py_TYPE(key_params)->tp_name);
    return nullptr;
}

/* Fills params for mechanism from key_params; false with an exception. */
bool copy_key_params(unsigned long mechanism, PyObject *key_params, KeyPairParams *params)
{
    PyTypeObject *required = key_params_type(mechanism);
    // Success without a copy: record keeps its initial nullptr, so NSS gets no parameters whatever
    // the caller passed as key_params.
    if (required == nullptr)
        return true;
    // An instance of a subclass passes too. The casts below depend on this test, because they read
    // the object's C fields directly.
    if (!PyObject_TypeCheck(key_params, required)) {
        raise_key_params_type(mechanism, required, key_params);
        return false;
    }
    if (required == &RSAGenParamsType) {
        // After this copy the Python object is not needed any more, even if another thread changes
        // it while the key is being generated.
        params->rsa = reinterpret_cast<RSAGenParamsObject *>(key_params)->params;
        params->record = &params->rsa;
        return true;
    }
    const auto *pqg = reinterpret_cast<KEYPQGParamsObject *>(key_params);
    // An object that was created but not filled in has no values worth copying, so this is an
    // error of its own and not a type error.
    if (!pqg->initialized) {
        raise_uninitialized(key_params);
        return false;
    }
    params->arena.reset(PORT_NewArena(OBJECT_ARENA_CHUNK));
    if (!params->arena) {
        set_error_from_nspr();
        return false;
    }
    // A plain alias for NSS to find. The ArenaPtr remains the owner, so pqg must not be destroyed
    // through NSS as well, or the arena would be freed twice.
    params->pqg.arena = params->arena.get();
    // SECITEM_CopyItem may fail without setting a code (an exhausted arena).
    PORT_SetError(0);
    // Copies prime, subprime and base in turn and stops at the first failure. Items already copied
    // need no cleanup of their own, as they disappear with the arena when the caller's
    // KeyPairParams ends.
    if (SECITEM_CopyItem(params->arena.get(), &params->pqg.prime, &pqg->params.prime) != SECSuccess ||
        SECITEM_CopyItem(params->arena.get(), &params->pqg.subPrime, &pqg->params.subPrime) != SECSuccess ||
        SECITEM_CopyItem(params->arena.get(), &params->pqg.base, &pqg->params.base) != SECSuccess) {
        set_error_from_nspr_or(SEC_ERROR_NO_MEMORY);
        return false;
    }
    // Set last, so record does not point at a half-copied set of parameters.
    params->record = &params->pqg;
    return true;
}

PyObject *PK11Slot_key_gen(PyObject *self, PyObject *args)
{
    unsigned long mechanism = 0;
    SecItemParam *param_arg = nullptr;
    int key_size = 0;
    PinArgs call;
    // The first three arguments are fixed and the rest is user data: key_gen(mechanism, None, 16,
    // data) asks for a key of 16 octets and hands data to the callback.
    if (!call.split(args, 3) ||
        !PyArg_ParseTuple(call.fixed(), "kO&i:key_gen", &mechanism, secitem_or_none_param,
                          &param_arg, &key_size))
        return nullptr;
    // From here on the converted parameter has an owner, which keeps it alive through the NSS call
    // and releases it on each return.
    SecItemParamPtr param(param_arg);
    PK11SlotInfo *slot = PK11Slot_slot(self);
    if (slot == nullptr)
        return nullptr;
    SECItem *item = param_item(param);
    void *wincx = call.wincx();
    // The error code is cleared right before the call and on the same thread, so a code found
    // afterwards comes from PK11_KeyGen. SymKeyPtr takes the result at once.
    SymKeyPtr key(without_gil([&] {
        PORT_SetError(0);
        return PK11_KeyGen(slot, mechanism, item, key_size, wincx);
    }));
    // A null key is not tested here. It is passed on with the error code still in place, and
    // PK11SymKey_new_from_PK11SymKey has to deal with it.
    return PK11SymKey_new_from_PK11SymKey(std::move(key));
}

PyObject *PK11Slot_generate_key_pair(PyObject *self, PyObject *args)
{
    unsigned long mechanism = 0;
    PyObject *key_params = nullptr;
    int token = 0, sensitive = 0;
    PinArgs call;
    // Four fixed arguments, then user data. token and sensitive are read as C ints, so True, 1 and
    // 2 all end up as PR_TRUE and 0 as PR_FALSE.
    if (!call.split(args, 4) ||
        !PyArg_ParseTuple(call.fixed(), "kOii:generate_key_pair", &mechanism, &key_params, &token,
                          &sensitive))
        return nullptr;
    KeyPairParams params;
    // Runs before the slot is checked, so unsuitable key_params are reported first, even on an
    // empty PK11Slot. The copying is finished by the time the GIL is released.
    if (!copy_key_params(mechanism, key_params, &params))
        return nullptr;
    PK11SlotInfo *slot = PK11Slot_slot(self);
    if (slot == nullptr)
        return nullptr;

    SECKEYPublicKey *raw_public = nullptr;
    // These two pointers refer to params and call, both locals of this function, so what they
    // point at outlasts the call made without the GIL.
    void *record = params.record;
    void *wincx = call.wincx();
    // NSS returns the private key and delivers the public one through raw_public. Both get owners
    // before either is examined.
    PrivateKeyPtr private_key(without_gil([&] {
        return PK11_GenerateKeyPair(slot, mechanism, record, &raw_public, token ? PR_TRUE : PR_FALSE,
                                    sensitive ? PR_TRUE : PR_FALSE, wincx);
    }));
    PublicKeyPtr public_key(raw_public);
    // A pair needs both halves. If just one was made, its owner releases it on this return.
    if (!private_key || !public_key)
        return set_error_from_nspr_or(SEC_ERROR_LIBRARY_FAILURE);
    // NSS keeps the pin argument in the key for the prompts of later
    // operations on it, but our user-data tuple dies with this call: later
    // prompts get no user data rather than a freed tuple.
    private_key->wincx = nullptr;

    // The public key is given up before the constructor runs, so from this point the constructor
    // answers for it, on failure as well.
    PyRef py_public = PyRef::steal(PublicKey_new_from_SECKEYPublicKey(public_key.release()));
    if (!py_public)
        return nullptr;
    // Here the private key is only lent. If the constructor fails, private_key still owns the key
    // and destroys it on return.
    PyRef py_private = PyRef::steal(PrivateKey_new_from_SECKEYPrivateKey(private_key.get()));
    if (!py_private)
        return nullptr;
    // The Python object owns the key now. Without this release the key would be destroyed here and
    // again by that object.
    private_key.release();
    // PyTuple_Pack takes references of its own, so the two PyRefs can drop theirs. The order is
    // public key first, then private.
    return PyTuple_Pack(2, py_public.get(), py_private.get());
}

PyObject *PK11Slot_pbe_key_gen(PyObject *self, PyObject *args)
{
    PyObject *py_algid = nullptr;
    const char *password = nullptr;
    Py_ssize_t password_len = 0;
    PinArgs call;
    // Two fixed arguments, then user data. "s#" gives a pointer with a length, so a password may
    // contain NUL octets, unlike those in the login methods, which travel as C strings.
    if (!call.split(args, 2) ||
        !PyArg_ParseTuple(call.fixed(), "O!s#:pbe_key_gen", &AlgorithmIDType, &py_algid,
                          &password, &password_len))
        return nullptr;
    // SECItem counts in unsigned int, and the cast below would cut a longer length short without
    // notice: with 32 bits, 4294967297 would become 1. So the length has to be checked before it
    // is narrowed.
    if (!check_secitem_length(password_len))
        return nullptr;
    auto *algid = reinterpret_cast<AlgorithmIDObject *>(py_algid);
    // An AlgorithmID can exist without an identifier in it. Its id field must not reach NSS in
    // that state.
    if (!require_content(py_algid, algid->py_id))
        return nullptr;
    PK11SlotInfo *slot = PK11Slot_slot(self);
    if (slot == nullptr)
        return nullptr;
    // "s#" lends the UTF-8 of a str or the octets of a bytes object: both
    // immutable and kept alive by the argument tuple while the GIL is
    // released.  The identifier is fixed once made.
    SECItem password_item{siBuffer, reinterpret_cast<unsigned char *>(const_cast<char *>(password)),
                          static_cast<unsigned int>(password_len)};
    void *wincx = call.wincx();
    // Capturing by reference is fine because the lambda runs to its end before this function goes
    // on. It uses the identifier and password_item, which both stay in place meanwhile.
    PK11SymKey *key = without_gil([&] {
        PORT_SetError(0);
        return PK11_PBEKeyGen(slot, &algid->id, &password_item, PR_FALSE, wincx);
    });
    // The key is a raw pointer at this stage. Nothing between here and the constructor call may
    // return early, or the key would leak.
    if (key == nullptr)
        return set_error_from_nspr_or(SEC_ERROR_LIBRARY_FAILURE);
    // The key carries a copy of the password for get_pbe_crypto_mechanism.
    return PK11SymKey_new_with_password(key, &password_item);
}

/* ------------------------------------------------------------------ */
/* Rendering                                                           */
/* ------------------------------------------------------------------ */

/* self.<name>() through the type, so that a subclass's override counts. */
PyObject *call_own(PyObject *self, const char *name)
{
    return PyObject_CallMethod(self, name, nullptr);
}

/* "%s (%s)" of is_disabled() and the description of get_disabled_reason(). */
PyObject *disabled_value(PyObject *self)
{
    // Both answers come from method calls, so they are new references that need an owner, and the
    // first failure ends the rendering with its exception.
    PyRef disabled = PyRef::steal(call_own(self, "is_disabled"));
    if (!disabled)
        return nullptr;
    PyRef reason = PyRef::steal(call_own(self, "get_disabled_reason"));
    if (!reason)
        return nullptr;
    // The module function is the one description of the reasons.
    PyRef module = PyRef::steal(PyImport_ImportModule("pkwrap.pkwrap"));
    if (!module)
        return nullptr;
    // The parentheses in "(O)" build a tuple of one argument. With a bare "O", a tuple returned by
    // an overridden get_disabled_reason would be spread out into several arguments.
    PyRef description =
        PyRef::steal(PyObject_CallMethod(module.get(), "pk11_disabled_reason_str", "(O)", reason.get()));
    if (!description)
        return nullptr;
    // The text starts with the bool as Python prints it, so an enabled slot reads "False" followed
    // by the reason's description in parentheses.
    return format_py_objects("%s (%s)", disabled.get(), description.get());
}

/*
 * "%s (%#x)" of the name and number of get_best_wrap_mechanism(); a
 * mechanism the module has no name for still renders, as unknown(0x...).
 */
PyObject *wrap_mechanism_value(PyObject *self)
{
    PyRef mechanism = PyRef::steal(call_own(self, "get_best_wrap_mechanism"));
    if (!mechanism)
        return nullptr;
    // The method may have been overridden, so its result is not known to fit: a non-integer or
    // negative value raises here.
    unsigned long value = PyLong_AsUnsignedLong(mechanism.get());
    // The largest unsigned long is both the error mark and a possible value, so the pending
    // exception has to be consulted to tell them apart.
    if (value == static_cast<unsigned long>(-1) && PyErr_Occurred())
        return nullptr;
    PyRef name = PyRef::steal(key_mechanism_type_to_name(value));
    if (!name) {
        // KeyError just means that the module has no name for the number. Anything else ends the
        // rendering.
        if (!PyErr_ExceptionMatches(PyExc_KeyError))
            return nullptr;
        PyErr_Clear();
        // Enough for "0x", the 16 hexadecimal digits of a 64-bit value and a NUL, 19 characters
        // together.
        char hex[24];
        name = PyRef::steal(PyUnicode_FromFormat("unknown(%s)", format_hex_value(value, hex)));
        if (!name)
            return nullptr;
    }
    // The number follows in parentheses in both cases, so a mechanism without a name shows it
    // twice.
    return format_py_objects("%s (%#x)", name.get(), mechanism.get());
}

/* Appends (level, label, value), consuming value; 0 or -1. */
int append_value(PyObject *lines, int level, const char *label, PyObject *value)
{
    // Takes over the reference even when appending fails. A null value means that the call which
    // produced it has failed, and its exception is passed on as -1. Callers can therefore nest the
    // producing call in the argument without checking it.
    PyRef owned = PyRef::steal(value);
    if (!owned)
        return -1;
    return append_line(lines, build_line_tuple(level, label, owned.get()));
}

PyObject *PK11Slot_format_lines(PyObject *self, PyObject *args, PyObject *kwds)
{
    int level = 0;
    // Fills level from the optional arguments. The same level is then used for each line, as the
    // report has no nested parts.
    if (!parse_format_lines_level(args, kwds, &level, LevelNesting::flat))
        return nullptr;
    // No check of the slot here: every value comes from a method that
    // checks it (or from a subclass's override, which needs none).

    struct Row {
        const char *label;
        const char *name;
        // Tells how the value is fetched: true reads an attribute, as slot_name and token_name
        // are, and false calls a method without arguments.
        bool attribute;
    };
    // The order here is the order of the report. With the three rows added after the loop it comes
    // to 14 lines.
    static const Row leading[] = {
        {"Slot Name", "slot_name", true},
        {"Token Name", "token_name", true},
        {"Is Hardware", "is_hw", false},
        {"Is Present", "is_present", false},
        {"Is Read Only", "is_read_only", false},
        {"Is Internal", "is_internal", false},
        {"Needs Login", "need_login", false},
        {"Needs User Init", "need_user_init", false},
        {"Is Friendly", "is_friendly", false},
        {"Is Removable", "is_removable", false},
        {"Has Protected Authentication Path", "has_protected_authentication_path", false},
    };

    PyRef lines = PyRef::steal(PyList_New(0));
    if (!lines)
        return nullptr;
    for (const Row &row : leading) {
        // The value is a new reference or null with an exception. Either way append_value takes
        // charge of it, so there is no check in between.
        PyObject *value = row.attribute ? PyObject_GetAttrString(self, row.name) : call_own(self, row.name);
        if (append_value(lines.get(), level, row.label, value) < 0)
            return nullptr;
    }
    // These rows come after the table, two of them because their text is put together from several
    // calls. The || keeps them in order and stops at the first failure, so no further method is
    // called with an exception pending.
    if (append_value(lines.get(), level, "Is Disabled", disabled_value(self)) < 0 ||
        append_value(lines.get(), level, "Has Root Certs", call_own(self, "has_root_certs")) < 0 ||
        append_value(lines.get(), level, "Best Wrap Mechanism", wrap_mechanism_value(self)) < 0)
        return nullptr;
    // Hands the list to the caller. On the earlier returns the PyRef frees it along with the lines
    // collected so far.
    return lines.release();
}

/* ------------------------------------------------------------------ */
/* Tables                                                              */
/* ------------------------------------------------------------------ */

#define SLOT_QUERY(name, nss_call, doc) \
    {name, as_method(entry<slot_query<nss_call>>), METH_NOARGS, name "() -> bool\n\n" doc}

// The null setters make both attributes read-only: assigning to one raises AttributeError.
PyGetSetDef PK11Slot_getset[] = {
    {"slot_name", entry<PK11Slot_get_slot_name>, nullptr,
     "slot_name -> str\n\nThe slot's name, or None when NSS has none.", nullptr},
    {"token_name", entry<PK11Slot_get_token_name>, nullptr,
     "token_name -> str\n\nThe name of the token in the slot, or None when NSS has none.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Methods that accept user data are METH_VARARGS without keywords, because whatever follows their
// fixed arguments is passed to the password callback. Names used by format_lines have to match
// entries here or in the attribute table, since it looks them up as strings at run time.
PyMethodDef PK11Slot_methods[] = {
    SLOT_QUERY("is_hw", PK11_IsHW, "True if the slot is implemented in hardware.\n"),
    SLOT_QUERY("is_present", PK11_IsPresent, "True if a token is present in the slot.\n"),
    SLOT_QUERY("is_read_only", PK11_IsReadOnly, "True if the token is read-only.\n"),
    SLOT_QUERY("is_internal", PK11_IsInternal, "True if the slot belongs to NSS's internal module.\n"),
    SLOT_QUERY("need_login", PK11_NeedLogin, "True if the token needs a login for its private objects.\n"),
    SLOT_QUERY("need_user_init", PK11_NeedUserInit,
               "True if the token's user PIN has not been initialised yet.\n"),
    SLOT_QUERY("is_friendly", PK11_IsFriendly,
               "True if the token's certificates can be read without a login.\n"),
    SLOT_QUERY("is_removable", PK11_IsRemovable, "True if the token can be removed from the slot.\n"),
    SLOT_QUERY("has_protected_authentication_path", PK11_ProtectedAuthenticationPath,
               "True if the token takes its PIN on a path of its own (a PIN pad, say)\n"
               "rather than from the application.\n"),
    SLOT_QUERY("is_disabled", PK11_IsDisabled,
               "True if the slot is disabled (see get_disabled_reason()).\n"),
    SLOT_QUERY("has_root_certs", PK11_HasRootCerts, "True if the slot holds the root certificates.\n"),
    {"is_logged_in", as_method(entry<PK11Slot_is_logged_in>), METH_VARARGS,
     "is_logged_in([user_data1, ...]) -> bool\n\n"
     ":Parameters:\n"
     "    user_data1 : object\n"
     "        any number of objects handed to the password callback\n\n"
     "True if this session is logged in to the token.\n"},
    {"get_disabled_reason", as_method(entry<PK11Slot_get_disabled_reason>), METH_NOARGS,
     "get_disabled_reason() -> int\n\n"
     "Why the slot is disabled: one of the PK11_DIS_* constants\n"
     "(PK11_DIS_NONE when it is not).\n"},
    {"user_disable", as_method(entry<PK11Slot_user_disable>), METH_NOARGS,
     "user_disable() -> None\n\n"
     "Disables the slot at the user's request; NSS then leaves it out of\n"
     "its searches.\n"},
    {"user_enable", as_method(entry<PK11Slot_user_enable>), METH_NOARGS,
     "user_enable() -> None\n\n"
     "Enables a slot that user_disable() disabled.\n"},
    {"authenticate", as_method(entry<PK11Slot_authenticate>), METH_VARARGS,
     "authenticate(load_certs=False, [user_data1, ...]) -> None\n\n"
     ":Parameters:\n"
     "    load_certs : bool\n"
     "        load the token's private certificates once logged in\n"
     "    user_data1 : object\n"
     "        any number of objects handed to the password callback\n\n"
     "Logs in to the token if it needs a login and is not logged in yet,\n"
     "asking the password callback for the password.\n"},
    {"check_user_passwd", as_method(entry<PK11Slot_check_user_passwd>), METH_VARARGS,
     "check_user_passwd(user_passwd) -> bool\n\n"
     ":Parameters:\n"
     "    user_passwd : str\n"
     "        the user password to check\n\n"
     "True if user_passwd is the token's user password, False if it is not.\n"
     "A right password also logs the user in.\n"},
    {"check_security_officer_passwd", as_method(entry<PK11Slot_check_security_officer_passwd>),
     METH_VARARGS,
     "check_security_officer_passwd(security_officer_passwd) -> bool\n\n"
     ":Parameters:\n"
     "    security_officer_passwd : str\n"
     "        the security officer password to check\n\n"
     "True if security_officer_passwd is the token's security officer\n"
     "password, False if it is not.\n"},
    {"init_pin", as_method(entry<PK11Slot_init_pin>), METH_VARARGS | METH_KEYWORDS,
     "init_pin(security_officer_passwd=None, user_passwd=None) -> None\n\n"
     ":Parameters:\n"
     "    security_officer_passwd : str or None\n"
     "        the security officer password, None for none\n"
     "    user_passwd : str or None\n"
     "        the new user password, None for none\n\n"
     "Initialises the token's user password.\n"},
    {"change_passwd", as_method(entry<PK11Slot_change_passwd>), METH_VARARGS | METH_KEYWORDS,
     "change_passwd(old_passwd=None, new_passwd=None) -> None\n\n"
     ":Parameters:\n"
     "    old_passwd : str or None\n"
     "        the current user password, None for none\n"
     "    new_passwd : str or None\n"
     "        the new user password, None for none\n\n"
     "Changes the token's user password.\n"},
    {"logout", as_method(entry<PK11Slot_logout>), METH_NOARGS,
     "logout() -> None\n\n"
     "Logs out of the token.\n"},
    {"get_best_wrap_mechanism", as_method(entry<PK11Slot_get_best_wrap_mechanism>), METH_NOARGS,
     "get_best_wrap_mechanism() -> int\n\n"
     "The best mechanism (a CKM_* constant) the token offers for wrapping\n"
     "keys.\n"},
    {"get_best_key_length", as_method(entry<PK11Slot_get_best_key_length>), METH_VARARGS,
     "get_best_key_length(mechanism) -> int\n\n"
     ":Parameters:\n"
     "    mechanism : int\n"
     "        a key mechanism (a CKM_* constant)\n\n"
     "The best key length, in octets, the token offers for mechanism (0\n"
     "when the mechanism has a fixed key length).\n"},
    {"key_gen", as_method(entry<PK11Slot_key_gen>), METH_VARARGS,
     "key_gen(mechanism, sec_param, key_size, [user_data1, ...]) -> PK11SymKey\n\n"
     ":Parameters:\n"
     "    mechanism : int\n"
     "        the key generation mechanism (CKM_AES_KEY_GEN, ...)\n"
     "    sec_param : SecItem or None\n"
     "        the mechanism parameter, if it takes one\n"
     "    key_size : int\n"
     "        the key's size in octets (get_best_key_length() gives one)\n"
     "    user_data1 : object\n"
     "        any number of objects handed to the password callback\n\n"
     "Generates a symmetric key on the slot's token.\n"},
    {"generate_key_pair", as_method(entry<PK11Slot_generate_key_pair>), METH_VARARGS,
     "generate_key_pair(mechanism, key_params, token, sensitive, [user_data1, ...]) -> (PublicKey, PrivateKey)\n\n"
     ":Parameters:\n"
     "    mechanism : int\n"
     "        the key-pair generation mechanism (CKM_RSA_PKCS_KEY_PAIR_GEN,\n"
     "        CKM_DSA_KEY_PAIR_GEN, ...)\n"
     "    key_params : RSAGenParams, KEYPQGParams or object\n"
     "        RSAGenParams for the RSA mechanisms, KEYPQGParams for\n"
     "        CKM_DSA_KEY_PAIR_GEN; not examined for other mechanisms\n"
     "    token : bool\n"
     "        make the keys permanent objects on the token\n"
     "    sensitive : bool\n"
     "        keep the private key from leaving the token in the clear\n"
     "    user_data1 : object\n"
     "        any number of objects handed to the password callback\n\n"
     "Generates a key pair on the slot's token.\n"},
    {"pbe_key_gen", as_method(entry<PK11Slot_pbe_key_gen>), METH_VARARGS,
     "pbe_key_gen(algid, password, [user_data1, ...]) -> PK11SymKey\n\n"
     ":Parameters:\n"
     "    algid : AlgorithmID\n"
     "        a password-based encryption identifier\n"
     "        (create_pbev2_algorithm_id() makes one)\n"
     "    password : str or bytes-like object\n"
     "        the password (a str is taken as UTF-8)\n"
     "    user_data1 : object\n"
     "        any number of objects handed to the password callback\n\n"
     "Derives the key of the identifier's scheme from the password.  The\n"
     "key keeps the password for AlgorithmID.get_pbe_crypto_mechanism().\n"},
    {"format_lines", as_method(entry<PK11Slot_format_lines>), METH_VARARGS | METH_KEYWORDS,
     PKWRAP_FORMAT_LINES_DOC_HEAD
     "Formats the slot's and token's status as a list of line tuples.\n"},
    {"format", as_method(entry<format_method<PK11Slot_format_lines>>), METH_VARARGS | METH_KEYWORDS,
     PKWRAP_FORMAT_DOC_HEAD
     "Formats the slot's and token's status as indented text (see\n"
     "format_lines()).\n"},
    {nullptr, nullptr, 0, nullptr},
};

#undef SLOT_QUERY

}  // namespace

// The lambda runs once, during static initialisation, and lets the fields be set by name instead
// of by position in a long initialiser.
PyTypeObject PK11SlotType = [] {
    PyTypeObject t = new_static_type("pkwrap.pkwrap.PK11Slot", sizeof(PK11SlotObject));
    t.tp_dealloc = entry<PK11Slot_dealloc>;
    // str() is tied to this C function at compile time. A subclass that overrides format_lines
    // does not change it, while overrides of single queries such as is_hw do show, because the
    // rows are fetched through the object.
    t.tp_str = entry<str_via_format_lines<PK11Slot_format_lines>>;
    // Subclassing is allowed, which is why PK11Slot_new allocates through the type it is given.
    // There is no garbage collection flag: the slot reference belongs to NSS and is not a Python
    // object.
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
    t.tp_doc = "PK11Slot()\n\n"
               "An NSS PKCS #11 slot and the token in it, as the slot look-ups\n"
               "return it.  A PK11Slot made by calling the type holds no slot, and\n"
               "using it raises ValueError.\n";
    t.tp_methods = PK11Slot_methods;
    t.tp_getset = PK11Slot_getset;
    t.tp_new = entry<PK11Slot_new>;
    return t;
}();

}  // namespace pkwrap
