/*
 * digests.h: the one-shot digests and random octets (digest_methods), and
 * the input size from which digest, MAC and cipher work lets other threads
 * run.
 */
#ifndef PKWRAP_PK11_DIGESTS_H
#define PKWRAP_PK11_DIGESTS_H

#include <Python.h>

namespace pkwrap {

/*
 * Inputs of this many octets or more are digested, MACed or ciphered with
 * the GIL released; below it, releasing and taking the GIL back costs more
 * than the work.  hashlib draws the line at the same place.
 */
constexpr Py_ssize_t GIL_RELEASE_MIN_SIZE = 2048;

}  // namespace pkwrap

#endif
