/*
 * auth_key_id.cpp: the AuthKeyID type, the decoded value of an authority
 * key identifier extension: the issuer's key identifier and/or the
 * issuer's own issuer names and serial number.
 */
#include "extensions/auth_key_id.h"
#include "extensions/extension_lines.h"

#include "core/core.h"
#include "core/representation.h"
#include "items/der.h"
#include "items/formatting.h"
#include "items/hex.h"
#include "items/sec_item.h"
#include "names/general_name.h"

#include <secerr.h>

namespace pkwrap {

namespace {

// Wraps NSS's CERTAuthKeyID as a Python object whose record lives in the object's own arena. A
// record gets there by decoding DER, from __init__ or AuthKeyID_new_from_SECItem, or by a
// field-by-field copy of an existing NSS record. The getters, repr and the line renderer all read
// it through the same three converters, which turn an absent field into None or an empty tuple.
// Until a record is set the pointer is null: getters then raise, while repr and the renderer cope
// quietly. Python-facing readers and __init__ lock the object, because __init__ can replace the
// record at any time.
AuthKeyIDObject *as_auth_key_id(PyObject *self) { return reinterpret_cast<AuthKeyIDObject *>(self); }

// An item counts as present only with both a pointer and a nonzero length, so a present but
// zero-length key identifier is reported as absent, like a zeroed item.
bool has_octets(const SECItem &item) { return item.data != nullptr && item.len != 0; }

/* Decodes item into self's arena; 0, or -1 with NSPRError. */
int decode_auth_key_id(AuthKeyIDObject *obj, const SECItem *item)
{
    // No NSS call runs for a null item, so the error code is set by hand; otherwise
    // set_error_from_nspr would report whatever error the thread had left over.
    if (item == nullptr)
        PORT_SetError(SEC_ERROR_INVALID_ARGS);
    // The decoded record is allocated from the object's arena, so there is nothing to free
    // separately, neither here on failure nor when the record is later replaced.
    CERTAuthKeyID *decoded = item ? CERT_DecodeAuthKeyID(obj->arena, item) : nullptr;
    if (decoded == nullptr) {
        set_error_from_nspr("cannot decode AuthKeyID");
        return -1;
    }
    obj->auth_key_id = decoded;
    return 0;
}

/* The held record, or nullptr with "<type> is uninitialized". */
const CERTAuthKeyID *held_auth_key_id(PyObject *self)
{
    const CERTAuthKeyID *id = as_auth_key_id(self)->auth_key_id;
    return require_content(self, id) ? id : nullptr;
}

// The caller passes a non-null record and keeps self locked. An absent identifier is a normal
// result, None, not an error.
PyObject *key_id_of(const CERTAuthKeyID *id)
{
    if (!has_octets(id->keyID))
        Py_RETURN_NONE;
    return SecItem_new_from_SECItem(&id->keyID, KindPlain);
}

PyObject *serial_number_of(const CERTAuthKeyID *id)
{
    // A serial number of zero is still one content octet, 00, so its length is 1 and it goes on to
    // the integer conversion; only a missing serial gives None.
    if (!has_octets(id->authCertSerialNumber))
        Py_RETURN_NONE;
    return integer_item_to_pylong(&id->authCertSerialNumber);
}

PyObject *general_names_of(const CERTAuthKeyID *id, int repr_kind)
{
    // Returns a new reference to the shared tuple, so the caller owns the result on this path just
    // as on the other one.
    if (id->authCertIssuer == nullptr)
        return Py_NewRef(shared_empty_tuple);
    return general_names_to_tuple(id->authCertIssuer, repr_kind);
}

}  // namespace

/* ------------------------------------------------------------------ */
/* C-side constructors                                                 */
/* ------------------------------------------------------------------ */

extern "C" PyObject *AuthKeyID_new_from_SECItem(const SECItem *item)
{
    // The object is allocated directly, without running __init__. The PyRef owns it, so a failed
    // decode below drops it together with its arena.
    PyRef self = PyRef::steal(arena_object_alloc<AuthKeyIDObject>(&AuthKeyIDType));
    if (!self)
        return nullptr;
    if (decode_auth_key_id(as_auth_key_id(self.get()), item) < 0)
        return nullptr;
    return self.release();
}

extern "C" PyObject *AuthKeyID_new_from_CERTAuthKeyID(const CERTAuthKeyID *src)
{
    // The lambda builds the copy inside the new object's arena and reports failure by returning
    // null. Nothing in the copy may point into src, whose lifetime belongs to the caller.
    return arena_copy_new(
        &AuthKeyIDType, &AuthKeyIDObject::auth_key_id, src,
        [](PLArenaPool *arena, const CERTAuthKeyID *src) -> CERTAuthKeyID * {
            // DERAuthCertIssuer stays empty: it only serves NSS's encoder.
            CERTAuthKeyID *copy = PORT_ArenaZNew(arena, CERTAuthKeyID);
            // The chain stops at the first failure, and the null test on copy must come first
            // because the later steps write through it. A source without issuer names skips the
            // list copy and keeps the null that PORT_ArenaZNew put there. A half-filled copy needs
            // no cleanup, as its pieces belong to the arena.
            bool copied =
                copy != nullptr && SECITEM_CopyItem(arena, &copy->keyID, &src->keyID) == SECSuccess &&
                (src->authCertIssuer == nullptr ||
                 copy_general_name_list(arena, &copy->authCertIssuer, src->authCertIssuer) == 0) &&
                SECITEM_CopyItem(arena, &copy->authCertSerialNumber, &src->authCertSerialNumber) ==
                    SECSuccess;
            return copied ? copy : nullptr;
        });
}

namespace {

/* ------------------------------------------------------------------ */
/* Type slots                                                          */
/* ------------------------------------------------------------------ */

int AuthKeyID_init(PyObject *self, PyObject *args, PyObject *kwds)
{
    static const char *kwlist[] = {"auth_key_id", nullptr};
    PyObject *sec_item = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O!:AuthKeyID", const_cast<char **>(kwlist),
                                     &SecItemType, &sec_item))
        return -1;
    // A second __init__ decodes into the same arena: a method of this object
    // may be running further up the stack (a finalizer can call __init__
    // from any allocation) and still hold pointers into the old record.
    SecItemHold held;
    // The item is acquired before self is locked and, being declared first, held is destroyed
    // after the lock is released. It has to outlive the decode, which reads the item's octets.
    if (!held.acquire(sec_item))
        return -1;
    CriticalSection locked(self);
    AuthKeyIDObject *obj = as_auth_key_id(self);
    // Cleared before decoding, so a failed second __init__ leaves the object uninitialized instead
    // of still showing the old value. The old record's memory stays in the arena, which therefore
    // grows with each repeated call.
    obj->auth_key_id = nullptr;
    return decode_auth_key_id(obj, held.item());
}

PyObject *AuthKeyID_repr(PyObject *self)
{
    CriticalSection locked(self);
    // Reads the field directly instead of through held_auth_key_id, because repr of an
    // uninitialized object should give a placeholder text and not raise.
    const CERTAuthKeyID *id = as_auth_key_id(self)->auth_key_id;
    if (id == nullptr)
        return PyUnicode_FromFormat("<%s object at %p>", Py_TYPE(self)->tp_name,
                                    static_cast<void *>(self));
    // The identifier is octets, as format_lines() shows them: str() of an
    // item would read them as DER and trip on one that starts like a tag.
    PyRef key_id_text = PyRef::steal(
        has_octets(id->keyID)
            ? octets_to_hex(id->keyID.data, static_cast<Py_ssize_t>(id->keyID.len), 0, ":")
            : PyUnicode_FromString("None"));
    if (!key_id_text)
        return nullptr;
    // May be None when the extension has no serial; int_to_text is given that None as it is, so
    // null here means a real failure.
    PyRef serial = PyRef::steal(serial_number_of(id));
    if (!serial)
        return nullptr;
    PyRef serial_text = PyRef::steal(int_to_text(serial.get()));
    if (!serial_text)
        return nullptr;
    PyRef names = PyRef::steal(general_names_of(id, AsString));
    if (!names)
        return nullptr;
    PyRef issuer = PyRef::steal(join_texts(names.get()));
    if (!issuer)
        return nullptr;
    return PyUnicode_FromFormat("ID: %U, Serial Number: %U, Issuer: [%U]", key_id_text.get(),
                                serial_text.get(), issuer.get());
}

/* ------------------------------------------------------------------ */
/* Attributes and methods                                              */
/* ------------------------------------------------------------------ */

PyObject *AuthKeyID_get_key_id(PyObject *self, void *)
{
    // The lock covers both the null check and the use of the record, so an __init__ on another
    // thread, which takes the same lock, cannot clear the field in between.
    CriticalSection locked(self);
    const CERTAuthKeyID *id = held_auth_key_id(self);
    return id ? key_id_of(id) : nullptr;
}

PyObject *AuthKeyID_get_serial_number(PyObject *self, void *)
{
    CriticalSection locked(self);
    const CERTAuthKeyID *id = held_auth_key_id(self);
    return id ? serial_number_of(id) : nullptr;
}

PyObject *AuthKeyID_get_general_names(PyObject *self, PyObject *args, PyObject *kwds)
{
    int repr_kind = AsString;
    // Arguments are parsed before self is locked, since converting an integer argument can run
    // Python code. Without an argument repr_kind keeps AsString.
    if (!parse_repr_kind(args, kwds, "|i:get_general_names", &repr_kind))
        return nullptr;
    CriticalSection locked(self);
    const CERTAuthKeyID *id = held_auth_key_id(self);
    return id ? general_names_of(id, repr_kind) : nullptr;
}

// Appends this object's lines to the list and returns 0, or -1 with an exception set.
// format_lines, format and str() are all built on it. An uninitialized object adds no lines and is
// not an error.
int AuthKeyID_render(PyObject *self, PyObject *lines, int level)
{
    CriticalSection locked(self);
    const CERTAuthKeyID *id = as_auth_key_id(self)->auth_key_id;
    if (id == nullptr)
        return 0;

    if (append_line(lines, build_label_line(level, "Key ID")) < 0)
        return -1;
    // An identifier made of issuer and serial only has no key ID: say so
    // the way the serial number says it.
    if (has_octets(id->keyID)) {
        // The octets go one level below their label: with level 0, "Key ID" stands at level 0 and
        // the hex lines at level 1. The None line in the other branch uses the same indentation.
        if (append_hex_lines(lines, level + 1, id->keyID.data, id->keyID.len) < 0)
            return -1;
    } else if (append_line(lines, build_line_tuple(level + 1, nullptr, Py_None)) < 0) {
        return -1;
    }

    // If the serial conversion fails, serial_text stays empty, so the single test below catches a
    // failure of either step.
    PyRef serial = PyRef::steal(serial_number_of(id));
    PyRef serial_text = serial ? PyRef::steal(int_to_text(serial.get())) : PyRef();
    if (!serial_text ||
        append_line(lines, build_line_tuple(level, "Serial Number", serial_text.get())) < 0)
        return -1;

    PyRef names = PyRef::steal(general_names_of(id, AsString));
    if (!names || append_general_names_block(lines, level, names.get()) < 0)
        return -1;
    return 0;
}

/* ------------------------------------------------------------------ */
/* Tables                                                              */
/* ------------------------------------------------------------------ */

PyGetSetDef AuthKeyID_getset[] = {
    {"key_id", entry<AuthKeyID_get_key_id>, nullptr,
     "key_id -> SecItem or None\n\n"
     "The key identifier of the issuer's public key, None when the\n"
     "extension names the issuer by issuer name and serial number only.",
     nullptr},
    {"serial_number", entry<AuthKeyID_get_serial_number>, nullptr,
     "serial_number -> int or None\n\n"
     "The serial number of the issuer's certificate, None when absent.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The flags must match the handlers' three-argument signature of self, args and kwds; as_method
// only adapts the pointer to the type the table field expects.
PyMethodDef AuthKeyID_methods[] = {
    {"format_lines", as_method(entry<render_format_lines<AuthKeyID_render>>),
     METH_VARARGS | METH_KEYWORDS, PKWRAP_FORMAT_LINES_DOC},
    {"format", as_method(entry<format_method<render_format_lines<AuthKeyID_render>>>),
     METH_VARARGS | METH_KEYWORDS, PKWRAP_FORMAT_DOC},
    {"get_general_names", as_method(entry<AuthKeyID_get_general_names>),
     METH_VARARGS | METH_KEYWORDS,
     "get_general_names(repr_kind=AsString) -> (general_name, ...)\n\n"
     ":Parameters:\n"
     "    repr_kind : RepresentationKind constant\n"
     "        AsObject (GeneralName objects), AsString (value texts),\n"
     "        AsTypeString (type texts), AsTypeEnum (type numbers) or\n"
     "        AsLabeledString (type text, ': ', value text)\n\n"
     "The names of the issuer's issuer, in order; an empty tuple when the\n"
     "extension carries none.\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Filled by a lambda during static initialization, so slots are set by name instead of by
// position. The type allows subclasses, and a subclass can skip the base __init__, which is one
// way a method meets a null record.
PyTypeObject AuthKeyIDType = [] {
    PyTypeObject t = new_static_type("pkwrap.pkwrap.AuthKeyID", sizeof(AuthKeyIDObject));
    t.tp_dealloc = entry<arena_object_dealloc<AuthKeyIDObject>>;
    t.tp_repr = entry<AuthKeyID_repr>;
    t.tp_str = entry<str_via_format_lines<render_format_lines<AuthKeyID_render>>>;
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
    t.tp_doc = "AuthKeyID(auth_key_id)\n\n"
               ":Parameters:\n"
               "    auth_key_id : SecItem\n"
               "        the DER encoded value of an authority key identifier extension\n\n"
               "The authority key identifier of a certificate: how to find the\n"
               "issuer's key, by key identifier, by the issuer's issuer names and\n"
               "serial number, or both.\n";
    t.tp_methods = AuthKeyID_methods;
    t.tp_getset = AuthKeyID_getset;
    t.tp_init = entry<AuthKeyID_init>;
    t.tp_new = entry<arena_object_new<AuthKeyIDObject>>;
    return t;
}();

}  // namespace pkwrap
