/*
 * cert_verify_log_node.cpp: the CertVerifyLogNode type, one entry of a
 * verification log: the certificate concerned, its depth in the chain and
 * the error NSS found.
 *
 * A node is a copy that outlives the log it came from: it holds its own
 * certificate reference.  One made from Python holds none and renders as
 * uninitialized.
 */
#include "certs/cert_verify_log_node.h"
#include "certs/certificate.h"
#include "extensions/extension_lines.h"
#include "certs/verify_log_lines.h"

#include "core/core.h"
#include "items/formatting.h"

namespace pkwrap {

namespace {

// Turns one entry of a verification log into a Python object that can be kept after the log is
// gone. The error and depth are plain numbers, readable at any time, while the certificate sits in
// a separate owner whose use() must succeed before the certificate is touched. Indexing a log
// creates filled nodes; calling the type creates zero-filled ones with no certificate.
CertVerifyLogNodeObject *as_node(PyObject *self)
{
    return reinterpret_cast<CertVerifyLogNodeObject *>(self);
}

}  // namespace

// node must not be null, and NSS must still be the one that made it, since the certificate
// reference is duplicated here; CertVerifyLog_item checks that before calling. An entry without a
// certificate leaves the owner empty.
PyObject *CertVerifyLogNode_new_from_CERTVerifyLogNode(const CERTVerifyLogNode *node) noexcept
{
    PyObject *self = CertVerifyLogNodeType.tp_alloc(&CertVerifyLogNodeType, 0);
    if (self == nullptr)
        return nullptr;
    CertVerifyLogNodeObject *obj = as_node(self);
    if (node->cert != nullptr)
        obj->cert.reset(CERT_DupCertificate(node->cert));
    // Fields are copied one by one so that the list links, which point into the log's arena, stay
    // null in the copy. arg is copied as a bare pointer value, without duplicating anything behind
    // it.
    obj->node.error = node->error;
    obj->node.depth = node->depth;
    obj->node.arg = node->arg;
    return self;
}

namespace {

void CertVerifyLogNode_dealloc(PyObject *self) noexcept
{
    // tp_free releases the memory without running C++ destructors, so the certificate reference
    // has to be given up explicitly first.
    as_node(self)->cert.clear();
    Py_TYPE(self)->tp_free(self);
}

/* The node's certificate when NSS still knows it; nullptr with an exception. */
const CERTCertificate *node_certificate(PyObject *self) noexcept
{
    return as_node(self)->cert.use(self);
}

PyObject *CertVerifyLogNode_get_certificate(PyObject *self, void *) noexcept
{
    // The empty case is tested before use(), which would raise for it: a node made from Python
    // answers None here, though formatting it fails.
    if (!as_node(self)->cert)
        Py_RETURN_NONE;
    CERTCertificate *cert = as_node(self)->cert.use(self);
    if (cert == nullptr)
        return nullptr;
    // PR_TRUE gives the new object a reference of its own, so the node keeps its reference and the
    // two can die in either order.
    return Certificate_new_from_CERTCertificate(cert, PR_TRUE);
}

PyObject *CertVerifyLogNode_get_error(PyObject *self, void *) noexcept
{
    // Zero for a node made from Python, as is its depth, because allocation clears the object.
    return PyLong_FromLong(as_node(self)->node.error);
}

PyObject *CertVerifyLogNode_get_depth(PyObject *self, void *) noexcept
{
    return PyLong_FromUnsignedLong(as_node(self)->node.depth);
}

// Returns a new list, or null with an exception, in which case the partial list is dropped. With
// level 1, the Certificate label, Depth and error lines are at 1 and the certificate summary at 2.
PyObject *CertVerifyLogNode_format_lines(PyObject *self, PyObject *args, PyObject *kwds)
{
    int level = 0;
    if (!parse_format_lines_level(args, kwds, &level))
        return nullptr;
    // The rendering makes only untracked objects: no Python code runs that
    // could drop the node while its certificate is read.
    const CERTCertificate *cert = node_certificate(self);
    if (cert == nullptr)
        return nullptr;
    PyRef lines = PyRef::steal(PyList_New(0));
    if (!lines)
        return nullptr;
    const CERTVerifyLogNode node = CertVerifyLogNode_as_node(self);
    PyRef depth = PyRef::steal(PyUnicode_FromFormat("%u", node.depth));
    // The order of these calls is the order of the output, and the first failure skips the rest.
    if (!depth || append_line(lines.get(), build_label_line(level, "Certificate")) < 0 ||
        cert_summary_lines(cert, level + 1, lines.get()) < 0 ||
        append_line(lines.get(), build_line_tuple(level, "Depth", depth.get())) < 0 ||
        verify_log_node_error_lines(&node, level, lines.get()) < 0)
        return nullptr;
    return lines.release();
}

// No entry has a setter, so the attributes are read-only from Python.
PyGetSetDef CertVerifyLogNode_getset[] = {
    {"certificate", entry<CertVerifyLogNode_get_certificate>, nullptr,
     "certificate -> Certificate or None\n\n"
     "The certificate the entry is about, as a new object on each access;\n"
     "None for a node made from Python.",
     nullptr},
    {"error", entry<CertVerifyLogNode_get_error>, nullptr,
     "error -> int\n\nThe NSS error code found for the certificate.", nullptr},
    {"depth", entry<CertVerifyLogNode_get_depth>, nullptr,
     "depth -> int\n\nThe certificate's place in the chain: 0 for the certificate verified.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef CertVerifyLogNode_methods[] = {
    {"format_lines", as_method(entry<CertVerifyLogNode_format_lines>), METH_VARARGS | METH_KEYWORDS,
     PKWRAP_FORMAT_LINES_DOC},
    {"format", as_method(entry<format_method<CertVerifyLogNode_format_lines>>),
     METH_VARARGS | METH_KEYWORDS, PKWRAP_FORMAT_DOC},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// PyType_GenericNew merely allocates zeroed memory, which is what the getters and the deallocator
// take as a node without a certificate. Subclassing is allowed, but nodes taken from a log are of
// this exact type.
PyTypeObject CertVerifyLogNodeType = [] {
    PyTypeObject t = new_static_type("pkwrap.pkwrap.CertVerifyLogNode",
                                     sizeof(CertVerifyLogNodeObject));
    t.tp_dealloc = entry<CertVerifyLogNode_dealloc>;
    t.tp_str = entry<str_via_format_lines<CertVerifyLogNode_format_lines>>;
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
    t.tp_doc = "CertVerifyLogNode()\n\n"
               "One entry of a CertVerifyLog: a certificate of the chain, its depth\n"
               "and the error NSS found for it.  Entries come from indexing a log;\n"
               "one made by calling the type is empty.\n";
    t.tp_methods = CertVerifyLogNode_methods;
    t.tp_getset = CertVerifyLogNode_getset;
    t.tp_new = entry<PyType_GenericNew>;
    return t;
}();

}  // namespace pkwrap
