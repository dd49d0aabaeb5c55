/*
 * function_tables.h: the module functions of certs/, one sentinel-terminated
 * PyMethodDef table a file, named after it.  Each file includes this
 * header, so that the compiler holds the table's definition to the
 * declaration the assembly (module/module.cpp) reads.
 */
#ifndef PKWRAP_CERTS_FUNCTION_TABLES_H
#define PKWRAP_CERTS_FUNCTION_TABLES_H

#include <Python.h>

namespace pkwrap {

extern PyMethodDef certdb_methods[];        /* certdb.cpp */
extern PyMethodDef cert_lookup_methods[];   /* cert_lookups.cpp */
extern PyMethodDef signed_crl_methods[];    /* signed_crl.cpp */
extern PyMethodDef ocsp_settings_methods[]; /* ocsp_settings.cpp */

/* Methods of a type below this folder, which the assembly joins to the type's own. */
extern PyMethodDef pk11_slot_cert_methods[]; /* cert_lookups.cpp: PK11Slot's */

}  // namespace pkwrap

#endif
