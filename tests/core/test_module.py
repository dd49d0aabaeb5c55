"""Module assembly: published types, constants and the exported C interface."""

import ctypes
import importlib
import subprocess
import sys
import sysconfig

import pytest

import pkwrap
from helpers import capsule_slot, python_env

ext = importlib.import_module("pkwrap.pkwrap")

ctypes.pythonapi.PyCapsule_GetName.restype = ctypes.c_char_p
ctypes.pythonapi.PyCapsule_GetName.argtypes = [ctypes.py_object]


def test_module_identity():
    assert ext.__name__ == "pkwrap.pkwrap"
    assert ext.__doc__ == "This module implements the NSS functions\n\n"
    assert pkwrap.SecItem.__module__ == "pkwrap.pkwrap"
    assert pkwrap.SecItem.__qualname__ == "SecItem"
    assert pkwrap.OCTETS_PER_LINE_DEFAULT == 16
    assert pkwrap.HEX_SEPARATOR_DEFAULT == ":"


def test_capsule_and_type_slots():
    assert type(ext._C_API).__name__ == "PyCapsule"
    assert ctypes.pythonapi.PyCapsule_GetName(ext._C_API) == b"_C_API"
    assert capsule_slot(ext._C_API, 4) == id(pkwrap.SecItem)


def test_types_subclassable():
    class Mine(pkwrap.SecItem):
        pass

    assert Mine(b"ab").data == b"ab"


BUILD_LINE_TUPLE = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.c_int, ctypes.c_char_p, ctypes.py_object)


@pytest.mark.parametrize(
    "label, value, expected",
    [
        (b"Name", "x", (1, "Name:", "x")),
        (b"Serial Number", 5, (1, "Serial Number:", "5")),
        (b"Data", None, (1, "Data:")),
        (None, "text", (1, "text")),
        (None, None, (1,)),
        ("Größe".encode(), "v", (1, "Größe:", "v")),
    ],
)
def test_slot13_build_line_tuple(label, value, expected):
    # A NULL value is passed as a NULL pointer, not as None.
    functype = BUILD_LINE_TUPLE
    if value is None:
        functype = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.c_int, ctypes.c_char_p, ctypes.c_void_p)
    fn = capsule_slot(ext._C_API, 13, functype)
    assert fn(1, label, value) == expected


def test_slot17_build_label_line():
    fn = capsule_slot(ext._C_API, 17, ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.c_int, ctypes.c_char_p))
    assert fn(3, b"Header") == (3, "Header:")


@pytest.mark.parametrize(
    "fmt, args, expected",
    [
        (b"%d (%#x)", (5, 5), "5 (0x5)"),
        (b"%s (%s)", ("a", "b"), "a (b)"),
        (b"[%s] - [%s]", ("x", "y"), "[x] - [y]"),
        (b"100%% %s", ("done",), "100% done"),
    ],
)
def test_slot14_format_py_objects(fmt, args, expected):
    functype = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.c_char_p, *([ctypes.py_object] * len(args)))
    fn = capsule_slot(ext._C_API, 14, functype)
    assert fn(fmt, *args) == expected


ADD_WITH_LOOKUP = ctypes.PYFUNCTYPE(
    ctypes.c_int, ctypes.py_object, ctypes.c_char_p, ctypes.c_long, ctypes.c_char_p,
    ctypes.py_object, ctypes.py_object,
)


def test_slot10_refuses_existing_name():
    fn = capsule_slot(ext._C_API, 10, ADD_WITH_LOOKUP)
    with pytest.raises(SystemError, match=r"^module 'pkwrap' already contains OCTETS_PER_LINE_DEFAULT$"):
        fn(ext, b"OCTETS_PER_LINE_DEFAULT", 1, None, {}, {})


def test_slot10_adds_constant_and_lookups():
    fn = capsule_slot(ext._C_API, 10, ADD_WITH_LOOKUP)
    n2v, v2n = {}, {}
    module = type(ext)("scratch")
    assert fn(module, b"TEST_Thing", 7, b"test_", n2v, v2n) == 0
    assert module.TEST_Thing == 7
    assert v2n == {7: "TEST_Thing"}
    assert n2v == {"test_thing": 7, "thing": 7}
    with pytest.raises(TypeError, match="needs module as first arg"):
        fn(object(), b"X", 1, None, {}, {})


def test_slot12_format_via_format_lines_is_str():
    # str() of any displayable type goes through slot 12; SecItem.format is one.
    assert capsule_slot(ext._C_API, 12, ctypes.c_void_p)


def test_error_module_capsule_must_be_a_capsule():
    from helpers import run_python

    # Load the extension by hand beside a stand-in error module.
    result = run_python(
        """
        import glob, importlib.util, os, sys, types
        location = importlib.util.find_spec("pkwrap").submodule_search_locations[0]
        path = glob.glob(os.path.join(location, "pkwrap.*.so"))[0]
        package = types.ModuleType("pkwrap")
        package.__path__ = [location]
        sys.modules["pkwrap"] = package
        stand_in = types.ModuleType("pkwrap.error")
        stand_in._C_API = 42
        sys.modules["pkwrap.error"] = stand_in
        spec = importlib.util.spec_from_file_location("pkwrap.pkwrap", path)
        try:
            spec.loader.create_module(spec)
        except ImportError as e:
            print("ImportError:", e)
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "ImportError: pkwrap.error._C_API is not a capsule"


DUPLICATE_PROBE = r"""
#include "module/tables.h"
#include "core/free_threading.h"

namespace {

PyObject *nothing(PyObject *, PyObject *) { Py_RETURN_NONE; }

PyMethodDef one[] = {{"a", nothing, METH_NOARGS, nullptr},
                     {"b", nothing, METH_NOARGS, nullptr},
                     {nullptr, nullptr, 0, nullptr}};
PyMethodDef two[] = {{"c", nothing, METH_NOARGS, nullptr},
                     {nullptr, nullptr, 0, nullptr}};
PyMethodDef clash[] = {{"c", nothing, METH_NOARGS, nullptr},
                       {"b", nothing, METH_NOARGS, nullptr},
                       {nullptr, nullptr, 0, nullptr}};

/* The names concatenate_method_tables lays out for one + (clash or two). */
PyObject *assemble(PyObject *, PyObject *with_clash)
{
    const pkwrap::MethodTable tables[] = {
        {"one.cpp", one}, {"two.cpp", PyObject_IsTrue(with_clash) ? clash : two}};
    PyMethodDef *methods = pkwrap::concatenate_method_tables(tables, 2);
    if (methods == nullptr)
        return nullptr;
    PyObject *names = PyList_New(0);
    for (PyMethodDef *m = methods; names && m->ml_name; ++m) {
        PyObject *name = PyUnicode_FromString(m->ml_name);
        if (name == nullptr || PyList_Append(names, name) < 0)
            Py_CLEAR(names);
        Py_XDECREF(name);
    }
    PyMem_Free(methods);
    return names;
}

PyMethodDef probe_methods[] = {{"assemble", assemble, METH_O, nullptr},
                               {nullptr, nullptr, 0, nullptr}};
PyModuleDef probe = {PyModuleDef_HEAD_INIT, "assembly_probe", nullptr, -1, probe_methods,
                     nullptr, nullptr, nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit_assembly_probe(void)
{
    PyObject *module = PyModule_Create(&probe);
    if (module != nullptr && pkwrap::declare_gil_not_used(module) < 0)
        Py_CLEAR(module);
    return module;
}
"""


def test_a_function_name_in_two_tables_fails_the_assembly(build_extension, tmp_path):
    # Without the check the module dict would silently keep the later one.
    import importlib.util

    source = tmp_path / "assembly_probe.cpp"
    source.write_text(DUPLICATE_PROBE)
    spec = importlib.util.spec_from_file_location(
        "assembly_probe", build_extension("assembly_probe", source))
    probe = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(probe)

    assert probe.assemble(False) == ["a", "b", "c"]
    with pytest.raises(SystemError) as info:
        probe.assemble(True)
    assert str(info.value) == "module function b is defined in both one.cpp and two.cpp"


@pytest.mark.skipif(not sysconfig.get_config_var("Py_GIL_DISABLED"),
                    reason="a build with the GIL")
def test_importing_the_modules_leaves_the_gil_off():
    # A fresh interpreter left to decide for itself (no PYTHON_GIL): a
    # module that does not declare that it runs without the GIL turns it
    # back on, with a RuntimeWarning, which -W error makes fatal.
    env = {k: v for k, v in python_env().items() if k != "PYTHON_GIL"}
    snippet = ("import sys, pkwrap, pkwrap.error, pkwrap.pkwrap\n"
               "print(sys._is_gil_enabled())\n")
    proc = subprocess.run([sys.executable, "-P", "-W", "error", "-c", snippet],
                          capture_output=True, text=True, env=env, timeout=60)
    assert (proc.returncode, proc.stdout, proc.stderr) == (0, "False\n", "")
