/*
 * crl_distribution_pts.cpp: the CRLDistributionPts type, the decoded value
 * of a CRL distribution points extension: a sequence of
 * CRLDistributionPoint objects.
 */
#include "extensions/crl_distribution_pts.h"
#include "extensions/crl_distribution_point.h"
#include "extensions/extension_lines.h"

#include "core/core.h"
#include "items/formatting.h"
#include "items/sec_item.h"

namespace pkwrap {

namespace {

CRLDistributionPtsObject *as_pts(PyObject *self) { return reinterpret_cast<CRLDistributionPtsObject *>(self); }

/*
 * Replaces self's points with those decoded from item; 0, or -1 with the
 * object left empty.  The points copy what they need, so the decoding
 * arena lives only for the call.
 */
int CRLDistributionPts_init_from_SECItem(PyObject *self, const SECItem *item)
{
    // Dropping the old points may run Python code: do it before item is read.
    Py_CLEAR(as_pts(self)->py_pts);
    // Owned by the ArenaPtr, so every early return below frees the decoded structures as well.
    ArenaPtr arena(PORT_NewArena(OBJECT_ARENA_CHUNK));
    if (!arena) {
        set_error_from_nspr();
        return -1;
    }
    // A null item takes the same path as data that does not decode and ends in the same
    // ValueError. The cast is there because the NSS function takes a non-const item.
    CERTCrlDistributionPoints *decoded =
        item ? CERT_DecodeCRLDistributionPoints(arena.get(), const_cast<SECItem *>(item)) : nullptr;
    if (decoded == nullptr) {
        PyErr_SetString(PyExc_ValueError, "Failed to parse CRL Distribution Point Extension");
        return -1;
    }
    // Counts up to the null that ends the array. An extension without points gives an empty tuple
    // rather than a null field, so it remains distinct from an object that was never initialised.
    Py_ssize_t n = 0;
    if (decoded->distPoints != nullptr)
        while (decoded->distPoints[n] != nullptr)
            ++n;
    PyRef points = PyRef::steal(PyTuple_New(n));
    if (!points)
        return -1;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *point = CRLDistributionPt_new_from_CRLDistributionPoint(decoded->distPoints[i]);
        if (point == nullptr)
            return -1;
        // The tuple takes over the reference to point. If a later point fails, releasing the tuple
        // also releases those already stored; the slots still null are skipped.
        PyTuple_SET_ITEM(points.get(), i, point);
    }
    // Stored only once every point has been converted, so a failure partway never exposes a partly
    // filled tuple.
    as_pts(self)->py_pts = points.release();
    return 0;
}

}  // namespace

extern "C" PyObject *CRLDistributionPts_new_from_SECItem(const SECItem *item)
{
    // Allocates directly, without running __new__ or __init__. The memory comes zeroed, so py_pts
    // starts as null, which the Py_CLEAR in the shared init function depends on.
    PyRef self = PyRef::steal(CRLDistributionPtsType.tp_alloc(&CRLDistributionPtsType, 0));
    if (!self)
        return nullptr;
    if (CRLDistributionPts_init_from_SECItem(self.get(), item) < 0)
        return nullptr;
    return self.release();
}

namespace {

/* ------------------------------------------------------------------ */
/* Type slots                                                          */
/* ------------------------------------------------------------------ */

int CRLDistributionPts_traverse(PyObject *self, visitproc visit, void *arg)
{
    Py_VISIT(as_pts(self)->py_pts);
    return 0;
}

int CRLDistributionPts_clear(PyObject *self)
{
    // Py_CLEAR sets the field to null before dropping the reference, so any Python code that this
    // runs finds an empty object and not a dangling pointer.
    Py_CLEAR(as_pts(self)->py_pts);
    return 0;
}

void CRLDistributionPts_dealloc(PyObject *self)
{
    // Untracking comes first so that the collector cannot traverse the object while its field is
    // being torn down.
    PyObject_GC_UnTrack(self);
    CRLDistributionPts_clear(self);
    Py_TYPE(self)->tp_free(self);
}

int CRLDistributionPts_init(PyObject *self, PyObject *args, PyObject *kwds)
{
    static const char *kwlist[] = {"crl_dist_pt_extension", nullptr};
    PyObject *sec_item = nullptr;
    // A wrong argument fails here and leaves the existing points in place, whereas a SecItem that
    // does not decode leaves the object empty.
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O!:CRLDistributionPts", const_cast<char **>(kwlist),
                                     &SecItemType, &sec_item))
        return -1;
    // Declared before the critical section, so it is destroyed after it: the item stays held for
    // as long as the decoding under the lock reads it.
    SecItemHold held;
    if (!held.acquire(sec_item))
        return -1;
    // Pairs with the critical sections in the renderer and in the length and item slots, which
    // read the tuple that this call replaces.
    CriticalSection locked(self);
    return CRLDistributionPts_init_from_SECItem(self, held.item());
}

int CRLDistributionPts_render(PyObject *self, PyObject *lines, int level)
{
    CriticalSection locked(self);
    // For two points at level 0 this gives "CRL Distribution Points: [2 total]" at level 0, "Point
    // [1]:" at level 1, that point's own lines at level 2, and the same for "Point [2]:". An
    // uninitialised object shows "[0 total]".
    return append_tuple_sequence_lines(lines, as_pts(self)->py_pts, level, "CRL Distribution Points", "Point");
}

[[maybe_unused]] const bool renderer_registered =
    register_renderer(&CRLDistributionPtsType, CRLDistributionPts_render);

/* ------------------------------------------------------------------ */
/* Tables                                                              */
/* ------------------------------------------------------------------ */

PyMethodDef CRLDistributionPts_methods[] = {
    {"format_lines", as_method(entry<render_format_lines<CRLDistributionPts_render>>),
     METH_VARARGS | METH_KEYWORDS, PKWRAP_FORMAT_LINES_DOC},
    {"format", as_method(entry<render_format<CRLDistributionPts_render>>),
     METH_VARARGS | METH_KEYWORDS, PKWRAP_FORMAT_DOC},
    {nullptr, nullptr, 0, nullptr},
};

// Length and item access are enough for Python to iterate: it indexes from 0 until PyTuple_GetItem
// raises IndexError. Negative indexes work because Python adds the length first; slices are not
// supported.
PySequenceMethods CRLDistributionPts_as_sequence = [] {
    PySequenceMethods m{};
    m.sq_length = entry<tuple_sequence_length<CRLDistributionPtsObject,
                                              &CRLDistributionPtsObject::py_pts>>;
    m.sq_item = entry<tuple_sequence_item<CRLDistributionPtsObject,
                                          &CRLDistributionPtsObject::py_pts>>;
    return m;
}();

}  // namespace

PyTypeObject CRLDistributionPtsType = [] {
    PyTypeObject t = new_static_type("pkwrap.pkwrap.CRLDistributionPts",
                                     sizeof(CRLDistributionPtsObject));
    t.tp_dealloc = entry<CRLDistributionPts_dealloc>;
    t.tp_str = entry<render_str<CRLDistributionPts_render>>;
    t.tp_as_sequence = &CRLDistributionPts_as_sequence;
    // The GC flag goes together with tp_traverse, tp_clear and the untracking in dealloc; these
    // must be kept or removed as a set.
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC;
    t.tp_doc = "CRLDistributionPts(crl_dist_pt_extension)\n\n"
               ":Parameters:\n"
               "    crl_dist_pt_extension : SecItem\n"
               "        the DER encoded value of a CRL distribution points extension\n\n"
               "The CRL distribution points of a certificate: a sequence of\n"
               "CRLDistributionPoint objects, in the extension's order.\n";
    t.tp_traverse = CRLDistributionPts_traverse;
    t.tp_clear = CRLDistributionPts_clear;
    t.tp_methods = CRLDistributionPts_methods;
    t.tp_init = entry<CRLDistributionPts_init>;
    t.tp_new = entry<PyType_GenericNew>;
    return t;
}();

}  // namespace pkwrap
