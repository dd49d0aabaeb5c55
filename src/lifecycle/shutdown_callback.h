/*
 * shutdown_callback.h: the Python callable NSS runs when it shuts down.
 *
 * set_shutdown_callback stores the callable and its user data in the
 * calling thread's store and registers nss_shutdown_bridge with NSS.  NSS
 * calls registered functions from inside NSS_Shutdown (and the last
 * NSS_ShutdownContext), on the thread shutting down, and forgets them
 * afterwards.
 */
#ifndef PKWRAP_LIFECYCLE_SHUTDOWN_CALLBACK_H
#define PKWRAP_LIFECYCLE_SHUTDOWN_CALLBACK_H

#include <Python.h>
#include <seccomon.h>

namespace pkwrap {

/*
 * The NSS shutdown function.  app_data is the registration made by
 * set_shutdown_callback; the callable comes from the store of the thread
 * that shuts NSS down.  Never raises: failures go to the interpreter's
 * stderr and become the status.
 */
SECStatus nss_shutdown_bridge(void *app_data, void *nss_data) noexcept;

}  // namespace pkwrap

#endif
