/*
 * names.h: cipher suites and key-exchange groups by their IANA names.
 */
#ifndef PKWRAP_SSL_NAMES_H
#define PKWRAP_SSL_NAMES_H

#include "common.h"

#include <optional>
#include <string_view>
#include <vector>

namespace pkssl {

/* The suite NSS implements under name, if any. */
std::optional<PRUint16> cipher_by_name(std::string_view name) noexcept;

/* The group of that name ("x25519", "secp256r1", "P-256", "ffdhe2048"...). */
std::optional<SSLNamedGroup> group_by_name(std::string_view name) noexcept;

/*
 * A list of names as users give it: one string split at ':' or ',' (blanks
 * around names ignored), or any iterable of strings.  Each is looked up
 * with find; an unknown name raises ValueError naming it.  false with the
 * exception set.
 */
template <class T>
bool names_param(PyObject *spec, std::optional<T> (*find)(std::string_view), const char *kind,
                 std::vector<T> &out);

/* A list of dicts describing suites (name, id, protocol, ...). */
PyObject *describe_ciphers(const std::vector<PRUint16> &suites) noexcept;

/* Every suite NSS implements, in its preference order. */
std::vector<PRUint16> implemented_ciphers();

}  // namespace pkssl

#endif
