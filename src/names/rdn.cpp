/*
 * rdn.cpp: the RDN type (the set of AVAs of one level of a distinguished
 * name), its C-side constructor and text, and the RDN helpers DN uses.
 */
#include "names/rdn.h"

#include "core/args.h"
#include "core/entry.h"
#include "core/errors.h"
#include "core/free_threading.h"
#include "core/pyref.h"
#include "core/types.h"
#include "names/ava.h"
#include "names/name_index.h"

namespace pkwrap {

namespace {

/* What the Python constructor accepts; RDNs copied from NSS are not limited. */
constexpr Py_ssize_t MAX_AVAS = 10;

RDNObject *as_rdn(PyObject *self) noexcept { return reinterpret_cast<RDNObject *>(self); }

/* text += part; false with the exception set. */
bool append_text(PyRef &text, PyObject *part) noexcept
{
    PyObject *joined = text.release();
    PyUnicode_Append(&joined, part);
    text = PyRef::steal(joined);
    return static_cast<bool>(text);
}

}  // namespace

/* ------------------------------------------------------------------ */
/* Helpers shared with DN                                              */
/* ------------------------------------------------------------------ */

Py_ssize_t rdn_ava_count(const CERTRDN *rdn) noexcept
{
    Py_ssize_t n = 0;
    if (rdn != nullptr && rdn->avas != nullptr)
        while (rdn->avas[n] != nullptr)
            ++n;
    return n;
}

bool rdn_has_tag(const CERTRDN *rdn, long tag) noexcept
{
    for (Py_ssize_t i = 0, n = rdn_ava_count(rdn); i < n; ++i)
        if (static_cast<long>(CERT_GetAVATag(rdn->avas[i])) == tag)
            return true;
    return false;
}

CERTRDN *copy_rdn(PLArenaPool *arena, const CERTRDN *src) noexcept
{
    void *mark = PORT_ArenaMark(arena);
    CERTRDN *copy = CERT_CreateRDN(arena, nullptr);
    // CERT_CopyRDN takes src as non-const but only reads it.
    if (copy == nullptr ||
        (src != nullptr && CERT_CopyRDN(arena, copy, const_cast<CERTRDN *>(src)) != SECSuccess)) {
        PORT_ArenaRelease(arena, mark);
        return nullptr;
    }
    PORT_ArenaUnmark(arena, mark);
    return copy;
}

/* ------------------------------------------------------------------ */
/* Text                                                                */
/* ------------------------------------------------------------------ */

PyObject *rdn_to_text(const CERTRDN *rdn)
{
    // Appending to a str makes no object the collector tracks, so no
    // Python code runs between the reads of rdn.
    PyRef text = PyRef::steal(PyUnicode_FromStringAndSize("", 0));
    PyRef plus = PyRef::steal(PyUnicode_FromStringAndSize("+", 1));
    if (!text || !plus)
        return nullptr;
    for (Py_ssize_t i = 0, n = rdn_ava_count(rdn); i < n; ++i) {
        PyRef part = PyRef::steal(ava_to_text(rdn->avas[i]));
        if (!part || (i > 0 && !append_text(text, plus.get())) || !append_text(text, part.get()))
            return nullptr;
    }
    return text.release();
}

/* ------------------------------------------------------------------ */
/* C-side constructor                                                  */
/* ------------------------------------------------------------------ */

extern "C" PyObject *RDN_new_from_CERTRDN(const CERTRDN *src) noexcept
{
    // The exact type is not collected: allocating it runs no Python code.
    PyRef self = PyRef::steal(arena_object_alloc<RDNObject>(&RDNType));
    if (!self)
        return nullptr;
    RDNObject *obj = as_rdn(self.get());
    obj->rdn = copy_rdn(obj->arena, src);
    if (obj->rdn == nullptr)
        return set_error_from_nspr();
    return self.release();
}

namespace {

/* ------------------------------------------------------------------ */
/* Members                                                             */
/* ------------------------------------------------------------------ */

Py_ssize_t rdn_member_count(PyObject *rdn) noexcept { return rdn_ava_count(as_rdn(rdn)->rdn); }

PyObject *rdn_member_copy(PyObject *rdn, Py_ssize_t i) noexcept
{
    return AVA_new_from_CERTAVA(as_rdn(rdn)->rdn->avas[i]);
}

bool rdn_member_has_tag(PyObject *rdn, Py_ssize_t i, long tag) noexcept
{
    return static_cast<long>(CERT_GetAVATag(as_rdn(rdn)->rdn->avas[i])) == tag;
}

const MemberAccess rdn_members = {"RDN index out of range", rdn_member_count, rdn_member_copy,
                                  rdn_member_has_tag};

/* ------------------------------------------------------------------ */
/* Type slots                                                          */
/* ------------------------------------------------------------------ */

/*
 * Empties an RDN about to be initialised again: the previous AVAs go with
 * the arena, so that re-initialising does not keep growing one arena.  The
 * pointer is cleared first, so that an RDN whose fresh arena cannot be
 * made is left empty.  0, or -1 with NSPRError.
 */
int RDN_clear(RDNObject *obj) noexcept
{
    if (obj->rdn == nullptr)
        return 0;
    obj->rdn = nullptr;
    return arena_object_reset(obj);
}

int RDN_init(PyObject *self, PyObject *args, PyObject *) noexcept
{
    CriticalSection locked(self);
    RDNObject *obj = as_rdn(self);
    if (PyTuple_GET_SIZE(args) == 0)
        return RDN_clear(obj);

    // Collecting the members may run Python code (a list subclass's
    // __iter__), re-initialising this very RDN: it is replaced only
    // afterwards, and the members are held by our own tuple.
    PyRef items = PyRef::steal(constructor_members(args));
    if (!items)
        return -1;
    Py_ssize_t n = PyTuple_GET_SIZE(items.get());
    if (n > MAX_AVAS) {
        PyErr_Format(PyExc_ValueError, "to many AVA items, maximum is %d, received %zd",
                     static_cast<int>(MAX_AVAS), n);
        return -1;
    }
    CERTAVA *sources[MAX_AVAS] = {};
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *item = PyTuple_GET_ITEM(items.get(), i);
        if (!AVA_Check(item)) {
            PyErr_Format(PyExc_TypeError, "item %zd must be an AVA object, not %.200s", i,
                         Py_TYPE(item)->tp_name);
            return -1;
        }
        sources[i] = reinterpret_cast<AVAObject *>(item)->ava;
        if (!require_content(item, sources[i]))
            return -1;
    }

    if (RDN_clear(obj) < 0)
        return -1;
    // A failed copy gives back what it took from the arena.
    void *mark = PORT_ArenaMark(obj->arena);
    CERTAVA *copies[MAX_AVAS + 1] = {};
    CERTRDN *rdn = nullptr;
    bool copied = true;
    for (Py_ssize_t i = 0; i < n && copied; ++i)
        copied = (copies[i] = CERT_CopyAVA(obj->arena, sources[i])) != nullptr;
    // The list stops at the first null entry, so unused slots end it.
    if (copied)
        rdn = CERT_CreateRDN(obj->arena, copies[0], copies[1], copies[2], copies[3], copies[4],
                             copies[5], copies[6], copies[7], copies[8], copies[9], nullptr);
    if (rdn == nullptr) {
        PORT_ArenaRelease(obj->arena, mark);
        set_error_from_nspr();
        return -1;
    }
    PORT_ArenaUnmark(obj->arena, mark);
    obj->rdn = rdn;
    return 0;
}

Py_ssize_t RDN_length(PyObject *self) noexcept
{
    CriticalSection locked(self);
    return rdn_member_count(self);
}

PyObject *RDN_item(PyObject *self, Py_ssize_t i) noexcept
{
    CriticalSection locked(self);
    return member_at(rdn_members, self, i);
}

PyObject *RDN_subscript(PyObject *self, PyObject *key)
{
    CriticalSection locked(self);
    return member_subscript(rdn_members, self, key);
}

int RDN_contains(PyObject *self, PyObject *key)
{
    CriticalSection locked(self);
    return member_contains(rdn_members, self, key);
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
    CriticalSection locked(self);
    return rdn_to_text(as_rdn(self)->rdn);
}

/*
 * An RDN without AVAs array sorts first, then fewer AVAs before more, then
 * AVA by AVA; -2 with an exception.  Comparing AVA texts can run Python
 * code (lower-casing may collect garbage) that re-initialises either RDN,
 * so both are read afresh for every pair.
 */
int rdn_order(PyObject *a, PyObject *b)
{
    for (Py_ssize_t i = 0;; ++i) {
        const CERTRDN *ra = as_rdn(a)->rdn;
        const CERTRDN *rb = as_rdn(b)->rdn;
        if (ra == nullptr || rb == nullptr)
            return (ra != nullptr) - (rb != nullptr);
        Py_ssize_t na = rdn_ava_count(ra), nb = rdn_ava_count(rb);
        if (na != nb)
            return na < nb ? -1 : 1;
        if (i >= na)
            return 0;
        int order = ava_compare(ra->avas[i], rb->avas[i]);
        if (order != 0)
            return order;
    }
}

PyObject *RDN_richcompare(PyObject *self, PyObject *other, int op)
{
    CriticalSection locked(self, other);
    if (!RDN_Check(other)) {
        PyErr_SetString(PyExc_TypeError, "Bad type, must be RDN");
        return nullptr;
    }
    int order = rdn_order(self, other);
    if (order == -2)
        return nullptr;
    Py_RETURN_RICHCOMPARE(order, 0, op);
}

/* ------------------------------------------------------------------ */
/* Tables                                                              */
/* ------------------------------------------------------------------ */

PyMethodDef RDN_methods[] = {
    {"has_key", as_method(entry<RDN_has_key>), METH_VARARGS,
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
    m.sq_length = entry<RDN_length>;
    m.sq_item = entry<RDN_item>;
    m.sq_contains = entry<RDN_contains>;
    return m;
}();

PyMappingMethods RDN_as_mapping = {entry<RDN_length>, entry<RDN_subscript>, nullptr};

}  // namespace

PyTypeObject RDNType = [] {
    PyTypeObject t = new_static_type("pkwrap.pkwrap.RDN", sizeof(RDNObject));
    t.tp_dealloc = entry<arena_object_dealloc<RDNObject>>;
    t.tp_repr = entry<RDN_repr>;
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
    t.tp_richcompare = entry<RDN_richcompare>;
    t.tp_methods = RDN_methods;
    t.tp_init = entry<RDN_init>;
    t.tp_new = entry<arena_object_new<RDNObject>>;
    return t;
}();

}  // namespace pkwrap
