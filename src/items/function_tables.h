/*
 * function_tables.h: the module functions of items/, one sentinel-terminated
 * PyMethodDef table a file, named after it.  Each file includes this
 * header, so that the compiler holds the table's definition to the
 * declaration the assembly (module/module.cpp) reads.
 */
#ifndef PKWRAP_ITEMS_FUNCTION_TABLES_H
#define PKWRAP_ITEMS_FUNCTION_TABLES_H

#include <Python.h>

namespace pkwrap {

extern PyMethodDef formatting_methods[];      /* formatting.cpp */
extern PyMethodDef hex_methods[];             /* hex.cpp */
extern PyMethodDef file_input_methods[];      /* file_input.cpp */
extern PyMethodDef hex_fingerprint_methods[]; /* hex.cpp */
extern PyMethodDef der_methods[];             /* der.cpp */
extern PyMethodDef oid_methods[];             /* oid.cpp */
extern PyMethodDef flags_methods[];           /* flags.cpp */

}  // namespace pkwrap

#endif
