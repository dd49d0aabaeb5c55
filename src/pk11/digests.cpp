/*
 * digests.cpp: the module functions generate_random, hash_buf and the
 * one-shot md5_digest, sha1_digest, sha256_digest and sha512_digest.
 */
#include "core/core.h"
#include "pk11/digests.h"
#include "pk11/function_tables.h"

#include <pk11pub.h>
#include <secerr.h>
#include <sechash.h>
#include <secoid.h>

#include <cstdio>

namespace pkwrap {

namespace {

/*
 * size octets of hash_alg over the input, as new bytes.  The input comes
 * from "y#", which lends only objects without a buffer release hook
 * (bytes): the argument tuple keeps the octets alive and unchanged while
 * the GIL is released.
 */
PyObject *hash_octets(SECOidTag hash_alg, unsigned int size, const char *data, Py_ssize_t len)
{
    // PK11_HashBuf counts in a signed 32-bit length.
    if (len > INT32_MAX) {
        PyErr_Format(PyExc_OverflowError,
                     "%zd octets are too many for one hash (at most %ld)", len,
                     static_cast<long>(INT32_MAX));
        return nullptr;
    }
    PyRef out = PyRef::steal(PyBytes_FromStringAndSize(nullptr, size));
    if (!out)
        return nullptr;
    auto *digest = reinterpret_cast<unsigned char *>(PyBytes_AS_STRING(out.get()));
    auto *in = reinterpret_cast<const unsigned char *>(data);
    auto n = static_cast<PRInt32>(len);
    SECStatus status;
    if (len >= gil_release_min_size()) {
        GilRelease released;
        status = PK11_HashBuf(hash_alg, digest, in, n);
    } else {
        status = PK11_HashBuf(hash_alg, digest, in, n);
    }
    if (status != SECSuccess)
        return set_error_from_nspr();
    return out.release();
}

/* ------------------------------------------------------------------ */
/* Module functions                                                    */
/* ------------------------------------------------------------------ */

PyObject *py_generate_random(PyObject *, PyObject *args)
{
    int num_bytes = 0;
    // "i" raises OverflowError for a value outside the C int range, so the count already fits the
    // int that PK11_GenerateRandom takes.
    if (!PyArg_ParseTuple(args, "i:generate_random", &num_bytes))
        return nullptr;
    // This comes before the allocation because PyBytes_FromStringAndSize would answer a negative
    // size with SystemError instead of ValueError.
    if (num_bytes < 0) {
        PyErr_SetString(PyExc_ValueError, "byte count must be non-negative");
        return nullptr;
    }
    PyRef out = PyRef::steal(PyBytes_FromStringAndSize(nullptr, num_bytes));
    if (!out)
        return nullptr;
    // Empty bytes is a shared object: NSS gets a buffer of its own to not write to.
    unsigned char none[1];
    unsigned char *buffer =
        num_bytes > 0 ? reinterpret_cast<unsigned char *>(PyBytes_AS_STRING(out.get())) : none;
    // The lambda touches only the raw buffer and the count, no Python API. NSS keeps its error
    // code per thread, so it can still be read once the GIL is held again.
    SECStatus status = without_gil([&] { return PK11_GenerateRandom(buffer, num_bytes); });
    if (status != SECSuccess)
        return set_error_from_nspr();
    return out.release();
}

// Looks up the digest length for the caller's tag first and hashes only when there is one, so a
// tag that names no hash fails before any output is allocated.
PyObject *py_hash_buf(PyObject *, PyObject *args)
{
    unsigned long hash_alg = 0;
    const char *data = nullptr;
    Py_ssize_t len = 0;
    if (!PyArg_ParseTuple(args, "ky#:hash_buf", &hash_alg, &data, &len))
        return nullptr;
    auto tag = static_cast<SECOidTag>(hash_alg);
    // Clears what an earlier NSS call on this thread may have left, so that an old error code is
    // not reported as the reason for a zero length.
    PORT_SetError(0);
    unsigned int size = HASH_ResultLenByOidTag(tag);
    if (size == 0) {
        // Declared outside the branch because description may point into it until the exception is
        // made. The longest text, with a 64-bit value of 16 hex digits, is 27 characters and a
        // terminator, which fits in 40.
        char unknown[40];
        const char *description;
        if (const SECOidData *oid = SECOID_FindOIDByTag(tag)) {
            description = oid->desc;
        } else {
            std::snprintf(unknown, sizeof unknown, "unknown(%#lx)", hash_alg);
            description = unknown;
        }
        return set_error_from_nspr_or(SEC_ERROR_INVALID_ALGORITHM, "unable to determine resulting hash length for hash_alg = %s",
                                   description);
    }
    return hash_octets(tag, size, data, len);
}

/* A one-shot digest with a fixed algorithm: its tag, size, name and argument format. */
struct FixedDigest {
    SECOidTag tag;
    unsigned int size;
    const char *name;
    // The part after the colon is the function name that argument errors show.
    const char *format;
};
constexpr FixedDigest md5{SEC_OID_MD5, 16, "md5_digest", "y#:md5_digest"};
constexpr FixedDigest sha1{SEC_OID_SHA1, 20, "sha1_digest", "y#:sha1_digest"};
constexpr FixedDigest sha256{SEC_OID_SHA256, 32, "sha256_digest", "y#:sha256_digest"};
constexpr FixedDigest sha512{SEC_OID_SHA512, 64, "sha512_digest", "y#:sha512_digest"};

template <const FixedDigest &Digest>
PyObject *py_fixed_digest(PyObject *, PyObject *args)
{
    const char *data = nullptr;
    Py_ssize_t len = 0;
    if (!PyArg_ParseTuple(args, Digest.format, &data, &len))
        return nullptr;
    return hash_octets(Digest.tag, Digest.size, data, len);
}

/*
 * The digest of one bytes argument without the generic parser; any other
 * call goes to it (args.h).  The caller's frame holds the bytes for the
 * length of the call, the GIL-free part included.
 */
template <const FixedDigest &Digest>
PyObject *py_fixed_digest_fast(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                               PyObject *kwnames)
{
    if (kwnames != nullptr && PyTuple_GET_SIZE(kwnames) != 0)
        return refuse_keywords(Digest.name);
    if (nargs == 1 && PyBytes_Check(args[0]))
        return hash_octets(Digest.tag, Digest.size, PyBytes_AS_STRING(args[0]),
                           PyBytes_GET_SIZE(args[0]));
    return generic_call<py_fixed_digest<Digest>>(self, args, nargs);
}

#define PKWRAP_DIGEST_DOC(name, octets, algorithm)                                          \
    name "(data) -> digest\n\n"                                                             \
         ":Parameters:\n"                                                                   \
         "    data : bytes-like object\n"                                                   \
         "        the octets to digest\n\n"                                                 \
         "Returns the " octets "-octet " algorithm " digest of data as bytes.\n"

}  // namespace

/* ------------------------------------------------------------------ */
/* Tables                                                              */
/* ------------------------------------------------------------------ */

PyMethodDef digest_methods[] = {
    {"generate_random", as_method(entry<py_generate_random>), METH_VARARGS,
     "generate_random(num_bytes) -> bytes\n\n"
     ":Parameters:\n"
     "    num_bytes : int\n"
     "        how many random octets to return\n\n"
     "Returns num_bytes octets from NSS's random number generator.\n"},
    {"hash_buf", as_method(entry<py_hash_buf>), METH_VARARGS,
     "hash_buf(hash_alg, data) -> digest\n\n"
     ":Parameters:\n"
     "    hash_alg : int\n"
     "        the hash algorithm's tag (SEC_OID_SHA256, say)\n"
     "    data : bytes-like object\n"
     "        the octets to digest\n\n"
     "Returns the digest of data under the hash algorithm as bytes.\n"},
    {"md5_digest", as_method(entry<py_fixed_digest_fast<md5>>),
     METH_FASTCALL | METH_KEYWORDS,
     PKWRAP_DIGEST_DOC("md5_digest", "16", "MD5")},
    {"sha1_digest", as_method(entry<py_fixed_digest_fast<sha1>>),
     METH_FASTCALL | METH_KEYWORDS,
     PKWRAP_DIGEST_DOC("sha1_digest", "20", "SHA-1")},
    {"sha256_digest", as_method(entry<py_fixed_digest_fast<sha256>>),
     METH_FASTCALL | METH_KEYWORDS,
     PKWRAP_DIGEST_DOC("sha256_digest", "32", "SHA-256")},
    {"sha512_digest", as_method(entry<py_fixed_digest_fast<sha512>>),
     METH_FASTCALL | METH_KEYWORDS,
     PKWRAP_DIGEST_DOC("sha512_digest", "64", "SHA-512")},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace pkwrap
