/*
 * pkcs12_decoder.h: the PKCS12Decoder type, a PKCS #12 file decoded and
 * verified by NSS's decoder, whose bags it holds as PKCS12DecodeItem
 * objects and can import into the database.
 */
#ifndef PKWRAP_PKCS12_PKCS12_DECODER_H
#define PKWRAP_PKCS12_PKCS12_DECODER_H

#include <Python.h>
#include <p12.h>

#include "core/nss_ref.h"

namespace pkwrap {

struct PKCS12DecoderObject {
    PyObject_HEAD
    /* The password as the BMPString NSS derives keys from; owned, wiped when
     * freed.  NSS keeps a pointer to it in decoder_ctx for the import. */
    SECItem *ucs2_password;
    /* owned; empty until initialised */
    NssRef<SEC_PKCS12DecoderContext, SEC_PKCS12DecoderFinish> decoder_ctx;
    PyObject *py_decode_items;             /* tuple of PKCS12DecodeItem, or nullptr */
    int importing;                         /* database_import() calls under way */
};

extern PyTypeObject PKCS12DecoderType;

}  // namespace pkwrap

#endif
