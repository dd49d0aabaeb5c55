/*
 * slot_lookups.cpp: finding slots (best slot for a mechanism, the internal
 * slots, by name, all tokens) and the global token questions.
 *
 * Every slot handed out is a PK11Slot owning one reference: the one the
 * NSS look-up returned, or, for the members of a slot list (which the list
 * keeps for itself), one taken with PK11_ReferenceSlot.
 *
 * Without an initialised NSS the look-ups find nothing and set no error
 * code, so they check first and say why.
 *
 * The functions are published through slot_lookup_methods (pk11/function_tables.h).
 */
#include "core/core.h"
#include "core/params.h"
#include "items/item_params.h"
#include "core/pin_args.h"
#include "pk11/function_tables.h"
#include "pk11/pk11_slot.h"

#include <pk11pub.h>
#include <secerr.h>

namespace pkwrap {

namespace {

/*
 * The PK11Slot for a reference found by a look-up; on failure the
 * reference is released and MemoryError says so.
 */
PyObject *wrap_found_slot(PK11SlotInfo *slot)
{
    SlotPtr owned(slot);
    PyObject *obj = PK11Slot_new_from_PK11SlotInfo(slot);
    if (obj == nullptr) {
        PyErr_SetString(PyExc_MemoryError, "unable to create PK11Slot object");
        return nullptr;
    }
    owned.release();
    return obj;
}

/* The slot a look-up returned as a PK11Slot, or NSPRError when it found none. */
PyObject *slot_or_error(PK11SlotInfo *slot)
{
    if (slot == nullptr)
        return set_error_from_nspr();
    return wrap_found_slot(slot);
}

/* ------------------------------------------------------------------ */
/* Slot look-ups                                                       */
/* ------------------------------------------------------------------ */

PyObject *py_pk11_logout_all(PyObject *, PyObject *)
{
    PK11_LogoutAll();
    Py_RETURN_NONE;
}

PyObject *py_get_best_slot(PyObject *, PyObject *args)
{
    unsigned long mechanism = 0;
    PinArgs call;
    if (!call.split(args, 1) || !PyArg_ParseTuple(call.fixed(), "k:get_best_slot", &mechanism))
        return nullptr;
    if (!require_nss())
        return nullptr;
    void *wincx = call.wincx();
    // NSS may log in to find the slot, and so call the password callback.
    return slot_or_error(without_gil([=] { return PK11_GetBestSlot(mechanism, wincx); }));
}

PyObject *py_get_internal_slot(PyObject *, PyObject *)
{
    if (!require_nss())
        return nullptr;
    return slot_or_error(PK11_GetInternalSlot());
}

PyObject *py_get_internal_key_slot(PyObject *, PyObject *)
{
    if (!require_nss())
        return nullptr;
    return slot_or_error(PK11_GetInternalKeySlot());
}

struct SlotListFree {
    void operator()(PK11SlotList *list) const noexcept { PK11_FreeSlotList(list); }
};
using SlotListPtr = std::unique_ptr<PK11SlotList, SlotListFree>;

PyObject *py_get_all_tokens(PyObject *, PyObject *args, PyObject *kwds)
{
    static const char *kwlist[] = {"mechanism", "need_rw", "load_certs", "pin_args", nullptr};
    unsigned long mechanism = CKM_INVALID_MECHANISM;
    int need_rw = 0, load_certs = 0;
    PyObject *pin_args = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|kiiO&:get_all_tokens", const_cast<char **>(kwlist),
                                     &mechanism, &need_rw, &load_certs, tuple_or_none_param, &pin_args))
        return nullptr;
    if (!require_nss())
        return nullptr;
    // The tuple is NSS's pin argument until the call returns.
    PyRef held = PyRef::borrow(pin_args);
    void *wincx = pin_args;
    // With load_certs NSS may log in, and so call the password callback.
    SlotListPtr list(without_gil([=] {
        return PK11_GetAllTokens(mechanism, need_rw ? PR_TRUE : PR_FALSE, load_certs ? PR_TRUE : PR_FALSE,
                                 wincx);
    }));
    if (!list)
        return set_error_from_nspr();

    Py_ssize_t count = 0;
    for (PK11SlotListElement *le = list->head; le != nullptr; le = le->next)
        ++count;
    PyRef tokens = PyRef::steal(PyTuple_New(count));
    if (!tokens)
        return nullptr;
    Py_ssize_t i = 0;
    for (PK11SlotListElement *le = list->head; le != nullptr && i < count; le = le->next, ++i) {
        PyObject *slot = wrap_found_slot(PK11_ReferenceSlot(le->slot));
        if (slot == nullptr)
            return nullptr;
        PyTuple_SET_ITEM(tokens.get(), i, slot);
    }
    return tokens.release();
}

PyObject *py_find_slot_by_name(PyObject *, PyObject *args)
{
    Utf8Arg name;
    if (!PyArg_ParseTuple(args, "es:find_slot_by_name", "utf-8", name.out()))
        return nullptr;
    if (!require_nss())
        return nullptr;
    PK11SlotInfo *slot = PK11_FindSlotByName(name.get());
    if (slot == nullptr)
        return set_error_from_nspr("could not find slot name \"%s\"", name.get());
    return wrap_found_slot(slot);
}

/* ------------------------------------------------------------------ */
/* Token questions                                                     */
/* ------------------------------------------------------------------ */

PyObject *py_need_pw_init(PyObject *, PyObject *)
{
    return PyBool_FromLong(PK11_NeedPWInit());
}

PyObject *py_token_exists(PyObject *, PyObject *args)
{
    unsigned long mechanism = 0;
    if (!PyArg_ParseTuple(args, "k:pk11_token_exists", &mechanism))
        return nullptr;
    return PyBool_FromLong(PK11_TokenExists(mechanism));
}

PyObject *py_is_fips(PyObject *, PyObject *)
{
    return PyBool_FromLong(PK11_IsFIPS());
}

}  // namespace

/* ------------------------------------------------------------------ */
/* Method table                                                        */
/* ------------------------------------------------------------------ */

PyMethodDef slot_lookup_methods[] = {
    {"pk11_logout_all", as_method(entry<py_pk11_logout_all>), METH_NOARGS,
     "pk11_logout_all() -> None\n\n"
     "Logs out of every token.\n"},
    {"get_best_slot", as_method(entry<py_get_best_slot>), METH_VARARGS,
     "get_best_slot(mechanism, [user_data1, ...]) -> PK11Slot\n\n"
     ":Parameters:\n"
     "    mechanism : int\n"
     "        a key mechanism (a CKM_* constant)\n"
     "    user_data1 : object\n"
     "        any number of objects handed to the password callback\n\n"
     "The best slot for mechanism.\n"},
    {"get_internal_slot", as_method(entry<py_get_internal_slot>), METH_NOARGS,
     "get_internal_slot() -> PK11Slot\n\n"
     "NSS's internal slot, for cryptographic operations that need no keys\n"
     "of the database.\n"},
    {"get_internal_key_slot", as_method(entry<py_get_internal_key_slot>), METH_NOARGS,
     "get_internal_key_slot() -> PK11Slot\n\n"
     "NSS's internal key slot, the token of the key database.\n"},
    {"get_all_tokens", as_method(entry<py_get_all_tokens>), METH_VARARGS | METH_KEYWORDS,
     "get_all_tokens(mechanism=CKM_INVALID_MECHANISM, need_rw=False, load_certs=False, pin_args=None) -> (PK11Slot, ...)\n\n"
     ":Parameters:\n"
     "    mechanism : int\n"
     "        only tokens offering this mechanism (a CKM_* constant);\n"
     "        CKM_INVALID_MECHANISM for any\n"
     "    need_rw : bool\n"
     "        only tokens that can be written\n"
     "    load_certs : bool\n"
     "        load the tokens' certificates\n"
     "    pin_args : tuple or None\n"
     "        the objects handed to the password callback; None for none\n\n"
     "The tokens that meet the conditions, as a tuple of PK11Slot.\n"},
    {"find_slot_by_name", as_method(entry<py_find_slot_by_name>), METH_VARARGS,
     "find_slot_by_name(name) -> PK11Slot\n\n"
     ":Parameters:\n"
     "    name : str\n"
     "        the name of a slot or of the token in it\n\n"
     "The slot with that name; NSPRError when there is none.\n"},
    {"need_pw_init", as_method(entry<py_need_pw_init>), METH_NOARGS,
     "need_pw_init() -> bool\n\n"
     "True if the internal key token still needs its password set.\n"},
    {"token_exists", as_method(entry<py_token_exists>), METH_VARARGS,
     "token_exists(mechanism) -> bool\n\n"
     ":Parameters:\n"
     "    mechanism : int\n"
     "        a key mechanism (a CKM_* constant)\n\n"
     "True if some token offers mechanism.\n"},
    {"is_fips", as_method(entry<py_is_fips>), METH_NOARGS,
     "is_fips() -> bool\n\n"
     "True if NSS runs in FIPS mode.\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace pkwrap
