/*
 * text.h: small text conversions every subsystem needs: NSS text to str,
 * ASCII lower-casing, C's "%#x" (which PyUnicode_FromFormat lacks).
 */
#ifndef PKWRAP_CORE_TEXT_H
#define PKWRAP_CORE_TEXT_H

#include <Python.h>

#include <cstddef>
#include <string_view>

namespace pkwrap {

/* UTF-8 octets as a str; octets that are not UTF-8 become U+FFFD. */
PyObject *utf8_to_str_replace(const char *text, Py_ssize_t len) noexcept;
/* NUL-terminated NSS text (names, descriptions) as a str, as above. */
PyObject *nss_text_to_str(const char *text) noexcept;

constexpr char ascii_lower(char c) noexcept
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept;
/*
 * str.lower() of a str (or str subclass; always an exact str).  ASCII text
 * is lowered here without a method call; other text goes through str.lower,
 * whose mapping of some non-ASCII letters (KELVIN SIGN) the lookup
 * dictionaries rely on.
 */
PyObject *lower_case(PyObject *str) noexcept;

/* C's "%#x" of value ("0" for zero, "0x1f" otherwise) into buf; returns buf. */
const char *format_hex_value(unsigned long value, char (&buf)[24]) noexcept;

}  // namespace pkwrap

#endif
