/*
 * lifecycle.h: the NSS lifecycle subsystem: process-wide initialisation and
 * shutdown, version queries, and (as they arrive) initialisation contexts
 * and the callback bridges through which NSS calls back into Python.
 */
#ifndef PKWRAP_LIFECYCLE_H
#define PKWRAP_LIFECYCLE_H

#include "core/core.h"

namespace pkwrap {

/* NSS_* calls that succeed with SECSuccess: run f without the GIL and raise
   NSPRError after it is back when f failed. */
template <class F>
PyObject *nss_call_without_gil(F &&f)
{
    SECStatus status = without_gil(f);
    if (status != SECSuccess)
        return set_error_from_nspr();
    Py_RETURN_NONE;
}

}  // namespace pkwrap

#endif
