/*
 * pkcs12_decoder.cpp: the PKCS12Decoder type: a PKCS #12 file read whole,
 * decrypted and its MAC verified by NSS's decoder, its bags as a sequence
 * of PKCS12DecodeItem objects, their text, and database_import() which
 * has NSS store the certificates and keys.
 *
 * Ownership: the object owns the decoder context and the UCS-2 password
 * that the context points to, so the password is freed only after the
 * context is finished.  The context is finished only while the NSS that
 * made it is up (the stale-object rule of core/nss_ref.h).  An
 * initialisation builds everything in owners of its own and swaps it in
 * at the end, so a failed one leaves the object as it was.
 */
#include "pkcs12/pkcs12_decoder.h"

#include "core/core.h"
#include "items/file_input.h"
#include "items/formatting.h"
#include "core/params.h"
#include "pk11/mechanisms.h"
#include "pk11/pk11_slot.h"
#include "pkcs12/nickname_collision.h"
#include "pkcs12/pkcs12_decode_item.h"

#include <pk11pub.h>
#include <secport.h>

#include <cstdio>

namespace pkwrap {

namespace {

PKCS12DecoderObject *as_decoder(PyObject *self)
{
    return reinterpret_cast<PKCS12DecoderObject *>(self);
}

/* The refusal while an import runs on the decoder: RuntimeError, and false. */
bool refuse_in_use(PyObject *self) noexcept
{
    PyErr_Format(PyExc_RuntimeError, "%s is already in use", Py_TYPE(self)->tp_name);
    return false;
}

/* True, or false with refuse_in_use's error while an import runs on the decoder. */
bool require_no_import(PyObject *self) noexcept
{
    return as_decoder(self)->importing == 0 || refuse_in_use(self);
}

/* The password is wiped before its memory goes back. */
using PasswordPtr = ZeroedSecItemPtr;
using DecoderPtr = NssPtr<SEC_PKCS12DecoderContext, SEC_PKCS12DecoderFinish>;

/* The password as NSS takes it: UCS-2 with its terminating NUL. */
PasswordPtr ucs2_password_from_utf8(PyObject *utf8) noexcept
{
    const Py_ssize_t n = PyBytes_GET_SIZE(utf8);
    if (!check_secitem_length(2 * n + 2))
        return PasswordPtr();
    PasswordPtr ucs2(SECITEM_AllocItem(nullptr, nullptr, static_cast<unsigned int>(2 * n + 2)));
    if (!ucs2) {
        set_error_from_nspr();
        return PasswordPtr();
    }
    // bytes objects keep a NUL after their last octet: convert it as well.
    auto *in = reinterpret_cast<unsigned char *>(PyBytes_AS_STRING(utf8));
    if (!PORT_UCS2_UTF8Conversion(PR_TRUE, in, static_cast<unsigned int>(n + 1), ucs2->data,
                                  static_cast<unsigned int>(2 * n + 2), &ucs2->len)) {
        PyErr_SetString(PyExc_ValueError, "password conversion to UCS2 failed");
        return PasswordPtr();
    }
    return ucs2;
}

/* The items the context iterates over, in order; nullptr with an exception. */
PyObject *decode_items(SEC_PKCS12DecoderContext *ctx) noexcept
{
    const SEC_PKCS12DecoderItem *item = nullptr;
    if (SEC_PKCS12DecoderIterateInit(ctx) != SECSuccess)
        return set_error_from_nspr("PKCS12 item iteration failed");
    Py_ssize_t count = 0;
    while (SEC_PKCS12DecoderIterateNext(ctx, &item) == SECSuccess)
        ++count;

    PyRef items = PyRef::steal(PyTuple_New(count));
    if (!items)
        return nullptr;
    if (SEC_PKCS12DecoderIterateInit(ctx) != SECSuccess)
        return set_error_from_nspr("PKCS12 item iteration failed");
    // Iterated to the end: only the call that finds no more bags frees the
    // last item (SEC_PKCS12DecoderFinish leaves its shroud algorithm behind).
    Py_ssize_t built = 0;
    while (SEC_PKCS12DecoderIterateNext(ctx, &item) == SECSuccess) {
        if (built == count)
            continue;
        PyObject *decoded = PKCS12DecodeItem_new_from_SEC_PKCS12DecoderItem(item);
        if (decoded == nullptr)
            return nullptr;
        PyTuple_SET_ITEM(items.get(), built++, decoded);
    }
    // Never a tuple with empty slots, should the second pass come up short.
    if (built < count)
        return PyTuple_GetSlice(items.get(), 0, built);
    return items.release();
}

/* ------------------------------------------------------------------ */
/* Type slots                                                          */
/* ------------------------------------------------------------------ */

PyObject *PKCS12Decoder_new(PyTypeObject *type, PyObject *, PyObject *) noexcept
{
    // tp_alloc zeroes the instance: no context, no password, no items.
    return type->tp_alloc(type, 0);
}

/* Frees a password once the context that pointed to it is finished. */
void release_password(SECItem *password) noexcept
{
    if (password != nullptr)
        zfree_secitem(password);
}

int PKCS12Decoder_init(PyObject *self, PyObject *args, PyObject *kwds) noexcept
{
    static const char *kwlist[] = {"file", "password", "slot", nullptr};
    PyObject *file = nullptr;
    PyRef password;
    PK11SlotInfo *given_slot = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "OO&|O&:PKCS12Decoder", const_cast<char **>(kwlist),
                                     &file, utf8_bytes_param, &password,
                                     pk11slot_or_none_param, &given_slot))
        return -1;
    PKCS12DecoderObject *obj = as_decoder(self);
    {
        // NSS is working on the context this would finish.
        CriticalSection locked(self);
        if (!require_no_import(self))
            return -1;
    }
    if (!require_nss())
        return -1;
    // A reference of our own either way: the slot argument is only borrowed.
    SlotPtr slot(given_slot != nullptr ? PK11_ReferenceSlot(given_slot) : PK11_GetInternalKeySlot());
    if (!slot) {
        set_error_from_nspr();
        return -1;
    }

    PyRef data = PyRef::steal(read_data_from_file(file));
    if (!data)
        return -1;
    if (!PyBytes_Check(data.get())) {
        PyErr_Format(PyExc_TypeError, "expected file contents to be bytes, not %.200s",
                     Py_TYPE(data.get())->tp_name);
        return -1;
    }

    PasswordPtr ucs2 = ucs2_password_from_utf8(password.get());
    if (!ucs2)
        return -1;
    DecoderPtr ctx(SEC_PKCS12DecoderStart(ucs2.get(), slot.get(), nullptr, nullptr, nullptr,
                                          nullptr, nullptr, nullptr));
    if (!ctx) {
        set_error_from_nspr("PKCS12 decoder start failed");
        return -1;
    }
    // The decoder keeps a slot reference of its own.
    slot.reset();

    auto *octets = reinterpret_cast<unsigned char *>(PyBytes_AS_STRING(data.get()));
    const auto len = static_cast<unsigned long>(PyBytes_GET_SIZE(data.get()));
    if (SEC_PKCS12DecoderUpdate(ctx.get(), octets, len) != SECSuccess) {
        set_error_from_nspr("PKCS12 decoding failed");
        return -1;
    }
    if (SEC_PKCS12DecoderVerify(ctx.get()) != SECSuccess) {
        set_error_from_nspr("PKCS12 decode not verified");
        return -1;
    }
    PyRef items = PyRef::steal(decode_items(ctx.get()));
    if (!items)
        return -1;
    // Making the items ran Python code: check again that no import started.
    // The check and the swap under the decoder's lock, which an import
    // takes to count itself.
    CriticalSection locked(self);
    if (!require_no_import(self))
        return -1;

    // Swap the new state in first, then let the old go: freeing the old
    // items may run Python code, which must find the object whole.
    // The old context is finished (while its NSS is up) before the old
    // password it points to is freed.
    SECItem *old_password = obj->ucs2_password;
    PyObject *old_items = obj->py_decode_items;
    obj->ucs2_password = ucs2.release();
    obj->py_decode_items = items.release();
    obj->decoder_ctx.reset(ctx.release());
    release_password(old_password);
    Py_XDECREF(old_items);
    return 0;
}

int PKCS12Decoder_traverse(PyObject *self, visitproc visit, void *arg)
{
    Py_VISIT(as_decoder(self)->py_decode_items);
    return 0;
}

int PKCS12Decoder_clear(PyObject *self)
{
    Py_CLEAR(as_decoder(self)->py_decode_items);
    return 0;
}

void PKCS12Decoder_dealloc(PyObject *self) noexcept
{
    PyObject_GC_UnTrack(self);
    PKCS12Decoder_clear(self);
    PKCS12DecoderObject *obj = as_decoder(self);
    obj->decoder_ctx.clear();
    release_password(obj->ucs2_password);
    obj->ucs2_password = nullptr;
    Py_TYPE(self)->tp_free(self);
}

/* ------------------------------------------------------------------ */
/* Sequence protocol                                                   */
/* ------------------------------------------------------------------ */

Py_ssize_t PKCS12Decoder_length(PyObject *self) noexcept
{
    CriticalSection locked(self);
    PyObject *items = as_decoder(self)->py_decode_items;
    return items != nullptr ? PyTuple_GET_SIZE(items) : 0;
}

PyObject *PKCS12Decoder_item(PyObject *self, Py_ssize_t i) noexcept
{
    CriticalSection locked(self);
    PyObject *items = as_decoder(self)->py_decode_items;
    if (!require_content(self, items))
        return nullptr;
    PyObject *item = PyTuple_GetItem(items, i);
    return item != nullptr ? Py_NewRef(item) : nullptr;
}

/* ------------------------------------------------------------------ */
/* Methods                                                             */
/* ------------------------------------------------------------------ */

/*
 * Counts the database_import() calls under way on a decoder for its scope,
 * under the decoder's lock: __init__ checks the count and swaps the context
 * under it.
 */
class ImportUnderWay {
public:
    explicit ImportUnderWay(PKCS12DecoderObject *obj) noexcept : obj_(obj) {}
    ~ImportUnderWay()
    {
        if (!counted_)
            return;
        CriticalSection locked(reinterpret_cast<PyObject *>(obj_));
        --obj_->importing;
    }
    /* The context to import from, counted; null (and nothing counted) when an import is under way. */
    SEC_PKCS12DecoderContext *enter() noexcept
    {
        CriticalSection locked(reinterpret_cast<PyObject *>(obj_));
        if (obj_->importing > 0)
            return nullptr;
        ++obj_->importing;
        counted_ = true;
        return obj_->decoder_ctx.get();
    }
    ImportUnderWay(const ImportUnderWay &) = delete;
    ImportUnderWay &operator=(const ImportUnderWay &) = delete;

private:
    PKCS12DecoderObject *obj_;
    bool counted_ = false;
};

PyObject *PKCS12Decoder_database_import(PyObject *self, PyObject *) noexcept
{
    PKCS12DecoderObject *obj = as_decoder(self);
    if (!obj->decoder_ctx.use(self))
        return nullptr;
    std::optional<SEC_PKCS12NicknameCollisionCallback> callback =
        nickname_collision_callback_for_thread();
    if (!callback)
        return nullptr;

    // While the import runs, __init__ (from a callback, or another thread)
    // cannot swap the context out from under NSS.
    ImportUnderWay under_way(obj);
    SEC_PKCS12DecoderContext *ctx = under_way.enter();
    if (ctx == nullptr) {
        // A collision or password callback importing again, or another
        // thread: NSS's bag validation is not re-entrant on one context.
        refuse_in_use(self);
        return nullptr;
    }
    if (SEC_PKCS12DecoderValidateBags(ctx, *callback) != SECSuccess)
        return set_error_from_nspr("PKCS12 decode validate bags failed");
    if (SEC_PKCS12DecoderImportBags(ctx) != SECSuccess)
        return set_error_from_nspr("PKCS12 decode import bags failed");
    Py_RETURN_NONE;
}

PyObject *PKCS12Decoder_format_lines(PyObject *self, PyObject *args, PyObject *kwds)
{
    int level = 0;
    if (!parse_format_lines_level(args, kwds, &level))
        return nullptr;
    // A strong reference: the items' format_lines run Python code, and
    // __init__ may replace the tuple meanwhile.
    PyRef items;
    {
        CriticalSection locked(self);
        items = PyRef::borrow(as_decoder(self)->py_decode_items);
    }
    const Py_ssize_t count = items ? PyTuple_GET_SIZE(items.get()) : 0;

    PyRef lines = PyRef::steal(PyList_New(0));
    if (!lines)
        return nullptr;
    PyObject *out = lines.get();
    char label[64];
    std::snprintf(label, sizeof label, "%zd PKCS12 Decode Items", count);
    if (append_line(out, build_label_line(level, label)) < 0)
        return nullptr;
    for (Py_ssize_t i = 0; i < count; ++i) {
        std::snprintf(label, sizeof label, "Item %zd", i + 1);
        if (append_line(out, build_label_line(level, label)) < 0 ||
            append_format_lines(out, PyTuple_GET_ITEM(items.get(), i), level + 1) < 0)
            return nullptr;
        if (i + 1 < count && append_line(out, build_line_tuple(level, nullptr, nullptr)) < 0)
            return nullptr;
    }
    return lines.release();
}

/* ------------------------------------------------------------------ */
/* Tables                                                              */
/* ------------------------------------------------------------------ */

PySequenceMethods PKCS12Decoder_as_sequence = [] {
    PySequenceMethods s{};
    s.sq_length = entry<PKCS12Decoder_length>;
    s.sq_item = entry<PKCS12Decoder_item>;
    return s;
}();

PyMethodDef PKCS12Decoder_methods[] = {
    {"database_import", as_method(entry<PKCS12Decoder_database_import>), METH_NOARGS,
     "database_import() -> None\n\n"
     "Imports the certificates and keys of the file into the database of\n"
     "the decoder's slot.  A certificate without a nickname, or whose\n"
     "nickname another certificate in the database has, gets one from the\n"
     "callback set with pkcs12_set_nickname_collision_callback() (without\n"
     "one, NSS makes one from the subject).  A password the slot needs\n"
     "comes from the password callback, with no user data.\n"},
    {"format_lines", as_method(entry<PKCS12Decoder_format_lines>), METH_VARARGS | METH_KEYWORDS,
     PKWRAP_FORMAT_LINES_DOC},
    {"format", as_method(entry<format_method<PKCS12Decoder_format_lines>>),
     METH_VARARGS | METH_KEYWORDS, PKWRAP_FORMAT_DOC},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyTypeObject PKCS12DecoderType = [] {
    PyTypeObject t = new_static_type("pkwrap.pkwrap.PKCS12Decoder", sizeof(PKCS12DecoderObject));
    t.tp_dealloc = entry<PKCS12Decoder_dealloc>;
    t.tp_str = entry<str_via_format_lines<PKCS12Decoder_format_lines>>;
    t.tp_as_sequence = &PKCS12Decoder_as_sequence;
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC;
    t.tp_doc = "PKCS12Decoder(file, password, slot=None)\n\n"
               ":Parameters:\n"
               "    file : str or file object\n"
               "        the PKCS #12 file: a path, or an object whose read()\n"
               "        returns its bytes\n"
               "    password : str\n"
               "        the password of the file\n"
               "    slot : PK11Slot or None\n"
               "        the slot to decode with and import into; None for the\n"
               "        internal key slot\n\n"
               "Decodes a PKCS #12 file and verifies its integrity with the\n"
               "password.  The decoder is a sequence of PKCS12DecodeItem, one per\n"
               "bag in the file's order; database_import() stores the certificates\n"
               "and keys in the database.\n";
    t.tp_traverse = PKCS12Decoder_traverse;
    t.tp_clear = PKCS12Decoder_clear;
    t.tp_methods = PKCS12Decoder_methods;
    t.tp_init = entry<PKCS12Decoder_init>;
    t.tp_new = entry<PKCS12Decoder_new>;
    return t;
}();

}  // namespace pkwrap
