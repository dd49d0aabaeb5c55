/*
 * cert_trust_flags.cpp: the trust bits of a certificate's trust record,
 * named in the order NSS defines them.  Bit 0x100 (CERTDB_INVISIBLE_CA, a
 * display hint) and everything above 0x200 have no name here: they are
 * reported as unknown bits.
 */
#include "certs/cert_trust_flags.h"

#include "items/flags.h"

#include <cert.h>
#include <certdb.h>

#include <array>

namespace pkwrap {

namespace {

constexpr std::array<FlagName, 9> cert_trust_flag_table = {{
    {CERTDB_TERMINAL_RECORD, "CERTDB_TERMINAL_RECORD", "Terminal Record"},
    {CERTDB_TRUSTED, "CERTDB_TRUSTED", "Trusted"},
    {CERTDB_SEND_WARN, "CERTDB_SEND_WARN", "Warn When Sending"},
    {CERTDB_VALID_CA, "CERTDB_VALID_CA", "Valid CA"},
    {CERTDB_TRUSTED_CA, "CERTDB_TRUSTED_CA", "Trusted CA"},
    {CERTDB_NS_TRUSTED_CA, "CERTDB_NS_TRUSTED_CA", "Netscape Trusted CA"},
    {CERTDB_USER, "CERTDB_USER", "User"},
    {CERTDB_TRUSTED_CLIENT_CA, "CERTDB_TRUSTED_CLIENT_CA", "Trusted Client CA"},
    {CERTDB_GOVT_APPROVED_CA, "CERTDB_GOVT_APPROVED_CA", "Step-up"},
}};

}  // namespace

PyObject *cert_trust_flags_to_list(unsigned int flags, int repr_kind)
{
    return flag_word_to_list(flags, cert_trust_flag_table.data(), cert_trust_flag_table.size(),
                             repr_kind);
}

}  // namespace pkwrap
