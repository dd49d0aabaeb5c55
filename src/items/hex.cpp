/*
 * hex.cpp: octets as hexadecimal text and back.  octets_to_hex is the one
 * renderer through which the whole module prints octets (key components,
 * digests, serial numbers, extension values), so its output -- lower-case
 * digit pairs, the separator after every octet but the last, the cutting
 * into lines -- is what every format_lines() shows.  Also the MD5/SHA1
 * fingerprint lines and the module functions data_to_hex, read_hex and
 * fingerprint_format_lines.
 */
#include "items/hex.h"

#include "core/args.h"
#include "core/entry.h"
#include "core/errors.h"
#include "core/pyref.h"
#include "core/state.h"
#include "items/formatting.h"
#include "items/function_tables.h"
#include "items/item_params.h"

#include <hasht.h>
#include <pk11pub.h>
#include <secoidt.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace pkwrap {

namespace {

/* ------------------------------------------------------------------ */
/* Octets to text                                                      */
/* ------------------------------------------------------------------ */

/* The two lower-case digits of every octet value, high nibble first. */
constexpr std::array<char, 512> hex_pairs = [] {
    constexpr char digits[] = "0123456789abcdef";
    std::array<char, 512> t{};
    for (int i = 0; i < 256; ++i) {
        t[2 * i] = digits[i >> 4];
        t[2 * i + 1] = digits[i & 0xf];
    }
    return t;
}();

inline char *put_pair(char *out, unsigned char octet) noexcept
{
    out[0] = hex_pairs[2 * octet];
    out[1] = hex_pairs[2 * octet + 1];
    return out + 2;
}

/*
 * Writes n octets (n > 0) as digit pairs with sep after each of them but
 * the last, and after the last too when sep_after_last.  The common
 * separators (none, one character) get loops of their own: this runs
 * once per octet of every rendering.
 */
void write_hex(char *out, const unsigned char *data, Py_ssize_t n, std::string_view sep,
               bool sep_after_last) noexcept
{
    const Py_ssize_t last = n - 1;
    if (sep.empty()) {
        for (Py_ssize_t i = 0; i < n; ++i)
            out = put_pair(out, data[i]);
        return;
    }
    if (sep.size() == 1) {
        const char c = sep[0];
        for (Py_ssize_t i = 0; i < last; ++i) {
            out = put_pair(out, data[i]);
            *out++ = c;
        }
        out = put_pair(out, data[last]);
        if (sep_after_last)
            *out = c;
        return;
    }
    for (Py_ssize_t i = 0; i < last; ++i) {
        out = put_pair(out, data[i]);
        std::memcpy(out, sep.data(), sep.size());
        out += sep.size();
    }
    out = put_pair(out, data[last]);
    if (sep_after_last)
        std::memcpy(out, sep.data(), sep.size());
}

bool is_ascii(std::string_view s) noexcept
{
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

/*
 * One str of n octets.  An ASCII separator (the usual case) lets the
 * digits go straight into the str's own one-byte storage; any other is
 * UTF-8 and goes through a scratch buffer and the decoder.
 */
PyObject *hex_string(const unsigned char *data, Py_ssize_t n, std::string_view sep, bool ascii_sep,
                     bool sep_after_last) noexcept
{
    if (n == 0)
        return PyUnicode_New(0, 0);
    const Py_ssize_t sep_len = static_cast<Py_ssize_t>(sep.size());
    const Py_ssize_t n_seps = sep_after_last ? n : n - 1;
    Py_ssize_t size, sep_total;
    if (__builtin_mul_overflow(n, Py_ssize_t{2}, &size) ||
        __builtin_mul_overflow(n_seps, sep_len, &sep_total) ||
        __builtin_add_overflow(size, sep_total, &size))
        return PyErr_NoMemory();

    if (ascii_sep) {
        PyObject *text = PyUnicode_New(size, 127);
        if (text == nullptr)
            return nullptr;
        write_hex(reinterpret_cast<char *>(PyUnicode_1BYTE_DATA(text)), data, n, sep, sep_after_last);
        return text;
    }
    PyMemPtr<char> scratch(static_cast<char *>(PyMem_Malloc(static_cast<size_t>(size))));
    if (!scratch)
        return PyErr_NoMemory();
    write_hex(scratch.get(), data, n, sep, sep_after_last);
    return PyUnicode_DecodeUTF8(scratch.get(), size, nullptr);
}

}  // namespace

extern "C" PyObject *octets_to_hex(const unsigned char *data, Py_ssize_t data_len,
                                   int octets_per_line, const char *separator) noexcept
{
    if (data_len < 0) {
        PyErr_SetString(PyExc_ValueError, "octet count must not be negative");
        return nullptr;
    }
    std::string_view sep = separator ? std::string_view(separator) : std::string_view();
    const bool ascii_sep = is_ascii(sep);

    if (octets_per_line <= 0)
        return hex_string(data, data_len, sep, ascii_sep, false);

    const Py_ssize_t per_line = octets_per_line;
    const Py_ssize_t n_lines = data_len / per_line + (data_len % per_line != 0);
    PyRef lines = PyRef::steal(PyList_New(n_lines));
    if (!lines)
        return nullptr;
    for (Py_ssize_t j = 0; j < n_lines; ++j) {
        const Py_ssize_t start = j * per_line;
        const Py_ssize_t count = std::min(per_line, data_len - start);
        // Every line but the last ends with the separator: the rule is
        // "after every octet of the whole input except its last".
        PyObject *line = hex_string(data + start, count, sep, ascii_sep, j + 1 < n_lines);
        if (line == nullptr)
            return nullptr;
        PyList_SET_ITEM(lines.get(), j, line);
    }
    return lines.release();
}

extern "C" PyObject *buffer_to_hex(PyObject *obj, int octets_per_line, const char *separator) noexcept
{
    if (!PyObject_CheckBuffer(obj)) {
        PyErr_SetString(PyExc_TypeError, "object must support the buffer protocol");
        return nullptr;
    }
    BufferView view;
    if (!view.acquire(obj))
        return nullptr;
    return octets_to_hex(view.data(), view.size(), octets_per_line, separator);
}

int append_hex_lines(PyObject *lines, int level, const unsigned char *data, Py_ssize_t len) noexcept
{
    if (LineText *text = LineText::of(lines)) {
        // The lines octets_to_hex would make, written in place.
        constexpr Py_ssize_t per_line = OCTETS_PER_LINE_DEFAULT;
        const std::string_view sep = HEX_SEPARATOR_DEFAULT;
        for (Py_ssize_t start = 0; start < len; start += per_line) {
            const Py_ssize_t count = std::min(per_line, len - start);
            const bool more = start + count < len;
            const size_t size = static_cast<size_t>(count) * (2 + sep.size()) - (more ? 0 : sep.size());
            char *out = text->add_space(level, size);
            if (out == nullptr)
                return -1;
            write_hex(out, data + start, count, sep, more);
        }
        return 0;
    }
    PyRef hex = PyRef::steal(octets_to_hex(data, len, OCTETS_PER_LINE_DEFAULT, HEX_SEPARATOR_DEFAULT));
    if (!hex)
        return -1;
    Py_ssize_t n = PyList_GET_SIZE(hex.get());
    for (Py_ssize_t i = 0; i < n; ++i)
        if (append_line(lines, build_line_tuple(level, nullptr, PyList_GET_ITEM(hex.get(), i))) < 0)
            return -1;
    return 0;
}

int append_hex_block(PyObject *lines, int level, const char *label, const unsigned char *data,
                     Py_ssize_t len) noexcept
{
    if (add_line(lines, level, label, nullptr) < 0)
        return -1;
    return append_hex_lines(lines, level + 1, data, len);
}

/* ------------------------------------------------------------------ */
/* Fingerprints                                                        */
/* ------------------------------------------------------------------ */

bool compute_fingerprints(const unsigned char *data, Py_ssize_t len, Fingerprints *out) noexcept
{
    // PK11_HashBuf counts the input in a signed 32-bit int.
    if (len > INT32_MAX) {
        PyErr_Format(PyExc_OverflowError, "%zd octets are too many to digest at once", len);
        return false;
    }
    const auto n = static_cast<PRInt32>(len);
    if (PK11_HashBuf(SEC_OID_MD5, out->md5, data, n) != SECSuccess ||
        PK11_HashBuf(SEC_OID_SHA1, out->sha1, data, n) != SECSuccess) {
        set_error_from_nspr();
        return false;
    }
    return true;
}

int append_fingerprint_lines(PyObject *lines, int level, const Fingerprints &digests) noexcept
{
    if (add_line(lines, level, "Fingerprint (MD5)", nullptr) < 0 ||
        append_hex_lines(lines, level + 1, digests.md5, MD5_LENGTH) < 0 ||
        add_line(lines, level, "Fingerprint (SHA1)", nullptr) < 0 ||
        append_hex_lines(lines, level + 1, digests.sha1, SHA1_LENGTH) < 0)
        return -1;
    return 0;
}

PyObject *fingerprint_lines(const unsigned char *data, Py_ssize_t len, int level) noexcept
{
    Fingerprints digests;
    if (!compute_fingerprints(data, len, &digests))
        return nullptr;
    PyRef lines = PyRef::steal(PyList_New(0));
    if (!lines || append_fingerprint_lines(lines.get(), level, digests) < 0)
        return nullptr;
    return lines.release();
}

/* ------------------------------------------------------------------ */
/* Text to octets                                                      */
/* ------------------------------------------------------------------ */

namespace {

/* Digit value of every byte, -1 for anything that is not an ASCII hex digit. */
constexpr std::array<signed char, 256> hex_values = [] {
    std::array<signed char, 256> t{};
    for (auto &v : t)
        v = -1;
    for (int i = 0; i < 10; ++i)
        t['0' + i] = static_cast<signed char>(i);
    for (int i = 0; i < 6; ++i) {
        t['a' + i] = static_cast<signed char>(10 + i);
        t['A' + i] = static_cast<signed char>(10 + i);
    }
    return t;
}();

/*
 * What each byte means at the start of an octet, for one set of
 * separators: its digit value, Separator, MaybeWide (a byte that may start
 * a non-ASCII separator) or -1 (any other byte, as in hex_values).  A
 * separator wins over a digit there, since runs of separators are skipped
 * before an octet is read; the second digit of a pair is read with
 * hex_values alone.  Non-ASCII
 * separators are matched as whole UTF-8 sequences of the separator text,
 * so that each matches only itself and never the first byte of some other
 * character.  Nothing is allocated: the separators are read from the
 * caller's text.
 */
class SeparatorSet {
public:
    static constexpr signed char Separator = 16, MaybeWide = 17;

    explicit SeparatorSet(std::string_view seps) noexcept : seps_(seps), lead_(hex_values)
    {
        for (size_t i = 0; i < seps.size();) {
            const size_t n = sequence_length(i);
            const unsigned char c = static_cast<unsigned char>(seps[i]);
            lead_[c] = n == 1 ? Separator : MaybeWide;
            i += n;
        }
    }
    signed char lead(unsigned char c) const noexcept { return lead_[c]; }
    /* the length of the non-ASCII separator at p, 0 when there is none */
    size_t wide_match(const unsigned char *p, const unsigned char *end) const noexcept
    {
        const size_t rest = static_cast<size_t>(end - p);
        for (size_t i = 0; i < seps_.size();) {
            const size_t n = sequence_length(i);
            if (n > 1 && n <= rest && std::memcmp(p, seps_.data() + i, n) == 0)
                return n;
            i += n;
        }
        return 0;
    }

private:
    /* the length of the UTF-8 sequence starting at seps_[i], cut at the end */
    size_t sequence_length(size_t i) const noexcept
    {
        const unsigned char c = static_cast<unsigned char>(seps_[i]);
        const size_t n = c < 0x80 ? 1 : c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : 2;
        return std::min(n, seps_.size() - i);
    }

    std::string_view seps_;
    std::array<signed char, 256> lead_;
};

/*
 * The parsing loop, kept apart from everything Python so that the output
 * pointer stays in a register.  The input is NUL-terminated at end and a
 * NUL is neither a separator nor a digit, so p[1] can be read whenever
 * p < end, and the end is tested only off the common path of a digit pair
 * or a separator.  Returns nullptr when the whole input was read, else the
 * first character that is neither a separator nor the start of a digit
 * pair.
 */
const unsigned char *decode_hex(const unsigned char *p, const unsigned char *const end,
                                const SeparatorSet &seps, unsigned char *__restrict out,
                                unsigned char **out_end) noexcept
{
    const unsigned char *bad = nullptr;
    for (;;) {
        const signed char lead = seps.lead(p[0]);
        if (static_cast<unsigned char>(lead) < 16) {
            const int low = hex_values[p[1]];
            if (low >= 0) {
                *out++ = static_cast<unsigned char>((lead << 4) | low);
                p += 2;
                // The common text puts one separator between pairs.
                if (seps.lead(p[0]) == SeparatorSet::Separator)
                    ++p;
                continue;
            }
        } else if (lead == SeparatorSet::Separator) {
            ++p;
            continue;
        }
        if (p >= end)
            break;
        if (lead == SeparatorSet::MaybeWide) {
            if (size_t n = seps.wide_match(p, end)) {
                p += n;
                continue;
            }
        }
        // 'x' is no digit: an optional 0x / 0X before the octet lands here
        // (only '0' has the value 0).
        const bool prefix = lead == 0 && (p[1] | 0x20) == 'x';
        if (!prefix || end - (p + 2) < 2) {
            bad = prefix ? p + 2 : p;
            break;
        }
        p += 2;
        const int high = hex_values[p[0]];
        const int low = hex_values[p[1]];
        if ((high | low) < 0) {
            bad = p;
            break;
        }
        *out++ = static_cast<unsigned char>((high << 4) | low);
        p += 2;
    }
    *out_end = out;
    return bad;
}

PyObject *invalid_hex(const char *input, const char *p) noexcept
{
    // PyErr_Format knows no %td: the ptrdiff_t offset goes out as %zd.
    return PyErr_Format(PyExc_ValueError, "invalid hexadecimal string beginning at offset %zd \"%s\"",
                        static_cast<Py_ssize_t>(p - input), p);
}

}  // namespace

PyObject *read_hex(const char *input, Py_ssize_t len, std::string_view separators) noexcept
{
    SeparatorSet seps(separators);
    // Every octet takes at least two characters of input.
    PyRef result = PyRef::steal(PyBytes_FromStringAndSize(nullptr, len / 2));
    if (!result)
        return nullptr;
    unsigned char *const out = reinterpret_cast<unsigned char *>(PyBytes_AS_STRING(result.get()));
    unsigned char *out_end = out;

    const auto *begin = reinterpret_cast<const unsigned char *>(input);
    const unsigned char *const end = begin + len;
    const unsigned char *stop = decode_hex(begin, end, seps, out, &out_end);
    if (stop != nullptr)
        return invalid_hex(input, reinterpret_cast<const char *>(stop));

    PyObject *bytes = result.release();
    if (_PyBytes_Resize(&bytes, out_end - out) < 0)
        return nullptr;
    return bytes;
}

/* ------------------------------------------------------------------ */
/* Module functions                                                    */
/* ------------------------------------------------------------------ */

namespace {

PyObject *py_data_to_hex(PyObject *, PyObject *args, PyObject *kwds) noexcept
{
    static const char *kwlist[] = {"data", "octets_per_line", "separator", nullptr};
    PyObject *data = nullptr;
    int octets_per_line = 0;
    const char *separator = HEX_SEPARATOR_DEFAULT;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O|iz:cert_data_to_hex", const_cast<char **>(kwlist),
                                     &data, &octets_per_line, &separator))
        return nullptr;
    return buffer_to_hex(data, octets_per_line, separator);
}

constexpr std::string_view READ_HEX_SEPARATORS_DEFAULT = " ,:\t\n";

PyObject *py_read_hex(PyObject *, PyObject *args, PyObject *kwds) noexcept
{
    static const char *kwlist[] = {"input", "separators", nullptr};
    const char *input = nullptr;
    const char *separators = READ_HEX_SEPARATORS_DEFAULT.data();
    // "s" refuses a str with a NUL inside, so strlen is the whole input.
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "s|s:read_hex", const_cast<char **>(kwlist), &input,
                                     &separators))
        return nullptr;
    return read_hex(input, static_cast<Py_ssize_t>(std::strlen(input)), separators);
}

/* The UTF-8 of a str argument, when it is one and holds no NUL. */
std::optional<std::string_view> plain_text(PyObject *arg) noexcept
{
    if (!PyUnicode_Check(arg))
        return std::nullopt;
    Py_ssize_t len = 0;
    const char *text = PyUnicode_AsUTF8AndSize(arg, &len);
    if (text == nullptr) {
        PyErr_Clear();  // the generic parser raises it again
        return std::nullopt;
    }
    return std::string_view(text, static_cast<size_t>(len));
}

/*
 * read_hex as it is called in loops: one or two str arguments, read
 * without the generic parser or a scan for NULs.  A NUL in the input is
 * neither a digit nor a separator, so it stops the decoding; only then is
 * the input searched for one, and the call handed to the generic parser,
 * whose "embedded null character" it is.
 */
PyObject *py_read_hex_fast(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                           PyObject *kwnames) noexcept
{
    if (kwnames != nullptr || nargs < 1 || nargs > 2)
        return generic_call<py_read_hex>(self, args, nargs, kwnames);
    std::optional<std::string_view> input = plain_text(args[0]);
    std::optional<std::string_view> separators =
        nargs == 2 ? plain_text(args[1]) : std::optional(READ_HEX_SEPARATORS_DEFAULT);
    if (!input || !separators ||
        separators->find('\0') != std::string_view::npos)
        return generic_call<py_read_hex>(self, args, nargs, kwnames);
    PyObject *result =
        read_hex(input->data(), static_cast<Py_ssize_t>(input->size()), *separators);
    if (result == nullptr && input->find('\0') != std::string_view::npos) {
        PyErr_Clear();
        return generic_call<py_read_hex>(self, args, nargs, kwnames);
    }
    return result;
}

PyObject *py_fingerprint_format_lines(PyObject *, PyObject *args, PyObject *kwds) noexcept
{
    static const char *kwlist[] = {"data", "level", nullptr};
    SecItemParam *raw = nullptr;
    int level = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O&|i:fingerprint_format_lines",
                                     const_cast<char **>(kwlist), secitem_or_buffer_param, &raw,
                                     &level))
        return nullptr;  // the parser has released what the converter took
    SecItemParamPtr param(raw);
    if (!check_format_level(level))
        return nullptr;
    return fingerprint_lines(param->item.data, param->item.len, level);
}

}  // namespace

/* ------------------------------------------------------------------ */
/* Tables                                                              */
/* ------------------------------------------------------------------ */

/*
 * Two tables: the module lists base64_to_binary and read_der_from_file
 * (file_input_methods) between them, where they have always been.
 */
PyMethodDef hex_methods[] = {
    {"data_to_hex", as_method(entry<py_data_to_hex>), METH_VARARGS | METH_KEYWORDS,
     "data_to_hex(data, octets_per_line=0, separator=':') -> string or list of strings\n\n"
     ":Parameters:\n"
     "    data : buffer\n"
     "        the octets, any object supporting the buffer protocol\n"
     "    octets_per_line : int\n"
     "        octets per line; 0 or less returns one str, more a list of lines\n"
     "    separator : str or None\n"
     "        written after every octet except the last (None for none)\n\n"
     "Renders octets as lower-case hexadecimal digit pairs.  When cut into\n"
     "lines, every line but the last ends with the separator.\n"},
    {"read_hex", as_method(entry<py_read_hex_fast>), METH_FASTCALL | METH_KEYWORDS,
     "read_hex(input, separators=\" ,:\\t\\n\") -> bytes\n\n"
     ":Parameters:\n"
     "    input : str\n"
     "        hexadecimal digit pairs, either case, each optionally preceded\n"
     "        by 0x, with separators between the pairs\n"
     "    separators : str\n"
     "        the characters accepted between pairs (\"\" for none)\n\n"
     "Parses hexadecimal text into octets; the reverse of data_to_hex().\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyMethodDef hex_fingerprint_methods[] = {
    {"fingerprint_format_lines", as_method(entry<py_fingerprint_format_lines>),
     METH_VARARGS | METH_KEYWORDS,
     "fingerprint_format_lines(data, level=0) -> [(level, string),...]\n\n"
     ":Parameters:\n"
     "    data : SecItem or buffer\n"
     "        the octets to digest, usually a DER certificate\n"
     "    level : int\n"
     "        the indentation level of the labels\n\n"
     "Line tuples showing the MD5 and SHA1 digests of data as hex blocks.\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace pkwrap
