/*
 * capi2.h: publishing the version-2 C interface (pkwrap_capi2.h) as
 * pkwrap.pkwrap._C_API_V2.
 */
#ifndef PKWRAP_MODULE_CAPI2_H
#define PKWRAP_MODULE_CAPI2_H

#include <Python.h>

namespace pkwrap {

/*
 * Fills the table (once the types are ready and the error interface is
 * bound) and adds its capsule to module; 0 or -1 with an exception.
 */
int add_capi2(PyObject *module) noexcept;

}  // namespace pkwrap

#endif
