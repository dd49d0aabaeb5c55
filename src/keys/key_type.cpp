/*
 * key_type.cpp: the display names of NSS key types (the KeyType enum of
 * keythi.h).  Names past ecKey were never given one: NSS's later types
 * (rsaPssKey, rsaOaepKey, ...) show as unknown(<hex>).
 */
#include "core/text.h"
#include "keys/key_type.h"

#include <keythi.h>

namespace pkwrap {

PyObject *key_type_to_str(int key_type) noexcept
{
    static const char *const names[] = {
        "NULL",                    /* nullKey */
        "RSA",                     /* rsaKey */
        "DSA",                     /* dsaKey */
        "Fortezza",                /* fortezzaKey */
        "Diffie Helman",           /* dhKey */
        "Key Exchange Algorithm",  /* keaKey */
        "Elliptic Curve",          /* ecKey */
    };
    static_assert(sizeof names / sizeof names[0] == ecKey + 1);
    if (key_type >= 0 && key_type <= ecKey)
        return PyUnicode_FromString(names[key_type]);
    // As C's "%#x" of the (unsigned) value, which PyUnicode_FromFormat lacks.
    char hex[24];
    return PyUnicode_FromFormat("unknown(%s)",
                                format_hex_value(static_cast<unsigned int>(key_type), hex));
}

}  // namespace pkwrap
