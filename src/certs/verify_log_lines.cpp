/*
 * verify_log_lines.cpp: the text of verification log entries: a summary of
 * the certificate concerned and the error NSS logged for it.
 */
#include "certs/verify_log_lines.h"

#include "core/core.h"
#include "core/representation.h"
#include "items/flags.h"
#include "items/formatting.h"
#include "items/time.h"
#include "names/dn.h"

#include <secerr.h>

#include <cstdint>
#include <cstdio>

namespace pkwrap {

namespace {

/* Appends (level, label, made), consuming made; -1 when making failed. */
int add_made(PyObject *lines, int level, const char *label, PyObject *made) noexcept
{
    PyRef value = PyRef::steal(made);
    if (!value)
        return -1;
    return append_line(lines, build_line_tuple(level, label, value.get()));
}

/* str() of a flag-name list, the form the log shows it in. */
PyObject *flag_list_text(PyObject *made) noexcept
{
    PyRef list = PyRef::steal(made);
    return list ? PyObject_Str(list.get()) : nullptr;
}

}  // namespace

int cert_summary_lines(const CERTCertificate *cert, int level, PyObject *lines) noexcept
{
    if (add_made(lines, level, "Subject", name_to_text(&cert->subject)) < 0 ||
        add_made(lines, level, "Issuer", name_to_text(&cert->issuer)) < 0)
        return -1;
    PyRef not_before = PyRef::steal(time_item_to_text(&cert->validity.notBefore));
    if (!not_before)
        return -1;
    PyRef not_after = PyRef::steal(time_item_to_text(&cert->validity.notAfter));
    if (!not_after)
        return -1;
    return add_made(lines, level, "Validity",
                    format_py_objects("[%s] - [%s]", not_before.get(), not_after.get()));
}

int verify_log_node_error_lines(const CERTVerifyLogNode *node, int level, PyObject *lines) noexcept
{
    long code = node->error;
    const NSPRErrorDesc *info = lookup_error_info(static_cast<PRErrorCode>(code));
    PyObject *text;
    if (info != nullptr) {
        text = PyUnicode_FromFormat("[%s] %s", info->name, info->string);
    } else {
        // PyUnicode_FromFormat has no "#" flag before 3.12.
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "Unknown error code %ld (%#lx)", code,
                      static_cast<unsigned long>(code));
        text = PyUnicode_FromString(buffer);
    }
    if (add_made(lines, level, "Error", text) < 0)
        return -1;

    // arg carries a number for the two "inadequate" errors.
    auto arg_flags = static_cast<unsigned int>(reinterpret_cast<std::uintptr_t>(node->arg));
    switch (code) {
    case SEC_ERROR_UNKNOWN_ISSUER:
    case SEC_ERROR_UNTRUSTED_ISSUER:
    case SEC_ERROR_EXPIRED_ISSUER_CERTIFICATE:
        return add_made(lines, level, "Issuer", name_to_text(&node->cert->issuer));
    case SEC_ERROR_INADEQUATE_KEY_USAGE:
        return add_made(lines, level, "Inadequate Key Usage",
                        flag_list_text(key_usage_flags_to_list(arg_flags, AsEnumName)));
    case SEC_ERROR_INADEQUATE_CERT_TYPE:
        return add_made(lines, level, "Inadequate Cert Type",
                        flag_list_text(cert_type_flags_to_list(arg_flags, AsEnumName)));
    default:
        return 0;
    }
}

}  // namespace pkwrap
