/*
 * crl_distribution_point.cpp: the CRLDistributionPoint type, one point of
 * a CRL distribution points extension: where the CRL is (a list of general
 * names, or a name relative to the CRL issuer), which revocation reasons
 * it covers, and who issues it when that is not the certificate's issuer.
 */
#include "extensions/crl_distribution_point.h"
#include "extensions/extension_lines.h"

#include "core/core.h"
#include "core/representation.h"
#include "items/flags.h"
#include "items/formatting.h"
#include "names/general_name.h"
#include "names/rdn.h"

#include <secerr.h>

#include <array>
#include <cstdint>

namespace pkwrap {

namespace {

/*
 * The bits of the ReasonFlags BIT STRING (RFC 5280), 0 the high bit of the
 * first octet, each named by the CRL entry reason it stands for.  The bit
 * positions are not the reason codes: removeFromCRL (8) has no bit, and
 * privilegeWithdrawn and aACompromise sit at bits 7 and 8.
 */
constexpr std::array<FlagName, 9> crl_reason_bit_table = {{
    {crlEntryReasonUnspecified, "crlEntryReasonUnspecified", "Unspecified"},
    {crlEntryReasonKeyCompromise, "crlEntryReasonKeyCompromise", "Key Compromise"},
    {crlEntryReasonCaCompromise, "crlEntryReasonCaCompromise", "CA Compromise"},
    {crlEntryReasonAffiliationChanged, "crlEntryReasonAffiliationChanged", "Affiliation Changed"},
    {crlEntryReasonSuperseded, "crlEntryReasonSuperseded", "Superseded"},
    {crlEntryReasonCessationOfOperation, "crlEntryReasonCessationOfOperation",
     "Cessation Of Operation"},
    {crlEntryReasoncertificatedHold, "crlEntryReasoncertificatedHold", "Certificate On Hold"},
    {crlEntryReasonPrivilegeWithdrawn, "crlEntryReasonPrivilegeWithdrawn", "Privilege Withdrawn"},
    {crlEntryReasonAaCompromise, "crlEntryReasonAaCompromise", "AA Compromise"},
}};

// An unchecked cast: callers must already know that self is a CRLDistributionPoint or an instance
// of a subclass.
CRLDistributionPointObject *as_point(PyObject *self)
{
    return reinterpret_cast<CRLDistributionPointObject *>(self);
}

// Sets ValueError and hands back PyErr_Format's result, which is nullptr in every case. A function
// returning an object can therefore return this call directly, while the renderer calls it for the
// exception and returns -1 itself.
PyObject *unknown_point_type(const CRLDistributionPoint *pt)
{
    return PyErr_Format(PyExc_ValueError,
                        "unknown distribution point type (%d), expected generalName or "
                        "relativeDistinguishedName",
                        static_cast<int>(pt->distPointType));
}

/* Copies src into a zeroed record of arena; false with the NSS error set. */
bool copy_point(PLArenaPool *arena, CRLDistributionPoint *copy, const CRLDistributionPoint *src)
{
    // The type is the tag of the distPoint union. Every reader here tests it before touching
    // fullName or relativeName, so it has to match the member filled in below.
    copy->distPointType = src->distPointType;
    switch (src->distPointType) {
    case generalName:
        // A point may claim general names and carry none. The copy's fullName then stays null from
        // the zeroed record, and point_general_names turns that into an empty tuple.
        if (src->distPoint.fullName != nullptr &&
            copy_general_name_list(arena, &copy->distPoint.fullName, src->distPoint.fullName) < 0)
            return false;
        break;
    case relativeDistinguishedName: {
        // Starts from an RDN with no AVAs so that CERT_CopyRDN has a valid, terminated list to add
        // to. The struct is then copied by value into the union; the AVA array it points to is in
        // the same arena, so both live equally long.
        CERTRDN *rdn = CERT_CreateRDN(arena, nullptr);
        if (rdn == nullptr)
            return false;
        copy->distPoint.relativeName = *rdn;
        // CERT_CopyRDN reads src as non-const, and walks its AVA array unchecked.
        CERTRDN *from = const_cast<CERTRDN *>(&src->distPoint.relativeName);
        if (from->avas != nullptr &&
            CERT_CopyRDN(arena, &copy->distPoint.relativeName, from) != SECSuccess)
            return false;
        break;
    }
    default:
        // The failure is reported as an NSS error, like those of the NSS calls around it, so that
        // the caller can treat every false alike.
        PORT_SetError(SEC_ERROR_INVALID_ARGS);
        return false;
    }
    // Only the type, location, reasons, bitsmap and crlIssuer are copied. Any other field of the
    // NSS record stays zero in the copy, so code that starts to read one must also copy it here.
    if (SECITEM_CopyItem(arena, &copy->reasons, &src->reasons) != SECSuccess)
        return false;
    // bitsmap.len counts bits: copy the octets that hold them, then say bits again.
    SECItem octets = src->bitsmap;
    // Rounds bits up to whole octets: 9 bits give (9 + 7) / 8 = 2, 8 bits give 1 and 0 bits give
    // 0. The sum is done in 64 bits because a length near the 32-bit maximum would wrap to a tiny
    // count.
    octets.len = static_cast<unsigned int>((static_cast<std::uint64_t>(src->bitsmap.len) + 7) / 8);
    if (SECITEM_CopyItem(arena, &copy->bitsmap, &octets) != SECSuccess)
        return false;
    // When no octets were copied the bit count must be 0 too; otherwise a reader of the bit string
    // would follow a null pointer.
    copy->bitsmap.len = copy->bitsmap.data ? src->bitsmap.len : 0;
    // cRLIssuer is GeneralNames: every name of it is kept.
    if (src->crlIssuer != nullptr && copy_general_name_list(arena, &copy->crlIssuer, src->crlIssuer) < 0)
        return false;
    return true;
}

/* The full names of a point located by general names; an empty tuple otherwise. */
PyObject *point_general_names(const CRLDistributionPoint *pt, int repr_kind)
{
    // A null pt (a point made from Python), a relative name and an absent list are all treated as
    // having no names. The shared tuple gets a new reference because callers own, and later
    // release, what they receive.
    if (pt == nullptr || pt->distPointType != generalName || pt->distPoint.fullName == nullptr)
        return Py_NewRef(shared_empty_tuple);
    return general_names_to_tuple(pt->distPoint.fullName, repr_kind);
}

// Expects pt to be non-null, unlike point_general_names, so callers test for an empty point first.
// The bitsmap length is passed on in bits, which is why copy_point restores that unit after
// copying octets.
PyObject *point_reasons(const CRLDistributionPoint *pt, int repr_kind)
{
    return bit_string_to_tuple(&pt->bitsmap, crl_reason_bit_table.data(),
                               crl_reason_bit_table.size(), repr_kind);
}

/* Every CRL issuer name as "<type>: <value>", joined by ", "; "None" without any. */
PyObject *issuer_text(const CRLDistributionPoint *pt)
{
    // The absence of an issuer is shown as a word and not as an error, so the renderer and repr
    // can always print an issuer part.
    if (pt->crlIssuer == nullptr)
        return PyUnicode_FromString("None");
    PyRef names = PyRef::steal(general_names_to_tuple(pt->crlIssuer, AsLabeledString));
    return names ? join_texts(names.get()) : nullptr;
}

// Builds a temporary RDN object from the record and takes its str(). It reads the relativeName
// member of the union, so it is valid only for a point whose type is relativeDistinguishedName.
PyObject *relative_name_text(const CRLDistributionPoint *pt)
{
    PyRef rdn = PyRef::steal(RDN_new_from_CERTRDN(&pt->distPoint.relativeName));
    return rdn ? PyObject_Str(rdn.get()) : nullptr;
}

}  // namespace

/* ------------------------------------------------------------------ */
/* C-side constructor and renderer                                     */
/* ------------------------------------------------------------------ */

extern "C" PyObject *CRLDistributionPt_new_from_CRLDistributionPoint(const CRLDistributionPoint *src)
{
    return arena_copy_new(&CRLDistributionPointType, &CRLDistributionPointObject::pt, src,
                          [](PLArenaPool *arena, const CRLDistributionPoint *src) {
                              // The record must come zeroed: copy_point skips a null fullName, a
                              // null crlIssuer and the fields it does not handle, and relies on
                              // those already being null.
                              CRLDistributionPoint *copy = PORT_ArenaZNew(arena, CRLDistributionPoint);
                              // A copy that fails halfway is reported as nullptr, never as a
                              // partial point. What was already allocated belongs to the arena and
                              // goes with it.
                              return copy != nullptr && copy_point(arena, copy, src) ? copy : nullptr;
                          });
}

namespace {

// Appends the location first, then the issuer, then the reasons, all at the given level except the
// general names, which go one level deeper. On -1 an exception is set, and lines added before the
// failure remain in the list.
int CRLDistributionPt_render(PyObject *self, PyObject *lines, int level)
{
    const CRLDistributionPoint *pt = as_point(self)->pt;
    // An empty point renders as no lines at all, which counts as success.
    if (pt == nullptr)
        return 0;

    switch (pt->distPointType) {
    case generalName: {
        // A point of this type without names still gets its heading, "General Names: [0 total]".
        PyRef names = PyRef::steal(point_general_names(pt, AsString));
        if (!names || append_general_names_block(lines, level, names.get()) < 0)
            return -1;
        break;
    }
    case relativeDistinguishedName: {
        PyRef rdn = PyRef::steal(relative_name_text(pt));
        if (!rdn ||
            add_line(lines, level, "Relative Distinguished Name", rdn.get()) < 0)
            return -1;
        break;
    }
    default:
        // Called only for the exception it sets; its nullptr result has no use in a function that
        // returns int.
        unknown_point_type(pt);
        return -1;
    }

    PyRef issuer = PyRef::steal(issuer_text(pt));
    if (!issuer || add_line(lines, level, "Issuer", issuer.get()) < 0)
        return -1;
    // The tuple itself is passed to add_line, whereas repr joins the descriptions into one text
    // first.
    PyRef reasons = PyRef::steal(point_reasons(pt, AsEnumDescription));
    if (!reasons || add_line(lines, level, "Reasons", reasons.get()) < 0)
        return -1;
    return 0;
}

// The variable exists so that the registration runs during static initialisation. The type object
// is defined further down and may not be filled in yet at this point, so only its address can be
// relied on.
[[maybe_unused]] const bool renderer_registered =
    register_renderer(&CRLDistributionPointType, CRLDistributionPt_render);

}  // namespace

// The method table uses this same function, so C callers and Python's format_lines() share one
// path through the renderer.
extern "C" PyObject *CRLDistributionPt_format_lines(PyObject *self, PyObject *args, PyObject *kwds)
{
    return format_lines_via_renderer(CRLDistributionPt_render, self, args, kwds);
}

namespace {

/* ------------------------------------------------------------------ */
/* Type slots                                                          */
/* ------------------------------------------------------------------ */

int CRLDistributionPoint_init(PyObject *, PyObject *args, PyObject *kwds)
{
    // Accepted and ignored: a point gets content only from C.
    static const char *kwlist[] = {"arg1", "arg2", nullptr};
    PyObject *arg1 = nullptr;
    int arg2 = 0;
    // Parsing still enforces the signature: arg1 is required but may be any object, and arg2 must
    // be an integer if given. The object's pt is not touched, so calling __init__ again on a point
    // that has content leaves it intact.
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O|i:CRLDistributionPt", const_cast<char **>(kwlist),
                                     &arg1, &arg2))
        return -1;
    return 0;
}

// Builds the location part by type and then appends issuer and reasons, for example "General Name
// List: [a, b], Issuer: None, Reasons: [Superseded]". A point that restricts no reasons ends in
// "Reasons: []".
PyObject *CRLDistributionPoint_repr(PyObject *self)
{
    const CRLDistributionPoint *pt = as_point(self)->pt;
    // An empty point has nothing to describe, so it gets the usual Python form with type name and
    // address instead of an exception.
    if (pt == nullptr)
        return PyUnicode_FromFormat("<%s object at %p>", Py_TYPE(self)->tp_name,
                                    static_cast<void *>(self));
    PyRef head;
    switch (pt->distPointType) {
    case generalName: {
        PyRef names = PyRef::steal(point_general_names(pt, AsString));
        // A failed tuple is carried on as an empty PyRef, so the single test below covers both
        // steps.
        PyRef joined = names ? PyRef::steal(join_texts(names.get())) : PyRef();
        if (!joined)
            return nullptr;
        head = PyRef::steal(PyUnicode_FromFormat("General Name List: [%U]", joined.get()));
        break;
    }
    case relativeDistinguishedName: {
        PyRef rdn = PyRef::steal(relative_name_text(pt));
        if (!rdn)
            return nullptr;
        head = PyRef::steal(PyUnicode_FromFormat("Relative Distinguished Name: %U", rdn.get()));
        break;
    }
    default:
        return unknown_point_type(pt);
    }
    // Covers a failed PyUnicode_FromFormat in either arm of the switch, since neither tests head
    // itself.
    if (!head)
        return nullptr;
    PyRef issuer = PyRef::steal(issuer_text(pt));
    if (!issuer)
        return nullptr;
    PyRef reasons = PyRef::steal(point_reasons(pt, AsEnumDescription));
    // The joining needs str members, so the kind must be one that yields texts; with AsEnum the
    // members would be numbers and PyUnicode_Join would raise TypeError.
    PyRef joined = reasons ? PyRef::steal(join_texts(reasons.get())) : PyRef();
    if (!joined)
        return nullptr;
    return PyUnicode_FromFormat("%U, Issuer: %U, Reasons: [%U]", head.get(), issuer.get(),
                                joined.get());
}

/* ------------------------------------------------------------------ */
/* Attributes and methods                                              */
/* ------------------------------------------------------------------ */

PyObject *CRLDistributionPoint_get_issuer(PyObject *self, void *)
{
    const CRLDistributionPoint *pt = as_point(self)->pt;
    // None is returned both for a point without a CRL issuer and for an empty point; the two
    // cannot be told apart here.
    if (pt == nullptr || pt->crlIssuer == nullptr)
        Py_RETURN_NONE;
    PyRef issuer = PyRef::steal(arena_object_alloc<GeneralNameObject>(&GeneralNameType));
    if (!issuer)
        return nullptr;
    auto *name = reinterpret_cast<GeneralNameObject *>(issuer.get());
    // The names are copied into the new object's own arena, so the GeneralName stays valid after
    // this point is gone. If the copy fails, the PyRef releases the unfinished object on return.
    if (copy_general_name_list(name->arena, &name->general_name, pt->crlIssuer) < 0)
        return set_error_from_nspr();
    return issuer.release();
}

PyObject *CRLDistributionPoint_get_general_names(PyObject *self, PyObject *args, PyObject *kwds)
{
    int repr_kind = AsString;
    if (!parse_repr_kind(args, kwds, "|i:get_general_names", &repr_kind))
        return nullptr;
    // An empty point gives an empty tuple here, while get_reasons raises for it.
    return point_general_names(as_point(self)->pt, repr_kind);
}

PyObject *CRLDistributionPoint_get_reasons(PyObject *self, PyObject *args, PyObject *kwds)
{
    int repr_kind = AsEnumDescription;
    if (!parse_repr_kind(args, kwds, "|i:get_reasons", &repr_kind))
        return nullptr;
    const CRLDistributionPoint *pt = as_point(self)->pt;
    // Must come before point_reasons, which takes the address of a field of pt and so needs a real
    // record.
    if (!require_content(self, pt))
        return nullptr;
    return point_reasons(pt, repr_kind);
}

/* ------------------------------------------------------------------ */
/* Tables                                                              */
/* ------------------------------------------------------------------ */

PyGetSetDef CRLDistributionPoint_getset[] = {
    {"issuer", entry<CRLDistributionPoint_get_issuer>, nullptr,
     "issuer -> GeneralName or None\n\n"
     "The CRL issuer's names (a GeneralName holding each of them), None\n"
     "when the CRL is issued by the certificate's issuer.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef CRLDistributionPoint_methods[] = {
    {"format_lines", as_method(entry<CRLDistributionPt_format_lines>),
     METH_VARARGS | METH_KEYWORDS, PKWRAP_FORMAT_LINES_DOC},
    {"format", as_method(entry<render_format<CRLDistributionPt_render>>),
     METH_VARARGS | METH_KEYWORDS, PKWRAP_FORMAT_DOC},
    {"get_general_names", as_method(entry<CRLDistributionPoint_get_general_names>),
     METH_VARARGS | METH_KEYWORDS,
     "get_general_names(repr_kind=AsString) -> (general_name, ...)\n\n"
     ":Parameters:\n"
     "    repr_kind : RepresentationKind constant\n"
     "        AsObject (GeneralName objects), AsString (value texts),\n"
     "        AsTypeString (type texts), AsTypeEnum (type numbers) or\n"
     "        AsLabeledString (type text, ': ', value text)\n\n"
     "The names under which the CRL can be found, in order; an empty\n"
     "tuple for a point named relative to its CRL issuer.\n"},
    {"get_reasons", as_method(entry<CRLDistributionPoint_get_reasons>),
     METH_VARARGS | METH_KEYWORDS,
     "get_reasons(repr_kind=AsEnumDescription) -> (reason, ...)\n\n"
     ":Parameters:\n"
     "    repr_kind : RepresentationKind constant\n"
     "        AsEnum (crlEntryReason* values), AsEnumName (their names),\n"
     "        AsEnumDescription (descriptions) or AsIndex (bit positions)\n\n"
     "The revocation reasons the point's CRL covers, in bit order; an empty\n"
     "tuple when the point does not restrict them.\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyTypeObject CRLDistributionPointType = [] {
    PyTypeObject t = new_static_type("pkwrap.pkwrap.CRLDistributionPoint",
                                     sizeof(CRLDistributionPointObject));
    t.tp_dealloc = entry<arena_object_dealloc<CRLDistributionPointObject>>;
    t.tp_repr = entry<CRLDistributionPoint_repr>;
    t.tp_str = entry<render_str<CRLDistributionPt_render>>;
    // No garbage collection flag is needed: the struct holds an arena and a record inside it, but
    // no references to Python objects that could form a cycle.
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
    t.tp_doc = "CRLDistributionPoint(arg1, arg2=0)\n\n"
               ":Parameters:\n"
               "    arg1 : object\n"
               "        ignored\n"
               "    arg2 : int\n"
               "        ignored\n\n"
               "One point of a CRL distribution points extension: where a CRL for\n"
               "the certificate can be found, the revocation reasons it covers and\n"
               "its issuer.  Points come from CRLDistributionPts; one made from\n"
               "Python is empty.\n";
    t.tp_methods = CRLDistributionPoint_methods;
    t.tp_getset = CRLDistributionPoint_getset;
    t.tp_init = entry<CRLDistributionPoint_init>;
    t.tp_new = entry<arena_object_new<CRLDistributionPointObject>>;
    return t;
}();

}  // namespace pkwrap
