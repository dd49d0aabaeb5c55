/*
 * items.h: the items-and-rendering subsystem shared by every other one:
 * the SecItem type and its argument converters, and the line formatting
 * framework (line tuples, indented_format, the shared format()/str()).
 */
#ifndef PKWRAP_ITEMS_H
#define PKWRAP_ITEMS_H

#include "core/core.h"

namespace pkwrap {

/* ------------------------------------------------------------------ */
/* SecItem                                                             */
/* ------------------------------------------------------------------ */

/* What a SecItem's octets hold; selects its str() rendering. */
enum SecItemKind : int {
    KindPlain = 0,
    KindUserData = 1,
    KindDerName = 2,
    KindSignedDer = 4,
    KindSignature = 5,
    KindAlgorithmOid = 6,
    KindIv = 7,
    KindWrappedKey = 8,
    KindExtensionOid = 9,
    KindExtensionValue = 10,
    KindOid = 11,
    KindText = 12,
    KindCertDer = 14,
    KindMechanismParam = 15,
};

struct SecItemObject {
    PyObject_HEAD
    SECItem item;        /* data is a private PyMem copy, never NSS's */
    int kind;            /* a SecItemKind */
    int buffer_exports;  /* views handed out and not yet released */
};

extern PyTypeObject SecItemType;

inline bool SecItem_Check(PyObject *obj) { return PyObject_TypeCheck(obj, &SecItemType); }
inline SECItem *SecItem_item(PyObject *obj) { return &reinterpret_cast<SecItemObject *>(obj)->item; }

/*
 * New SecItem holding a copy of item, or nullptr.  A null item gives nullptr
 * with no exception: callers that may pass one check first.
 */
extern "C" PyObject *SecItem_new_from_SECItem(const SECItem *item, int kind);

/* Replaces self's octets with a copy of data; 0 or -1 with MemoryError. */
int SecItem_init_from_data(SecItemObject *self, const void *data, Py_ssize_t len,
                           SECItemType type, int kind);

/*
 * Decodes base64 text, bare or inside PEM armour, into out (octets allocated
 * by NSS: release them with SECITEM_FreeItem(out, PR_FALSE)).  0, or -1 with
 * an exception and out empty.
 */
int pem_or_base64_decode(SECItem *out, const char *text, Py_ssize_t len);

/*
 * What the SecItem-or-buffer converters fill: a view of the argument's
 * octets held through a real buffer export, so they stay put (and a
 * SecItem cannot be re-initialised) while NSS reads them without the GIL.
 */
struct SecItemParam {
    SECItem item;
    Py_buffer view;
};

extern "C" int secitem_or_buffer_param(PyObject *obj, SecItemParam **param);
extern "C" int secitem_or_buffer_or_none_param(PyObject *obj, SecItemParam **param);
extern "C" void SecItemParam_release(SecItemParam *param);
/* tuple (borrowed) or None (nullptr) */
extern "C" int tuple_or_none_param(PyObject *obj, PyObject **tuple);

/* Owns a converter's record for the rest of the call. */
struct SecItemParamRelease {
    void operator()(SecItemParam *p) const noexcept { SecItemParam_release(p); }
};
using SecItemParamPtr = std::unique_ptr<SecItemParam, SecItemParamRelease>;

/* ------------------------------------------------------------------ */
/* Line formatting                                                     */
/* ------------------------------------------------------------------ */

/* (level,), (level, label + ":"), (level, value) or (level, label + ":", value) */
extern "C" PyObject *build_line_tuple(int level, const char *label, PyObject *value);
/* (level, label + ":") */
extern "C" PyObject *build_label_line(int level, const char *label);
/*
 * The Python % operator over C-side objects: one PyObject * argument per
 * conversion in format ("%%" takes none).
 */
extern "C" PyObject *format_py_objects(const char *format, ...);
/* The body of every format() and str(): lays out format_lines(level). */
extern "C" PyObject *format_via_format_lines(PyCFunctionWithKeywords format_lines, PyObject *self,
                                             PyObject *args, PyObject *kwds);
/* [(level, str(member)), ...] for a list or tuple, else [(level, str(obj))] */
PyObject *lines_from_object(int level, PyObject *obj);
/* Lays a list of line tuples out as one str. */
PyObject *indented_format(PyObject *lines, int indent_len);

/*
 * Appends to lines every tuple of obj.format_lines(level), looked up by
 * name so that subclasses are honoured; 0 or -1.
 */
int append_format_lines(PyObject *lines, PyObject *obj, int level);
/* Appends a tuple made by build_line_tuple, consuming it; 0 or -1. */
int append_line(PyObject *lines, PyObject *tuple);

/*
 * Defines format() and __str__ for a type from its format_lines function,
 * so each displayable type writes only format_lines.
 */
template <PyCFunctionWithKeywords FormatLines>
PyObject *format_method(PyObject *self, PyObject *args, PyObject *kwds)
{
    return format_via_format_lines(FormatLines, self, args, kwds);
}
template <PyCFunctionWithKeywords FormatLines>
PyObject *str_via_format_lines(PyObject *self)
{
    return format_via_format_lines(FormatLines, self, shared_empty_tuple, nullptr);
}

}  // namespace pkwrap

#endif
