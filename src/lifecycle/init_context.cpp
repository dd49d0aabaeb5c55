/*
 * init_context.cpp: nss_init_context, nss_shutdown_context and the
 * InitContext type that holds one NSS initialisation context.
 *
 * What NSS does with its context records (nssinit.c, checked on 3.87):
 *
 *  - NSS_InitContext adds a record to a process-wide list and returns it;
 *    NSS_ShutdownContext(record) unlinks and frees that record, and tears
 *    NSS down only when no record is left and no process-wide
 *    initialisation (nss_init and the others) is in place either.
 *  - NSS_ShutdownContext(NULL) is the process-wide shutdown: it ends an
 *    nss_init... made elsewhere in the process.  A record is therefore
 *    never passed twice, and a null one never.
 *  - Whenever NSS is torn down (NSS_Shutdown, or the last context shut
 *    down) it frees every record still on the list, even when it reports
 *    SEC_ERROR_BUSY.  NSS_Shutdown with only contexts in place fails with
 *    SEC_ERROR_NOT_INITIALIZED and frees nothing.
 *
 * So NSS_IsInitialized() right after a shutdown call tells which records
 * survived: false means all are gone (a new generation begins, and every
 * InitContext from before holds a freed pointer that NSS may hand out
 * again for a new record); true means only the record just shut down was
 * freed.  No other context can end NSS while this one's record is live,
 * so an InitContext drops its pointer without calling NSS exactly when its
 * generation is no longer the current one.
 *
 * Making and ending contexts rebuilds NSS's process-wide state, so these
 * functions (and the deallocator) hold NSS exclusively and pass the
 * barrier that takes no shared hold (exclusive_entry), and release the GIL
 * only around the NSS call.
 */
#include "lifecycle/init_context.h"
#include "lifecycle/function_tables.h"
#include "lifecycle/init_parameters.h"

#include "core/core.h"

namespace pkwrap {

namespace {

InitContextObject *as_init_context(PyObject *self)
{
    return reinterpret_cast<InitContextObject *>(self);
}

/* obj holds a record that NSS has not freed. */
bool holds_context(const InitContextObject *obj) noexcept
{
    return obj->context.alive();
}

PyObject *raise_shut_down() noexcept
{
    PyErr_SetString(PyExc_ValueError, "InitContext is already shut down");
    return nullptr;
}

/*
 * Shuts down the context obj holds; NSS held exclusively, the GIL held (it
 * is released around the call).  The object lets go of the record once
 * NSS has freed it: on success, and on a failure that tore NSS down
 * (SEC_ERROR_BUSY).  Any other failure leaves the record with NSS, and
 * with the object.
 */
SECStatus shutdown_held_context(InitContextObject *obj) noexcept
{
    NSSInitContext *context = obj->context.get();
    bool ended = false;
    SECStatus status = without_gil([context, &ended] {
        SECStatus result = NSS_ShutdownContext(context);
        ended = !NSS_IsInitialized();
        return result;
    });
    if (ended)
        nss_new_generation();
    if (status == SECSuccess || ended)
        obj->context.release();
    return status;
}

/* The body of InitContext.shutdown() and nss_shutdown_context(). */
PyObject *shutdown_context(PyObject *self) noexcept
{
    InitContextObject *obj = as_init_context(self);
    SECStatus status;
    {
        NssExclusive exclusive;
        if (!exclusive.acquire())
            return nullptr;
        if (!holds_context(obj)) {
            obj->context.release();
            return raise_shut_down();
        }
        status = shutdown_held_context(obj);
    }
    // Raised once the hold has ended; NSPR keeps the code per thread.
    if (status != SECSuccess)
        return set_error_from_nspr();
    Py_RETURN_NONE;
}

/*
 * Deallocation shuts a live context down, as shutdown() would, ignoring
 * the result.  It cannot when this thread is already inside an NSS call:
 * inside NSS's own shutdown (a shutdown callback), NSS holds its lock and
 * would deadlock, and inside a call that other threads may share (a
 * collection during it, a callback) ending NSS could pull it from under
 * them.  The record is then left with NSS, and a ResourceWarning says so:
 * a shutdown under way frees it in a moment; otherwise it keeps NSS up
 * until nss_shutdown() tears everything down, or the process ends.
 */
void shutdown_on_dealloc(InitContextObject *obj) noexcept
{
    // A deallocator may run while an exception is being raised: keep it
    // (set aside until the hold below is released).
    ExceptionAside pending;
    NssExclusive exclusive;
    if (exclusive.acquire()) {
        // Waiting for the hold let other threads run: look again.
        if (holds_context(obj))
            shutdown_held_context(obj);
    } else {
        PyErr_Clear();
        if (PyErr_WarnEx(PyExc_ResourceWarning,
                         "InitContext destroyed inside an NSS call; its context is left open",
                         1) < 0)
            PyErr_WriteUnraisable(nullptr);
    }
}

/* ------------------------------------------------------------------ */
/* Type slots and methods                                              */
/* ------------------------------------------------------------------ */

void InitContext_dealloc(PyObject *self) noexcept
{
    InitContextObject *obj = as_init_context(self);
    if (holds_context(obj))
        shutdown_on_dealloc(obj);
    obj->context.release();
    Py_TYPE(self)->tp_free(self);
}

PyObject *InitContext_shutdown(PyObject *self, PyObject *) noexcept
{
    return shutdown_context(self);
}

PyMethodDef InitContext_methods[] = {
    {"shutdown", exclusive_entry<InitContext_shutdown>, METH_NOARGS,
     "shutdown() -> None\n\n"
     "Shuts this context down.  NSS itself shuts down when this was its last\n"
     "user.  Raises ValueError when the context is already shut down (by\n"
     "shutdown(), nss_shutdown_context() or nss_shutdown()).\n\n"
     "When NSS itself shuts down, release first every object that holds\n"
     "something of NSS's (certificates, keys, slots, contexts, CRLs, PKCS #12\n"
     "decoders, and any exception, traceback or callback that refers to one):\n"
     "while one is alive NSS reports SEC_ERROR_BUSY and shuts down all the\n"
     "same, and no later initialisation in the process succeeds.\n"},
    {nullptr, nullptr, 0, nullptr},
};

/* ------------------------------------------------------------------ */
/* Module functions                                                    */
/* ------------------------------------------------------------------ */

PyObject *py_nss_init_context(PyObject *, PyObject *args, PyObject *kwds) noexcept
{
    static const char *kwlist[] = {"cert_dir",    "cert_prefix", "key_prefix",
                                   "secmod_name", "init_params", "flags",
                                   nullptr};
    Utf8Arg cert_dir, cert_prefix, key_prefix, secmod_name;
    PyObject *init_params = nullptr;
    unsigned long flags = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|esesesesO!k:nss_init_context",
                                     const_cast<char **>(kwlist), "utf-8", cert_dir.out(), "utf-8",
                                     cert_prefix.out(), "utf-8", key_prefix.out(), "utf-8",
                                     secmod_name.out(), &InitParametersType, &init_params, &flags))
        return nullptr;

    // NSS reads the record with the GIL released; the setters, which free
    // the strings they replace, wait meanwhile like every other call.
    NSSInitParameters *params = init_params ? InitParameters_params(init_params) : nullptr;

    // The object comes first, so that a context never exists without an owner.
    PyRef self = PyRef::steal(InitContextType.tp_alloc(&InitContextType, 0));
    if (!self)
        return nullptr;
    InitContextObject *obj = as_init_context(self.get());
    {
        NssExclusive exclusive;
        if (!exclusive.acquire())
            return nullptr;
        obj->context.reset(without_gil([&] {
            return NSS_InitContext(cert_dir.get(), cert_prefix.get(), key_prefix.get(),
                                   secmod_name.get(), params, static_cast<PRUint32>(flags));
        }));
    }
    if (!obj->context)
        return set_error_from_nspr();
    return self.release();
}

PyObject *py_nss_shutdown_context(PyObject *, PyObject *args) noexcept
{
    PyObject *context = nullptr;
    if (!PyArg_ParseTuple(args, "O!:nss_shutdown_context", &InitContextType, &context))
        return nullptr;
    return shutdown_context(context);
}

}  // namespace

PyTypeObject InitContextType = [] {
    PyTypeObject t = new_static_type("pkwrap.pkwrap.InitContext", sizeof(InitContextObject));
    // Shutting a context down needs NSS held exclusively: no shared hold.
    t.tp_dealloc = exclusive_entry<InitContext_dealloc>;
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION;
    t.tp_doc = "InitContext\n\n"
               "One NSS initialisation context, returned by nss_init_context(); it\n"
               "cannot be created from Python.  The context stays open until\n"
               "shutdown() or nss_shutdown_context() ends it, or the object is\n"
               "destroyed.  nss_shutdown() ends every context.\n";
    t.tp_methods = InitContext_methods;
    return t;
}();

/* Making and ending contexts hold NSS exclusively: their barrier takes no shared hold. */
PyMethodDef init_context_methods[] = {
    {"nss_init_context", as_method(exclusive_entry<py_nss_init_context>), METH_VARARGS | METH_KEYWORDS,
     "nss_init_context(cert_dir=None, cert_prefix=None, key_prefix=None, secmod_name=None, "
     "init_params=None, flags=0) -> InitContext\n\n"
     ":Parameters:\n"
     "    cert_dir : str\n"
     "        the certificate and key database directory\n"
     "    cert_prefix : str\n"
     "        prefix of the certificate database file names\n"
     "    key_prefix : str\n"
     "        prefix of the key database file names\n"
     "    secmod_name : str\n"
     "        name of the security module database\n"
     "    init_params : InitParameters\n"
     "        descriptions and password rules for the internal token\n"
     "    flags : int\n"
     "        bitwise OR of the NSS_INIT_* constants\n\n"
     "Opens an NSS initialisation context of its own: several users in one\n"
     "process can each start and end their use of NSS, which shuts down when\n"
     "the last of them (and any nss_init...) is gone.  An omitted name is\n"
     "passed to NSS as NULL; init_params, when omitted, leaves NSS's defaults.\n"},
    {"nss_shutdown_context", exclusive_entry<py_nss_shutdown_context>, METH_VARARGS,
     "nss_shutdown_context(context) -> None\n\n"
     ":Parameters:\n"
     "    context : InitContext\n"
     "        a context made by nss_init_context()\n\n"
     "Shuts the context down, as context.shutdown() does.\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace pkwrap
