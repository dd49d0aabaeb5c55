/*
 * function_tables.h: the module functions of core/, one sentinel-terminated
 * PyMethodDef table a file, named after it.  Each file includes this
 * header, so that the compiler holds the table's definition to the
 * declaration the assembly (module/module.cpp) reads.
 */
#ifndef PKWRAP_CORE_FUNCTION_TABLES_H
#define PKWRAP_CORE_FUNCTION_TABLES_H

#include <Python.h>

namespace pkwrap {

extern PyMethodDef lookup_methods[]; /* lookups.cpp */

}  // namespace pkwrap

#endif
