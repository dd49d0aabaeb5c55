/*
 * tables.h: how the assembly joins the files' tables of module functions.
 *
 * Every file that defines module functions publishes one
 * sentinel-terminated PyMethodDef table of them, named after the file and
 * declared in its folder's function_tables.h; module.cpp concatenates the
 * tables in the order listed there.  Types are listed in module.cpp itself,
 * from their own headers.
 */
#ifndef PKWRAP_MODULE_TABLES_H
#define PKWRAP_MODULE_TABLES_H

#include <Python.h>

#include <cstddef>
#include <cstring>

namespace pkwrap {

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
