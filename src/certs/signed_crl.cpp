/*
 * signed_crl.cpp: the SignedCRL type, one NSS certificate revocation list
 * (decoded from DER, imported into a token, or found in the CRL cache):
 * its issuer, dates and revoked entries, its text, and its removal from
 * the database; the module functions decode_der_crl and import_crl.
 *
 * The object holds one CRL reference and never swaps it, so the CRL it
 * reads stays put for the object's life.  The reference is given back only
 * while the NSS it came from is still up (the stale-object rule of
 * core/nss_ref.h).
 *
 * CRL_DECODE_DONT_COPY_DER makes NSS keep pointing into the caller's DER,
 * CRL_DECODE_ADOPT_HEAP_DER makes it free that DER with the CRL.  The DER
 * here is a SecItem's private octets, which Python frees on its own
 * schedule: both bits are cleared before NSS sees the options, so NSS
 * always decodes a copy of its own.
 */
#include "certs/signed_crl.h"
#include "certs/function_tables.h"
#include "certs/certdb.h"

#include "core/core.h"
#include "core/lookups.h"
#include "items/der.h"
#include "items/formatting.h"
#include "items/sec_item.h"
#include "items/time.h"
#include "core/pin_args.h"
#include "names/dn.h"
#include "pk11/pk11_slot.h"

#include <secerr.h>

#include <cstring>
#include <type_traits>

namespace pkwrap {

namespace {

SignedCRLObject *as_signed_crl(PyObject *self)
{
    return reinterpret_cast<SignedCRLObject *>(self);
}

/* The decode options NSS is given: never one that lets it keep or free the caller's DER. */
constexpr int borrowed_der_options = CRL_DECODE_DONT_COPY_DER | CRL_DECODE_ADOPT_HEAP_DER;
int own_copy_decode_options(int options) noexcept
{
    return options & ~borrowed_der_options;
}

}  // namespace

PyObject *SignedCRL_new_from_CERTSignedCRL(CERTSignedCrl *crl) noexcept
{
    if (crl == nullptr)
        return set_null_argument_error();
    PyObject *self = SignedCRLType.tp_alloc(&SignedCRLType, 0);
    if (self == nullptr)
        return nullptr;
    // Ownership passes only now, so a failure above leaves the CRL with the caller.
    as_signed_crl(self)->crl.reset(crl);
    return self;
}

PyObject *SignedCRL_adopt(SignedCrlPtr crl) noexcept
{
    PyObject *self = SignedCRL_new_from_CERTSignedCRL(crl.get());
    if (self != nullptr)
        (void)crl.release();
    return self;
}

namespace {

/*
 * The CRL self holds, borrowed for as long as self lives.  nullptr with
 * "<type> is uninitialized", or with ValueError once the NSS it came from
 * has been shut down.
 */
CERTSignedCrl *held_crl(PyObject *self) noexcept
{
    return as_signed_crl(self)->crl.use(self);
}

/* ------------------------------------------------------------------ */
/* Fields                                                              */
/* ------------------------------------------------------------------ */

/*
 * NSS leaves an optional time (nextUpdate) empty when the CRL has none, and
 * a CRL kept despite decoding errors may lack any of them.
 */
bool has_time(const SECItem &item) noexcept
{
    return item.data != nullptr && item.len != 0;
}

/* Microseconds since 1970 as a float (as Certificate gives its validity), or None. */
PyObject *crl_time(const SECItem &item)
{
    if (!has_time(item))
        Py_RETURN_NONE;
    PRTime when;
    if (time_item_to_prtime(&item, &when) < 0)
        return nullptr;
    return PyFloat_FromDouble(static_cast<double>(when));
}

PyObject *crl_time_text(const SECItem &item)
{
    if (!has_time(item))
        Py_RETURN_NONE;
    return time_item_to_text(&item);
}

/* The entry's crlEntryReasonCode as an int, None when it carries none. */
PyObject *entry_reason(CERTCrlEntry *entry)
{
    if (entry->extensions == nullptr)
        Py_RETURN_NONE;
    CERTCRLEntryReasonCode reason;
    PORT_SetError(0);
    if (CERT_FindCRLEntryReasonExten(entry, &reason) != SECSuccess) {
        if (PORT_GetError() == SEC_ERROR_EXTENSION_NOT_FOUND)
            Py_RETURN_NONE;
        // Present but not an ENUMERATED: not to be passed off as "no reason".
        return set_error_from_nspr_or(SEC_ERROR_EXTENSION_VALUE_INVALID);
    }
    // NSS stores whatever number the entry holds, in or out of the enum's
    // range: read it as the integer it is.
    std::underlying_type_t<CERTCRLEntryReasonCode> code;
    static_assert(sizeof code == sizeof reason);
    std::memcpy(&code, &reason, sizeof code);
    return PyLong_FromLongLong(static_cast<long long>(code));
}

Py_ssize_t entry_count(const CERTSignedCrl *crl) noexcept
{
    Py_ssize_t n = 0;
    if (crl->crl.entries != nullptr)
        while (crl->crl.entries[n] != nullptr)
            ++n;
    return n;
}

/* (serial_number, revocation_date, reason) of one entry. */
PyObject *entry_tuple(CERTCrlEntry *entry)
{
    PyRef serial = PyRef::steal(integer_item_to_pylong(&entry->serialNumber));
    if (!serial)
        return nullptr;
    PyRef date = PyRef::steal(crl_time(entry->revocationDate));
    if (!date)
        return nullptr;
    PyRef reason = PyRef::steal(entry_reason(entry));
    if (!reason)
        return nullptr;
    return PyTuple_Pack(3, serial.get(), date.get(), reason.get());
}

PyObject *crl_entries(CERTSignedCrl *crl)
{
    Py_ssize_t n = entry_count(crl);
    PyRef entries = PyRef::steal(PyTuple_New(n));
    if (!entries)
        return nullptr;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *item = entry_tuple(crl->crl.entries[i]);
        if (item == nullptr)
            return nullptr;
        PyTuple_SET_ITEM(entries.get(), i, item);
    }
    return entries.release();
}

PyObject *crl_issuer(CERTSignedCrl *crl) { return DN_new_from_CERTName(&crl->crl.name); }
PyObject *crl_this_update(CERTSignedCrl *crl) { return crl_time(crl->crl.lastUpdate); }
PyObject *crl_next_update(CERTSignedCrl *crl) { return crl_time(crl->crl.nextUpdate); }

template <PyObject *(*F)(CERTSignedCrl *)>
PyObject *crl_getter(PyObject *self, void *)
{
    CERTSignedCrl *crl = held_crl(self);
    return crl ? F(crl) : nullptr;
}

/* ------------------------------------------------------------------ */
/* Text                                                                */
/* ------------------------------------------------------------------ */

/* The reason's constant name, or its number when NSS has no name for it. */
PyObject *reason_text(PyObject *reason)
{
    PyObject *name;
    if (int found = dict_get_item_ref(crl_reason_value_to_name, reason, &name); found != 0)
        return found > 0 ? name : nullptr;
    return PyObject_Str(reason);
}

int append_entry_lines(PyObject *lines, int level, CERTCrlEntry *entry)
{
    PyRef serial = PyRef::steal(integer_item_to_pylong(&entry->serialNumber));
    if (!serial)
        return -1;
    PyRef serial_text = PyRef::steal(int_to_decimal_and_hex(serial.get(), serial.get()));
    if (!serial_text || append_line(lines, build_line_tuple(level, "Serial Number", serial_text.get())) < 0)
        return -1;
    PyRef date = PyRef::steal(crl_time_text(entry->revocationDate));
    if (!date || append_line(lines, build_line_tuple(level + 1, "Revocation Date", date.get())) < 0)
        return -1;
    PyRef reason = PyRef::steal(entry_reason(entry));
    if (!reason)
        return -1;
    if (reason.get() == Py_None)
        return 0;
    PyRef text = PyRef::steal(reason_text(reason.get()));
    if (!text)
        return -1;
    return append_line(lines, build_line_tuple(level + 1, "Reason", text.get()));
}

PyObject *SignedCRL_format_lines(PyObject *self, PyObject *args, PyObject *kwds)
{
    int level = 0;
    if (!parse_format_lines_level(args, kwds, &level))
        return nullptr;
    CERTSignedCrl *crl = held_crl(self);
    if (crl == nullptr)
        return nullptr;

    PyRef lines = PyRef::steal(PyList_New(0));
    if (!lines)
        return nullptr;
    PyObject *out = lines.get();

    if (append_made_line(out, level, "Issuer", name_to_text(&crl->crl.name)) < 0 ||
        append_made_line(out, level, "This Update", crl_time_text(crl->crl.lastUpdate)) < 0)
        return nullptr;
    if (has_time(crl->crl.nextUpdate) &&
        append_made_line(out, level, "Next Update", crl_time_text(crl->crl.nextUpdate)) < 0)
        return nullptr;

    Py_ssize_t n = entry_count(crl);
    if (append_made_line(out, level, nullptr,
                         PyUnicode_FromFormat("Revoked Certificates: (%zd total)", n)) < 0)
        return nullptr;
    for (Py_ssize_t i = 0; i < n; ++i)
        if (append_entry_lines(out, level + 1, crl->crl.entries[i]) < 0)
            return nullptr;
    return lines.release();
}

/* ------------------------------------------------------------------ */
/* Methods and type slots                                              */
/* ------------------------------------------------------------------ */

PyObject *SignedCRL_delete_permanently(PyObject *self, PyObject *) noexcept
{
    CERTSignedCrl *crl = held_crl(self);
    if (crl == nullptr)
        return nullptr;
    if (SEC_DeletePermCRL(crl) != SECSuccess)
        return set_error_from_nspr();
    Py_RETURN_NONE;
}

int SignedCRL_init(PyObject *, PyObject *, PyObject *) noexcept
{
    // Any arguments are accepted and ignored: CRLs come only from NSS.
    return 0;
}

void SignedCRL_dealloc(PyObject *self)
{
    // After a shutdown NSS has torn down the cache and slots the CRL
    // belonged to: the pointer is only dropped.
    as_signed_crl(self)->crl.clear();
    Py_TYPE(self)->tp_free(self);
}

/* ------------------------------------------------------------------ */
/* Module functions                                                    */
/* ------------------------------------------------------------------ */

PyObject *py_decode_der_crl(PyObject *, PyObject *args, PyObject *kwds) noexcept
{
    static const char *kwlist[] = {"der_crl", "type", "decode_options", nullptr};
    PyObject *der_crl = nullptr;
    int type = SEC_CRL_TYPE;
    int decode_options = CRL_DECODE_DEFAULT_OPTIONS;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O!|ii:decode_der_crl", const_cast<char **>(kwlist),
                                     &SecItemType, &der_crl, &type, &decode_options))
        return nullptr;
    if (!require_nss())
        return nullptr;
    SecItemHold held;
    if (!held.acquire(der_crl))
        return nullptr;
    SignedCrlPtr crl(CERT_DecodeDERCrlWithFlags(nullptr, held.mutable_item(), type,
                                                own_copy_decode_options(decode_options)));
    if (!crl)
        return set_error_from_nspr();
    return SignedCRL_adopt(std::move(crl));
}

PyObject *py_import_crl(PyObject *, PyObject *args) noexcept
{
    PinArgs call;
    if (!call.split(args, 6))
        return nullptr;
    PyObject *slot_obj = nullptr;
    PyObject *der_crl = nullptr;
    const char *url = nullptr;
    int type = 0;
    int import_options = 0;
    int decode_options = 0;
    if (!PyArg_ParseTuple(call.fixed(), "O!O!siii:import_crl", &PK11SlotType, &slot_obj,
                          &SecItemType, &der_crl, &url, &type, &import_options, &decode_options))
        return nullptr;
    PK11SlotInfo *slot = PK11Slot_slot(slot_obj);
    if (slot == nullptr)
        return nullptr;
    // The checks look the issuer up in the default database, which NSS
    // only asserts is there.
    if (!(import_options & CRL_IMPORT_BYPASS_CHECKS) && certdb_handle_or_default(nullptr) == nullptr)
        return nullptr;
    // The export keeps the octets in place (a SecItem refuses to be
    // re-initialised while exported) for as long as NSS reads them without
    // the GIL.
    BufferView view;
    if (!view.acquire(der_crl))
        return nullptr;
    if (!check_secitem_length(view.size()))
        return nullptr;
    SECItem item;
    item.type = SecItem_nss_type(der_crl);
    item.data = const_cast<unsigned char *>(view.data());
    item.len = static_cast<unsigned int>(view.size());
    int options = own_copy_decode_options(decode_options);
    // NSS takes the URL as char * but copies it.
    char *nss_url = const_cast<char *>(url);
    SignedCrlPtr crl(without_gil([&] {
        return PK11_ImportCRL(slot, &item, nss_url, type, call.wincx(), import_options, nullptr,
                              options);
    }));
    if (!crl)
        return set_error_from_nspr();
    return SignedCRL_adopt(std::move(crl));
}

/* ------------------------------------------------------------------ */
/* Tables                                                              */
/* ------------------------------------------------------------------ */

PyGetSetDef SignedCRL_getset[] = {
    {"issuer", entry<crl_getter<crl_issuer>>, nullptr,
     "issuer -> DN\n\nThe distinguished name of the CRL's issuer.", nullptr},
    {"this_update", entry<crl_getter<crl_this_update>>, nullptr,
     "this_update -> float or None\n\n"
     "When the CRL was issued, in microseconds since 1 January 1970 UTC.",
     nullptr},
    {"next_update", entry<crl_getter<crl_next_update>>, nullptr,
     "next_update -> float or None\n\n"
     "When the next CRL is due, in microseconds since 1 January 1970 UTC;\n"
     "None when the CRL names no such date.",
     nullptr},
    {"entries", entry<crl_getter<crl_entries>>, nullptr,
     "entries -> ((serial_number, revocation_date, reason), ...)\n\n"
     "One tuple per revoked certificate, in the CRL's order: the serial\n"
     "number (int), the revocation date (float, microseconds since 1 January\n"
     "1970 UTC) and the crlEntryReason* code (int), or None when the entry\n"
     "gives no reason.  Empty for a CRL decoded with CRL_DECODE_SKIP_ENTRIES.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef SignedCRL_methods[] = {
    {"delete_permanently", entry<SignedCRL_delete_permanently>, METH_NOARGS,
     "delete_permanently() -> None\n\n"
     "Removes the CRL from the token it was stored on.  The object itself\n"
     "is left as it was.\n"},
    {"format_lines", as_method(entry<SignedCRL_format_lines>), METH_VARARGS | METH_KEYWORDS,
     PKWRAP_FORMAT_LINES_DOC},
    {"format", as_method(entry<format_method<SignedCRL_format_lines>>),
     METH_VARARGS | METH_KEYWORDS, PKWRAP_FORMAT_DOC},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyMethodDef signed_crl_methods[] = {
    {"import_crl", entry<py_import_crl>, METH_VARARGS,
     "import_crl(slot, der_crl, url, type, import_options, decode_options, [user_data1, ...]) -> SignedCRL\n\n"
     ":Parameters:\n"
     "    slot : PK11Slot\n"
     "        the token to store the CRL on\n"
     "    der_crl : SecItem\n"
     "        the CRL in DER\n"
     "    url : str\n"
     "        where the CRL was fetched from\n"
     "    type : int\n"
     "        SEC_CRL_TYPE or SEC_KRL_TYPE\n"
     "    import_options : int\n"
     "        CRL_IMPORT_DEFAULT_OPTIONS, or CRL_IMPORT_BYPASS_CHECKS to store\n"
     "        the CRL without finding its issuer and checking its signature\n"
     "    decode_options : int\n"
     "        CRL_DECODE_* bits, as for decode_der_crl()\n"
     PKWRAP_USER_DATA_DOC
     "Decodes a CRL, checks it against its issuer's certificate in the\n"
     "default certificate database (unless told not to) and stores it on\n"
     "the token.  CRL_DECODE_DONT_COPY_DER and CRL_DECODE_ADOPT_HEAP_DER are\n"
     "ignored.\n"},
    {"decode_der_crl", as_method(entry<py_decode_der_crl>), METH_VARARGS | METH_KEYWORDS,
     "decode_der_crl(der_crl, type=SEC_CRL_TYPE, decode_options=CRL_DECODE_DEFAULT_OPTIONS) -> SignedCRL\n\n"
     ":Parameters:\n"
     "    der_crl : SecItem\n"
     "        the CRL in DER\n"
     "    type : int\n"
     "        SEC_CRL_TYPE or SEC_KRL_TYPE\n"
     "    decode_options : int\n"
     "        CRL_DECODE_* bits; CRL_DECODE_SKIP_ENTRIES leaves the entries\n"
     "        undecoded, CRL_DECODE_KEEP_BAD_CRL keeps a CRL whose decoding\n"
     "        failed part way\n\n"
     "Decodes a CRL without storing it anywhere.  NSS always decodes a copy\n"
     "of the octets: CRL_DECODE_DONT_COPY_DER and CRL_DECODE_ADOPT_HEAP_DER\n"
     "are ignored.\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyTypeObject SignedCRLType = [] {
    PyTypeObject t = new_static_type("pkwrap.pkwrap.SignedCRL", sizeof(SignedCRLObject));
    t.tp_dealloc = entry<SignedCRL_dealloc>;
    t.tp_str = entry<str_via_format_lines<SignedCRL_format_lines>>;
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
    t.tp_doc = "SignedCRL()\n\n"
               "A certificate revocation list, as decode_der_crl(), import_crl() and\n"
               "the CRL look-ups of CertDB return it.  One made by calling the type\n"
               "(any arguments are ignored) holds no CRL.\n";
    t.tp_methods = SignedCRL_methods;
    t.tp_getset = SignedCRL_getset;
    t.tp_init = entry<SignedCRL_init>;
    t.tp_new = entry<PyType_GenericNew>;
    return t;
}();

}  // namespace pkwrap
