/*
 * hex.h: octets as hexadecimal text and back, and the hex blocks and
 * fingerprints of formatted output.
 */
#ifndef PKWRAP_ITEMS_HEX_H
#define PKWRAP_ITEMS_HEX_H

#include <Python.h>

#include <string_view>

namespace pkwrap {

/*
 * Lower-case digit pairs with separator (NULL: none) after every octet but
 * the last of the input.  octets_per_line <= 0 gives one str, otherwise a
 * list of lines (each but the last ends with the separator).  C-interface
 * slot 16.
 */
extern "C" PyObject *octets_to_hex(const unsigned char *data, Py_ssize_t data_len,
                                   int octets_per_line, const char *separator) noexcept;
/* octets_to_hex over obj's buffer; TypeError without one (slot 15). */
extern "C" PyObject *buffer_to_hex(PyObject *obj, int octets_per_line, const char *separator) noexcept;
/*
 * The hex block of format_lines(): the octets as 16-per-line ":"
 * lines, each appended as (level, line) (to a LineText, written in place);
 * 0 or -1.
 */
int append_hex_lines(PyObject *lines, int level, const unsigned char *data, Py_ssize_t len) noexcept;
/* (level, label + ":") and then the hex lines at level + 1; 0 or -1. */
int append_hex_block(PyObject *lines, int level, const char *label, const unsigned char *data,
                     Py_ssize_t len) noexcept;
/* The MD5 and SHA1 digests that a certificate's text shows. */
struct Fingerprints {
    unsigned char md5[16];
    unsigned char sha1[20];
};
/* false with an exception. */
bool compute_fingerprints(const unsigned char *data, Py_ssize_t len, Fingerprints *out) noexcept;
/* Their label and hex lines, the digests one level deeper; 0 or -1. */
int append_fingerprint_lines(PyObject *lines, int level, const Fingerprints &digests) noexcept;
/*
 * Label and hex lines of the MD5 and SHA1 digests of the octets: a new
 * list.  The digests go one level deeper: callers check level first
 * (check_format_level).
 */
PyObject *fingerprint_lines(const unsigned char *data, Py_ssize_t len, int level) noexcept;
/*
 * Octets from hex text as bytes; ValueError with the offset of the first
 * bad character.  input is NUL-terminated at len and holds no NUL before
 * it; neither do the separators.
 */
PyObject *read_hex(const char *input, Py_ssize_t len, std::string_view separators) noexcept;

}  // namespace pkwrap

#endif
