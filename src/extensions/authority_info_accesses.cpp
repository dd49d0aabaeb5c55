/*
 * authority_info_accesses.cpp: the AuthorityInfoAccesses type, the decoded
 * value of an authority information access extension: a sequence of
 * AuthorityInfoAccess objects.
 */
#include "extensions/authority_info_accesses.h"
#include "extensions/authority_info_access.h"
#include "extensions/extension_lines.h"

#include "core/core.h"
#include "items/formatting.h"
#include "items/item_params.h"

#include <secerr.h>

namespace pkwrap {

namespace {

// Holds a decoded authority information access value as one tuple, py_accesses, that the length,
// item and text code all work from. Both ways in, the C constructor and __init__, go through
// AuthorityInfoAccesses_init_from_SECItem, which empties the field, decodes the DER value into a
// temporary arena, copies each description into its own Python object and stores the tuple last. A
// null field therefore means nothing has been decoded, or that the last decoding failed. The text
// methods share one renderer, which is also registered for the type.
AuthorityInfoAccessesObject *as_accesses(PyObject *self)
{
    return reinterpret_cast<AuthorityInfoAccessesObject *>(self);
}

/*
 * Replaces self's descriptions with those decoded from item; 0, or -1 with
 * the object left empty.  Each description copies what it needs, so the
 * decoding arena lives only for the call.
 */
int AuthorityInfoAccesses_init_from_SECItem(PyObject *self, const SECItem *item)
{
    // Dropping the old descriptions may run Python code: do it before item is read.
    Py_CLEAR(as_accesses(self)->py_accesses);
    // The decoded array is allocated in this arena, so the arena has to outlive the copying loop
    // further down.
    ArenaPtr arena(PORT_NewArena(OBJECT_ARENA_CHUNK));
    if (!arena) {
        set_error_from_nspr();
        return -1;
    }
    // NSS can fail here without noting why.
    PORT_SetError(0);
    // A null item skips the decoder and ends in the same error branch as a value NSS rejects.
    CERTAuthInfoAccess **decoded =
        item ? CERT_DecodeAuthInfoAccessExtension(arena.get(), item) : nullptr;
    if (decoded == nullptr) {
        // Because the error code was zeroed before decoding, a code found here comes from this
        // attempt. If there is still none, SEC_ERROR_EXTENSION_VALUE_INVALID stands in for it.
        set_error_from_nspr_or(SEC_ERROR_EXTENSION_VALUE_INVALID, "cannot decode Authority Access Info extension");
        return -1;
    }
    Py_ssize_t n = 0;
    // The array ends with a null pointer and carries no count, so it is walked twice: two
    // descriptions followed by nullptr give n = 2, then the tuple is made to that exact size.
    while (decoded[n] != nullptr)
        ++n;
    PyRef accesses = PyRef::steal(PyTuple_New(n));
    if (!accesses)
        return -1;
    for (Py_ssize_t i = 0; i < n; ++i) {
        // Returning early in this loop is fine for the tuple: its unfilled slots are still null,
        // and dropping it releases just the descriptions stored so far.
        PyObject *access = AuthorityInfoAccess_new_from_CERTAuthInfoAccess(decoded[i]);
        if (access == nullptr)
            return -1;
        // PyTuple_SET_ITEM takes over the new reference, so access must not be released here.
        PyTuple_SET_ITEM(accesses.get(), i, access);
    }
    // The field is set only once every slot is filled, so a failure above leaves it null and never
    // exposes a partly filled tuple.
    as_accesses(self)->py_accesses = accesses.release();
    return 0;
}

}  // namespace

// Calls tp_alloc directly, so neither tp_new nor tp_init runs. The allocation is zero filled,
// which the Py_CLEAR at the start of the decoding depends on. If decoding fails, self drops the
// new object and the caller gets nullptr with the exception set.
extern "C" PyObject *AuthorityInfoAccesses_new_from_SECItem(const SECItem *item)
{
    PyRef self = PyRef::steal(AuthorityInfoAccessesType.tp_alloc(&AuthorityInfoAccessesType, 0));
    if (!self)
        return nullptr;
    if (AuthorityInfoAccesses_init_from_SECItem(self.get(), item) < 0)
        return nullptr;
    return self.release();
}

namespace {

/* ------------------------------------------------------------------ */
/* Type slots                                                          */
/* ------------------------------------------------------------------ */

int AuthorityInfoAccesses_traverse(PyObject *self, visitproc visit, void *arg)
{
    Py_VISIT(as_accesses(self)->py_accesses);
    return 0;
}

// Py_CLEAR nulls the field before it drops the reference, so code run by the tuple's destruction
// sees an empty object, not a dying tuple.
int AuthorityInfoAccesses_clear(PyObject *self)
{
    Py_CLEAR(as_accesses(self)->py_accesses);
    return 0;
}

// Untracking comes first, so that a collection started while the tuple is being released cannot
// traverse a half-destroyed object. The memory goes back through the actual type's tp_free because
// the type can be subclassed.
void AuthorityInfoAccesses_dealloc(PyObject *self)
{
    PyObject_GC_UnTrack(self);
    AuthorityInfoAccesses_clear(self);
    Py_TYPE(self)->tp_free(self);
}

int AuthorityInfoAccesses_init(PyObject *self, PyObject *args, PyObject *kwds)
{
    static const char *kwlist[] = {"auth_info_accesses", nullptr};
    SecItemParam *raw = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O&:AuthorityInfoAccesses",
                                     const_cast<char **>(kwlist), secitem_or_buffer_param, &raw))
        return -1;
    // The buffer export keeps the octets in place until the decoding is done.
    SecItemParamPtr param(raw);
    // Argument conversion is finished before the lock is taken. The lock then covers the whole
    // replacement of py_accesses, and rendering takes the same lock.
    CriticalSection locked(self);
    return AuthorityInfoAccesses_init_from_SECItem(self, &param->item);
}

int AuthorityInfoAccesses_render(PyObject *self, PyObject *lines, int level)
{
    CriticalSection locked(self);
    return append_tuple_sequence_lines(lines, as_accesses(self)->py_accesses, level, "Authority Information Access", "Info");
}

// Runs during static initialisation. The type object is defined further down, so its address is
// what counts here, not its slots.
[[maybe_unused]] const bool renderer_registered =
    register_renderer(&AuthorityInfoAccessesType, AuthorityInfoAccesses_render);

/* ------------------------------------------------------------------ */
/* Tables                                                              */
/* ------------------------------------------------------------------ */

PyMethodDef AuthorityInfoAccesses_methods[] = {
    {"format_lines", as_method(entry<render_format_lines<AuthorityInfoAccesses_render>>),
     METH_VARARGS | METH_KEYWORDS, PKWRAP_FORMAT_LINES_DOC},
    {"format", as_method(entry<render_format<AuthorityInfoAccesses_render>>),
     METH_VARARGS | METH_KEYWORDS, PKWRAP_FORMAT_DOC},
    {nullptr, nullptr, 0, nullptr},
};

// Value initialisation leaves the other sequence slots null, so the type offers length and
// indexing but no concatenation or repetition. Iteration works through sq_item.
PySequenceMethods AuthorityInfoAccesses_as_sequence = [] {
    PySequenceMethods m{};
    m.sq_length = entry<tuple_sequence_length<AuthorityInfoAccessesObject,
                                              &AuthorityInfoAccessesObject::py_accesses>>;
    m.sq_item = entry<tuple_sequence_item<AuthorityInfoAccessesObject,
                                          &AuthorityInfoAccessesObject::py_accesses>>;
    return m;
}();

}  // namespace

PyTypeObject AuthorityInfoAccessesType = [] {
    PyTypeObject t = new_static_type("pkwrap.pkwrap.AuthorityInfoAccesses",
                                     sizeof(AuthorityInfoAccessesObject));
    t.tp_dealloc = entry<AuthorityInfoAccesses_dealloc>;
    t.tp_str = entry<render_str<AuthorityInfoAccesses_render>>;
    t.tp_as_sequence = &AuthorityInfoAccesses_as_sequence;
    // Py_TPFLAGS_HAVE_GC obliges the type to supply tp_traverse and to untrack in its deallocator.
    // The flag, those slots and the deallocator have to change together.
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC;
    t.tp_doc = "AuthorityInfoAccesses(auth_info_accesses)\n\n"
               ":Parameters:\n"
               "    auth_info_accesses : SecItem or buffer\n"
               "        the DER encoded value of an authority information access\n"
               "        extension\n\n"
               "The authority information access of a certificate: a sequence of\n"
               "AuthorityInfoAccess objects (OCSP responders, CA certificate\n"
               "locations, ...), in the extension's order.\n";
    t.tp_traverse = AuthorityInfoAccesses_traverse;
    t.tp_clear = AuthorityInfoAccesses_clear;
    t.tp_methods = AuthorityInfoAccesses_methods;
    t.tp_init = entry<AuthorityInfoAccesses_init>;
    t.tp_new = entry<PyType_GenericNew>;
    return t;
}();

}  // namespace pkwrap
