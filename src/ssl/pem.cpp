/*
 * pem.cpp: PEM text into DER blocks, and private keys from them into NSS.
 *
 * NSS imports keys as PKCS #8 only; the OpenSSL forms are wrapped into a
 * PrivateKeyInfo here (the EC one with the curve taken from its own
 * parameters), so that files written by "openssl genpkey" and by older
 * "openssl genrsa"/"ecparam -genkey" both load.
 */
#include "pem.h"

#include <cstdio>
#include <cstring>

#include <secasn1.h>
#include <secoid.h>

namespace pkssl {

namespace {

// Turns PEM text into DER and DER keys into NSS key objects. pem_blocks cuts the text at its BEGIN
// and END lines and decodes each body with base64_decode; import_private_key then chooses by the
// block's label how the DER reaches NSS. PKCS #8 goes in as it is, the OpenSSL RSA and EC forms
// are first wrapped with the small DER writer, and encrypted keys are imported with the help of
// the certificate's public key. The parsing and file functions report failure through Python
// exceptions and need the GIL, while the certificate and key functions use NSS's error code.
int base64_value(unsigned char c) noexcept
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Appends to out without clearing it. White space is skipped, and a data character after '=' makes
// the text invalid.
bool base64_decode(std::string_view text, std::string &out)
{
    unsigned int bits = 0;
    int count = 0;
    bool padding = false;
    for (unsigned char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        if (c == '=') {
            padding = true;
            continue;
        }
        int v = base64_value(c);
        if (v < 0 || padding)
            return false;
        // count is the number of bits not yet written, below 8 between characters; older bits
        // shift out of the top of bits or are masked off. For "TQ==", T is 19 and Q is 16, so bits
        // is 1232 with count 12; shifting right by 4 gives 77, the letter M, and the 4 bits left
        // over are dropped.
        bits = (bits << 6) | static_cast<unsigned int>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xff));
        }
    }
    return true;
}

/* DER: a tag and length header; the content's offset and length in out. */
bool der_header(const std::string &der, size_t at, unsigned char &tag, size_t &start,
                size_t &length) noexcept
{
    if (at + 2 > der.size())
        return false;
    tag = static_cast<unsigned char>(der[at]);
    size_t len = static_cast<unsigned char>(der[at + 1]);
    size_t pos = at + 2;
    // In the long form the low seven bits count the length bytes that follow: 30 82 01 0a has n =
    // 2 and length 0x010a = 266, with the content 4 bytes after at. n == 0 is the indefinite form,
    // which DER does not allow.
    if (len & 0x80) {
        size_t n = len & 0x7f;
        if (n == 0 || n > 4 || pos + n > der.size())
            return false;
        len = 0;
        for (size_t i = 0; i < n; i++)
            len = (len << 8) | static_cast<unsigned char>(der[pos + i]);
        pos += n;
    }
    if (pos + len > der.size())
        return false;
    start = pos;
    length = len;
    return true;
}

// content must be a different string from out, because it is added after the header has been
// written to out.
void der_append(std::string &out, unsigned char tag, const std::string &content)
{
    out.push_back(static_cast<char>(tag));
    size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<char>(n));
    } else {
        std::string len;
        // Puts the lowest byte in first and each higher one before it, which gives big-endian
        // order without leading zeros. A size of 300 becomes 01 2c, and the header is then the
        // tag, 82, 01, 2c.
        while (n > 0) {
            len.insert(len.begin(), static_cast<char>(n & 0xff));
            n >>= 8;
        }
        out.push_back(static_cast<char>(0x80 | len.size()));
        out += len;
    }
    out += content;
}

/* A PrivateKeyInfo around a key of the algorithm (DER of the algorithm's
 * OID and parameters, the AlgorithmIdentifier's content). */
std::string pkcs8_wrap(const std::string &algorithm, const std::string &key)
{
    std::string content;
    // The length 3 is given because the literal ends in a zero byte, which the constructor for C
    // strings would drop. The order of version, algorithm and key is fixed by PKCS #8.
    content += std::string("\x02\x01\x00", 3);
    der_append(content, 0x30, algorithm);
    der_append(content, 0x04, key);
    std::string out;
    der_append(out, 0x30, content);
    return out;
}

/* The curve OID (its whole DER) in an ECPrivateKey's [0] parameters. */
bool ec_curve(const std::string &key, std::string &curve)
{
    unsigned char tag;
    size_t start, length;
    if (!der_header(key, 0, tag, start, length) || tag != 0x30)
        return false;
    // Walks the elements inside the outer SEQUENCE, stepping over each one until the [0] element
    // (tag 0xa0) turns up. A key without it yields false, as no curve can then be named.
    size_t at = start, end = start + length;
    while (at < end) {
        size_t s, l;
        if (!der_header(key, at, tag, s, l))
            return false;
        if (tag == 0xa0) {
            unsigned char inner;
            size_t is, il;
            // Only a named curve, an OBJECT IDENTIFIER, is accepted; parameters spelled out as a
            // SEQUENCE are refused.
            if (!der_header(key, s, inner, is, il) || inner != 0x06)
                return false;
            // Takes the header along with the content: for an OID of 8 bytes, is - s is 2 and the
            // copy has 10 bytes.
            curve = key.substr(s, is - s + il);
            return true;
        }
        at = s + l;
    }
    return false;
}

// The item only points into s and owns nothing, so s must outlive it and stay unchanged. The
// const_cast is there because SECItem has no const form; the item must be used for reading only.
SECItem item_of(const std::string &s) noexcept
{
    SECItem item{siBuffer, reinterpret_cast<unsigned char *>(const_cast<char *>(s.data())),
                 static_cast<unsigned int>(s.size())};
    return item;
}

}  // namespace

bool pem_blocks(std::string_view text, std::vector<PemBlock> &out)
{
    static constexpr std::string_view begin = "-----BEGIN ", end = "-----END ";
    size_t at = 0;
    // Text outside the blocks is ignored, and a text without any block succeeds and adds nothing
    // to out.
    while ((at = text.find(begin, at)) != std::string_view::npos) {
        size_t label_start = at + begin.size();
        size_t label_end = text.find("-----", label_start);
        if (label_end == std::string_view::npos)
            break;
        PemBlock block;
        block.label = std::string(text.substr(label_start, label_end - label_start));
        std::string closing = std::string(end) + block.label + "-----";
        size_t body = text.find('\n', label_end);
        size_t stop = text.find(closing, label_end);
        // stop < body means that the END mark comes before the first line break; without this test
        // stop - body - 1 below would wrap around to a huge length.
        if (body == std::string_view::npos || stop == std::string_view::npos || stop < body) {
            PyErr_Format(PyExc_ValueError, "PEM block %s is not closed", block.label.c_str());
            return false;
        }
        std::string_view inside = text.substr(body + 1, stop - body - 1);
        // Headers ("Proc-Type: ...") end at the first blank line.
        if (inside.find(':') != std::string_view::npos) {
            // A colon is not a base64 character, so finding one means that header lines are
            // present. The der of a block flagged here is still ciphertext, and import_private_key
            // does not look at the flag, so its caller has to.
            block.encrypted_legacy = inside.find("ENCRYPTED") != std::string_view::npos;
            size_t blank = inside.find("\n\n");
            if (blank == std::string_view::npos)
                blank = inside.find("\r\n\r\n");
            // The part kept starts with the blank line itself, which base64_decode skips. Headers
            // without a blank line after them leave nothing to decode, and the block is refused
            // below.
            inside = blank == std::string_view::npos ? std::string_view() : inside.substr(blank);
        }
        if (!base64_decode(inside, block.der) || block.der.empty()) {
            PyErr_Format(PyExc_ValueError, "PEM block %s holds no valid base64",
                         block.label.c_str());
            return false;
        }
        out.push_back(std::move(block));
        // Uses closing and not block.label, since block has just been moved from.
        at = stop + closing.size();
    }
    return true;
}

bool read_file(PyObject *path, std::string &out)
{
    PyObject *encoded = nullptr;
    if (!PyUnicode_FSConverter(path, &encoded))
        return false;
    // Owns the bytes object from PyUnicode_FSConverter; name points into it, so owner must live
    // until the file is open.
    PyRef owner = PyRef::steal(encoded);
    const char *name = PyBytes_AS_STRING(encoded);
    FILE *f = std::fopen(name, "rb");
    if (f == nullptr) {
        PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path);
        return false;
    }
    char buffer[8192];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        out.append(buffer, n);
    // fread returns 0 both at the end of the file and on an error, and only ferror tells them
    // apart. What was read before an error stays in out.
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path);
        return false;
    }
    return true;
}

CERTCertificate *temp_certificate(const std::string &der) noexcept
{
    SECItem item = item_of(der);
    // The last argument makes NSS copy the DER, so the certificate does not depend on der after
    // the call. The caller owns the reference returned.
    return CERT_NewTempCertificate(CERT_GetDefaultCertDB(), &item, nullptr, PR_FALSE, PR_TRUE);
}

SECKEYPrivateKey *import_private_key(const PemBlock &block, const std::string *password,
                                     CERTCertificate *cert, void *pin_arg) noexcept
{
    // The strings built here can throw bad_alloc, which must not leave a noexcept function; with
    // the GIL released it is reported as an NSS error and not a Python one.
    try {
        SlotPtr slot(PK11_GetInternalSlot());
        if (!slot)
            return nullptr;
        SECKEYPrivateKey *key = nullptr;
        if (block.label == "ENCRYPTED PRIVATE KEY") {
            // The encrypted import wants the public value as an argument, so it is taken from the
            // certificate: the modulus for RSA, the point for EC. cert must not be NULL for this
            // label; the other labels do not use it.
            NssPtr<SECKEYPublicKey, SECKEY_DestroyPublicKey> pub(CERT_ExtractPublicKey(cert));
            if (!pub)
                return nullptr;
            SECItem *public_value = nullptr;
            switch (pub.get()->keyType) {
            case rsaKey:
            case rsaPssKey:
                public_value = &pub.get()->u.rsa.modulus;
                break;
            case ecKey:
                public_value = &pub.get()->u.ec.publicValue;
                break;
            default:
                PORT_SetError(SEC_ERROR_UNSUPPORTED_KEYALG);
                return nullptr;
            }
            ArenaPtr arena(PORT_NewArena(2048));
            if (!arena)
                return nullptr;
            auto *epki = PORT_ArenaZNew(arena.get(), SECKEYEncryptedPrivateKeyInfo);
            SECItem der = item_of(block.der);
            // The quick decoder does not copy: the fields of epki point into block.der, which must
            // stay unchanged until the import is done. The arena holds only the structure itself.
            if (epki == nullptr ||
                SEC_QuickDERDecodeItem(arena.get(), epki,
                                       SEC_ASN1_GET(SECKEY_EncryptedPrivateKeyInfoTemplate),
                                       &der) != SECSuccess)
                return nullptr;
            std::string pw = password != nullptr ? *password : std::string();
            SECItem pw_item = item_of(pw);
            // An RSA-PSS certificate still has an ordinary RSA private key behind it, so the key
            // is imported as rsaKey.
            KeyType type = pub.get()->keyType == rsaPssKey ? rsaKey : pub.get()->keyType;
            if (PK11_ImportEncryptedPrivateKeyInfoAndReturnKey(
                    slot.get(), epki, &pw_item, nullptr, public_value, PR_FALSE, PR_TRUE, type,
                    KU_ALL, &key, pin_arg) != SECSuccess)
                return nullptr;
            return key;
        }
        std::string info;
        if (block.label == "PRIVATE KEY") {
            info = block.der;
        } else if (block.label == "RSA PRIVATE KEY") {
            info = pkcs8_wrap(std::string("\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01\x05\x00",
                                          13),
                              block.der);
        } else if (block.label == "EC PRIVATE KEY") {
            std::string curve;
            if (!ec_curve(block.der, curve)) {
                PORT_SetError(SEC_ERROR_BAD_DER);
                return nullptr;
            }
            // The curve's OID follows the algorithm's as its parameters. PKCS #8 names the curve
            // there, while the OpenSSL form carries it inside the key.
            info = pkcs8_wrap(std::string("\x06\x07\x2a\x86\x48\xce\x3d\x02\x01", 9) + curve,
                              block.der);
        } else {
            PORT_SetError(SEC_ERROR_BAD_KEY);
            return nullptr;
        }
        SECItem item = item_of(info);
        if (PK11_ImportDERPrivateKeyInfoAndReturnKey(slot.get(), &item, nullptr, nullptr,
                                                      PR_FALSE, PR_TRUE, KU_ALL, &key,
                                                      pin_arg) != SECSuccess)
            return nullptr;
        // The caller owns the key and releases it with SECKEY_DestroyPrivateKey.
        return key;
    } catch (...) {
        PORT_SetError(SEC_ERROR_NO_MEMORY);
        return nullptr;
    }
}

}  // namespace pkssl
