/*
 * constants.cpp: registration of the module's integer constants and of the
 * name/value lookup dictionaries behind them.
 */
#include "module/constants.h"
#include "module/constants_table.h"
#include "core/core.h"
#include "core/lookups.h"
#include "core/representation.h"

#include <span>

namespace pkwrap {

namespace {

/*
 * The name a module was defined with ("pkwrap" for this one, whatever
 * package path it was imported under); __name__ for modules without a def.
 */
const char *module_name(PyObject *module) noexcept
{
    PyModuleDef *def = PyModule_GetDef(module);
    if (def && def->m_name)
        return def->m_name;
    // PyModule_GetDef sets TypeError for an object that is not a module. Clearing it lets
    // PyModule_GetName run with no exception pending.
    PyErr_Clear();
    const char *name = PyModule_GetName(module);
    if (name == nullptr) {
        // This helper only supplies text for an error message, so its own failure is dropped and
        // "?" stands in for the name.
        PyErr_Clear();
        name = "?";
    }
    return name;
}

/* The module's __dict__ (borrowed), or SystemError. */
PyObject *module_dict(PyObject *module) noexcept
{
    PyObject *dict = PyModule_GetDict(module);
    if (dict == nullptr) {
        // The pending error is replaced with one that names the module. It is cleared first
        // because module_name calls into the interpreter.
        PyErr_Clear();
        PyErr_Format(PyExc_SystemError, "module '%s' has no __dict__", module_name(module));
    }
    return dict;
}

/* -1 with SystemError when the module already holds name, 0 when free. */
int check_name_free(PyObject *module, PyObject *dict, PyObject *name) noexcept
{
    int present = PyDict_Contains(dict, name);
    if (present < 0)
        return -1;
    if (present) {
        PyErr_Format(PyExc_SystemError, "module '%s' already contains %U", module_name(module),
                     name);
        return -1;
    }
    return 0;
}

}  // namespace

// The name is checked before the insertion because PyModule_AddIntConstant would silently
// overwrite an existing attribute.
int add_int_constant(PyObject *module, const char *name, long value) noexcept
{
    PyObject *dict = module_dict(module);
    if (dict == nullptr)
        return -1;
    PyRef py_name = PyRef::steal(PyUnicode_FromString(name));
    if (!py_name || check_name_free(module, dict, py_name.get()) < 0)
        return -1;
    return PyModule_AddIntConstant(module, name, value);
}

// With name "FOO_BAR", value 7 and prefix "FOO_", the module gets FOO_BAR = 7, value_to_name gets
// 7 -> "FOO_BAR", and name_to_value gets "foo_bar" -> 7 and "bar" -> 7. Keys of name_to_value are
// lower case, so a lookup has to lower-case its input first, while value_to_name keeps the
// original spelling.
extern "C" int _AddIntConstantWithLookup(PyObject *module, const char *name, long value,
                                         const char *prefix, PyObject *name_to_value,
                                         PyObject *value_to_name) noexcept
{
    // This function is also exported through the C interface table, so the first argument can come
    // from another extension module.
    if (!PyModule_Check(module)) {
        PyErr_SetString(PyExc_TypeError, "_AddIntConstantWithLookup() needs module as first arg");
        return -1;
    }
    PyObject *dict = module_dict(module);
    if (dict == nullptr)
        return -1;
    PyRef py_name = PyRef::steal(PyUnicode_FromString(name));
    if (!py_name)
        return -1;
    PyRef py_lower = PyRef::steal(lower_case(py_name.get()));
    PyRef py_value = PyRef::steal(PyLong_FromLong(value));
    if (!py_lower || !py_value)
        return -1;
    // Every object needed for the three insertions below exists by now, so a failed conversion or
    // a taken name leaves the module and both dicts untouched.
    if (check_name_free(module, dict, py_name.get()) < 0)
        return -1;
    // Only the module name is checked for duplicates. When two constants share a value, the one
    // registered later supplies the name in value_to_name, while both names still map to the
    // value.
    if (PyDict_SetItem(dict, py_name.get(), py_value.get()) < 0 ||
        PyDict_SetItem(value_to_name, py_value.get(), py_name.get()) < 0 ||
        PyDict_SetItem(name_to_value, py_lower.get(), py_value.get()) < 0)
        return -1;

    if (prefix == nullptr)
        return 0;
    size_t prefix_len = std::strlen(prefix);
    // A name no longer than the prefix gets no short form, which rules out an empty key. The
    // comparison ignores case, to match the lower-cased strings used for the replacement.
    if (prefix_len >= std::strlen(name) || PL_strncasecmp(name, prefix, prefix_len) != 0)
        return 0;
    PyRef py_prefix = PyRef::steal(PyUnicode_FromString(prefix));
    if (!py_prefix)
        return -1;
    PyRef prefix_lower = PyRef::steal(lower_case(py_prefix.get()));
    if (!prefix_lower)
        return -1;
    // The name is known to start with the prefix, so a limit of one replacement removes just the
    // leading copy: "foo_foo_x" with "foo_" becomes "foo_x". shared_empty_string must already
    // exist, which is why init_module creates it before calling register_constants.
    PyRef short_name = PyRef::steal(
        PyUnicode_Replace(py_lower.get(), prefix_lower.get(), shared_empty_string, 1));
    if (!short_name)
        return -1;
    return PyDict_SetItem(name_to_value, short_name.get(), py_value.get());
}

// An alias works in one direction: value_to_name is not touched, so the value keeps the name it
// was registered with.
extern "C" int _AddIntConstantAlias(const char *name, long value,
                                    PyObject *name_to_value) noexcept
{
    PyRef py_name = PyRef::steal(PyUnicode_FromString(name));
    if (!py_name)
        return -1;
    PyRef py_lower = PyRef::steal(lower_case(py_name.get()));
    if (!py_lower)
        return -1;
    // The test uses the lower-cased key, so "Foo" is refused when "foo" is present, and an
    // existing entry is never redirected to another value.
    int present = PyDict_Contains(name_to_value, py_lower.get());
    if (present < 0)
        return -1;
    if (present) {
        PyErr_Format(PyExc_SystemError, "lookup dict already contains %s", name);
        return -1;
    }
    PyRef py_value = PyRef::steal(PyLong_FromLong(value));
    if (!py_value)
        return -1;
    return PyDict_SetItem(name_to_value, py_lower.get(), py_value.get());
}

namespace {

using constants::IntConstant;

/*
 * One run of the registration: plain constants (no family) or the members
 * of a lookup family, whose two dicts are created when the run starts.
 */
struct ConstantGroup {
    std::span<const IntConstant> members;
    const LookupFamily *family;
};

/* The publication order of the constants is part of the module's interface. */
const ConstantGroup constant_groups[] = {
    {constants::plain_constants, nullptr},
    {constants::crl_reason_constants, &lookup_families[CrlReasonFamily]},
    {constants::general_name_type_constants, &lookup_families[GeneralNameTypeFamily]},
    {constants::ckm_constants, &lookup_families[CkmFamily]},
    {constants::cka_constants, &lookup_families[CkaFamily]},
    {constants::sec_oid_constants, &lookup_families[SecOidFamily]},
    {constants::pk11_constants, nullptr},
    {constants::pkcs12_cipher_constants, &lookup_families[Pkcs12CipherFamily]},
};

int register_group(PyObject *module, const ConstantGroup &group) noexcept
{
    const LookupFamily *family = group.family;
    if (family == nullptr) {
        for (const IntConstant &c : group.members)
            if (add_int_constant(module, c.name, c.value) < 0)
                return -1;
        return 0;
    }
    // The dicts live for the rest of the process, like the module itself.
    if ((*family->name_to_value = PyDict_New()) == nullptr ||
        (*family->value_to_name = PyDict_New()) == nullptr)
        return -1;
    // The dicts must be in place before this loop, since each call writes to both. A null prefix
    // in the family means that only full names are entered.
    for (const IntConstant &c : group.members)
        if (_AddIntConstantWithLookup(module, c.name, c.value, family->prefix,
                                      *family->name_to_value, *family->value_to_name) < 0)
            return -1;
    return 0;
}

}  // namespace

int register_constants(PyObject *module) noexcept
{
    if (add_int_constant(module, "OCTETS_PER_LINE_DEFAULT", OCTETS_PER_LINE_DEFAULT) < 0)
        return -1;
    if (PyModule_AddStringConstant(module, "HEX_SEPARATOR_DEFAULT", HEX_SEPARATOR_DEFAULT) < 0)
        return -1;
    // The first failure ends the registration with its exception set, and init_module then gives
    // up the module.
    for (const ConstantGroup &group : constant_groups)
        if (register_group(module, group) < 0)
            return -1;
    return 0;
}

}  // namespace pkwrap
