/*
 * nickname_collision.h: the nickname-collision callbacks that
 * PKCS12Decoder.database_import hands to NSS, and the choice between them.
 */
#ifndef PKWRAP_PKCS12_NICKNAME_COLLISION_H
#define PKWRAP_PKCS12_NICKNAME_COLLISION_H

#include <Python.h>
#include <p12.h>

#include <optional>

namespace pkwrap {

/*
 * Both are SEC_PKCS12NicknameCollisionCallback: arg is the certificate
 * being imported (a CERTCertificate *).  They return a new nickname, which
 * NSS frees, or nullptr with *cancel set when the import is to stop.
 *
 * The default asks NSS for a nickname made from the certificate's subject
 * (CERT_MakeCANickname); the bridge asks the thread's Python callable.
 */
SECItem *PKCS12_default_nickname_collision_callback(SECItem *old_nickname, PRBool *cancel,
                                                    void *arg) noexcept;
SECItem *pkcs12_nickname_collision_bridge(SECItem *old_nickname, PRBool *cancel,
                                          void *arg) noexcept;

/*
 * The callback for an import on this thread: the bridge when the thread
 * set a Python callable, else the default.  Empty with RuntimeError when
 * the thread has no state dict.
 */
std::optional<SEC_PKCS12NicknameCollisionCallback> nickname_collision_callback_for_thread() noexcept;

}  // namespace pkwrap

#endif
