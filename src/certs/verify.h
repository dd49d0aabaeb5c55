/*
 * verify.h: the verification methods of Certificate: usages now or at a
 * given time (with or without a log), OCSP status, the issuer chain,
 * validity times, CA-ness, host names and CA name lists.
 *
 * Each takes the Certificate as self; certificate.cpp lists them in its
 * method table.
 */
#ifndef PKWRAP_CERTS_VERIFY_H
#define PKWRAP_CERTS_VERIFY_H

#include <Python.h>

namespace pkwrap {

PyObject *Certificate_verify_now(PyObject *self, PyObject *args) noexcept;
PyObject *Certificate_verify_now_fast(PyObject *self, PyObject *const *args,
                                      Py_ssize_t nargs) noexcept;
PyObject *Certificate_verify(PyObject *self, PyObject *args) noexcept;
PyObject *Certificate_verify_with_log(PyObject *self, PyObject *args) noexcept;
PyObject *Certificate_check_ocsp_status(PyObject *self, PyObject *args) noexcept;
PyObject *Certificate_get_cert_chain(PyObject *self, PyObject *args, PyObject *kwds) noexcept;
PyObject *Certificate_check_valid_times(PyObject *self, PyObject *args, PyObject *kwds) noexcept;
PyObject *Certificate_is_ca_cert(PyObject *self, PyObject *args, PyObject *kwds) noexcept;
PyObject *Certificate_verify_hostname(PyObject *self, PyObject *args) noexcept;
PyObject *Certificate_has_signer_in_ca_names(PyObject *self, PyObject *args) noexcept;

}  // namespace pkwrap

#endif
