/*
 * certdb.cpp: the CertDB type, a view of one of NSS's certificate database
 * handles; get_default_certdb and the CertDB-or-None argument converter.
 *
 * The handle belongs to NSS: a CertDB never closes it.  After NSS is shut
 * down the handle it holds is stale, and NSS frees what it points to: the
 * object records the NSS generation it was made in, and a stale handle is
 * refused before it reaches NSS.
 */
#include "certs/certdb.h"

#include "core/core.h"

#include <secerr.h>

namespace pkwrap {

extern "C" PyObject *CertDB_new_from_CERTCertDBHandle(CERTCertDBHandle *handle)
{
    PyObject *self = CertDBType.tp_alloc(&CertDBType, 0);
    if (self == nullptr)
        return nullptr;
    CertDBObject *obj = reinterpret_cast<CertDBObject *>(self);
    obj->handle = handle;
    obj->generation = nss_generation();
    return self;
}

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
    if (!require_nss())
        return nullptr;
    if (certdb != nullptr) {
        PyObject *self = reinterpret_cast<PyObject *>(certdb);
        if (!require_content(self, certdb->handle))
            return nullptr;
        if (!nss_alive(certdb->generation)) {
            PyErr_Format(PyExc_ValueError, "%s belongs to an NSS session that has been shut down",
                         Py_TYPE(self)->tp_name);
            return nullptr;
        }
        return certdb->handle;
    }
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

PyObject *py_get_default_certdb(PyObject *, PyObject *) noexcept
{
    CERTCertDBHandle *handle = CERT_GetDefaultCertDB();
    if (handle == nullptr)
        Py_RETURN_NONE;
    return CertDB_new_from_CERTCertDBHandle(handle);
}

}  // namespace

PyMethodDef certdb_methods[] = {
    {"get_default_certdb", entry<py_get_default_certdb>, METH_NOARGS,
     "get_default_certdb() -> CertDB or None\n\n"
     "Returns the certificate database NSS uses when none is named, or None\n"
     "when there is none (before NSS is initialised, say).\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyTypeObject CertDBType = [] {
    PyTypeObject t = new_static_type("pkwrap.pkwrap.CertDB", sizeof(CertDBObject));
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
    t.tp_doc = "CertDB()\n\n"
               "A certificate database of NSS, into which certificates are imported\n"
               "and in which they are looked up.  Useful ones come from\n"
               "get_default_certdb(); one made by calling the type (any arguments\n"
               "are ignored) has no database behind it.\n";
    t.tp_init = entry<CertDB_init>;
    t.tp_new = entry<PyType_GenericNew>;
    return t;
}();

}  // namespace pkwrap
