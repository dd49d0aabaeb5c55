/*
 * pkcs12_decoder.h: the PKCS12Decoder type, a PKCS #12 file decoded and
 * verified by NSS's decoder, whose bags it holds as PKCS12DecodeItem
 * objects and can import into the database.
 */
#ifndef PKWRAP_PKCS12_PKCS12_DECODER_H
#define PKWRAP_PKCS12_PKCS12_DECODER_H

#include <Python.h>
#include <p12.h>

#include <cstdint>

namespace pkwrap {

struct PKCS12DecoderObject {
    PyObject_HEAD
    /* The password as the BMPString NSS derives keys from; owned, wiped when
     * freed.  NSS keeps a pointer to it in decoder_ctx for the import. */
    SECItem *ucs2_password;
    SEC_PKCS12DecoderContext *decoder_ctx; /* owned; nullptr until initialised */
    PyObject *py_decode_items;             /* tuple of PKCS12DecodeItem, or nullptr */
    std::uint64_t generation;              /* NSS generation decoder_ctx belongs to */
    int importing;                         /* database_import() calls under way */
};

extern PyTypeObject PKCS12DecoderType;

}  // namespace pkwrap

#endif
