/*
 * authority_info_access.cpp: the AuthorityInfoAccess type, one access
 * description of an authority information access extension: a method
 * (OCSP, CA issuers, ...) and the general name where it is offered.
 */
#include "extensions/authority_info_access.h"
#include "extensions/extension_lines.h"

#include "core/core.h"
#include "items/formatting.h"
#include "items/oid.h"
#include "items/sec_item.h"
#include "names/general_name.h"

#include <secerr.h>
#include <secoid.h>

namespace pkwrap {

namespace {

// Exposes a single NSS access description, a method OID plus a general name, as a read-only Python
// object. Records enter through the C-side constructor alone, which copies the source into the
// object's arena; an object made from Python stays empty. Getters raise on an empty object, while
// the renderer adds no lines for it. The renderer serves format_lines, format and str(), and is
// also registered for the type so that it can be found by type.
AuthorityInfoAccessObject *as_access(PyObject *self)
{
    return reinterpret_cast<AuthorityInfoAccessObject *>(self);
}

/* The held record, or nullptr with "<type> is uninitialized". */
const CERTAuthInfoAccess *held_access(PyObject *self)
{
    // Read without a lock, unlike in AuthKeyID: the record is put in place while the object is
    // being constructed, and neither __init__ nor any getter here changes it afterwards.
    const CERTAuthInfoAccess *aia = as_access(self)->aia;
    return require_content(self, aia) ? aia : nullptr;
}

}  // namespace

// The result shares no memory with src, so the caller may free the source record, or the arena it
// sits in, once this returns.
PyObject *AuthorityInfoAccess_new_from_CERTAuthInfoAccess(const CERTAuthInfoAccess *src)
{
    return arena_copy_new(
        &AuthorityInfoAccessType, &AuthorityInfoAccessObject::aia, src,
        [](PLArenaPool *arena, const CERTAuthInfoAccess *src) -> CERTAuthInfoAccess * {
            // Zeroed memory gives every field a defined value before the copies start. If one of
            // them fails, null is returned and the partial record goes away with the arena.
            CERTAuthInfoAccess *copy = PORT_ArenaZNew(arena, CERTAuthInfoAccess);
            // NSS leaves location null when derLocation does not decode; the copy then fails.
            bool copied =
                copy != nullptr && SECITEM_CopyItem(arena, &copy->method, &src->method) == SECSuccess &&
                SECITEM_CopyItem(arena, &copy->derLocation, &src->derLocation) == SECSuccess &&
                copy_general_name(arena, &copy->location, src->location) == 0;
            return copied ? copy : nullptr;
        });
}

namespace {

/* ------------------------------------------------------------------ */
/* Type slots                                                          */
/* ------------------------------------------------------------------ */

int AuthorityInfoAccess_init(PyObject *, PyObject *args, PyObject *kwds)
{
    // The empty keyword list and the bare format reject any argument with a TypeError. Calling
    // __init__ again on an object that holds a copied record leaves that record untouched.
    static const char *kwlist[] = {nullptr};
    if (!PyArg_ParseTupleAndKeywords(args, kwds, ":AuthorityInfoAccess", const_cast<char **>(kwlist)))
        return -1;
    return 0;
}

/* ------------------------------------------------------------------ */
/* Attributes and methods                                              */
/* ------------------------------------------------------------------ */

PyObject *AuthorityInfoAccess_get_method_oid(PyObject *self, void *)
{
    const CERTAuthInfoAccess *aia = held_access(self);
    return aia ? SecItem_new_from_SECItem(&aia->method, KindOid) : nullptr;
}

PyObject *AuthorityInfoAccess_get_method_tag(PyObject *self, void *)
{
    // SECOID_FindOIDTag searches NSS's OID table for the method's octets, so the number depends on
    // what NSS knows; method_oid still gives the exact octets when the tag is 0.
    const CERTAuthInfoAccess *aia = held_access(self);
    return aia ? PyLong_FromLong(static_cast<long>(SECOID_FindOIDTag(&aia->method))) : nullptr;
}

PyObject *AuthorityInfoAccess_get_method_str(PyObject *self, void *)
{
    const CERTAuthInfoAccess *aia = held_access(self);
    return aia ? oid_item_to_text(&aia->method) : nullptr;
}

PyObject *AuthorityInfoAccess_get_location(PyObject *self, void *)
{
    // Each access builds a new GeneralName. location is not null in a held record, because the
    // copy fails without one, so no separate check is made here.
    const CERTAuthInfoAccess *aia = held_access(self);
    return aia ? GeneralName_new_from_CERTGeneralName(aia->location) : nullptr;
}

int AuthorityInfoAccess_render(PyObject *self, PyObject *lines, int level)
{
    // Bypasses held_access on purpose of the outcome: an empty object gives no lines and success,
    // where held_access would set an exception.
    const CERTAuthInfoAccess *aia = as_access(self)->aia;
    if (aia == nullptr)
        return 0;
    // The null test and the append share one condition, so an exception from either the conversion
    // or the append ends the rendering with -1. Lines already appended stay in the list.
    PyRef method = PyRef::steal(oid_item_to_text(&aia->method));
    if (!method || add_line(lines, level, "Method", method.get()) < 0)
        return -1;
    PyRef location = PyRef::steal(general_name_labeled_text(aia->location));
    if (!location || add_line(lines, level, "Location", location.get()) < 0)
        return -1;
    return 0;
}

// The variable exists only so that its initializer runs at load time. That happens before the type
// object further down is filled in, so registration can rely on the type's address but not on its
// slots.
[[maybe_unused]] const bool renderer_registered =
    register_renderer(&AuthorityInfoAccessType, AuthorityInfoAccess_render);

/* ------------------------------------------------------------------ */
/* Tables                                                              */
/* ------------------------------------------------------------------ */

PyGetSetDef AuthorityInfoAccess_getset[] = {
    {"method_oid", entry<AuthorityInfoAccess_get_method_oid>, nullptr,
     "method_oid -> SecItem\n\nThe access method's OID octets (a SecItem of kind KindOid).",
     nullptr},
    {"method_tag", entry<AuthorityInfoAccess_get_method_tag>, nullptr,
     "method_tag -> int\n\n"
     "The access method as an NSS SEC_OID_ tag (SEC_OID_PKIX_OCSP,\n"
     "SEC_OID_PKIX_CA_ISSUERS, ...); 0 when NSS does not know it.",
     nullptr},
    {"method_str", entry<AuthorityInfoAccess_get_method_str>, nullptr,
     "method_str -> str\n\nThe access method's OID as text.", nullptr},
    {"location", entry<AuthorityInfoAccess_get_location>, nullptr,
     "location -> GeneralName\n\nWhere the access method is offered, usually a URI.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Both entries are instantiated from the same renderer, so a change to AuthorityInfoAccess_render
// shows up in format_lines, format and str() alike.
PyMethodDef AuthorityInfoAccess_methods[] = {
    {"format_lines", as_method(entry<render_format_lines<AuthorityInfoAccess_render>>),
     METH_VARARGS | METH_KEYWORDS, PKWRAP_FORMAT_LINES_DOC},
    {"format", as_method(entry<render_format<AuthorityInfoAccess_render>>),
     METH_VARARGS | METH_KEYWORDS, PKWRAP_FORMAT_DOC},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Must stay below the tables and slot functions it refers to, as they are local to this file and
// not declared earlier.
PyTypeObject AuthorityInfoAccessType = [] {
    PyTypeObject t = new_static_type("pkwrap.pkwrap.AuthorityInfoAccess",
                                     sizeof(AuthorityInfoAccessObject));
    t.tp_dealloc = entry<arena_object_dealloc<AuthorityInfoAccessObject>>;
    t.tp_str = entry<render_str<AuthorityInfoAccess_render>>;
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
    t.tp_doc = "AuthorityInfoAccess()\n\n"
               "One access description of an authority information access\n"
               "extension: an access method and its location.  Descriptions come\n"
               "from AuthorityInfoAccesses; one made from Python is empty.\n";
    t.tp_methods = AuthorityInfoAccess_methods;
    t.tp_getset = AuthorityInfoAccess_getset;
    t.tp_init = entry<AuthorityInfoAccess_init>;
    // Objects created from Python start here without a record, and __init__ adds none, so the null
    // checks above are the normal path for them.
    t.tp_new = entry<arena_object_new<AuthorityInfoAccessObject>>;
    return t;
}();

}  // namespace pkwrap
