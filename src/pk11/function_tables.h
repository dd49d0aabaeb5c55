/*
 * function_tables.h: the module functions of pk11/, one sentinel-terminated
 * PyMethodDef table a file, named after it.  Each file includes this
 * header, so that the compiler holds the table's definition to the
 * declaration the assembly (module/module.cpp) reads.
 */
#ifndef PKWRAP_PK11_FUNCTION_TABLES_H
#define PKWRAP_PK11_FUNCTION_TABLES_H

#include <Python.h>

namespace pkwrap {

extern PyMethodDef slot_lookup_methods[];         /* slot_lookups.cpp */
extern PyMethodDef digest_methods[];              /* digests.cpp */
extern PyMethodDef pk11_context_methods[];        /* pk11_context.cpp */
extern PyMethodDef pk11_sym_key_methods[];        /* pk11_sym_key.cpp */
extern PyMethodDef pk11_context_digest_methods[]; /* pk11_context.cpp */
extern PyMethodDef mechanism_methods[];           /* mechanisms.cpp */
extern PyMethodDef pbe_methods[];                 /* pbe.cpp */

/* Methods of a type below this folder, which the assembly joins to the type's own. */
extern PyMethodDef algorithm_id_pbe_methods[]; /* pbe.cpp: AlgorithmID's */

}  // namespace pkwrap

#endif
