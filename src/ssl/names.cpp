/*
 * names.cpp: cipher suites and key-exchange groups by their IANA names.
 *
 * NSS names its suites by the IANA registry already (SSLCipherSuiteInfo's
 * cipherSuiteName), so suites are looked up in what NSS reports; groups
 * have no such table in NSS and are listed here, with the curve aliases
 * that OpenSSL users write.
 */
#include "names.h"

#include <cstring>
#include <string>

namespace pkssl {

namespace {

// Translates between the names users write and the numbers NSS takes for cipher suites and groups.
// names_param turns a Python string or sequence into a vector of numbers through a lookup function
// passed to it, either cipher_by_name, which asks NSS about each implemented suite, or
// group_by_name, which searches a fixed table. describe_ciphers goes the other way and turns suite
// numbers into dicts. The lookups report a missing name as an empty optional and set no exception;
// names_param turns that into a ValueError.
bool suite_info(PRUint16 suite, SSLCipherSuiteInfo &info) noexcept
{
    return SSL_GetCipherSuiteInfo(suite, &info, sizeof info) == SECSuccess;
}

// Folds only the ASCII letters and does not depend on the locale, so "p-256" equals "P-256" while
// any other byte must match exactly.
bool equal_nocase(std::string_view a, std::string_view b) noexcept
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// group is an int so that the table can also hold a bare number such as 4588; group_by_name casts
// it to SSLNamedGroup. Several names may share one group, as secp256r1, prime256v1 and P-256 do.
struct GroupName {
    const char *name;
    int group;
};

// 4588 is X25519MLKEM768 in the IANA registry; an NSS that lacks it
// refuses it when the groups are applied.
const GroupName group_names[] = {
    {"x25519", ssl_grp_ec_curve25519},     {"secp256r1", ssl_grp_ec_secp256r1},
    {"prime256v1", ssl_grp_ec_secp256r1},  {"P-256", ssl_grp_ec_secp256r1},
    {"secp384r1", ssl_grp_ec_secp384r1},   {"P-384", ssl_grp_ec_secp384r1},
    {"secp521r1", ssl_grp_ec_secp521r1},   {"P-521", ssl_grp_ec_secp521r1},
    {"ffdhe2048", ssl_grp_ffdhe_2048},     {"ffdhe3072", ssl_grp_ffdhe_3072},
    {"ffdhe4096", ssl_grp_ffdhe_4096},     {"ffdhe6144", ssl_grp_ffdhe_6144},
    {"ffdhe8192", ssl_grp_ffdhe_8192},     {"X25519MLKEM768", 4588},
};

// TLS 1.3 suites do not fix a key exchange, and NSS marks them with ssl_kea_tls13_any; that mark
// is the only thing tested, and every other suite is labelled TLSv1.2.
const char *protocol_of(const SSLCipherSuiteInfo &info) noexcept
{
    return info.keaType == ssl_kea_tls13_any ? "TLSv1.3" : "TLSv1.2";
}

}  // namespace

std::vector<PRUint16> implemented_ciphers()
{
    // The array belongs to NSS, so it is copied into a vector that the caller may reorder or
    // filter.
    const PRUint16 *suites = SSL_GetImplementedCiphers();
    return std::vector<PRUint16>(suites, suites + SSL_GetNumImplementedCiphers());
}

std::optional<PRUint16> cipher_by_name(std::string_view name) noexcept
{
    const PRUint16 *suites = SSL_GetImplementedCiphers();
    for (PRUint16 i = 0; i < SSL_GetNumImplementedCiphers(); i++) {
        SSLCipherSuiteInfo info;
        // A suite that NSS gives no information for is passed over rather than ending the search.
        if (suite_info(suites[i], info) && equal_nocase(name, info.cipherSuiteName))
            return suites[i];
    }
    return std::nullopt;
}

std::optional<SSLNamedGroup> group_by_name(std::string_view name) noexcept
{
    for (const GroupName &g : group_names)
        if (equal_nocase(name, g.name))
            return static_cast<SSLNamedGroup>(g.group);
    return std::nullopt;
}

// Works in two passes: the names are first collected as copies, then looked up in order. Order and
// duplicates are kept in out. When a later name is unknown, out already holds the values before
// it, so callers must ignore out after false.
template <class T>
bool names_param(PyObject *spec, std::optional<T> (*find)(std::string_view), const char *kind,
                 std::vector<T> &out)
{
    std::vector<std::string> names;
    if (PyUnicode_Check(spec)) {
        Py_ssize_t size;
        const char *text = PyUnicode_AsUTF8AndSize(spec, &size);
        if (text == nullptr)
            return false;
        std::string_view all(text, static_cast<size_t>(size));
        size_t start = 0;
        // The bound is <= because the last name ends at all.size(), which moves start to size + 1
        // and ends the loop. "a:" has size 2: the first round takes "a" and sets start to 2, the
        // second finds an empty part, drops it and sets start to 3.
        while (start <= all.size()) {
            size_t end = all.find_first_of(":,", start);
            if (end == std::string_view::npos)
                end = all.size();
            std::string_view part = all.substr(start, end - start);
            while (!part.empty() && (part.front() == ' ' || part.front() == '\t'))
                part.remove_prefix(1);
            while (!part.empty() && (part.back() == ' ' || part.back() == '\t'))
                part.remove_suffix(1);
            if (!part.empty())
                names.emplace_back(part);
            start = end + 1;
        }
    } else {
        PyRef items = PyRef::steal(PySequence_Fast(spec, "expected a string or a list of strings"));
        if (!items)
            return false;
        for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(items.get()); i++) {
            PyObject *item = PySequence_Fast_GET_ITEM(items.get(), i);
            if (!PyUnicode_Check(item)) {
                PyErr_Format(PyExc_TypeError, "%s names must be str, not %.100s", kind,
                             Py_TYPE(item)->tp_name);
                return false;
            }
            const char *text = PyUnicode_AsUTF8(item);
            if (text == nullptr)
                return false;
            // Copied because items, which keeps the Python strings alive, is released at the end
            // of this branch.
            names.emplace_back(text);
        }
    }
    // Reached by an empty sequence and also by a string of nothing but separators and blanks, such
    // as " : , ".
    if (names.empty()) {
        PyErr_Format(PyExc_ValueError, "no %s names given", kind);
        return false;
    }
    out.clear();
    for (const std::string &name : names) {
        std::optional<T> value = find(name);
        if (!value) {
            PyErr_Format(PyExc_ValueError, "unknown %s: '%s'", kind, name.c_str());
            return false;
        }
        out.push_back(*value);
    }
    return true;
}

// The template's body is in this source file, so other files can link only against the types
// instantiated here. A further value type needs its own line.
template bool names_param<PRUint16>(PyObject *, std::optional<PRUint16> (*)(std::string_view),
                                    const char *, std::vector<PRUint16> &);
template bool names_param<SSLNamedGroup>(PyObject *,
                                         std::optional<SSLNamedGroup> (*)(std::string_view),
                                         const char *, std::vector<SSLNamedGroup> &);

PyObject *describe_ciphers(const std::vector<PRUint16> &suites) noexcept
{
    PyRef list = PyRef::steal(PyList_New(0));
    if (!list)
        return nullptr;
    for (PRUint16 suite : suites) {
        SSLCipherSuiteInfo info;
        if (!suite_info(suite, info))
            continue;
        // The id has the form OpenSSL uses, 0x03000000 with the suite number in the low 16 bits:
        // suite 0x1301 gives 0x03001301.
        PyRef item = PyRef::steal(Py_BuildValue(
            "{s:s,s:i,s:s,s:s,s:s,s:s,s:i,s:O}", "name", info.cipherSuiteName, "id",
            0x03000000 | suite, "protocol", protocol_of(info), "kea", info.keaTypeName, "auth",
            info.authAlgorithmName, "symmetric", info.symCipherName, "strength_bits",
            static_cast<int>(info.effectiveKeyBits), "aead", info.macAlgorithm == ssl_mac_aead ? Py_True : Py_False));
        if (!item || PyList_Append(list.get(), item.get()) < 0)
            return nullptr;
    }
    return list.release();
}

}  // namespace pkssl
