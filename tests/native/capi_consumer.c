/*
 * capi_consumer.c: pkwrap._capi_consumer, a sibling extension module as an
 * outside author writes one: in C, against pkwrap's installed public
 * headers alone (pkwrap.get_include()), linked with Python and NSS and with
 * nothing of pkwrap.  Everything of pkwrap it uses comes through the
 * "_C_API" capsules of pkwrap.pkwrap and pkwrap.error.
 *
 * Built only with -DPKWRAP_TESTING=ON, for tests/core/test_capi_consumer.py.
 */
#include <pkwrap/nspr_error_capi.h>
#include <pkwrap/pkwrap_capi.h>

#include <cert.h>
#include <keyhi.h>
#include <pk11pub.h>
#include <secoid.h>

#include <string.h>

/* Wraps NSS objects and formats a record of its own through pkwrap's first C interface, for tests
   to call from Python. Module init fills this array of slots and the error function below, and the
   methods reach pkwrap only through those two. The NSS half creates an object, passes it to a slot
   and releases what the slot did not take over. The formatting half builds lines from a (label,
   value) tuple, either directly or as a callback that pkwrap calls while formatting. */
static void **pkwrap_api;
static set_error_from_nspr_func set_error_from_nspr;

/* ------------------------------------------------------------------ */
/* Wrapping NSS objects                                                */
/* ------------------------------------------------------------------ */

static PyObject *certificate_from_der(PyObject *module, PyObject *args)
{
    (void)module;
    Py_buffer der;
    int add_reference = 0;
    if (!PyArg_ParseTuple(args, "y*p:certificate_from_der", &der, &add_reference))
        return NULL;
    SECItem item = {siDERCertBuffer, (unsigned char *)der.buf, (unsigned int)der.len};
    /* The last argument makes NSS copy the DER, which is why the Python buffer can be released
       right after. The length is saved first, because PyBuffer_Release gives the buffer up and the
       error message still needs it. */
    CERTCertificate *cert =
        CERT_NewTempCertificate(CERT_GetDefaultCertDB(), &item, NULL, PR_FALSE, PR_TRUE);
    Py_ssize_t len = der.len;
    PyBuffer_Release(&der);
    if (cert == NULL)
        return set_error_from_nspr("cannot decode a certificate of %zd octets", len);

    /* Counted in references: we start with one. With add_reference the object adds a second and
       ours is destroyed below, leaving one; without it our single reference becomes the object's. */
    PyObject *obj =
        PKWRAP_CAPI_FUNC(pkwrap_api, Certificate_new_from_CERTCertificate)(cert, add_reference);
    /* With add_reference the object took a reference of its own; without,
     * it adopted ours, but only if it was made. */
    if (add_reference || obj == NULL)
        CERT_DestroyCertificate(cert);
    return obj;
}

/* A session P-256 key pair from the internal slot; the private half wrapped. */
static PyObject *generate_private_key(PyObject *module, PyObject *unused)
{
    (void)module;
    (void)unused;
    /* The limit of 126 is the 128-byte buffer less the tag and length octets. P-256's OID has 8
       octets, so encoded holds 06 08 and the OID, 10 octets in all. */
    SECOidData *curve = SECOID_FindOIDByTag(SEC_OID_ANSIX962_EC_PRIME256V1);
    if (curve == NULL || curve->oid.len > 126)
        return set_error_from_nspr(NULL);
    /* The key parameters are the curve's OID, DER encoded. */
    unsigned char encoded[128];
    encoded[0] = SEC_ASN1_OBJECT_ID;
    encoded[1] = (unsigned char)curve->oid.len;
    memcpy(encoded + 2, curve->oid.data, curve->oid.len);
    SECItem params = {siBuffer, encoded, curve->oid.len + 2};

    PK11SlotInfo *slot = PK11_GetInternalSlot();
    if (slot == NULL)
        return set_error_from_nspr(NULL);
    SECKEYPublicKey *public_key = NULL;
    SECKEYPrivateKey *key = PK11_GenerateKeyPair(slot, CKM_EC_KEY_PAIR_GEN, &params, &public_key,
                                                 PR_FALSE, PR_FALSE, NULL);
    /* The generated key keeps its own reference to the slot, so ours can go at once, before the
       result is tested, and both outcomes are covered. */
    PK11_FreeSlot(slot);
    if (key == NULL)
        return set_error_from_nspr("cannot generate a P-256 key pair");
    /* Only the private half is wrapped, so the public key, which is ours as well, is freed here. */
    SECKEY_DestroyPublicKey(public_key);

    PyObject *obj = PKWRAP_CAPI_FUNC(pkwrap_api, PrivateKey_new_from_SECKEYPrivateKey)(key);
    if (obj == NULL)  /* the key was not adopted */
        SECKEY_DestroyPrivateKey(key);
    return obj;
}

/* PyObject_TypeCheck accepts subclasses too, and another kind of object gives False rather than an
   exception. */
static PyObject *is_pk11slot(PyObject *module, PyObject *obj)
{
    (void)module;
    return PyBool_FromLong(PyObject_TypeCheck(obj, PKWRAP_CAPI_TYPE(pkwrap_api, PK11Slot)));
}

static PyObject *make_secitem(PyObject *module, PyObject *args)
{
    (void)module;
    Py_buffer data;
    int type = siBuffer;
    int kind = PKWRAP_KindPlain;
    if (!PyArg_ParseTuple(args, "y*|ii:make_secitem", &data, &type, &kind))
        return NULL;
    /* The item borrows the buffer's memory, so it must be used before the release below. The type
       number is cast to the enum without a range check. */
    SECItem item = {(SECItemType)type, (unsigned char *)data.buf, (unsigned int)data.len};
    PyObject *obj = PKWRAP_CAPI_FUNC(pkwrap_api, SecItem_new_from_SECItem)(&item, kind);
    PyBuffer_Release(&data);  /* the SecItem holds its own copy */
    return obj;
}

/* ------------------------------------------------------------------ */
/* Formatting a record of our own                                      */
/* ------------------------------------------------------------------ */

/* The lines of a (label, value) record at level: the label, then the value
 * and a summary one level deeper. */
static PyObject *record_lines_at(PyObject *record, int level)
{
    PyObject *label = NULL, *value = NULL;
    if (!PyArg_ParseTuple(record, "UO:record", &label, &value))
        return NULL;
    /* This text is cached inside the label, and the label is borrowed from the record. The caller
       must therefore keep the record alive until the lines are built. */
    const char *label_text = PyUnicode_AsUTF8(label);
    if (label_text == NULL)
        return NULL;
    PyObject *type_name = PyType_GetName(Py_TYPE(value));
    if (type_name == NULL)
        return NULL;
    /* For the value 5 the summary reads "5 is of type int". The type name is needed only for this
       call and is dropped before the result is tested, so that no path leaks it. */
    PyObject *summary =
        PKWRAP_CAPI_FUNC(pkwrap_api, format_py_objects)("%r is of type %s", value, type_name);
    Py_DECREF(type_name);
    if (summary == NULL)
        return NULL;

    PyObject *lines = PyList_New(3);
    if (lines == NULL) {
        Py_DECREF(summary);
        return NULL;
    }
    /* PyList_SET_ITEM takes over the new reference and accepts NULL, so the three slots are filled
       first and checked together afterwards. The record ("Serial", 5) at level 0 gives the label
       at level 0, then "Value" with 5 and the summary, both at level 1. */
    PyList_SET_ITEM(lines, 0, PKWRAP_CAPI_FUNC(pkwrap_api, build_label_line)(level, label_text));
    PyList_SET_ITEM(lines, 1,
                    PKWRAP_CAPI_FUNC(pkwrap_api, build_line_tuple)(level + 1, "Value", value));
    PyList_SET_ITEM(lines, 2,
                    PKWRAP_CAPI_FUNC(pkwrap_api, build_line_tuple)(level + 1, NULL, summary));
    Py_DECREF(summary);
    /* A NULL entry means that a builder failed and set an exception. Such a list must not reach
       Python; freeing it is fine, since list deallocation skips NULL entries. */
    for (Py_ssize_t i = 0; i < 3; ++i) {
        if (PyList_GET_ITEM(lines, i) == NULL) {
            Py_DECREF(lines);
            return NULL;
        }
    }
    return lines;
}

/* The format_lines function of a record, as slot 12 calls it. */
static PyObject *record_format_lines(PyObject *self, PyObject *args, PyObject *kwds)
{
    static char *kwlist[] = {"level", NULL};
    int level = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|i:format_lines", kwlist, &level))
        return NULL;
    /* Here self is the record tuple that format_record passed along with this function, not a
       module, and this function is not in the method table. */
    return record_lines_at(self, level);
}

static PyObject *record_lines(PyObject *module, PyObject *args, PyObject *kwds)
{
    (void)module;
    static char *kwlist[] = {"label", "value", "level", NULL};
    PyObject *label = NULL, *value = NULL;
    int level = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "OO|i:record_lines", kwlist, &label, &value,
                                     &level))
        return NULL;
    /* The record is packed so that both routes share record_lines_at, which also checks that the
       label is a str. It is freed only after the lines are built. */
    PyObject *record = PyTuple_Pack(2, label, value);
    if (record == NULL)
        return NULL;
    PyObject *lines = record_lines_at(record, level);
    Py_DECREF(record);
    return lines;
}

/* format_record(label, value, level=0, indent_len=4): slot 12 over the
 * record's format_lines, as the format() of a sibling type would be. */
static PyObject *format_record(PyObject *module, PyObject *args, PyObject *kwds)
{
    (void)module;
    /* Needed because PyTuple_GetSlice clips instead of failing: a single argument would give a
       record of one item. Only positional arguments count, so label and value cannot be given as
       keywords. */
    if (PyTuple_GET_SIZE(args) < 2) {
        PyErr_SetString(PyExc_TypeError, "format_record() needs a label and a value");
        return NULL;
    }
    PyObject *record = PyTuple_GetSlice(args, 0, 2);
    /* Splits the arguments without parsing them: format_record("a", 1, 2, 4) makes the record
       ("a", 1) and the rest (2, 4). The rest and the keywords go to pkwrap unread, and kwds may be
       NULL when there are none. */
    PyObject *rest = PyTuple_GetSlice(args, 2, PY_SSIZE_T_MAX);
    PyObject *text = NULL;
    if (record != NULL && rest != NULL)
        text = PKWRAP_CAPI_FUNC(pkwrap_api, format_via_format_lines)(record_format_lines, record,
                                                                     rest, kwds);
    Py_XDECREF(record);
    Py_XDECREF(rest);
    return text;
}

/* ------------------------------------------------------------------ */
/* Module                                                              */
/* ------------------------------------------------------------------ */

static PyMethodDef consumer_methods[] = {
    {"certificate_from_der", certificate_from_der, METH_VARARGS,
     "certificate_from_der(der, add_reference) -> Certificate"},
    {"generate_private_key", generate_private_key, METH_NOARGS,
     "generate_private_key() -> PrivateKey"},
    {"is_pk11slot", is_pk11slot, METH_O, "is_pk11slot(obj) -> bool"},
    {"make_secitem", make_secitem, METH_VARARGS,
     "make_secitem(data, type=siBuffer, kind=KindPlain) -> SecItem"},
    {"record_lines", (PyCFunction)(void (*)(void))record_lines, METH_VARARGS | METH_KEYWORDS,
     "record_lines(label, value, level=0) -> [(level, string...), ...]"},
    {"format_record", (PyCFunction)(void (*)(void))format_record, METH_VARARGS | METH_KEYWORDS,
     "format_record(label, value, level=0, indent_len=4) -> str"},
    {NULL, NULL, 0, NULL},
};

/* The size of -1 marks state kept in C globals, here the two pointers set at import. */
static struct PyModuleDef consumer_module = {
    PyModuleDef_HEAD_INIT, "pkwrap._capi_consumer",
    "A sibling module that uses pkwrap through its C interface only.", -1, consumer_methods,
    NULL, NULL, NULL, NULL,
};

/* Read once by module init, which publishes each row as an int constant. The loop takes its bound
   from the array's size, so a new row needs no other change. */
static const struct {
    const char *name;
    int value;
} kinds[] = {
    {"KindPlain", PKWRAP_KindPlain},
    {"KindUserData", PKWRAP_KindUserData},
    {"KindDerName", PKWRAP_KindDerName},
    {"KindAlgorithmOid", PKWRAP_KindAlgorithmOid},
};

PyMODINIT_FUNC PyInit__capi_consumer(void)
{
    /* Both capsules are fetched before the module is created, so a failure leaves nothing to clean
       up and the import raises the exception already set. */
    pkwrap_api = pkwrap_import_capi();
    if (pkwrap_api == NULL)
        return NULL;
    void **error_api = nspr_error_import_capi();
    if (error_api == NULL)
        return NULL;
    /* The capsule stores functions as void pointers; the cast restores the signature, and the
       index must come from the same header as the typedef. */
    set_error_from_nspr = (set_error_from_nspr_func)error_api[NSPR_ERROR_API_set_error_from_nspr];

    PyObject *module = PyModule_Create(&consumer_module);
    if (module == NULL)
        return NULL;
#ifdef Py_GIL_DISABLED
    /* On a free-threaded build, importing an extension that does not declare this turns the GIL
       back on for the whole process. */
    if (PyUnstable_Module_SetGIL(module, Py_MOD_GIL_NOT_USED) < 0) {
        Py_DECREF(module);
        return NULL;
    }
#endif
    for (size_t i = 0; i < sizeof kinds / sizeof kinds[0]; ++i) {
        /* A failed constant drops the only reference to the half-built module, so the import fails
           as a whole. */
        if (PyModule_AddIntConstant(module, kinds[i].name, kinds[i].value) < 0) {
            Py_DECREF(module);
            return NULL;
        }
    }
    return module;
}
