/*
 * ava.cpp: the AVA type (one attribute type and value of a distinguished
 * name), CERT_CopyAVA, and the AVA text and order shared with RDN and DN.
 */
#include "names/ava.h"

#include "core/entry.h"
#include "core/errors.h"
#include "core/free_threading.h"
#include "core/nss_owners.h"
#include "core/pyref.h"
#include "core/text.h"
#include "core/types.h"
#include "items/oid.h"
#include "items/sec_item.h"

#include <secerr.h>

#include <climits>
#include <cstring>

/* ------------------------------------------------------------------ */
/* CERT_CopyAVA                                                        */
/* ------------------------------------------------------------------ */

/* Declared by NSS's cert.h but not exported by libnss3; see ava.h. */
extern "C" CERTAVA *CERT_CopyAVA(PLArenaPool *arena, CERTAVA *src)
{
    if (arena == nullptr || src == nullptr) {
        PORT_SetError(SEC_ERROR_INVALID_ARGS);
        return nullptr;
    }
    void *mark = PORT_ArenaMark(arena);
    CERTAVA *copy = PORT_ArenaZNew(arena, CERTAVA);
    if (copy != nullptr && SECITEM_CopyItem(arena, &copy->type, &src->type) == SECSuccess &&
        SECITEM_CopyItem(arena, &copy->value, &src->value) == SECSuccess) {
        PORT_ArenaUnmark(arena, mark);
        return copy;
    }
    PORT_ArenaRelease(arena, mark);
    return nullptr;
}

namespace pkwrap {

namespace {

AVAObject *as_ava(PyObject *self) noexcept { return reinterpret_cast<AVAObject *>(self); }

/*
 * CERT_RFC1485_EscapeAndQuote of a decoded value.  Its worst case is a
 * three-character escape per octet plus two quotes and the NUL; the buffer
 * is sized from that and grown should NSS still ask for more, so that a
 * value of any length renders.
 */
PyObject *escape_and_quote(const SECItem *value) noexcept
{
    constexpr size_t limit = INT_MAX;
    size_t size = 3 * static_cast<size_t>(value->len) + 3;
    for (;;) {
        if (size > limit) {
            PORT_SetError(SEC_ERROR_OUTPUT_LEN);
            return set_error_from_nspr("unable to escape AVA value string");
        }
        PyMemPtr<char> buffer(static_cast<char *>(PyMem_Malloc(size)));
        if (!buffer)
            return PyErr_NoMemory();
        if (CERT_RFC1485_EscapeAndQuote(buffer.get(), static_cast<int>(size),
                                        reinterpret_cast<char *>(value->data),
                                        static_cast<int>(value->len)) == SECSuccess)
            return utf8_to_str_replace(buffer.get(),
                                       static_cast<Py_ssize_t>(strnlen(buffer.get(), size)));
        if (PORT_GetError() != SEC_ERROR_OUTPUT_LEN)
            return set_error_from_nspr("unable to escape AVA value string");
        size *= 2;
    }
}

}  // namespace

/* ------------------------------------------------------------------ */
/* Text and order                                                      */
/* ------------------------------------------------------------------ */

PyObject *ava_to_text(const CERTAVA *ava)
{
    if (ava == nullptr)
        return PyUnicode_FromStringAndSize("", 0);

    // NSS takes the AVA as non-const but only reads it.
    CERTAVA *nss_ava = const_cast<CERTAVA *>(ava);
    int tag = static_cast<int>(CERT_GetAVATag(nss_ava));
    const AttributeKeyword *row = nullptr;
    if (tag != -1 && tag != SEC_OID_UNKNOWN)
        row = attribute_keyword_by_tag(static_cast<SECOidTag>(tag));

    SmprintfString oid_text;
    const char *label;
    if (row != nullptr) {
        label = row->keyword;
    } else {
        PORT_SetError(0);
        oid_text.reset(CERT_GetOidString(&ava->type));
        if (!oid_text)
            // The caller cleared the code: an empty OID fails without one.
            return set_error_from_nspr_or(SEC_ERROR_BAD_DATA, "cannot convert AVA type to OID string");
        label = oid_text.get();
    }

    PORT_SetError(0);
    SecItemPtr decoded(CERT_DecodeAVAValue(&ava->value));
    if (!decoded)
        return set_error_from_nspr_or(SEC_ERROR_BAD_DATA, "unable to decode AVA value");
    PyRef escaped = PyRef::steal(escape_and_quote(decoded.get()));
    if (!escaped)
        return nullptr;
    return PyUnicode_FromFormat("%s=%U", label, escaped.get());
}

int ava_compare(const CERTAVA *a, const CERTAVA *b)
{
    if (a == nullptr && b == nullptr)
        return 0;
    if (a == nullptr)
        return -1;
    if (b == nullptr)
        return 1;

    SECComparison order = SECITEM_CompareItem(&a->type, &b->type);
    if (order != SECEqual)
        return order < 0 ? -1 : 1;
    if (SECITEM_CompareItem(&a->value, &b->value) == SECEqual)
        return 0;

    // Same type, different octets: equal when the texts differ in case only,
    // whatever string type either value was encoded with.  Both texts are
    // made before lower-casing, which may collect garbage and so run
    // Python code that re-initialises the objects holding a and b.
    PyRef a_text = PyRef::steal(ava_to_text(a));
    PyRef b_text = a_text ? PyRef::steal(ava_to_text(b)) : PyRef();
    if (!a_text || !b_text) {
        PyErr_SetString(PyExc_ValueError, "Failed to convert AVA value to string");
        return -2;
    }
    PyRef a_lower = PyRef::steal(lower_case(a_text.get()));
    PyRef b_lower = a_lower ? PyRef::steal(lower_case(b_text.get())) : PyRef();
    if (!a_lower || !b_lower) {
        PyErr_SetString(PyExc_ValueError, "Failed to lower case AVA value");
        return -2;
    }
    int sign = PyUnicode_Compare(a_lower.get(), b_lower.get());
    if (sign == -1 && PyErr_Occurred())
        return -2;
    return sign < 0 ? -1 : (sign > 0 ? 1 : 0);
}

/* ------------------------------------------------------------------ */
/* C-side constructor                                                  */
/* ------------------------------------------------------------------ */

extern "C" PyObject *AVA_new_from_CERTAVA(const CERTAVA *src) noexcept
{
    // The exact type is not collected: allocating it runs no Python code.
    PyRef self = PyRef::steal(arena_object_alloc<AVAObject>(&AVAType));
    if (!self)
        return nullptr;
    AVAObject *obj = as_ava(self.get());
    obj->ava = CERT_CopyAVA(obj->arena, const_cast<CERTAVA *>(src));
    if (obj->ava == nullptr)
        return set_error_from_nspr();
    obj->ava->type.type = siDEROID;
    return self.release();
}

namespace {

/* ------------------------------------------------------------------ */
/* Type slots                                                          */
/* ------------------------------------------------------------------ */

/*
 * Empties an AVA about to be initialised again: the previous AVA goes with
 * its arena, so that re-initialising does not keep growing one arena.  The
 * pointer is cleared first, so that an AVA whose fresh arena cannot be
 * made is left uninitialized.  0, or -1 with NSPRError.
 */
int AVA_clear(AVAObject *obj) noexcept
{
    if (obj->ava == nullptr)
        return 0;
    obj->ava = nullptr;
    return arena_object_reset(obj);
}

int AVA_init(PyObject *self, PyObject *args, PyObject *kwds)
{
    CriticalSection locked(self);
    static const char *kwlist[] = {"type", "value", nullptr};
    PyObject *type_arg = nullptr;
    PyObject *value_arg = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "OO:AVA", const_cast<char **>(kwlist), &type_arg,
                                     &value_arg))
        return -1;

    // The OID conversion may run Python code (a str subclass's lower()),
    // re-initialising this very AVA: the AVA is replaced only afterwards.
    long tag = known_oid_tag_from_object(type_arg);
    if (tag == -1)
        return -1;
    if (!PyUnicode_Check(value_arg)) {
        PyErr_Format(PyExc_TypeError, "AVA value must be a string, not %.200s",
                     Py_TYPE(value_arg)->tp_name);
        return -1;
    }
    Py_ssize_t len = 0;
    const char *value = PyUnicode_AsUTF8AndSize(value_arg, &len);
    if (value == nullptr)
        return -1;
    // CERT_CreateAVA takes a C string: a NUL inside would cut the value.
    if (std::strlen(value) != static_cast<size_t>(len)) {
        PyErr_SetString(PyExc_ValueError, "embedded null character");
        return -1;
    }

    const AttributeKeyword *row = attribute_keyword_by_tag(static_cast<SECOidTag>(tag));
    int value_type = row != nullptr ? row->value_type : SEC_ASN1_UTF8_STRING;

    AVAObject *obj = as_ava(self);
    if (AVA_clear(obj) < 0)
        return -1;
    // A failed creation gives back what it took from the arena.
    void *mark = PORT_ArenaMark(obj->arena);
    CERTAVA *ava = CERT_CreateAVA(obj->arena, static_cast<SECOidTag>(tag), value_type,
                                  const_cast<char *>(value));
    if (ava == nullptr) {
        PORT_ArenaRelease(obj->arena, mark);
        set_error_from_nspr("could not create AVA, oid tag = %d, value = \"%s\"",
                            static_cast<int>(tag), value);
        return -1;
    }
    PORT_ArenaUnmark(obj->arena, mark);
    obj->ava = ava;
    return 0;
}

PyObject *AVA_repr(PyObject *self)
{
    CriticalSection locked(self);
    const CERTAVA *ava = as_ava(self)->ava;
    if (!require_content(self, ava))
        return nullptr;
    PyObject *text = ava_to_text(ava);
    if (text == nullptr) {
        PyErr_Clear();
        return PyUnicode_FromFormat("<%s object at %p>", Py_TYPE(self)->tp_name,
                                    static_cast<void *>(self));
    }
    return text;
}

PyObject *AVA_richcompare(PyObject *self, PyObject *other, int op)
{
    CriticalSection locked(self, other);
    if (!AVA_Check(other)) {
        PyErr_SetString(PyExc_TypeError, "Bad type, must be AVA");
        return nullptr;
    }
    int order = ava_compare(as_ava(self)->ava, as_ava(other)->ava);
    if (order == -2)
        return nullptr;
    Py_RETURN_RICHCOMPARE(order, 0, op);
}

/* ------------------------------------------------------------------ */
/* Attributes                                                          */
/* ------------------------------------------------------------------ */

PyObject *AVA_get_oid(PyObject *self, void *)
{
    CriticalSection locked(self);
    const CERTAVA *ava = as_ava(self)->ava;
    if (!require_content(self, ava))
        return nullptr;
    return SecItem_new_from_SECItem(&ava->type, KindOid);
}

PyObject *AVA_get_oid_tag(PyObject *self, void *)
{
    CriticalSection locked(self);
    CERTAVA *ava = as_ava(self)->ava;
    if (!require_content(self, ava))
        return nullptr;
    return PyLong_FromLong(static_cast<long>(CERT_GetAVATag(ava)));
}

PyObject *AVA_get_value(PyObject *self, void *)
{
    CriticalSection locked(self);
    const CERTAVA *ava = as_ava(self)->ava;
    if (!require_content(self, ava))
        return nullptr;
    return SecItem_new_from_SECItem(&ava->value, KindText);
}

PyObject *AVA_get_value_str(PyObject *self, void *)
{
    CriticalSection locked(self);
    const CERTAVA *ava = as_ava(self)->ava;
    if (!require_content(self, ava))
        return nullptr;
    return ava_to_text(ava);
}

/* ------------------------------------------------------------------ */
/* Tables                                                              */
/* ------------------------------------------------------------------ */

PyGetSetDef AVA_getset[] = {
    {"oid", entry<AVA_get_oid>, nullptr,
     "oid -> SecItem\n\nThe attribute type's OID octets (a SecItem of kind KindOid).", nullptr},
    {"oid_tag", entry<AVA_get_oid_tag>, nullptr,
     "oid_tag -> int\n\nThe attribute type as an NSS SEC_OID_ tag (-1 when NSS does not know it).",
     nullptr},
    {"value", entry<AVA_get_value>, nullptr,
     "value -> SecItem\n\nThe DER encoding of the value: string tag, length and octets.", nullptr},
    {"value_str", entry<AVA_get_value_str>, nullptr,
     "value_str -> str\n\nThe AVA as text, KEYWORD=value, the same text as repr().", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

PyTypeObject AVAType = [] {
    PyTypeObject t = new_static_type("pkwrap.pkwrap.AVA", sizeof(AVAObject));
    t.tp_dealloc = entry<arena_object_dealloc<AVAObject>>;
    t.tp_repr = entry<AVA_repr>;
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
    t.tp_doc = "AVA(type, value)\n\n"
               ":Parameters:\n"
               "    type : str, int or SecItem\n"
               "        the attribute type: a keyword such as 'cn' (any case), a\n"
               "        dotted decimal OID with or without 'OID.', a SEC_OID_ name,\n"
               "        an SEC_OID_ tag or a SecItem holding the OID octets\n"
               "    value : str\n"
               "        the attribute value\n\n"
               "An attribute value assertion: one attribute type and value of an\n"
               "X.509 distinguished name, shown as KEYWORD=value.  The value is\n"
               "encoded with the string type usual for the attribute\n"
               "(PrintableString for C, IA5String for E and DC, UTF8String for\n"
               "most others).  AVAs of the same type compare equal when their\n"
               "values differ in letter case only.\n";
    t.tp_richcompare = entry<AVA_richcompare>;
    t.tp_getset = AVA_getset;
    t.tp_init = entry<AVA_init>;
    t.tp_new = entry<arena_object_new<AVAObject>>;
    return t;
}();

}  // namespace pkwrap
