/*
 * error.cpp: the pkwrap.error extension module.
 *
 * Holds the exception types NSPRError and CertVerifyError, the functions
 * that turn the NSPR/NSS error code of the calling thread into one of them,
 * the lookup of an error code's name and description, and the "_C_API"
 * capsule through which pkwrap.pkwrap (and other siblings) raise them.
 *
 * Every function here is noexcept: the interpreter and sibling modules call
 * them from C frames, so nothing may throw through them.  Messages are laid
 * out in Python-allocated memory, and the one standard container (the
 * record cache) is filled inside a catch-all.
 */
#include <Python.h>
#include <structmember.h>

#include <nssutil.h>
#include <prerror.h>
#include <certt.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

#include "error/nspr_error_capi.h"

namespace {

/*
 * An owned reference.  This module stands apart from pkwrap.pkwrap's code,
 * building as any sibling module would against the public headers alone,
 * so it keeps this one owner of its own; steal() adopts a new reference
 * (an API call's result).
 */
struct Decref {
    void operator()(PyObject *o) const noexcept { Py_DECREF(o); }
};
using Ref = std::unique_ptr<PyObject, Decref>;
Ref steal(PyObject *o) noexcept { return Ref(o); }

/* The module runs with the GIL off on a free-threaded build: its one shared
 * state, the record cache below, has a lock of its own, and an error's
 * fields, which __init__ replaces, are written under the error's critical
 * section (Locked), the lock CPython's member getters take to read them. */
int declare_gil_not_used(PyObject *module) noexcept
{
#ifdef Py_GIL_DISABLED
    return PyUnstable_Module_SetGIL(module, Py_MOD_GIL_NOT_USED);
#else
    (void)module;
    return 0;
#endif
}

/* The object's critical section for a scope; nothing where the GIL serialises. */
class Locked {
public:
#ifdef Py_GIL_DISABLED
    explicit Locked(PyObject *object) noexcept { PyCriticalSection_Begin(&section_, object); }
    ~Locked() { PyCriticalSection_End(&section_); }
#else
    explicit Locked(PyObject *) noexcept {}
#endif
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;

private:
#ifdef Py_GIL_DISABLED
    PyCriticalSection section_;
#endif
};

/* ------------------------------------------------------------------ */
/* Error code lookup                                                   */
/* ------------------------------------------------------------------ */

/*
 * Records are made on first use and kept for the process: callers hold the
 * pointers without owning them.  The name and description strings belong
 * to NSPR's registered error tables, which are never unloaded.
 */
const NSPRErrorDesc *lookup_error_info(PRErrorCode code) noexcept
{
    // Never destroyed, so the records stay valid for the whole process
    // (unordered_map keeps element addresses stable as it grows).
    static auto *records = new (std::nothrow) std::unordered_map<PRErrorCode, NSPRErrorDesc>();
    // Threads look codes up side by side once the GIL is off; NSPR's
    // look-ups below take no lock of ours and call no Python code.
    static std::mutex records_lock;
    if (records == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> held(records_lock);
    auto found = records->find(code);
    if (found != records->end())
        return &found->second;
    const char *name = PR_ErrorToName(code);
    if (name == nullptr)
        return nullptr;
    const char *desc = PR_ErrorToString(code, PR_LANGUAGE_I_DEFAULT);
    try {
        return &records->emplace(code, NSPRErrorDesc{code, name, desc ? desc : ""}).first->second;
    } catch (...) {  // out of memory: report the code as unknown
        return nullptr;
    }
}

/*
 * An error code given from Python: any int (or object with __index__) in
 * the range of PRErrorCode, a 32-bit int.  Larger values would be cut to
 * some other, unrelated code, so they are refused with OverflowError, the
 * same way wherever a code is taken ("O&" converter: 1, or 0 with the error
 * set).
 */
int error_code_param(PyObject *obj, void *out) noexcept
{
    Ref index = steal(PyNumber_Index(obj));
    if (!index)
        return 0;
    int overflow = 0;
    long value = PyLong_AsLongAndOverflow(index.get(), &overflow);
    if (value == -1 && PyErr_Occurred())
        return 0;
    if (overflow != 0 || value < INT32_MIN || value > INT32_MAX) {
        PyErr_Format(PyExc_OverflowError, "error code %S is out of range (%d to %d)", index.get(),
                     INT32_MIN, INT32_MAX);
        return 0;
    }
    *static_cast<PRErrorCode *>(out) = static_cast<PRErrorCode>(value);
    return 1;
}

/* ------------------------------------------------------------------ */
/* NSPRError                                                           */
/* ------------------------------------------------------------------ */

struct NSPRErrorObject {
    // Must stay first: the interpreter and the Exception slots called below treat a pointer to
    // this struct as a PyBaseExceptionObject.
    PyBaseExceptionObject base;
    // A long rather than a PRErrorCode because the errno member reads it as T_LONG and __reduce__
    // passes it with the "l" format.
    long error_code;
    // These three are owned references, null until __init__ has succeeded once, for instance in an
    // object made by __new__ alone. Code that reads them must allow for null.
    PyObject *error_name;
    PyObject *error_desc;
    PyObject *error_message;
};

// Extends NSPRErrorObject by placing it first, so one pointer serves as either struct and the
// NSPRError functions, as well as the members inherited from that type, work on it unchanged.
struct CertVerifyErrorObject {
    NSPRErrorObject nspr;
    unsigned long long usages;
    // An owned reference or null. It can be any Python object, since __init__ does not check its
    // type, so the collector has to visit it.
    PyObject *log;
};


// Returns a new reference, or null with an exception set. Octets that are not valid UTF-8 become
// U+FFFD, so odd text in an error table cannot hide the error being reported.
PyObject *text_or_none(const char *text) noexcept
{
    if (text == nullptr)
        Py_RETURN_NONE;
    return PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(std::strlen(text)), "replace");
}

/*
 * Fills the NSPR fields from an error code and a message (None or str) and
 * sets args to the one rendered text, so str() and repr() show it.
 */
int NSPRError_fill(NSPRErrorObject *self, PRErrorCode code, PyObject *message) noexcept
{
    const NSPRErrorDesc *info = lookup_error_info(code);
    Ref name = steal(info ? text_or_none(info->name)
                          : PyUnicode_FromFormat("UNKNOWN_ERROR_%d", code));
    Ref desc = steal(info ? text_or_none(info->string)
                          : PyUnicode_FromFormat("Unknown error code %d", code));
    if (!name || !desc)
        return -1;
    Ref text = steal(
        (message == Py_None)
            ? PyUnicode_FromFormat("(%U) %U", name.get(), desc.get())
            : PyUnicode_FromFormat("(%U) %U: %U", name.get(), desc.get(), message));
    if (!text)
        return -1;
    PyObject *args = PyTuple_Pack(1, text.get());
    if (args == nullptr)
        return -1;
    Py_XSETREF(self->base.args, args);
    self->error_code = code;
    Py_XSETREF(self->error_name, name.release());
    Py_XSETREF(self->error_desc, desc.release());
    Py_XSETREF(self->error_message, Py_NewRef(message));
    return 0;
}

/* The message (None or str) and the code (None: the calling thread's). */
int parse_message_and_code(PyObject *message, PyObject *code_obj, PRErrorCode *code) noexcept
{
    if (message != Py_None && !PyUnicode_Check(message)) {
        PyErr_Format(PyExc_TypeError, "message must be a string or None, not %.200s",
                     Py_TYPE(message)->tp_name);
        return -1;
    }
    // Only None means "use the thread's code". An explicit 0 is a code like any other and goes
    // through the converter.
    if (code_obj == Py_None) {
        *code = PR_GetError();
        return 0;
    }
    // Translates the converter's 1 or 0 into the 0 or -1 that tp_init functions return.
    return error_code_param(code_obj, code) ? 0 : -1;
}

int NSPRError_init(PyObject *self, PyObject *args, PyObject *kwds) noexcept
{
    static const char *kwlist[] = {"message", "errno", nullptr};
    PyObject *message = Py_None, *code_obj = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|OO:NSPRError", const_cast<char **>(kwlist),
                                     &message, &code_obj))
        return -1;
    PRErrorCode code = 0;
    if (parse_message_and_code(message, code_obj, &code) < 0)
        return -1;
    Locked locked(self);
    return NSPRError_fill(reinterpret_cast<NSPRErrorObject *>(self), code, message);
}

// Visits the references this struct adds, then leaves args, the traceback and the other base
// fields to Exception's slot. That slot is taken from PyExc_Exception and not from Py_TYPE(self),
// whose slot may be this very function and would recurse without end.
int NSPRError_traverse(PyObject *self, visitproc visit, void *arg) noexcept
{
    auto *e = reinterpret_cast<NSPRErrorObject *>(self);
    Py_VISIT(e->error_name);
    Py_VISIT(e->error_desc);
    Py_VISIT(e->error_message);
    return reinterpret_cast<PyTypeObject *>(PyExc_Exception)->tp_traverse(self, visit, arg);
}

// Serves both as tp_clear and as the body of the deallocator. Py_CLEAR nulls each field before
// releasing it, so a second call does no harm.
int NSPRError_clear(PyObject *self) noexcept
{
    auto *e = reinterpret_cast<NSPRErrorObject *>(self);
    Py_CLEAR(e->error_name);
    Py_CLEAR(e->error_desc);
    Py_CLEAR(e->error_message);
    return reinterpret_cast<PyTypeObject *>(PyExc_Exception)->tp_clear(self);
}

void NSPRError_dealloc(PyObject *self) noexcept
{
    // Untracking comes first, so that a collection started by the releases below cannot visit a
    // half-cleared object.
    PyObject_GC_UnTrack(self);
    NSPRError_clear(self);
    // Freed through the object's actual type, because a subclass may allocate its instances
    // differently.
    Py_TYPE(self)->tp_free(self);
}

// args holds just the rendered text, and for a single argument Exception's tp_str returns the str
// of that argument.
PyObject *NSPRError_str(PyObject *self) noexcept
{
    return reinterpret_cast<PyTypeObject *>(PyExc_Exception)->tp_str(self);
}

/* Pickles as the call that makes the same error again. */
PyObject *NSPRError_reduce(PyObject *self, PyObject *) noexcept
{
    Locked locked(self);
    auto *e = reinterpret_cast<NSPRErrorObject *>(self);
    return Py_BuildValue("(O(Ol))", Py_TYPE(self), e->error_message ? e->error_message : Py_None,
                         e->error_code);
}

// Replaces the __reduce__ of BaseException, which would rebuild the object from args and so pass
// the whole rendered "(NAME) description" as the message.
PyMethodDef NSPRError_methods[] = {
    {"__reduce__", NSPRError_reduce, METH_NOARGS, "__reduce__() -> (type, args)\n\nFor pickling.\n"},
    {nullptr, nullptr, 0, nullptr},
};

// Read-only, because args already holds text made from these values and would not follow a change.
// T_OBJECT reads a null field as None, which covers objects whose __init__ has not run.
PyMemberDef NSPRError_members[] = {
    {"errno", T_LONG, offsetof(NSPRErrorObject, error_code), READONLY,
     "errno -> int\n\nThe NSPR/NSS error code."},
    {"error_name", T_OBJECT, offsetof(NSPRErrorObject, error_name), READONLY,
     "error_name -> str\n\nThe symbolic name of the error code."},
    {"error_desc", T_OBJECT, offsetof(NSPRErrorObject, error_desc), READONLY,
     "error_desc -> str\n\nThe description of the error code."},
    {"error_message", T_OBJECT, offsetof(NSPRErrorObject, error_message), READONLY,
     "error_message -> str or None\n\nThe message given when the error was raised."},
    {nullptr, 0, 0, 0, nullptr},
};

// Slots left zero are inherited from the base in PyType_Ready. The count of 1 stands for the
// static object itself, which is never released.
PyTypeObject new_exception_type(const char *name, Py_ssize_t basicsize) noexcept
{
    PyTypeObject t{};
    Py_SET_REFCNT(reinterpret_cast<PyObject *>(&t), 1);
    t.tp_name = name;
    t.tp_basicsize = basicsize;
    return t;
}

// Only the name and size are set here; the type cannot be used until PyInit_error has filled in
// its slots and readied it.
PyTypeObject NSPRErrorType = new_exception_type("pkwrap.error.NSPRError", sizeof(NSPRErrorObject));

/* ------------------------------------------------------------------ */
/* CertVerifyError                                                     */
/* ------------------------------------------------------------------ */

int CertVerifyError_init(PyObject *self, PyObject *args, PyObject *kwds) noexcept
{
    static const char *kwlist[] = {"message", "errno", "usages", "log", nullptr};
    PyObject *message = Py_None, *code_obj = Py_None, *log = Py_None;
    unsigned long long usages = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|OOKO:CertVerifyError",
                                     const_cast<char **>(kwlist), &message, &code_obj, &usages,
                                     &log))
        return -1;
    PRErrorCode code = 0;
    if (parse_message_and_code(message, code_obj, &code) < 0)
        return -1;
    auto *e = reinterpret_cast<CertVerifyErrorObject *>(self);
    Locked locked(self);
    if (NSPRError_fill(&e->nspr, code, message) < 0)
        return -1;
    e->usages = usages;
    Py_XSETREF(e->log, Py_NewRef(log));
    return 0;
}

// Visits the one added reference, then goes on through NSPRError_traverse to Exception, so each
// level handles only its own fields.
int CertVerifyError_traverse(PyObject *self, visitproc visit, void *arg) noexcept
{
    Py_VISIT(reinterpret_cast<CertVerifyErrorObject *>(self)->log);
    return NSPRError_traverse(self, visit, arg);
}

// Drops log here and the rest through NSPRError_clear; CertVerifyError_dealloc relies on this to
// release everything the object owns.
int CertVerifyError_clear(PyObject *self) noexcept
{
    Py_CLEAR(reinterpret_cast<CertVerifyErrorObject *>(self)->log);
    return NSPRError_clear(self);
}

// Does not chain to NSPRError_dealloc, which would untrack the object a second time;
// CertVerifyError_clear already covers the inherited fields.
void CertVerifyError_dealloc(PyObject *self) noexcept
{
    PyObject_GC_UnTrack(self);
    CertVerifyError_clear(self);
    Py_TYPE(self)->tp_free(self);
}

// The tuple follows the positional order of CertVerifyError_init: message, errno, usages, log.
// Pickling therefore also needs the log object to be picklable, unless it is None.
PyObject *CertVerifyError_reduce(PyObject *self, PyObject *) noexcept
{
    auto *e = reinterpret_cast<CertVerifyErrorObject *>(self);
    return Py_BuildValue("(O(OlKO))", Py_TYPE(self),
                         e->nspr.error_message ? e->nspr.error_message : Py_None, e->nspr.error_code,
                         e->usages, e->log ? e->log : Py_None);
}

PyMethodDef CertVerifyError_methods[] = {
    {"__reduce__", CertVerifyError_reduce, METH_NOARGS,
     "__reduce__() -> (type, args)\n\nFor pickling.\n"},
    {nullptr, nullptr, 0, nullptr},
};

// Lists only the added fields; errno and the error_ members come from the base type. T_ULONGLONG
// has to match the C type of usages.
PyMemberDef CertVerifyError_members[] = {
    {"usages", T_ULONGLONG, offsetof(CertVerifyErrorObject, usages), READONLY,
     "usages -> int\n\nThe certificate usages that did verify."},
    {"log", T_OBJECT, offsetof(CertVerifyErrorObject, log), READONLY,
     "log -> CertVerifyLog or None\n\nThe verification log, when one was collected."},
    {nullptr, 0, 0, 0, nullptr},
};

// The size covers the whole derived struct, the embedded NSPRErrorObject included, as tp_basicsize
// must be at least that of the base.
PyTypeObject CertVerifyErrorType =
    new_exception_type("pkwrap.error.CertVerifyError", sizeof(CertVerifyErrorObject));

/* ------------------------------------------------------------------ */
/* Raising                                                             */
/* ------------------------------------------------------------------ */

/*
 * None, or the message rendered from a printf-style format (C rules, so
 * "%#x" and "%zd" work), decoded as UTF-8 with replacement.
 */
PyObject *message_from_format(const char *format, va_list ap) noexcept
    __attribute__((format(printf, 1, 0)));

PyObject *message_from_format(const char *format, va_list ap) noexcept
{
    if (format == nullptr)
        Py_RETURN_NONE;
    va_list copy;
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0)
        return PyUnicode_FromStringAndSize("", 0);
    size_t size = static_cast<size_t>(n) + 1;
    std::unique_ptr<char, decltype(&PyMem_Free)> text(static_cast<char *>(PyMem_Malloc(size)),
                                                       PyMem_Free);
    if (!text)
        return PyErr_NoMemory();
    std::vsnprintf(text.get(), size, format, ap);
    return PyUnicode_DecodeUTF8(text.get(), n, "replace");
}

void raise_instance(PyTypeObject *type, Ref instance) noexcept
{
    if (instance)
        PyErr_SetObject(reinterpret_cast<PyObject *>(type), instance.get());
}

// Declared ahead of the definitions because GCC takes no attribute after the declarator of a
// function definition. With it the compiler checks each call's arguments against the format.
extern "C" PyObject *set_error_from_nspr(const char *format, ...) noexcept
    __attribute__((format(printf, 1, 2)));
// The format is the third parameter here, hence 3 and 4.
extern "C" PyObject *set_verify_error(SECCertificateUsage usages, PyObject *log,
                                      const char *format, ...) noexcept
    __attribute__((format(printf, 3, 4)));

/* Slot 1. */
extern "C" PyObject *set_error_from_nspr(const char *format, ...) noexcept
{
    // Read the thread's code before anything else can overwrite it.
    long code = PR_GetError();
    va_list ap;
    va_start(ap, format);
    Ref message = steal(message_from_format(format, ap));
    va_end(ap);
    if (!message)
        return nullptr;
    raise_instance(&NSPRErrorType,
                   steal(PyObject_CallFunction(reinterpret_cast<PyObject *>(&NSPRErrorType),
                                               "Ol", message.get(), code)));
    return nullptr;
}

/* Slot 2: takes over the caller's reference to log. */
extern "C" PyObject *set_verify_error(SECCertificateUsage usages, PyObject *log,
                                      const char *format, ...) noexcept
{
    long code = PR_GetError();
    Ref owned_log = steal(log);
    va_list ap;
    va_start(ap, format);
    Ref message = steal(message_from_format(format, ap));
    va_end(ap);
    if (!message)
        return nullptr;
    raise_instance(&CertVerifyErrorType,
                   steal(PyObject_CallFunction(
                       reinterpret_cast<PyObject *>(&CertVerifyErrorType), "OlKO", message.get(),
                       code, static_cast<unsigned long long>(usages),
                       owned_log ? owned_log.get() : Py_None)));
    return nullptr;
}

// Gives the lookup C linkage, as the function pointer type in nspr_error_capi.h has. The caller
// gets a borrowed record, or null with no Python exception set.
extern "C" const NSPRErrorDesc *lookup_error_info_slot(PRErrorCode code) noexcept
{
    return lookup_error_info(code);
}

// The capsule stores the address of this array and not a copy, so it must have static storage and
// keep its slot order.
void *error_c_api[NSPR_ERROR_API_SLOTS];

/* ------------------------------------------------------------------ */
/* Module functions                                                    */
/* ------------------------------------------------------------------ */

PyObject *error_lookup_error(PyObject *, PyObject *args) noexcept
{
    PRErrorCode code = 0;
    if (!PyArg_ParseTuple(args, "O&:lookup_error", error_code_param, &code))
        return nullptr;
    const NSPRErrorDesc *info = lookup_error_info(code);
    // Unlike NSPRError, which makes up a placeholder name, this function raises for an unknown
    // code. A null info sets no exception of its own, so one is set here.
    if (info == nullptr)
        return PyErr_Format(PyExc_KeyError, "unknown error code %d", code);
    return Py_BuildValue("(ss)", info->name, info->string);
}

PyMethodDef error_methods[] = {
    {"lookup_error", error_lookup_error, METH_VARARGS,
     "lookup_error(code) -> (name, description)\n\n"
     ":Parameters:\n"
     "    code : int\n"
     "        an NSPR or NSS error code\n\n"
     "Returns the symbolic name and the description of an error code;\n"
     "raises KeyError for a code no loaded error table knows.\n"},
    {nullptr, nullptr, 0, nullptr},
};

// The size of -1 says that the module keeps its state in globals, here the static types, the table
// and the record cache, and so has no state per interpreter.
PyModuleDef error_module = {
    PyModuleDef_HEAD_INIT,
    "error",
    "NSPR and NSS error codes as Python exceptions\n\n",
    -1,
    error_methods,
    nullptr, nullptr, nullptr, nullptr,
};

// Sets the slots the two types share; it must run before PyType_Ready, which reads them. What is
// not set, such as tp_new and tp_alloc, is inherited from base.
void ready_exception_type(PyTypeObject &type, PyTypeObject *base, const char *doc,
                          initproc init, traverseproc traverse, inquiry clear,
                          destructor dealloc, PyMemberDef *members, PyMethodDef *methods) noexcept
{
    type.tp_base = base;
    // HAVE_GC goes with the explicit traverse and clear functions: an exception can be part of a
    // cycle through its traceback or log. BASETYPE lets Python code subclass both types.
    type.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC;
    type.tp_doc = doc;
    type.tp_init = init;
    type.tp_traverse = traverse;
    type.tp_clear = clear;
    type.tp_dealloc = dealloc;
    type.tp_members = members;
    type.tp_methods = methods;
    type.tp_str = NSPRError_str;
}

}  // namespace

PyMODINIT_FUNC PyInit_error(void) noexcept
{
    // Gives PR_ErrorToName / PR_ErrorToString the NSS error codes as well.
    NSS_InitializePRErrorTable();

    ready_exception_type(NSPRErrorType, reinterpret_cast<PyTypeObject *>(PyExc_Exception),
                         "NSPRError(message=None, errno=None)\n\n"
                         ":Parameters:\n"
                         "    message : str or None\n"
                         "        extra text shown after the description\n"
                         "    errno : int or None\n"
                         "        the NSPR/NSS error code; None takes the calling thread's\n\n"
                         "An NSPR or NSS failure. str() gives \"(NAME) description\", followed\n"
                         "by \": message\" when there is one.\n",
                         NSPRError_init, NSPRError_traverse, NSPRError_clear, NSPRError_dealloc,
                         NSPRError_members, NSPRError_methods);
    if (PyType_Ready(&NSPRErrorType) < 0)
        return nullptr;
    ready_exception_type(CertVerifyErrorType, &NSPRErrorType,
                         "CertVerifyError(message=None, errno=None, usages=0, log=None)\n\n"
                         ":Parameters:\n"
                         "    message : str or None\n"
                         "        extra text shown after the description\n"
                         "    errno : int or None\n"
                         "        the NSPR/NSS error code; None takes the calling thread's\n"
                         "    usages : int\n"
                         "        the certificate usages that did verify\n"
                         "    log : CertVerifyLog or None\n"
                         "        the verification log, when one was collected\n\n"
                         "A certificate verification failure.\n",
                         CertVerifyError_init, CertVerifyError_traverse, CertVerifyError_clear,
                         CertVerifyError_dealloc, CertVerifyError_members, CertVerifyError_methods);
    if (PyType_Ready(&CertVerifyErrorType) < 0)
        return nullptr;

    Ref module = steal(PyModule_Create2(&error_module, PYTHON_API_VERSION));
    if (!module || declare_gil_not_used(module.get()) < 0)
        return nullptr;

    error_c_api[NSPR_ERROR_API_NSPRError] = &NSPRErrorType;
    error_c_api[NSPR_ERROR_API_set_error_from_nspr] = reinterpret_cast<void *>(set_error_from_nspr);
    error_c_api[NSPR_ERROR_API_set_verify_error] = reinterpret_cast<void *>(set_verify_error);
    error_c_api[NSPR_ERROR_API_reserved] = nullptr;
    error_c_api[NSPR_ERROR_API_lookup_error_info] = reinterpret_cast<void *>(lookup_error_info_slot);

    Ref capsule = steal(PyCapsule_New(error_c_api, "_C_API", nullptr));
    if (!capsule || PyModule_AddObjectRef(module.get(), "_C_API", capsule.get()) < 0 ||
        PyModule_AddObjectRef(module.get(), "NSPRError",
                              reinterpret_cast<PyObject *>(&NSPRErrorType)) < 0 ||
        PyModule_AddObjectRef(module.get(), "CertVerifyError",
                              reinterpret_cast<PyObject *>(&CertVerifyErrorType)) < 0)
        return nullptr;
    return module.release();
}
