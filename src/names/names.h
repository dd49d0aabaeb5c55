/*
 * names.h: the X.509 name subsystem: AVA, RDN, DN and GeneralName, the
 * C-side constructors that other subsystems and sibling modules use to wrap
 * NSS names, and the renderers that turn names into text.
 *
 * Every object of these types copies what it wraps into an NSS arena of its
 * own, so objects handed out by getters and indexing are independent of
 * their source.
 */
#ifndef PKWRAP_NAMES_H
#define PKWRAP_NAMES_H

#include "items/items.h"

#include <secerr.h>

/*
 * NSS 3.87 declares CERT_CopyAVA in cert.h but libnss3 does not export it,
 * so this module defines it (ava.cpp) with the header's prototype and
 * exports it for sibling modules.
 */
extern "C" __attribute__((visibility("default"))) CERTAVA *CERT_CopyAVA(PLArenaPool *arena,
                                                                        CERTAVA *src);

namespace pkwrap {

/* ------------------------------------------------------------------ */
/* Instances                                                           */
/* ------------------------------------------------------------------ */

/* Each object owns arena (chunk 2048); its NSS structures live in it. */
constexpr unsigned long NAME_ARENA_CHUNK = 2048;

struct AVAObject {
    PyObject_HEAD
    PLArenaPool *arena;
    CERTAVA *ava;         /* nullptr until initialised */
};

struct RDNObject {
    PyObject_HEAD
    PLArenaPool *arena;
    CERTRDN *rdn;         /* nullptr for an RDN made without arguments */
};

struct DNObject {
    PyObject_HEAD
    PLArenaPool *arena;   /* the RDN copies made from RDN objects */
    CERTName name;        /* by value; name.arena is the name's own, null until initialised */
};

struct GeneralNameObject {
    PyObject_HEAD
    PLArenaPool *arena;
    CERTGeneralName *general_name;  /* head of a circular list in arena; nullptr until initialised */
};

extern PyTypeObject AVAType;
extern PyTypeObject RDNType;
extern PyTypeObject DNType;
extern PyTypeObject GeneralNameType;

inline bool AVA_Check(PyObject *obj) { return PyObject_TypeCheck(obj, &AVAType); }
inline bool RDN_Check(PyObject *obj) { return PyObject_TypeCheck(obj, &RDNType); }
inline bool DN_Check(PyObject *obj) { return PyObject_TypeCheck(obj, &DNType); }

/*
 * The shared allocation of the four types: a zeroed instance with its own
 * arena, or nullptr with NSPRError.
 */
template <class Object>
PyObject *new_arena_object(PyTypeObject *type)
{
    PyObject *self = type->tp_alloc(type, 0);
    if (self == nullptr)
        return nullptr;
    auto *obj = reinterpret_cast<Object *>(self);
    obj->arena = PORT_NewArena(NAME_ARENA_CHUNK);
    if (obj->arena == nullptr) {
        Py_DECREF(self);
        return set_error_from_nspr();
    }
    return self;
}

/* NSS-produced UTF-8 text as a str; octets that are not UTF-8 are replaced. */
inline PyObject *nss_text_to_str(const char *text)
{
    return PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(std::strlen(text)), "replace");
}

/* ------------------------------------------------------------------ */
/* AVA (ava.cpp)                                                       */
/* ------------------------------------------------------------------ */

/* A new AVA holding a copy of ava, or nullptr with an exception. */
extern "C" __attribute__((visibility("default"))) PyObject *AVA_new_from_CERTAVA(const CERTAVA *ava);

/* "KEYWORD=value" (or "OID.n.n=value"), the value escaped as RFC 1485 wants; nullptr with NSPRError. */
PyObject *ava_to_text(const CERTAVA *ava);
/*
 * -1, 0 or 1: type octets first, then identical values or texts equal
 * without regard to case; a null AVA is less than any other.  -2 with an
 * exception.
 */
int ava_compare(const CERTAVA *a, const CERTAVA *b);

/* ------------------------------------------------------------------ */
/* RDN and DN (dn.cpp)                                                 */
/* ------------------------------------------------------------------ */

/* A new RDN holding a copy of every AVA of rdn (null: no AVAs), or nullptr. */
extern "C" __attribute__((visibility("default"))) PyObject *RDN_new_from_CERTRDN(const CERTRDN *rdn);
/* A new DN holding a copy of name in an arena of its own, or nullptr. */
extern "C" __attribute__((visibility("default"))) PyObject *DN_new_from_CERTName(const CERTName *name);

/* The AVAs joined by "+"; "" for a null RDN or one without AVAs. */
PyObject *rdn_to_text(const CERTRDN *rdn);
/* CERT_NameToAscii: most specific RDN first; "" for a null or empty name. */
PyObject *name_to_text(const CERTName *name);

/* ------------------------------------------------------------------ */
/* GeneralName (general_name.cpp)                                      */
/* ------------------------------------------------------------------ */

/* A new GeneralName holding a copy of name alone (not of its list). */
extern "C" __attribute__((visibility("default"))) PyObject *GeneralName_new_from_CERTGeneralName(
    const CERTGeneralName *name);

/*
 * Copies the one node src (copy_general_name) or the whole circular list
 * starting at src, in order (copy_general_name_list), into arena.  0, or -1
 * with the NSS error set, *out null and the arena back where it was.
 */
int copy_general_name(PLArenaPool *arena, CERTGeneralName **out, const CERTGeneralName *src);
int copy_general_name_list(PLArenaPool *arena, CERTGeneralName **out, const CERTGeneralName *src);
/* The number of nodes of the list; 0 for null. */
Py_ssize_t general_name_count(const CERTGeneralName *head);

/* "DNS name", "Other Name (<oid>)", ...; the value text; "<type>: <value>". */
PyObject *general_name_type_text(const CERTGeneralName *name);
PyObject *general_name_value_text(const CERTGeneralName *name);
PyObject *general_name_labeled_text(const CERTGeneralName *name);
/*
 * Every name of the list (null: none) as GeneralName objects (AsObject),
 * value texts (AsString), type texts (AsTypeString), type numbers
 * (AsTypeEnum) or labeled texts (AsLabeledString): a new tuple.
 */
PyObject *general_names_to_tuple(const CERTGeneralName *head, int repr_kind);

}  // namespace pkwrap

#endif
