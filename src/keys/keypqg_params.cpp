/*
 * keypqg_params.cpp: the KEYPQGParams type, DSA domain parameters (prime p,
 * subprime q, base g) that Python code builds for DSA key generation and
 * that DSA public keys hand out.  The items live in the object's private
 * arena; re-initialisation starts a fresh one.
 */
#include "core/core.h"
#include "items/formatting.h"
#include "items/item_params.h"
#include "items/sec_item.h"
#include "keys/key_integers.h"
#include "keys/keypqg_params.h"

#include <secerr.h>

namespace pkwrap {

namespace {

// Keeps three DSA integers as NSS items inside an arena owned by the Python object. Both the
// Python initialiser and the C-side functions end in replace_items, which builds a complete new
// set before it gives up the old one. Since initialising again frees the arena, readers either
// copy an item out under the object's lock or, for the rendering, snapshot all three first. An
// object that has been allocated but not initialised raises on access.
KEYPQGParamsObject *as_pqg(PyObject *self)
{
    return reinterpret_cast<KEYPQGParamsObject *>(self);
}

/* ------------------------------------------------------------------ */
/* The built-in domain parameters                                      */
/* ------------------------------------------------------------------ */

/* Used when all three constructor arguments are None: a 1024-bit p, 160-bit q. */
const unsigned char default_prime[] = {
    0x00, 0x98, 0xef, 0x3a, 0xae, 0x70, 0x98, 0x9b, 0x44, 0xdb, 0x35, 0x86, 0xc1, 0xb6, 0xc2, 0x47,
    0x7c, 0xb4, 0xff, 0x99, 0xe8, 0xae, 0x44, 0xf2, 0xeb, 0xc3, 0xbe, 0x23, 0x0f, 0x65, 0xd0, 0x4c,
    0x04, 0x82, 0x90, 0xa7, 0x9d, 0x4a, 0xc8, 0x93, 0x7f, 0x41, 0xdf, 0xf8, 0x80, 0x6b, 0x0b, 0x68,
    0x7f, 0xaf, 0xe4, 0xa8, 0xb5, 0xb2, 0x99, 0xc3, 0x69, 0xfb, 0x3f, 0xe7, 0x1b, 0xd0, 0x0f, 0xa9,
    0x7a, 0x4a, 0x04, 0xbf, 0x50, 0x9e, 0x22, 0x33, 0xb8, 0x89, 0x53, 0x24, 0x10, 0xf9, 0x68, 0x77,
    0xad, 0xaf, 0x10, 0x68, 0xb8, 0xd3, 0x68, 0x5d, 0xa3, 0xc3, 0xeb, 0x72, 0x3b, 0xa0, 0x0b, 0x73,
    0x65, 0xc5, 0xd1, 0xfa, 0x8c, 0xc0, 0x7d, 0xaa, 0x52, 0x29, 0x34, 0x44, 0x01, 0xbf, 0x12, 0x25,
    0xfe, 0x18, 0x0a, 0xc8, 0x3f, 0xc1, 0x60, 0x48, 0xdb, 0xad, 0x93, 0xb6, 0x61, 0x67, 0xd7, 0xa8,
    0x2d,
};
const unsigned char default_subprime[] = {
    0x00, 0xb5, 0xb0, 0x84, 0x8b, 0x44, 0x29, 0xf6, 0x33, 0x59, 0xa1, 0x3c, 0xbe, 0xd2, 0x7f, 0x35,
    0xa1, 0x76, 0x27, 0x03, 0x81,
};
const unsigned char default_base[] = {
    0x04, 0x0e, 0x83, 0x69, 0xf1, 0xcd, 0x7d, 0xe5, 0x0c, 0x78, 0x93, 0xd6, 0x49, 0x6f, 0x00, 0x04,
    0x4e, 0x0e, 0x6c, 0x37, 0xaa, 0x38, 0x22, 0x47, 0xd2, 0x58, 0xec, 0x83, 0x12, 0x95, 0xf9, 0x9c,
    0xf1, 0xf4, 0x27, 0xff, 0xd7, 0x99, 0x57, 0x35, 0xc6, 0x64, 0x4c, 0xc0, 0x47, 0x12, 0x31, 0x50,
    0x82, 0x3c, 0x2a, 0x07, 0x03, 0x01, 0xef, 0x30, 0x09, 0x89, 0x82, 0x41, 0x76, 0x71, 0xda, 0x9e,
    0x57, 0x8b, 0x76, 0x38, 0x37, 0x5f, 0xa5, 0xcd, 0x32, 0x84, 0x45, 0x8d, 0x4c, 0x17, 0x54, 0x2b,
    0x5d, 0xc2, 0x6b, 0xba, 0x3e, 0xa0, 0x7b, 0x95, 0xd7, 0x00, 0x42, 0xf7, 0x08, 0xb8, 0x83, 0x87,
    0x60, 0xe1, 0xe5, 0xf4, 0x1a, 0x54, 0xc2, 0x20, 0xda, 0x38, 0x3a, 0xd1, 0xb6, 0x10, 0xf4, 0xcb,
    0x35, 0xda, 0x97, 0x92, 0x87, 0xd6, 0xa5, 0x37, 0x62, 0xb4, 0x93, 0x4a, 0x15, 0x21, 0xa5, 0x10,
};
// Ties the array sizes to the stated key size at compile time: 1024 bits are 128 octets and 160
// bits are 20, and the prime and subprime each carry one leading zero octet, giving 129 and 21.
// The base has no such octet.
static_assert(sizeof default_prime == 129 && sizeof default_subprime == 21 && sizeof default_base == 128);

/* NSS's items are not const; nothing here writes through them. */
SECItem default_item(const unsigned char *data, unsigned int len)
{
    // The item only borrows the static array. It must be copied, as replace_items does, before it
    // is stored in an object, and must not be freed.
    return SECItem{siBuffer, const_cast<unsigned char *>(data), len};
}

/* ------------------------------------------------------------------ */
/* Copies                                                              */
/* ------------------------------------------------------------------ */

/*
 * Copies src's items into a fresh arena and only then drops the old one
 * with the old items, so that src may even be obj's own parameters and a
 * failed copy leaves obj as it was.  0, or -1 with NSPRError.
 */
int replace_items(KEYPQGParamsObject *obj, const SECKEYPQGParams *src)
{
    // ArenaPtr frees this arena, with whatever was already copied into it, on each failing return
    // below.
    ArenaPtr arena(PORT_NewArena(OBJECT_ARENA_CHUNK));
    if (!arena) {
        set_error_from_nspr();
        return -1;
    }
    // The new set is gathered in a local struct, so obj keeps its old parameters until all three
    // copies have succeeded.
    SECKEYPQGParams copy{};
    copy.arena = arena.get();
    // SECITEM_CopyItem may fail without setting a code (an exhausted arena).
    PORT_SetError(0);
    // The copies stop at the first failure. Octets are copied as they stand, so a leading zero
    // octet in the source is still there in the object.
    if (SECITEM_CopyItem(arena.get(), &copy.prime, &src->prime) != SECSuccess ||
        SECITEM_CopyItem(arena.get(), &copy.subPrime, &src->subPrime) != SECSuccess ||
        SECITEM_CopyItem(arena.get(), &copy.base, &src->base) != SECSuccess) {
        set_error_from_nspr_or(SEC_ERROR_NO_MEMORY);
        return -1;
    }
    // Only now may the old arena go: src can point into it, and the copies above had to read from
    // it. An object fresh from KEYPQGParams_new also has an arena here, which is replaced in the
    // same way.
    if (obj->arena)
        PORT_FreeArena(obj->arena, PR_FALSE);
    // Ownership passes from ArenaPtr to the object. copy.arena already holds the same pointer, so
    // obj->arena and obj->params.arena stay equal, and the arena must be freed through just one of
    // them.
    obj->arena = arena.release();
    obj->params = copy;
    // Set last, once the items are in place; the getters and the formatter test this flag and not
    // the item lengths.
    obj->initialized = true;
    return 0;
}

}  // namespace

/* ------------------------------------------------------------------ */
/* C-side functions                                                    */
/* ------------------------------------------------------------------ */

extern "C" PyObject *KEYPQGParams_new_from_SECKEYPQGParams(const SECKEYPQGParams *params)
{
    if (params == nullptr)
        return set_null_argument_error();
    PyRef self = PyRef::steal(arena_object_alloc<KEYPQGParamsObject>(&KEYPQGParamsType));
    if (!self)
        return nullptr;
    // No lock is taken, because no other thread can reach the object before it is returned.
    // tp_init is bypassed as well, so the items come straight from params and the built-in set is
    // not considered.
    if (replace_items(as_pqg(self.get()), params) < 0)
        return nullptr;
    return self.release();
}

// Replaces the parameters of an existing object. On failure it returns nullptr with an exception
// and the object keeps the parameters it had.
extern "C" PyObject *KEYPQGParams_init_from_SECKEYPQGParams(PyObject *self, const SECKEYPQGParams *params)
{
    if (self == nullptr || !KEYPQGParams_Check(self)) {
        PyErr_SetString(PyExc_TypeError, "KEYPQGParams_init_from_SECKEYPQGParams needs a KEYPQGParams");
        return nullptr;
    }
    if (params == nullptr)
        return set_null_argument_error();
    // A fresh arena each time: the old items go with the old arena, and
    // initialising again does not keep growing one.
    CriticalSection locked(self);
    if (replace_items(as_pqg(self), params) < 0)
        return nullptr;
    // This is a borrowed reference: no count is added, so the caller must not release it on
    // account of this call.
    return self;
}

namespace {

/* ------------------------------------------------------------------ */
/* Type slots                                                          */
/* ------------------------------------------------------------------ */

PyObject *KEYPQGParams_new(PyTypeObject *type, PyObject *, PyObject *)
{
    // Gives the object an arena but no items. A subclass whose __init__ does not call the base one
    // stays in this state, and reading its attributes raises.
    PyObject *self = arena_object_alloc<KEYPQGParamsObject>(type);
    if (self != nullptr)
        as_pqg(self)->params.arena = as_pqg(self)->arena;
    return self;
}

/*
 * secitem_or_buffer_or_none_param, made to release its record when a later
 * argument of the same call fails to convert.
 */
int pqg_item_param(PyObject *obj, void *out) noexcept
{
    auto **param = static_cast<SecItemParam **>(out);
    // Python calls the converter a second time with a null obj to undo an earlier success. If
    // prime converts and subprime then fails, this branch releases the record made for prime.
    if (obj == nullptr) {
        SecItemParam_release(*param);
        *param = nullptr;
        return 1;
    }
    if (!secitem_or_buffer_or_none_param(obj, param))
        return 0;
    // This value counts as success and also asks for the cleanup call handled above; a plain 1
    // would leave the record unreleased when a later argument fails.
    return Py_CLEANUP_SUPPORTED;
}

int KEYPQGParams_init(PyObject *self, PyObject *args, PyObject *kwds)
{
    CriticalSection locked(self);
    static const char *kwlist[] = {"prime", "subprime", "base", nullptr};
    // These start as nullptr because an argument given as None leaves its pointer null, which is
    // how the count below tells None from a value.
    SecItemParam *raw_prime = nullptr, *raw_subprime = nullptr, *raw_base = nullptr;
    // The format has no optional part, so all three arguments must be passed; the built-in
    // parameters are asked for with three None values, not with an empty call.
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O&O&O&:KEYPQGParams", const_cast<char **>(kwlist),
                                     pqg_item_param, &raw_prime, pqg_item_param, &raw_subprime,
                                     pqg_item_param, &raw_base))
        return -1;
    // The records get owners only after parsing has succeeded. On the failing return above, the
    // converters' cleanup calls have already released them.
    SecItemParamPtr prime(raw_prime), subprime(raw_subprime), base(raw_base);

    SECKEYPQGParams src{};
    // Counts the arguments that are not None. A prime with None for the other two gives 1 and ends
    // in ValueError; only 0 and 3 go on.
    int given = (prime != nullptr) + (subprime != nullptr) + (base != nullptr);
    if (given == 0) {
        src.prime = default_item(default_prime, sizeof default_prime);
        src.subPrime = default_item(default_subprime, sizeof default_subprime);
        src.base = default_item(default_base, sizeof default_base);
    } else if (given == 3) {
        // These are shallow copies whose data pointers still belong to the three records, so the
        // records must live until replace_items has copied the octets. They do, as they are
        // destroyed when this function returns.
        src.prime = prime->item;
        src.subPrime = subprime->item;
        src.base = base->item;
    } else {
        PyErr_SetString(PyExc_ValueError,
                        "prime, subprime and base must all be provided or none of them provided, "
                        "not a mix");
        return -1;
    }
    // The returned pointer is used only as a success flag, which suits its being borrowed. Calling
    // __init__ again on a filled object takes the same route and replaces all three items.
    return KEYPQGParams_init_from_SECKEYPQGParams(self, &src) ? 0 : -1;
}

void KEYPQGParams_dealloc(PyObject *self)
{
    // Only arena memory: no NSS state is involved.
    arena_object_dealloc<KEYPQGParamsObject>(self);
}

/* ------------------------------------------------------------------ */
/* Attributes                                                          */
/* ------------------------------------------------------------------ */

PyObject *item_copy(PyObject *self, const SECItem &item)
{
    // The flag and the item are read under the lock that each getter takes before calling this.
    if (!as_pqg(self)->initialized)
        return raise_uninitialized(self);
    // Each access makes a new SecItem, so changing the one returned does not reach the stored
    // parameters.
    return SecItem_new_from_SECItem(&item, KindPlain);
}

PyObject *KEYPQGParams_get_prime(PyObject *self, void *)
{
    // The lock covers the copy as well as the lookup; without it, another thread initialising the
    // object again could free the arena while the octets are being read.
    CriticalSection locked(self);
    return item_copy(self, as_pqg(self)->params.prime);
}

PyObject *KEYPQGParams_get_subprime(PyObject *self, void *)
{
    CriticalSection locked(self);
    return item_copy(self, as_pqg(self)->params.subPrime);
}

PyObject *KEYPQGParams_get_base(PyObject *self, void *)
{
    CriticalSection locked(self);
    return item_copy(self, as_pqg(self)->params.base);
}

/* The item's octets as bytes, owned by the caller. */
PyObject *item_snapshot(const SECItem &item)
{
    // An item of length 0 gives empty bytes, which append_integer_lines later shows as the integer
    // 0.
    return PyBytes_FromStringAndSize(reinterpret_cast<const char *>(item.data),
                                     static_cast<Py_ssize_t>(item.len));
}

}  // namespace

/* ------------------------------------------------------------------ */
/* Methods                                                             */
/* ------------------------------------------------------------------ */

extern "C" PyObject *KEYPQGParams_format_lines(PyObject *self, PyObject *args, PyObject *kwds)
{
    CriticalSection locked(self);
    int level = 0;
    if (!parse_format_lines_level(args, kwds, &level))
        return nullptr;
    KEYPQGParamsObject *obj = as_pqg(self);
    if (!obj->initialized)
        return raise_uninitialized(self);
    // Copies first: building the lines can run a collection, and a
    // finaliser could re-initialise this object and free its arena.
    PyRef prime = PyRef::steal(item_snapshot(obj->params.prime));
    PyRef subprime = PyRef::steal(item_snapshot(obj->params.subPrime));
    PyRef base = PyRef::steal(item_snapshot(obj->params.base));
    // The three snapshots are checked together; PyRef releases those that were made if another one
    // failed.
    if (!prime || !subprime || !base)
        return nullptr;

    PyRef lines = PyRef::steal(PyList_New(0));
    if (!lines)
        return nullptr;
    // From here on only the snapshots are read. With the built-in parameters, the 129-octet prime
    // takes 9 hex lines of 16 octets, the 21-octet subprime 2 and the 128-octet base 8, so with
    // three labels the list has 22 lines.
    if (append_integer_block(lines.get(), level, "Prime", prime.get()) < 0 ||
        append_integer_block(lines.get(), level, "SubPrime", subprime.get()) < 0 ||
        append_integer_block(lines.get(), level, "Base", base.get()) < 0)
        return nullptr;
    return lines.release();
}

namespace {

/* ------------------------------------------------------------------ */
/* Tables                                                              */
/* ------------------------------------------------------------------ */

PyGetSetDef KEYPQGParams_getset[] = {
    {"prime", entry<KEYPQGParams_get_prime>, nullptr,
     "prime -> SecItem\n\nThe prime p, as a new SecItem holding its integer octets.", nullptr},
    {"subprime", entry<KEYPQGParams_get_subprime>, nullptr,
     "subprime -> SecItem\n\nThe subprime q, as a new SecItem holding its integer octets.", nullptr},
    {"base", entry<KEYPQGParams_get_base>, nullptr,
     "base -> SecItem\n\nThe base g, as a new SecItem holding its integer octets.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// format and str() are both built on KEYPQGParams_format_lines, so a change to its lines shows in
// all three forms.
PyMethodDef KEYPQGParams_methods[] = {
    {"format_lines", as_method(entry<KEYPQGParams_format_lines>), METH_VARARGS | METH_KEYWORDS,
     PKWRAP_FORMAT_LINES_DOC_HEAD
     "Formats the prime, subprime and base as a list of line tuples.\n"},
    {"format", as_method(entry<format_method<KEYPQGParams_format_lines>>), METH_VARARGS | METH_KEYWORDS,
     PKWRAP_FORMAT_DOC_HEAD
     "Formats the domain parameters as indented text (see format_lines()).\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyTypeObject KEYPQGParamsType = [] {
    PyTypeObject t = new_static_type("pkwrap.pkwrap.KEYPQGParams", sizeof(KEYPQGParamsObject));
    t.tp_dealloc = entry<KEYPQGParams_dealloc>;
    t.tp_str = entry<str_via_format_lines<KEYPQGParams_format_lines>>;
    // There is no Py_TPFLAGS_HAVE_GC because the object holds arena memory and no Python
    // references. A PyObject field added to it would need that flag and a tp_traverse.
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
    t.tp_doc = "KEYPQGParams(prime, subprime, base)\n\n"
               ":Parameters:\n"
               "    prime : SecItem or buffer or None\n"
               "        the prime p\n"
               "    subprime : SecItem or buffer or None\n"
               "        the subprime q\n"
               "    base : SecItem or buffer or None\n"
               "        the base g\n\n"
               "DSA domain parameters, each an integer's big-endian octets.  Give\n"
               "all three, or None for all three to get built-in parameters (a\n"
               "1024-bit prime and a 160-bit subprime).\n";
    t.tp_methods = KEYPQGParams_methods;
    t.tp_getset = KEYPQGParams_getset;
    t.tp_init = entry<KEYPQGParams_init>;
    t.tp_new = entry<KEYPQGParams_new>;
    return t;
}();

}  // namespace pkwrap
