/*
 * sec_item.cpp: the SecItem type (octets + NSS item type + kind): its
 * C-side constructor, its slots, attributes and methods, and its type
 * object.  The methods render through the shared algorithms (hex.cpp,
 * der.cpp, oid.cpp); the base64 text decoder is base64.cpp.
 */
#include "items/sec_item.h"

#include "core/args.h"
#include "core/entry.h"
#include "core/errors.h"
#include "core/free_threading.h"
#include "core/nss_owners.h"
#include "core/pyref.h"
#include "core/representation.h"
#include "core/state.h"
#include "core/text.h"
#include "core/types.h"
#include "items/base64.h"
#include "items/der.h"
#include "items/formatting.h"
#include "items/hex.h"
#include "items/oid.h"

#include <cert.h>
#include <nssb64.h>
#include <secerr.h>
#include <secport.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>

namespace pkwrap {

namespace {

/* ------------------------------------------------------------------ */
/* Octet storage                                                       */
/* ------------------------------------------------------------------ */

/* Wipes and frees the octets; the item is left empty. */
void clear_octets(SecItemObject *self) noexcept
{
    // Only the storage is reset here: type, type_value and kind keep their values, so a caller
    // that wants those changed sets them itself. An item whose data is already null falls through
    // both branches, so clearing twice does no harm.
    SECItem *item = &self->item;
    if (item->data == self->small) {
        // The object's own octets, wiped whole: a fixed size written
        // inline, which no compiler drops, since the object goes on to a
        // call it cannot see into.
        std::memset(self->small, 0, sizeof self->small);
    } else if (item->data) {
        // The wipe must come before the free and must not be a plain memset, which a compiler may
        // drop as a dead store to memory about to be released. PyMem_Free pairs with the
        // PyMem_Malloc in SecItem_init_from_data.
        explicit_bzero(item->data, item->len);
        PyMem_Free(item->data);
    }
    // A null pointer with length 0 means there is nothing to free, and it also tells
    // SecItem_init_from_data that no source can lie inside the item's own octets.
    item->data = nullptr;
    item->len = 0;
}

// A bare cast with no type check: callers pass a slot's own self or an object that SecItem_Check
// has accepted.
SecItemObject *as_secitem(PyObject *self) noexcept { return reinterpret_cast<SecItemObject *>(self); }

}  // namespace

// Replaces the octets, type and kind of self, wiping what it held before. Short data goes into the
// small array inside the object, longer data into a heap block. A refused length leaves the item
// as it was, while a failed allocation leaves it empty. This function takes no lock and does not
// look at buffer_exports; SecItem_init does both before calling it.
int SecItem_init_from_data(SecItemObject *self, const void *data, Py_ssize_t len, int type,
                           int kind) noexcept
{
    if (!check_secitem_length(len))
        return -1;
    auto *from = static_cast<const unsigned char *>(data);
    const unsigned char *held = self->item.data;
    // Octets of self's own can only be copied before they are cleared.
    std::less<const unsigned char *> before;
    // True when the source starts inside the octets now held. With held at 1000 and a length of
    // 20, sources 1000 to 1019 count as own and 1020 does not. std::less is used because the
    // built-in < gives no dependable order for pointers into unrelated blocks.
    bool own = held != nullptr && !before(from, held) && before(from, held + self->item.len);
    unsigned char *copy;
    // Own octets take the other branch even when they are short, because this one clears before it
    // copies. An outside source of length 0 also comes here, so such an item has data pointing at
    // small with len 0, whereas a cleared item has null data; readers must accept both as empty.
    if (static_cast<size_t>(len) <= sizeof self->small && !own) {
        // The clearing has to come first: when the old octets are in small, clear_octets zeroes
        // the whole array and would wipe a copy already made there.
        clear_octets(self);
        copy = self->small;
        // The source may be null when the length is 0, and memcpy with a null pointer is undefined
        // even for no octets.
        if (len > 0)
            std::memcpy(copy, from, static_cast<size_t>(len));
    } else {
        // PyMem_Malloc returns a non-null pointer for a size of 0 too, so null here means that the
        // allocation failed.
        copy = static_cast<unsigned char *>(PyMem_Malloc(static_cast<size_t>(len)));
        if (copy == nullptr) {
            PyErr_Format(PyExc_MemoryError,
                         "not enough memory to copy buffer of size %zd into SecItem", len);
            clear_octets(self);
            return -1;
        }
        if (len > 0)
            std::memcpy(copy, from, static_cast<size_t>(len));
        // The old octets go only now, after the copy, since the source may have been part of them.
        clear_octets(self);
    }
    self->item.data = copy;
    self->item.len = static_cast<unsigned int>(len);
    // NSS sees the enum made from the int, while type_value keeps the int exactly as given, so a
    // value outside SECItemType can still be reported back to Python.
    self->item.type = secitem_type_from_int(type);
    self->type_value = type;
    self->kind = kind;
    return 0;
}

// Makes a new SecItem holding its own copy of the octets, so the caller keeps ownership of item
// and may free it afterwards. A null item returns nullptr without setting an exception here, so a
// caller cannot count on one being set in that case.
extern "C" PyObject *SecItem_new_from_SECItem(const SECItem *item, int kind) noexcept
{
    if (item == nullptr)
        return nullptr;
    // A C caller may have stored any int in the enum field: read it as one.
    static_assert(sizeof(item->type) == sizeof(int));
    int type;
    // Copying the bytes avoids loading an enum object whose value may lie outside the enum's
    // range.
    std::memcpy(&type, &item->type, sizeof type);
    PyRef self = PyRef::steal(new_plain_instance<SecItemObject>(&SecItemType));
    if (!self)
        return nullptr;
    if (SecItem_init_from_data(as_secitem(self.get()), item->data, item->len, type, kind) < 0) {
        // Whatever error the copy raised is replaced by a plain MemoryError; the half-made object
        // is dropped by its PyRef on return.
        PyErr_Clear();
        return PyErr_NoMemory();
    }
    return self.release();
}

namespace {

/* ------------------------------------------------------------------ */
/* Type slots                                                          */
/* ------------------------------------------------------------------ */

PyObject *SecItem_new(PyTypeObject *type, PyObject *, PyObject *) noexcept
{
    // tp_alloc zero-fills the object. The fields are then set to an empty plain item, so an
    // instance whose __init__ never runs, as with a subclass that does not call it, can still be
    // read, compared and deallocated.
    PyObject *self = type->tp_alloc(type, 0);
    if (self == nullptr)
        return nullptr;
    auto *s = as_secitem(self);
    s->item.type = siBuffer;
    s->item.data = nullptr;
    s->item.len = 0;
    s->type_value = siBuffer;
    s->kind = KindPlain;
    s->buffer_exports = 0;
    return self;
}

// Fills the item from Python and may run more than once on the same object. Each run replaces the
// octets, but an item with exported buffers is refused before anything changes.
int SecItem_init(PyObject *self, PyObject *args, PyObject *kwds) noexcept
{
    static const char *kwlist[] = {"data", "type", "ascii", nullptr};
    const char *data = nullptr;
    Py_ssize_t data_len = 0;
    int type = siBuffer;
    int ascii = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|z#ii:SecItem", const_cast<char **>(kwlist),
                                     &data, &data_len, &type, &ascii))
        return -1;

    // The arguments are parsed before the lock is taken, because converting the integers may run a
    // caller's __index__. The data pointer stays good meanwhile, since args and kwds keep the
    // object behind it alive.
    auto *s = as_secitem(self);
    // Readers hold the item's lock, or an export when they may let it go.
    CriticalSection locked(self);
    // Views of the current octets must stay valid: refuse to replace them.
    if (s->buffer_exports > 0) {
        PyErr_SetString(PyExc_BufferError, "cannot re-initialize SecItem: its buffer is exported");
        return -1;
    }
    // Only None or a missing argument gives a null pointer. b'' arrives as a non-null pointer with
    // length 0 and takes the copying path below, which keeps the type given. Here the type
    // argument is ignored and the type becomes siBuffer.
    if (data == nullptr) {
        clear_octets(s);
        s->item.type = siBuffer;
        s->type_value = siBuffer;
        s->kind = KindUserData;
        return 0;
    }
    if (!ascii)
        return SecItem_init_from_data(s, data, data_len, type, KindUserData);

    // The text is decoded into a separate item first, so input that does not decode leaves the
    // current octets in place.
    SecItemContents decoded;
    if (pem_or_base64_decode(decoded.get(), data, data_len) < 0)
        return -1;
    return SecItem_init_from_data(s, decoded->data, decoded->len, type, KindUserData);
}

// A buffer view holds a reference to its exporter, so a count above zero at this point means that
// a reference or a release went astray. A deallocator has no way to return an exception, so the
// error is printed and the object is freed all the same.
void SecItem_dealloc(PyObject *self) noexcept
{
    auto *s = as_secitem(self);
    if (s->buffer_exports > 0) {
        ExceptionAside pending;
        PyErr_SetString(PyExc_SystemError, "deallocated SecItem object has exported buffers");
        PyErr_Print();
    }
    // This must come before tp_free, because small and the pointer to any heap block are part of
    // the object being freed.
    clear_octets(s);
    Py_TYPE(self)->tp_free(self);
}

Py_ssize_t SecItem_length(PyObject *self) noexcept
{
    CriticalSection locked(self);
    return static_cast<Py_ssize_t>(as_secitem(self)->item.len);
}

/*
 * Octet i of self as bytes; i is read against the length as it is now, and
 * counted from the end when negative and from_end is set.
 */
PyObject *octet_at(PyObject *self, Py_ssize_t i, bool from_end = false) noexcept
{
    CriticalSection locked(self);
    const SECItem &item = as_secitem(self)->item;
    // The length is added at most once. With 5 octets, -1 becomes 4, while -6 becomes -1 and fails
    // the range check below.
    if (i < 0 && from_end)
        i += static_cast<Py_ssize_t>(item.len);
    if (i < 0 || i >= static_cast<Py_ssize_t>(item.len)) {
        // SecItem sets no tp_iter, so iterating over an item calls SecItem_sq_item with 0, 1, 2
        // and so on until this IndexError ends the loop; another exception type would escape to
        // the caller.
        PyErr_SetString(PyExc_IndexError, "SecItem index out of range");
        return nullptr;
    }
    return PyBytes_FromStringAndSize(reinterpret_cast<const char *>(item.data + i), 1);
}

PyObject *SecItem_sq_item(PyObject *self, Py_ssize_t i) noexcept
{
    // from_end stays off because PySequence_GetItem has already added the length to a negative
    // index. Adding it again would accept bad ones: with 5 octets, -7 arrives here as -2 and would
    // wrongly select octet 3.
    return octet_at(self, i);
}

/*
 * Converting the key may run Python code (__index__) that re-initialises
 * the item, so its length and octets are read only once the key is known.
 */
PyObject *SecItem_subscript(PyObject *self, PyObject *key) noexcept
{
    if (PyIndex_Check(key)) {
        // Passing IndexError makes an integer too large for Py_ssize_t raise instead of being
        // clipped. Since -1 is also a valid index, only PyErr_Occurred tells it from a failure.
        Py_ssize_t i = PyNumber_AsSsize_t(key, PyExc_IndexError);
        if (i == -1 && PyErr_Occurred())
            return nullptr;
        // The mapping slot receives the index untouched, so negative values are resolved in
        // octet_at, under the lock and against the current length.
        return octet_at(self, i, true);
    }
    if (PySlice_Check(key)) {
        Py_ssize_t start, stop, step;
        // Unpacking may call __index__ on the slice's bounds, so it is done before the lock; the
        // bounds are fitted to the length only afterwards.
        if (PySlice_Unpack(key, &start, &stop, &step) < 0)
            return nullptr;
        CriticalSection locked(self);
        const SECItem &item = as_secitem(self)->item;
        // Clips the bounds and returns how many octets they select. With 5 octets, [1:10:2]
        // becomes start 1, stop 5 and count 2, which picks octets 1 and 3. An empty item gives 0
        // and returns before its possibly null pointer is used.
        Py_ssize_t count = PySlice_AdjustIndices(static_cast<Py_ssize_t>(item.len), &start, &stop, step);
        if (count <= 0)
            return PyBytes_FromStringAndSize("", 0);
        const char *octets = reinterpret_cast<const char *>(item.data);
        if (step == 1)
            return PyBytes_FromStringAndSize(octets + start, count);
        // bytes are not tracked by the collector: allocating one runs no Python code
        PyRef result = PyRef::steal(PyBytes_FromStringAndSize(nullptr, count));
        if (!result)
            return nullptr;
        char *out = PyBytes_AS_STRING(result.get());
        // The loop is bounded by count rather than by stop, so it serves negative steps too:
        // [::-1] on 3 octets starts at 2 and reads 2, 1, 0.
        for (Py_ssize_t n = 0, i = start; n < count; ++n, i += step)
            out[n] = octets[i];
        return result.release();
    }
    return PyErr_Format(PyExc_TypeError, "SecItem indices must be integers, not %.200s",
                        Py_TYPE(key)->tp_name);
}

PyObject *SecItem_richcompare(PyObject *self, PyObject *other, int op) noexcept
{
    // Every operator raises for a foreign type, == and != included, so comparing an item with None
    // is a TypeError rather than False.
    if (!SecItem_Check(other)) {
        PyErr_SetString(PyExc_TypeError, "Bad type, must be SecItem");
        return nullptr;
    }
    CriticalSection locked(self, other);
    const SECItem &a = as_secitem(self)->item;
    const SECItem &b = as_secitem(other)->item;
    int sign;
    // Length decides first, then content, so the order is not the one bytes uses: the single octet
    // 02 sorts before 01 00. Type and kind take no part, and items with the same octets compare
    // equal whatever they stand for.
    if (a.len != b.len)
        sign = a.len < b.len ? -1 : 1;
    else if (a.data == nullptr || b.data == nullptr || a.len == 0)
        sign = 0;
    else
        sign = std::memcmp(a.data, b.data, a.len);
    Py_RETURN_RICHCOMPARE(sign, 0, op);
}

int SecItem_getbuffer(PyObject *self, Py_buffer *view, int flags) noexcept
{
    auto *s = as_secitem(self);
    CriticalSection locked(self);
    // The argument before flags is the read-only mark; 0 offers a writable view, so a write
    // through it changes the item's octets directly. On success the view also holds a reference to
    // self.
    if (PyBuffer_FillInfo(view, self, s->item.data, static_cast<Py_ssize_t>(s->item.len), 0,
                          flags) < 0)
        return -1;
    // Counted only once the view is filled, because a failed request is never released. While the
    // count is above zero SecItem_init refuses to run, which is what keeps the exported pointer
    // valid.
    s->buffer_exports++;
    return 0;
}

void SecItem_releasebuffer(PyObject *self, Py_buffer *) noexcept
{
    CriticalSection locked(self);
    // Must match one successful SecItem_getbuffer. The reference held by the view is dropped by
    // PyBuffer_Release, not here.
    as_secitem(self)->buffer_exports--;
}

/*
 * Holds an export of self's octets while a method renders them: renderers
 * create Python objects, a garbage collection may then run a finaliser, and
 * a finaliser that re-initialises the item would free the octets under the
 * renderer.  While the hold lasts, __init__ refuses with BufferError.
 */
class OctetsHold {
public:
    /* false with an exception set */
    bool acquire(PyObject *self) noexcept
    {
        self_ = self;
        return view_.acquire(self);
    }
    // Call only after acquire has returned true; before that self_ is null. The pointer is read
    // without the lock because the export already prevents the octets from being replaced.
    const SECItem *item() const noexcept { return SecItem_item(self_); }

private:
    PyObject *self_ = nullptr;
    BufferView view_;
};

/* ------------------------------------------------------------------ */
/* Attributes                                                          */
/* ------------------------------------------------------------------ */

PyObject *SecItem_get_type(PyObject *self, void *) noexcept
{
    CriticalSection locked(self);
    // Reports the int the item was given, which can differ from the enum value in item.type that
    // NSS reads.
    return PyLong_FromLong(SecItem_type_value(self));
}

PyObject *SecItem_get_len(PyObject *self, void *) noexcept
{
    CriticalSection locked(self);
    return PyLong_FromUnsignedLong(as_secitem(self)->item.len);
}

PyObject *SecItem_get_data(PyObject *self, void *) noexcept
{
    CriticalSection locked(self);
    const SECItem &item = as_secitem(self)->item;
    // A null pointer with a non-zero size would make PyBytes_FromStringAndSize return
    // uninitialised bytes, so a null item asks for size 0.
    return PyBytes_FromStringAndSize(reinterpret_cast<const char *>(item.data),
                                     item.data ? static_cast<Py_ssize_t>(item.len) : 0);
}

/* ------------------------------------------------------------------ */
/* Methods                                                             */
/* ------------------------------------------------------------------ */

/*
 * NSS breaks its output with CR LF every 64 characters: squeeze them out
 * of the NSS-allocated text in place, and return the length left.
 */
size_t strip_line_breaks(char *text) noexcept
{
    // The write position never passes the read position, so the text can be rewritten in place.
    // "QUJD", CR LF, "REVG" shrinks from 10 characters to 8, and the length returned is 8.
    char *out = text;
    for (const char *p = text; *p; ++p)
        if (*p != '\r' && *p != '\n')
            *out++ = *p;
    *out = '\0';
    return static_cast<size_t>(out - text);
}

PyObject *SecItem_to_base64(PyObject *self, PyObject *args, PyObject *kwds) noexcept
{
    static const char *kwlist[] = {"chars_per_line", "pem_type", nullptr};
    int chars_per_line = 64;
    const char *pem_type = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|is:to_base64", const_cast<char **>(kwlist),
                                     &chars_per_line, &pem_type))
        return nullptr;
    if (chars_per_line < 0) {
        PyErr_SetString(PyExc_ValueError, "chars_per_line must be >= 0");
        return nullptr;
    }

    // text is only a view into encoded, so encoded has to live until the last line has been built.
    PortString encoded;
    std::string_view text;
    SecItemHold hold;
    if (!hold.acquire(self))
        return nullptr;
    if (hold.item()->len > 0) {
        // NSS refuses an empty item; its encoding is the empty text anyway.
        encoded.reset(NSSBase64_EncodeItem(nullptr, nullptr, 0, hold.mutable_item()));
        if (!encoded)
            return set_error_from_nspr("unable to encode SECItem to base64");
        text = std::string_view(encoded.get(), strip_line_breaks(encoded.get()));
    }

    // The one case that returns a str instead of a list. For an empty item text is a null view of
    // size 0, which yields an empty str.
    if (pem_type == nullptr && chars_per_line == 0)
        return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    // Armour needs separate lines, so 0 together with pem_type falls back to 64. This also keeps
    // step from being 0 in the division below.
    if (chars_per_line == 0)
        chars_per_line = 64;

    size_t step = static_cast<size_t>(chars_per_line);
    // Rounds up so that a short last line is counted: 100 characters at 64 per line give (100 +
    // 63) / 64 = 2, and empty text gives 0.
    size_t n_chunks = (text.size() + step - 1) / step;
    size_t armour = pem_type ? 2 : 0;
    // The list is created at its final size, so the steps below must fill exactly n_chunks +
    // armour slots. Each PyList_SET_ITEM takes over the reference it is given. An early return is
    // fine with slots still null, as list deallocation accepts them.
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
        // The last piece takes what is left: 100 characters at 64 per line are cut into 64 and 36.
        size_t n = std::min(step, text.size() - pos);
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

PyObject *SecItem_format_lines(PyObject *self, PyObject *args, PyObject *kwds) noexcept
{
    int level = 0;
    if (!parse_format_lines_level(args, kwds, &level))
        return nullptr;
    OctetsHold hold;
    if (!hold.acquire(self))
        return nullptr;
    PyRef lines = PyRef::steal(PyList_New(0));
    if (!lines)
        return nullptr;
    const SECItem *item = hold.item();
    // Lines are appended to the list as they are made; if one fails, the partly filled list is
    // dropped with its PyRef.
    if (append_hex_block(lines.get(), level, "Data", item->data, item->len) < 0)
        return nullptr;
    return lines.release();
}

// Shared by to_hex and der_to_hex, whose format strings differ only in the method name shown in
// error messages. Both arguments are optional and left untouched when absent, so the caller must
// set defaults first. None for the separator comes back as a null pointer.
bool parse_hex_args(PyObject *args, PyObject *kwds, const char *format, int *octets_per_line,
                    const char **separator) noexcept
{
    static const char *kwlist[] = {"octets_per_line", "separator", nullptr};
    return PyArg_ParseTupleAndKeywords(args, kwds, format, const_cast<char **>(kwlist),
                                       octets_per_line, separator);
}

PyObject *SecItem_to_hex(PyObject *self, PyObject *args, PyObject *kwds) noexcept
{
    int octets_per_line = 0;
    const char *separator = HEX_SEPARATOR_DEFAULT;
    if (!parse_hex_args(args, kwds, "|iz:to_hex", &octets_per_line, &separator))
        return nullptr;
    // Taken after parsing, since converting octets_per_line may run Python code that
    // re-initialises the item, and the hold would make that fail.
    OctetsHold hold;
    if (!hold.acquire(self))
        return nullptr;
    const SECItem *item = hold.item();
    return octets_to_hex(item->data, item->len, octets_per_line, separator);
}

PyObject *SecItem_der_to_hex(PyObject *self, PyObject *args, PyObject *kwds) noexcept
{
    int octets_per_line = 0;
    const char *separator = HEX_SEPARATOR_DEFAULT;
    if (!parse_hex_args(args, kwds, "|iz:der_to_hex", &octets_per_line, &separator))
        return nullptr;
    OctetsHold hold;
    if (!hold.acquire(self))
        return nullptr;
    // One element with a one-octet tag: skip tag and length.  The encoded
    // length is not compared with what follows; only reading past the end
    // of the item is refused.
    const SECItem *item = hold.item();
    // The tag and the first length octet are both needed, so fewer than two octets cannot be an
    // element.
    if (item->data == nullptr || item->len < 2) {
        PyErr_SetString(PyExc_ValueError, "malformed ASN.1 DER data");
        return nullptr;
    }
    // Offset of the value, starting just past tag and length octet. For 04 03 61 62 63 it stays 2
    // and the result is 61:62:63.
    unsigned int start = 2;
    const unsigned char length_octet = item->data[1];
    if (length_octet & 0x80) {
        // With the high bit set, the low seven bits count the further length octets. 30 82 01 0A
        // has two of them, so start becomes 4. The largest possible value is 2 + 127 = 129, so the
        // sum cannot overflow.
        start += length_octet & 0x7f;
        // Keeps the unsigned item->len - start below from wrapping round. start equal to the
        // length is accepted and renders an empty value.
        if (start > item->len) {
            PyErr_SetString(PyExc_ValueError, "malformed ASN.1 DER data");
            return nullptr;
        }
    }
    return octets_to_hex(item->data + start, item->len - start, octets_per_line, separator);
}

/* str(SecItem): the rendering its kind selects. */
PyObject *SecItem_str(PyObject *self)
{
    OctetsHold hold;
    if (!hold.acquire(self))
        return nullptr;
    const SECItem *item = hold.item();
    // The kind is read while the hold is in place; as __init__ is refused meanwhile, it belongs to
    // the same octets that are rendered.
    switch (as_secitem(self)->kind) {
    case KindUserData:
        // Octets supplied from Python can be anything, so they are shown as hex without being
        // parsed.
        return octets_to_hex(item->data, item->len, 0, HEX_SEPARATOR_DEFAULT);
    case KindDerName: {
        // NSS may leave no code (or an old one) for a name it cannot decode.
        PORT_SetError(0);
        // The const_cast only satisfies the NSS prototype. NSS allocates the text, and text frees
        // it once the str has been made.
        PortString text(CERT_DerNameToAscii(const_cast<SECItem *>(item)));
        if (!text)
            return set_error_from_nspr_or(SEC_ERROR_BAD_DATA);
        return nss_text_to_str(text.get());
    }
    case KindAlgorithmOid:
        // An OID that NSS does not know still renders, as dotted decimal or else as hex, so being
        // unknown is not an error here.
        return oid_item_to_text(item);
    default:
        return der_item_to_str(item);
    }
}

PyObject *SecItem_get_integer(PyObject *self, PyObject *)
{
    OctetsHold hold;
    if (!hold.acquire(self))
        return nullptr;
    return integer_item_to_pylong(hold.item());
}

PyObject *SecItem_get_oid_sequence(PyObject *self, PyObject *args, PyObject *kwds)
{
    int repr_kind = AsString;
    if (!parse_repr_kind(args, kwds, "|i:get_oid_sequence", &repr_kind))
        return nullptr;
    OctetsHold hold;
    if (!hold.acquire(self))
        return nullptr;
    // An empty item raises ValueError before any decoding. The callee looks at repr_kind only as
    // it renders a member, and one member that fails discards the whole tuple.
    return oid_sequence_to_tuple(hold.item(), repr_kind);
}

/* ------------------------------------------------------------------ */
/* Tables                                                              */
/* ------------------------------------------------------------------ */

PyGetSetDef SecItem_getset[] = {
    {"type", entry<SecItem_get_type>, nullptr, "type -> int\n\nThe item type as given: an NSS SECItemType value, or any\n"
     "other int (handed to NSS as siBuffer).", nullptr},
    {"len", entry<SecItem_get_len>, nullptr, "len -> int\n\nThe number of octets.", nullptr},
    {"data", entry<SecItem_get_data>, nullptr, "data -> bytes\n\nA copy of the octets.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The functions that accept keywords have three parameters where PyCFunction has two, so their
// flags must include METH_KEYWORDS for the interpreter to pass the third. The null row ends the
// table.
PyMethodDef SecItem_methods[] = {
    {"to_base64", as_method(entry<SecItem_to_base64>),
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
    {"format_lines", as_method(entry<SecItem_format_lines>), METH_VARARGS | METH_KEYWORDS,
     PKWRAP_FORMAT_LINES_DOC_HEAD
     "Formats the object into a sequence of lines with indent level\n"
     "information: a Data label and the octets as hex lines.\n"},
    {"format", as_method(entry<format_method<SecItem_format_lines>>), METH_VARARGS | METH_KEYWORDS,
     PKWRAP_FORMAT_DOC},
    {"get_integer", as_method(entry<SecItem_get_integer>), METH_NOARGS,
     "get_integer() -> int\n\n"
     "The octets read as a big-endian two's-complement integer (no DER\n"
     "header); 0 for an empty item.\n"},
    {"to_hex", as_method(entry<SecItem_to_hex>), METH_VARARGS | METH_KEYWORDS,
     "to_hex(octets_per_line=0, separator=':') -> string or list of strings\n\n"
     ":Parameters:\n"
     "    octets_per_line : integer\n"
     "        octets per line; 0 or less returns one str, more a list of lines\n"
     "    separator : string or None\n"
     "        written after every octet except the last (None for none)\n\n"
     "The octets as lower-case hexadecimal digit pairs.\n"},
    {"der_to_hex", as_method(entry<SecItem_der_to_hex>), METH_VARARGS | METH_KEYWORDS,
     "der_to_hex(octets_per_line=0, separator=':') -> string or list of strings\n\n"
     ":Parameters:\n"
     "    octets_per_line : integer\n"
     "        octets per line; 0 or less returns one str, more a list of lines\n"
     "    separator : string or None\n"
     "        written after every octet except the last (None for none)\n\n"
     "Treats the octets as one DER element and renders the hex of its\n"
     "value, skipping the tag and length octets.\n"},
    {"get_oid_sequence", as_method(entry<SecItem_get_oid_sequence>), METH_VARARGS | METH_KEYWORDS,
     "get_oid_sequence(repr_kind=AsString) -> (obj, ...)\n\n"
     ":Parameters:\n"
     "    repr_kind : RepresentationKind constant\n"
     "        AsObject (SecItem), AsString (description), AsEnum (tag)\n"
     "        or AsDottedDecimal ('OID.n.n...')\n\n"
     "Decodes the octets as a DER SEQUENCE OF OBJECT IDENTIFIER and returns\n"
     "its members in order, each in the form repr_kind selects.\n"},
    {nullptr, nullptr, 0, nullptr},
};

// The slots are set by name on a zeroed struct because others lie between sq_length and sq_item;
// those stay null, so concatenation and repetition are not offered.
PySequenceMethods SecItem_as_sequence = [] {
    PySequenceMethods m{};
    m.sq_length = entry<SecItem_length>;
    m.sq_item = entry<SecItem_sq_item>;
    return m;
}();

// obj[key] uses this slot in preference to sq_item, which is how slices and unadjusted negative
// indices reach SecItem_subscript. The null third entry means items cannot be assigned or deleted
// by index.
PyMappingMethods SecItem_as_mapping = {entry<SecItem_length>, entry<SecItem_subscript>, nullptr};

// The two functions work as a pair: without the release function buffer_exports would never fall,
// and an item exported once could not be initialised again.
PyBufferProcs SecItem_as_buffer = {entry<SecItem_getbuffer>, entry<SecItem_releasebuffer>};

}  // namespace

PyTypeObject SecItemType = [] {
    PyTypeObject t = new_static_type("pkwrap.pkwrap.SecItem", sizeof(SecItemObject));
    t.tp_dealloc = entry<SecItem_dealloc>;
    t.tp_as_sequence = &SecItem_as_sequence;
    t.tp_as_mapping = &SecItem_as_mapping;
    t.tp_as_buffer = &SecItem_as_buffer;
    // Subclassing is allowed, which is why creation and deallocation go through tp_alloc and
    // tp_free of the actual type. There is no garbage collection flag: the object's own fields are
    // octets and numbers, with no references to other Python objects.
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
    t.tp_str = entry<SecItem_str>;
    t.tp_richcompare = entry<SecItem_richcompare>;
    t.tp_methods = SecItem_methods;
    t.tp_getset = SecItem_getset;
    t.tp_init = entry<SecItem_init>;
    t.tp_new = entry<SecItem_new>;
    return t;
}();

}  // namespace pkwrap
