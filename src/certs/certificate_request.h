/*
 * certificate_request.h: the CertificateRequest type, one decoded PKCS #10
 * certificate request whose self-signature has been checked.
 */
#ifndef PKWRAP_CERTS_CERTIFICATE_REQUEST_H
#define PKWRAP_CERTS_CERTIFICATE_REQUEST_H

#include <Python.h>
#include <certt.h>

namespace pkwrap {

/*
 * Everything below arena lives in it; __init__ gives the object a fresh
 * arena, so every read that can run Python code first takes a copy of what
 * it needs (see certificate_request.cpp).
 */
struct CertificateRequestObject {
    PyObject_HEAD
    PLArenaPool *arena;
    CERTSignedData signed_data;      /* the envelope: data, algorithm, signature */
    CERTCertificateRequest *request; /* null until initialised with data */
    CERTCertExtension **extensions;  /* from the extension-request attribute; null: none */
};

extern PyTypeObject CertificateRequestType;

}  // namespace pkwrap

#endif
