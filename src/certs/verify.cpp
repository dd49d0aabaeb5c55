/*
 * verify.cpp: asking NSS whether a certificate is good: for which usages,
 * at what time, with the log of what it found wrong; by OCSP; for a host
 * name; against a list of CA names.  Also the chain NSS builds above it.
 *
 * Verification and OCSP checks may go to the network and call the password
 * callback: they run without the GIL, on a certificate reference of the
 * call's own, with the pin-args tuple as their wincx.  A failed
 * verification raises CertVerifyError with the usages NSS returned.
 */
#include "certs/verify.h"
#include "certs/cert_list.h"
#include "certs/cert_verify_log.h"
#include "certs/certdb.h"
#include "certs/certificate.h"
#include "certs/distnames.h"

#include "core/core.h"
#include "core/params.h"
#include "items/time.h"
#include "core/pin_args.h"

#include <ocsp.h>
#include <ssl.h>

namespace pkwrap {

namespace {

CERTCertDBHandle *handle_of(PyObject *certdb) noexcept
{
    return certdb_handle_or_default(reinterpret_cast<CertDBObject *>(certdb));
}

/* The arguments every verification takes. */
struct VerifyArgs {
    PinArgs call;
    PyObject *certdb = nullptr;
    PyObject *check_sig = nullptr;
    long required_usages = 0;
    PRTime when = 0;
    CERTCertDBHandle *handle = nullptr;
    CertPtr cert;
};

/* The database handle and the certificate reference, once the arguments are read. */
bool finish_verify_args(PyObject *self, VerifyArgs &out) noexcept
{
    out.handle = handle_of(out.certdb);
    if (out.handle == nullptr)
        return false;
    out.cert = imported_certificate_reference(self);
    return static_cast<bool>(out.cert);
}

/* Parses (certdb, check_sig, required_usages[, time], user data...). */
bool parse_verify_args(PyObject *self, PyObject *args, bool with_time, const char *format,
                       VerifyArgs &out) noexcept
{
    if (!out.call.split(args, with_time ? 4 : 3))
        return false;
    int parsed = with_time
        ? PyArg_ParseTuple(out.call.fixed(), format, &CertDBType, &out.certdb, &PyBool_Type,
                           &out.check_sig, &out.required_usages, time_param, &out.when)
        : PyArg_ParseTuple(out.call.fixed(), format, &CertDBType, &out.certdb, &PyBool_Type,
                           &out.check_sig, &out.required_usages);
    if (!parsed)
        return false;
    return finish_verify_args(self, out);
}

PRBool check_flag(const VerifyArgs &a) noexcept
{
    return a.check_sig == Py_True ? PR_TRUE : PR_FALSE;
}

/*
 * Runs an NSS call on the call's certificate reference without the GIL,
 * and drops that reference there too: NSS takes its certificate-cache lock
 * to drop one, the lock that verifications on other threads take most, and
 * waiting for it with the GIL held would stall every thread of the process.
 */
template <class F>
SECStatus without_gil_on(CertPtr &cert, F &&call) noexcept
{
    return without_gil([&] {
        SECStatus status = call(cert.get());
        cert.reset();
        return status;
    });
}

/* The usages as the caller sees them: SECCertificateUsage is 64 bits. */
PyObject *usages_value(SECCertificateUsage usages) noexcept
{
    return PyLong_FromUnsignedLongLong(usages);
}

}  // namespace

namespace {

PyObject *verify_now_with(VerifyArgs &a) noexcept
{
    SECCertificateUsage returned = 0;
    SECStatus status = without_gil_on(a.cert, [&](CERTCertificate *cert) {
        return CERT_VerifyCertificateNow(a.handle, cert, check_flag(a),
                                         static_cast<SECCertificateUsage>(a.required_usages),
                                         a.call.wincx(), &returned);
    });
    if (status != SECSuccess)
        return set_verify_error(returned, nullptr, nullptr);
    return usages_value(returned);
}

}  // namespace

PyObject *Certificate_verify_now(PyObject *self, PyObject *args) noexcept
{
    VerifyArgs a;
    if (!parse_verify_args(self, args, false, "O!O!l:verify_now", a))
        return nullptr;
    return verify_now_with(a);
}

PyObject *Certificate_verify_now_fast(PyObject *self, PyObject *const *args,
                                      Py_ssize_t nargs) noexcept
{
    // (CertDB, bool, int, user data...) is read here; any other call, and
    // a usage word that overflows, goes to the generic parser (args.h).
    if (nargs < 3 || !PyObject_TypeCheck(args[0], &CertDBType) || !PyBool_Check(args[1]) ||
        !PyLong_CheckExact(args[2]))
        return generic_call<Certificate_verify_now>(self, args, nargs);
    int overflow = 0;
    const long usages = PyLong_AsLongAndOverflow(args[2], &overflow);
    if (overflow != 0)
        return generic_call<Certificate_verify_now>(self, args, nargs);
    VerifyArgs a;
    a.certdb = args[0];
    a.check_sig = args[1];
    a.required_usages = usages;
    if (!a.call.split(args, nargs, 3) || !finish_verify_args(self, a))
        return nullptr;
    return verify_now_with(a);
}

PyObject *Certificate_verify(PyObject *self, PyObject *args) noexcept
{
    VerifyArgs a;
    if (!parse_verify_args(self, args, true, "O!O!lO&:verify", a))
        return nullptr;
    SECCertificateUsage returned = 0;
    SECStatus status = without_gil_on(a.cert, [&](CERTCertificate *cert) {
        return CERT_VerifyCertificate(a.handle, cert, check_flag(a),
                                      static_cast<SECCertificateUsage>(a.required_usages), a.when,
                                      a.call.wincx(), nullptr, &returned);
    });
    if (status != SECSuccess)
        return set_verify_error(returned, nullptr, nullptr);
    return usages_value(returned);
}

PyObject *Certificate_verify_with_log(PyObject *self, PyObject *args) noexcept
{
    VerifyArgs a;
    if (!parse_verify_args(self, args, true, "O!O!lO&:verify_with_log", a))
        return nullptr;
    PyRef log = PyRef::steal(CertVerifyLog_new());
    if (!log)
        return nullptr;
    // No other thread can reach the new log while NSS fills it.
    CERTVerifyLog *nss_log = CertVerifyLog_log(log.get());
    // Given a log, the classic engine records a failure (an expired
    // intermediate, a revoked certificate) and carries on to the root,
    // returning success and the usage.  So the verdict, its code and the
    // usages come from a call without a log, and only the log from the
    // logged call.
    SECCertificateUsage returned = 0;
    PRErrorCode code = 0;
    SECStatus status = without_gil_on(a.cert, [&](CERTCertificate *cert) {
        const SECCertificateUsage required = static_cast<SECCertificateUsage>(a.required_usages);
        SECStatus verdict = CERT_VerifyCertificate(a.handle, cert, check_flag(a), required,
                                                   a.when, a.call.wincx(), nullptr, &returned);
        code = PORT_GetError();
        SECCertificateUsage logged_usages = 0;
        CERT_VerifyCertificate(a.handle, cert, check_flag(a), required, a.when, a.call.wincx(),
                               nss_log, &logged_usages);
        return verdict;
    });
    if (status != SECSuccess) {
        PORT_SetError(code);
        return set_verify_error(returned, log.release(), nullptr);
    }
    PyRef usages = PyRef::steal(usages_value(returned));
    if (!usages)
        return nullptr;
    return PyTuple_Pack(2, usages.get(), log.get());
}

PyObject *Certificate_check_ocsp_status(PyObject *self, PyObject *args) noexcept
{
    PinArgs call;
    PyObject *certdb = nullptr;
    PRTime when = 0;
    if (!call.split(args, 2) ||
        !PyArg_ParseTuple(call.fixed(), "O!O&:check_ocsp_status", &CertDBType, &certdb,
                          time_param, &when))
        return nullptr;
    CERTCertDBHandle *handle = handle_of(certdb);
    if (handle == nullptr)
        return nullptr;
    CertPtr cert = imported_certificate_reference(self);
    if (!cert)
        return nullptr;
    SECStatus status = without_gil_on(cert, [&](CERTCertificate *held) {
        return CERT_CheckOCSPStatus(handle, held, when, call.wincx());
    });
    if (status != SECSuccess)
        return set_error_from_nspr();
    Py_RETURN_TRUE;
}

PyObject *Certificate_get_cert_chain(PyObject *self, PyObject *args, PyObject *kwds) noexcept
{
    static const char *kwlist[] = {"time", "usages", nullptr};
    PRTime when = 0;  // not given: 0 goes to NSS as it is
    int usage = certUsageAnyCA;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|O&i:get_cert_chain", const_cast<char **>(kwlist),
                                     time_param, &when, &usage))
        return nullptr;
    CertPtr cert = imported_certificate_reference(self);
    if (!cert)
        return nullptr;
    CertListPtr chain(CERT_GetCertChainFromCert(cert.get(), when, static_cast<SECCertUsage>(usage)));
    if (!chain)
        return set_error_from_nspr();
    return cert_list_to_tuple(chain.get());
}

PyObject *Certificate_check_valid_times(PyObject *self, PyObject *args, PyObject *kwds) noexcept
{
    static const char *kwlist[] = {"time", "allow_override", nullptr};
    PRTime when = 0;
    PyObject *allow_override = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|O&O!:check_valid_times",
                                     const_cast<char **>(kwlist), time_param, &when, &PyBool_Type,
                                     &allow_override))
        return nullptr;
    if (when == 0)
        when = PR_Now();
    CertPtr cert = certificate_reference(self);
    if (!cert)
        return nullptr;
    SECCertTimeValidity validity = CERT_CheckCertValidTimes(
        cert.get(), when, allow_override == Py_True ? PR_TRUE : PR_FALSE);
    return PyLong_FromLong(static_cast<long>(validity));
}

PyObject *Certificate_is_ca_cert(PyObject *self, PyObject *args, PyObject *kwds) noexcept
{
    static const char *kwlist[] = {"return_cert_type", nullptr};
    int return_cert_type = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|i:is_ca_cert", const_cast<char **>(kwlist),
                                     &return_cert_type))
        return nullptr;
    CertPtr cert = certificate_reference(self);
    if (!cert)
        return nullptr;
    unsigned int cert_type = 0;
    PRBool is_ca = CERT_IsCACert(cert.get(), return_cert_type ? &cert_type : nullptr);
    if (!return_cert_type)
        return PyBool_FromLong(is_ca);
    return Py_BuildValue("(NN)", PyBool_FromLong(is_ca), PyLong_FromUnsignedLong(cert_type));
}

PyObject *Certificate_verify_hostname(PyObject *self, PyObject *args) noexcept
{
    const char *hostname = nullptr;
    if (!PyArg_ParseTuple(args, "s:verify_hostname", &hostname))
        return nullptr;
    CertPtr cert = certificate_reference(self);
    if (!cert)
        return nullptr;
    return PyBool_FromLong(CERT_VerifyCertName(cert.get(), hostname) == SECSuccess);
}

PyObject *Certificate_has_signer_in_ca_names(PyObject *self, PyObject *args) noexcept
{
    PyObject *ca_names = nullptr;
    if (!PyArg_ParseTuple(args, "O:has_signer_in_ca_names", &ca_names))
        return nullptr;
    DistNamesPtr names(cert_distnames_as_CERTDistNames(ca_names));
    if (!names)
        return nullptr;
    CertPtr cert = imported_certificate_reference(self);
    if (!cert)
        return nullptr;
    return PyBool_FromLong(NSS_CmpCertChainWCANames(cert.get(), names.get()) == SECSuccess);
}

}  // namespace pkwrap
