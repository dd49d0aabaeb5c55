/*
 * dn.cpp: the DN type (a distinguished name: a sequence of RDNs), its
 * C-side constructor and its text.
 */
#include "names/dn.h"

#include "core/args.h"
#include "core/entry.h"
#include "core/errors.h"
#include "core/free_threading.h"
#include "core/nss_owners.h"
#include "core/pyref.h"
#include "core/text.h"
#include "core/types.h"
#include "names/name_index.h"
#include "names/rdn.h"

#include <secerr.h>

#include <cstring>

namespace pkwrap {

namespace {

/* What the Python constructor accepts; names parsed or copied from NSS are not limited. */
constexpr Py_ssize_t MAX_RDNS = 10;

DNObject *as_dn(PyObject *self) noexcept { return reinterpret_cast<DNObject *>(self); }

Py_ssize_t rdn_count(const CERTName &name) noexcept
{
    Py_ssize_t n = 0;
    if (name.rdns != nullptr)
        while (name.rdns[n] != nullptr)
            ++n;
    return n;
}

/* An initialised DN has a name arena; DN.__new__ alone leaves none. */
bool require_name(PyObject *self) noexcept
{
    if (as_dn(self)->name.arena != nullptr)
        return true;
    raise_uninitialized(self);
    return false;
}

}  // namespace

/* ------------------------------------------------------------------ */
/* Text                                                                */
/* ------------------------------------------------------------------ */

PyObject *name_to_text(const CERTName *name) noexcept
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
/* C-side constructor                                                  */
/* ------------------------------------------------------------------ */

extern "C" PyObject *DN_new_from_CERTName(const CERTName *src) noexcept
{
    if (src == nullptr)
        return set_null_argument_error();
    // The exact type is not collected: allocating it runs no Python code.
    PyRef self = PyRef::steal(arena_object_alloc<DNObject>(&DNType));
    if (!self)
        return nullptr;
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
/* Members                                                             */
/* ------------------------------------------------------------------ */

Py_ssize_t dn_member_count(PyObject *dn) noexcept { return rdn_count(as_dn(dn)->name); }

PyObject *dn_member_copy(PyObject *dn, Py_ssize_t i) noexcept
{
    return RDN_new_from_CERTRDN(as_dn(dn)->name.rdns[i]);
}

bool dn_member_has_tag(PyObject *dn, Py_ssize_t i, long tag) noexcept
{
    return rdn_has_tag(as_dn(dn)->name.rdns[i], tag);
}

const MemberAccess dn_members = {"DN index out of range", dn_member_count, dn_member_copy,
                                 dn_member_has_tag};

/* ------------------------------------------------------------------ */
/* Type slots                                                          */
/* ------------------------------------------------------------------ */

void DN_dealloc(PyObject *self) noexcept
{
    CERT_DestroyName(&as_dn(self)->name);
    arena_object_dealloc<DNObject>(self);
}

/*
 * Empties a DN: CERT_DestroyName clears both fields of the name before it
 * frees the name's arena, and the RDN copies go with the DN's arena, so
 * that re-initialising does not keep growing one arena.  A DN whose fresh
 * arena cannot be made is left without a name.  0, or -1 with NSPRError.
 */
int DN_clear(DNObject *obj) noexcept
{
    if (obj->name.arena == nullptr)
        return 0;
    CERT_DestroyName(&obj->name);
    return arena_object_reset(obj);
}

/* The name parsed from RFC 1485 text; nullptr with an exception. */
CERTName *name_from_text(PyObject *text_arg) noexcept
{
    Py_ssize_t len = 0;
    const char *text = PyUnicode_AsUTF8AndSize(text_arg, &len);
    if (text == nullptr)
        return nullptr;
    if (len == 0) {
        CERTName *name = CERT_CreateName(nullptr);
        if (name == nullptr)
            set_error_from_nspr();
        return name;
    }
    // CERT_AsciiToName takes a C string: a NUL inside would cut the name.
    if (std::strlen(text) != static_cast<size_t>(len)) {
        PyErr_SetString(PyExc_ValueError, "embedded null character");
        return nullptr;
    }
    PORT_SetError(0);
    CERTName *name = CERT_AsciiToName(text);
    if (name == nullptr) {
        set_error_from_nspr_or(SEC_ERROR_BAD_DATA, "cannot parse X500 name \"%s\"", text);
    }
    return name;
}

/*
 * The name made of copies of RDN objects, the copies in the DN's arena;
 * nullptr with an exception.
 */
CERTName *name_from_rdns(DNObject *obj, PyObject *args) noexcept
{
    PyObject *first = PyTuple_GET_ITEM(args, 0);
    if (!RDN_Check(first) && !PyList_Check(first) && !PyTuple_Check(first)) {
        PyErr_Format(PyExc_TypeError,
                     "must be an RDN object or list or tuple of RDN objects, not %.200s",
                     Py_TYPE(first)->tp_name);
        return nullptr;
    }
    // Collecting the members may run Python code (a list subclass's
    // __iter__), re-initialising this very DN: the DN is emptied again
    // afterwards, and the members are held by our own tuple.
    PyRef items = PyRef::steal(constructor_members(args));
    if (!items)
        return nullptr;
    Py_ssize_t n = PyTuple_GET_SIZE(items.get());
    if (n > MAX_RDNS) {
        PyErr_Format(PyExc_ValueError, "to many RDN items, maximum is %d, received %zd",
                     static_cast<int>(MAX_RDNS), n);
        return nullptr;
    }
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *item = PyTuple_GET_ITEM(items.get(), i);
        if (!RDN_Check(item)) {
            PyErr_Format(PyExc_TypeError, "item %zd must be an RDN object, not %.200s", i,
                         Py_TYPE(item)->tp_name);
            return nullptr;
        }
    }

    if (DN_clear(obj) < 0)
        return nullptr;
    // A failed copy gives back what it took from the arena.
    void *mark = PORT_ArenaMark(obj->arena);
    CERTRDN *copies[MAX_RDNS + 1] = {};
    CERTName *name = nullptr;
    bool copied = true;
    for (Py_ssize_t i = 0; i < n && copied; ++i) {
        auto *rdn = reinterpret_cast<RDNObject *>(PyTuple_GET_ITEM(items.get(), i));
        copied = (copies[i] = copy_rdn(obj->arena, rdn->rdn)) != nullptr;
    }
    // The list stops at the first null entry, so unused slots end it.
    if (copied)
        name = CERT_CreateName(copies[0], copies[1], copies[2], copies[3], copies[4], copies[5],
                               copies[6], copies[7], copies[8], copies[9], nullptr);
    if (name == nullptr) {
        PORT_ArenaRelease(obj->arena, mark);
        set_error_from_nspr();
        return nullptr;
    }
    PORT_ArenaUnmark(obj->arena, mark);
    return name;
}

int DN_init(PyObject *self, PyObject *args, PyObject *) noexcept
{
    CriticalSection locked(self);
    DNObject *obj = as_dn(self);
    // Whatever fails below leaves the DN without a name.
    if (DN_clear(obj) < 0)
        return -1;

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

Py_ssize_t DN_length(PyObject *self) noexcept
{
    CriticalSection locked(self);
    return dn_member_count(self);
}

PyObject *DN_item(PyObject *self, Py_ssize_t i) noexcept
{
    CriticalSection locked(self);
    if (!require_name(self))
        return nullptr;
    return member_at(dn_members, self, i);
}

PyObject *DN_subscript(PyObject *self, PyObject *key)
{
    CriticalSection locked(self);
    if (!require_name(self))
        return nullptr;
    return member_subscript(dn_members, self, key);
}

int DN_contains(PyObject *self, PyObject *key)
{
    CriticalSection locked(self);
    return member_contains(dn_members, self, key);
}

PyObject *DN_has_key(PyObject *self, PyObject *args)
{
    PyObject *key = nullptr;
    if (!PyArg_ParseTuple(args, "O:has_key", &key))
        return nullptr;
    return PyBool_FromLong(DN_contains(self, key));
}

PyObject *DN_add_rdn(PyObject *self, PyObject *args) noexcept
{
    PyObject *rdn_arg = nullptr;
    if (!PyArg_ParseTuple(args, "O!:add_rdn", &RDNType, &rdn_arg))
        return nullptr;
    CriticalSection locked(self, rdn_arg);
    if (!require_name(self))
        return nullptr;
    // CERT_AddRDN stores the pointer it is given: the RDN must be the
    // name's own copy, not storage of the RDN object that may go first.
    CERTName &name = as_dn(self)->name;
    CERTRDN *copy = copy_rdn(name.arena, reinterpret_cast<RDNObject *>(rdn_arg)->rdn);
    if (copy == nullptr || CERT_AddRDN(&name, copy) != SECSuccess)
        return set_error_from_nspr();
    Py_RETURN_NONE;
}

PyObject *DN_repr(PyObject *self) noexcept
{
    CriticalSection locked(self);
    if (!require_name(self))
        return nullptr;
    return name_to_text(&as_dn(self)->name);
}

PyObject *DN_richcompare(PyObject *self, PyObject *other, int op) noexcept
{
    CriticalSection locked(self, other);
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
PyObject *DN_get_text(PyObject *self, void *) noexcept
{
    CriticalSection locked(self);
    if (!require_name(self))
        return nullptr;
    PortString text(Get(&as_dn(self)->name));
    if (!text)
        Py_RETURN_NONE;
    return nss_text_to_str(text.get());
}

/* ------------------------------------------------------------------ */
/* Tables                                                              */
/* ------------------------------------------------------------------ */

PyGetSetDef DN_getset[] = {
    {"email_address", entry<DN_get_text<CERT_GetCertEmailAddress>>, nullptr,
     "email_address -> str or None\n\nThe name's e-mail address attribute (E or MAIL).", nullptr},
    {"common_name", entry<DN_get_text<CERT_GetCommonName>>, nullptr,
     "common_name -> str or None\n\nThe name's common name (CN).", nullptr},
    {"country_name", entry<DN_get_text<CERT_GetCountryName>>, nullptr,
     "country_name -> str or None\n\nThe name's country (C).", nullptr},
    {"locality_name", entry<DN_get_text<CERT_GetLocalityName>>, nullptr,
     "locality_name -> str or None\n\nThe name's locality (L).", nullptr},
    {"state_name", entry<DN_get_text<CERT_GetStateName>>, nullptr,
     "state_name -> str or None\n\nThe name's state or province (ST).", nullptr},
    {"org_name", entry<DN_get_text<CERT_GetOrgName>>, nullptr,
     "org_name -> str or None\n\nThe name's organization (O).", nullptr},
    {"org_unit_name", entry<DN_get_text<CERT_GetOrgUnitName>>, nullptr,
     "org_unit_name -> str or None\n\nThe name's organizational unit (OU).", nullptr},
    {"dc_name", entry<DN_get_text<CERT_GetDomainComponentName>>, nullptr,
     "dc_name -> str or None\n\nThe name's domain component (DC).", nullptr},
    {"cert_uid", entry<DN_get_text<CERT_GetCertUid>>, nullptr,
     "cert_uid -> str or None\n\nThe name's user id (UID).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef DN_methods[] = {
    {"has_key", as_method(entry<DN_has_key>), METH_VARARGS,
     "has_key(key) -> bool\n\n"
     ":Parameters:\n"
     "    key : str or SecItem\n"
     "        an attribute type: keyword, dotted decimal OID, SEC_OID_ name\n"
     "        or OID octets\n\n"
     "True when an AVA of any RDN of the name has that attribute type; a\n"
     "key naming no OID known to NSS gives False.\n"},
    {"add_rdn", as_method(entry<DN_add_rdn>), METH_VARARGS,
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
    m.sq_length = entry<DN_length>;
    m.sq_item = entry<DN_item>;
    m.sq_contains = entry<DN_contains>;
    return m;
}();

PyMappingMethods DN_as_mapping = {entry<DN_length>, entry<DN_subscript>, nullptr};

}  // namespace

PyTypeObject DNType = [] {
    PyTypeObject t = new_static_type("pkwrap.pkwrap.DN", sizeof(DNObject));
    t.tp_dealloc = entry<DN_dealloc>;
    t.tp_repr = entry<DN_repr>;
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
    t.tp_richcompare = entry<DN_richcompare>;
    t.tp_methods = DN_methods;
    t.tp_getset = DN_getset;
    t.tp_init = entry<DN_init>;
    t.tp_new = entry<arena_object_new<DNObject>>;
    return t;
}();

}  // namespace pkwrap
