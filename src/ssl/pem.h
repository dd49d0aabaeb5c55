/*
 * pem.h: PEM files as the standard library's load_cert_chain and
 * load_verify_locations read them, and private keys imported from them.
 */
#ifndef PKWRAP_SSL_PEM_H
#define PKWRAP_SSL_PEM_H

#include "common.h"

#include <string>
#include <string_view>
#include <vector>

namespace pkssl {

struct PemBlock {
    std::string label;  // "CERTIFICATE", "PRIVATE KEY", ...
    std::string der;
    bool encrypted_legacy = false;  // "Proc-Type: 4,ENCRYPTED" headers
};

/* The blocks of a PEM text, in order; false with ValueError when a block
 * is cut short or its base64 is broken. */
bool pem_blocks(std::string_view text, std::vector<PemBlock> &out);

/* The whole content of a file named by a str, bytes or os.PathLike; false
 * with OSError. */
bool read_file(PyObject *path, std::string &out);

/* A temporary certificate for DER, known to NSS's certificate database
 * for as long as it lives; NULL with NSS's error set. */
CERTCertificate *temp_certificate(const std::string &der) noexcept;

/*
 * The private key of block, imported into the internal slot as a session
 * object (gone with the process).  "PRIVATE KEY" (PKCS #8), "ENCRYPTED
 * PRIVATE KEY" (with password) and the OpenSSL forms "RSA PRIVATE KEY" and
 * "EC PRIVATE KEY" are read; cert is the certificate the key belongs to.
 * With the GIL released.  NULL with NSS's error set.
 */
SECKEYPrivateKey *import_private_key(const PemBlock &block, const std::string *password,
                                     CERTCertificate *cert, void *pin_arg) noexcept;

}  // namespace pkssl

#endif
