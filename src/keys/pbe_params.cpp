/*
 * pbe_params.cpp: the PBEParamRecord templates (PKCS #5 v1 / PKCS #12 PBE,
 * PBES2 / PBMAC1, PBKDF2) and the parameter blocks that AlgorithmID's
 * format_lines shows for password-based and RSA-PSS identifiers.
 *
 * A block whose parameters do not decode is left out without an
 * exception: the identifier's raw parameter octets, which AlgorithmID
 * always shows, then tell the reader what is there.  Decoding is
 * SEC_QuickDERDecodeItem, so the decoded items point into the
 * identifier's own copy of its parameters, which outlives the call.
 */
#include "core/core.h"
#include "items/der.h"
#include "items/formatting.h"
#include "items/hex.h"
#include "items/oid.h"
#include "keys/algorithm_id.h"
#include "keys/pbe_params.h"

#include <keyhi.h>
#include <secasn1.h>
#include <secoid.h>
#include <secpkcs5.h>

#include <cstddef>

/* ------------------------------------------------------------------ */
/* Templates                                                           */
/* ------------------------------------------------------------------ */

SEC_ASN1_MKSUB(SECOID_AlgorithmIDTemplate)

extern "C" const SEC_ASN1Template secuPBEParamsTemp[] = {
    {SEC_ASN1_SEQUENCE, 0, nullptr, sizeof(PBEParamRecord)},
    {SEC_ASN1_OCTET_STRING, offsetof(PBEParamRecord, salt), nullptr, 0},
    {SEC_ASN1_INTEGER, offsetof(PBEParamRecord, iteration_count), nullptr, 0},
    {0, 0, nullptr, 0},
};

extern "C" const SEC_ASN1Template secuPBEV2Params[] = {
    {SEC_ASN1_SEQUENCE, 0, nullptr, sizeof(PBEParamRecord)},
    {SEC_ASN1_INLINE | SEC_ASN1_XTRN, offsetof(PBEParamRecord, kdf_alg),
     SEC_ASN1_SUB(SECOID_AlgorithmIDTemplate), 0},
    {SEC_ASN1_INLINE | SEC_ASN1_XTRN, offsetof(PBEParamRecord, cipher_alg),
     SEC_ASN1_SUB(SECOID_AlgorithmIDTemplate), 0},
    {0, 0, nullptr, 0},
};

extern "C" const SEC_ASN1Template secuKDF2Params[] = {
    {SEC_ASN1_SEQUENCE, 0, nullptr, sizeof(PBEParamRecord)},
    {SEC_ASN1_OCTET_STRING, offsetof(PBEParamRecord, salt), nullptr, 0},
    {SEC_ASN1_INTEGER, offsetof(PBEParamRecord, iteration_count), nullptr, 0},
    {SEC_ASN1_INTEGER, offsetof(PBEParamRecord, key_length), nullptr, 0},
    {SEC_ASN1_INLINE | SEC_ASN1_XTRN, offsetof(PBEParamRecord, kdf_alg),
     SEC_ASN1_SUB(SECOID_AlgorithmIDTemplate), 0},
    {0, 0, nullptr, 0},
};

namespace pkwrap {

namespace {

/* ------------------------------------------------------------------ */
/* Helpers                                                             */
/* ------------------------------------------------------------------ */

/* A scratch arena for one decode; null with NSPRError. */
ArenaPtr new_decode_arena()
{
    ArenaPtr arena(PORT_NewArena(OBJECT_ARENA_CHUNK));
    if (!arena)
        set_error_from_nspr();
    return arena;
}

/* (level, label:, value), consuming value; 0 or -1. */
int append_value_line(PyObject *lines, int level, const char *label, PyObject *value)
{
    PyRef owned = PyRef::steal(value);
    if (!owned)
        return -1;
    return append_line(lines, build_line_tuple(level, label, owned.get()));
}

/*
 * PBES2 and PBKDF2 name their parts by identifiers of their own, which may
 * be PBES2 again: hostile parameters nest without end, each level a
 * format_lines call on the C stack.  Real ones nest two levels.  The
 * interpreter's recursion limit is no bound on that stack: from 3.12 on C
 * calls count against a limit of their own, 10000 in 3.13, more levels
 * than the stack holds.
 */
constexpr int MAX_ALGORITHM_NESTING = 100;
constinit thread_local int algorithm_nesting = 0;

/*
 * The lines of an AlgorithmID made from id, rendered by its own
 * format_lines; RecursionError past MAX_ALGORITHM_NESTING.
 */
int append_nested_algorithm(PyObject *lines, int level, const SECAlgorithmID *id)
{
    if (algorithm_nesting >= MAX_ALGORITHM_NESTING) {
        PyErr_Format(PyExc_RecursionError, "algorithm parameters nested deeper than %d levels",
                     MAX_ALGORITHM_NESTING);
        return -1;
    }
    PyRef nested = PyRef::steal(AlgorithmID_new_from_SECAlgorithmID(id));
    if (!nested)
        return -1;
    ++algorithm_nesting;
    int result = append_format_lines(lines, nested.get(), level);
    --algorithm_nesting;
    return result;
}

int append_salt_and_iterations(PyObject *lines, int level, const PBEParamRecord &record)
{
    if (append_value_line(lines, level, "Salt",
                          octets_to_hex(record.salt.data, record.salt.len, 0, HEX_SEPARATOR_DEFAULT)) < 0)
        return -1;
    return append_value_line(lines, level, "Iteration Count",
                             integer_item_to_text(&record.iteration_count));
}

/* ------------------------------------------------------------------ */
/* Blocks                                                              */
/* ------------------------------------------------------------------ */

/* PBES2 and PBMAC1: the key derivation function and the scheme. */
int append_pbes2_block(PyObject *lines, int level, const SECItem *params)
{
    ArenaPtr arena = new_decode_arena();
    if (!arena)
        return -1;
    PBEParamRecord record{};
    if (SEC_QuickDERDecodeItem(arena.get(), &record, secuPBEV2Params, params) != SECSuccess)
        return 0;
    if (append_line(lines, build_label_line(level, "KDF")) < 0 ||
        append_nested_algorithm(lines, level + 1, &record.kdf_alg) < 0 ||
        append_line(lines, build_label_line(level, "Cipher")) < 0 ||
        append_nested_algorithm(lines, level + 1, &record.cipher_alg) < 0)
        return -1;
    return 0;
}

int append_pbkdf2_block(PyObject *lines, int level, const SECItem *params)
{
    ArenaPtr arena = new_decode_arena();
    if (!arena)
        return -1;
    PBEParamRecord record{};
    if (SEC_QuickDERDecodeItem(arena.get(), &record, secuKDF2Params, params) != SECSuccess)
        return 0;
    if (append_salt_and_iterations(lines, level, record) < 0 ||
        append_value_line(lines, level, "Key Length", integer_item_to_text(&record.key_length)) < 0 ||
        append_line(lines, build_label_line(level, "KDF Algorithm")) < 0 ||
        append_nested_algorithm(lines, level + 1, &record.kdf_alg) < 0)
        return -1;
    return 0;
}

/* PKCS #5 v1 and PKCS #12 PBE: salt and iteration count. */
int append_pbe_block(PyObject *lines, int level, const SECItem *params)
{
    ArenaPtr arena = new_decode_arena();
    if (!arena)
        return -1;
    PBEParamRecord record{};
    if (SEC_QuickDERDecodeItem(arena.get(), &record, secuPBEParamsTemp, params) != SECSuccess)
        return 0;
    return append_salt_and_iterations(lines, level, record);
}

/*
 * RSASSA-PSS-params (RFC 4055): every field is optional, and an absent
 * one has the default that the text names.  The trailer field is not shown.
 */
int append_rsa_pss_block(PyObject *lines, int level, const SECItem *params)
{
    ArenaPtr arena = new_decode_arena();
    if (!arena)
        return -1;
    SECKEYRSAPSSParams pss{};
    if (SEC_QuickDERDecodeItem(arena.get(), &pss, SEC_ASN1_GET(SECKEY_RSAPSSParamsTemplate), params) !=
        SECSuccess)
        return 0;

    PyRef hash = PyRef::steal(pss.hashAlg ? oid_item_to_text(&pss.hashAlg->algorithm)
                                          : PyUnicode_FromString("default, SHA-1"));
    if (!hash)
        return -1;

    PyRef mask;
    PyRef mask_hash;
    if (pss.maskAlg) {
        mask = PyRef::steal(oid_item_to_text(&pss.maskAlg->algorithm));
        if (!mask)
            return -1;
        // MGF1's parameter is the AlgorithmIdentifier of its hash.
        SECAlgorithmID mask_hash_id{};
        if (SEC_QuickDERDecodeItem(arena.get(), &mask_hash_id, SEC_ASN1_GET(SECOID_AlgorithmIDTemplate),
                                   &pss.maskAlg->parameters) == SECSuccess)
            mask_hash = PyRef::steal(oid_item_to_text(&mask_hash_id.algorithm));
        else
            mask_hash = PyRef::steal(PyUnicode_FromString("Invalid mask generation algorithm parameters"));
    } else {
        mask = PyRef::steal(PyUnicode_FromString("default, MGF1"));
        if (!mask)
            return -1;
        mask_hash = PyRef::steal(PyUnicode_FromString("default, SHA-1"));
    }
    if (!mask_hash)
        return -1;

    PyRef salt = PyRef::steal(pss.saltLength.len ? integer_item_to_text(&pss.saltLength)
                                                 : PyUnicode_FromString("default, 20"));
    if (!salt)
        return -1;

    if (append_line(lines, build_line_tuple(level, "Hash algorithm", hash.get())) < 0 ||
        append_line(lines, build_line_tuple(level, "Mask Algorithm", mask.get())) < 0 ||
        append_line(lines, build_line_tuple(level, "Mask hash algorithm", mask_hash.get())) < 0 ||
        append_line(lines, build_line_tuple(level, "Salt length", salt.get())) < 0)
        return -1;
    return 0;
}

}  // namespace

/* ------------------------------------------------------------------ */
/* Dispatch                                                            */
/* ------------------------------------------------------------------ */

int append_algorithm_parameter_lines(PyObject *lines, int level, const SECAlgorithmID *id)
{
    using Block = int (*)(PyObject *, int, const SECItem *);
    const char *heading = "Parameters";
    Block block = nullptr;

    SECOidTag tag = algorithm_tag(id);
    if (SEC_PKCS5IsAlgorithmPBEAlgTag(tag)) {
        switch (tag) {
        case SEC_OID_PKCS5_PBES2:
            heading = "Encryption";
            block = append_pbes2_block;
            break;
        case SEC_OID_PKCS5_PBMAC1:
            heading = "MAC";
            block = append_pbes2_block;
            break;
        case SEC_OID_PKCS5_PBKDF2:
            block = append_pbkdf2_block;
            break;
        default:
            block = append_pbe_block;
            break;
        }
    } else if (tag == SEC_OID_PKCS1_RSA_PSS_SIGNATURE) {
        block = append_rsa_pss_block;
    } else {
        return 0;
    }

    if (append_line(lines, build_label_line(level, heading)) < 0)
        return -1;
    return block(lines, level + 1, &id->parameters);
}

}  // namespace pkwrap
