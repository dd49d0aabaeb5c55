/*
 * der.cpp: rendering of single DER elements as text by their universal tag
 * (strings decoded, integers in decimal, OIDs named, times formatted,
 * SEQUENCE/SET as lists, anything else in hex), integer octets as Python
 * ints, the octet escaping of IA5-style strings and IP address text.
 *
 * Every length taken from the DER is checked against what is actually
 * present, in 64-bit arithmetic: hostile input ends with hex text or a clean
 * exception.  Nesting is bounded twice: by the interpreter's recursion limit
 * and by MAX_DER_DEPTH, since a raised recursion limit says nothing about
 * the C stack the walk runs on.
 */
#include "core/core.h"
#include "items/der.h"
#include "items/formatting.h"
#include "items/function_tables.h"
#include "items/hex.h"
#include "items/oid.h"
#include "items/sec_item.h"
#include "items/time.h"

#include <prnetdb.h>
#include <prtime.h>
#include <secder.h>

#include <array>
#include <optional>

namespace pkwrap {

namespace {

/*
 * Real-world DER (certificates, CMS, PKCS #12) nests a few dozen levels at
 * most; anything deeper is hostile, and the walk recurses on the C stack.
 */
constexpr int MAX_DER_DEPTH = 100;

/* ------------------------------------------------------------------ */
/* Headers                                                             */
/* ------------------------------------------------------------------ */

/*
 * The content of one element: after the identifier octet and the length
 * octets, to the end of the item (the length's value is not compared with
 * what is present).  False when the item has no valid header.  Only data
 * and len are read: the item's type may be any integer a caller gave.
 */
bool der_content(const SECItem *item, SECItem *content) noexcept
{
    if (item == nullptr || item->data == nullptr || item->len < 2)
        return false;
    uint64_t offset = 2;
    unsigned char l1 = item->data[1];
    if (l1 & 0x80)
        offset += l1 & 0x7f;
    if (offset > item->len)
        return false;
    content->type = siBuffer;
    content->data = item->data + offset;
    content->len = static_cast<unsigned int>(item->len - offset);
    return true;
}

PyObject *hex_of(const SECItem *item, int octets_per_line = 0, const char *separator = ":") noexcept
{
    return octets_to_hex(item->data, item->len, octets_per_line, separator);
}

/*
 * What a renderer that may have nothing to say returns: std::nullopt when
 * the element's header is malformed (the caller picks the fallback), else
 * the rendering -- a new reference, or an empty PyRef with the exception
 * set.
 */
using Rendered = std::optional<PyRef>;

Rendered no_result() noexcept { return std::nullopt; }
/* value is a new reference, or nullptr with the exception set */
Rendered rendered(PyObject *value) noexcept { return Rendered(PyRef::steal(value)); }

/* ------------------------------------------------------------------ */
/* Element renderers                                                   */
/* ------------------------------------------------------------------ */

Rendered der_boolean_to_text(const SECItem *item) noexcept
{
    SECItem content;
    if (!der_content(item, &content))
        return no_result();
    return rendered(PyUnicode_FromString(content.len > 0 && content.data[0] ? "True" : "False"));
}

Rendered der_integer_to_text(const SECItem *item) noexcept
{
    SECItem content;
    if (!der_content(item, &content))
        return no_result();
    return rendered(integer_item_to_text(&content));
}

/* None when there are no data octets. */
PyObject *der_bit_string_to_text(const SECItem *item) noexcept
{
    SECItem content;
    if (!der_content(item, &content) || content.len < 2)
        Py_RETURN_NONE;
    unsigned unused = content.data[0];
    PyRef hex = PyRef::steal(octets_to_hex(content.data + 1, content.len - 1, 0, ":"));
    if (!hex || unused == 0)
        return hex.release();
    return PyUnicode_FromFormat("%U(%u least significant bits unused)", hex.get(), unused);
}

Rendered der_octet_string_to_hex(const SECItem *item, int octets_per_line,
                                 const char *separator) noexcept
{
    SECItem content;
    if (!der_content(item, &content))
        return no_result();
    return rendered(octets_to_hex(content.data, content.len, octets_per_line, separator));
}

Rendered der_oid_to_text(const SECItem *item) noexcept
{
    SECItem content;
    if (!der_content(item, &content))
        return no_result();
    return rendered(oid_item_to_text(&content));
}

PyObject *der_utf8_string_to_text(const SECItem *item) noexcept
{
    SECItem content;
    if (!der_content(item, &content)) {
        PyErr_SetString(PyExc_ValueError, "malformed raw UTF-8 string buffer");
        return nullptr;
    }
    return PyUnicode_DecodeUTF8(reinterpret_cast<const char *>(content.data), content.len, "strict");
}

PyObject *der_ascii_string_to_text(const SECItem *item) noexcept
{
    SECItem content;
    if (!der_content(item, &content)) {
        PyErr_SetString(PyExc_ValueError, "malformed raw ascii string buffer");
        return nullptr;
    }
    return escape_octets(content.data, content.len);
}

PyObject *der_bmp_string_to_text(const SECItem *item) noexcept
{
    SECItem content;
    if (!der_content(item, &content)) {
        PyErr_SetString(PyExc_ValueError, "malformed raw ASN.1 BMP string buffer");
        return nullptr;
    }
    if (content.len % 2) {
        PyErr_SetString(PyExc_ValueError, "raw ASN.1 BMP string length must be multiple of 2");
        return nullptr;
    }
    int big_endian = 1;
    return PyUnicode_DecodeUTF16(reinterpret_cast<const char *>(content.data), content.len, "strict",
                                 &big_endian);
}

PyObject *der_universal_string_to_text(const SECItem *item) noexcept
{
    SECItem content;
    if (!der_content(item, &content)) {
        PyErr_SetString(PyExc_ValueError, "malformed raw ASN.1 Universal string buffer");
        return nullptr;
    }
    if (content.len % 4) {
        PyErr_SetString(PyExc_ValueError, "raw ASN.1 Universal string length must be multiple of 4");
        return nullptr;
    }
    int big_endian = 1;
    return PyUnicode_DecodeUTF32(reinterpret_cast<const char *>(content.data), content.len, "strict",
                                 &big_endian);
}

/*
 * DER_UTCTimeToTime and DER_GeneralizedTimeToTime take the time text only,
 * so the element's header is skipped first.  None for a time NSS cannot
 * read.
 */
PyObject *der_time_to_text(const SECItem *item,
                           SECStatus (*convert)(PRTime *, const SECItem *)) noexcept
{
    SECItem content;
    PRTime when = 0;
    if (!der_content(item, &content) || convert(&when, &content) != SECSuccess)
        Py_RETURN_NONE;
    return prtime_to_utc_text(when);
}

PyObject *der_sequence_to_list(const SECItem *item, int depth) noexcept;

/*
 * The renderer for a universal tag number.  OCTET STRING and unknown tags
 * use octets_per_line and separator.  depth is the element's nesting level,
 * passed on to the members of a SEQUENCE or SET.
 */
Rendered render_by_tag(const SECItem *item, unsigned tag, int octets_per_line,
                       const char *separator, int depth) noexcept
{
    switch (tag) {
    case SEC_ASN1_BOOLEAN:
        return der_boolean_to_text(item);
    case SEC_ASN1_INTEGER:
    case SEC_ASN1_ENUMERATED:
        return der_integer_to_text(item);
    case SEC_ASN1_BIT_STRING:
        return rendered(der_bit_string_to_text(item));
    case SEC_ASN1_OCTET_STRING:
        return der_octet_string_to_hex(item, octets_per_line, separator);
    case SEC_ASN1_NULL:
        return rendered(PyUnicode_FromString("(null)"));
    case SEC_ASN1_OBJECT_ID:
        return der_oid_to_text(item);
    case SEC_ASN1_UTF8_STRING:
        return rendered(der_utf8_string_to_text(item));
    case SEC_ASN1_SEQUENCE:
    case SEC_ASN1_SET:
        return rendered(der_sequence_to_list(item, depth));
    case SEC_ASN1_PRINTABLE_STRING:
    case SEC_ASN1_T61_STRING:
    case SEC_ASN1_IA5_STRING:
    case SEC_ASN1_VISIBLE_STRING:
        return rendered(der_ascii_string_to_text(item));
    case SEC_ASN1_UTC_TIME:
        return rendered(der_time_to_text(item, DER_UTCTimeToTime));
    case SEC_ASN1_GENERALIZED_TIME:
        return rendered(der_time_to_text(item, DER_GeneralizedTimeToTime));
    case SEC_ASN1_UNIVERSAL_STRING:
        return rendered(der_universal_string_to_text(item));
    case SEC_ASN1_BMP_STRING:
        return rendered(der_bmp_string_to_text(item));
    default:
        return rendered(hex_of(item, octets_per_line, separator));
    }
}

PyObject *context_specific_to_text(const SECItem *item, unsigned tag) noexcept
{
    SECItem content;
    if ((item->data[0] & SEC_ASN1_CONSTRUCTED) || !der_content(item, &content))
        return PyUnicode_FromFormat("[%u]", tag);
    PyRef hex = PyRef::steal(octets_to_hex(content.data, content.len, 0, ":"));
    if (!hex)
        return nullptr;
    return PyUnicode_FromFormat("[%u] %U", tag, hex.get());
}

/*
 * One element at nesting level depth (the outermost is 0): str, list or
 * None, or nullptr with the exception set.  RecursionError past
 * MAX_DER_DEPTH or the interpreter's limit, whichever comes first.
 */
PyObject *der_element_to_text(const SECItem *item, int depth) noexcept
{
    if (item == nullptr || item->data == nullptr || item->len == 0)
        return PyUnicode_FromString("(null)");
    if (depth >= MAX_DER_DEPTH) {
        PyErr_Format(PyExc_RecursionError, "DER nested deeper than %d levels", MAX_DER_DEPTH);
        return nullptr;
    }
    if (Py_EnterRecursiveCall(" while rendering nested DER"))
        return nullptr;
    unsigned char t = item->data[0];
    unsigned tag = t & SEC_ASN1_TAGNUM_MASK;
    PyObject *result;
    switch (t & SEC_ASN1_CLASS_MASK) {
    case SEC_ASN1_UNIVERSAL: {
        Rendered text = render_by_tag(item, tag, 0, ":", depth);
        // A malformed header renders as the element's octets.
        result = text ? text->release() : hex_of(item);
        break;
    }
    case SEC_ASN1_CONTEXT_SPECIFIC:
        result = context_specific_to_text(item, tag);
        break;
    default:
        result = hex_of(item);
        break;
    }
    Py_LeaveRecursiveCall();
    return result;
}

/*
 * Walks the members of a SEQUENCE or SET at nesting level depth.  Each
 * member's size comes from its own length octets; a member claiming more
 * than remains is rendered from what remains, and the walk ends there.
 */
PyObject *der_sequence_to_list(const SECItem *item, int depth) noexcept
{
    if (!(item->data[0] & SEC_ASN1_CONSTRUCTED))
        return hex_of(item);
    SECItem content;
    if (!der_content(item, &content))
        Py_RETURN_NONE;
    PyRef list = PyRef::steal(PyList_New(0));
    if (!list || content.len < 2)
        return list.release();

    const unsigned char *p = content.data;
    uint64_t remaining = content.len;
    while (remaining >= 2) {
        uint64_t size;
        unsigned char m = p[1];
        if (m & 0x80) {
            unsigned k = m & 0x7f;
            if (k > 4 || 2 + static_cast<uint64_t>(k) > remaining)
                break;
            uint64_t length = 0;
            for (unsigned i = 0; i < k; ++i)
                length = (length << 8) | p[2 + i];
            size = 2 + k + length;
        } else {
            size = 2 + static_cast<uint64_t>(m);
        }
        bool last = size >= remaining;
        SECItem member{siBuffer, const_cast<unsigned char *>(p),
                       static_cast<unsigned int>(last ? remaining : size)};
        PyRef text = PyRef::steal(der_element_to_text(&member, depth + 1));
        if (!text || PyList_Append(list.get(), text.get()) < 0)
            return nullptr;
        // A single octet left after a member is ignored.
        if (last || remaining == size + 1)
            break;
        p += size;
        remaining -= size;
    }
    return list.release();
}

/* ------------------------------------------------------------------ */
/* Octet escapes                                                       */
/* ------------------------------------------------------------------ */

using EscapeTable = std::array<std::array<char, 5>, 256>;  /* NUL-terminated texts */

constexpr EscapeTable make_escape_table() noexcept
{
    EscapeTable table{};
    constexpr char hex[] = "0123456789ABCDEF";
    constexpr char controls[] = "abtnvfr";  /* 0x07 .. 0x0D */
    for (unsigned c = 0; c < 256; ++c) {
        auto &e = table[c];
        if (c >= 0x07 && c <= 0x0d) {
            e = {'\\', controls[c - 0x07], 0, 0, 0};
        } else if (c == '"' || c == '\'' || c == '?' || c == '\\') {
            e = {'\\', static_cast<char>(c), 0, 0, 0};
        } else if (c < 0x20 || c >= 0x7f) {
            e = {'\\', 'x', hex[c >> 4], hex[c & 0xf], 0};
        } else {
            e = {static_cast<char>(c), 0, 0, 0, 0};
        }
    }
    return table;
}

constexpr EscapeTable escape_table = make_escape_table();

}  // namespace

/* ------------------------------------------------------------------ */
/* Shared renderers                                                    */
/* ------------------------------------------------------------------ */

PyObject *escape_octets(const unsigned char *data, Py_ssize_t len)
{
    Py_ssize_t total = 0;
    for (Py_ssize_t i = 0; i < len; ++i)
        total += static_cast<Py_ssize_t>(std::strlen(escape_table[data[i]].data()));
    PyObject *text = PyUnicode_New(total, 127);
    if (text == nullptr)
        return nullptr;
    char *out = reinterpret_cast<char *>(PyUnicode_1BYTE_DATA(text));
    for (Py_ssize_t i = 0; i < len; ++i)
        for (const char *e = escape_table[data[i]].data(); *e; ++e)
            *out++ = *e;
    return text;
}

PyObject *integer_item_to_pylong(const SECItem *item)
{
    if (item == nullptr || item->data == nullptr || item->len == 0)
        return PyLong_FromLong(0);
    return _PyLong_FromByteArray(item->data, item->len, /*little_endian=*/0, /*is_signed=*/1);
}

PyObject *integer_item_to_text(const SECItem *item)
{
    PyRef value = PyRef::steal(integer_item_to_pylong(item));
    if (!value)
        return nullptr;
    return int_to_text(value.get());
}

namespace {

/* Whether the error set is the interpreter's refusal of a long int-to-str conversion. */
bool refused_as_too_long() noexcept
{
    // int's str() raises ValueError for nothing else.
    if (!PyErr_ExceptionMatches(PyExc_ValueError))
        return false;
    PyErr_Clear();
    return true;
}

}  // namespace

PyObject *int_to_text(PyObject *value)
{
    PyObject *text = PyObject_Str(value);
    if (text == nullptr && refused_as_too_long())
        return PyNumber_ToBase(value, 16);
    return text;
}

PyObject *int_to_decimal_and_hex(PyObject *shown, PyObject *value)
{
    PyRef hex = PyRef::steal(PyNumber_ToBase(value, 16));
    if (!hex)
        return nullptr;
    PyRef decimal = PyRef::steal(PyObject_Str(shown));
    if (!decimal)
        return refused_as_too_long() ? hex.release() : nullptr;
    return PyUnicode_FromFormat("%U (%U)", decimal.get(), hex.get());
}

PyObject *ip_address_to_text(const unsigned char *data, Py_ssize_t len)
{
    PRNetAddr addr;
    std::memset(&addr, 0, sizeof addr);
    if (len == 4) {
        addr.inet.family = PR_AF_INET;
        std::memcpy(&addr.inet.ip, data, 4);
    } else if (len == 16) {
        addr.ipv6.family = PR_AF_INET6;
        std::memcpy(&addr.ipv6.ip, data, 16);
        if (PR_IsNetAddrType(&addr, PR_IpAddrV4Mapped)) {
            std::memset(&addr, 0, sizeof addr);
            addr.inet.family = PR_AF_INET;
            std::memcpy(&addr.inet.ip, data + 12, 4);
        }
    } else {
        return octets_to_hex(data, len, 0, ":");
    }
    char text[1024];
    if (PR_NetAddrToString(&addr, text, sizeof text) != PR_SUCCESS)
        return octets_to_hex(data, len, 0, ":");
    return PyUnicode_FromString(text);
}

bool ItemSnapshot::take(const SECItem *item) noexcept
{
    bool empty = item == nullptr || item->data == nullptr;
    copy_ = PyRef::steal(PyBytes_FromStringAndSize(
        empty ? nullptr : reinterpret_cast<const char *>(item->data),
        empty ? 0 : static_cast<Py_ssize_t>(item->len)));
    if (!copy_)
        return false;
    item_.type = siBuffer;
    item_.data = reinterpret_cast<unsigned char *>(PyBytes_AS_STRING(copy_.get()));
    item_.len = static_cast<unsigned int>(PyBytes_GET_SIZE(copy_.get()));
    return true;
}

PyObject *der_item_to_text(const SECItem *item)
{
    ItemSnapshot snapshot;
    if (!snapshot.take(item))
        return nullptr;
    return der_element_to_text(snapshot.get(), 0);
}

PyObject *der_item_to_str(const SECItem *item)
{
    ItemSnapshot snapshot;
    if (!snapshot.take(item))
        return nullptr;
    PyRef text = PyRef::steal(der_element_to_text(snapshot.get(), 0));
    if (!text)
        return nullptr;
    if (PyUnicode_Check(text.get()))
        return text.release();
    if (text.get() == Py_None)
        return hex_of(snapshot.get());
    return PyObject_Str(text.get());
}

/* ------------------------------------------------------------------ */
/* Module functions                                                    */
/* ------------------------------------------------------------------ */

namespace {

PyObject *py_der_universal_secitem_fmt_lines(PyObject *, PyObject *args, PyObject *kwds) noexcept
{
    static const char *kwlist[] = {"sec_item", "level", "octets_per_line", "separator", nullptr};
    PyObject *py_item = nullptr;
    int level = 0;
    int octets_per_line = OCTETS_PER_LINE_DEFAULT;
    const char *separator = HEX_SEPARATOR_DEFAULT;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O!|iiz:der_universal_secitem_fmt_lines",
                                     const_cast<char **>(kwlist), &SecItemType, &py_item, &level,
                                     &octets_per_line, &separator))
        return nullptr;
    if (!check_format_level(level))
        return nullptr;
    // A copy of the octets as they are now: the walk runs Python code, which
    // may re-initialise the item.
    ItemSnapshot snapshot;
    {
        SecItemHold held;
        if (!held.acquire(py_item) || !snapshot.take(held.item()))
            return nullptr;
    }
    const SECItem *item = snapshot.get();

    PyRef lines = PyRef::steal(PyList_New(0));
    if (!lines)
        return nullptr;
    // The class bits are ignored here: only the tag number selects.
    Rendered result = item->len == 0 ? rendered(PyUnicode_FromString("(null)"))
                                     : render_by_tag(item, item->data[0] & SEC_ASN1_TAGNUM_MASK,
                                                     octets_per_line, separator, 0);
    if (!result)  // a malformed header: nothing to show
        return lines.release();
    if (!*result)
        return nullptr;
    PyObject *value = result->get();
    if (!PyList_Check(value)) {
        if (append_line(lines.get(), build_line_tuple(level, nullptr, value)) < 0)
            return nullptr;
        return lines.release();
    }
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(value); ++i) {
        PyRef member = PyRef::borrow(PyList_GET_ITEM(value, i));
        if (append_line(lines.get(), build_line_tuple(level, nullptr, member.get())) < 0)
            return nullptr;
    }
    return lines.release();
}

}  // namespace

PyMethodDef der_methods[] = {
    {"der_universal_secitem_fmt_lines", as_method(entry<py_der_universal_secitem_fmt_lines>),
     METH_VARARGS | METH_KEYWORDS,
     "der_universal_secitem_fmt_lines(sec_item, level=0, octets_per_line=16, separator=':') -> [(level, string),...]\n\n"
     ":Parameters:\n"
     "    sec_item : SecItem\n"
     "        one DER element: identifier, length and content\n"
     "    level : int\n"
     "        the indentation level of the lines\n"
     "    octets_per_line : int\n"
     "        octets per hex line for OCTET STRING and unknown tags (0: one line)\n"
     "    separator : str or None\n"
     "        text between hex octets\n\n"
     "Renders a DER element by its tag number as line tuples: strings\n"
     "decoded, integers in decimal, OIDs by name, times in UTC, a SEQUENCE\n"
     "or SET one line per member, anything else in hex.\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace pkwrap
