/*
 * function_tables.h: the module functions of names/, one sentinel-terminated
 * PyMethodDef table a file, named after it.  Each file includes this
 * header, so that the compiler holds the table's definition to the
 * declaration the assembly (module/module.cpp) reads.
 */
#ifndef PKWRAP_NAMES_FUNCTION_TABLES_H
#define PKWRAP_NAMES_FUNCTION_TABLES_H

#include <Python.h>

namespace pkwrap {

extern PyMethodDef general_name_methods[]; /* general_name.cpp */

}  // namespace pkwrap

#endif
