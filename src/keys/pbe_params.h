/*
 * pbe_params.h: the parameter blocks of password-based and RSA-PSS
 * algorithm identifiers: the record and the three ASN.1 templates that
 * decode PKCS #5 / PKCS #12 PBE, PBES2/PBMAC1 and PBKDF2 parameters
 * (exported for sibling modules), and their renderings.
 */
#ifndef PKWRAP_KEYS_PBE_PARAMS_H
#define PKWRAP_KEYS_PBE_PARAMS_H

#include <Python.h>
#include <secasn1t.h>
#include <secitem.h>
#include <secoidt.h>

#include "core/export.h"

/*
 * What the three templates decode into.  Zero-fill it before every decode;
 * each template fills only its own fields.  The layout is shared with the
 * modules that link against the templates, so it never changes.
 */
struct PBEParamRecord {
    SECItem salt;              /* OCTET STRING content */
    SECItem iteration_count;   /* INTEGER content */
    SECItem key_length;        /* INTEGER content */
    SECAlgorithmID cipher_alg; /* PBES2/PBMAC1 encryption or MAC scheme */
    SECAlgorithmID kdf_alg;    /* PBES2/PBMAC1 key derivation; PBKDF2 prf */
};

/*
 * A namespace-scope const array has internal linkage in C++: these
 * declarations give the definitions C linkage and export them.  None of the
 * elements is optional.
 */
extern "C" {
/* SEQUENCE { salt OCTET STRING, iterationCount INTEGER } (PKCS #5 v1, PKCS #12) */
PKWRAP_EXPORT extern const SEC_ASN1Template secuPBEParamsTemp[];
/* SEQUENCE { keyDerivationFunc AlgorithmIdentifier, scheme AlgorithmIdentifier } */
PKWRAP_EXPORT extern const SEC_ASN1Template secuPBEV2Params[];
/* SEQUENCE { salt OCTET STRING, iterationCount INTEGER, keyLength INTEGER, prf AlgorithmIdentifier } */
PKWRAP_EXPORT extern const SEC_ASN1Template secuKDF2Params[];
}

namespace pkwrap {

/*
 * The lines that follow "Algorithm" for a PBE or RSA-PSS identifier: the
 * heading ("Encryption", "MAC" or "Parameters") at level and the decoded
 * block below it.  Other algorithms append nothing, and parameters that do
 * not decode leave only the heading.  0, or -1 with an exception.
 */
int append_algorithm_parameter_lines(PyObject *lines, int level, const SECAlgorithmID *id);

}  // namespace pkwrap

#endif
