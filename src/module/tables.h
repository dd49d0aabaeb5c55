/*
 * tables.h: what each file contributes to the module's assembly.
 *
 * Every file that defines module functions publishes one
 * sentinel-terminated PyMethodDef table of them, named after the file;
 * module.cpp concatenates the tables in the order listed there.  Types are
 * listed in module.cpp itself, from their own headers.
 */
#ifndef PKWRAP_MODULE_TABLES_H
#define PKWRAP_MODULE_TABLES_H

#include <Python.h>

namespace pkwrap {

extern PyMethodDef lookup_methods[];       /* core/lookups.cpp */
extern PyMethodDef lifecycle_methods[];    /* lifecycle/nss_init.cpp */
extern PyMethodDef shutdown_callback_methods[]; /* lifecycle/shutdown_callback.cpp */
extern PyMethodDef formatting_methods[];   /* items/formatting.cpp */
extern PyMethodDef hex_methods[];          /* items/hex.cpp */
extern PyMethodDef file_input_methods[];   /* items/file_input.cpp */
extern PyMethodDef hex_fingerprint_methods[]; /* items/hex.cpp */
extern PyMethodDef der_methods[];          /* items/der.cpp */
extern PyMethodDef oid_methods[];          /* items/oid.cpp */
extern PyMethodDef flags_methods[];        /* items/flags.cpp */
extern PyMethodDef general_name_methods[]; /* names/general_name.cpp */
extern PyMethodDef digest_methods[];       /* pk11/digests.cpp */
extern PyMethodDef pk11_context_methods[]; /* pk11/pk11_context.cpp */
extern PyMethodDef pk11_sym_key_methods[]; /* pk11/pk11_sym_key.cpp */
extern PyMethodDef pk11_context_digest_methods[]; /* pk11/pk11_context.cpp */
extern PyMethodDef mechanism_methods[];    /* pk11/mechanisms.cpp */
extern PyMethodDef pbe_methods[];          /* pk11/pbe.cpp */

}  // namespace pkwrap

#endif
