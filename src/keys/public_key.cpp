/*
 * public_key.cpp: the PublicKey type, an NSS public key (from a subject
 * public key info or from key-pair generation) with its RSA or DSA view,
 * its size and elliptic-curve parameters, and its rendering by key type.
 */
#include "core/core.h"
#include "items/formatting.h"
#include "items/hex.h"
#include "items/oid.h"
#include "items/secitem.h"
#include "keys/dsa_public_key.h"
#include "keys/key_type.h"
#include "keys/public_key.h"
#include "keys/rsa_public_key.h"
#include "keys/stored_refs.h"

#include <keyhi.h>
#include <secasn1t.h>
#include <secerr.h>

#include <optional>

namespace pkwrap {

namespace {

PublicKeyObject *as_public_key(PyObject *self)
{
    return reinterpret_cast<PublicKeyObject *>(self);
}

/* The views: collected like any stored object; the key is not an object. */
using ViewRefs = StoredRefs<PublicKeyObject, &PublicKeyObject::py_rsa_key, &PublicKeyObject::py_dsa_key>;

/*
 * The key type as NSS stored it, read as the int it is: a newer NSS than
 * the headers we were built with may store types this enum does not list.
 */
int key_type_of(const SECKEYPublicKey *key)
{
    int key_type;
    static_assert(sizeof key_type == sizeof key->keyType);
    std::memcpy(&key_type, &key->keyType, sizeof key_type);
    return key_type;
}

/*
 * The key types under which NSS releases that read Ed25519 and X25519 keys
 * keep them (keythi.h's edKey and ecMontKey); older headers do not name
 * them.  Both hold the raw public value as an EC key holds its point.
 */
constexpr int ed_key_type = 10;
constexpr int ec_mont_key_type = 11;

/* The heading of a key rendered by its public value alone; nullptr for the others. */
const char *public_value_heading(int key_type)
{
    switch (key_type) {
    case ed_key_type:
        return "EdDSA Public Key";
    case ec_mont_key_type:
        return "Montgomery Curve Public Key";
    default:
        return nullptr;
    }
}

}  // namespace

PyObject *PublicKey_adopt(SECKEYPublicKey *key) noexcept
{
    if (key == nullptr) {
        PORT_SetError(SEC_ERROR_INVALID_ARGS);
        return set_error_from_nspr();
    }
    PyRef self = PyRef::steal(PublicKeyType.tp_alloc(&PublicKeyType, 0));
    if (!self)
        return nullptr;
    PublicKeyObject *obj = as_public_key(self.get());
    obj->public_key = key;
    obj->generation = nss_generation();
    PyObject **view = nullptr;
    switch (key_type_of(key)) {
    case rsaKey:
        view = &obj->py_rsa_key;
        *view = RSAPublicKey_new_from_SECKEYRSAPublicKey(&key->u.rsa);
        break;
    case dsaKey:
        view = &obj->py_dsa_key;
        *view = DSAPublicKey_new_from_SECKEYDSAPublicKey(&key->u.dsa);
        break;
    default:
        break;
    }
    if (view != nullptr && *view == nullptr) {
        // The caller keeps the key: the half-made object must not free it.
        obj->public_key = nullptr;
        return nullptr;
    }
    return self.release();
}

extern "C" PyObject *PublicKey_new_from_SECKEYPublicKey(SECKEYPublicKey *key)
{
    // The key is ours from here on, whatever happens below.
    PublicKeyPtr owned(key);
    PyObject *self = PublicKey_adopt(key);
    if (self != nullptr)
        owned.release();
    return self;
}

namespace {

/* ------------------------------------------------------------------ */
/* Type slots                                                          */
/* ------------------------------------------------------------------ */

void PublicKey_dealloc(PyObject *self)
{
    PyObject_GC_UnTrack(self);
    ViewRefs::clear(self);
    PublicKeyObject *obj = as_public_key(self);
    // A key made on a token refers to its slot, which a shutdown has torn
    // down: after one the pointer is only dropped.
    if (obj->public_key != nullptr && nss_alive(obj->generation))
        SECKEY_DestroyPublicKey(obj->public_key);
    obj->public_key = nullptr;
    Py_TYPE(self)->tp_free(self);
}

/* ------------------------------------------------------------------ */
/* Attributes                                                          */
/* ------------------------------------------------------------------ */

PyObject *PublicKey_get_key_type(PyObject *self, void *)
{
    const SECKEYPublicKey *key = as_public_key(self)->public_key;
    if (!require_content(self, key))
        return nullptr;
    return PyLong_FromLong(key_type_of(key));
}

PyObject *PublicKey_get_key_type_str(PyObject *self, void *)
{
    const SECKEYPublicKey *key = as_public_key(self)->public_key;
    if (!require_content(self, key))
        return nullptr;
    return key_type_to_str(key_type_of(key));
}

/* The view, or AttributeError naming the key type that has none. */
PyObject *view_or_attribute_error(PyObject *self, PyObject *view, const char *attribute)
{
    const SECKEYPublicKey *key = as_public_key(self)->public_key;
    if (!require_content(self, key))
        return nullptr;
    if (view != nullptr)
        return Py_NewRef(view);
    PyRef name = PyRef::steal(key_type_to_str(key_type_of(key)));
    if (!name)
        return nullptr;
    PyErr_Format(PyExc_AttributeError, "when '%.50s' object has key_type=%U there is no attribute '%s'",
                 Py_TYPE(self)->tp_name, name.get(), attribute);
    return nullptr;
}

PyObject *PublicKey_get_rsa(PyObject *self, void *)
{
    return view_or_attribute_error(self, as_public_key(self)->py_rsa_key, "rsa");
}

PyObject *PublicKey_get_dsa(PyObject *self, void *)
{
    return view_or_attribute_error(self, as_public_key(self)->py_dsa_key, "dsa");
}

PyObject *PublicKey_get_key_size(PyObject *self, void *)
{
    const SECKEYPublicKey *key = as_public_key(self)->public_key;
    if (!require_content(self, key))
        return nullptr;
    // NSS answers 0 for key types it cannot size.
    const unsigned int bits = SECKEY_PublicKeyStrengthInBits(key);
    if (bits == 0)
        Py_RETURN_NONE;
    return PyLong_FromUnsignedLong(bits);
}

/* The key when it is an elliptic-curve key, else nullptr with AttributeError. */
const SECKEYECPublicKey *ec_key_or_attribute_error(PyObject *self, const char *attribute)
{
    const SECKEYPublicKey *key = as_public_key(self)->public_key;
    if (!require_content(self, key))
        return nullptr;
    if (key_type_of(key) == ecKey)
        return &key->u.ec;
    PyRef name = PyRef::steal(key_type_to_str(key_type_of(key)));
    if (name)
        PyErr_Format(PyExc_AttributeError, "when '%.50s' object has key_type=%U there is no attribute '%s'",
                     Py_TYPE(self)->tp_name, name.get(), attribute);
    return nullptr;
}

/*
 * The OID octets of a named curve: NSS keeps the parameters as the DER of
 * the whole ECParameters choice, whose namedCurve arm is a short-form
 * OBJECT IDENTIFIER.  std::nullopt for explicit (or damaged) parameters.
 */
std::optional<SECItem> named_curve_oid(const SECKEYECPublicKey *ec)
{
    const SECItem &params = ec->DEREncodedParams;
    if (params.len < 3 || params.data[0] != SEC_ASN1_OBJECT_ID || params.data[1] & 0x80 ||
        params.data[1] != params.len - 2)
        return std::nullopt;
    return SECItem{siBuffer, params.data + 2, params.len - 2};
}

PyObject *PublicKey_get_ec_curve_oid(PyObject *self, void *)
{
    const SECKEYECPublicKey *ec = ec_key_or_attribute_error(self, "ec_curve_oid");
    if (ec == nullptr)
        return nullptr;
    const std::optional<SECItem> oid = named_curve_oid(ec);
    if (!oid)
        Py_RETURN_NONE;
    return SecItem_new_from_SECItem(&*oid, KindOid);
}

PyObject *PublicKey_get_ec_curve_name(PyObject *self, void *)
{
    const SECKEYECPublicKey *ec = ec_key_or_attribute_error(self, "ec_curve_name");
    if (ec == nullptr)
        return nullptr;
    const std::optional<SECItem> oid = named_curve_oid(ec);
    if (!oid)
        Py_RETURN_NONE;
    return oid_item_to_text(&*oid);
}

PyObject *PublicKey_get_ec_public_point(PyObject *self, void *)
{
    const SECKEYECPublicKey *ec = ec_key_or_attribute_error(self, "ec_public_point");
    if (ec == nullptr)
        return nullptr;
    return PyBytes_FromStringAndSize(reinterpret_cast<const char *>(ec->publicValue.data),
                                     static_cast<Py_ssize_t>(ec->publicValue.len));
}

/* ------------------------------------------------------------------ */
/* Methods                                                             */
/* ------------------------------------------------------------------ */

/* (level, heading) and then the view's own lines at level + 1; 0 or -1. */
int append_view(PyObject *lines, int level, const char *heading, PyObject *view)
{
    // A strong reference: the view's rendering may run Python code.
    PyRef held = PyRef::borrow(view);
    if (add_line(lines, level, heading, nullptr) < 0)
        return -1;
    return append_format_lines(lines, held.get(), level + 1);
}

int PublicKey_render(PyObject *self, PyObject *lines, int level)
{
    PublicKeyObject *obj = as_public_key(self);
    if (!require_content(self, obj->public_key))
        return -1;
    const int key_type = key_type_of(obj->public_key);
    PyObject *view = key_type == rsaKey ? obj->py_rsa_key : key_type == dsaKey ? obj->py_dsa_key : nullptr;
    // Only a collector's clearing leaves an RSA or DSA key without its view.
    if ((key_type == rsaKey || key_type == dsaKey) && view == nullptr) {
        raise_uninitialized(self);
        return -1;
    }
    if (key_type == rsaKey || key_type == dsaKey)
        return append_view(lines, level, key_type == rsaKey ? "RSA Public Key" : "DSA Public Key",
                           view);
    if (const char *heading = public_value_heading(key_type)) {
        const SECItem &value = obj->public_key->u.ec.publicValue;
        if (add_line(lines, level, heading, nullptr) < 0 ||
            append_hex_block(lines, level + 1, "Public Value", value.data, value.len) < 0)
            return -1;
        return 0;
    }
    if (key_type >= nullKey && key_type <= rsaOaepKey) {
        PyRef name = PyRef::steal(key_type_to_str(key_type));
        if (!name || add_line(lines, level, "Key Type", name.get()) < 0)
            return -1;
    }
    // Key types NSS added later get no lines at all.
    return 0;
}

[[maybe_unused]] const bool renderer_registered =
    register_renderer(&PublicKeyType, PublicKey_render);

/* ------------------------------------------------------------------ */
/* Tables                                                              */
/* ------------------------------------------------------------------ */

PyGetSetDef PublicKey_getset[] = {
    {"key_type", entry<PublicKey_get_key_type>, nullptr,
     "key_type -> int\n\nThe NSS key type (rsaKey, dsaKey, ecKey, ...).", nullptr},
    {"key_type_str", entry<PublicKey_get_key_type_str>, nullptr,
     "key_type_str -> str\n\nThe key type's name (\"RSA\", \"DSA\", \"Elliptic Curve\", ...).", nullptr},
    {"rsa", entry<PublicKey_get_rsa>, nullptr,
     "rsa -> RSAPublicKey\n\nThe RSA view of the key; AttributeError when the key is not an RSA\n"
     "key.",
     nullptr},
    {"dsa", entry<PublicKey_get_dsa>, nullptr,
     "dsa -> DSAPublicKey\n\nThe DSA view of the key; AttributeError when the key is not a DSA\n"
     "key.",
     nullptr},
    {"key_size", entry<PublicKey_get_key_size>, nullptr,
     "key_size -> int or None\n\nThe key's size in bits as NSS measures it (the modulus of an RSA\n"
     "key, the prime of a DSA key, the field of an elliptic curve); None\n"
     "for a key type NSS cannot size.",
     nullptr},
    {"ec_curve_oid", entry<PublicKey_get_ec_curve_oid>, nullptr,
     "ec_curve_oid -> SecItem or None\n\nThe OID of an elliptic-curve key's named curve; None when the\n"
     "key gives explicit curve parameters.  AttributeError when the key\n"
     "is not an elliptic-curve key.",
     nullptr},
    {"ec_curve_name", entry<PublicKey_get_ec_curve_name>, nullptr,
     "ec_curve_name -> str or None\n\nNSS's description of the named curve's OID (\"OID.<dotted>\" for\n"
     "a curve NSS does not know); None when the key gives explicit curve\n"
     "parameters.  AttributeError when the key is not an elliptic-curve\n"
     "key.",
     nullptr},
    {"ec_public_point", entry<PublicKey_get_ec_public_point>, nullptr,
     "ec_public_point -> bytes\n\nThe public point of an elliptic-curve key as encoded in the key\n"
     "(0x04, then X and Y, for an uncompressed point).  AttributeError\n"
     "when the key is not an elliptic-curve key.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef PublicKey_methods[] = {
    {"format_lines", as_method(entry<render_format_lines<PublicKey_render>>), METH_VARARGS | METH_KEYWORDS,
     PKWRAP_FORMAT_LINES_DOC_HEAD
     "Formats the public key as a list of line tuples: the RSA or DSA key\n"
     "under its heading, an EdDSA or Montgomery curve (X25519) key's public\n"
     "value under its heading, otherwise the key type's name.\n"},
    {"format", as_method(entry<render_format<PublicKey_render>>), METH_VARARGS | METH_KEYWORDS,
     PKWRAP_FORMAT_DOC_HEAD
     "Formats the public key as indented text (see format_lines()).\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyTypeObject PublicKeyType = [] {
    PyTypeObject t = new_static_type("pkwrap.pkwrap.PublicKey", sizeof(PublicKeyObject));
    t.tp_dealloc = entry<PublicKey_dealloc>;
    t.tp_str = entry<render_str<PublicKey_render>>;
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC;
    t.tp_doc = "PublicKey()\n\n"
               "An NSS public key, as subject public key infos and key-pair\n"
               "generation hand it out, with an RSA or DSA view for those key\n"
               "types.  A PublicKey made by calling the type (any arguments are\n"
               "ignored) holds no key, and using it raises ValueError.\n";
    t.tp_traverse = ViewRefs::traverse;
    t.tp_clear = ViewRefs::clear;
    t.tp_methods = PublicKey_methods;
    t.tp_getset = PublicKey_getset;
    t.tp_new = entry<new_empty_object>;
    return t;
}();

}  // namespace pkwrap
