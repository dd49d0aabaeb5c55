/*
 * errors.h: the exceptions pkwrap.ssl raises.
 *
 * SSLError derives from the standard library's ssl.SSLError and carries
 * NSS's code, name and text; SSLCertVerificationError is also the
 * standard library's ssl.SSLCertVerificationError.  The want-read,
 * want-write, zero-return and EOF conditions raise the standard library's
 * own classes, which asyncio and ssl.py catch by identity.
 */
#ifndef PKWRAP_SSL_ERRORS_H
#define PKWRAP_SSL_ERRORS_H

#include "common.h"

namespace pkssl {

/* Makes the classes and adds them (and the standard library's) to module. */
int errors_init(PyObject *module) noexcept;

/* Raises SSLError for code, with what (may be NULL) said first; NULL. */
PyObject *raise_ssl_error(PRErrorCode code, const char *what = nullptr) noexcept;

/* Raises SSLCertVerificationError for code with log (a CertVerifyLog, or
 * NULL for none); NULL. */
PyObject *raise_verify_error(PRErrorCode code, PyObject *log) noexcept;

enum class Condition { want_read, want_write, zero_return, eof };

/* Raises the standard library's class for condition; NULL. */
PyObject *raise_condition(Condition condition) noexcept;

}  // namespace pkssl

#endif
