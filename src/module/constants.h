/*
 * constants.h: registration of the module's integer constants and of the
 * lookup dictionaries behind them (the dicts themselves belong to
 * core/lookups.h).
 */
#ifndef PKWRAP_MODULE_CONSTANTS_H
#define PKWRAP_MODULE_CONSTANTS_H

#include <Python.h>

namespace pkwrap {

/*
 * Guarded registration of one plain int constant: SystemError when the
 * module has no dict or already holds the name.
 */
int add_int_constant(PyObject *module, const char *name, long value) noexcept;

/* Adds name -> value to the module and both lookup dicts (C-interface slot 10). */
extern "C" int _AddIntConstantWithLookup(PyObject *module, const char *name, long value,
                                         const char *prefix, PyObject *name_to_value,
                                         PyObject *value_to_name) noexcept;
/* Adds one more spelling of a value to a name-to-value dict (slot 11). */
extern "C" int _AddIntConstantAlias(const char *name, long value,
                                    PyObject *name_to_value) noexcept;

/* Registers every constant and lookup family; 0 or -1. */
int register_constants(PyObject *module) noexcept;

}  // namespace pkwrap

#endif
