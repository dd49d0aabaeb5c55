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

#include <cstddef>
#include <cstring>

namespace pkwrap {

extern PyMethodDef lookup_methods[];       /* core/lookups.cpp */
extern PyMethodDef lifecycle_methods[];    /* lifecycle/nss_init.cpp */
extern PyMethodDef init_context_methods[]; /* lifecycle/init_context.cpp */
extern PyMethodDef shutdown_callback_methods[]; /* lifecycle/shutdown_callback.cpp */
extern PyMethodDef password_callback_methods[]; /* lifecycle/password_callback.cpp */
extern PyMethodDef formatting_methods[];   /* items/formatting.cpp */
extern PyMethodDef hex_methods[];          /* items/hex.cpp */
extern PyMethodDef file_input_methods[];   /* items/file_input.cpp */
extern PyMethodDef hex_fingerprint_methods[]; /* items/hex.cpp */
extern PyMethodDef der_methods[];          /* items/der.cpp */
extern PyMethodDef oid_methods[];          /* items/oid.cpp */
extern PyMethodDef flags_methods[];        /* items/flags.cpp */
extern PyMethodDef general_name_methods[]; /* names/general_name.cpp */
extern PyMethodDef certdb_methods[];       /* certs/certdb.cpp */
extern PyMethodDef cert_lookup_methods[];  /* certs/cert_lookups.cpp */
extern PyMethodDef signed_crl_methods[];   /* certs/signed_crl.cpp */
extern PyMethodDef ocsp_settings_methods[]; /* certs/ocsp_settings.cpp */
extern PyMethodDef slot_lookup_methods[];  /* pk11/slot_lookups.cpp */
extern PyMethodDef digest_methods[];       /* pk11/digests.cpp */
extern PyMethodDef pk11_context_methods[]; /* pk11/pk11_context.cpp */
extern PyMethodDef pk11_sym_key_methods[]; /* pk11/pk11_sym_key.cpp */
extern PyMethodDef pk11_context_digest_methods[]; /* pk11/pk11_context.cpp */
extern PyMethodDef mechanism_methods[];    /* pk11/mechanisms.cpp */
extern PyMethodDef pbe_methods[];          /* pk11/pbe.cpp */
extern PyMethodDef nickname_collision_methods[]; /* pkcs12/nickname_collision.cpp */
extern PyMethodDef cipher_policy_methods[]; /* pkcs12/cipher_policy.cpp */
extern PyMethodDef pkcs12_export_methods[]; /* pkcs12/pkcs12_export.cpp */

/* One file's table, with the file's name for messages. */
struct MethodTable {
    const char *file;
    PyMethodDef *methods;
};

/*
 * The tables concatenated in order into one sentinel-terminated array, made
 * once and kept for the process.  A name that two entries share would leave
 * only the later function in the module, silently: that is refused with
 * SystemError naming both files.  nullptr with SystemError or MemoryError.
 */
inline PyMethodDef *concatenate_method_tables(const MethodTable *tables, std::size_t n) noexcept
{
    std::size_t count = 0;
    for (std::size_t t = 0; t < n; ++t)
        for (const PyMethodDef *m = tables[t].methods; m->ml_name != nullptr; ++m)
            ++count;
    auto *methods = static_cast<PyMethodDef *>(PyMem_Calloc(count + 1, sizeof(PyMethodDef)));
    auto *files = static_cast<const char **>(PyMem_Calloc(count + 1, sizeof(const char *)));
    if (methods == nullptr || files == nullptr) {
        PyMem_Free(methods);
        PyMem_Free(files);
        PyErr_NoMemory();
        return nullptr;
    }
    std::size_t filled = 0;
    for (std::size_t t = 0; t < n; ++t) {
        for (const PyMethodDef *m = tables[t].methods; m->ml_name != nullptr; ++m) {
            for (std::size_t i = 0; i < filled; ++i) {
                if (std::strcmp(methods[i].ml_name, m->ml_name) == 0) {
                    PyErr_Format(PyExc_SystemError,
                                 "module function %s is defined in both %s and %s", m->ml_name,
                                 files[i], tables[t].file);
                    PyMem_Free(methods);
                    PyMem_Free(files);
                    return nullptr;
                }
            }
            files[filled] = tables[t].file;
            methods[filled++] = *m;
        }
    }
    PyMem_Free(files);
    return methods;  // the sentinel is the zeroed last entry
}

}  // namespace pkwrap

#endif
