/*
 * pk11_sym_key.cpp: the PK11SymKey type, an NSS symmetric key, with its
 * derive, wrap and unwrap methods, and the module functions that import a
 * key (import_sym_key) and wrap one under a public key (pub_wrap_sym_key).
 *
 * Keys come only from C: the type has no constructor.
 *
 * NSS keeps the pin argument a key was made with (PK11_GetWindow), passes
 * it on to the keys derived or unwrapped from it, and hands it to the
 * password callback when a later operation on the key has to log in.  In
 * this module that argument is the user-data tuple of the call that made
 * the key, which dies with the call: so every key holds a reference to it
 * in its NSS user data, which NSS drops only when the key's last reference
 * (perhaps a context's, or a derived key's) goes.  A key made by
 * pbe_key_gen holds its password there too.
 */
#include "core/core.h"
#include "core/lookups.h"
#include "items/formatting.h"
#include "items/secitem.h"
#include "keys/public_key.h"
#include "lifecycle/pin_args.h"
#include "module/tables.h"
#include "pk11/mechanisms.h"
#include "pk11/pk11_slot.h"
#include "pk11/pk11_sym_key.h"

#include <keyhi.h>
#include <pk11pub.h>
#include <secerr.h>

#include <algorithm>
#include <optional>

namespace pkwrap {

namespace {

PK11SymKeyObject *as_sym_key(PyObject *self)
{
    return reinterpret_cast<PK11SymKeyObject *>(self);
}

/*
 * The user data this module attaches to every key it made with a pin
 * argument or a password: the tuple (password SecItem or None, pin argument
 * or None).
 */
enum { USER_DATA_PASSWORD = 0, USER_DATA_PIN_ARGS = 1 };

/*
 * NSS calls this when the key is finally freed.  That happens under the GIL
 * in this module (deallocators, failure paths), but taking it costs nothing
 * then and keeps the decref safe wherever NSS runs.
 */
void drop_user_data(void *data) noexcept
{
    GilEnsure gil;
    Py_DECREF(static_cast<PyObject *>(data));
}

/*
 * Attaches (password, the key's pin argument) to a fresh key; nothing when
 * it has neither.  The pin argument is alive here: it is the tuple of the
 * call that made the key, or inherited from a key that holds it.  false
 * with MemoryError.
 */
bool attach_user_data(PK11SymKey *key, PyObject *password) noexcept
{
    auto *pin_args = static_cast<PyObject *>(PK11_GetWindow(key));
    if (password == nullptr && pin_args == nullptr)
        return true;
    PyObject *data = PyTuple_Pack(2, password ? password : Py_None, pin_args ? pin_args : Py_None);
    if (data == nullptr)
        return false;
    PK11_SetSymKeyUserData(key, data, drop_user_data);
    return true;
}

/*
 * A new PK11SymKey owning key, with its user data attached unless
 * attach is false; see the header.
 */
PyObject *new_sym_key(PK11SymKey *key, PyObject *password, bool attach = true) noexcept
{
    if (key == nullptr) {
        PORT_SetError(SEC_ERROR_INVALID_ARGS);
        return set_error_from_nspr();
    }
    PyRef self = PyRef::steal(PK11SymKeyType.tp_alloc(&PK11SymKeyType, 0));
    if (!self || (attach && !attach_user_data(key, password)))
        return nullptr;
    // Ownership passes only now, so a failure above leaves the key with the caller.
    PK11SymKeyObject *obj = as_sym_key(self.get());
    obj->key = key;
    obj->generation = nss_generation();
    obj->has_password = password != nullptr;
    return self.release();
}

}  // namespace

/* ------------------------------------------------------------------ */
/* C-side constructors and accessors                                   */
/* ------------------------------------------------------------------ */

PyObject *PK11SymKey_new_from_PK11SymKey(SymKeyPtr key) noexcept
{
    if (!key)
        return set_error_from_nspr_or(SEC_ERROR_LIBRARY_FAILURE);
    PyObject *self = new_sym_key(key.get(), nullptr);
    if (self != nullptr)
        key.release();
    return self;
}

PyObject *PK11SymKey_new_with_password(PK11SymKey *key, const SECItem *password) noexcept
{
    SymKeyPtr owned(key);
    PyRef item = PyRef::steal(SecItem_new_from_SECItem(password, KindText));
    if (!item)
        return nullptr;
    PyObject *self = new_sym_key(key, item.get());
    if (self != nullptr)
        owned.release();
    return self;
}

PyObject *PK11SymKey_adopt(PK11SymKey *key) noexcept
{
    // User data already there is either this module's (a key an object
    // holds, referenced again) or its maker's: neither is replaced.
    bool has_user_data = key != nullptr && PK11_GetSymKeyUserData(key) != nullptr;
    return new_sym_key(key, nullptr, !has_user_data);
}

PK11SymKey *PK11SymKey_key(PyObject *self) noexcept
{
    PK11SymKeyObject *obj = as_sym_key(self);
    if (!require_live(obj->generation))
        return nullptr;
    return obj->key;
}

const SECItem *PK11SymKey_password(PyObject *self) noexcept
{
    PK11SymKey *key = PK11SymKey_key(self);
    if (key == nullptr)
        return nullptr;
    // Only our own user data is read, and only keys made with a password have it.
    void *data = as_sym_key(self)->has_password ? PK11_GetSymKeyUserData(key) : nullptr;
    if (data == nullptr) {
        PyErr_SetString(PyExc_ValueError,
                        "sym_key has no password attached; it must come from pbe_key_gen");
        return nullptr;
    }
    return SecItem_item(PyTuple_GET_ITEM(static_cast<PyObject *>(data), USER_DATA_PASSWORD));
}

extern "C" int symkey_or_none_param(PyObject *obj, PK11SymKey **key) noexcept
{
    if (obj == Py_None) {
        *key = nullptr;
        return 1;
    }
    if (!PK11SymKey_Check(obj)) {
        PyErr_Format(PyExc_TypeError, "must be %.50s or None, not %.50s", PK11SymKeyType.tp_name,
                     Py_TYPE(obj)->tp_name);
        return 0;
    }
    *key = PK11SymKey_key(obj);
    return *key != nullptr;
}

namespace {

/*
 * The key's value as NSS holds it (the octets belong to the key): an empty
 * item when NSS has none, nullopt with NSPRError when it will not extract it.
 */
std::optional<SECItem> key_value(PK11SymKey *key)
{
    PORT_SetError(0);
    if (PK11_ExtractKeyValue(key) != SECSuccess) {
        set_error_from_nspr_or(SEC_ERROR_LIBRARY_FAILURE);
        return std::nullopt;
    }
    const SECItem *data = PK11_GetKeyData(key);
    if (data == nullptr)
        return SECItem{siBuffer, nullptr, 0};
    return *data;
}

/* ------------------------------------------------------------------ */
/* Type slots                                                          */
/* ------------------------------------------------------------------ */

void PK11SymKey_dealloc(PyObject *self)
{
    PK11SymKeyObject *obj = as_sym_key(self);
    // After a shutdown the key went with its slot: the pointer is only dropped.
    if (obj->key != nullptr && nss_alive(obj->generation))
        PK11_FreeSymKey(obj->key);
    obj->key = nullptr;
    Py_TYPE(self)->tp_free(self);
}

/* ------------------------------------------------------------------ */
/* Attributes                                                          */
/* ------------------------------------------------------------------ */

PyObject *PK11SymKey_get_mechanism(PyObject *self, void *)
{
    PK11SymKey *key = PK11SymKey_key(self);
    if (key == nullptr)
        return nullptr;
    return PyLong_FromUnsignedLong(PK11_GetMechanism(key));
}

PyObject *PK11SymKey_get_key_length(PyObject *self, void *)
{
    PK11SymKey *key = PK11SymKey_key(self);
    if (key == nullptr)
        return nullptr;
    return PyLong_FromUnsignedLong(PK11_GetKeyLength(key));
}

PyObject *PK11SymKey_get_key_data(PyObject *self, void *)
{
    PK11SymKey *key = PK11SymKey_key(self);
    if (key == nullptr)
        return nullptr;
    std::optional<SECItem> data = key_value(key);
    if (!data)
        return nullptr;
    return PyBytes_FromStringAndSize(reinterpret_cast<const char *>(data->data), data->len);
}

PyObject *PK11SymKey_get_slot(PyObject *self, void *)
{
    PK11SymKey *key = PK11SymKey_key(self);
    if (key == nullptr)
        return nullptr;
    SlotPtr slot(PK11_GetSlotFromKey(key));
    if (!slot) {
        PORT_SetError(SEC_ERROR_LIBRARY_FAILURE);
        return set_error_from_nspr();
    }
    PyObject *py_slot = PK11Slot_new_from_PK11SlotInfo(slot.get());
    if (py_slot == nullptr) {
        PyErr_SetString(PyExc_MemoryError, "unable to create PK11Slot object");
        return nullptr;
    }
    slot.release();
    return py_slot;
}

/* ------------------------------------------------------------------ */
/* Methods                                                             */
/* ------------------------------------------------------------------ */

PyObject *PK11SymKey_derive(PyObject *self, PyObject *args)
{
    unsigned long mechanism = 0, target = 0, operation = 0;
    SecItemParam *param_arg = nullptr;
    int key_size = 0;
    if (!PyArg_ParseTuple(args, "kO&kki:derive", &mechanism, secitem_or_none_param, &param_arg,
                          &target, &operation, &key_size))
        return nullptr;
    SecItemParamPtr param(param_arg);
    PK11SymKey *key = PK11SymKey_key(self);
    if (key == nullptr)
        return nullptr;
    PORT_SetError(0);
    return PK11SymKey_new_from_PK11SymKey(
        SymKeyPtr(PK11_Derive(key, mechanism, param_item(param), target, operation, key_size)));
}

/*
 * Room for what the key wrap mechanisms produce: the key rounded up to
 * whole AES blocks, plus room for an 8-octet integrity block, a padding
 * block or an IV in front; never less than 64 octets.
 */
unsigned int wrapped_key_room(unsigned int key_length)
{
    unsigned int rounded = (key_length + 15u) / 16u * 16u;
    return std::max(rounded + 32u, 64u);
}

PyObject *PK11SymKey_wrap_sym_key(PyObject *self, PyObject *args)
{
    unsigned long mechanism = 0;
    SecItemParam *param_arg = nullptr;
    PyObject *py_target = nullptr;
    if (!PyArg_ParseTuple(args, "kO&O!:wrap_sym_key", &mechanism, secitem_or_none_param, &param_arg,
                          &PK11SymKeyType, &py_target))
        return nullptr;
    SecItemParamPtr param(param_arg);
    PK11SymKey *wrapping_key = PK11SymKey_key(self);
    if (wrapping_key == nullptr)
        return nullptr;
    PK11SymKey *target = PK11SymKey_key(py_target);
    if (target == nullptr)
        return nullptr;

    unsigned int room = wrapped_key_room(PK11_GetKeyLength(target));
    PyMemPtr<unsigned char> buffer(static_cast<unsigned char *>(PyMem_Malloc(room)));
    if (!buffer)
        return PyErr_NoMemory();
    SECItem wrapped{siBuffer, buffer.get(), room};
    PORT_SetError(0);
    if (PK11_WrapSymKey(mechanism, param_item(param), wrapping_key, target, &wrapped) != SECSuccess)
        return set_error_from_nspr_or(SEC_ERROR_LIBRARY_FAILURE);
    // NSS has set the length to what it wrote.
    return SecItem_new_from_SECItem(&wrapped, KindWrappedKey);
}

PyObject *PK11SymKey_unwrap_sym_key(PyObject *self, PyObject *args)
{
    unsigned long mechanism = 0, target = 0, operation = 0;
    SecItemParam *param_arg = nullptr;
    PyObject *py_wrapped = nullptr;
    int key_size = 0;
    if (!PyArg_ParseTuple(args, "kO&O!kki:unwrap_sym_key", &mechanism, secitem_or_none_param,
                          &param_arg, &SecItemType, &py_wrapped, &target, &operation, &key_size))
        return nullptr;
    SecItemParamPtr param(param_arg);
    SecItemParamPtr wrapped;
    if (!hold_secitem(py_wrapped, wrapped))
        return nullptr;
    PK11SymKey *key = PK11SymKey_key(self);
    if (key == nullptr)
        return nullptr;
    PORT_SetError(0);
    return PK11SymKey_new_from_PK11SymKey(SymKeyPtr(PK11_UnwrapSymKey(key, mechanism, param_item(param),
                                                    &wrapped->item, target, operation, key_size)));
}

PyObject *PK11SymKey_format_lines(PyObject *self, PyObject *args, PyObject *kwds)
{
    static const char *kwlist[] = {"level", nullptr};
    int level = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|i:format_lines", const_cast<char **>(kwlist),
                                     &level))
        return nullptr;
    if (!check_format_level(level))
        return nullptr;
    PK11SymKey *key = PK11SymKey_key(self);
    if (key == nullptr)
        return nullptr;

    PyRef lines = PyRef::steal(PyList_New(0));
    if (!lines)
        return nullptr;

    CK_MECHANISM_TYPE mechanism = PK11_GetMechanism(key);
    PyRef name = PyRef::steal(mechanism_display_name(mechanism));
    PyRef number = PyRef::steal(PyLong_FromUnsignedLong(mechanism));
    if (!name || !number)
        return nullptr;
    PyRef mechanism_text = PyRef::steal(format_py_objects("%s (%#x)", name.get(), number.get()));
    if (!mechanism_text ||
        append_line(lines.get(), build_line_tuple(level, "Mechanism", mechanism_text.get())) < 0)
        return nullptr;

    PyRef length = PyRef::steal(PyLong_FromUnsignedLong(PK11_GetKeyLength(key)));
    if (!length || append_line(lines.get(), build_line_tuple(level, "Key Length", length.get())) < 0)
        return nullptr;

    // The key's value is a secret: the rendering, which ends up in logs,
    // gives only its size.  A key NSS will not reveal shows why.
    PyRef key_data_text;
    if (std::optional<SECItem> data = key_value(key)) {
        key_data_text = PyRef::steal(PyUnicode_FromFormat("(not shown, %u octets)", data->len));
    } else {
        PyObject *type, *value, *traceback;
        PyErr_Fetch(&type, &value, &traceback);
        PyErr_NormalizeException(&type, &value, &traceback);
        PyRef error_type = PyRef::steal(type), error_value = PyRef::steal(value),
              error_traceback = PyRef::steal(traceback);
        key_data_text = PyRef::steal(error_value ? PyObject_Str(error_value.get())
                                                 : PyUnicode_FromString(""));
    }
    if (!key_data_text ||
        append_line(lines.get(), build_line_tuple(level, "Key Data", key_data_text.get())) < 0)
        return nullptr;

    PyRef slot = PyRef::steal(PyObject_GetAttrString(self, "slot"));
    if (!slot || append_line(lines.get(), build_label_line(level, "PK11 Slot")) < 0 ||
        append_format_lines(lines.get(), slot.get(), level + 1) < 0)
        return nullptr;
    return lines.release();
}

/* ------------------------------------------------------------------ */
/* Module functions                                                    */
/* ------------------------------------------------------------------ */

PyObject *py_import_sym_key(PyObject *, PyObject *args)
{
    PinArgs call;
    PyObject *py_slot = nullptr, *py_key_data = nullptr;
    unsigned long mechanism = 0, origin = 0, operation = 0;
    if (!call.split(args, 5) ||
        !PyArg_ParseTuple(call.fixed(), "O!kkkO!:import_sym_key", &PK11SlotType, &py_slot,
                          &mechanism, &origin, &operation, &SecItemType, &py_key_data))
        return nullptr;
    SecItemParamPtr key_data;
    if (!hold_secitem(py_key_data, key_data))
        return nullptr;
    PK11SlotInfo *slot = PK11Slot_slot(py_slot);
    if (slot == nullptr)
        return nullptr;
    SymKeyPtr key(without_gil([&] {
        PORT_SetError(0);
        return PK11_ImportSymKey(slot, mechanism, static_cast<PK11Origin>(origin), operation,
                                 &key_data->item, call.wincx());
    }));
    return PK11SymKey_new_from_PK11SymKey(std::move(key));
}

PyObject *py_pub_wrap_sym_key(PyObject *, PyObject *args)
{
    unsigned long mechanism = 0;
    PyObject *py_pub_key = nullptr, *py_sym_key = nullptr;
    if (!PyArg_ParseTuple(args, "kO!O!:pub_wrap_sym_key", &mechanism, &PublicKeyType, &py_pub_key,
                          &PK11SymKeyType, &py_sym_key))
        return nullptr;
    auto *pub = reinterpret_cast<PublicKeyObject *>(py_pub_key);
    if (!require_content(py_pub_key, pub->public_key) || !require_live(pub->generation))
        return nullptr;
    PK11SymKey *sym_key = PK11SymKey_key(py_sym_key);
    if (sym_key == nullptr)
        return nullptr;
    SECKEYPublicKey *public_key = pub->public_key;

    unsigned int size = SECKEY_PublicKeyStrength(public_key);
    PyMemPtr<unsigned char> buffer(static_cast<unsigned char *>(PyMem_Malloc(size)));
    if (!buffer)
        return PyErr_NoMemory();
    SECItem wrapped{siBuffer, buffer.get(), size};
    SECStatus status = without_gil([&] {
        PORT_SetError(0);
        return PK11_PubWrapSymKey(mechanism, public_key, sym_key, &wrapped);
    });
    if (status != SECSuccess)
        return set_error_from_nspr_or(SEC_ERROR_LIBRARY_FAILURE);
    return SecItem_new_from_SECItem(&wrapped, KindWrappedKey);
}

/* ------------------------------------------------------------------ */
/* Tables                                                              */
/* ------------------------------------------------------------------ */

PyGetSetDef PK11SymKey_getset[] = {
    {"mechanism", entry<PK11SymKey_get_mechanism>, nullptr,
     "mechanism -> int\n\nThe key's mechanism (CKM_*).", nullptr},
    {"key_length", entry<PK11SymKey_get_key_length>, nullptr,
     "key_length -> int\n\nThe key's length in octets.", nullptr},
    {"key_data", entry<PK11SymKey_get_key_data>, nullptr,
     "key_data -> bytes\n\nThe key's value in the clear; NSPRError when the token will not\n"
     "reveal it (a sensitive key).",
     nullptr},
    {"slot", entry<PK11SymKey_get_slot>, nullptr,
     "slot -> PK11Slot\n\nThe slot the key lives in.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef PK11SymKey_methods[] = {
    {"derive", as_method(entry<PK11SymKey_derive>), METH_VARARGS,
     "derive(mechanism, sec_param, target, operation, key_size) -> PK11SymKey\n\n"
     ":Parameters:\n"
     "    mechanism : int\n"
     "        key derivation mechanism enumeration constant (CKM_*)\n"
     "    sec_param : SecItem or None\n"
     "        the mechanism parameter\n"
     "    target : int\n"
     "        the mechanism (CKM_*) the derived key is for\n"
     "    operation : int\n"
     "        the operation the derived key is for (CKA_ENCRYPT, CKA_SIGN, ...)\n"
     "    key_size : int\n"
     "        the derived key's size in octets (0: the target's default)\n\n"
     "Derives a new key from this one.\n"},
    {"wrap_sym_key", as_method(entry<PK11SymKey_wrap_sym_key>), METH_VARARGS,
     "wrap_sym_key(mechanism, sec_param, sym_key) -> SecItem\n\n"
     ":Parameters:\n"
     "    mechanism : int\n"
     "        key wrapping mechanism enumeration constant (CKM_*)\n"
     "    sec_param : SecItem or None\n"
     "        the mechanism parameter\n"
     "    sym_key : PK11SymKey\n"
     "        the key to wrap\n\n"
     "Wraps (encrypts) sym_key under this key and returns the wrapped key\n"
     "(a SecItem of kind KindWrappedKey).\n"},
    {"unwrap_sym_key", as_method(entry<PK11SymKey_unwrap_sym_key>), METH_VARARGS,
     "unwrap_sym_key(mechanism, sec_param, wrapped_key, target, operation, key_size) -> PK11SymKey\n\n"
     ":Parameters:\n"
     "    mechanism : int\n"
     "        key wrapping mechanism enumeration constant (CKM_*)\n"
     "    sec_param : SecItem or None\n"
     "        the mechanism parameter\n"
     "    wrapped_key : SecItem\n"
     "        the wrapped key\n"
     "    target : int\n"
     "        the mechanism (CKM_*) the unwrapped key is for\n"
     "    operation : int\n"
     "        the operation the unwrapped key is for (CKA_ENCRYPT, ...)\n"
     "    key_size : int\n"
     "        the unwrapped key's size in octets (0: from the wrapped data)\n\n"
     "Unwraps (decrypts) wrapped_key with this key and returns the key.\n"},
    {"format_lines", as_method(entry<PK11SymKey_format_lines>), METH_VARARGS | METH_KEYWORDS,
     "format_lines(level=0) -> [(level, string),...]\n\n"
     ":Parameters:\n"
     "    level : integer\n"
     "        Initial indentation level, all subsequent indents are relative\n"
     "        to this starting level.\n\n"
     "Formats the key as a list of line tuples: mechanism, key length, the\n"
     "size of the key data (the value itself is not shown) and the slot.\n"},
    {"format", as_method(entry<format_method<PK11SymKey_format_lines>>), METH_VARARGS | METH_KEYWORDS,
     "format(level=0, indent_len=4) -> string\n\n"
     ":Parameters:\n"
     "    level : integer\n"
     "        Initial indentation level, all subsequent indents are relative\n"
     "        to this starting level.\n"
     "    indent_len : integer\n"
     "        Each indentation level is indented by this many spaces.\n\n"
     "Formats the key as indented text (see format_lines()).\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyMethodDef pk11_sym_key_methods[] = {
    {"import_sym_key", as_method(entry<py_import_sym_key>), METH_VARARGS,
     "import_sym_key(slot, mechanism, origin, operation, key_data, [user_data1, ...]) -> PK11SymKey\n\n"
     ":Parameters:\n"
     "    slot : PK11Slot\n"
     "        the slot to import the key into\n"
     "    mechanism : int\n"
     "        key mechanism enumeration constant (CKM_*)\n"
     "    origin : int\n"
     "        where the key came from (PK11_OriginNULL ... PK11_OriginUnwrap)\n"
     "    operation : int\n"
     "        the operation the key is for (CKA_ENCRYPT, CKA_SIGN, ...)\n"
     "    key_data : SecItem\n"
     "        the key's value\n"
     "    user_dataN : object ...\n"
     "        zero or more objects passed to the password callback\n\n"
     "Imports a key value into the slot and returns the key.\n"},
    {"pub_wrap_sym_key", as_method(entry<py_pub_wrap_sym_key>), METH_VARARGS,
     "pub_wrap_sym_key(mechanism, pub_key, sym_key) -> SecItem\n\n"
     ":Parameters:\n"
     "    mechanism : int\n"
     "        key wrapping mechanism enumeration constant (CKM_*)\n"
     "    pub_key : PublicKey\n"
     "        the public key to wrap under\n"
     "    sym_key : PK11SymKey\n"
     "        the key to wrap\n\n"
     "Wraps (encrypts) sym_key under the public key and returns the\n"
     "wrapped key (a SecItem of kind KindWrappedKey).\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyTypeObject PK11SymKeyType = [] {
    PyTypeObject t = new_static_type("pkwrap.pkwrap.PK11SymKey", sizeof(PK11SymKeyObject));
    t.tp_dealloc = entry<PK11SymKey_dealloc>;
    t.tp_str = entry<str_via_format_lines<PK11SymKey_format_lines>>;
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
    t.tp_doc = "An NSS symmetric key.  Keys come from key generation, import,\n"
               "unwrapping and derivation; the type cannot be called.\n";
    t.tp_methods = PK11SymKey_methods;
    t.tp_getset = PK11SymKey_getset;
    return t;
}();

}  // namespace pkwrap
