/*
 * cert_lookups.cpp: finding certificates, their nicknames and their
 * private keys in the databases and tokens NSS has open.
 *
 * Every look-up may log in to a token, and so call the password callback:
 * NSS runs without the GIL, with the call's trailing arguments (PinArgs)
 * as its wincx, and the result is wrapped, or the error raised, once the
 * GIL is back.  Without an initialised NSS some look-ups find nothing and
 * set no error code, so each checks first and says why.  A look-up that
 * finds nothing often sets no code either: the code is cleared before it,
 * and the exception then names the failure (SEC_ERROR_UNKNOWN_CERT, say)
 * rather than whatever an earlier call left on the thread.
 *
 * PK11Slot.list_certs is here too: the slots stand below the certificates,
 * so the assembly joins that method to PK11Slot's own
 * (pk11_slot_cert_methods).
 */
#include "certs/cert_lookups.h"
#include "certs/cert_list.h"
#include "certs/certdb.h"
#include "certs/certificate.h"
#include "certs/function_tables.h"

#include "core/core.h"
#include "keys/private_key.h"
#include "core/pin_args.h"
#include "pk11/pk11_slot.h"

#include <pk11pub.h>
#include <secerr.h>

namespace pkwrap {

PyObject *found_cert_list(CertListPtr list, int not_found)
{
    if (!list)
        return set_error_from_nspr_or(not_found);
    return cert_list_to_tuple(list.get());
}

namespace {

using NicknamesPtr = NssPtr<CERTCertNicknames, CERT_FreeNicknames>;

/* The code for a look-up that found nothing and said nothing. */
constexpr int cert_not_found = SEC_ERROR_UNKNOWN_CERT;

/* f() without the GIL, on a cleared error code. */
template <class F>
auto look_up(F &&f) -> decltype(f())
{
    return without_gil([&] {
        PORT_SetError(0);
        return f();
    });
}

/* The one text argument of a look-up by name, with its user data. */
bool parse_text_lookup(PyObject *args, const char *format, PinArgs &call, const char **text)
{
    return call.split(args, 1) && PyArg_ParseTuple(call.fixed(), format, text) && require_nss();
}

PyObject *py_list_certs(PyObject *, PyObject *args) noexcept
{
    PinArgs call;
    int type = 0;
    if (!call.split(args, 1) || !PyArg_ParseTuple(call.fixed(), "i:list_certs", &type) ||
        !require_nss())
        return nullptr;
    void *wincx = call.wincx();
    return found_cert_list(
        CertListPtr(look_up([=] { return PK11_ListCerts(static_cast<PK11CertListType>(type), wincx); })),
        SEC_ERROR_LIBRARY_FAILURE);
}

/* The certificates Find (a look-up by one text) gives, with its user data. */
template <CERTCertList *(*Find)(const char *, void *)>
PyObject *certs_by_text(PyObject *args, const char *format) noexcept
{
    PinArgs call;
    const char *text = nullptr;
    if (!parse_text_lookup(args, format, call, &text))
        return nullptr;
    void *wincx = call.wincx();
    return found_cert_list(CertListPtr(look_up([=] { return Find(text, wincx); })), cert_not_found);
}

PyObject *py_find_certs_from_email_addr(PyObject *, PyObject *args) noexcept
{
    return certs_by_text<PK11_FindCertsFromEmailAddress>(args, "s:find_certs_from_email_addr");
}

PyObject *py_find_certs_from_nickname(PyObject *, PyObject *args) noexcept
{
    return certs_by_text<PK11_FindCertsFromNickname>(args, "s:find_certs_from_nickname");
}

PyObject *py_find_cert_from_nickname(PyObject *, PyObject *args) noexcept
{
    PinArgs call;
    const char *nickname = nullptr;
    if (!parse_text_lookup(args, "s:find_cert_from_nickname", call, &nickname))
        return nullptr;
    void *wincx = call.wincx();
    CertPtr cert(look_up([=] { return PK11_FindCertFromNickname(nickname, wincx); }));
    if (!cert)
        return set_error_from_nspr_or(cert_not_found);
    PyObject *obj = Certificate_new_from_CERTCertificate(cert.get(), PR_FALSE);
    if (obj != nullptr)
        cert.release();  // adopted by obj
    return obj;
}

PyObject *py_find_key_by_any_cert(PyObject *, PyObject *args) noexcept
{
    PinArgs call;
    PyObject *py_cert = nullptr;
    if (!call.split(args, 1) ||
        !PyArg_ParseTuple(call.fixed(), "O!:find_key_by_any_cert", &CertificateType, &py_cert))
        return nullptr;
    CertPtr cert = certificate_reference(py_cert);
    if (!cert)
        return nullptr;
    void *wincx = call.wincx();
    PrivateKeyPtr key(look_up([&] { return PK11_FindKeyByAnyCert(cert.get(), wincx); }));
    if (!key)
        return set_error_from_nspr_or(SEC_ERROR_NO_KEY);
    // NSS keeps the pin argument in the key for the prompts of later
    // operations on it, but the user-data tuple dies with this call: later
    // prompts get no user data rather than a freed tuple.
    key->wincx = nullptr;
    PyObject *obj = PrivateKey_new_from_SECKEYPrivateKey(key.get());
    if (obj != nullptr)
        key.release();  // adopted by obj
    return obj;
}

PyObject *py_get_cert_nicknames(PyObject *, PyObject *args) noexcept
{
    PinArgs call;
    PyObject *certdb = nullptr;
    int what = 0;
    if (!call.split(args, 2) ||
        !PyArg_ParseTuple(call.fixed(), "O!i:get_cert_nicknames", &CertDBType, &certdb, &what))
        return nullptr;
    CERTCertDBHandle *handle = certdb_handle_or_default(reinterpret_cast<CertDBObject *>(certdb));
    if (handle == nullptr)
        return nullptr;
    void *wincx = call.wincx();
    NicknamesPtr names(look_up([=] { return CERT_GetCertNicknames(handle, what, wincx); }));
    if (!names)
        return set_error_from_nspr_or(SEC_ERROR_LIBRARY_FAILURE);
    Py_ssize_t n = names->numnicknames > 0 ? names->numnicknames : 0;
    PyRef tuple = PyRef::steal(PyTuple_New(n));
    if (!tuple)
        return nullptr;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *name = nss_text_to_str(names->nicknames[i]);
        if (name == nullptr)
            return nullptr;
        PyTuple_SET_ITEM(tuple.get(), i, name);
    }
    return tuple.release();
}

/* PK11Slot.list_certs: the certificates of one slot are a look-up as well. */
PyObject *PK11Slot_list_certs(PyObject *self, PyObject *)
{
    PK11SlotInfo *slot = PK11Slot_slot(self);
    if (slot == nullptr)
        return nullptr;
    PORT_SetError(0);
    return found_cert_list(CertListPtr(PK11_ListCertsInSlot(slot)), SEC_ERROR_LIBRARY_FAILURE);
}

}  // namespace

PyMethodDef cert_lookup_methods[] = {
    {"list_certs", entry<py_list_certs>, METH_VARARGS,
     "list_certs(type, [user_data1, ...]) -> (Certificate, ...)\n\n"
     ":Parameters:\n"
     "    type : int\n"
     "        which certificates: one of PK11CertListUnique, PK11CertListUser,\n"
     "        PK11CertListRootUnique, PK11CertListCA, PK11CertListCAUnique,\n"
     "        PK11CertListUserUnique, PK11CertListAll\n"
     PKWRAP_USER_DATA_DOC
     "The certificates of that kind in all the tokens NSS has open.\n"},
    {"find_certs_from_email_addr", entry<py_find_certs_from_email_addr>, METH_VARARGS,
     "find_certs_from_email_addr(email, [user_data1, ...]) -> (Certificate, ...)\n\n"
     ":Parameters:\n"
     "    email : str\n"
     "        the e-mail address the certificates are for\n"
     PKWRAP_USER_DATA_DOC
     "The certificates for an e-mail address; NSPRError when there is none.\n"},
    {"find_certs_from_nickname", entry<py_find_certs_from_nickname>, METH_VARARGS,
     "find_certs_from_nickname(nickname, [user_data1, ...]) -> (Certificate, ...)\n\n"
     ":Parameters:\n"
     "    nickname : str\n"
     "        the nickname, \"token:nickname\" for a token other than the\n"
     "        internal one\n"
     PKWRAP_USER_DATA_DOC
     "The certificates stored under a nickname; NSPRError when there is\n"
     "none.\n"},
    {"find_cert_from_nickname", entry<py_find_cert_from_nickname>, METH_VARARGS,
     "find_cert_from_nickname(nickname, [user_data1, ...]) -> Certificate\n\n"
     ":Parameters:\n"
     "    nickname : str\n"
     "        the nickname, \"token:nickname\" for a token other than the\n"
     "        internal one\n"
     PKWRAP_USER_DATA_DOC
     "The certificate stored under a nickname; NSPRError when there is none.\n"},
    {"find_key_by_any_cert", entry<py_find_key_by_any_cert>, METH_VARARGS,
     "find_key_by_any_cert(cert, [user_data1, ...]) -> PrivateKey\n\n"
     ":Parameters:\n"
     "    cert : Certificate\n"
     "        the certificate whose private key is wanted\n"
     PKWRAP_USER_DATA_DOC
     "The private key that goes with the certificate, from any token that\n"
     "holds the certificate (logging in if need be); NSPRError when there\n"
     "is none.\n"},
    {"get_cert_nicknames", entry<py_get_cert_nicknames>, METH_VARARGS,
     "get_cert_nicknames(certdb, what, [user_data1, ...]) -> (str, ...)\n\n"
     ":Parameters:\n"
     "    certdb : CertDB\n"
     "        the certificate database\n"
     "    what : int\n"
     "        which nicknames: SEC_CERT_NICKNAMES_ALL, SEC_CERT_NICKNAMES_USER,\n"
     "        SEC_CERT_NICKNAMES_SERVER or SEC_CERT_NICKNAMES_CA\n"
     PKWRAP_USER_DATA_DOC
     "The nicknames of the certificates of that kind, in NSS's order.\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyMethodDef pk11_slot_cert_methods[] = {
    {"list_certs", as_method(entry<PK11Slot_list_certs>), METH_NOARGS,
     "list_certs() -> (Certificate, ...)\n\n"
     "The certificates stored on the slot's token (those it shows without a\n"
     "login, unless logged in).\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace pkwrap
