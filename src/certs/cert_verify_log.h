/*
 * cert_verify_log.h: the CertVerifyLog type, the log NSS fills while it
 * verifies a certificate.
 */
#ifndef PKWRAP_CERTS_CERT_VERIFY_LOG_H
#define PKWRAP_CERTS_CERT_VERIFY_LOG_H

#include <Python.h>
#include <cert.h>

#include "core/nss_ref.h"

namespace pkwrap {

struct CertVerifyLogObject {
    PyObject_HEAD
    /* NSS allocates the nodes in log.arena and takes a certificate reference for each */
    CERTVerifyLog log;
    NssGeneration generation; /* stamped when the arena was made */
};

extern PyTypeObject CertVerifyLogType;

/* A new, empty log; nullptr with an exception. */
PyObject *CertVerifyLog_new() noexcept;

inline CERTVerifyLog *CertVerifyLog_log(PyObject *self) noexcept
{
    return &reinterpret_cast<CertVerifyLogObject *>(self)->log;
}

}  // namespace pkwrap

#endif
