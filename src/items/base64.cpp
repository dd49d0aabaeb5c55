/*
 * base64.cpp: the base64/PEM text decoder behind SecItem(ascii=True),
 * base64_to_binary and read_der_from_file: PEM armour is cut off here,
 * canonical base64 is decoded in one table-driven pass, and anything looser
 * is left to NSS.
 */
#include "items/base64.h"

#include "core/errors.h"

#include <nssb64.h>
#include <prerror.h>
#include <secerr.h>
#include <secport.h>

#include <cstdint>
#include <string_view>

namespace pkwrap {

namespace {

constexpr signed char B64_SPACE = -2;
constexpr signed char B64_PAD = -3;
constexpr signed char B64_OTHER = -1;

struct Base64Table {
    signed char value[256];
    constexpr Base64Table() : value{}
    {
        for (int c = 0; c < 256; ++c)
            value[c] = B64_OTHER;
        const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i)
            value[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
        value[static_cast<unsigned char>(' ')] = value[static_cast<unsigned char>('\t')] = B64_SPACE;
        value[static_cast<unsigned char>('\r')] = value[static_cast<unsigned char>('\n')] = B64_SPACE;
        value[static_cast<unsigned char>('=')] = B64_PAD;
    }
};
constexpr Base64Table base64_table;

/*
 * Decodes canonical base64 (alphabet characters, line breaks and blanks,
 * correct padding only at the end, zero trailing bits) in one table-driven
 * pass.  Every decoder agrees on such text, NSS's included; anything else
 * returns false and is left to NSS, which also accepts looser text.
 * On success out holds octets from PORT_Alloc, as NSS's would.
 */
bool decode_canonical_base64(std::string_view body, SECItem *out) noexcept
{
    size_t symbols = 0, pad = 0;
    for (unsigned char c : body) {
        signed char v = base64_table.value[c];
        if (v >= 0) {
            if (pad)
                return false;
            ++symbols;
        } else if (v == B64_PAD) {
            if (++pad > 2)
                return false;
        } else if (v != B64_SPACE) {
            return false;
        }
    }
    if (symbols == 0 || (symbols + pad) % 4 != 0 || (pad && symbols % 4 != 4 - pad))
        return false;
    size_t n = (symbols + pad) / 4 * 3 - pad;
    if (n > UINT32_MAX || SECITEM_AllocItem(nullptr, out, static_cast<unsigned int>(n)) == nullptr)
        return false;

    unsigned char *dst = out->data;
    uint32_t acc = 0;
    int bits = 0;
    for (unsigned char c : body) {
        signed char v = base64_table.value[c];
        if (v < 0)
            continue;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            *dst++ = static_cast<unsigned char>(acc >> bits);
            acc &= (1u << bits) - 1;
        }
    }
    if (acc != 0) {  // non-zero trailing bits: let NSS judge the text
        SECITEM_FreeItem(out, PR_FALSE);
        return false;
    }
    return true;
}

}  // namespace

int pem_or_base64_decode(SECItem *out, const char *text, Py_ssize_t len) noexcept
{
    out->type = siBuffer;
    out->data = nullptr;
    out->len = 0;

    const std::string_view all(text, static_cast<size_t>(len));
    // NSS would stop at a NUL: refuse it instead of dropping what follows.
    if (all.find('\0') != std::string_view::npos) {
        PyErr_SetString(PyExc_ValueError, "embedded null character");
        return -1;
    }
    std::string_view body = all;
    const size_t begin = all.find("-----BEGIN");
    if (begin != std::string_view::npos) {
        size_t eol = all.find('\n', begin);
        if (eol == std::string_view::npos)
            eol = all.find('\r', begin);
        if (eol == std::string_view::npos) {
            PyErr_SetString(PyExc_ValueError, "no line ending after PEM BEGIN");
            return -1;
        }
        const size_t body_start = eol + 1;
        const size_t end = all.find("-----END", body_start);
        if (end == std::string_view::npos) {
            PyErr_SetString(PyExc_ValueError, "no PEM END found");
            return -1;
        }
        body = std::string_view(all.data() + body_start, end - body_start);
    }
    if (!check_secitem_length(static_cast<Py_ssize_t>(body.size())))
        return -1;
    if (decode_canonical_base64(body, out))
        return 0;
    // NSS rejects some undecodable text without setting a code, and the
    // thread's code may still be a stale one from an earlier call.
    PORT_SetError(0);
    if (NSSBase64_DecodeBuffer(nullptr, out, body.data(), static_cast<unsigned int>(body.size())) ==
        nullptr) {
        set_error_from_nspr_or(SEC_ERROR_BAD_DATA, "Could not base64 decode");
        SECITEM_FreeItem(out, PR_FALSE);
        return -1;
    }
    return 0;
}

}  // namespace pkwrap
