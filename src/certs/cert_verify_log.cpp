/*
 * cert_verify_log.cpp: the CertVerifyLog type: the CERTVerifyLog that one
 * CERT_VerifyCertificate call fills, as a read-only sequence of
 * CertVerifyLogNode copies, and its text.
 *
 * NSS allocates the nodes in the log's arena and takes one certificate
 * reference per node; the deallocator gives those back before freeing the
 * arena, and only while the NSS that made them is still up.
 */
#include "certs/cert_verify_log.h"
#include "certs/cert_verify_log_node.h"
#include "extensions/extension_lines.h"
#include "certs/verify_log_lines.h"

#include "core/core.h"
#include "items/formatting.h"

#include <cstdio>

namespace pkwrap {

namespace {

// Keeps the log of a certificate verification in a Python object and gives out its entries by
// index, each as a newly made node object. Construction leaves an empty list with an arena for NSS
// to allocate from, and stamps the NSS generation; that stamp is consulted before an entry is
// copied and again when the object dies. Rendering fetches its entries through the same indexing
// function, so format_lines, format and str share its checks and its order.
constexpr unsigned long log_arena_chunk = 2048;

CertVerifyLogObject *as_log(PyObject *self)
{
    return reinterpret_cast<CertVerifyLogObject *>(self);
}

// The arguments are ignored, which lets CertVerifyLog_new pass null for both. tp_alloc zero-fills
// the object, so head and count already describe an empty log and just the arena has to be made.
PyObject *CertVerifyLog_tp_new(PyTypeObject *type, PyObject *, PyObject *) noexcept
{
    PyRef self = PyRef::steal(type->tp_alloc(type, 0));
    if (!self)
        return nullptr;
    CertVerifyLogObject *obj = as_log(self.get());
    obj->log.arena = PORT_NewArena(log_arena_chunk);
    // Returning here drops self and runs the deallocator on a half-built object: the list is empty
    // and the arena null, so it has nothing to give back.
    if (obj->log.arena == nullptr)
        return set_error_from_nspr();
    obj->generation.stamp();
    return self.release();
}

void CertVerifyLog_dealloc(PyObject *self) noexcept
{
    CertVerifyLogObject *obj = as_log(self);
    if (obj->generation.alive()) {
        // The nodes themselves lie in the arena, so this walk has to finish before the arena is
        // freed.
        for (CERTVerifyLogNode *node = obj->log.head; node != nullptr; node = node->next)
            if (node->cert != nullptr)
                CERT_DestroyCertificate(node->cert);
    }
    // The arena is plain memory, freed whether or not NSS is still up.
    if (obj->log.arena != nullptr)
        PORT_FreeArena(obj->log.arena, PR_FALSE);
    obj->log = CERTVerifyLog{};
    // Taken from the object's actual type, because an instance of a Python subclass may have been
    // allocated differently from the base type.
    Py_TYPE(self)->tp_free(self);
}

/* Node i of the log, 0 <= i < count. */
const CERTVerifyLogNode *log_node(const CERTVerifyLog *log, Py_ssize_t i) noexcept
{
    // The list has no index, so reaching node i follows i links: rendering 4 entries follows 0 + 1
    // + 2 + 3 = 6. The null test ends the walk if the list is shorter than count says.
    const CERTVerifyLogNode *node = log->head;
    for (; i > 0 && node != nullptr; --i)
        node = node->next;
    return node;
}

Py_ssize_t CertVerifyLog_length(PyObject *self) noexcept
{
    return static_cast<Py_ssize_t>(as_log(self)->log.count);
}

// Python adds the length to a negative index before calling this: with 3 entries, log[-1] arrives
// as 2, while log[-4] arrives as -1 and is refused. The IndexError also ends a for loop, since the
// type has no iterator of its own.
PyObject *CertVerifyLog_item(PyObject *self, Py_ssize_t i) noexcept
{
    const CERTVerifyLog *log = &as_log(self)->log;
    const CERTVerifyLogNode *node = nullptr;
    if (i >= 0 && i < static_cast<Py_ssize_t>(log->count))
        node = log_node(log, i);
    if (node == nullptr) {
        PyErr_SetString(PyExc_IndexError, "CertVerifyLog index out of range");
        return nullptr;
    }
    // Copying a node duplicates its certificate reference, which needs the NSS that made it. The
    // check comes after the range test, so an index past the end gives IndexError whatever the
    // state of NSS.
    if (!as_log(self)->generation.check(self))
        return nullptr;
    return CertVerifyLogNode_new_from_CERTVerifyLogNode(node);
}

PyObject *CertVerifyLog_get_count(PyObject *self, void *) noexcept
{
    return PyLong_FromUnsignedLong(as_log(self)->log.count);
}

// Appends to out and returns 0, or -1 with an exception set; lines appended before a failure stay
// in out. With level 0, the count and depth headings are at 0, the certificate summary and error
// titles at 1, and the error details at 2.
int CertVerifyLog_render(PyObject *self, PyObject *out, int level)
{
    Py_ssize_t count = CertVerifyLog_length(self);
    PyRef count_value = PyRef::steal(PyLong_FromSsize_t(count));
    if (!count_value ||
        append_line(out, build_line_tuple(level, "Validation Errors", count_value.get())) < 0)
        return -1;

    // Starts at a value that differs from depth 0, so the first entry gets a heading too.
    long previous_depth = -1;
    for (Py_ssize_t i = 0; i < count; ++i) {
        // Each item is a copy with its own certificate reference, so a
        // collection run by the rendering cannot pull anything from under it.
        PyRef item = PyRef::steal(CertVerifyLog_item(self, i));
        if (!item)
            return -1;
        // The struct is a plain copy that owns nothing: node.cert is good only while item lives,
        // which is to the end of this pass.
        const CERTVerifyLogNode node = CertVerifyLogNode_as_node(item.get());
        if (node.cert == nullptr) {
            PyErr_SetString(PyExc_ValueError, "verification log entry without a certificate");
            return -1;
        }
        // Consecutive entries at one depth share a heading. Depths 0, 0, 1 give headings before
        // the first and third entries, while the error numbers run on as #1, #2, #3. Only the
        // previous depth is remembered, so 0, 1, 0 would print three headings.
        if (static_cast<long>(node.depth) != previous_depth) {
            char heading[64];
            std::snprintf(heading, sizeof heading, "Certificate at chain depth %u", node.depth);
            if (append_line(out, build_label_line(level, heading)) < 0 ||
                cert_summary_lines(node.cert, level + 1, out) < 0 ||
                append_line(out, build_line_tuple(level, nullptr, nullptr)) < 0)
                return -1;
        }
        // The longest text is 18 characters and 19 digits, so 64 bytes suffice. Numbering starts
        // at 1: log[0] is shown as #1.
        char number[64];
        std::snprintf(number, sizeof number, "Validation Error #%zd", i + 1);
        if (append_line(out, build_label_line(level + 1, number)) < 0 ||
            verify_log_node_error_lines(&node, level + 2, out) < 0)
            return -1;
        previous_depth = static_cast<long>(node.depth);
    }
    return 0;
}

// The other slots stay null, so items cannot be assigned or deleted, and iteration falls back on
// calling the item function from 0 upwards.
PySequenceMethods CertVerifyLog_as_sequence = [] {
    PySequenceMethods s{};
    s.sq_length = entry<CertVerifyLog_length>;
    s.sq_item = entry<CertVerifyLog_item>;
    return s;
}();

PyGetSetDef CertVerifyLog_getset[] = {
    {"count", entry<CertVerifyLog_get_count>, nullptr,
     "count -> int\n\nThe number of entries in the log.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Both methods are built from CertVerifyLog_render, as is tp_str below, so a change to the
// rendering reaches all three.
PyMethodDef CertVerifyLog_methods[] = {
    {"format_lines", as_method(entry<render_format_lines<CertVerifyLog_render>>),
     METH_VARARGS | METH_KEYWORDS, PKWRAP_FORMAT_LINES_DOC},
    {"format", as_method(entry<format_method<render_format_lines<CertVerifyLog_render>>>),
     METH_VARARGS | METH_KEYWORDS, PKWRAP_FORMAT_DOC},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Makes the exact type, never a subclass, without going through a Python-level call.
PyObject *CertVerifyLog_new() noexcept
{
    return CertVerifyLog_tp_new(&CertVerifyLogType, nullptr, nullptr);
}

// The object holds no Python references, so it cannot be part of a reference cycle and the type
// does without garbage-collector support.
PyTypeObject CertVerifyLogType = [] {
    PyTypeObject t = new_static_type("pkwrap.pkwrap.CertVerifyLog", sizeof(CertVerifyLogObject));
    t.tp_dealloc = entry<CertVerifyLog_dealloc>;
    t.tp_str = entry<str_via_format_lines<render_format_lines<CertVerifyLog_render>>>;
    t.tp_as_sequence = &CertVerifyLog_as_sequence;
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
    t.tp_doc = "CertVerifyLog()\n\n"
               "The log of one verification (see Certificate.verify_with_log): a\n"
               "sequence of CertVerifyLogNode, one per error NSS found, in chain\n"
               "order.  One made by calling the type is empty.\n";
    t.tp_methods = CertVerifyLog_methods;
    t.tp_getset = CertVerifyLog_getset;
    t.tp_new = entry<CertVerifyLog_tp_new>;
    return t;
}();

}  // namespace pkwrap
