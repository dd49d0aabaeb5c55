/*
 * basic_constraints.cpp: the BasicConstraints type, the decoded value of
 * a basic constraints extension (CA or not, and the path length limit).
 */
#include "extensions/basic_constraints.h"
#include "extensions/extension_lines.h"

#include "core/core.h"
#include "items/formatting.h"
#include "items/sec_item.h"

#include <secerr.h>

namespace pkwrap {

namespace {

// Keeps a decoded basic constraints value as a plain CERTBasicConstraints record inside the Python
// object. The C constructor and __init__ both go through decode_basic_constraints, which fills a
// local record and copies it into the object only on success. The getters, str() and the line
// renderer read that record under the object's lock. The record owns no memory and no Python
// references, so the type needs no garbage collector support.
BasicConstraintsObject *as_basic_constraints(PyObject *self)
{
    return reinterpret_cast<BasicConstraintsObject *>(self);
}

/*
 * Decodes item over self's content; 0, or -1 with NSPRError.  NSS leaves
 * the path length alone for a value that is not a CA and has no limit, so
 * the decoding starts from a zeroed record: a second decoding must not
 * keep the first one's limit.
 */
int decode_basic_constraints(PyObject *self, const SECItem *item)
{
    CERTBasicConstraints decoded{};
    // NSS is not called for a null item, so the error code is set by hand to give
    // set_error_from_nspr something to report.
    if (item == nullptr)
        PORT_SetError(SEC_ERROR_INVALID_ARGS);
    if (item == nullptr || CERT_DecodeBasicConstraintValue(&decoded, item) != SECSuccess) {
        set_error_from_nspr("cannot decode Basic Constraints");
        return -1;
    }
    // Reached only after a successful decoding, so calling __init__ again with a bad value raises
    // and leaves the earlier content as it was.
    as_basic_constraints(self)->basic_constraints = decoded;
    return 0;
}

// PRBool is an integer type, so any non-zero value reads as "True". The results are string
// literals and need no release.
const char *bool_text(PRBool value) { return value ? "True" : "False"; }

}  // namespace

// The object comes straight from tp_alloc, without tp_new or tp_init. When decoding fails the
// PyRef releases it, so a caller never receives an object that was not decoded.
extern "C" PyObject *BasicConstraints_new_from_SECItem(const SECItem *item)
{
    PyRef self = PyRef::steal(BasicConstraintsType.tp_alloc(&BasicConstraintsType, 0));
    if (!self)
        return nullptr;
    if (decode_basic_constraints(self.get(), item) < 0)
        return nullptr;
    return self.release();
}

namespace {

/* ------------------------------------------------------------------ */
/* Type slots                                                          */
/* ------------------------------------------------------------------ */

int BasicConstraints_init(PyObject *self, PyObject *args, PyObject *kwds)
{
    static const char *kwlist[] = {"basic_constraints", nullptr};
    PyObject *sec_item = nullptr;
    // "O!" accepts a SecItem or an instance of a subclass and raises TypeError for anything else,
    // plain buffers included. The reference stored in sec_item is borrowed from the arguments.
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O!:BasicConstraints", const_cast<char **>(kwlist),
                                     &SecItemType, &sec_item))
        return -1;
    // Declared before the lock, so it is destroyed after it: the item stays held for the whole
    // decoding, until self has been unlocked.
    SecItemHold held;
    if (!held.acquire(sec_item))
        return -1;
    CriticalSection locked(self);
    return decode_basic_constraints(self, held.item());
}

// No untracking and no field cleanup: the type lacks Py_TPFLAGS_HAVE_GC and the record lies inside
// the object.
void BasicConstraints_dealloc(PyObject *self)
{
    Py_TYPE(self)->tp_free(self);
}

PyObject *BasicConstraints_str(PyObject *self)
{
    // One lock spans both fields, so the text cannot pair is_ca from one decoding with path_len
    // from another. The formatting uses only C values and runs no Python code, so a reference to
    // the record is enough here. A CA without a limit gives "is_ca=True path_len=-2", and an
    // object never initialised gives "is_ca=False path_len=0".
    CriticalSection locked(self);
    const CERTBasicConstraints &bc = as_basic_constraints(self)->basic_constraints;
    return PyUnicode_FromFormat("is_ca=%s path_len=%d", bool_text(bc.isCA), bc.pathLenConstraint);
}

/* ------------------------------------------------------------------ */
/* Attributes and methods                                              */
/* ------------------------------------------------------------------ */

PyObject *BasicConstraints_get_is_ca(PyObject *self, void *)
{
    CriticalSection locked(self);
    return PyBool_FromLong(as_basic_constraints(self)->basic_constraints.isCA);
}

// The number is passed on unchanged, so callers have to treat -2 as "no limit" before comparing it
// with a chain length.
PyObject *BasicConstraints_get_path_len(PyObject *self, void *)
{
    CriticalSection locked(self);
    return PyLong_FromLong(as_basic_constraints(self)->basic_constraints.pathLenConstraint);
}

int BasicConstraints_render(PyObject *self, PyObject *lines, int level)
{
    // A copy: adding the lines may let another thread's __init__ in.
    CERTBasicConstraints bc;
    {
        CriticalSection locked(self);
        // Both fields are copied under one lock, so the two lines always describe the same
        // decoding even if the object changes before the second is added.
        bc = as_basic_constraints(self)->basic_constraints;
    }
    PyRef is_ca = PyRef::steal(PyUnicode_FromString(bool_text(bc.isCA)));
    // add_line is not reached when the string could not be made. A failure at the second line
    // leaves the first one in lines, as nothing here takes it back.
    if (!is_ca || add_line(lines, level, "Is CA", is_ca.get()) < 0)
        return -1;
    PyRef path_len = PyRef::steal(PyUnicode_FromFormat("%d", bc.pathLenConstraint));
    if (!path_len || add_line(lines, level, "Path Length", path_len.get()) < 0)
        return -1;
    return 0;
}

// Static initialisation reaches this before the definition of BasicConstraintsType below, so the
// registration must rest on the type's address and not on its slots.
[[maybe_unused]] const bool renderer_registered =
    register_renderer(&BasicConstraintsType, BasicConstraints_render);

/* ------------------------------------------------------------------ */
/* Tables                                                              */
/* ------------------------------------------------------------------ */

PyGetSetDef BasicConstraints_getset[] = {
    {"is_ca", entry<BasicConstraints_get_is_ca>, nullptr,
     "is_ca -> bool\n\nTrue when the subject is a certificate authority.", nullptr},
    {"path_len", entry<BasicConstraints_get_path_len>, nullptr,
     "path_len -> int\n\n"
     "The path length limit as NSS decoded it: the number of intermediate\n"
     "certificates that may follow this one, -2 (CERT_UNLIMITED_PATH_CONSTRAINT)\n"
     "for a CA without a limit, 0 when the subject is not a CA.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef BasicConstraints_methods[] = {
    {"format_lines", as_method(entry<render_format_lines<BasicConstraints_render>>), METH_VARARGS | METH_KEYWORDS,
     PKWRAP_FORMAT_LINES_DOC},
    {"format", as_method(entry<render_format<BasicConstraints_render>>),
     METH_VARARGS | METH_KEYWORDS, PKWRAP_FORMAT_DOC},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyTypeObject BasicConstraintsType = [] {
    PyTypeObject t = new_static_type("pkwrap.pkwrap.BasicConstraints",
                                     sizeof(BasicConstraintsObject));
    t.tp_dealloc = entry<BasicConstraints_dealloc>;
    t.tp_str = entry<BasicConstraints_str>;
    // Py_TPFLAGS_HAVE_GC is left out because the record refers to no Python object. A field
    // holding a PyObject pointer would call for the flag, traverse and clear slots, and untracking
    // in the deallocator.
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
    t.tp_doc = "BasicConstraints(basic_constraints)\n\n"
               ":Parameters:\n"
               "    basic_constraints : SecItem\n"
               "        the DER encoded value of a basic constraints extension\n\n"
               "The basic constraints of a certificate: whether its subject is a\n"
               "certificate authority, and how many intermediate certificates may\n"
               "follow it in a path.  str() gives 'is_ca=True path_len=0'.\n";
    t.tp_methods = BasicConstraints_methods;
    t.tp_getset = BasicConstraints_getset;
    t.tp_init = entry<BasicConstraints_init>;
    // PyType_GenericNew returns zero-filled storage, so an object whose __init__ never ran still
    // reads as not a CA with path length 0.
    t.tp_new = entry<PyType_GenericNew>;
    return t;
}();

}  // namespace pkwrap
