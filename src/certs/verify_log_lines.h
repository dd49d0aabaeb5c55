/*
 * verify_log_lines.h: the text of verification log entries, shared by
 * CertVerifyLog and CertVerifyLogNode.
 */
#ifndef PKWRAP_CERTS_VERIFY_LOG_LINES_H
#define PKWRAP_CERTS_VERIFY_LOG_LINES_H

#include <Python.h>
#include <cert.h>

namespace pkwrap {

/* Subject, issuer and validity of cert at level; 0, or -1 with an exception. */
int cert_summary_lines(const CERTCertificate *cert, int level, PyObject *lines) noexcept;

/*
 * The "Error" line of node at level and the line that some errors add
 * (the issuer, or the key usages or certificate types found wanting);
 * 0, or -1 with an exception.
 */
int verify_log_node_error_lines(const CERTVerifyLogNode *node, int level, PyObject *lines) noexcept;

}  // namespace pkwrap

#endif
