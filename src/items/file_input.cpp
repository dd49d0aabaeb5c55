/*
 * file_input.cpp: SecItems from base64 text (bare or PEM) and from whole
 * files, named by path or given as file objects; the module functions
 * base64_to_binary and read_der_from_file.
 */
#include "items/file_input.h"

#include "core/args.h"
#include "core/entry.h"
#include "core/errors.h"
#include "core/nss_owners.h"
#include "core/pyref.h"
#include "items/base64.h"
#include "items/function_tables.h"
#include "items/sec_item.h"

#include <cstring>

namespace pkwrap {

PyObject *SecItem_new_from_base64(const char *text, Py_ssize_t len) noexcept
{
    SecItemContents decoded;
    if (pem_or_base64_decode(decoded.get(), text, len) < 0)
        return nullptr;
    return SecItem_new_from_SECItem(decoded.get(), KindPlain);
}

namespace {

/* close() on a file we opened: neither its result nor its error matter. */
void close_quietly(PyObject *file) noexcept
{
    ExceptionAside pending;
    PyRef result = PyRef::steal(PyObject_CallMethod(file, "close", nullptr));
    if (!result)
        PyErr_Clear();
}

}  // namespace

PyObject *read_data_from_file(PyObject *file) noexcept
{
    if (PyUnicode_Check(file)) {
        PyRef io = PyRef::steal(PyImport_ImportModule("io"));
        if (!io)
            return nullptr;
        PyRef opened = PyRef::steal(PyObject_CallMethod(io.get(), "open", "Os", file, "rb"));
        if (!opened)
            return nullptr;
        PyObject *contents = PyObject_CallMethod(opened.get(), "read", nullptr);
        // Closed on the error path as well, keeping read()'s exception.
        close_quietly(opened.get());
        return contents;
    }

    PyRef read = PyRef::steal(PyObject_GetAttrString(file, "read"));
    if (!read) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError))
            return nullptr;
        PyErr_Clear();
    }
    if (!read || !PyCallable_Check(read.get())) {
        PyErr_SetString(PyExc_TypeError,
                        "Bad file, must be pathname or file like object with read() method");
        return nullptr;
    }
    // The caller's file object: read it, leave it open.
    return PyObject_CallNoArgs(read.get());
}

PyObject *read_der_from_file(PyObject *file, bool ascii) noexcept
{
    PyRef contents = PyRef::steal(read_data_from_file(file));
    if (!contents)
        return nullptr;
    if (!PyBytes_Check(contents.get()))
        return PyErr_Format(PyExc_TypeError, "expected file contents to be bytes, not %.200s",
                            Py_TYPE(contents.get())->tp_name);

    const char *data = PyBytes_AS_STRING(contents.get());
    const Py_ssize_t len = PyBytes_GET_SIZE(contents.get());
    // PEM armour is only looked for when asked: DER that happens to start
    // with "-----BEGIN" is still DER.
    if (ascii)
        return SecItem_new_from_base64(data, len);
    if (!check_secitem_length(len))
        return nullptr;
    SECItem item{siBuffer,
                 reinterpret_cast<unsigned char *>(const_cast<char *>(data)),
                 static_cast<unsigned int>(len)};
    return SecItem_new_from_SECItem(&item, KindPlain);
}

/* ------------------------------------------------------------------ */
/* Module functions                                                    */
/* ------------------------------------------------------------------ */

namespace {

PyObject *py_base64_to_binary(PyObject *, PyObject *args, PyObject *kwds) noexcept
{
    static const char *kwlist[] = {"text", nullptr};
    const char *text = nullptr;
    // "s" refuses a str with a NUL inside, so strlen is the whole text.
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "s:base64_to_binary", const_cast<char **>(kwlist),
                                     &text))
        return nullptr;
    return SecItem_new_from_base64(text, static_cast<Py_ssize_t>(std::strlen(text)));
}

PyObject *py_read_der_from_file(PyObject *, PyObject *args, PyObject *kwds) noexcept
{
    static const char *kwlist[] = {"file", "ascii", nullptr};
    PyObject *file = nullptr;
    int ascii = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O|i:read_der_from_file",
                                     const_cast<char **>(kwlist), &file, &ascii))
        return nullptr;
    return read_der_from_file(file, ascii != 0);
}

}  // namespace

PyMethodDef file_input_methods[] = {
    {"read_der_from_file", as_method(entry<py_read_der_from_file>), METH_VARARGS | METH_KEYWORDS,
     "read_der_from_file(file, ascii=False) -> SecItem\n\n"
     ":Parameters:\n"
     "    file : str or file object\n"
     "        a path name, or an object whose read() returns bytes\n"
     "    ascii : bool\n"
     "        the contents are base64 text, optionally in PEM armour\n\n"
     "Reads a whole file into a SecItem, decoding base64 when ascii is\n"
     "true.  A path is opened, read and closed; a file object is read and\n"
     "left open.\n"},
    {"base64_to_binary", as_method(entry<py_base64_to_binary>), METH_VARARGS | METH_KEYWORDS,
     "base64_to_binary(text) -> SecItem\n\n"
     ":Parameters:\n"
     "    text : str\n"
     "        base64 text, bare or inside PEM armour\n"
     "        (-----BEGIN ...----- / -----END ...-----)\n\n"
     "Decodes base64 text into a SecItem.  With armour, only the text\n"
     "between the BEGIN line and the END marker is decoded.\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace pkwrap
