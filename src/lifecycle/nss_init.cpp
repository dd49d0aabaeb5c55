/*
 * nss_init.cpp: the module functions that start and stop NSS for the whole
 * process and report its version.  Each one converts its arguments, calls
 * one NSS function with the GIL released, and raises NSPRError afterwards
 * when that failed.
 *
 * Starting and stopping NSS rebuilds its process-wide tables, so those
 * functions hold NSS exclusively (core/nss_state.h) around their one NSS
 * call, behind the barrier that takes no shared hold (exclusive_entry): no
 * other thread is inside NSS meanwhile, and none enters until they are
 * done.
 */
#include "core/core.h"
#include "lifecycle/function_tables.h"

#include <nss.h>

namespace pkwrap {

namespace {

/*
 * Runs call, the one NSS call of an initialisation or shutdown function,
 * with NSS held exclusively and the GIL released around the call itself;
 * None, or nullptr with NSPRError (or RuntimeError when this thread is
 * inside an NSS call already).  The error is raised once the hold has
 * ended: NSPR keeps the code per thread, and whatever Python code the
 * raising runs (a collection, a finaliser) then runs outside it.
 */
template <class F>
PyObject *exclusive_nss_call(F &&call, bool shuts_down) noexcept
{
    SECStatus status;
    {
        NssExclusive exclusive;
        if (!exclusive.acquire())
            return nullptr;
        status = without_gil(call);
        // NSS_Shutdown tears NSS down even when it reports SEC_ERROR_BUSY:
        // whatever it returned, objects from before must not free into
        // the NSS that comes next.  With only initialisation contexts in
        // place it refuses and NSS stays up: their records are still live.
        if (shuts_down && !NSS_IsInitialized())
            nss_new_generation();
    }
    if (status != SECSuccess)
        return set_error_from_nspr();
    Py_RETURN_NONE;
}

PyObject *py_nss_get_version(PyObject *, PyObject *) noexcept
{
    const char *version = without_gil([] { return NSS_GetVersion(); });
    if (version == nullptr)
        return set_error_from_nspr();
    return PyUnicode_FromString(version);
}

PyObject *py_nss_version_check(PyObject *, PyObject *args) noexcept
{
    Utf8Arg version;
    if (!PyArg_ParseTuple(args, "es:nss_version_check", "utf-8", version.out()))
        return nullptr;
    PRBool ok = without_gil([&] { return NSS_VersionCheck(version.get()); });
    return PyBool_FromLong(ok);
}

PyObject *py_nss_is_initialized(PyObject *, PyObject *) noexcept
{
    PRBool initialized = without_gil([] { return NSS_IsInitialized(); });
    return PyBool_FromLong(initialized);
}

PyObject *py_nss_init(PyObject *, PyObject *args) noexcept
{
    Utf8Arg cert_dir;
    if (!PyArg_ParseTuple(args, "es:nss_init", "utf-8", cert_dir.out()))
        return nullptr;
    return exclusive_nss_call([&] { return NSS_Init(cert_dir.get()); }, false);
}

PyObject *py_nss_init_read_write(PyObject *, PyObject *args) noexcept
{
    Utf8Arg cert_dir;
    if (!PyArg_ParseTuple(args, "es:nss_init_read_write", "utf-8", cert_dir.out()))
        return nullptr;
    return exclusive_nss_call([&] { return NSS_InitReadWrite(cert_dir.get()); }, false);
}

PyObject *py_nss_init_nodb(PyObject *, PyObject *) noexcept
{
    return exclusive_nss_call([] { return NSS_NoDB_Init(nullptr); }, false);
}

PyObject *py_nss_initialize(PyObject *, PyObject *args, PyObject *kwds) noexcept
{
    static const char *kwlist[] = {"cert_dir", "cert_prefix", "key_prefix", "secmod_name", "flags",
                                   nullptr};
    Utf8Arg cert_dir, cert_prefix, key_prefix, secmod_name;
    unsigned long flags = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|esesesesk:nss_initialize",
                                     const_cast<char **>(kwlist), "utf-8", cert_dir.out(), "utf-8",
                                     cert_prefix.out(), "utf-8", key_prefix.out(), "utf-8",
                                     secmod_name.out(), &flags))
        return nullptr;
    // NSS dereferences a NULL directory unless NSS_INIT_NOCERTDB is given;
    // "" is what its own no-database start-up passes.
    const char *dir = cert_dir.get() ? cert_dir.get() : "";
    return exclusive_nss_call(
        [&] {
            return NSS_Initialize(dir, cert_prefix.get(), key_prefix.get(), secmod_name.get(),
                                  static_cast<PRUint32>(flags));
        },
        false);
}

PyObject *py_nss_shutdown(PyObject *, PyObject *) noexcept
{
    return exclusive_nss_call([] { return NSS_Shutdown(); }, true);
}

PyObject *py_dump_certificate_cache_info(PyObject *, PyObject *) noexcept
{
    // NSS walks its certificate cache without checking that there is one.
    if (!require_nss())
        return nullptr;
    nss_DumpCertificateCacheInfo();
    Py_RETURN_NONE;
}

}  // namespace

/* Starting and stopping NSS hold it exclusively: their barrier takes no shared hold. */
PyMethodDef lifecycle_methods[] = {
    {"nss_get_version", entry<py_nss_get_version>, METH_NOARGS,
     "nss_get_version() -> str\n\n"
     "Returns the version string of the NSS library in use.\n"},
    {"nss_version_check", entry<py_nss_version_check>, METH_VARARGS,
     "nss_version_check(version) -> bool\n\n"
     ":Parameters:\n"
     "    version : str\n"
     "        a version such as \"3.50\"\n\n"
     "True when the NSS library in use is at least as new as version.\n"},
    {"nss_is_initialized", entry<py_nss_is_initialized>, METH_NOARGS,
     "nss_is_initialized() -> bool\n\n"
     "True when NSS has been initialised.\n"},
    {"nss_init", exclusive_entry<py_nss_init>, METH_VARARGS,
     "nss_init(cert_dir) -> None\n\n"
     ":Parameters:\n"
     "    cert_dir : str\n"
     "        the certificate and key database directory\n\n"
     "Initialises NSS with the databases in cert_dir, opened read-only.\n"},
    {"nss_init_read_write", exclusive_entry<py_nss_init_read_write>, METH_VARARGS,
     "nss_init_read_write(cert_dir) -> None\n\n"
     ":Parameters:\n"
     "    cert_dir : str\n"
     "        the certificate and key database directory\n\n"
     "Initialises NSS with the databases in cert_dir, opened read-write.\n"},
    {"nss_init_nodb", exclusive_entry<py_nss_init_nodb>, METH_NOARGS,
     "nss_init_nodb() -> None\n\n"
     "Initialises NSS without any database.\n"},
    {"nss_initialize", as_method(exclusive_entry<py_nss_initialize>), METH_VARARGS | METH_KEYWORDS,
     "nss_initialize(cert_dir=None, cert_prefix=None, key_prefix=None, secmod_name=None, flags=0) -> None\n\n"
     ":Parameters:\n"
     "    cert_dir : str\n"
     "        the certificate and key database directory\n"
     "    cert_prefix : str\n"
     "        prefix of the certificate database file names\n"
     "    key_prefix : str\n"
     "        prefix of the key database file names\n"
     "    secmod_name : str\n"
     "        name of the security module database\n"
     "    flags : int\n"
     "        bitwise OR of the NSS_INIT_* constants\n\n"
     "Initialises NSS with full control over how the databases are opened.\n"
     "An omitted name is passed to NSS as NULL.\n"},
    {"nss_shutdown", exclusive_entry<py_nss_shutdown>, METH_NOARGS,
     "nss_shutdown() -> None\n\n"
     "Shuts NSS down. Fails with SEC_ERROR_BUSY while NSS objects are\n"
     "still referenced.\n\n"
     "Release first every object that holds something of NSS's:\n"
     "certificates, keys, slots, contexts, CRLs, PKCS #12 decoders, and any\n"
     "exception, traceback or callback that refers to one.  After\n"
     "SEC_ERROR_BUSY NSS is shut down all the same, and no later\n"
     "initialisation in the process succeeds.\n"},
    {"dump_certificate_cache_info", entry<py_dump_certificate_cache_info>, METH_NOARGS,
     "dump_certificate_cache_info() -> None\n\n"
     "Writes NSS's certificate cache statistics wherever NSS writes them.\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace pkwrap
