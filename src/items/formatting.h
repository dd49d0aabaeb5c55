/*
 * formatting.h: the line formatting framework: line tuples,
 * indented_format and the shared body of every format() and str().
 */
#ifndef PKWRAP_ITEMS_FORMATTING_H
#define PKWRAP_ITEMS_FORMATTING_H

#include <Python.h>

#include "core/state.h"

#include <string>
#include <string_view>
#include <vector>

/*
 * The docstrings of format_lines() and format(): the signature and the
 * parameters are the same everywhere; each type adds its own closing prose
 * where it says more than the generic one.
 */
#define PKWRAP_FORMAT_LINES_DOC_HEAD                                              \
    "format_lines(level=0) -> [(level, string),...]\n\n"                          \
    ":Parameters:\n"                                                              \
    "    level : integer\n"                                                       \
    "        Initial indentation level, all subsequent indents are relative\n"    \
    "        to this starting level.\n\n"
#define PKWRAP_FORMAT_DOC_HEAD_WITH(indent_len_meaning)                           \
    "format(level=0, indent_len=4) -> string\n\n"                                \
    ":Parameters:\n"                                                              \
    "    level : integer\n"                                                       \
    "        Initial indentation level, all subsequent indents are relative\n"    \
    "        to this starting level.\n"                                           \
    "    indent_len : integer\n"                                                  \
    "        " indent_len_meaning "\n\n"
#define PKWRAP_FORMAT_DOC_HEAD                                                    \
    PKWRAP_FORMAT_DOC_HEAD_WITH("Each indentation level is indented by this many spaces.")
#define PKWRAP_FORMAT_LINES_DOC                                                   \
    PKWRAP_FORMAT_LINES_DOC_HEAD                                                  \
    "Formats the object into a sequence of lines with indent level\n"            \
    "information; indented_format() lays them out as text.\n"
#define PKWRAP_FORMAT_DOC                                                         \
    PKWRAP_FORMAT_DOC_HEAD_WITH("Each indentation level indents by this many spaces.") \
    "Formats the object into a text of indented lines.\n"

namespace pkwrap {

/* (level,), (level, label + ":"), (level, value) or (level, label + ":", value) */
extern "C" PyObject *build_line_tuple(int level, const char *label, PyObject *value) noexcept;
/* (level, label + ":") */
extern "C" PyObject *build_label_line(int level, const char *label) noexcept;
/*
 * The Python % operator over C-side objects: one PyObject * argument per
 * conversion in format ("%%" takes none).
 */
extern "C" PyObject *format_py_objects(const char *format, ...) noexcept;
/*
 * The body of every format() and str(): lays out format_lines(level).  Not
 * noexcept: a C++ format_lines may throw, and the entry barrier of the
 * format() or str() that called this turns that into an exception.
 */
extern "C" PyObject *format_via_format_lines(PyCFunctionWithKeywords format_lines, PyObject *self,
                                             PyObject *args, PyObject *kwds);
/*
 * [(level, str(member)), ...] for a list or tuple, else [(level, str(obj))].
 * A list is walked as a snapshot: str() may change it.
 */
PyObject *lines_from_object(int level, PyObject *obj) noexcept;
/* The lines of lines_from_object(level, obj), appended; 0 or -1. */
int append_object_lines(PyObject *lines, int level, PyObject *obj) noexcept;
/* Lays a list of line tuples out as one str. */
PyObject *indented_format(PyObject *lines, int indent_len) noexcept;

/*
 * Appends to lines every tuple of obj.format_lines(level), looked up by
 * name so that subclasses are honoured; 0 or -1.
 */
int append_format_lines(PyObject *lines, PyObject *obj, int level) noexcept;
/* Appends a tuple made by build_line_tuple, consuming it; 0 or -1. */
int append_line(PyObject *lines, PyObject *tuple) noexcept;
/*
 * Appends (level, label, made), consuming made: a new reference, or
 * nullptr when making it failed, which then makes this fail too; 0 or -1.
 */
int append_made_line(PyObject *lines, int level, const char *label, PyObject *made) noexcept;

/*
 * Appends the line (level, label + ":", value), (level, label + ":"),
 * (level, value) or (level,): label nullptr for none, value (a str, or any
 * object, shown by str()) nullptr for none; 0 or -1.  To a LineText no
 * tuple is made.
 */
int add_line(PyObject *lines, int level, const char *label, PyObject *value) noexcept;
/* The same with the value as UTF-8 text. */
int add_text_line(PyObject *lines, int level, const char *label, std::string_view value) noexcept;

/*
 * The lines of str() and format(): what a format_lines() list would hold,
 * kept as text and laid out by indented_format's rules when complete, with
 * no tuple per line.  A LineText goes through the renderers as their
 * `lines` argument (lines()), a PyObject * that is never handed to Python
 * code and that every append_* and add_* helper here and in hex.h accepts
 * in place of a list; so each renderer is written once for both.
 */
class LineText {
public:
    LineText() noexcept;
    LineText(const LineText &) = delete;
    LineText &operator=(const LineText &) = delete;

    PyObject *lines() noexcept { return &head_.ob_base; }
    /* The LineText behind lines, nullptr when lines is a list. */
    static LineText *of(PyObject *lines) noexcept;

    /*
     * One line; label without its ":"; value_ascii says the value is
     * ASCII (known of a str without a look).  0 or -1 with MemoryError.
     */
    int add(int level, const char *label, std::string_view value, bool has_value,
            bool value_ascii) noexcept;
    /* A line tuple made elsewhere (a format_lines() of Python's); 0 or -1. */
    int add_tuple(PyObject *tuple) noexcept;
    /*
     * A line at level whose text, n bytes of ASCII, the caller writes into
     * the space returned (valid until the next call); nullptr with
     * MemoryError.
     */
    char *add_space(int level, size_t n) noexcept;
    /* The laid-out text. */
    PyObject *finish(int indent_len) noexcept;

private:
    struct Line {
        int level;
        size_t label, label_len;  /* offsets into text_ */
        size_t value, value_len;
    };
    struct Head {
        PyObject ob_base;
        LineText *owner;
    };
    /* Room for a certificate's text at once, on the first line; may throw. */
    void reserve()
    {
        if (lines_.capacity() == 0) {
            lines_.reserve(128);
            text_.reserve(8192);
        }
    }

    Head head_;
    std::vector<Line> lines_;
    std::string text_;
    bool ascii_ = true;  /* all of text_: the layout then writes a str's octets directly */
};

/*
 * How each of the module's types renders into lines: registered once per
 * type, so that a nested object is rendered by a direct call rather than
 * through its format_lines() looked up by name (a subclass still is, so
 * that an override is honoured).  0 or -1.
 */
using Renderer = int (*)(PyObject *self, PyObject *lines, int level);
bool register_renderer(PyTypeObject *type, Renderer render) noexcept;

/*
 * format_lines(level), format(level, indent_len) and str() from one
 * renderer.  The renderer checks that self has content; its levels were
 * checked by the caller.
 */
PyObject *format_lines_via_renderer(Renderer render, PyObject *self, PyObject *args,
                                    PyObject *kwds) noexcept;
PyObject *format_via_renderer(Renderer render, PyObject *self, PyObject *args,
                              PyObject *kwds) noexcept;
PyObject *str_via_renderer(Renderer render, PyObject *self) noexcept;

template <Renderer Render>
PyObject *render_format_lines(PyObject *self, PyObject *args, PyObject *kwds)
{
    return format_lines_via_renderer(Render, self, args, kwds);
}
template <Renderer Render>
PyObject *render_format(PyObject *self, PyObject *args, PyObject *kwds)
{
    return format_via_renderer(Render, self, args, kwds);
}
template <Renderer Render>
PyObject *render_str(PyObject *self)
{
    return str_via_renderer(Render, self);
}

/* Whether a format_lines renders lines below the level it is given. */
enum class LevelNesting { children, flat };
/*
 * The argument parsing of every format_lines(level=0), with CPython's own
 * messages under the name "format_lines"; a renderer with children also
 * refuses levels whose children would overflow (check_format_level).
 * false with an exception set.
 */
bool parse_format_lines_level(PyObject *args, PyObject *kwds, int *level,
                              LevelNesting nesting = LevelNesting::children) noexcept;

/*
 * Defines format() and __str__ for a type from its format_lines function,
 * so each displayable type writes only format_lines.
 */
template <PyCFunctionWithKeywords FormatLines>
PyObject *format_method(PyObject *self, PyObject *args, PyObject *kwds)
{
    return format_via_format_lines(FormatLines, self, args, kwds);
}
template <PyCFunctionWithKeywords FormatLines>
PyObject *str_via_format_lines(PyObject *self)
{
    return format_via_format_lines(FormatLines, self, shared_empty_tuple, nullptr);
}

}  // namespace pkwrap

#endif
