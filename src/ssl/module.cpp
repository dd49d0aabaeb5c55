/*
 * module.cpp: the pkwrap.ssl extension module: its start-up (the C
 * interface of pkwrap.pkwrap, the standard library's ssl module, the
 * types and constants) and the set-up of NSS's SSL side that each NSS
 * generation gets once, when its first connection is made: the domestic
 * cipher policy and the server session cache.
 */
#include "common.h"

#include "context.h"
#include "errors.h"
#include "session.h"
#include "ssl_object.h"
#include "ssl_socket.h"

#include <mutex>

namespace pkssl {

const PkwrapCapi2 *capi;

namespace {

PyObject *ssl_module;

std::mutex setup_lock;
uint64_t setup_generation;  // guarded by setup_lock

PyMethodDef module_methods[] = {
    {"create_default_context", as_method(entry<create_default_context>),
     METH_VARARGS | METH_KEYWORDS,
     "create_default_context(purpose=ssl.Purpose.SERVER_AUTH, cafile=None, capath=None, "
     "cadata=None)\n--\n\n"
     "A Context for a client (SERVER_AUTH: names checked, certificates required) or a server\n"
     "(CLIENT_AUTH), with TLS 1.2 at least."},
    {nullptr, nullptr, 0, nullptr},
};

int module_exec(PyObject *module) noexcept
{
    capi = pkwrap_import_capi2();
    if (capi == nullptr)
        return -1;
    ssl_module = PyImport_ImportModule("ssl");
    if (ssl_module == nullptr)
        return -1;
    if (errors_init(module) < 0 || context_init(module) < 0 || session_init(module) < 0 ||
        ssl_socket_init(module) < 0 || ssl_object_init(module) < 0)
        return -1;
    struct Constant {
        const char *name;
        int value;
    };
    static const Constant constants[] = {
        {"PROTOCOL_TLS", PROTOCOL_TLS},       {"PROTOCOL_TLS_CLIENT", PROTOCOL_TLS_CLIENT},
        {"PROTOCOL_TLS_SERVER", PROTOCOL_TLS_SERVER}, {"CERT_NONE", CERT_NONE},
        {"CERT_OPTIONAL", CERT_OPTIONAL},     {"CERT_REQUIRED", CERT_REQUIRED},
    };
    for (const Constant &c : constants)
        if (PyModule_AddIntConstant(module, c.name, c.value) < 0)
            return -1;
    static const char *const reused[] = {"MemoryBIO", "Purpose", "TLSVersion", "VerifyMode"};
    for (const char *name : reused) {
        PyRef value = PyRef::steal(PyObject_GetAttrString(ssl_module, name));
        if (!value || PyModule_AddObjectRef(module, name, value.get()) < 0)
            return -1;
    }
    return 0;
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void *>(entry<module_exec>)},
#ifdef Py_GIL_DISABLED
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#endif
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "pkwrap.ssl",
    "TLS over NSS, with the keys and trust of an NSS database or a PKCS #11 token, behind\n"
    "the interfaces of the standard library's ssl module.",
    0,
    module_methods,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

namespace detail {

void set_error_from_cxx_exception() noexcept
{
    try {
        throw;
    } catch (const std::bad_alloc &) {
        PyErr_NoMemory();
    } catch (const std::exception &e) {
        PyErr_Format(PyExc_SystemError, "unexpected C++ exception: %s", e.what());
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "unexpected C++ exception");
    }
}

}  // namespace detail

PyObject *stdlib_ssl() noexcept { return ssl_module; }

uint64_t ssl_setup() noexcept
{
    if (capi->require_nss() < 0)
        return 0;
    NssHold hold;
    uint64_t generation = capi->nss_generation();
    std::lock_guard<std::mutex> g(setup_lock);
    if (setup_generation == generation)
        return generation;
    // A cache left by an earlier NSS generation is ended first: NSS keeps
    // one per process.
    SSL_ShutdownServerSessionIDCache();
    if (NSS_SetDomesticPolicy() != SECSuccess ||
        SSL_ConfigServerSessionIDCache(0, 0, 0, nullptr) != SECSuccess) {
        raise_ssl_error(PR_GetError(), "cannot set up NSS's SSL library");
        return 0;
    }
    setup_generation = generation;
    return generation;
}

}  // namespace pkssl

PyMODINIT_FUNC PyInit_ssl(void)
{
    return PyModuleDef_Init(&pkssl::module_def);
}
