/*
 * secitem.cpp: the SecItem type (octets + NSS item type + kind), its C-side
 * constructor, the base64/PEM text decoder, and the SecItem-or-buffer and
 * tuple-or-None argument converters.
 */
#include "core/core.h"
#include "core/lookups.h"
#include "core/representation.h"
#include "items/base64.h"
#include "items/der.h"
#include "items/file_input.h"
#include "items/flags.h"
#include "items/formatting.h"
#include "items/hex.h"
#include "items/item_params.h"
#include "items/oid.h"
#include "items/secitem.h"
#include "items/time.h"

#include <nssb64.h>

#include <string>
#include <string_view>

namespace pkwrap {

namespace {

/* ------------------------------------------------------------------ */
/* Octet storage                                                       */
/* ------------------------------------------------------------------ */

/* Wipes and frees the octets; the item is left empty. */
void clear_octets(SECItem *item)
{
    // The wipe needs the old length, so it comes before the fields are reset. explicit_bzero is
    // used because a compiler may drop a plain memset of memory that is about to be freed. Null
    // data skips both steps, which makes a second call harmless. The type and kind fields are left
    // as they were.
    if (item->data) {
        explicit_bzero(item->data, item->len);
        PyMem_Free(item->data);
    }
    item->data = nullptr;
    item->len = 0;
}

SecItemObject *as_secitem(PyObject *self) { return reinterpret_cast<SecItemObject *>(self); }

}  // namespace

// Builds the new copy completely before it touches self, so data may even point into self's
// current octets. A length that check_secitem_length refuses returns -1 with the old octets still
// in place; a failed allocation returns -1 with the item emptied. Buffer exports are not looked at
// here, so a caller working on an item that Python code can already reach must check them first,
// as SecItem_init does.
int SecItem_init_from_data(SecItemObject *self, const void *data, Py_ssize_t len,
                           SECItemType type, int kind)
{
    if (!check_secitem_length(len))
        return -1;
    // PyMem_Malloc(0) returns a non-null pointer, so an item made from zero octets has len 0 but
    // non-null data, while an item that was cleared has null data. Code that reads items has to
    // cope with both forms of empty.
    auto *copy = static_cast<unsigned char *>(PyMem_Malloc(static_cast<size_t>(len)));
    if (copy == nullptr) {
        PyErr_Format(PyExc_MemoryError,
                     "not enough memory to copy buffer of size %zd into SecItem", len);
        clear_octets(&self->item);
        return -1;
    }
    // data may be null when len is 0, and memcpy must not be given a null pointer even for zero
    // octets.
    if (len > 0)
        std::memcpy(copy, data, static_cast<size_t>(len));
    // Only now are the old octets wiped and freed: the copy is complete, so a source inside them
    // has already been read.
    clear_octets(&self->item);
    self->item.data = copy;
    // The narrowing to unsigned int relies on the length check made on entry.
    self->item.len = static_cast<unsigned int>(len);
    self->item.type = type;
    self->kind = kind;
    return 0;
}

// Allocates through tp_alloc directly, without SecItem_new or SecItem_init. That works because
// tp_alloc zero-fills the object: data starts out null, so the clear_octets call inside
// SecItem_init_from_data has nothing to free, and buffer_exports starts at 0.
extern "C" PyObject *SecItem_new_from_SECItem(const SECItem *item, int kind)
{
    if (item == nullptr)
        return nullptr;
    PyRef self = PyRef::steal(SecItemType.tp_alloc(&SecItemType, 0));
    if (!self)
        return nullptr;
    if (SecItem_init_from_data(as_secitem(self.get()), item->data, item->len, item->type, kind) < 0) {
        // Whatever stopped the copy, a refused length included, is reported to the caller as a
        // plain MemoryError. PyErr_NoMemory returns null, and self drops the half-built object on
        // the way out.
        PyErr_Clear();
        return PyErr_NoMemory();
    }
    return self.release();
}

/* ------------------------------------------------------------------ */
/* Base64 and PEM text                                                 */
/* ------------------------------------------------------------------ */

namespace {

// The classes are negative so that one test, v >= 0, picks out the alphabet characters, whose
// values are 0 to 63. The type is signed char because plain char is unsigned on some platforms.
constexpr signed char B64_SPACE = -2;
constexpr signed char B64_PAD = -3;
constexpr signed char B64_OTHER = -1;

// Maps each of the 256 byte values to its 6-bit value or to one of the negative classes, so a
// lookup with an unsigned char needs no range check. For example 'A' gives 0, 'a' 26, '0' 52 and
// '/' 63.
struct Base64Table {
    signed char value[256];
    constexpr Base64Table() : value{}
    {
        // Every entry is first marked as foreign, because the zero left by value{} would otherwise
        // read as the letter 'A'.
        for (int c = 0; c < 256; ++c)
            value[c] = B64_OTHER;
        const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i)
            value[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
        value[static_cast<unsigned char>(' ')] = value[static_cast<unsigned char>('\t')] = B64_SPACE;
        value[static_cast<unsigned char>('\r')] = value[static_cast<unsigned char>('\n')] = B64_SPACE;
        value[static_cast<unsigned char>('=')] = B64_PAD;
    }
};
constexpr Base64Table base64_table;

/*
 * Decodes canonical base64 (alphabet characters, line breaks and blanks,
 * correct padding only at the end, zero trailing bits) in one table-driven
 * pass.  Every decoder agrees on such text, NSS's included; anything else
 * returns false and is left to NSS, which also accepts looser text.
 * On success out holds octets from PORT_Alloc, as NSS's would.
 */
bool decode_canonical_base64(std::string_view body, SECItem *out)
{
    // The first pass only validates and counts, so text refused here costs no allocation and
    // leaves out as it was.
    size_t symbols = 0, pad = 0;
    for (unsigned char c : body) {
        signed char v = base64_table.value[c];
        if (v >= 0) {
            // A symbol after padding means several encodings were joined, as in "QQ==QQ==". Such
            // text is not canonical, so it goes to NSS.
            if (pad)
                return false;
            ++symbols;
        } else if (v == B64_PAD) {
            if (++pad > 2)
                return false;
        } else if (v != B64_SPACE) {
            return false;
        }
    }
    // Symbols and padding together must fill whole groups of four. "QQ==" has 2 symbols and 2 pads
    // and passes; "QQ" without its padding fails because 2 % 4 is not 0. Text with no symbols, the
    // empty text included, also returns false and so reaches NSS.
    if (symbols == 0 || (symbols + pad) % 4 != 0 || (pad && symbols % 4 != 4 - pad))
        return false;
    // Each group of four yields three octets, less one for each pad: "QQ==" gives 4 / 4 * 3 - 2 =
    // 1 and "QUI=" gives 3 - 1 = 2. The second pass writes exactly this many octets.
    size_t n = (symbols + pad) / 4 * 3 - pad;
    if (n > UINT32_MAX || SECITEM_AllocItem(nullptr, out, static_cast<unsigned int>(n)) == nullptr)
        return false;

    unsigned char *dst = out->data;
    // acc holds the bits not yet written and bits says how many there are. For "QUI=" the values
    // are 16, 20 and 8. After two symbols acc is 1044 with 12 bits, so 1044 >> 4 = 65 is written
    // and 4 stays. The third makes 4 * 64 + 8 = 264 with 10 bits, so 264 >> 2 = 66 is written and
    // 0 stays.
    uint32_t acc = 0;
    int bits = 0;
    for (unsigned char c : body) {
        signed char v = base64_table.value[c];
        // Only blanks and padding can be negative here, since the first pass has turned away every
        // other character.
        if (v < 0)
            continue;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            *dst++ = static_cast<unsigned char>(acc >> bits);
            // Dropping the bits just written keeps acc within 12 bits for text of any length. It
            // also leaves only the unused trailing bits after the loop: "QR==" ends with acc = 1
            // and is refused below, while "QQ==" ends with 0.
            acc &= (1u << bits) - 1;
        }
    }
    if (acc != 0) {  // non-zero trailing bits: let NSS judge the text
        SECITEM_FreeItem(out, PR_FALSE);
        return false;
    }
    return true;
}

}  // namespace

// Returns 0 with octets in out that came from NSS's allocator and that the caller must release, or
// -1 with an exception set. Text without a BEGIN marker is decoded as a whole. With one, only the
// first block counts, and anything before it or after its END marker is ignored.
int pem_or_base64_decode(SECItem *out, const char *text, Py_ssize_t len)
{
    // out is reset before the first possible return, so the caller can release it whatever the
    // outcome.
    out->type = siBuffer;
    out->data = nullptr;
    out->len = 0;

    std::string_view all(text, static_cast<size_t>(len));
    // NSS would stop at a NUL: refuse it instead of dropping what follows.
    if (all.find('\0') != std::string_view::npos) {
        PyErr_SetString(PyExc_ValueError, "embedded null character");
        return -1;
    }
    std::string_view body = all;
    size_t begin = all.find("-----BEGIN");
    if (begin != std::string_view::npos) {
        // Looking for LF first also handles CR LF, since the search lands after the CR. A lone CR
        // is accepted only when no LF follows the BEGIN marker.
        size_t eol = all.find('\n', begin);
        if (eol == std::string_view::npos)
            eol = all.find('\r', begin);
        if (eol == std::string_view::npos) {
            PyErr_SetString(PyExc_ValueError, "no line ending after PEM BEGIN");
            return -1;
        }
        size_t body_start = eol + 1;
        size_t end = all.find("-----END", body_start);
        if (end == std::string_view::npos) {
            PyErr_SetString(PyExc_ValueError, "no PEM END found");
            return -1;
        }
        // For "-----BEGIN X-----\nQQ==\n-----END X-----" eol is 17, body_start 18 and end 23, so
        // the body is "QQ==\n". The decoder skips the line break that remains.
        body = all.substr(body_start, end - body_start);
    }
    // NSS takes the length as an unsigned int, so it has to be checked before the cast in the call
    // below.
    if (!check_secitem_length(static_cast<Py_ssize_t>(body.size())))
        return -1;
    if (decode_canonical_base64(body, out))
        return 0;
    // The fallback for text the strict decoder turned away. The length is passed explicitly
    // because body is a slice of the caller's text and does not end in a NUL.
    if (NSSBase64_DecodeBuffer(nullptr, out, body.data(), static_cast<unsigned int>(body.size())) ==
        nullptr) {
        // The NSS error is turned into an exception before any further NSS call could replace it.
        // PR_FALSE then frees only the octets, not the SECItem itself, which belongs to the
        // caller.
        set_error_from_nspr("Could not base64 decode");
        SECITEM_FreeItem(out, PR_FALSE);
        return -1;
    }
    return 0;
}

namespace {

/* ------------------------------------------------------------------ */
/* Type slots                                                          */
/* ------------------------------------------------------------------ */

PyObject *SecItem_new(PyTypeObject *type, PyObject *, PyObject *)
{
    // type may be a Python subclass, so allocation goes through its own tp_alloc. The fields get a
    // valid empty state here because __init__ may fail, or a subclass may never call it, and the
    // other slots must still work on the object.
    PyObject *self = type->tp_alloc(type, 0);
    if (self == nullptr)
        return nullptr;
    auto *s = as_secitem(self);
    s->item.type = siBuffer;
    s->item.data = nullptr;
    s->item.len = 0;
    s->kind = KindPlain;
    s->buffer_exports = 0;
    return self;
}

// Python code may call __init__ again on a live item, so this replaces existing octets as well as
// filling a new object. With ascii set, the text is decoded in full before self changes, so a
// decoding error leaves the old contents alone.
int SecItem_init(PyObject *self, PyObject *args, PyObject *kwds)
{
    static const char *kwlist[] = {"data", "type", "ascii", nullptr};
    const char *data = nullptr;
    Py_ssize_t data_len = 0;
    int type = siBuffer;
    int ascii = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|z#ii:SecItem", const_cast<char **>(kwlist),
                                     &data, &data_len, &type, &ascii))
        return -1;

    // The export check has to follow the argument parsing: converting type or ascii can run an
    // __index__ method, and that could take a new view of this item.
    auto *s = as_secitem(self);
    // Views of the current octets must stay valid: refuse to replace them.
    if (s->buffer_exports > 0) {
        PyErr_SetString(PyExc_BufferError, "cannot re-initialize SecItem: its buffer is exported");
        return -1;
    }
    // Reached when data is None or left out. The item becomes empty and its type siBuffer,
    // whatever type was passed. An empty bytes object is not null and continues below, where the
    // type argument is used.
    if (data == nullptr) {
        clear_octets(&s->item);
        s->item.type = siBuffer;
        s->kind = KindUserData;
        return 0;
    }
    if (!ascii)
        return SecItem_init_from_data(s, data, data_len, static_cast<SECItemType>(type),
                                      KindUserData);

    // The decoded octets come from NSS's allocator, while clear_octets releases with PyMem_Free.
    // They are therefore copied into the item and not handed over.
    SecItemContents decoded;
    if (pem_or_base64_decode(decoded.get(), data, data_len) < 0)
        return -1;
    return SecItem_init_from_data(s, decoded->data, decoded->len, static_cast<SECItemType>(type),
                                  KindUserData);
}

void SecItem_dealloc(PyObject *self)
{
    auto *s = as_secitem(self);
    if (s->buffer_exports > 0) {
        // A view holds a reference to its item, so a count above zero here means the reference
        // counting went wrong somewhere. A destructor cannot raise, so the error is printed. Any
        // exception already pending is saved and put back around that, because objects are often
        // destroyed while one is propagating.
        PyObject *type, *value, *tb;
        PyErr_Fetch(&type, &value, &tb);
        PyErr_SetString(PyExc_SystemError, "deallocated SecItem object has exported buffers");
        PyErr_Print();
        PyErr_Restore(type, value, tb);
    }
    clear_octets(&s->item);
    // tp_free is taken from the object's actual type, since a subclass may free its memory
    // differently from SecItem.
    Py_TYPE(self)->tp_free(self);
}

Py_ssize_t SecItem_length(PyObject *self)
{
    return static_cast<Py_ssize_t>(as_secitem(self)->item.len);
}

// Yields a bytes object of length 1, not an int as indexing bytes would. A negative i is out of
// range here, so callers add the length first. The IndexError is also what Python's sequence
// iteration takes as the end.
PyObject *octet_at(const SECItem &item, Py_ssize_t i)
{
    if (i < 0 || i >= static_cast<Py_ssize_t>(item.len)) {
        PyErr_SetString(PyExc_IndexError, "SecItem index out of range");
        return nullptr;
    }
    return PyBytes_FromStringAndSize(reinterpret_cast<const char *>(item.data + i), 1);
}

PyObject *SecItem_sq_item(PyObject *self, Py_ssize_t i)
{
    return octet_at(as_secitem(self)->item, i);
}

PyObject *SecItem_subscript(PyObject *self, PyObject *key)
{
    const SECItem &item = as_secitem(self)->item;
    Py_ssize_t len = static_cast<Py_ssize_t>(item.len);
    if (PyIndex_Check(key)) {
        // Passing PyExc_IndexError makes an integer too large for Py_ssize_t raise instead of
        // being clipped. Since -1 is also a valid index, only PyErr_Occurred tells an error from a
        // result.
        Py_ssize_t i = PyNumber_AsSsize_t(key, PyExc_IndexError);
        if (i == -1 && PyErr_Occurred())
            return nullptr;
        // With 3 octets, -1 becomes 2, the last one, while -4 becomes -1, which octet_at refuses.
        if (i < 0)
            i += len;
        return octet_at(item, i);
    }
    if (PySlice_Check(key)) {
        Py_ssize_t start, stop, step;
        if (PySlice_Unpack(key, &start, &stop, &step) < 0)
            return nullptr;
        // Clips the bounds to len and returns how many octets the slice selects. For 5 octets and
        // [::-2] it sets start to 4 and stop to -1 and returns 3, and the loop below then copies
        // octets 4, 2 and 0.
        Py_ssize_t count = PySlice_AdjustIndices(len, &start, &stop, step);
        const char *octets = reinterpret_cast<const char *>(item.data);
        // Handled before any arithmetic on octets, which is null for an item without data.
        if (count <= 0)
            return PyBytes_FromStringAndSize("", 0);
        if (step == 1)
            return PyBytes_FromStringAndSize(octets + start, count);
        // Creates the bytes object uninitialised and fills it in place, which Python allows as
        // long as no other code has seen the object.
        PyRef result = PyRef::steal(PyBytes_FromStringAndSize(nullptr, count));
        if (!result)
            return nullptr;
        char *out = PyBytes_AS_STRING(result.get());
        // The loop is bounded by the count, not by i, because i runs downwards when step is
        // negative.
        for (Py_ssize_t n = 0, i = start; n < count; ++n, i += step)
            out[n] = octets[i];
        return result.release();
    }
    return PyErr_Format(PyExc_TypeError, "SecItem indices must be integers, not %.200s",
                        Py_TYPE(key)->tp_name);
}

// Orders by length first and by content only when the lengths match, so the single octet ff sorts
// before the two octets 00 00. Type and kind play no part. Any operand that is not a SecItem
// raises TypeError, even for == and !=, so comparing an item with None raises as well.
PyObject *SecItem_richcompare(PyObject *self, PyObject *other, int op)
{
    if (!SecItem_Check(other)) {
        PyErr_SetString(PyExc_TypeError, "Bad type, must be SecItem");
        return nullptr;
    }
    const SECItem &a = as_secitem(self)->item;
    const SECItem &b = as_secitem(other)->item;
    int sign;
    if (a.len != b.len)
        sign = a.len < b.len ? -1 : 1;
    else if (a.data == nullptr || b.data == nullptr || a.len == 0)
        sign = 0;
    else
        sign = std::memcmp(a.data, b.data, a.len);
    // Only the sign of the result counts, as memcmp promises nothing about its size.
    Py_RETURN_RICHCOMPARE(sign, 0, op);
}

int SecItem_getbuffer(PyObject *self, Py_buffer *view, int flags)
{
    auto *s = as_secitem(self);
    // The 0 before flags means not read-only: a memoryview of the item can write to its octets.
    // PyBuffer_FillInfo also stores a new reference to self in the view, which keeps the item
    // alive for as long as the view exists.
    if (PyBuffer_FillInfo(view, self, s->item.data, static_cast<Py_ssize_t>(s->item.len), 0,
                          flags) < 0)
        return -1;
    // Counted only once the view has been filled, because Python does not call the release slot
    // for a request that failed.
    s->buffer_exports++;
    return 0;
}

void SecItem_releasebuffer(PyObject *self, Py_buffer *)
{
    // Undoes the increment in SecItem_getbuffer. When the count is back at 0, __init__ may replace
    // the octets again; PyBuffer_Release itself drops the view's reference to the item.
    as_secitem(self)->buffer_exports--;
}

/* ------------------------------------------------------------------ */
/* Attributes                                                          */
/* ------------------------------------------------------------------ */

PyObject *SecItem_get_type(PyObject *self, void *)
{
    return PyLong_FromLong(as_secitem(self)->item.type);
}

PyObject *SecItem_get_len(PyObject *self, void *)
{
    return PyLong_FromUnsignedLong(as_secitem(self)->item.len);
}

PyObject *SecItem_get_data(PyObject *self, void *)
{
    // Given a null pointer and a size above zero, PyBytes_FromStringAndSize would return
    // uninitialised bytes. The length is therefore forced to 0 when there is no data, which gives
    // an empty bytes object.
    const SECItem &item = as_secitem(self)->item;
    return PyBytes_FromStringAndSize(reinterpret_cast<const char *>(item.data),
                                     item.data ? static_cast<Py_ssize_t>(item.len) : 0);
}

/* ------------------------------------------------------------------ */
/* Methods                                                             */
/* ------------------------------------------------------------------ */

/* NSS breaks its output with CR LF every 64 characters: keep only the text. */
std::string strip_line_breaks(const char *text)
{
    std::string out;
    // The input length is an upper bound for the output, so the string grows without reallocating.
    out.reserve(std::strlen(text));
    for (const char *p = text; *p; ++p)
        if (*p != '\r' && *p != '\n')
            out.push_back(*p);
    return out;
}

// Encodes all the octets in one go, removes the line breaks NSS put in, and cuts the text again to
// the requested width. The result is a list of lines, except that chars_per_line=0 without
// pem_type gives a single str.
PyObject *SecItem_to_base64(PyObject *self, PyObject *args, PyObject *kwds)
{
    static const char *kwlist[] = {"chars_per_line", "pem_type", nullptr};
    int chars_per_line = 64;
    const char *pem_type = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|is:to_base64", const_cast<char **>(kwlist),
                                     &chars_per_line, &pem_type))
        return nullptr;
    // A negative width would turn into a huge step in the cast to size_t below.
    if (chars_per_line < 0) {
        PyErr_SetString(PyExc_ValueError, "chars_per_line must be >= 0");
        return nullptr;
    }

    std::string text;
    SECItem *item = &as_secitem(self)->item;
    if (item->len > 0) {
        // NSS refuses an empty item; its encoding is the empty text anyway.
        PortString encoded(NSSBase64_EncodeItem(nullptr, nullptr, 0, item));
        if (!encoded)
            return set_error_from_nspr("unable to encode SECItem to base64");
        text = strip_line_breaks(encoded.get());
    }

    if (pem_type == nullptr && chars_per_line == 0)
        return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    // Armoured output is always a list of lines, so with pem_type a width of 0 means the default
    // of 64. From here on the width is at least 1, which the division below depends on.
    if (chars_per_line == 0)
        chars_per_line = 64;

    size_t step = static_cast<size_t>(chars_per_line);
    // Rounds up so that a short last line is counted: 100 octets encode to 136 characters, and
    // (136 + 63) / 64 = 3 lines of 64, 64 and 8. An empty item has no chunks and gives an empty
    // list, or just the two armour lines.
    size_t n_chunks = (text.size() + step - 1) / step;
    size_t armour = pem_type ? 2 : 0;
    // The list is created at its final size and each slot is filled once through PyList_SET_ITEM,
    // which takes over the reference. The size must match the number of lines added below, or null
    // slots would reach Python. On an early return lines drops the list, and a list may be
    // destroyed with slots still null.
    PyRef lines = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(n_chunks + armour)));
    if (!lines)
        return nullptr;
    Py_ssize_t at = 0;
    if (pem_type) {
        PyObject *begin = PyUnicode_FromFormat("-----BEGIN %s-----", pem_type);
        if (begin == nullptr)
            return nullptr;
        PyList_SET_ITEM(lines.get(), at++, begin);
    }
    for (size_t pos = 0; pos < text.size(); pos += step) {
        size_t n = std::min(step, text.size() - pos);
        // Base64 text is plain ASCII, so a cut at any position still leaves valid UTF-8 for this
        // call.
        PyObject *chunk = PyUnicode_FromStringAndSize(text.data() + pos, static_cast<Py_ssize_t>(n));
        if (chunk == nullptr)
            return nullptr;
        PyList_SET_ITEM(lines.get(), at++, chunk);
    }
    if (pem_type) {
        PyObject *end = PyUnicode_FromFormat("-----END %s-----", pem_type);
        if (end == nullptr)
            return nullptr;
        PyList_SET_ITEM(lines.get(), at++, end);
    }
    return lines.release();
}

/* ------------------------------------------------------------------ */
/* Tables                                                              */
/* ------------------------------------------------------------------ */

PyGetSetDef SecItem_getset[] = {
    {"type", SecItem_get_type, nullptr, "type -> int\n\nThe NSS SECItemType of the item.", nullptr},
    {"len", SecItem_get_len, nullptr, "len -> int\n\nThe number of octets.", nullptr},
    {"data", SecItem_get_data, nullptr, "data -> bytes\n\nA copy of the octets.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// A new entry must go before the all-null one, where Python stops reading the table. The flags
// have to match the function's signature: get_integer takes no arguments, so it is METH_NOARGS and
// needs no as_method conversion.
PyMethodDef SecItem_methods[] = {
    {"to_base64", as_method(SecItem_to_base64),
     METH_VARARGS | METH_KEYWORDS,
     "to_base64(chars_per_line=64, pem_type=None) -> str or [str,...]\n\n"
     ":Parameters:\n"
     "    chars_per_line : int\n"
     "        characters per line; 0 returns one unbroken str (without pem_type)\n"
     "    pem_type : str\n"
     "        when given, the lines are wrapped in\n"
     "        -----BEGIN <pem_type>----- / -----END <pem_type>----- armour\n\n"
     "Encodes the octets as base64 text, cut into lines of chars_per_line\n"
     "characters.\n"},
    {"format_lines", as_method(SecItem_format_lines), METH_VARARGS | METH_KEYWORDS,
     "format_lines(level=0) -> [(level, string),...]\n\n"
     ":Parameters:\n"
     "    level : integer\n"
     "        Initial indentation level, all subsequent indents are relative\n"
     "        to this starting level.\n\n"
     "Formats the object into a sequence of lines with indent level\n"
     "information: a Data label and the octets as hex lines.\n"},
    {"format", as_method(format_method<SecItem_format_lines>), METH_VARARGS | METH_KEYWORDS,
     "format(level=0, indent_len=4) -> string\n\n"
     ":Parameters:\n"
     "    level : integer\n"
     "        Initial indentation level, all subsequent indents are relative\n"
     "        to this starting level.\n"
     "    indent_len : integer\n"
     "        Each indentation level indents by this many spaces.\n\n"
     "Formats the object into a text of indented lines.\n"},
    {"get_integer", SecItem_get_integer, METH_NOARGS,
     "get_integer() -> int\n\n"
     "The octets read as a big-endian two's-complement integer (no DER\n"
     "header); 0 for an empty item.\n"},
    {"to_hex", as_method(SecItem_to_hex), METH_VARARGS | METH_KEYWORDS,
     "to_hex(octets_per_line=0, separator=':') -> string or list of strings\n\n"
     ":Parameters:\n"
     "    octets_per_line : integer\n"
     "        octets per line; 0 or less returns one str, more a list of lines\n"
     "    separator : string or None\n"
     "        written after every octet except the last (None for none)\n\n"
     "The octets as lower-case hexadecimal digit pairs.\n"},
    {"der_to_hex", as_method(SecItem_der_to_hex), METH_VARARGS | METH_KEYWORDS,
     "der_to_hex(octets_per_line=0, separator=':') -> string or list of strings\n\n"
     ":Parameters:\n"
     "    octets_per_line : integer\n"
     "        octets per line; 0 or less returns one str, more a list of lines\n"
     "    separator : string or None\n"
     "        written after every octet except the last (None for none)\n\n"
     "Treats the octets as one DER element and renders the hex of its\n"
     "value, skipping the tag and length octets.\n"},
    {"get_oid_sequence", as_method(SecItem_get_oid_sequence), METH_VARARGS | METH_KEYWORDS,
     "get_oid_sequence(repr_kind=AsString) -> (obj, ...)\n\n"
     ":Parameters:\n"
     "    repr_kind : RepresentationKind constant\n"
     "        AsObject (SecItem), AsString (description), AsEnum (tag)\n"
     "        or AsDottedDecimal ('OID.n.n...')\n\n"
     "Decodes the octets as a DER SEQUENCE OF OBJECT IDENTIFIER and returns\n"
     "its members in order, each in the form repr_kind selects.\n"},
    {nullptr, nullptr, 0, nullptr},
};

// m{} leaves every other slot null, so the item offers no concatenation or assignment. Because
// sq_length is set, PySequence_GetItem adds the length to a negative index before it calls
// sq_item, which is why SecItem_sq_item does not.
PySequenceMethods SecItem_as_sequence = [] {
    PySequenceMethods m{};
    m.sq_length = SecItem_length;
    m.sq_item = SecItem_sq_item;
    return m;
}();

// Python tries this table first for item[key], so SecItem_subscript serves both integers and
// slices there. The null third slot means that item[key] = value is refused.
PyMappingMethods SecItem_as_mapping = {SecItem_length, SecItem_subscript, nullptr};

PyBufferProcs SecItem_as_buffer = {SecItem_getbuffer, SecItem_releasebuffer};

}  // namespace

// Stores only the addresses of the tables above, so it does not matter which of these objects is
// initialised first. Py_TPFLAGS_BASETYPE permits subclasses, which is why SecItem_new and
// SecItem_dealloc go through the object's own type.
PyTypeObject SecItemType = [] {
    PyTypeObject t = new_static_type("pkwrap.pkwrap.SecItem", sizeof(SecItemObject));
    t.tp_dealloc = SecItem_dealloc;
    t.tp_as_sequence = &SecItem_as_sequence;
    t.tp_as_mapping = &SecItem_as_mapping;
    t.tp_as_buffer = &SecItem_as_buffer;
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
    t.tp_doc = "SecItem(data=None, type=siBuffer, ascii=False)\n\n"
               ":Parameters:\n"
               "    data : any read-only buffer, str or None\n"
               "        the octets (a str is taken as its UTF-8 encoding)\n"
               "    type : int\n"
               "        the NSS SECItemType (siBuffer by default)\n"
               "    ascii : bool\n"
               "        data is base64 text, optionally inside PEM armour\n\n"
               "A block of octets as NSS passes them around: DER encodings,\n"
               "keys, signatures, OIDs and other binary values.\n";
    t.tp_str = SecItem_str;
    t.tp_richcompare = SecItem_richcompare;
    t.tp_methods = SecItem_methods;
    t.tp_getset = SecItem_getset;
    t.tp_init = SecItem_init;
    t.tp_new = SecItem_new;
    return t;
}();

/* ------------------------------------------------------------------ */
/* Argument converters                                                 */
/* ------------------------------------------------------------------ */

namespace {

SecItemParam *new_param()
{
    // The zero fill matters: a null view.obj tells SecItemParam_release that no buffer is held.
    auto *param = static_cast<SecItemParam *>(PyMem_Calloc(1, sizeof(SecItemParam)));
    if (param == nullptr)
        PyErr_NoMemory();
    return param;
}

/* Fills param from obj's buffer; a SecItem keeps its own item type. */
int fill_param(PyObject *obj, SecItemParam **out)
{
    SecItemParam *param = new_param();
    if (param == nullptr)
        return 0;
    // PyBUF_SIMPLE asks for one contiguous run of octets and accepts read-only objects, so the
    // octets may not be written through item.data. On failure there is no view to release, and
    // freeing the struct is enough.
    if (PyObject_GetBuffer(obj, &param->view, PyBUF_SIMPLE) < 0) {
        PyMem_Free(param);
        return 0;
    }
    if (!check_secitem_length(param->view.len)) {
        // The view is held by now, so the full release is needed here and not just PyMem_Free.
        SecItemParam_release(param);
        return 0;
    }
    param->item.type = SecItem_Check(obj) ? SecItem_item(obj)->type : siBuffer;
    // The octets are borrowed, not copied: item.data is valid until SecItemParam_release. When obj
    // is a SecItem, the view counts as one of its exports, so its __init__ cannot replace the
    // octets in the meantime.
    param->item.data = static_cast<unsigned char *>(param->view.buf);
    param->item.len = static_cast<unsigned int>(param->view.len);
    *out = param;
    return 1;
}

}  // namespace

// Follows the convention of PyArg_Parse "O&" converters: 1 for success, 0 with an exception set.
// None succeeds with a null param. Python does not call the converter again to clean up if a later
// argument fails, so the caller must release the param in that case too.
extern "C" int secitem_or_buffer_or_none_param(PyObject *obj, SecItemParam **param)
{
    *param = nullptr;
    if (obj == Py_None)
        return 1;
    if (SecItem_Check(obj) || PyObject_CheckBuffer(obj))
        return fill_param(obj, param);
    PyErr_SetString(PyExc_TypeError, "must be SecItem, buffer object or None");
    return 0;
}

// The same conversion for arguments that are required: None has no buffer and so ends in the
// TypeError.
extern "C" int secitem_or_buffer_param(PyObject *obj, SecItemParam **param)
{
    *param = nullptr;
    if (SecItem_Check(obj) || PyObject_CheckBuffer(obj))
        return fill_param(obj, param);
    PyErr_SetString(PyExc_TypeError, "must be SecItem or buffer object");
    return 0;
}

// Accepts null, so a caller can release unconditionally after a None argument or a failed
// conversion. The view is stored inside param and must be released before the struct is freed.
extern "C" void SecItemParam_release(SecItemParam *param)
{
    if (param == nullptr)
        return;
    if (param->view.obj)
        PyBuffer_Release(&param->view);
    PyMem_Free(param);
}

// The tuple handed out is a borrowed reference, valid only while the caller's arguments are, so
// there is nothing to release. Tuple subclasses pass as well. On a TypeError the output is left
// unchanged, so the caller should set it beforehand.
extern "C" int tuple_or_none_param(PyObject *obj, PyObject **tuple)
{
    if (PyTuple_Check(obj)) {
        *tuple = obj;
        return 1;
    }
    if (obj == Py_None) {
        *tuple = nullptr;
        return 1;
    }
    PyErr_Format(PyExc_TypeError, "must be %.50s or None, not %.50s", PyTuple_Type.tp_name,
                 Py_TYPE(obj)->tp_name);
    return 0;
}

}  // namespace pkwrap
