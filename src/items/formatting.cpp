/*
 * formatting.cpp: the line formatting framework.  Objects describe
 * themselves as line tuples, (level,), (level, text) or
 * (level, label, value); indented_format lays those out as one text with
 * the values of neighbouring label lines aligned.  Also the shared body of
 * every format() and str(), and the module functions indented_format and
 * make_line_fmt_tuples.  The same lines go into a LineText for str() and
 * format(), laid out by the same rules without a tuple per line, and each
 * type's renderer serves both.
 */
#include "items/formatting.h"

#include "core/args.h"
#include "core/entry.h"
#include "core/errors.h"
#include "core/free_threading.h"
#include "core/pyref.h"
#include "items/function_tables.h"

#include <climits>
#include <cstdarg>
#include <cstring>

namespace pkwrap {

/* ------------------------------------------------------------------ */
/* format_lines arguments                                              */
/* ------------------------------------------------------------------ */

bool parse_format_lines_level(PyObject *args, PyObject *kwds, int *level,
                              LevelNesting nesting) noexcept
{
    // The argument is optional: without it *level keeps what the caller put there, so the caller
    // must initialise it.
    static const char *kwlist[] = {"level", nullptr};
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|i:format_lines", const_cast<char **>(kwlist),
                                     level))
        return false;
    // With LevelNesting::flat the level is accepted unchecked; otherwise check_format_level has
    // the last word on it.
    return nesting == LevelNesting::flat || check_format_level(*level);
}

/* ------------------------------------------------------------------ */
/* Line tuples                                                         */
/* ------------------------------------------------------------------ */

extern "C" PyObject *build_line_tuple(int level, const char *label, PyObject *value) noexcept
{
    // Produces one of four shapes, depending on which of label and value is given. For level 1,
    // label "Version" and the int 3 the result is (1, "Version:", "3"). The value is borrowed from
    // the caller, and nullptr means that there is none.
    PyRef py_level = PyRef::steal(PyLong_FromLong(level));
    if (!py_level)
        return nullptr;
    PyRef py_label;
    if (label) {
        py_label = PyRef::steal(PyUnicode_FromFormat("%s:", label));
        if (!py_label)
            return nullptr;
    }
    PyRef py_value;
    if (value) {
        // A str is used as it stands; another object goes through str(), which may run Python code
        // and may fail.
        py_value = PyUnicode_Check(value) ? PyRef::borrow(value) : PyRef::steal(PyObject_Str(value));
        if (!py_value)
            return nullptr;
    }
    if (py_label && py_value)
        return PyTuple_Pack(3, py_level.get(), py_label.get(), py_value.get());
    if (py_label)
        return PyTuple_Pack(2, py_level.get(), py_label.get());
    // The text lands in the second place, where a label would be. The layout therefore treats
    // (level, text) like a line with a label and no value, and it takes no part in the alignment.
    if (py_value)
        return PyTuple_Pack(2, py_level.get(), py_value.get());
    return PyTuple_Pack(1, py_level.get());
}

extern "C" PyObject *build_label_line(int level, const char *label) noexcept
{
    return build_line_tuple(level, label, nullptr);
}

namespace {

// The cast matters where char is signed: there, octets from 0x80 up would compare as negative and
// pass for ASCII.
bool is_ascii(std::string_view text) noexcept
{
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

}  // namespace

// Consumes tuple, and a nullptr passes on the error already set, so a building call can be nested
// in the argument. In a LineText the text is copied, so the tuple can go at once; a real list
// keeps a reference.
int append_line(PyObject *lines, PyObject *tuple) noexcept
{
    PyRef owned = PyRef::steal(tuple);
    if (!owned)
        return -1;
    if (LineText *text = LineText::of(lines))
        return text->add_tuple(owned.get());
    return PyList_Append(lines, owned.get());
}

// The point where the two kinds of target part: a real list gets a tuple, a LineText gets the text
// directly. Both add the colon to the label, so a renderer need not know which one it writes to.
// The value stays the caller's.
int add_line(PyObject *lines, int level, const char *label, PyObject *value) noexcept
{
    LineText *text = LineText::of(lines);
    if (text == nullptr)
        return append_line(lines, build_line_tuple(level, label, value));
    if (value == nullptr)
        return text->add(level, label, {}, false, true);
    // Must live until add() has copied the text, because the UTF-8 pointer obtained below belongs
    // to this str.
    PyRef shown = PyUnicode_Check(value) ? PyRef::borrow(value) : PyRef::steal(PyObject_Str(value));
    if (!shown)
        return -1;
    Py_ssize_t len = 0;
    const char *utf8 = PyUnicode_AsUTF8AndSize(shown.get(), &len);
    if (utf8 == nullptr)
        return -1;
    return text->add(level, label, std::string_view(utf8, static_cast<size_t>(len)), true,
                     PyUnicode_IS_ASCII(shown.get()));
}

// value must be UTF-8. A list decodes it here and reports bad octets at once. In a LineText, bad
// octets clear the ASCII mark, so they are reported when finish() decodes the whole text.
int add_text_line(PyObject *lines, int level, const char *label, std::string_view value) noexcept
{
    if (LineText *text = LineText::of(lines))
        return text->add(level, label, value, true, is_ascii(value));
    return append_made_line(lines, level, label,
                            PyUnicode_DecodeUTF8(value.data(), static_cast<Py_ssize_t>(value.size()),
                                                 nullptr));
}

// Takes over the reference made, where add_line borrows its value. A nullptr means that making the
// value failed, and its exception is passed on.
int append_made_line(PyObject *lines, int level, const char *label, PyObject *made) noexcept
{
    PyRef value = PyRef::steal(made);
    if (!value)
        return -1;
    return add_line(lines, level, label, value.get());
}

/* ------------------------------------------------------------------ */
/* Renderers                                                           */
/* ------------------------------------------------------------------ */

namespace {

// Pairs a type with the function that writes its lines. The type pointer is compared but not
// counted as a reference, so the type has to live as long as the table.
struct Registered {
    PyTypeObject *type;
    Renderer render;
};
constexpr size_t MAX_RENDERERS = 32;
Registered renderers[MAX_RENDERERS];
// Initialised with a constant, so it is already 0 when the first static initialiser registers a
// renderer, whatever order the source files are initialised in.
size_t n_renderers = 0;

/* The renderer of exactly this type (a subclass has none of its own). */
Renderer renderer_for(PyTypeObject *type) noexcept
{
    // A linear search; if a type were registered twice, the first entry would be used. An instance
    // of a subclass finds nothing here, which sends append_format_lines to its format_lines()
    // method, so an override in Python takes effect.
    for (size_t i = 0; i < n_renderers; ++i)
        if (renderers[i].type == type)
            return renderers[i].render;
    return nullptr;
}

}  // namespace

bool register_renderer(PyTypeObject *type, Renderer render) noexcept
{
    // Called from static initialisers only, before any thread runs.
    if (n_renderers == MAX_RENDERERS)
        __builtin_trap();
    // A full table has stopped the program before this line, so the index is in range. The true
    // result lets a static variable's initialiser make the call.
    renderers[n_renderers++] = Registered{type, render};
    return true;
}

// Adds the lines of a nested object, directly through its type's renderer where there is one and
// otherwise through its format_lines() method. Returns 0 or -1; after a failure, lines added
// before it stay in place.
int append_format_lines(PyObject *lines, PyObject *obj, int level) noexcept
{
    if (Renderer render = renderer_for(Py_TYPE(obj))) {
        // A strong reference: the renderer may run Python code.
        PyRef held = PyRef::borrow(obj);
        return render(held.get(), lines, level);
    }
    PyRef sub = PyRef::steal(PyObject_CallMethod(obj, "format_lines", "i", level));
    if (!sub)
        return -1;
    // Gives indexed access to the result and holds it while items points into it. A list or tuple
    // is used without copying, another iterable is turned into a list, and anything else raises
    // the TypeError given here.
    PyRef fast = PyRef::steal(PySequence_Fast(sub.get(), "format_lines() must return a list"));
    if (!fast)
        return -1;
    Py_ssize_t n = PySequence_Fast_GET_SIZE(fast.get());
    PyObject **items = PySequence_Fast_ITEMS(fast.get());
    LineText *text = LineText::of(lines);
    for (Py_ssize_t i = 0; i < n; ++i) {
        // A LineText checks the shape of each tuple now and copies its text. A real list takes the
        // members as they are, and bad ones are found when indented_format measures them.
        if (text != nullptr ? text->add_tuple(items[i]) < 0 : PyList_Append(lines, items[i]) < 0)
            return -1;
    }
    return 0;
}

// The body of format_lines() for a type with a renderer: the same renderer that serves str() and
// format() writes here into a real list, and so yields tuples.
PyObject *format_lines_via_renderer(Renderer render, PyObject *self, PyObject *args,
                                    PyObject *kwds) noexcept
{
    int level = 0;
    if (!parse_format_lines_level(args, kwds, &level))
        return nullptr;
    PyRef lines = PyRef::steal(PyList_New(0));
    if (!lines || render(self, lines.get(), level) < 0)
        return nullptr;
    return lines.release();
}

namespace {

/* format(level=0, indent_len=4)'s arguments, with CPython's own messages. */
bool parse_format_args(PyObject *args, PyObject *kwds, int *level, int *indent_len) noexcept
{
    static const char *kwlist[] = {"level", "indent_len", nullptr};
    // Optional arguments that are not given leave the callers' values alone, which is why the
    // callers set 0 and 4 beforehand.
    return PyArg_ParseTupleAndKeywords(args, kwds, "|ii:format", const_cast<char **>(kwlist), level,
                                       indent_len) != 0;
}

}  // namespace

// Goes straight from renderer to text without building a list of tuples. The renderer receives
// text.lines() where it would otherwise get a list, and LineText::of finds the way back from it.
PyObject *format_via_renderer(Renderer render, PyObject *self, PyObject *args,
                              PyObject *kwds) noexcept
{
    int level = 0;
    int indent_len = 4;
    if (!parse_format_args(args, kwds, &level, &indent_len))
        return nullptr;
    // As format_lines(level) would, before the layout looks at indent_len.
    if (!check_format_level(level))
        return nullptr;
    LineText text;
    if (render(self, text.lines(), level) < 0)
        return nullptr;
    // A negative indent_len is refused here, after rendering, so errors from the level or from the
    // renderer come first.
    return text.finish(indent_len);
}

// Uses level 0 and an indent of 4, the defaults of format(), so str(obj) and obj.format() give the
// same text for a type that uses both.
PyObject *str_via_renderer(Renderer render, PyObject *self) noexcept
{
    LineText text;
    if (render(self, text.lines(), 0) < 0)
        return nullptr;
    return text.finish(4);
}

/* ------------------------------------------------------------------ */
/* format_py_objects                                                   */
/* ------------------------------------------------------------------ */

namespace {

/* Conversions in a printf-style format; a literal "%%" takes no argument. */
Py_ssize_t count_conversions(const char *format) noexcept
{
    // In "%s: 100%% of %d" the count is 2: the pair of percent signs is skipped as a unit. A "*"
    // width is not counted, although Python's formatting takes an argument for it, so formats must
    // not use one.
    Py_ssize_t n = 0;
    for (const char *p = format; *p; ++p) {
        if (*p != '%')
            continue;
        if (p[1] == '%')
            ++p;
        else
            ++n;
    }
    return n;
}

}  // namespace

// Python's % formatting for C callers. The arguments must be non-null PyObject pointers, at least
// as many as the format has conversions: the count taken from the format decides how many are
// read, and nothing here can check it.
extern "C" PyObject *format_py_objects(const char *format, ...) noexcept
{
    Py_ssize_t n = count_conversions(format);
    PyRef args = PyRef::steal(PyTuple_New(n));
    if (!args)
        return nullptr;
    va_list ap;
    va_start(ap, format);
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *arg = va_arg(ap, PyObject *);
        // The tuple slot takes over a reference, while the caller's arguments are borrowed;
        // without this increment, releasing the tuple would drop the caller's references.
        Py_INCREF(arg);
        PyTuple_SET_ITEM(args.get(), i, arg);
    }
    va_end(ap);
    PyRef py_format = PyRef::steal(PyUnicode_FromString(format));
    if (!py_format)
        return nullptr;
    return PyUnicode_Format(py_format.get(), args.get());
}

/* ------------------------------------------------------------------ */
/* indented_format                                                     */
/* ------------------------------------------------------------------ */

namespace {

// One line as the layout sees it. The text pointers are borrowed, either from the str objects of a
// line tuple or from the buffer of a LineText, and must stay valid until layout() has returned.
// Lengths count UTF-8 octets, not characters.
struct LineRecord {
    Py_ssize_t indent;      /* spaces before the label */
    const char *label;      /* UTF-8, owned by the line's str */
    Py_ssize_t label_len;
    const char *value;
    Py_ssize_t value_len;
    Py_ssize_t gap;         /* spaces between label and value */
};

/* The UTF-8 octets of item[pos] of a line tuple; false with TypeError. */
bool line_text(PyObject *tuple, Py_ssize_t pos, Py_ssize_t i, const char **text, Py_ssize_t *len) noexcept
{
    // pos must be within the tuple, as the macro does not check it; measure_line calls this after
    // checking the size. The pointer given out is cached in the str and lives as long as it does.
    PyObject *obj = PyTuple_GET_ITEM(tuple, pos);
    if (PyUnicode_Check(obj)) {
        *text = PyUnicode_AsUTF8AndSize(obj, len);
        if (*text)
            return true;
        // A str that cannot be encoded, such as one with a lone surrogate, arrives here. Its
        // encoding error is dropped so that the caller gets the TypeError that names the line.
        PyErr_Clear();
    }
    PyErr_Format(PyExc_TypeError,
                 "item[%zd] in the tuple at line_fmt_tuples[%zd] list must be a string, not %.200s",
                 pos, i, Py_TYPE(obj)->tp_name);
    return false;
}

// Checks one line tuple and fills rec from it; i is used in messages only. No Python code runs
// here, so a list being walked by the caller is not changed from within. indent_len must not be
// negative.
bool measure_line(PyObject *tuple, Py_ssize_t i, int indent_len, LineRecord *rec) noexcept
{
    if (!PyTuple_Check(tuple)) {
        PyErr_Format(PyExc_TypeError, "line_fmt_tuples[%zd] must be a tuple, not %.200s", i,
                     Py_TYPE(tuple)->tp_name);
        return false;
    }
    Py_ssize_t size = PyTuple_GET_SIZE(tuple);
    if (size < 1 || size > 3) {
        PyErr_Format(PyExc_TypeError, "line_fmt_tuples[%zd] tuple must have 1-3 items, not %zd items",
                     i, size);
        return false;
    }
    PyObject *py_level = PyTuple_GET_ITEM(tuple, 0);
    if (!PyLong_Check(py_level)) {
        PyErr_Format(PyExc_TypeError,
                     "item[0] in the tuple at line_fmt_tuples[%zd] list must be an integer, not %.200s",
                     i, Py_TYPE(py_level)->tp_name);
        return false;
    }
    long level = PyLong_AsLong(py_level);
    // An int too large for long also arrives as -1, with an OverflowError set. That error is
    // cleared so that both cases end in the same TypeError.
    if (level < 0) {
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError,
                     "item[0] in the tuple at line_fmt_tuples[%zd] list must be a non-negative "
                     "integer, not %ld",
                     i, level);
        return false;
    }
    Py_ssize_t indent;
    // Level 3 with an indent_len of 4 gives 12 spaces. The product is checked because both factors
    // can come from Python code.
    if (__builtin_mul_overflow(static_cast<Py_ssize_t>(level), static_cast<Py_ssize_t>(indent_len),
                               &indent)) {
        PyErr_SetString(PyExc_OverflowError, "formatted text too large");
        return false;
    }
    *rec = LineRecord{indent, nullptr, 0, nullptr, 0, 0};
    // A missing label or value keeps the null pointer and length 0 set above, and the layout
    // relies on the length alone. With two items, the text goes into the label fields.
    if (size >= 2 && !line_text(tuple, 1, i, &rec->label, &rec->label_len))
        return false;
    if (size == 3 && !line_text(tuple, 2, i, &rec->value, &rec->value_len))
        return false;
    return true;
}

/* Aligns values within each run of lines at the same indentation. */
void align_values(LineRecord *recs, Py_ssize_t n) noexcept
{
    // Each pass handles one run of neighbouring lines with equal indent. The inner loop accepts at
    // least the line at start, so the outer loop moves forward.
    for (Py_ssize_t start = 0; start < n;) {
        Py_ssize_t end = start;
        Py_ssize_t widest = 0;
        while (end < n && recs[end].indent == recs[start].indent) {
            // Lines without a value do not widen the column, but they do not end the run either. A
            // long heading between two valued lines at the same indent therefore leaves their
            // alignment alone.
            if (recs[end].value_len && recs[end].label_len > widest)
                widest = recs[end].label_len;
            ++end;
        }
        // One space after the widest label: "Version:" with 8 octets and "Serial Number:" with 14
        // give column 15, so the gaps are 7 and 1. No gap can be negative, because a valued line's
        // label is at most as wide as widest.
        Py_ssize_t column = widest > 0 ? widest + 1 : 0;
        for (Py_ssize_t i = start; i < end; ++i)
            if (recs[i].value_len)
                recs[i].gap = column - recs[i].label_len;
        start = end;
    }
}

// Adds n to *total and reports overflow as an exception. After false, *total holds a wrapped value
// and must not be used.
bool add_size(Py_ssize_t *total, Py_ssize_t n) noexcept
{
    if (__builtin_add_overflow(*total, n, total)) {
        PyErr_SetString(PyExc_OverflowError, "formatted text too large");
        return false;
    }
    return true;
}

}  // namespace

namespace {

/*
 * The text of measured lines, their values aligned; n > 0.  ascii: all
 * their text is ASCII, written straight into the str.
 */
PyObject *layout(LineRecord *recs, Py_ssize_t n, bool ascii = false) noexcept
{
    // Must come before the sizes are added up, since it sets the gaps that are part of the total.
    align_values(recs, n);

    // The sum has to match exactly what the second loop writes, as that loop has no bounds check.
    // For "Version:" with "3" and "Serial Number:" with "10" at indent 0 it is 16 + 17 + 1 = 34.
    // Lines without a value keep gap 0, which agrees with the loop skipping their gap.
    Py_ssize_t total = n - 1;  /* newlines between lines */
    for (Py_ssize_t i = 0; i < n; ++i) {
        const LineRecord &r = recs[i];
        if (!add_size(&total, r.indent) || !add_size(&total, r.label_len) ||
            !add_size(&total, r.gap) || !add_size(&total, r.value_len))
            return nullptr;
    }

    PyRef result;
    PyMemPtr<char> text;
    char *out;
    if (ascii) {
        // A maximum character of 127 gives a str with one octet per character, which may be filled
        // in place while nobody else has seen it. With a total of 0 this can be the shared empty
        // str, but then the loop writes nothing.
        result = PyRef::steal(PyUnicode_New(total, 127));
        if (!result)
            return nullptr;
        out = reinterpret_cast<char *>(PyUnicode_1BYTE_DATA(result.get()));
    } else {
        // The extra octet is added in size_t, where even the largest Py_ssize_t total does not
        // overflow.
        text.reset(static_cast<char *>(PyMem_Malloc(static_cast<size_t>(total) + 1)));
        if (!text)
            return PyErr_NoMemory();
        out = text.get();
    }
    for (Py_ssize_t i = 0; i < n; ++i) {
        const LineRecord &r = recs[i];
        std::memset(out, ' ', static_cast<size_t>(r.indent));
        out += r.indent;
        // Null pointers go with length 0, so this test also keeps them away from memcpy.
        if (r.label_len) {
            std::memcpy(out, r.label, static_cast<size_t>(r.label_len));
            out += r.label_len;
        }
        if (r.value_len) {
            std::memset(out, ' ', static_cast<size_t>(r.gap));
            out += r.gap;
            std::memcpy(out, r.value, static_cast<size_t>(r.value_len));
            out += r.value_len;
        }
        // Newlines stand between lines, not after the last one, as counted in total.
        if (i + 1 < n)
            *out++ = '\n';
    }
    if (ascii)
        return result.release();
    // total is in octets and the decoder works out the characters. Bad UTF-8 raises here, and the
    // buffer is freed on return in either case.
    return PyUnicode_DecodeUTF8(text.get(), total, nullptr);
}

// The same computation as in measure_line, for levels that a LineText already holds. The level
// must not be negative, because layout() turns the indent into an unsigned size.
bool indent_of(long level, int indent_len, Py_ssize_t *indent) noexcept
{
    if (__builtin_mul_overflow(static_cast<Py_ssize_t>(level), static_cast<Py_ssize_t>(indent_len),
                               indent)) {
        PyErr_SetString(PyExc_OverflowError, "formatted text too large");
        return false;
    }
    return true;
}

}  // namespace

// Measures the lines of a real list and lays them out. The list comes from Python code, so nothing
// about its members is assumed: measure_line raises TypeError for a wrong one.
PyObject *indented_format(PyObject *lines, int indent_len) noexcept
{
    if (indent_len < 0) {
        PyErr_SetString(PyExc_ValueError, "indent_len must be >= 0");
        return nullptr;
    }
    if (!PyList_Check(lines)) {
        PyErr_Format(PyExc_TypeError, "format_lines() must return a list, not %.200s",
                     Py_TYPE(lines)->tp_name);
        return nullptr;
    }
    // The caller's list, which another thread may change meanwhile.
    CriticalSection locked(lines);
    // Read after the critical section has begun, so that the count and the items belong to the
    // same state of the list.
    Py_ssize_t n = PyList_GET_SIZE(lines);
    if (n == 0)
        return PyUnicode_FromStringAndSize("", 0);

    // The records are filled one by one below; if a line turns out to be wrong, they are freed on
    // return and no text is made.
    PyMemPtr<LineRecord> recs(static_cast<LineRecord *>(PyMem_Calloc(static_cast<size_t>(n),
                                                                     sizeof(LineRecord))));
    if (!recs)
        return PyErr_NoMemory();
    // The list is not touched by Python code until the text is written, so
    // the UTF-8 pointers kept in the records stay valid.
    for (Py_ssize_t i = 0; i < n; ++i)
        if (!measure_line(PyList_GET_ITEM(lines, i), i, indent_len, &recs.get()[i]))
            return nullptr;
    // Still inside the critical section, since the records point into strings that the list keeps
    // alive. Whether the text is ASCII was not tracked on this path, so it is built as UTF-8 and
    // decoded.
    return layout(recs.get(), n);
}

/* ------------------------------------------------------------------ */
/* LineText                                                            */
/* ------------------------------------------------------------------ */

namespace {

/* Only the identity of a LineText's head: the type is never readied or shown. */
PyTypeObject line_text_type = [] {
    PyTypeObject t{};
    t.tp_name = "pkwrap.pkwrap.LineText";
    t.tp_basicsize = sizeof(PyObject);
    t.tp_flags = Py_TPFLAGS_DEFAULT;
    return t;
}();

}  // namespace

// Gives the object a head that can be passed as a PyObject pointer wherever a renderer expects a
// list. The head stores the address of this LineText, so the object must stay where it was
// constructed.
LineText::LineText() noexcept
{
    head_.ob_base = PyObject{};
    // Never released through its count: one that no stray reference
    // change can bring to zero.
    Py_SET_REFCNT(&head_.ob_base, PY_SSIZE_T_MAX >> 2);
    Py_SET_TYPE(&head_.ob_base, &line_text_type);
    head_.owner = this;
}

// Tells the two kinds of target apart by the exact type of the head. A real list yields nullptr,
// and the result is a plain pointer without a reference.
LineText *LineText::of(PyObject *lines) noexcept
{
    return Py_IS_TYPE(lines, &line_text_type) ? reinterpret_cast<Head *>(lines)->owner : nullptr;
}

// Appends one line of the same four shapes that build_line_tuple makes, without a Python object.
// value_ascii is the caller's word for value, and label is checked here. A wrong true would make
// finish() write octets above 127 into an ASCII str.
int LineText::add(int level, const char *label, std::string_view value, bool has_value,
                  bool value_ascii) noexcept
{
    if (label != nullptr && !is_ascii(label))
        ascii_ = false;
    if (has_value && !value_ascii)
        ascii_ = false;
    try {
        reserve();
        // Positions are stored as offsets into text_, not as pointers, because text_ may move when
        // it grows.
        Line line{level, text_.size(), 0, 0, 0};
        if (label != nullptr) {
            text_ += label;
            text_ += ':';
            // The length includes the colon just added, as the label of a line tuple does, so both
            // routes align in the same way.
            line.label_len = text_.size() - line.label;
            if (has_value) {
                line.value = text_.size();
                text_ += value;
                line.value_len = value.size();
            }
        } else if (has_value) {
            // (level, text): the text stands where a label would.
            text_ += value;
            line.label_len = value.size();
        }
        // The line is recorded last: if an append fails before this, octets may be left at the end
        // of text_, but no line refers to them.
        lines_.push_back(line);
        return 0;
    } catch (...) {
        // The function is noexcept, so a C++ exception leaving it would end the process; it is
        // turned into MemoryError and -1.
        PyErr_NoMemory();
        return -1;
    }
}

// Adds a line (level, text) whose n octets the caller fills in through the returned pointer. The
// pointer is good until the next addition, which may move text_. The ASCII mark is not touched, so
// the caller must write ASCII. nullptr means failure, with MemoryError set.
char *LineText::add_space(int level, size_t n) noexcept
{
    try {
        reserve();
        const size_t at = text_.size();
        text_.resize(at + n);
        lines_.push_back(Line{level, at, n, 0, 0});
        return text_.data() + at;
    } catch (...) {
        PyErr_NoMemory();
        return nullptr;
    }
}

int LineText::add_tuple(PyObject *tuple) noexcept
{
    // The checks and messages of indented_format, at this line's index.
    LineRecord rec;
    // An indent_len of 1 makes rec.indent equal to the level itself; the real indent length is
    // known only in finish(). The index in the messages is the number of lines collected so far.
    if (!measure_line(tuple, static_cast<Py_ssize_t>(lines_.size()), 1, &rec))
        return -1;
    // measure_line has checked that the items are str.
    for (Py_ssize_t i = 1; i < PyTuple_GET_SIZE(tuple); ++i)
        if (!PyUnicode_IS_ASCII(PyTuple_GET_ITEM(tuple, i)))
            ascii_ = false;
    // Line stores the level as an int, while a tuple may carry a larger one.
    if (rec.indent > INT_MAX) {
        PyErr_SetString(PyExc_OverflowError, "formatted text too large");
        return -1;
    }
    try {
        reserve();
        Line line{static_cast<int>(rec.indent), text_.size(), 0, 0, 0};
        // No colon is added here, unlike in add(): the label of a tuple already has its own. The
        // copy also frees the line from the tuple, which the caller may release right after.
        text_.append(rec.label ? rec.label : "", static_cast<size_t>(rec.label_len));
        line.label_len = static_cast<size_t>(rec.label_len);
        line.value = text_.size();
        text_.append(rec.value ? rec.value : "", static_cast<size_t>(rec.value_len));
        line.value_len = static_cast<size_t>(rec.value_len);
        lines_.push_back(line);
        return 0;
    } catch (...) {
        PyErr_NoMemory();
        return -1;
    }
}

PyObject *LineText::finish(int indent_len) noexcept
{
    // The same check and message as in indented_format, so both routes refuse a negative indent in
    // the same way.
    if (indent_len < 0) {
        PyErr_SetString(PyExc_ValueError, "indent_len must be >= 0");
        return nullptr;
    }
    const Py_ssize_t n = static_cast<Py_ssize_t>(lines_.size());
    if (n == 0)
        return PyUnicode_FromStringAndSize("", 0);
    // Every field is set below: no need to zero them.
    PyMemPtr<LineRecord> recs(static_cast<LineRecord *>(PyMem_Malloc(static_cast<size_t>(n) *
                                                                     sizeof(LineRecord))));
    if (!recs)
        return PyErr_NoMemory();
    // Offsets become pointers only now. text_ must not change from here until layout() has
    // returned.
    const char *base = text_.data();
    for (Py_ssize_t i = 0; i < n; ++i) {
        const Line &line = lines_[static_cast<size_t>(i)];
        LineRecord &r = recs.get()[i];
        // A line of level 2 with an indent_len of 4 starts after 8 spaces.
        if (!indent_of(line.level, indent_len, &r.indent))
            return nullptr;
        // For a part the line lacks, the pointer means nothing but the length is 0, and layout()
        // goes by the length.
        r.label = base + line.label;
        r.label_len = static_cast<Py_ssize_t>(line.label_len);
        r.value = base + line.value;
        r.value_len = static_cast<Py_ssize_t>(line.value_len);
        r.gap = 0;
    }
    return layout(recs.get(), n, ascii_);
}

// The body of format() for a type that has a format_lines function and no renderer. The function
// is called directly with the level as its one positional argument, so it does its own level
// checks. indented_format then checks that the result is a list.
extern "C" PyObject *format_via_format_lines(PyCFunctionWithKeywords format_lines, PyObject *self,
                                             PyObject *args, PyObject *kwds)
{
    int level = 0;
    int indent_len = 4;
    if (!parse_format_args(args, kwds, &level, &indent_len))
        return nullptr;
    PyRef level_args = PyRef::steal(Py_BuildValue("(i)", level));
    if (!level_args)
        return nullptr;
    PyRef lines = PyRef::steal(format_lines(self, level_args.get(), nullptr));
    if (!lines)
        return nullptr;
    return indented_format(lines.get(), indent_len);
}

/* ------------------------------------------------------------------ */
/* make_line_fmt_tuples                                                */
/* ------------------------------------------------------------------ */

PyObject *lines_from_object(int level, PyObject *obj) noexcept
{
    // A member that is itself a list is not opened up but shown by its str(). For level 1, [5,
    // "a"] gives [(1, "5"), (1, "a")], an empty list gives no lines, and None gives [(1, "None")].
    if (PyList_Check(obj) || PyTuple_Check(obj)) {
        // str() of a member may run code that changes the list: walk a
        // snapshot, which also holds every member while it is rendered.
        PyRef members = PyList_Check(obj) ? PyRef::steal(PyList_GetSlice(obj, 0, PY_SSIZE_T_MAX))
                                          : PyRef::borrow(obj);
        if (!members)
            return nullptr;
        PyObject *const *items = PySequence_Fast_ITEMS(members.get());
        Py_ssize_t n = PySequence_Fast_GET_SIZE(members.get());
        // Created at full size with null slots. If a member fails, the partly filled list is
        // dropped, which copes with the slots still empty.
        PyRef lines = PyRef::steal(PyList_New(n));
        if (!lines)
            return nullptr;
        for (Py_ssize_t i = 0; i < n; ++i) {
            PyObject *line = build_line_tuple(level, nullptr, items[i]);
            if (line == nullptr)
                return nullptr;
            // Takes over the reference to line, and the slot was null before, so nothing is
            // leaked.
            PyList_SET_ITEM(lines.get(), i, line);
        }
        return lines.release();
    }
    PyRef lines = PyRef::steal(PyList_New(1));
    if (!lines)
        return nullptr;
    PyObject *line = build_line_tuple(level, nullptr, obj);
    if (line == nullptr)
        return nullptr;
    PyList_SET_ITEM(lines.get(), 0, line);
    return lines.release();
}

// The counterpart of lines_from_object for renderers: the same split into lines, but added to an
// existing target, so a LineText needs no tuples. An empty list or tuple adds nothing. On failure,
// members already added remain.
int append_object_lines(PyObject *lines, int level, PyObject *obj) noexcept
{
    if (!PyList_Check(obj) && !PyTuple_Check(obj))
        return add_line(lines, level, nullptr, obj);
    // As lines_from_object: a snapshot of a list, which also holds every
    // member while it is shown.
    PyRef members = PyList_Check(obj) ? PyRef::steal(PyList_GetSlice(obj, 0, PY_SSIZE_T_MAX))
                                      : PyRef::borrow(obj);
    if (!members)
        return -1;
    PyObject *const *items = PySequence_Fast_ITEMS(members.get());
    Py_ssize_t n = PySequence_Fast_GET_SIZE(members.get());
    for (Py_ssize_t i = 0; i < n; ++i)
        if (add_line(lines, level, nullptr, items[i]) < 0)
            return -1;
    return 0;
}

namespace {

PyObject *py_indented_format(PyObject *, PyObject *args, PyObject *kwds) noexcept
{
    static const char *kwlist[] = {"lines_pairs", "indent_len", nullptr};
    PyObject *lines = nullptr;
    int indent_len = 4;
    // O! lets in lists and their subclasses only; the type check in indented_format serves callers
    // that pass on the result of a format_lines function.
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O!|i:indented_format", const_cast<char **>(kwlist),
                                     &PyList_Type, &lines, &indent_len))
        return nullptr;
    return indented_format(lines, indent_len);
}

PyObject *py_make_line_fmt_tuples(PyObject *, PyObject *args, PyObject *kwds) noexcept
{
    static const char *kwlist[] = {"level", "obj", nullptr};
    int level = 0;
    PyObject *obj = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "iO:make_line_fmt_tuples",
                                     const_cast<char **>(kwlist), &level, &obj))
        return nullptr;
    // The level is not checked here: a negative one is stored in the tuples and refused with
    // TypeError when they are laid out.
    return lines_from_object(level, obj);
}

}  // namespace

// Both functions accept keywords, so the flags must match the three-argument signature behind
// them. The default of 4 in the first text is set in py_indented_format and has to be kept in
// step. The null row ends the table.
PyMethodDef formatting_methods[] = {
    {"indented_format", as_method(entry<py_indented_format>),
     METH_VARARGS | METH_KEYWORDS,
     "indented_format(lines_pairs, indent_len=4) -> str\n\n"
     ":Parameters:\n"
     "    lines_pairs : [(level, ...), ...]\n"
     "        line tuples as returned by a format_lines() method:\n"
     "        (level,), (level, text) or (level, label, value)\n"
     "    indent_len : int\n"
     "        spaces per indentation level\n\n"
     "Lays the line tuples out as one text: each line indented by level,\n"
     "the values of neighbouring label lines aligned in one column.\n"},
    {"make_line_fmt_tuples",
     as_method(entry<py_make_line_fmt_tuples>),
     METH_VARARGS | METH_KEYWORDS,
     "make_line_fmt_tuples(level, obj) -> [(level, str), ...]\n\n"
     ":Parameters:\n"
     "    level : int\n"
     "        the indentation level of the lines\n"
     "    obj : object\n"
     "        a list or tuple (one line per member) or any other object\n\n"
     "Makes line tuples from the str() of obj or of each of its members.\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace pkwrap
