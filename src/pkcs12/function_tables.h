/*
 * function_tables.h: the module functions of pkcs12/, one sentinel-terminated
 * PyMethodDef table a file, named after it.  Each file includes this
 * header, so that the compiler holds the table's definition to the
 * declaration the assembly (module/module.cpp) reads.
 */
#ifndef PKWRAP_PKCS12_FUNCTION_TABLES_H
#define PKWRAP_PKCS12_FUNCTION_TABLES_H

#include <Python.h>

namespace pkwrap {

extern PyMethodDef nickname_collision_methods[]; /* nickname_collision.cpp */
extern PyMethodDef cipher_policy_methods[];      /* cipher_policy.cpp */
extern PyMethodDef pkcs12_export_methods[];      /* pkcs12_export.cpp */

}  // namespace pkwrap

#endif
