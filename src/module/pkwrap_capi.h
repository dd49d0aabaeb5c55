/*
 * pkwrap_capi.h: the C interface that pkwrap.pkwrap exports to sibling
 * extension modules through its "_C_API" capsule.
 *
 * A public header: it needs only Python's and NSS's headers, reads as C or
 * C++, and is installed with the package (pkwrap.get_include()), so a
 * sibling module includes <pkwrap/pkwrap_capi.h> and links nothing of
 * pkwrap.  The slot order is fixed for good; a consumer calls
 * pkwrap_import_capi() once at start-up and then calls through the table it
 * returns, typed by PKWRAP_CAPI_TYPE and PKWRAP_CAPI_FUNC.
 */
#ifndef PKWRAP_CAPI_H
#define PKWRAP_CAPI_H

#include <Python.h>
#include <time.h>
#include <cert.h>
#include <keythi.h>
#include <secitem.h>

#ifdef __cplusplus
extern "C" {
#endif

enum PkwrapCapiSlot {
    PKWRAP_CAPI_PK11SlotType = 0,
    PKWRAP_CAPI_CertDBType = 1,
    PKWRAP_CAPI_CertificateType = 2,
    PKWRAP_CAPI_PrivateKeyType = 3,
    PKWRAP_CAPI_SecItemType = 4,
    PKWRAP_CAPI_Certificate_new_from_CERTCertificate = 5,
    PKWRAP_CAPI_PrivateKey_new_from_SECKEYPrivateKey = 6,
    PKWRAP_CAPI_SecItem_new_from_SECItem = 7,
    PKWRAP_CAPI_cert_distnames_new_from_CERTDistNames = 8,
    PKWRAP_CAPI_cert_distnames_as_CERTDistNames = 9,
    PKWRAP_CAPI__AddIntConstantWithLookup = 10,
    PKWRAP_CAPI__AddIntConstantAlias = 11,
    PKWRAP_CAPI_format_via_format_lines = 12,
    PKWRAP_CAPI_build_line_tuple = 13,
    PKWRAP_CAPI_format_py_objects = 14,
    PKWRAP_CAPI_buffer_to_hex = 15,
    PKWRAP_CAPI_octets_to_hex = 16,
    PKWRAP_CAPI_build_label_line = 17,
    PKWRAP_CAPI_time_t_to_datetime = 18,
    PKWRAP_CAPI_SLOTS = 19
};

/*
 * What the octets of a SecItem hold (the kind given to slot 7); it selects
 * the item's str() rendering, e.g. a distinguished name for
 * PKWRAP_KindDerName, the OID's description for PKWRAP_KindAlgorithmOid.
 */
enum PkwrapSecItemKind {
    PKWRAP_KindPlain = 0,
    PKWRAP_KindUserData = 1,
    PKWRAP_KindDerName = 2,
    PKWRAP_KindSignedDer = 4,
    PKWRAP_KindSignature = 5,
    PKWRAP_KindAlgorithmOid = 6,
    PKWRAP_KindIv = 7,
    PKWRAP_KindWrappedKey = 8,
    PKWRAP_KindExtensionOid = 9,
    PKWRAP_KindExtensionValue = 10,
    PKWRAP_KindOid = 11,
    PKWRAP_KindText = 12,
    PKWRAP_KindCertDer = 14,
    PKWRAP_KindMechanismParam = 15
};

/*
 * Ownership at the constructors: slot 5 with add_reference true takes its
 * own reference and the caller keeps its one; with false it adopts the
 * caller's reference, but only on success.  Slot 6 adopts the key, again
 * only on success: after a NULL return the caller still owns what it
 * passed.  Slot 7 copies the item.
 */
typedef PyObject *(*Certificate_new_from_CERTCertificate_func)(CERTCertificate *cert, int add_reference);
typedef PyObject *(*PrivateKey_new_from_SECKEYPrivateKey_func)(SECKEYPrivateKey *key);
typedef PyObject *(*SecItem_new_from_SECItem_func)(const SECItem *item, int kind);
typedef PyObject *(*cert_distnames_new_from_CERTDistNames_func)(const CERTDistNames *names);
typedef CERTDistNames *(*cert_distnames_as_CERTDistNames_func)(PyObject *sequence);
typedef int (*_AddIntConstantWithLookup_func)(PyObject *module, const char *name, long value,
                                              const char *prefix, PyObject *name_to_value,
                                              PyObject *value_to_name);
typedef int (*_AddIntConstantAlias_func)(const char *name, long value, PyObject *name_to_value);
typedef PyObject *(*format_via_format_lines_func)(PyCFunctionWithKeywords format_lines, PyObject *self,
                                                  PyObject *args, PyObject *kwds);
typedef PyObject *(*build_line_tuple_func)(int level, const char *label, PyObject *value);
typedef PyObject *(*format_py_objects_func)(const char *format, ...);
typedef PyObject *(*buffer_to_hex_func)(PyObject *obj, int octets_per_line, const char *separator);
typedef PyObject *(*octets_to_hex_func)(const unsigned char *data, Py_ssize_t data_len,
                                        int octets_per_line, const char *separator);
typedef PyObject *(*build_label_line_func)(int level, const char *label);
typedef PyObject *(*time_t_to_datetime_func)(time_t seconds, int utc);

/* A type slot as its type object, e.g. PKWRAP_CAPI_TYPE(table, PK11Slot). */
#define PKWRAP_CAPI_TYPE(table, name) ((PyTypeObject *)(table)[PKWRAP_CAPI_##name##Type])

/* A function slot as its typed pointer, e.g.
 * PKWRAP_CAPI_FUNC(table, build_line_tuple)(1, "Name", value). */
#define PKWRAP_CAPI_FUNC(table, name) ((name##_func)(table)[PKWRAP_CAPI_##name])

/* The table of pkwrap.pkwrap, or NULL with an exception set. */
static inline void **pkwrap_import_capi(void)
{
    PyObject *module = PyImport_ImportModule("pkwrap.pkwrap");
    if (module == NULL)
        return NULL;
    PyObject *capsule = PyObject_GetAttrString(module, "_C_API");
    Py_DECREF(module);
    if (capsule == NULL)
        return NULL;
    void **table = (void **)PyCapsule_GetPointer(capsule, "_C_API");
    Py_DECREF(capsule);
    return table;
}

#ifdef __cplusplus
}
#endif

#endif
