/*
 * function_tables.h: the module functions of lifecycle/, one sentinel-terminated
 * PyMethodDef table a file, named after it.  Each file includes this
 * header, so that the compiler holds the table's definition to the
 * declaration the assembly (module/module.cpp) reads.
 */
#ifndef PKWRAP_LIFECYCLE_FUNCTION_TABLES_H
#define PKWRAP_LIFECYCLE_FUNCTION_TABLES_H

#include <Python.h>

namespace pkwrap {

extern PyMethodDef lifecycle_methods[];         /* nss_init.cpp */
extern PyMethodDef init_context_methods[];      /* init_context.cpp */
extern PyMethodDef shutdown_callback_methods[]; /* shutdown_callback.cpp */
extern PyMethodDef password_callback_methods[]; /* password_callback.cpp */

}  // namespace pkwrap

#endif
