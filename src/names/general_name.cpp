/*
 * general_name.cpp: the GeneralName type (an NSS CERTGeneralName list),
 * the copies and texts of general names that the extension code shares,
 * and the module function x509_alt_name.
 */
#include "names/general_name.h"

#include "core/args.h"
#include "core/entry.h"
#include "core/errors.h"
#include "core/free_threading.h"
#include "core/lookups.h"
#include "core/nss_owners.h"
#include "core/pyref.h"
#include "core/representation.h"
#include "core/types.h"
#include "items/der.h"
#include "items/oid.h"
#include "items/sec_item.h"
#include "names/dn.h"
#include "names/function_tables.h"

#include <secerr.h>

namespace pkwrap {

namespace {

GeneralNameObject *as_general_name(PyObject *self) noexcept
{
    return reinterpret_cast<GeneralNameObject *>(self);
}

/* NSS walks the list with non-const pointers but does not change it. */
const CERTGeneralName *next_general_name(const CERTGeneralName *name) noexcept
{
    return CERT_GetNextGeneralName(const_cast<CERTGeneralName *>(name));
}

/* The one node src into a new node of arena, linked to itself; false with the NSS error set. */
bool copy_node(PLArenaPool *arena, CERTGeneralName **out, const CERTGeneralName *src) noexcept
{
    // Zero-filling matters beyond tidiness: CERT_CopyName first destroys its target name, and
    // SECITEM_CopyItem writes into items that must not hold stray pointers.
    CERTGeneralName *copy = PORT_ArenaZNew(arena, CERTGeneralName);
    if (copy == nullptr)
        return false;
    // NSS general-name lists are circular with no null end, so even a lone node must point to
    // itself; left zeroed, the walks in general_name_count and copy_general_name_list would never
    // get back to their starting node.
    PR_INIT_CLIST(&copy->l);
    copy->type = src->type;
    // The type picks the live member of the name union. Other names and directory names have
    // layouts of their own; the remaining kinds are a single SECItem read through name.other. A
    // wrong pairing would copy a pointer and length from unrelated bytes.
    switch (src->type) {
    case certOtherName:
        // An early return leaves a half-made node in the arena and *out untouched. Both callers
        // take an arena mark first and release to it, so this function does no cleanup.
        if (SECITEM_CopyItem(arena, &copy->name.OthName.name, &src->name.OthName.name) != SECSuccess ||
            SECITEM_CopyItem(arena, &copy->name.OthName.oid, &src->name.OthName.oid) != SECSuccess)
            return false;
        break;
    case certDirectoryName:
        // The copy's name is zero-filled, so CERT_CopyName frees nothing;
        // it adopts arena as the name's arena, which nothing here destroys.
        if (SECITEM_CopyItem(arena, &copy->derDirectoryName, &src->derDirectoryName) != SECSuccess ||
            CERT_CopyName(arena, &copy->name.directoryName, &src->name.directoryName) != SECSuccess)
            return false;
        break;
    default:
        if (SECITEM_CopyItem(arena, &copy->name.other, &src->name.other) != SECSuccess)
            return false;
        break;
    }
    *out = copy;
    return true;
}

}  // namespace

/* ------------------------------------------------------------------ */
/* Copies                                                              */
/* ------------------------------------------------------------------ */

int copy_general_name(PLArenaPool *arena, CERTGeneralName **out,
                      const CERTGeneralName *src) noexcept
{
    *out = nullptr;
    if (arena == nullptr || src == nullptr) {
        PORT_SetError(SEC_ERROR_INVALID_ARGS);
        return -1;
    }
    // The mark lets a failed copy hand back the node and any items already copied, so repeated
    // failures do not grow a long-lived arena. Each mark must end in exactly one release or
    // unmark, as it does on both paths below.
    void *mark = PORT_ArenaMark(arena);
    if (!copy_node(arena, out, src)) {
        *out = nullptr;
        PORT_ArenaRelease(arena, mark);
        return -1;
    }
    PORT_ArenaUnmark(arena, mark);
    return 0;
}

// Copies the circular list in order, all or nothing: *out stays null until every node has been
// copied. src may be any node of the list; the copy starts with that one.
int copy_general_name_list(PLArenaPool *arena, CERTGeneralName **out,
                           const CERTGeneralName *src) noexcept
{
    *out = nullptr;
    if (arena == nullptr || src == nullptr) {
        PORT_SetError(SEC_ERROR_INVALID_ARGS);
        return -1;
    }
    void *mark = PORT_ArenaMark(arena);
    CERTGeneralName *head = nullptr;
    const CERTGeneralName *node = src;
    // The test comes last because the walk starts on the node that also ends it: with names A, B,
    // C it copies A, B and C, then next gives A again and the loop stops. A list of one runs once.
    do {
        CERTGeneralName *copy = nullptr;
        if (!copy_node(arena, &copy, node)) {
            PORT_ArenaRelease(arena, mark);
            return -1;
        }
        // The first copy becomes the head. Each later one is linked in just before the head, which
        // in a circular list is the tail, so A, B, C keeps its order.
        if (head == nullptr)
            head = copy;
        else
            PR_APPEND_LINK(&copy->l, &head->l);
        node = next_general_name(node);
    } while (node != src);
    PORT_ArenaUnmark(arena, mark);
    *out = head;
    return 0;
}

// Counts by walking the ring until it returns to head, so the cost grows with the list and null
// counts as 0. The list must be properly linked, since there is no other stopping condition.
Py_ssize_t general_name_count(const CERTGeneralName *head) noexcept
{
    if (head == nullptr)
        return 0;
    Py_ssize_t n = 0;
    const CERTGeneralName *node = head;
    do {
        ++n;
        node = next_general_name(node);
    } while (node != head);
    return n;
}

namespace {

/* ------------------------------------------------------------------ */
/* Private copies to render                                            */
/* ------------------------------------------------------------------ */

/*
 * A private copy of a name, or of a whole list, to render.  The texts of
 * other names, X.400 addresses and EDI parties come from the DER renderer,
 * which makes Python lists; a collection that triggers may run a finaliser
 * that re-initialises the object whose arena holds the original.  Nothing
 * Python code can reach frees the copy.
 */
class NameCopy {
public:
    /* false with an exception */
    bool take(const CERTGeneralName *src, bool whole_list) noexcept
    {
        // A null source is a mistake in the calling C++ code, not bad user input, so it raises
        // SystemError rather than an NSS error.
        if (src == nullptr) {
            PyErr_BadInternalCall();
            return false;
        }
        arena_.reset(PORT_NewArena(OBJECT_ARENA_CHUNK));
        if (!arena_) {
            set_error_from_nspr();
            return false;
        }
        // A single copy is linked only to itself even when src sits inside a longer list, so code
        // walking it sees one name. Both copy functions report failure through the NSS error code,
        // which is turned into an exception below.
        int copied = whole_list ? copy_general_name_list(arena_.get(), &head_, src)
                                : copy_general_name(arena_.get(), &head_, src);
        if (copied < 0) {
            set_error_from_nspr();
            return false;
        }
        return true;
    }
    // Borrowed: the pointer lives as long as this NameCopy, so the NameCopy must stay in scope
    // until rendering is done.
    const CERTGeneralName *get() const noexcept { return head_; }

private:
    // Owns the memory that head_ and everything under it point into; destroying the NameCopy frees
    // it all at once, with no per-name cleanup.
    ArenaPtr arena_;
    CERTGeneralName *head_ = nullptr;
};

/* ------------------------------------------------------------------ */
/* Texts of names that no Python code can free                         */
/* ------------------------------------------------------------------ */

PyObject *type_text(const CERTGeneralName *name)
{
    switch (name->type) {
    case certOtherName: {
        // The OID only adds detail to the label. If it cannot be rendered, the exception is
        // dropped and the plain label is used, so a caller is not left with both a result and a
        // pending error.
        PyRef oid = PyRef::steal(oid_item_to_text(&name->name.OthName.oid));
        if (!oid) {
            PyErr_Clear();
            return PyUnicode_FromString("Other Name");
        }
        return PyUnicode_FromFormat("Other Name (%U)", oid.get());
    }
    case certRFC822Name:
        return PyUnicode_FromString("RFC822 Name");
    case certDNSName:
        return PyUnicode_FromString("DNS name");
    case certX400Address:
        return PyUnicode_FromString("X400 Address");
    case certDirectoryName:
        return PyUnicode_FromString("Directory Name");
    case certEDIPartyName:
        return PyUnicode_FromString("EDI Party");
    case certURI:
        return PyUnicode_FromString("URI");
    case certIPAddress:
        return PyUnicode_FromString("IP Address");
    case certRegisterID:
        return PyUnicode_FromString("Registered ID");
    }
    // NSS numbers these types from 1 while the tags of the X.509 GeneralName choice start at 0, so
    // the message shows the tag: a type of 10 prints as 9. An unknown type still gets a text here,
    // whereas value_text raises ValueError.
    return PyUnicode_FromFormat("unknown type [%d]", static_cast<int>(name->type) - 1);
}

// Gives the value alone, without its type. The DER renderer used for some kinds can run Python
// code, so name must be storage such code cannot free; callers pass a NameCopy's node.
PyObject *value_text(const CERTGeneralName *name)
{
    // Only binds a reference to the union member and reads nothing, so it does no harm for the two
    // kinds that keep their value elsewhere in the union.
    const SECItem &other = name->name.other;
    switch (name->type) {
    case certOtherName:
        return der_item_to_str(&name->name.OthName.name);
    case certRFC822Name:
    case certDNSName:
    case certURI:
        // These kinds are raw octets with a length and no terminating NUL, so the length goes
        // along with the pointer.
        return escape_octets(other.data, other.len);
    case certX400Address:
    case certEDIPartyName:
        return der_item_to_str(&other);
    case certDirectoryName:
        return name_to_text(&name->name.directoryName);
    case certIPAddress:
        return ip_address_to_text(other.data, other.len);
    case certRegisterID:
        return oid_item_to_text(&other);
    }
    return PyErr_Format(PyExc_ValueError, "unknown type [%d]", static_cast<int>(name->type) - 1);
}

// Joins type and value, as in "DNS name: " followed by the host. The value is essential and its
// failure is passed on; the type is not, so if only the type text fails the bare value is returned
// and the exception cleared.
PyObject *labeled_text(const CERTGeneralName *name)
{
    PyRef value = PyRef::steal(value_text(name));
    if (!value)
        return nullptr;
    PyRef type = PyRef::steal(type_text(name));
    if (!type) {
        PyErr_Clear();
        return value.release();
    }
    return PyUnicode_FromFormat("%U: %U", type.get(), value.get());
}

/* One name in the form repr_kind asks for; AsObject gives a new copy. */
PyObject *name_as(const CERTGeneralName *name, int repr_kind)
{
    switch (repr_kind) {
    case AsObject:
        return GeneralName_new_from_CERTGeneralName(name);
    case AsString:
        return value_text(name);
    case AsTypeString:
        return type_text(name);
    case AsTypeEnum:
        return PyLong_FromLong(static_cast<long>(name->type));
    case AsLabeledString:
        return labeled_text(name);
    default:
        return raise_unsupported_repr_kind(repr_kind);
    }
}

// Builds the tuple in list order, one name_as result per node. The list must not change between
// the count and the walk; general_names_to_tuple ensures this by passing a private copy.
PyObject *names_tuple(const CERTGeneralName *head, int repr_kind)
{
    Py_ssize_t n = general_name_count(head);
    PyRef tuple = PyRef::steal(PyTuple_New(n));
    if (!tuple)
        return nullptr;
    const CERTGeneralName *node = head;
    for (Py_ssize_t i = 0; i < n; ++i, node = next_general_name(node)) {
        PyObject *member = name_as(node, repr_kind);
        // Returning here drops the tuple through its PyRef along with the members already stored;
        // slots not yet filled are null, which tuple deallocation accepts.
        if (member == nullptr)
            return nullptr;
        // Takes over the reference to member, so it must not be released here as well.
        PyTuple_SET_ITEM(tuple.get(), i, member);
    }
    return tuple.release();
}

}  // namespace

/* ------------------------------------------------------------------ */
/* Texts                                                               */
/* ------------------------------------------------------------------ */

PyObject *general_name_type_text(const CERTGeneralName *name)
{
    NameCopy copy;
    return copy.take(name, false) ? type_text(copy.get()) : nullptr;
}

// Renders from a private copy, so name may belong to an object that Python code could
// re-initialise meanwhile. Only this node is used, not its neighbours in a list; null raises
// SystemError through NameCopy::take.
PyObject *general_name_value_text(const CERTGeneralName *name)
{
    NameCopy copy;
    return copy.take(name, false) ? value_text(copy.get()) : nullptr;
}

// Copies the name once and takes both texts from that copy, so the type and value shown belong to
// the same name.
PyObject *general_name_labeled_text(const CERTGeneralName *name)
{
    NameCopy copy;
    return copy.take(name, false) ? labeled_text(copy.get()) : nullptr;
}

// Unlike the single-name functions, a null head is valid here and means no names, giving an empty
// tuple. Otherwise the whole list is copied before the first member is made, because making one
// member may run code that frees the original list.
PyObject *general_names_to_tuple(const CERTGeneralName *head, int repr_kind)
{
    if (head == nullptr)
        return PyTuple_New(0);
    NameCopy copy;
    return copy.take(head, true) ? names_tuple(copy.get(), repr_kind) : nullptr;
}

/* ------------------------------------------------------------------ */
/* C-side constructor                                                  */
/* ------------------------------------------------------------------ */

extern "C" PyObject *GeneralName_new_from_CERTGeneralName(const CERTGeneralName *src) noexcept
{
    // The exact type is not collected: allocating it runs no Python code.
    PyRef self = PyRef::steal(arena_object_alloc<GeneralNameObject>(&GeneralNameType));
    if (!self)
        return nullptr;
    GeneralNameObject *obj = as_general_name(self.get());
    // Copies one node into the new object's own arena, so the object does not depend on the
    // lifetime of src. No lock is needed, as nothing else can refer to the object yet. A null src
    // comes back as SEC_ERROR_INVALID_ARGS, and self then drops the unfinished object.
    if (copy_general_name(obj->arena, &obj->general_name, src) < 0)
        return set_error_from_nspr();
    return self.release();
}

namespace {

/* ------------------------------------------------------------------ */
/* Type slots                                                          */
/* ------------------------------------------------------------------ */

/* The held name, or nullptr with "<type> is uninitialized". */
const CERTGeneralName *held_name(PyObject *self) noexcept
{
    // The result is borrowed from the object's arena: use it only with the object locked, and not
    // after anything that may run Python code, since re-initialising resets that arena.
    const CERTGeneralName *name = as_general_name(self)->general_name;
    if (!require_content(self, name))
        return nullptr;
    return name;
}

/* A private copy of the held name; false with an exception. */
bool copy_held_name(PyObject *self, NameCopy &copy) noexcept
{
    const CERTGeneralName *name = held_name(self);
    return name != nullptr && copy.take(name, false);
}

/*
 * Empties a GeneralName about to be initialised again: the previous names
 * go with the arena, so that re-initialising does not keep growing one
 * arena.  The pointer is cleared first, so that an object whose fresh
 * arena cannot be made is left uninitialized.  0, or -1 with NSPRError.
 */
int GeneralName_clear(GeneralNameObject *obj) noexcept
{
    // With no name held there is nothing to reclaim, so a first __init__ keeps the arena the
    // object already has.
    if (obj->general_name == nullptr)
        return 0;
    obj->general_name = nullptr;
    return arena_object_reset(obj);
}

// Decodes the DER into the object's arena and stores the name as the last step. The old name is
// dropped before the new input is checked, so a failed re-initialisation leaves the object
// uninitialized rather than holding its former name.
int GeneralName_init(PyObject *self, PyObject *args, PyObject *kwds) noexcept
{
    static const char *kwlist[] = {"sec_item", nullptr};
    PyObject *sec_item = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O!:GeneralName", const_cast<char **>(kwlist),
                                     &SecItemType, &sec_item))
        return -1;
    // Acquired before the old name is cleared, so a SecItem that cannot be used leaves the object
    // as it was.
    SecItemHold held;
    if (!held.acquire(sec_item))
        return -1;
    // Two threads re-initialising the name would mark and release the
    // arena over each other.
    CriticalSection locked(self);
    GeneralNameObject *obj = as_general_name(self);
    if (GeneralName_clear(obj) < 0)
        return -1;
    SECItem *item = held.mutable_item();
    // CERT_DecodeGeneralName reads the tag octet before it checks anything.
    if (item->data == nullptr || item->len == 0) {
        PORT_SetError(SEC_ERROR_BAD_DER);
        set_error_from_nspr();
        return -1;
    }
    // A failed decoding gives back what it took from the arena.  NSS sets
    // no error code for some malformed names (an unknown tag).
    void *mark = PORT_ArenaMark(obj->arena);
    // Clears any code left by an earlier NSS call; otherwise a decoding that fails without setting
    // one would be reported with that stale error instead of SEC_ERROR_BAD_DER.
    PORT_SetError(0);
    CERTGeneralName *name = CERT_DecodeGeneralName(obj->arena, item, nullptr);
    if (name == nullptr) {
        PORT_ArenaRelease(obj->arena, mark);
        set_error_from_nspr_or(SEC_ERROR_BAD_DER);
        return -1;
    }
    PORT_ArenaUnmark(obj->arena, mark);
    // Set only after decoding has succeeded, so a non-null general_name means a complete name in
    // obj->arena; held_name relies on this.
    obj->general_name = name;
    return 0;
}

// An object filled by GeneralName_init or by the C-side constructor holds one self-linked node, so
// its length is 1. An uninitialized object raises instead of reporting 0.
Py_ssize_t GeneralName_length(PyObject *self) noexcept
{
    CriticalSection locked(self);
    const CERTGeneralName *name = held_name(self);
    if (name == nullptr)
        return -1;
    return general_name_count(name);
}

PyObject *GeneralName_item(PyObject *self, Py_ssize_t i) noexcept
{
    CriticalSection locked(self);
    const CERTGeneralName *name = held_name(self);
    if (name == nullptr)
        return nullptr;
    // The check cannot be left to the walk: the list is circular, so stepping past the end would
    // quietly wrap to the first name. Python has already added the length to a negative index, so
    // -1 arrives as 0 for one name and anything still below 0 is out of range. The IndexError also
    // ends iteration through sq_item.
    if (i < 0 || i >= general_name_count(name)) {
        PyErr_SetString(PyExc_IndexError, "GeneralName index out of range");
        return nullptr;
    }
    for (; i > 0; --i)
        name = next_general_name(name);
    // Returns an independent copy, which stays valid after this object is re-initialised or freed.
    return GeneralName_new_from_CERTGeneralName(name);
}

// An uninitialized object raises, but a name that is held and cannot be rendered still gets a
// repr: the rendering error is cleared and the generic type-and-address form is used.
PyObject *GeneralName_repr(PyObject *self)
{
    CriticalSection locked(self);
    NameCopy copy;
    if (!copy_held_name(self, copy))
        return nullptr;
    PyObject *text = labeled_text(copy.get());
    if (text == nullptr) {
        PyErr_Clear();
        return PyUnicode_FromFormat("<%s object at %p>", Py_TYPE(self)->tp_name,
                                    static_cast<void *>(self));
    }
    return text;
}

/* ------------------------------------------------------------------ */
/* Attributes and methods                                              */
/* ------------------------------------------------------------------ */

PyObject *GeneralName_get_name_text(PyObject *self, void *)
{
    CriticalSection locked(self);
    NameCopy copy;
    return copy_held_name(self, copy) ? value_text(copy.get()) : nullptr;
}

// No private copy is needed: the type is read as a plain number before any Python object is made,
// and the name is not touched again.
PyObject *GeneralName_get_type_enum(PyObject *self, void *) noexcept
{
    CriticalSection locked(self);
    const CERTGeneralName *name = held_name(self);
    return name ? PyLong_FromLong(static_cast<long>(name->type)) : nullptr;
}

PyObject *GeneralName_get_type_name(PyObject *self, void *)
{
    CriticalSection locked(self);
    const CERTGeneralName *name = held_name(self);
    return name ? general_name_type_to_name(static_cast<unsigned int>(name->type)) : nullptr;
}

// Takes a copy, unlike the two getters above, because the text of an other name also reads the OID
// stored in the arena.
PyObject *GeneralName_get_type_string(PyObject *self, void *)
{
    CriticalSection locked(self);
    NameCopy copy;
    return copy_held_name(self, copy) ? type_text(copy.get()) : nullptr;
}

PyObject *GeneralName_get_name(PyObject *self, PyObject *args, PyObject *kwds)
{
    int repr_kind = AsString;
    // Arguments are parsed before the lock is taken, so converting repr_kind does not run while
    // the object is locked.
    if (!parse_repr_kind(args, kwds, "|i:get_name", &repr_kind))
        return nullptr;
    CriticalSection locked(self);
    // Checked before the AsObject shortcut, so an uninitialized object raises for that kind too
    // instead of being returned.
    if (held_name(self) == nullptr)
        return nullptr;
    // Hands back this same object with a new reference, where name_as would make a copy. An
    // unsupported repr_kind goes on to name_as, which raises.
    if (repr_kind == AsObject)
        return Py_NewRef(self);
    NameCopy copy;
    return copy_held_name(self, copy) ? name_as(copy.get(), repr_kind) : nullptr;
}

// The null setters make these attributes read-only, so the held name changes only through
// __init__.
PyGetSetDef GeneralName_getset[] = {
    {"name", entry<GeneralName_get_name_text>, nullptr,
     "name -> str\n\nThe name's value as text.", nullptr},
    {"type_enum", entry<GeneralName_get_type_enum>, nullptr,
     "type_enum -> int\n\nThe name's type, one of the cert*Name constants (certDNSName, ...).",
     nullptr},
    {"type_name", entry<GeneralName_get_type_name>, nullptr,
     "type_name -> str\n\nThe name of the type's constant, e.g. certDNSName.", nullptr},
    {"type_string", entry<GeneralName_get_type_string>, nullptr,
     "type_string -> str\n\nThe type as text, e.g. DNS name.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef GeneralName_methods[] = {
    {"get_name", as_method(entry<GeneralName_get_name>), METH_VARARGS | METH_KEYWORDS,
     "get_name(repr_kind=AsString) -> object\n\n"
     ":Parameters:\n"
     "    repr_kind : RepresentationKind constant\n"
     "        AsObject (the GeneralName itself), AsString (the value text),\n"
     "        AsTypeString (the type text), AsTypeEnum (the type number) or\n"
     "        AsLabeledString (type text, ': ', value text)\n\n"
     "The name in the chosen representation.\n"},
    {nullptr, nullptr, 0, nullptr},
};

PySequenceMethods GeneralName_as_sequence = [] {
    // Value-initialising zeroes the remaining slots, which Python reads as operations the type
    // does not have.
    PySequenceMethods m{};
    m.sq_length = entry<GeneralName_length>;
    m.sq_item = entry<GeneralName_item>;
    return m;
}();

}  // namespace

PyTypeObject GeneralNameType = [] {
    PyTypeObject t = new_static_type("pkwrap.pkwrap.GeneralName", sizeof(GeneralNameObject));
    // The arena deallocator is enough here, where DN also calls CERT_DestroyName. A copied
    // directory name records the object's own arena as its arena, so destroying that name
    // separately would free the arena while the object still uses it.
    t.tp_dealloc = entry<arena_object_dealloc<GeneralNameObject>>;
    t.tp_repr = entry<GeneralName_repr>;
    t.tp_as_sequence = &GeneralName_as_sequence;
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
    t.tp_doc = "GeneralName(sec_item)\n\n"
               ":Parameters:\n"
               "    sec_item : SecItem\n"
               "        one DER-encoded X.509 GeneralName\n\n"
               "An X.509 general name: an e-mail address, DNS name, URI,\n"
               "directory name, IP address, registered OID, other name, X.400\n"
               "address or EDI party, as found in alternative names, CRL\n"
               "distribution points and authority key identifiers.  Shown as\n"
               "'<type>: <value>'.\n";
    t.tp_methods = GeneralName_methods;
    t.tp_getset = GeneralName_getset;
    t.tp_init = entry<GeneralName_init>;
    // Creating without __init__, as a subclass may do, gives an object whose general_name is null;
    // this is why the methods go through held_name.
    t.tp_new = entry<arena_object_new<GeneralNameObject>>;
    return t;
}();

/* ------------------------------------------------------------------ */
/* Module functions                                                    */
/* ------------------------------------------------------------------ */

namespace {

PyObject *py_x509_alt_name(PyObject *, PyObject *args, PyObject *kwds) noexcept
{
    static const char *kwlist[] = {"sec_item", "repr_kind", nullptr};
    PyObject *sec_item = nullptr;
    int repr_kind = AsString;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O!|i:x509_alt_name", const_cast<char **>(kwlist),
                                     &SecItemType, &sec_item, &repr_kind))
        return nullptr;
    SecItemHold held;
    if (!held.acquire(sec_item))
        return nullptr;
    // held remains in scope until the tuple is built, so the DER stays available for the whole
    // decoding.
    return alt_names_to_tuple(held.item(), repr_kind);
}

}  // namespace

PyObject *alt_names_to_tuple(const SECItem *der, int repr_kind) noexcept
{
    // A temporary arena for the decoded list, freed on every return path. The results do not point
    // into it, because general_names_to_tuple works from its own copy.
    ArenaPtr arena(PORT_NewArena(OBJECT_ARENA_CHUNK));
    if (!arena)
        return set_error_from_nspr();
    // An empty SEQUENCE decodes to no list without NSS noting an error.
    PORT_SetError(0);
    CERTGeneralName *names = CERT_DecodeAltNameExtension(arena.get(), const_cast<SECItem *>(der));
    // Every null result raises, so an extension value with no names in it gives an exception and
    // not an empty tuple.
    if (names == nullptr) {
        return set_error_from_nspr_or(SEC_ERROR_EXTENSION_VALUE_INVALID);
    }
    // AsObject members copy their names, so they outlive the arena.
    return general_names_to_tuple(names, repr_kind);
}

// Placed outside the unnamed namespace because function_tables.h declares it extern for the module
// assembly; the all-null last entry is what ends the table.
PyMethodDef general_name_methods[] = {
    {"x509_alt_name", as_method(entry<py_x509_alt_name>), METH_VARARGS | METH_KEYWORDS,
     "x509_alt_name(sec_item, repr_kind=AsString) -> (object, ...)\n\n"
     ":Parameters:\n"
     "    sec_item : SecItem\n"
     "        a DER-encoded alternative-name extension value (a SEQUENCE of\n"
     "        GeneralName)\n"
     "    repr_kind : RepresentationKind constant\n"
     "        AsObject (GeneralName objects), AsString (value texts),\n"
     "        AsTypeString (type texts), AsTypeEnum (type numbers) or\n"
     "        AsLabeledString (type text, ': ', value text)\n\n"
     "The general names of a subject or issuer alternative name, in order,\n"
     "as a tuple in the chosen representation.\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace pkwrap
