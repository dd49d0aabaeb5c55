/*
 * nickname_collision.cpp: pkcs12_set_nickname_collision_callback and the
 * callbacks NSS calls while it validates the bags of a PKCS #12 file for
 * import, when a certificate has no nickname or its nickname belongs to
 * another subject in the database.
 *
 * NSS asks again with the nickname it was given, until the answer collides
 * with nothing, the callback cancels, or it gives no nickname; a refusal
 * then fails the validation or the import.  Errors are written to stderr
 * through sys.unraisablehook, never with PyErr_Print (which would end the
 * process on SystemExit inside NSS's import); an interrupt or exit is kept
 * for database_import() instead.
 */
#include "pkcs12/nickname_collision.h"

#include "certs/certificate.h"
#include "core/core.h"
#include "lifecycle/thread_data.h"
#include "pkcs12/function_tables.h"

#include <cert.h>
#include <secerr.h>
#include <secitem.h>

#include <cstring>

namespace pkwrap {

namespace {

constexpr const char *CALLBACK_KEY = "nickname_collision_callback";

/*
 * The length of a nickname NSS hands the callbacks without the trailing
 * NULs: NSS makes it from the bag's friendly name with a terminating NUL
 * and counts that NUL in the length.
 */
unsigned int nickname_length(const SECItem *nickname) noexcept
{
    if (nickname == nullptr || nickname->data == nullptr)
        return 0;
    unsigned int len = nickname->len;
    while (len > 0 && nickname->data[len - 1] == 0)
        --len;
    return len;
}

/*
 * A SECItem as NSS frees it (SECITEM_ZfreeItem): the octets of text and a
 * terminating NUL outside the length, since NSS also reads the data as a C
 * string.  nullptr when NSS is out of memory.
 */
SECItem *nickname_item(const char *text, std::size_t len) noexcept
{
    SECItem *item = SECITEM_AllocItem(nullptr, nullptr, static_cast<unsigned int>(len + 1));
    if (item == nullptr)
        return nullptr;
    std::memcpy(item->data, text, len);
    item->data[len] = 0;
    item->len = static_cast<unsigned int>(len);
    item->type = siBuffer;
    return item;
}

/* ------------------------------------------------------------------ */
/* The bridge                                                          */
/* ------------------------------------------------------------------ */

/* The outcome of the Python callable: a new nickname or none, and whether to cancel. */
struct Answer {
    SECItem *nickname = nullptr;
    bool cancel = false;
};

Answer refused(const char *message) noexcept
{
    PySys_WriteStderr("%s", message);
    return Answer{nullptr, true};
}

/* text (len octets) is the nickname NSS asked about. */
bool same_nickname(const SECItem *old_nickname, const char *text, std::size_t len) noexcept
{
    return old_nickname != nullptr && nickname_length(old_nickname) == len &&
           std::memcmp(old_nickname->data, text, len) == 0;
}

/* What the callable returned, checked in the documented order. */
Answer answer_from_result(PyObject *result, const SECItem *old_nickname) noexcept
{
    if (!PyTuple_Check(result) || PyTuple_GET_SIZE(result) != 2)
        return refused("Error, PKCS12 nickname collision callback expected tuple result with 2 values.\n");
    PyObject *new_nickname = PyTuple_GET_ITEM(result, 0);
    PyObject *cancel = PyTuple_GET_ITEM(result, 1);
    if (new_nickname != Py_None && !PyUnicode_Check(new_nickname))
        return refused("Error, PKCS12 nickname collision callback expected 1st returned item to be string or None.\n");
    if (!PyBool_Check(cancel))
        return refused("Error, PKCS12 nickname collision callback expected 2nd returned item to be boolean.\n");

    Answer answer{nullptr, cancel == Py_True};
    if (new_nickname == Py_None)
        return answer;
    Py_ssize_t len = 0;
    const char *utf8 = PyUnicode_AsUTF8AndSize(new_nickname, &len);
    if (utf8 == nullptr) {
        // A lone surrogate has no UTF-8: no nickname rather than a mangled one.
        PyErr_WriteUnraisable(nullptr);
        return Answer{nullptr, true};
    }
    // NSS reads the nickname as a C string: one with a NUL inside would be
    // cut short and stored under another name.
    if (std::strlen(utf8) != static_cast<std::size_t>(len))
        return refused("Error, PKCS12 nickname collision callback returned a string with a null character.\n");
    // NSS would ask again about the same nickname, for ever (its own
    // default callback refuses this case too): no nickname, which NSS
    // reports as the collision it is.
    if (same_nickname(old_nickname, utf8, static_cast<std::size_t>(len))) {
        PySys_WriteStderr("Error, PKCS12 nickname collision callback returned the nickname it was given.\n");
        return Answer{nullptr, cancel == Py_True};
    }
    answer.nickname = nickname_item(utf8, static_cast<std::size_t>(len));
    if (answer.nickname == nullptr)
        return refused("PKCS12 nickname collision callback: out of memory\n");
    return answer;
}

/* The bridge's work, with the GIL held and no exception pending. */
SECItem *run_collision_callback(SECItem *old_nickname, PRBool *cancel, void *arg) noexcept
{
    // Interrupted already, on an earlier certificate of the same import.
    if (has_deferred_error()) {
        if (cancel != nullptr)
            *cancel = PR_TRUE;
        return nullptr;
    }
    // A strong reference: the callable may replace itself while it runs.
    PyRef callback =
        thread_data_callback(CALLBACK_KEY, "PKCS12 nickname collision callback undefined\n");
    if (!callback)
        return nullptr;

    PyRef old;
    const unsigned int old_len = nickname_length(old_nickname);
    if (old_len > 0) {
        old = PyRef::steal(utf8_to_str_replace(reinterpret_cast<const char *>(old_nickname->data),
                                               static_cast<Py_ssize_t>(old_len)));
    } else {
        old = PyRef::borrow(Py_None);
    }
    if (!old) {
        PyErr_WriteUnraisable(nullptr);
        return nullptr;
    }
    PyRef certificate = PyRef::steal(
        Certificate_new_from_CERTCertificate(static_cast<CERTCertificate *>(arg), PR_TRUE));
    if (!certificate) {
        PyErr_WriteUnraisable(nullptr);
        return nullptr;
    }

    Answer answer;
    PyRef args = PyRef::steal(PyTuple_Pack(2, old.get(), certificate.get()));
    if (!args) {
        PyErr_Clear();
        answer = refused("PKCS12 nickname collision callback: out of memory\n");
    } else {
        PyRef result = PyRef::steal(PyObject_Call(callback.get(), args.get(), nullptr));
        if (!result) {
            // An interrupt or an exit is for the caller, once NSS has returned.
            if (!defer_to_caller()) {
                PySys_WriteStderr("exception in PKCS12 nickname collision callback\n");
                PyErr_WriteUnraisable(nullptr);
            }
            answer = Answer{nullptr, true};
        } else {
            answer = answer_from_result(result.get(), old_nickname);
        }
    }
    if (answer.cancel && cancel != nullptr)
        *cancel = PR_TRUE;
    return answer.nickname;
}

/* ------------------------------------------------------------------ */
/* Module function                                                     */
/* ------------------------------------------------------------------ */

PyObject *py_pkcs12_set_nickname_collision_callback(PyObject *, PyObject *args)
{
    PyObject *callback = nullptr;
    if (!PyArg_ParseTuple(args, "O:pkcs12_set_nickname_collision_callback", &callback))
        return nullptr;
    if (thread_data_store_callback(CALLBACK_KEY, callback) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

}  // namespace

/* ------------------------------------------------------------------ */
/* The callbacks NSS calls                                             */
/* ------------------------------------------------------------------ */

SECItem *PKCS12_default_nickname_collision_callback(SECItem *old_nickname, PRBool *cancel,
                                                    void *arg) noexcept
{
    if (cancel == nullptr || arg == nullptr)
        return nullptr;
    SmprintfString nickname(CERT_MakeCANickname(static_cast<CERTCertificate *>(arg)));
    if (!nickname)
        return nullptr;
    const std::size_t len = std::strlen(nickname.get());
    const unsigned int old_len = nickname_length(old_nickname);
    if (old_len > 0 && old_len == len && std::memcmp(old_nickname->data, nickname.get(), len) == 0) {
        // The same name again would have NSS ask forever.
        PORT_SetError(SEC_ERROR_CERT_NICKNAME_COLLISION);
        GilEnsure gil;
        PySys_WriteStderr("PKCS12_default_nickname_collision_callback: CERT_MakeCANickname() "
                          "returned existing nickname\n");
        return nullptr;
    }
    return nickname_item(nickname.get(), len);
}

SECItem *pkcs12_nickname_collision_bridge(SECItem *old_nickname, PRBool *cancel, void *arg) noexcept
{
    SECItem *nickname = nullptr;
    {
        GilEnsure gil;
        // An exception the interrupted code had pending is neither ours to
        // print nor one to call Python code with.
        ExceptionAside pending;
        nickname = run_collision_callback(old_nickname, cancel, arg);
    }
    // NSS reports a refusal with the thread's error code, which Python code
    // may have changed meanwhile or never set.
    if (nickname == nullptr)
        PORT_SetError(SEC_ERROR_CERT_NICKNAME_COLLISION);
    return nickname;
}

std::optional<SEC_PKCS12NicknameCollisionCallback> nickname_collision_callback_for_thread() noexcept
{
    PyRef callback;
    int found = thread_data_fetch(CALLBACK_KEY, &callback);
    if (found < 0)
        return std::nullopt;
    return found > 0 ? pkcs12_nickname_collision_bridge : PKCS12_default_nickname_collision_callback;
}

PyMethodDef nickname_collision_methods[] = {
    {"pkcs12_set_nickname_collision_callback",
     as_method(entry<py_pkcs12_set_nickname_collision_callback>), METH_VARARGS,
     "pkcs12_set_nickname_collision_callback(callback) -> None\n\n"
     ":Parameters:\n"
     "    callback : function callable\n"
     "        called as callback(old_nickname, cert) when a certificate being\n"
     "        imported from a PKCS #12 file needs a nickname\n\n"
     "Sets the function PKCS12Decoder.database_import() asks for a nickname\n"
     "when a certificate has none, or its nickname is taken by another\n"
     "certificate in the database.  old_nickname is that nickname (a str) or\n"
     "None, cert the Certificate being imported.  The callback returns a\n"
     "tuple (new_nickname, cancel): new_nickname a str or None, cancel a bool;\n"
     "True stops the import.  Returning old_nickname again is no answer:\n"
     "the import fails with SEC_ERROR_CERT_NICKNAME_COLLISION.  The callable\n"
     "is kept per thread: an import calls the one set on the thread that\n"
     "runs it.\n\n"
     "An exception raised in the callback stops the import.  A\n"
     "KeyboardInterrupt or SystemExit is then raised by database_import()\n"
     "once NSS has returned; any other exception is written to stderr with\n"
     "its traceback, and database_import() fails with NSPRError.\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace pkwrap
