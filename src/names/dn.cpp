/*
 * dn.cpp: the RDN type (a set of AVAs) and the DN type (a sequence of
 * RDNs), their C-side constructors, their text forms, and the indexing
 * by position, slice and attribute that both share.
 */
#include "core/core.h"
#include "core/lookups.h"
#include "core/representation.h"
#include "items/base64.h"
#include "items/der.h"
#include "items/file_input.h"
#include "items/flags.h"
#include "items/formatting.h"
#include "items/hex.h"
#include "items/item_params.h"
#include "items/oid.h"
#include "items/secitem.h"
#include "items/time.h"
#include "names/ava.h"
#include "names/dn.h"
#include "names/general_name.h"
#include "names/rdn.h"

#include <secerr.h>

namespace pkwrap {

namespace {

/* What the Python constructors accept; names copied from NSS are not limited. */
constexpr Py_ssize_t MAX_AVAS = 10;
constexpr Py_ssize_t MAX_RDNS = 10;

RDNObject *as_rdn(PyObject *self) { return reinterpret_cast<RDNObject *>(self); }
DNObject *as_dn(PyObject *self) { return reinterpret_cast<DNObject *>(self); }

template <class T>
Py_ssize_t count_array(T *const *array)
{
    Py_ssize_t n = 0;
    if (array != nullptr)
        while (array[n] != nullptr)
            ++n;
    return n;
}

Py_ssize_t ava_count(const CERTRDN *rdn) { return rdn ? count_array(rdn->avas) : 0; }
Py_ssize_t rdn_count(const CERTName &name) { return count_array(name.rdns); }

bool rdn_has_tag(const CERTRDN *rdn, long tag)
{
    for (Py_ssize_t i = 0, n = ava_count(rdn); i < n; ++i)
        if (static_cast<long>(CERT_GetAVATag(rdn->avas[i])) == tag)
            return true;
    return false;
}

/*
 * A copy of src (null: an RDN without AVAs) in arena, with every AVA, or
 * nullptr with the NSS error set.
 */
CERTRDN *copy_rdn(PLArenaPool *arena, const CERTRDN *src)
{
    CERTRDN *copy = CERT_CreateRDN(arena, nullptr);
    if (copy == nullptr)
        return nullptr;
    // CERT_CopyRDN takes src as non-const but only reads it.
    if (src != nullptr && CERT_CopyRDN(arena, copy, const_cast<CERTRDN *>(src)) != SECSuccess)
        return nullptr;
    return copy;
}

/* An initialised DN has a name arena; DN.__new__ alone leaves none. */
bool dn_has_name(PyObject *self) { return as_dn(self)->name.arena != nullptr; }

bool require_name(PyObject *self)
{
    if (dn_has_name(self))
        return true;
    raise_uninitialized(self);
    return false;
}

/* ------------------------------------------------------------------ */
/* Indexing shared by RDN and DN                                       */
/* ------------------------------------------------------------------ */

/*
 * What the shared indexing needs to know of a container: its member
 * count, a new Python object for member i, and whether member i carries
 * an AVA with a given tag.
 */
struct RDNMembers {
    static constexpr const char *out_of_range = "RDN index out of range";
    const CERTRDN *rdn;
    Py_ssize_t count() const { return ava_count(rdn); }
    PyObject *item(Py_ssize_t i) const { return AVA_new_from_CERTAVA(rdn->avas[i]); }
    bool has_tag(Py_ssize_t i, long tag) const
    {
        return static_cast<long>(CERT_GetAVATag(rdn->avas[i])) == tag;
    }
};

struct DNMembers {
    static constexpr const char *out_of_range = "DN index out of range";
    const CERTName &name;
    Py_ssize_t count() const { return rdn_count(name); }
    PyObject *item(Py_ssize_t i) const { return RDN_new_from_CERTRDN(name.rdns[i]); }
    bool has_tag(Py_ssize_t i, long tag) const { return rdn_has_tag(name.rdns[i], tag); }
};

template <class Members>
PyObject *member_at(const Members &members, Py_ssize_t i)
{
    if (i < 0 || i >= members.count()) {
        PyErr_SetString(PyExc_IndexError, Members::out_of_range);
        return nullptr;
    }
    return members.item(i);
}

template <class Members>
PyObject *members_in_slice(const Members &members, PyObject *slice)
{
    Py_ssize_t start, stop, step;
    if (PySlice_Unpack(slice, &start, &stop, &step) < 0)
        return nullptr;
    Py_ssize_t n = PySlice_AdjustIndices(members.count(), &start, &stop, step);
    PyRef list = PyRef::steal(PyList_New(n > 0 ? n : 0));
    if (!list)
        return nullptr;
    for (Py_ssize_t k = 0, i = start; k < n; ++k, i += step) {
        PyObject *member = members.item(i);
        if (member == nullptr)
            return nullptr;
        PyList_SET_ITEM(list.get(), k, member);
    }
    return list.release();
}

template <class Members>
PyObject *members_with_attribute(const Members &members, PyObject *key)
{
    bool text_key = PyUnicode_Check(key);
    long tag = oid_tag_from_object(key);
    if (tag == -1)
        return nullptr;
    if (tag == SEC_OID_UNKNOWN) {
        if (text_key)
            return PyErr_Format(PyExc_KeyError, "oid name unknown: \"%U\"", key);
        PyErr_SetString(PyExc_KeyError, "oid unknown");
        return nullptr;
    }
    PyRef list = PyRef::steal(PyList_New(0));
    if (!list)
        return nullptr;
    for (Py_ssize_t i = 0, n = members.count(); i < n; ++i) {
        if (!members.has_tag(i, tag))
            continue;
        PyRef member = PyRef::steal(members.item(i));
        if (!member || PyList_Append(list.get(), member.get()) < 0)
            return nullptr;
    }
    if (PyList_GET_SIZE(list.get()) == 0) {
        if (text_key)
            return PyErr_Format(PyExc_KeyError, "oid name not found: \"%U\"", key);
        PyErr_SetString(PyExc_KeyError, "oid not found");
        return nullptr;
    }
    return list.release();
}

template <class Members>
PyObject *subscript(const Members &members, PyObject *key)
{
    // An int is always a position, never an OID tag.
    if (PyIndex_Check(key)) {
        Py_ssize_t i = PyNumber_AsSsize_t(key, PyExc_IndexError);
        if (i == -1 && PyErr_Occurred())
            return nullptr;
        if (i < 0)
            i += members.count();
        return member_at(members, i);
    }
    if (PySlice_Check(key))
        return members_in_slice(members, key);
    if (PyUnicode_Check(key) || SecItem_Check(key))
        return members_with_attribute(members, key);
    return PyErr_Format(PyExc_TypeError, "indices must be integers or strings, not %.200s",
                        Py_TYPE(key)->tp_name);
}

/* Membership never raises: a key that names no known OID is simply absent. */
template <class Members>
int contains(const Members &members, PyObject *key)
{
    long tag = oid_tag_from_object(key);
    if (tag == -1) {
        PyErr_Clear();
        return 0;
    }
    if (tag == SEC_OID_UNKNOWN)
        return 0;
    for (Py_ssize_t i = 0, n = members.count(); i < n; ++i)
        if (members.has_tag(i, tag))
            return 1;
    return 0;
}

/* Item i..: the list of the first argument when it is a list or tuple, else all arguments. */
PyObject *constructor_items(PyObject *args)
{
    PyObject *first = PyTuple_GET_ITEM(args, 0);
    if (PyList_Check(first) || PyTuple_Check(first))
        return PySequence_Fast(first, "");
    return PySequence_Fast(args, "");
}

}  // namespace

/* ------------------------------------------------------------------ */
/* Text                                                                */
/* ------------------------------------------------------------------ */

PyObject *rdn_to_text(const CERTRDN *rdn)
{
    Py_ssize_t n = ava_count(rdn);
    PyRef parts = PyRef::steal(PyList_New(n));
    if (!parts)
        return nullptr;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *text = ava_to_text(rdn->avas[i]);
        if (text == nullptr)
            return nullptr;
        PyList_SET_ITEM(parts.get(), i, text);
    }
    PyRef plus = PyRef::steal(PyUnicode_FromString("+"));
    if (!plus)
        return nullptr;
    return PyUnicode_Join(plus.get(), parts.get());
}

PyObject *name_to_text(const CERTName *name)
{
    if (name == nullptr || name->rdns == nullptr)
        return PyUnicode_FromStringAndSize("", 0);
    // NSS takes the name as non-const but only reads it.
    PortString text(CERT_NameToAscii(const_cast<CERTName *>(name)));
    if (!text)
        return PyUnicode_FromStringAndSize("", 0);
    return nss_text_to_str(text.get());
}

/* ------------------------------------------------------------------ */
/* C-side constructors                                                 */
/* ------------------------------------------------------------------ */

extern "C" PyObject *RDN_new_from_CERTRDN(const CERTRDN *src)
{
    PyRef self = PyRef::steal(arena_object_alloc<RDNObject>(&RDNType));
    if (!self)
        return nullptr;
    RDNObject *obj = as_rdn(self.get());
    obj->rdn = copy_rdn(obj->arena, src);
    if (obj->rdn == nullptr)
        return set_error_from_nspr();
    return self.release();
}

extern "C" PyObject *DN_new_from_CERTName(const CERTName *src)
{
    PyRef self = PyRef::steal(arena_object_alloc<DNObject>(&DNType));
    if (!self)
        return nullptr;
    if (src == nullptr) {
        PORT_SetError(SEC_ERROR_INVALID_ARGS);
        return set_error_from_nspr();
    }
    CERTName &name = as_dn(self.get())->name;
    PLArenaPool *name_arena = PORT_NewArena(OBJECT_ARENA_CHUNK);
    if (name_arena == nullptr)
        return set_error_from_nspr();
    // CERT_CopyName makes name_arena the name's own before copying, so from
    // then on CERT_DestroyName in the deallocator frees it, success or not.
    SECStatus copied = CERT_CopyName(name_arena, &name, src);
    if (name.arena != name_arena)
        PORT_FreeArena(name_arena, PR_FALSE);
    if (copied != SECSuccess)
        return set_error_from_nspr();
    // A source without an RDN array: give the copy an empty one, so that the
    // name is as every other initialised name.
    if (name.rdns == nullptr) {
        name.rdns = PORT_ArenaZNew(name.arena, CERTRDN *);
        if (name.rdns == nullptr)
            return set_error_from_nspr();
    }
    return self.release();
}

namespace {

/* ------------------------------------------------------------------ */
/* RDN                                                                 */
/* ------------------------------------------------------------------ */

PyObject *RDN_new(PyTypeObject *type, PyObject *, PyObject *)
{
    return arena_object_alloc<RDNObject>(type);
}

void RDN_dealloc(PyObject *self)
{
    PORT_FreeArena(as_rdn(self)->arena, PR_FALSE);
    Py_TYPE(self)->tp_free(self);
}

int RDN_init(PyObject *self, PyObject *args, PyObject *)
{
    if (PyTuple_GET_SIZE(args) == 0)
        return 0;
    PyRef items = PyRef::steal(constructor_items(args));
    if (!items)
        return -1;
    Py_ssize_t n = PySequence_Fast_GET_SIZE(items.get());
    if (n > MAX_AVAS) {
        PyErr_Format(PyExc_ValueError, "to many AVA items, maximum is %d, received %zd",
                     static_cast<int>(MAX_AVAS), n);
        return -1;
    }

    RDNObject *obj = as_rdn(self);
    CERTAVA *copies[MAX_AVAS + 1] = {};
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *item = PySequence_Fast_GET_ITEM(items.get(), i);
        if (!AVA_Check(item)) {
            PyErr_Format(PyExc_TypeError, "item %zd must be an AVA object, not %.200s", i,
                         Py_TYPE(item)->tp_name);
            return -1;
        }
        CERTAVA *ava = reinterpret_cast<AVAObject *>(item)->ava;
        if (!require_content(item, ava))
            return -1;
        copies[i] = CERT_CopyAVA(obj->arena, ava);
        if (copies[i] == nullptr) {
            set_error_from_nspr();
            return -1;
        }
    }
    // The list stops at the first null entry, so unused slots end it.
    CERTRDN *rdn = CERT_CreateRDN(obj->arena, copies[0], copies[1], copies[2], copies[3],
                                  copies[4], copies[5], copies[6], copies[7], copies[8],
                                  copies[9], nullptr);
    if (rdn == nullptr) {
        set_error_from_nspr();
        return -1;
    }
    obj->rdn = rdn;
    return 0;
}

Py_ssize_t RDN_length(PyObject *self)
{
    return ava_count(as_rdn(self)->rdn);
}

PyObject *RDN_item(PyObject *self, Py_ssize_t i)
{
    return member_at(RDNMembers{as_rdn(self)->rdn}, i);
}

PyObject *RDN_subscript(PyObject *self, PyObject *key)
{
    return subscript(RDNMembers{as_rdn(self)->rdn}, key);
}

int RDN_contains(PyObject *self, PyObject *key)
{
    return contains(RDNMembers{as_rdn(self)->rdn}, key);
}

PyObject *RDN_has_key(PyObject *self, PyObject *args)
{
    PyObject *key = nullptr;
    if (!PyArg_ParseTuple(args, "O:has_key", &key))
        return nullptr;
    return PyBool_FromLong(RDN_contains(self, key));
}

PyObject *RDN_repr(PyObject *self)
{
    return rdn_to_text(as_rdn(self)->rdn);
}

/* An RDN without AVAs array sorts first, then fewer AVAs before more, then AVA by AVA. */
int rdn_compare(const CERTRDN *a, const CERTRDN *b)
{
    if (a == nullptr || b == nullptr)
        return (a != nullptr) - (b != nullptr);
    Py_ssize_t na = ava_count(a), nb = ava_count(b);
    if (na != nb)
        return na < nb ? -1 : 1;
    for (Py_ssize_t i = 0; i < na; ++i) {
        int order = ava_compare(a->avas[i], b->avas[i]);
        if (order != 0)
            return order;
    }
    return 0;
}

PyObject *RDN_richcompare(PyObject *self, PyObject *other, int op)
{
    if (!RDN_Check(other)) {
        PyErr_SetString(PyExc_TypeError, "Bad type, must be RDN");
        return nullptr;
    }
    int order = rdn_compare(as_rdn(self)->rdn, as_rdn(other)->rdn);
    if (order == -2)
        return nullptr;
    Py_RETURN_RICHCOMPARE(order, 0, op);
}

PyMethodDef RDN_methods[] = {
    {"has_key", RDN_has_key, METH_VARARGS,
     "has_key(key) -> bool\n\n"
     ":Parameters:\n"
     "    key : str or SecItem\n"
     "        an attribute type: keyword, dotted decimal OID, SEC_OID_ name\n"
     "        or OID octets\n\n"
     "True when an AVA of the RDN has that attribute type; a key naming no\n"
     "OID known to NSS gives False.\n"},
    {nullptr, nullptr, 0, nullptr},
};

PySequenceMethods RDN_as_sequence = [] {
    PySequenceMethods m{};
    m.sq_length = RDN_length;
    m.sq_item = RDN_item;
    m.sq_contains = RDN_contains;
    return m;
}();

PyMappingMethods RDN_as_mapping = {RDN_length, RDN_subscript, nullptr};

}  // namespace

PyTypeObject RDNType = [] {
    PyTypeObject t = new_static_type("pkwrap.pkwrap.RDN", sizeof(RDNObject));
    t.tp_dealloc = RDN_dealloc;
    t.tp_repr = RDN_repr;
    t.tp_as_sequence = &RDN_as_sequence;
    t.tp_as_mapping = &RDN_as_mapping;
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
    t.tp_doc = "RDN(ava, ...) or RDN([ava, ...])\n\n"
               ":Parameters:\n"
               "    ava : AVA\n"
               "        up to 10 AVA objects, as arguments or in one list or tuple\n\n"
               "A relative distinguished name: the set of AVAs of one level of an\n"
               "X.509 name, shown as KEYWORD=value+KEYWORD=value.  rdn[i] and slices\n"
               "give copies of its AVAs; rdn[key] with an attribute keyword, dotted\n"
               "OID, SEC_OID_ name or OID SecItem gives the list of AVAs of that\n"
               "type, and `key in rdn` tests for one.\n";
    t.tp_richcompare = RDN_richcompare;
    t.tp_methods = RDN_methods;
    t.tp_init = RDN_init;
    t.tp_new = RDN_new;
    return t;
}();

namespace {

/* ------------------------------------------------------------------ */
/* DN                                                                  */
/* ------------------------------------------------------------------ */

PyObject *DN_new(PyTypeObject *type, PyObject *, PyObject *)
{
    return arena_object_alloc<DNObject>(type);
}

void DN_dealloc(PyObject *self)
{
    DNObject *obj = as_dn(self);
    CERT_DestroyName(&obj->name);
    PORT_FreeArena(obj->arena, PR_FALSE);
    Py_TYPE(self)->tp_free(self);
}

/* The name parsed from RFC 1485 text; nullptr with an exception. */
CERTName *name_from_text(PyObject *text_arg)
{
    Py_ssize_t len = 0;
    const char *text = PyUnicode_AsUTF8AndSize(text_arg, &len);
    if (text == nullptr)
        return nullptr;
    if (len == 0)
        return CERT_CreateName(nullptr);
    // CERT_AsciiToName takes a C string: a NUL inside would cut the name.
    if (std::strlen(text) != static_cast<size_t>(len)) {
        PyErr_SetString(PyExc_ValueError, "embedded null character");
        return nullptr;
    }
    CERTName *name = CERT_AsciiToName(text);
    if (name == nullptr)
        set_error_from_nspr("cannot parse X500 name \"%s\"", text);
    return name;
}

/* The name made of copies of RDN objects (in the DN's arena); nullptr with an exception. */
CERTName *name_from_rdns(DNObject *obj, PyObject *args)
{
    PyObject *first = PyTuple_GET_ITEM(args, 0);
    if (!RDN_Check(first) && !PyList_Check(first) && !PyTuple_Check(first)) {
        PyErr_Format(PyExc_TypeError,
                     "must be an RDN object or list or tuple of RDN objects, not %.200s",
                     Py_TYPE(first)->tp_name);
        return nullptr;
    }
    PyRef items = PyRef::steal(constructor_items(args));
    if (!items)
        return nullptr;
    Py_ssize_t n = PySequence_Fast_GET_SIZE(items.get());
    if (n > MAX_RDNS) {
        PyErr_Format(PyExc_ValueError, "to many RDN items, maximum is %d, received %zd",
                     static_cast<int>(MAX_RDNS), n);
        return nullptr;
    }
    CERTRDN *copies[MAX_RDNS + 1] = {};
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *item = PySequence_Fast_GET_ITEM(items.get(), i);
        if (!RDN_Check(item)) {
            PyErr_Format(PyExc_TypeError, "item %zd must be an RDN object, not %.200s", i,
                         Py_TYPE(item)->tp_name);
            return nullptr;
        }
        copies[i] = copy_rdn(obj->arena, as_rdn(item)->rdn);
        if (copies[i] == nullptr) {
            set_error_from_nspr();
            return nullptr;
        }
    }
    // The list stops at the first null entry, so unused slots end it.
    CERTName *name = CERT_CreateName(copies[0], copies[1], copies[2], copies[3], copies[4],
                                     copies[5], copies[6], copies[7], copies[8], copies[9],
                                     nullptr);
    if (name == nullptr)
        set_error_from_nspr();
    return name;
}

int DN_init(PyObject *self, PyObject *args, PyObject *)
{
    DNObject *obj = as_dn(self);
    CERT_DestroyName(&obj->name);

    CERTName *name;
    if (PyTuple_GET_SIZE(args) == 0) {
        name = CERT_CreateName(nullptr);
        if (name == nullptr)
            set_error_from_nspr();
    } else if (PyUnicode_Check(PyTuple_GET_ITEM(args, 0))) {
        name = name_from_text(PyTuple_GET_ITEM(args, 0));
    } else {
        name = name_from_rdns(obj, args);
    }
    if (name == nullptr)
        return -1;
    // The CERTName structure itself lives in its own arena, which the copy
    // now owns.
    obj->name = *name;
    return 0;
}

Py_ssize_t DN_length(PyObject *self)
{
    return rdn_count(as_dn(self)->name);
}

PyObject *DN_item(PyObject *self, Py_ssize_t i)
{
    if (!require_name(self))
        return nullptr;
    return member_at(DNMembers{as_dn(self)->name}, i);
}

PyObject *DN_subscript(PyObject *self, PyObject *key)
{
    if (!require_name(self))
        return nullptr;
    return subscript(DNMembers{as_dn(self)->name}, key);
}

int DN_contains(PyObject *self, PyObject *key)
{
    return contains(DNMembers{as_dn(self)->name}, key);
}

PyObject *DN_has_key(PyObject *self, PyObject *args)
{
    PyObject *key = nullptr;
    if (!PyArg_ParseTuple(args, "O:has_key", &key))
        return nullptr;
    return PyBool_FromLong(DN_contains(self, key));
}

PyObject *DN_add_rdn(PyObject *self, PyObject *args)
{
    PyObject *rdn_arg = nullptr;
    if (!PyArg_ParseTuple(args, "O!:add_rdn", &RDNType, &rdn_arg))
        return nullptr;
    if (!require_name(self))
        return nullptr;
    // CERT_AddRDN stores the pointer it is given: the RDN must be the
    // name's own copy, not storage of the RDN object that may go first.
    CERTName &name = as_dn(self)->name;
    CERTRDN *copy = copy_rdn(name.arena, as_rdn(rdn_arg)->rdn);
    if (copy == nullptr || CERT_AddRDN(&name, copy) != SECSuccess)
        return set_error_from_nspr();
    Py_RETURN_NONE;
}

PyObject *DN_repr(PyObject *self)
{
    if (!require_name(self))
        return nullptr;
    return name_to_text(&as_dn(self)->name);
}

PyObject *DN_richcompare(PyObject *self, PyObject *other, int op)
{
    if (!DN_Check(other)) {
        PyErr_SetString(PyExc_TypeError, "Bad type, must be DN");
        return nullptr;
    }
    const CERTName &a = as_dn(self)->name;
    const CERTName &b = as_dn(other)->name;
    // CERT_CompareName orders by RDN count first, as here, but reads the RDN
    // array even when both names have none (a name that was never
    // initialised has no array at all).
    Py_ssize_t na = rdn_count(a), nb = rdn_count(b);
    int order;
    if (na != nb)
        order = na < nb ? -1 : 1;
    else if (na == 0)
        order = 0;
    else
        order = static_cast<int>(CERT_CompareName(&a, &b));
    Py_RETURN_RICHCOMPARE(order, 0, op);
}

/* One attribute per NSS getter: its text, or None when the name has none. */
template <char *(*Get)(const CERTName *)>
PyObject *DN_get_text(PyObject *self, void *)
{
    if (!require_name(self))
        return nullptr;
    PortString text(Get(&as_dn(self)->name));
    if (!text)
        Py_RETURN_NONE;
    return nss_text_to_str(text.get());
}

PyGetSetDef DN_getset[] = {
    {"email_address", DN_get_text<CERT_GetCertEmailAddress>, nullptr,
     "email_address -> str or None\n\nThe name's e-mail address attribute (E or MAIL).", nullptr},
    {"common_name", DN_get_text<CERT_GetCommonName>, nullptr,
     "common_name -> str or None\n\nThe name's common name (CN).", nullptr},
    {"country_name", DN_get_text<CERT_GetCountryName>, nullptr,
     "country_name -> str or None\n\nThe name's country (C).", nullptr},
    {"locality_name", DN_get_text<CERT_GetLocalityName>, nullptr,
     "locality_name -> str or None\n\nThe name's locality (L).", nullptr},
    {"state_name", DN_get_text<CERT_GetStateName>, nullptr,
     "state_name -> str or None\n\nThe name's state or province (ST).", nullptr},
    {"org_name", DN_get_text<CERT_GetOrgName>, nullptr,
     "org_name -> str or None\n\nThe name's organization (O).", nullptr},
    {"org_unit_name", DN_get_text<CERT_GetOrgUnitName>, nullptr,
     "org_unit_name -> str or None\n\nThe name's organizational unit (OU).", nullptr},
    {"dc_name", DN_get_text<CERT_GetDomainComponentName>, nullptr,
     "dc_name -> str or None\n\nThe name's domain component (DC).", nullptr},
    {"cert_uid", DN_get_text<CERT_GetCertUid>, nullptr,
     "cert_uid -> str or None\n\nThe name's user id (UID).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef DN_methods[] = {
    {"has_key", DN_has_key, METH_VARARGS,
     "has_key(key) -> bool\n\n"
     ":Parameters:\n"
     "    key : str or SecItem\n"
     "        an attribute type: keyword, dotted decimal OID, SEC_OID_ name\n"
     "        or OID octets\n\n"
     "True when an AVA of any RDN of the name has that attribute type; a\n"
     "key naming no OID known to NSS gives False.\n"},
    {"add_rdn", DN_add_rdn, METH_VARARGS,
     "add_rdn(rdn) -> None\n\n"
     ":Parameters:\n"
     "    rdn : RDN\n"
     "        the RDN to append\n\n"
     "Appends a copy of the RDN to the end of the name (its most specific\n"
     "end).\n"},
    {nullptr, nullptr, 0, nullptr},
};

PySequenceMethods DN_as_sequence = [] {
    PySequenceMethods m{};
    m.sq_length = DN_length;
    m.sq_item = DN_item;
    m.sq_contains = DN_contains;
    return m;
}();

PyMappingMethods DN_as_mapping = {DN_length, DN_subscript, nullptr};

}  // namespace

PyTypeObject DNType = [] {
    PyTypeObject t = new_static_type("pkwrap.pkwrap.DN", sizeof(DNObject));
    t.tp_dealloc = DN_dealloc;
    t.tp_repr = DN_repr;
    t.tp_as_sequence = &DN_as_sequence;
    t.tp_as_mapping = &DN_as_mapping;
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
    t.tp_doc = "DN(), DN(text), DN(rdn, ...) or DN([rdn, ...])\n\n"
               ":Parameters:\n"
               "    text : str\n"
               "        an RFC 1485 name such as 'CN=example,O=Org,C=US'\n"
               "    rdn : RDN\n"
               "        up to 10 RDN objects, as arguments or in one list or tuple,\n"
               "        least specific first\n\n"
               "An X.509 distinguished name: a sequence of RDNs, least specific\n"
               "first (so DN('CN=example,O=Org,C=US')[0] is the C RDN), shown most\n"
               "specific first as NSS writes names.  dn[i] and slices give copies of\n"
               "its RDNs; dn[key] with an attribute keyword, dotted OID, SEC_OID_\n"
               "name or OID SecItem gives the list of RDNs holding that attribute,\n"
               "and `key in dn` tests for one.\n";
    t.tp_richcompare = DN_richcompare;
    t.tp_methods = DN_methods;
    t.tp_getset = DN_getset;
    t.tp_init = DN_init;
    t.tp_new = DN_new;
    return t;
}();

}  // namespace pkwrap
