/*
 * algorithm_id.cpp: the AlgorithmID type, an X.509 AlgorithmIdentifier
 * (algorithm OID and encoded parameters) that certificates, keys and
 * PKCS #12 code hand out.  The parameter blocks of password-based and
 * RSA-PSS identifiers are rendered by pbe_params.cpp.  For password-based
 * identifiers it also gives the cipher mechanism, parameter and IV that a
 * password selects.
 */
#include "core/core.h"
#include "items/formatting.h"
#include "items/hex.h"
#include "items/oid.h"
#include "items/sec_item.h"
#include "keys/algorithm_id.h"
#include "keys/pbe_params.h"

#include <pk11pub.h>
#include <secerr.h>
#include <secoid.h>

namespace pkwrap {

namespace {

// Holds a private copy of an algorithm identifier in a Python object and answers questions about
// it: tag, name, parameters, text and password-derived IV. The C-side constructor fills the C
// struct and two SecItems together, while an object made from Python has none of them, so the
// accessors go through require_content first. Text is produced along one path, from format_lines,
// format or str() through AlgorithmID_render to append_algorithm_id_lines, which works equally on
// a bare C struct.
AlgorithmIDObject *as_algorithm_id(PyObject *self)
{
    return reinterpret_cast<AlgorithmIDObject *>(self);
}

/* Nothing to show: absent, or the encoded NULL most signature algorithms carry. */
bool parameters_are_trivial(const SECItem &params)
{
    // The length is tested before the octets are touched, so an item of length 0 may carry a null
    // data pointer. Only the exact pair 05 00 counts as NULL: 04 00, an empty OCTET STRING, is
    // also two octets long but is still shown.
    return params.len == 0 || (params.len == 2 && params.data[0] == 0x05 && params.data[1] == 0x00);
}

}  // namespace

SECOidTag algorithm_tag(const SECAlgorithmID *id)
{
    // A zeroed identifier, such as the one inside an empty object, has length 0 and is answered
    // here without a table lookup.
    if (id->algorithm.len == 0)
        return SEC_OID_UNKNOWN;
    return SECOID_GetAlgorithmTag(id);
}

/* ------------------------------------------------------------------ */
/* C-side constructor                                                  */
/* ------------------------------------------------------------------ */

extern "C" PyObject *AlgorithmID_new_from_SECAlgorithmID(const SECAlgorithmID *src)
{
    if (src == nullptr)
        return set_null_argument_error();
    // PyRef owns the half-built object from here on, so each early return below runs the
    // deallocator with some fields still null.
    PyRef self = PyRef::steal(new_plain_instance<AlgorithmIDObject>(&AlgorithmIDType));
    if (!self)
        return nullptr;
    AlgorithmIDObject *obj = as_algorithm_id(self.get());
    // A copy that fails halfway keeps what it copied; the deallocator frees it.
    if (SECOID_CopyAlgorithmID(nullptr, &obj->id, src) != SECSuccess)
        return set_error_from_nspr();
    // The SecItem gets its own copy of the octets, so it can outlive both src and this object. A
    // non-null py_id also serves as the mark that the object has content.
    obj->py_id = SecItem_new_from_SECItem(&src->algorithm, KindAlgorithmOid);
    if (obj->py_id == nullptr)
        return nullptr;
    // The address of a member is not null, so a nullptr here is a real failure with an exception
    // set, not the silent result SecItem_new_from_SECItem gives for a null item. Absent parameters
    // still need this SecItem, because the parameters getter takes nullptr to mean an empty
    // object.
    obj->py_parameters = SecItem_new_from_SECItem(&src->parameters, KindPlain);
    if (obj->py_parameters == nullptr)
        return nullptr;
    return self.release();
}

// Appends the name, then the decoded parameters, then the raw octets. A failure returns -1 at once
// and leaves the lines appended so far in the list, so the caller must discard the list.
int append_algorithm_id_lines(PyObject *lines, int level, const SECAlgorithmID *id)
{
    PyRef name = PyRef::steal(oid_item_to_text(&id->algorithm));
    if (!name || add_line(lines, level, "Algorithm", name.get()) < 0)
        return -1;
    if (append_algorithm_parameter_lines(lines, level, id) < 0)
        return -1;
    // The raw block does not depend on whether the call above decoded anything: parameters that
    // were rendered in readable form are dumped in hex as well.
    if (!parameters_are_trivial(id->parameters) &&
        append_hex_block(lines, level, "Raw Parameter Data", id->parameters.data,
                         id->parameters.len) < 0)
        return -1;
    return 0;
}

namespace {

/* ------------------------------------------------------------------ */
/* Type slots                                                          */
/* ------------------------------------------------------------------ */

/* Identifiers with content come only from C: from Python, an empty one. */
PyObject *AlgorithmID_new(PyTypeObject *type, PyObject *, PyObject *)
{
    // tp_alloc zero-fills the object, so both SecItem pointers start as nullptr, which is the
    // state require_content rejects.
    return type->tp_alloc(type, 0);
}

// Only the two SecItem pointers are reported to the collector; obj->id is plain C memory and holds
// no Python references.
int AlgorithmID_traverse(PyObject *self, visitproc visit, void *arg)
{
    AlgorithmIDObject *obj = as_algorithm_id(self);
    Py_VISIT(obj->py_id);
    Py_VISIT(obj->py_parameters);
    return 0;
}

// Py_CLEAR sets the field to nullptr before it drops the reference, so code run by that drop finds
// an empty object and not a dangling pointer.
int AlgorithmID_clear(PyObject *self)
{
    AlgorithmIDObject *obj = as_algorithm_id(self);
    Py_CLEAR(obj->py_id);
    Py_CLEAR(obj->py_parameters);
    return 0;
}

// Untracking comes first so that the collector cannot traverse the object while its fields are
// being taken apart. The struct is embedded in the object, hence PR_FALSE below: its contents are
// freed there, its own memory by tp_free.
void AlgorithmID_dealloc(PyObject *self)
{
    PyObject_GC_UnTrack(self);
    AlgorithmID_clear(self);
    // Heap memory from SECOID_CopyAlgorithmID: no NSS state is involved.
    SECOID_DestroyAlgorithmID(&as_algorithm_id(self)->id, PR_FALSE);
    Py_TYPE(self)->tp_free(self);
}

/* ------------------------------------------------------------------ */
/* Attributes                                                          */
/* ------------------------------------------------------------------ */

PyObject *AlgorithmID_get_id_oid(PyObject *self, void *)
{
    AlgorithmIDObject *obj = as_algorithm_id(self);
    if (!require_content(self, obj->py_id))
        return nullptr;
    // Callers share the one stored SecItem; no copy is made for each access.
    return Py_NewRef(obj->py_id);
}

PyObject *AlgorithmID_get_id_tag(PyObject *self, void *)
{
    AlgorithmIDObject *obj = as_algorithm_id(self);
    if (!require_content(self, obj->py_id))
        return nullptr;
    // Computed from obj->id and not from the SecItem, so re-initialising the SecItem that id_oid
    // handed out does not alter the tag. The same holds for id_str and the rendering.
    return PyLong_FromLong(static_cast<long>(algorithm_tag(&obj->id)));
}

PyObject *AlgorithmID_get_id_str(PyObject *self, void *)
{
    AlgorithmIDObject *obj = as_algorithm_id(self);
    if (!require_content(self, obj->py_id))
        return nullptr;
    return oid_item_to_text(&obj->id.algorithm);
}

PyObject *AlgorithmID_get_parameters(PyObject *self, void *)
{
    AlgorithmIDObject *obj = as_algorithm_id(self);
    if (!require_content(self, obj->py_parameters))
        return nullptr;
    return Py_NewRef(obj->py_parameters);
}

/* ------------------------------------------------------------------ */
/* Methods                                                             */
/* ------------------------------------------------------------------ */

int AlgorithmID_render(PyObject *self, PyObject *lines, int level)
{
    AlgorithmIDObject *obj = as_algorithm_id(self);
    if (!require_content(self, obj->py_id))
        return -1;
    // obj->id is fixed once made; nothing that runs below can change it.
    return append_algorithm_id_lines(lines, level, &obj->id);
}

// The initialiser is run for its side effect; the bool is not read here. It is ordered before
// AlgorithmIDType's own initialiser further down, so the registration may count on the type's
// address but not on its slots.
[[maybe_unused]] const bool renderer_registered =
    register_renderer(&AlgorithmIDType, AlgorithmID_render);

PyObject *AlgorithmID_get_pbe_iv(PyObject *self, PyObject *args)
{
    const char *password = nullptr;
    Py_ssize_t password_len = 0;
    // With "s#" the pointer is borrowed from the argument, which args keeps alive for the whole
    // call, and the explicit length lets a password contain NUL octets.
    if (!PyArg_ParseTuple(args, "s#:get_pbe_iv", &password, &password_len))
        return nullptr;
    // SECItem lengths are unsigned int, so the length has to pass this check before the narrowing
    // cast below.
    if (!check_secitem_length(password_len))
        return nullptr;
    AlgorithmIDObject *obj = as_algorithm_id(self);
    if (!require_content(self, obj->py_id))
        return nullptr;
    SECItem password_item{siBuffer,
                          reinterpret_cast<unsigned char *>(const_cast<char *>(password)),
                          static_cast<unsigned int>(password_len)};
    // Clears any code left by an earlier call; if NSS then fails without setting one, the error
    // raised is SEC_ERROR_LIBRARY_FAILURE and not a stale, unrelated code.
    PORT_SetError(0);
    SecItemPtr iv(PK11_GetPBEIV(&obj->id, &password_item));
    if (!iv)
        return set_error_from_nspr_or(SEC_ERROR_LIBRARY_FAILURE);
    // NSS copies the IV into a new item without setting its type.
    iv->type = siBuffer;
    // The result is a copy; SecItemPtr frees the item NSS allocated when the function returns.
    return SecItem_new_from_SECItem(iv.get(), KindIv);
}

/* ------------------------------------------------------------------ */
/* Tables                                                              */
/* ------------------------------------------------------------------ */

PyGetSetDef AlgorithmID_getset[] = {
    {"id_oid", entry<AlgorithmID_get_id_oid>, nullptr,
     "id_oid -> SecItem\n\nThe algorithm's OID octets (a SecItem of kind KindAlgorithmOid).", nullptr},
    {"id_tag", entry<AlgorithmID_get_id_tag>, nullptr,
     "id_tag -> int\n\nThe algorithm as an NSS SEC_OID_ tag (SEC_OID_UNKNOWN, 0, when NSS does\n"
     "not know the OID).",
     nullptr},
    {"id_str", entry<AlgorithmID_get_id_str>, nullptr,
     "id_str -> str\n\nThe algorithm's description from NSS's OID table, else its dotted\n"
     "decimal form (OID.n.n...), else its octets in hex.",
     nullptr},
    {"parameters", entry<AlgorithmID_get_parameters>, nullptr,
     "parameters -> SecItem\n\nThe DER encoding of the algorithm's parameters (empty when there\n"
     "are none).",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef AlgorithmID_methods[] = {
    {"format_lines", as_method(entry<render_format_lines<AlgorithmID_render>>), METH_VARARGS | METH_KEYWORDS,
     PKWRAP_FORMAT_LINES_DOC_HEAD
     "Formats the algorithm identifier as a list of line tuples: the\n"
     "algorithm, the decoded parameters of password-based (PBES2, PBMAC1,\n"
     "PBKDF2, PKCS #5 v1 and PKCS #12 PBE) and RSA-PSS algorithms, and the\n"
     "raw parameter octets unless they are empty or an encoded NULL.\n"},
    {"format", as_method(entry<render_format<AlgorithmID_render>>), METH_VARARGS | METH_KEYWORDS,
     PKWRAP_FORMAT_DOC_HEAD
     "Formats the algorithm identifier as indented text (see format_lines()).\n"},
    {"get_pbe_iv", as_method(entry<AlgorithmID_get_pbe_iv>), METH_VARARGS,
     "get_pbe_iv(password) -> SecItem\n\n"
     ":Parameters:\n"
     "    password : str or bytes-like object\n"
     "        the password (a str is taken as UTF-8)\n\n"
     "Returns the initialization vector a password-based identifier gives\n"
     "for the password (a SecItem of kind KindIv).\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyTypeObject AlgorithmIDType = [] {
    PyTypeObject t = new_static_type("pkwrap.pkwrap.AlgorithmID", sizeof(AlgorithmIDObject));
    t.tp_dealloc = entry<AlgorithmID_dealloc>;
    t.tp_str = entry<render_str<AlgorithmID_render>>;
    // Py_TPFLAGS_HAVE_GC requires the tp_traverse set below and a deallocator that untracks. Since
    // subclasses are allowed, memory must go back through Py_TYPE(self)->tp_free and not a fixed
    // free function.
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC;
    t.tp_doc = "AlgorithmID()\n\n"
               "An X.509 AlgorithmIdentifier: an algorithm OID and its encoded\n"
               "parameters.  Certificates, public keys and PKCS #12 data hand these\n"
               "out; an AlgorithmID made by calling the type (any arguments are\n"
               "ignored) is empty, and using it raises ValueError.\n";
    t.tp_traverse = AlgorithmID_traverse;
    t.tp_clear = AlgorithmID_clear;
    t.tp_methods = AlgorithmID_methods;
    t.tp_getset = AlgorithmID_getset;
    t.tp_new = entry<AlgorithmID_new>;
    return t;
}();

}  // namespace pkwrap
