/*
 * pkcs12_export.cpp: the module function pkcs12_export, which encodes the
 * certificates of a nickname that have private keys, with their keys, as
 * a password-protected PKCS #12 file, and the callbacks it gives NSS.
 */
#include "pkcs12/pkcs12_export.h"

#include "core/core.h"
#include "core/params.h"
#include "items/item_params.h"
#include "pkcs12/function_tables.h"

#include <cert.h>
#include <p12.h>
#include <pk11pub.h>
#include <secitem.h>
#include <secoid.h>
#include <secport.h>

#include <utility>

namespace pkwrap {

namespace {

using ExportContextPtr = NssPtr<SEC_PKCS12ExportContext, SEC_PKCS12DestroyExportContext>;

}  // namespace

extern "C" PRBool ucs2_ascii_conversion(PRBool to_unicode, unsigned char *input,
                                        unsigned int input_len, unsigned char *output,
                                        unsigned int output_capacity, unsigned int *output_len,
                                        PRBool swap_bytes) noexcept
{
    if (to_unicode || !swap_bytes)
        return PORT_UCS2_UTF8Conversion(to_unicode, input, input_len, output, output_capacity,
                                        output_len);
    // The input belongs to NSS: swap a copy into the big-endian order the
    // converter reads.
    SECItem source = {siBuffer, input, input_len};
    ZeroedSecItemPtr copy(SECITEM_DupItem(&source));
    if (!copy || copy->len % 2 != 0)
        return PR_FALSE;
    for (unsigned int i = 0; i < copy->len; i += 2)
        std::swap(copy->data[i], copy->data[i + 1]);
    return PORT_UCS2_UTF8Conversion(PR_FALSE, copy->data, copy->len, output, output_capacity,
                                    output_len);
}

extern "C" void pkcs12_output_append(void *arg, const char *chunk, unsigned long len) noexcept
{
    auto *slot = static_cast<PyObject **>(arg);
    if (*slot == nullptr)
        return;
    if (len > static_cast<unsigned long>(PY_SSIZE_T_MAX)) {
        Py_CLEAR(*slot);
        PyErr_NoMemory();
        return;
    }
    PyObject *more = PyBytes_FromStringAndSize(chunk, static_cast<Py_ssize_t>(len));
    if (more == nullptr) {
        Py_CLEAR(*slot);
        return;
    }
    // Releases both, and leaves NULL in the slot when it fails.
    PyBytes_ConcatAndDel(slot, more);
}

namespace {

PyObject *py_pkcs12_export(PyObject *, PyObject *args, PyObject *kwds)
{
    static const char *kwlist[] = {"nickname", "pkcs12_password", "key_cipher", "cert_cipher",
                                   "pin_args", nullptr};
    // NSS's PKCS #12 code converts between UCS-2 and 8-bit text through
    // this hook, and fails the conversion while none is installed.
    PORT_SetUCS2_ASCIIConversionFunction(ucs2_ascii_conversion);

    // FIPS mode forbids the weak RC2 cipher: the certificates then go
    // unencrypted into the key safe.
    unsigned int key_cipher = SEC_OID_PKCS12_V2_PBE_WITH_SHA1_AND_3KEY_TRIPLE_DES_CBC;
    unsigned int cert_cipher = PK11_IsFIPS() ? 0 : SEC_OID_PKCS12_V2_PBE_WITH_SHA1_AND_40_BIT_RC2_CBC;
    Utf8Arg nickname, password;
    Py_ssize_t password_len = 0;
    PyObject *pin_args = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "eses#|IIO&:pkcs12_export",
                                     const_cast<char **>(kwlist), "utf-8", nickname.out(), "utf-8",
                                     password.out(), &password_len, &key_cipher, &cert_cipher,
                                     tuple_or_none_param, &pin_args))
        return nullptr;
    if (!require_nss() || !check_secitem_length(password_len))
        return nullptr;
    // The tuple is NSS's pin argument until the last NSS call returns.
    PyRef held = PyRef::borrow(pin_args);
    void *wincx = pin_args;

    SECItem password_item = {siUTF8String,
                             reinterpret_cast<unsigned char *>(const_cast<char *>(password.get())),
                             static_cast<unsigned int>(password_len)};

    const char *name = nickname.get();
    CertListPtr certs(without_gil([=] { return PK11_FindCertsFromNickname(name, wincx); }));
    if (!certs)
        return PyErr_Format(PyExc_ValueError, "failed to find certs for nickname = \"%s\"", name);
    if (CERT_FilterCertListForUserCerts(certs.get()) != SECSuccess || CERT_LIST_EMPTY(certs.get()))
        return PyErr_Format(PyExc_ValueError, "no certs with keys for nickname = \"%s\"", name);

    CERTCertificate *first = CERT_LIST_HEAD(certs.get())->cert;
    if (first->slot == nullptr) {
        PyErr_SetString(PyExc_ValueError, "cert does not have a slot");
        return nullptr;
    }
    ExportContextPtr context(SEC_PKCS12CreateExportContext(nullptr, nullptr, first->slot, wincx));
    if (!context)
        return set_error_from_nspr("export context creation failed");
    if (SEC_PKCS12AddPasswordIntegrity(context.get(), &password_item, SEC_OID_SHA1) != SECSuccess)
        return set_error_from_nspr("PKCS12 add password integrity failed");

    for (CERTCertListNode *node = CERT_LIST_HEAD(certs.get()); !CERT_LIST_END(node, certs.get());
         node = CERT_LIST_NEXT(node)) {
        if (node->cert->slot == nullptr) {
            PyErr_SetString(PyExc_ValueError, "cert does not have a slot");
            return nullptr;
        }
        // Both safes belong to the context, which frees them.
        SEC_PKCS12SafeInfo *key_safe = SEC_PKCS12CreateUnencryptedSafe(context.get());
        SEC_PKCS12SafeInfo *cert_safe =
            cert_cipher != 0 ? SEC_PKCS12CreatePasswordPrivSafe(context.get(), &password_item,
                                                                 static_cast<SECOidTag>(cert_cipher))
                             : key_safe;
        if (key_safe == nullptr || cert_safe == nullptr) {
            PyErr_SetString(PyExc_ValueError, "key or cert safe creation failed");
            return nullptr;
        }
        // The key is always shrouded; a password it needs reaches the
        // callback with the GIL held (the bridge takes it either way).
        if (SEC_PKCS12AddCertAndKey(context.get(), cert_safe, nullptr, node->cert,
                                    CERT_GetDefaultCertDB(), key_safe, nullptr, PR_TRUE,
                                    &password_item, static_cast<SECOidTag>(key_cipher)) != SECSuccess)
            return set_error_from_nspr("add cert and key failed");
    }

    PyObject *output = PyBytes_FromStringAndSize(nullptr, 0);
    if (output == nullptr)
        return nullptr;
    if (SEC_PKCS12Encode(context.get(), pkcs12_output_append, &output) != SECSuccess) {
        Py_XDECREF(output);
        return set_error_from_nspr("PKCS12 encode failed");
    }
    // NULL here: a chunk could not be kept, and MemoryError is set.
    return output;
}

}  // namespace

/* ------------------------------------------------------------------ */
/* Tables                                                              */
/* ------------------------------------------------------------------ */

PyMethodDef pkcs12_export_methods[] = {
    {"pkcs12_export", as_method(entry<py_pkcs12_export>), METH_VARARGS | METH_KEYWORDS,
     "pkcs12_export(nickname, pkcs12_password, key_cipher=SEC_OID_PKCS12_V2_PBE_WITH_SHA1_AND_3KEY_TRIPLE_DES_CBC, "
     "cert_cipher=SEC_OID_PKCS12_V2_PBE_WITH_SHA1_AND_40_BIT_RC2_CBC, pin_args=None) -> bytes\n\n"
     ":Parameters:\n"
     "    nickname : string\n"
     "        the nickname of the certificates to export\n"
     "    pkcs12_password : string\n"
     "        the password protecting the PKCS #12 data\n"
     "    key_cipher : int\n"
     "        the SEC OID tag of the password-based encryption of the\n"
     "        private keys\n"
     "    cert_cipher : int\n"
     "        the SEC OID tag of the password-based encryption of the\n"
     "        certificates; 0 leaves them unencrypted (the default in\n"
     "        FIPS mode)\n"
     "    pin_args : tuple or None\n"
     "        the user data handed to the password callback when a\n"
     "        token needs its password\n\n"
     "Returns the PKCS #12 data, as bytes, holding every certificate of\n"
     "the nickname that has a private key, with its key, protected and\n"
     "authenticated by pkcs12_password.  Raises ValueError when no\n"
     "certificate has the nickname or none of them has a key.\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace pkwrap
