/*
 * certdb.cpp: the CertDB type, a view of one of NSS's certificate database
 * handles, with its CRL look-ups; get_default_certdb and the CertDB-or-None
 * argument converter.
 *
 * The handle belongs to NSS: a CertDB never closes it.  After NSS is shut
 * down the handle it holds is stale, and NSS frees what it points to: the
 * object records the NSS generation it was made in, and a stale handle is
 * refused before it reaches NSS.
 */
#include "certs/certdb.h"
#include "certs/certificate.h"
#include "certs/function_tables.h"
#include "certs/signed_crl.h"

#include "core/core.h"

#include <secasn1.h>
#include <secerr.h>

namespace pkwrap {

extern "C" PyObject *CertDB_new_from_CERTCertDBHandle(CERTCertDBHandle *handle)
{
    PyObject *self = CertDBType.tp_alloc(&CertDBType, 0);
    if (self == nullptr)
        return nullptr;
    CertDBObject *obj = reinterpret_cast<CertDBObject *>(self);
    obj->handle.reset(handle);
    return self;
}

// Returns 1 for success and 0 with an exception set, as "O&" requires. A CertDB with no handle or
// a stale one converts without complaint here and is refused later by certdb_handle_or_default.
extern "C" int certdb_or_none_param(PyObject *obj, CertDBObject **out) noexcept
{
    if (obj == Py_None) {
        *out = nullptr;
        return 1;
    }
    if (CertDB_Check(obj)) {
        *out = reinterpret_cast<CertDBObject *>(obj);
        return 1;
    }
    PyErr_Format(PyExc_TypeError, "must be %.50s or None, not %.50s", CertDBType.tp_name,
                 Py_TYPE(obj)->tp_name);
    return 0;
}

CERTCertDBHandle *certdb_handle_or_default(CertDBObject *certdb) noexcept
{
    // A handle from before a shutdown is stale whether or not NSS is up
    // again: refused as every stale object is.
    if (certdb != nullptr)
        return certdb->handle.use(reinterpret_cast<PyObject *>(certdb));
    if (!require_nss())
        return nullptr;
    CERTCertDBHandle *handle = CERT_GetDefaultCertDB();
    if (handle == nullptr) {
        PORT_SetError(SEC_ERROR_BAD_DATABASE);
        set_error_from_nspr();
    }
    return handle;
}

namespace {

int CertDB_init(PyObject *, PyObject *, PyObject *) noexcept
{
    // Any arguments are accepted and ignored: handles come only from NSS.
    return 0;
}

// self is not null, so the default-database branch is not reached from here: a CertDB made from
// Python raises and does not quietly search the default database.
CERTCertDBHandle *own_handle(PyObject *self) noexcept
{
    return certdb_handle_or_default(reinterpret_cast<CertDBObject *>(self));
}

/* NSS's CRL cache for the issuer DER-encoded in name; NSPRError when it has none. */
PyObject *find_crl(CERTCertDBHandle *handle, SECItem *name, int type) noexcept
{
    // The smart pointer owns the CRL that NSS returns until SignedCRL_adopt takes it over by move.
    SignedCrlPtr crl(SEC_FindCrlByName(handle, name, type));
    if (!crl)
        return set_error_from_nspr();
    return SignedCRL_adopt(std::move(crl));
}

PyObject *CertDB_find_crl_by_name(PyObject *self, PyObject *args, PyObject *kwds) noexcept
{
    static const char *kwlist[] = {"name", "type", nullptr};
    const char *name = nullptr;
    int type = SEC_CRL_TYPE;
    // "s" gives a pointer into the str argument, which the caller's arguments keep alive during
    // the call, and it rejects text with an embedded null character.
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "s|i:find_crl_by_name", const_cast<char **>(kwlist),
                                     &name, &type))
        return nullptr;
    CERTCertDBHandle *handle = own_handle(self);
    if (handle == nullptr)
        return nullptr;
    // Declared outside the block because the encoded name is still needed for the look-up after
    // the decoded CERTName has been freed at the closing brace.
    SecItemPtr der_name;
    {
        NssPtr<CERTName, CERT_DestroyName> decoded(CERT_AsciiToName(name));
        if (!decoded)
            return set_error_from_nspr();
        // With a null arena and a null destination NSS allocates the item itself, and der_name
        // becomes its owner.
        der_name.reset(SEC_ASN1EncodeItem(nullptr, nullptr, decoded.get(),
                                          SEC_ASN1_GET(CERT_NameTemplate)));
        if (!der_name)
            return set_error_from_nspr();
    }
    return find_crl(handle, der_name.get(), type);
}

PyObject *CertDB_find_crl_by_cert(PyObject *self, PyObject *args, PyObject *kwds) noexcept
{
    static const char *kwlist[] = {"cert", "type", nullptr};
    PyObject *cert_obj = nullptr;
    int type = SEC_CRL_TYPE;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O!|i:find_crl_by_cert", const_cast<char **>(kwlist),
                                     &CertificateType, &cert_obj, &type))
        return nullptr;
    CERTCertDBHandle *handle = own_handle(self);
    if (handle == nullptr)
        return nullptr;
    // This reference lasts until find_crl has returned: derIssuer lies in the certificate's own
    // memory, which must stay in place during the look-up.
    CertPtr cert = certificate_reference(cert_obj);
    if (!cert)
        return nullptr;
    // A certificate's CRL is its issuer's: NSS's cache is keyed by the
    // issuer's DER name (SEC_FindCrlByDERCert would want a DER CRL).
    return find_crl(handle, &cert->derIssuer, type);
}

PyObject *py_get_default_certdb(PyObject *, PyObject *) noexcept
{
    // Having no default database is an ordinary answer here and gives None, whereas
    // certdb_handle_or_default raises for it because its callers need a handle.
    CERTCertDBHandle *handle = CERT_GetDefaultCertDB();
    if (handle == nullptr)
        Py_RETURN_NONE;
    return CertDB_new_from_CERTCertDBHandle(handle);
}

PyMethodDef CertDB_methods[] = {
    {"find_crl_by_name", as_method(entry<CertDB_find_crl_by_name>), METH_VARARGS | METH_KEYWORDS,
     "find_crl_by_name(name, type=SEC_CRL_TYPE) -> SignedCRL\n\n"
     ":Parameters:\n"
     "    name : str\n"
     "        the issuer's distinguished name as text (\"CN=Test CA,O=Example\")\n"
     "    type : int\n"
     "        SEC_CRL_TYPE or SEC_KRL_TYPE\n\n"
     "The CRL NSS holds for that issuer; NSPRError (SEC_ERROR_CRL_NOT_FOUND)\n"
     "when there is none.  NSS matches the DER encoding of the name, which\n"
     "it writes from the text with its own choice of string types: an issuer\n"
     "whose name uses others (UTF8String where NSS writes PrintableString,\n"
     "say) is found through find_crl_by_cert() instead.\n"},
    {"find_crl_by_cert", as_method(entry<CertDB_find_crl_by_cert>), METH_VARARGS | METH_KEYWORDS,
     "find_crl_by_cert(cert, type=SEC_CRL_TYPE) -> SignedCRL\n\n"
     ":Parameters:\n"
     "    cert : Certificate\n"
     "        the certificate whose issuer's CRL is wanted\n"
     "    type : int\n"
     "        SEC_CRL_TYPE or SEC_KRL_TYPE\n\n"
     "The CRL NSS holds for the certificate's issuer, the one that would\n"
     "list the certificate if it were revoked; NSPRError\n"
     "(SEC_ERROR_CRL_NOT_FOUND) when there is none.\n"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyMethodDef certdb_methods[] = {
    {"get_default_certdb", entry<py_get_default_certdb>, METH_NOARGS,
     "get_default_certdb() -> CertDB or None\n\n"
     "Returns the certificate database NSS uses when none is named, or None\n"
     "when there is none (before NSS is initialised, say).\n"},
    {nullptr, nullptr, 0, nullptr},
};

// No deallocator is set here: the handle is borrowed, so a dying CertDB has nothing to give back
// to NSS.
PyTypeObject CertDBType = [] {
    PyTypeObject t = new_static_type("pkwrap.pkwrap.CertDB", sizeof(CertDBObject));
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
    t.tp_doc = "CertDB()\n\n"
               "A certificate database of NSS, into which certificates are imported\n"
               "and in which they are looked up.  Useful ones come from\n"
               "get_default_certdb(); one made by calling the type (any arguments\n"
               "are ignored) has no database behind it.\n";
    t.tp_methods = CertDB_methods;
    t.tp_init = entry<CertDB_init>;
    t.tp_new = entry<PyType_GenericNew>;
    return t;
}();

}  // namespace pkwrap
