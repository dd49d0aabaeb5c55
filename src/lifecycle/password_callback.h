/*
 * password_callback.h: the Python callable NSS asks for token passwords.
 *
 * set_password_callback stores the callable in the calling thread's store
 * and registers pk11_password_bridge with NSS (process-wide, for good).
 * NSS calls the bridge on the thread that is inside the NSS call needing
 * the password, with the pin argument of that call: for this module's
 * calls, the user-data tuple (or nullptr).
 */
#ifndef PKWRAP_LIFECYCLE_PASSWORD_CALLBACK_H
#define PKWRAP_LIFECYCLE_PASSWORD_CALLBACK_H

#include <Python.h>
#include <prtypes.h>
#include <secmodt.h>

namespace pkwrap {

/*
 * The NSS password function: a password copied with PORT_Strdup (NSS
 * frees it), or nullptr for none.  Never raises: failures go to the
 * interpreter's stderr and become a missing password.
 */
char *pk11_password_bridge(PK11SlotInfo *slot, PRBool retry, void *arg) noexcept;

}  // namespace pkwrap

#endif
