/*
 * cipher_policy.h: NSS's PKCS #12 cipher policy and the mapping from a
 * cipher to the password-based encryption that carries it
 * (cipher_policy_methods).
 */
#ifndef PKWRAP_PKCS12_CIPHER_POLICY_H
#define PKWRAP_PKCS12_CIPHER_POLICY_H

#include <secoidt.h>

namespace pkwrap {

/*
 * The algorithm to encrypt a PKCS #12 safe with when cipher is asked for:
 * a PBE tag is its own answer; a cipher NSS runs under PKCS #5 v2 (PBES2)
 * is used directly, so its own tag; a MAC (PBMAC1) has none (0); else
 * NSS's PKCS #5 v1 / PKCS #12 PBE for the cipher at key_length (0: the
 * cipher's default length).
 */
SECOidTag pkcs12_pbe_for_cipher(SECOidTag cipher, int key_length) noexcept;

}  // namespace pkwrap

#endif
