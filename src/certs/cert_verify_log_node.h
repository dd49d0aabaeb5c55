/*
 * cert_verify_log_node.h: the CertVerifyLogNode type, one entry of a
 * verification log copied out of it.
 */
#ifndef PKWRAP_CERTS_CERT_VERIFY_LOG_NODE_H
#define PKWRAP_CERTS_CERT_VERIFY_LOG_NODE_H

#include <Python.h>
#include <cert.h>

#include <cstdint>

namespace pkwrap {

struct CertVerifyLogNodeObject {
    PyObject_HEAD
    /* a copy: cert is a reference of the object's own (or nullptr), next and prev nullptr */
    CERTVerifyLogNode node;
    std::uint64_t generation; /* nss_generation() when node.cert was stored */
};

extern PyTypeObject CertVerifyLogNodeType;

/*
 * A new CertVerifyLogNode copying node, with a certificate reference of its
 * own; nullptr with an exception.
 */
PyObject *CertVerifyLogNode_new_from_CERTVerifyLogNode(const CERTVerifyLogNode *node) noexcept;

}  // namespace pkwrap

#endif
