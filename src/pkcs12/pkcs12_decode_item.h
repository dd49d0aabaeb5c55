/*
 * pkcs12_decode_item.h: the PKCS12DecodeItem type (one bag of a decoded
 * PKCS #12 file) and its C-side constructor.
 */
#ifndef PKWRAP_PKCS12_PKCS12_DECODE_ITEM_H
#define PKWRAP_PKCS12_PKCS12_DECODE_ITEM_H

#include <Python.h>
#include <p12.h>

namespace pkwrap {

struct PKCS12DecodeItemObject {
    PyObject_HEAD
    long type;                     /* the bag type, a SEC_OID_ tag; 0 when empty */
    bool has_key;                  /* a certificate bag whose private key is in the file */
    PyObject *signed_cert_der;     /* SecItem of kind KindSignedDer, or nullptr */
    PyObject *certificate;         /* Certificate for certificate bags, or nullptr */
    PyObject *friendly_name;       /* str, or nullptr */
    PyObject *shroud_algorithm_id; /* AlgorithmID of a shrouded key, or nullptr */
};

extern PyTypeObject PKCS12DecodeItemType;

/*
 * A new PKCS12DecodeItem holding copies of what item holds (NSS reuses the
 * item for the next bag), or nullptr with an exception.
 */
PyObject *PKCS12DecodeItem_new_from_SEC_PKCS12DecoderItem(const SEC_PKCS12DecoderItem *item) noexcept;

}  // namespace pkwrap

#endif
