/*
 * cert_verify_log_node.h: the CertVerifyLogNode type, one entry of a
 * verification log copied out of it.
 */
#ifndef PKWRAP_CERTS_CERT_VERIFY_LOG_NODE_H
#define PKWRAP_CERTS_CERT_VERIFY_LOG_NODE_H

#include <Python.h>
#include <cert.h>

#include "core/nss_ref.h"

namespace pkwrap {

struct CertVerifyLogNodeObject {
    PyObject_HEAD
    /* a copy without its certificate (cert, next and prev nullptr) */
    CERTVerifyLogNode node;
    /* the node's certificate, a reference of the object's own; empty for none */
    NssRef<CERTCertificate, CERT_DestroyCertificate> cert;
};

extern PyTypeObject CertVerifyLogNodeType;

/*
 * A new CertVerifyLogNode copying node, with a certificate reference of its
 * own; nullptr with an exception.
 */
PyObject *CertVerifyLogNode_new_from_CERTVerifyLogNode(const CERTVerifyLogNode *node) noexcept;

/*
 * The node as NSS lays one out, for the renderers: its certificate
 * borrowed from the object (nullptr for none), unchecked.
 */
inline CERTVerifyLogNode CertVerifyLogNode_as_node(PyObject *self) noexcept
{
    auto *obj = reinterpret_cast<CertVerifyLogNodeObject *>(self);
    CERTVerifyLogNode node = obj->node;
    node.cert = obj->cert.get();
    return node;
}

}  // namespace pkwrap

#endif
