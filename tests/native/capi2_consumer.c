/*
 * capi2_consumer.c: pkwrap._capi2_consumer, a sibling extension module
 * written as a TLS module would be: in C, against pkwrap's installed public
 * headers alone, linked with Python and NSS and with nothing of pkwrap.
 * Everything of pkwrap it uses comes through the version-2 table,
 * pkwrap_capi2.h: pkwrap's objects handed to NSS and NSS's back as
 * pkwrap's objects, the NSS hold around its own NSS calls, the GIL handed
 * over the way pkwrap hands it over, pin arguments for pkwrap's password
 * callback, and pkwrap's errors.
 *
 * Built only with -DPKWRAP_TESTING=ON, for tests/core/test_capi2_consumer.py.
 */
#include <pkwrap/pkwrap_capi2.h>

#include <cert.h>
#include <keyhi.h>
#include <pk11pub.h>
#include <secoid.h>

#include <string.h>

/* Exposes small Python functions that drive pkwrap's version-2 C table against real NSS calls, so
   that tests can check the interface from outside. Module init stores the table in this pointer
   before a method can run, and the methods then use it without a NULL test. The usual path is:
   parse arguments, enter the NSS hold, borrow NSS pointers with the _get members, call NSS, wrap
   results with the _adopt members, leave the hold. A NULL from a table call is passed on to Python
   as a raised exception, and an object that was not adopted is released here. */
static const PkwrapCapi2 *api;

/* ------------------------------------------------------------------ */
/* The table itself                                                    */
/* ------------------------------------------------------------------ */

/* (version, size, the size this module was built with, empty members) */
static PyObject *layout(PyObject *module, PyObject *unused)
{
    (void)module;
    (void)unused;
    /* Every member after the two header fields is one pointer. */
    size_t first = offsetof(PkwrapCapi2, Certificate_Type);
    /* Walks the table one pointer at a time and counts the NULL members. With 8-byte pointers, a
       first member at offset 16 and a table of 40 bytes, it looks at offsets 16, 24 and 32 and
       stops, since 40 + 8 is past the end. The bound is the size this module was built with, not
       api->size. */
    size_t empty = 0;
    for (size_t at = first; at + sizeof(void *) <= sizeof(PkwrapCapi2); at += sizeof(void *)) {
        void *member;
        /* Copying the bytes reads object and function pointers alike without naming the member or
           its type. */
        memcpy(&member, (const char *)api + at, sizeof member);
        empty += member == NULL;
    }
    return Py_BuildValue("(InnI)", api->version, (Py_ssize_t)api->size,
                         (Py_ssize_t)sizeof(PkwrapCapi2), (unsigned)empty);
}

/* Static because the capsule made by fake_table holds only its address and has no destructor.
   There is one copy, so a further call to fake_table also changes what earlier capsules point to. */
static PkwrapCapi2 fake;

/* A capsule under the interface's name whose table claims another
 * version and size: what an older pkwrap.pkwrap would publish. */
static PyObject *fake_table(PyObject *module, PyObject *args)
{
    (void)module;
    unsigned int version;
    Py_ssize_t size;
    if (!PyArg_ParseTuple(args, "In:fake_table", &version, &size))
        return NULL;
    /* Start from the real table so that the members stay usable, then overwrite just the two
       header fields. The real table is left as it was. */
    fake = *api;
    fake.version = version;
    fake.size = (size_t)size;
    return PyCapsule_New(&fake, PKWRAP_CAPI2_NAME, NULL);
}

/* pkwrap_import_capi2() once more, as a module starting now would call it. */
static PyObject *import_capi2(PyObject *module, PyObject *unused)
{
    (void)module;
    (void)unused;
    /* The result goes into a local, so a failed import raises without disturbing the pointer the
       other methods use. True means that the import gave the very same address, not merely equal
       contents. */
    const PkwrapCapi2 *table = pkwrap_import_capi2();
    if (table == NULL)
        return NULL;
    return PyBool_FromLong(table == api);
}

static PyObject *sizeof_table(PyObject *module, PyObject *unused)
{
    (void)module;
    (void)unused;
    return PyLong_FromSize_t(sizeof(PkwrapCapi2));
}

/* ------------------------------------------------------------------ */
/* pkwrap's objects to NSS                                             */
/* ------------------------------------------------------------------ */

/* pointer(kind, obj): the address of the NSS object behind obj. */
static PyObject *pointer(PyObject *module, PyObject *args)
{
    (void)module;
    const char *kind;
    PyObject *obj;
    if (!PyArg_ParseTuple(args, "sO:pointer", &kind, &obj))
        return NULL;
    /* The accessors return different pointer types, which meet in one const void pointer. An
       unknown kind raises ValueError here, while a NULL from an accessor is passed on as that
       accessor's own exception. */
    const void *ptr;
    if (strcmp(kind, "Certificate") == 0)
        ptr = api->Certificate_get(obj);
    else if (strcmp(kind, "PrivateKey") == 0)
        ptr = api->PrivateKey_get(obj);
    else if (strcmp(kind, "PublicKey") == 0)
        ptr = api->PublicKey_get(obj);
    else if (strcmp(kind, "PK11Slot") == 0)
        ptr = api->PK11Slot_get(obj);
    else if (strcmp(kind, "PK11SymKey") == 0)
        ptr = api->PK11SymKey_get(obj);
    else if (strcmp(kind, "CertVerifyLog") == 0)
        ptr = api->CertVerifyLog_get(obj);
    else
        return PyErr_Format(PyExc_ValueError, "no accessor for %s", kind);
    if (ptr == NULL)
        return NULL;
    /* Only the address is turned into an int; nothing is dereferenced and no reference is taken.
       The number serves for comparing identities and does not keep the NSS object alive. */
    return PyLong_FromVoidPtr((void *)ptr);
}

/* (der, common name, a new Certificate on a reference of our own) */
static PyObject *certificate_round_trip(PyObject *module, PyObject *cert_obj)
{
    (void)module;
    PyObject *result = NULL;
    /* Entered before the borrowed pointer is fetched and left at done, so that the pointer is used
       entirely inside the hold. A path added here must go through done, or the hold would stay
       entered. */
    api->nss_hold_enter();
    CERTCertificate *cert = api->Certificate_get(cert_obj);
    if (cert == NULL)
        goto done;
    /* NSS allocates this string for the caller, hence the PORT_Free below. A subject without a
       common name gives NULL, which the s format turns into None. */
    char *common_name = CERT_GetCommonName(&cert->subject);
    PyObject *der = PyBytes_FromStringAndSize((const char *)cert->derCert.data,
                                              (Py_ssize_t)cert->derCert.len);
    /* The pointer from Certificate_get is borrowed, and adopting it directly would give away a
       reference we do not own. CERT_DupCertificate adds one to the same certificate, and that one
       is handed over. */
    CERTCertificate *ours = CERT_DupCertificate(cert);
    PyObject *again = api->Certificate_adopt(ours);
    if (again == NULL)  /* not adopted: still ours */
        CERT_DestroyCertificate(ours);
    if (der != NULL && again != NULL)
        result = Py_BuildValue("(OsO)", der, common_name, again);
    /* The O format took references of its own for the tuple, so ours are dropped whether or not
       the tuple was made. The X forms cover the case where only one of the two objects exists. */
    Py_XDECREF(der);
    Py_XDECREF(again);
    PORT_Free(common_name);
done:
    api->nss_hold_leave();
    return result;
}

/* (token name, internal) of a PK11Slot */
static PyObject *slot_info(PyObject *module, PyObject *slot_obj)
{
    (void)module;
    PyObject *result = NULL;
    api->nss_hold_enter();
    PK11SlotInfo *slot = api->PK11Slot_get(slot_obj);
    /* The token name belongs to the slot, so it is copied into a Python string before the hold is
       left. The O format adds the reference that the shared True or False needs. */
    if (slot != NULL)
        result = Py_BuildValue("(sO)", PK11_GetTokenName(slot),
                               PK11_IsInternal(slot) ? Py_True : Py_False);
    api->nss_hold_leave();
    return result;
}

/* PK11_Sign with the private key and PK11_Verify with the public one
 * over a SHA-256 of data: (private key type, public key bits, verified) */
static PyObject *sign_and_verify(PyObject *module, PyObject *args)
{
    (void)module;
    PyObject *private_obj, *public_obj;
    Py_buffer data;
    if (!PyArg_ParseTuple(args, "OOy*:sign_and_verify", &private_obj, &public_obj, &data))
        return NULL;
    PyObject *result = NULL;
    api->nss_hold_enter();
    SECKEYPrivateKey *private_key = api->PrivateKey_get(private_obj);
    /* The public key is looked up only if the private one was found, so the first accessor's
       exception is the one that reaches Python. Testing public_key alone then covers both
       failures. */
    SECKEYPublicKey *public_key = private_key ? api->PublicKey_get(public_obj) : NULL;
    if (public_key == NULL)
        goto done;
    /* PK11_Sign gets the digest, not the data. The signature buffer of 1024 bytes is enough for an
       RSA key of 8192 bits, and a P-256 signature takes 64 bytes; a longer signature is refused
       below before anything is written. */
    unsigned char digest[32], signature[1024];
    if (PK11_HashBuf(SEC_OID_SHA256, digest, data.buf, (PRInt32)data.len) != SECSuccess) {
        api->set_error_from_nspr("cannot hash");
        goto done;
    }
    SECItem digest_item = {siBuffer, digest, sizeof digest};
    int length = PK11_SignatureLen(private_key);
    if (length <= 0 || (size_t)length > sizeof signature) {
        api->set_error_from_nspr("no signature length");
        goto done;
    }
    /* The length is the room offered to PK11_Sign, which replaces it with the length actually
       written. PK11_Verify is then given the same item. */
    SECItem signature_item = {siBuffer, signature, (unsigned)length};
    if (PK11_Sign(private_key, &signature_item, &digest_item) != SECSuccess) {
        api->set_error_from_nspr("cannot sign");
        goto done;
    }
    /* A signature that does not verify is a result, not an error: the tuple carries False and no
       exception is raised. */
    SECStatus verified = PK11_Verify(public_key, &signature_item, &digest_item, NULL);
    result = Py_BuildValue("(iiO)", (int)SECKEY_GetPrivateKeyType(private_key),
                           (int)SECKEY_PublicKeyStrengthInBits(public_key),
                           verified == SECSuccess ? Py_True : Py_False);
/* Both the hold and the data buffer are released here on success and on failure. The early return
   above needs neither, since a failed parse leaves no buffer to release and the hold was not yet
   entered. */
done:
    api->nss_hold_leave();
    PyBuffer_Release(&data);
    return result;
}

/* (mechanism, length, value) of a PK11SymKey */
static PyObject *sym_key_info(PyObject *module, PyObject *key_obj)
{
    (void)module;
    PyObject *result = NULL;
    api->nss_hold_enter();
    PK11SymKey *key = api->PK11SymKey_get(key_obj);
    if (key == NULL)
        goto done;
    /* The value has to be extracted before PK11_GetKeyData has anything to return. A key whose
       token will not give up its value fails here and raises. */
    if (PK11_ExtractKeyValue(key) != SECSuccess) {
        api->set_error_from_nspr("cannot extract the key");
        goto done;
    }
    /* This points into the key itself and is not ours to free. The y# format copies it by length,
       so zero octets inside the key survive, and it does so before the hold is left. */
    const SECItem *value = PK11_GetKeyData(key);
    result = Py_BuildValue("(kIy#)", (unsigned long)PK11_GetMechanism(key),
                           PK11_GetKeyLength(key), (const char *)value->data,
                           (Py_ssize_t)value->len);
done:
    api->nss_hold_leave();
    return result;
}

/* ------------------------------------------------------------------ */
/* NSS's objects to pkwrap                                             */
/* ------------------------------------------------------------------ */

static PyObject *internal_slot(PyObject *module, PyObject *unused)
{
    (void)module;
    (void)unused;
    api->nss_hold_enter();
    /* The caller owns a reference to the slot returned here. PK11Slot_adopt takes it over if it
       succeeds; otherwise the test below gives it back with PK11_FreeSlot. */
    PK11SlotInfo *slot = PK11_GetInternalSlot();
    PyObject *obj = slot ? api->PK11Slot_adopt(slot) : api->set_error_from_nspr(NULL);
    if (obj == NULL && slot != NULL)
        PK11_FreeSlot(slot);
    api->nss_hold_leave();
    return obj;
}

/* (PublicKey, PrivateKey) of a session P-256 pair made on slot */
static PyObject *generate_key_pair(PyObject *module, PyObject *slot_obj)
{
    (void)module;
    PyObject *result = NULL;
    api->nss_hold_enter();
    PK11SlotInfo *slot = api->PK11Slot_get(slot_obj);
    if (slot == NULL)
        goto done;
    SECOidData *curve = SECOID_FindOIDByTag(SEC_OID_ANSIX962_EC_PRIME256V1);
    unsigned char encoded[128];
    /* Two octets of the buffer are kept for the DER tag and length, leaving 126 for the OID. That
       also keeps the length within DER's one-octet form, which ends at 127. */
    if (curve == NULL || curve->oid.len > sizeof encoded - 2) {
        api->set_error_from_nspr(NULL);
        goto done;
    }
    /* The key parameters are the curve's OID as a DER object identifier. The P-256 OID has 8
       content octets, so this writes 06 08 and then those 8, and params gets a length of 10. */
    encoded[0] = SEC_ASN1_OBJECT_ID;
    encoded[1] = (unsigned char)curve->oid.len;
    memcpy(encoded + 2, curve->oid.data, curve->oid.len);
    SECItem params = {siBuffer, encoded, curve->oid.len + 2};
    SECKEYPublicKey *public_key = NULL;
    /* The two PR_FALSE arguments ask for a key that is neither a permanent token object nor
       sensitive. The private key is the return value and the public key comes back through the
       pointer; both are ours to release until adopted. */
    SECKEYPrivateKey *private_key = PK11_GenerateKeyPair(slot, CKM_EC_KEY_PAIR_GEN, &params,
                                                         &public_key, PR_FALSE, PR_FALSE, NULL);
    if (private_key == NULL) {
        api->set_error_from_nspr("cannot generate a P-256 key pair");
        goto done;
    }
    /* Each half is adopted and, if that fails, destroyed on its own, so one failure neither leaks
       nor frees the other half twice. Once adopted, a key is released through its Python object,
       never by a direct destroy here. */
    PyObject *public_obj = api->PublicKey_adopt(public_key);
    if (public_obj == NULL)
        SECKEY_DestroyPublicKey(public_key);
    PyObject *private_obj = api->PrivateKey_adopt(private_key);
    if (private_obj == NULL)
        SECKEY_DestroyPrivateKey(private_key);
    /* A pair is returned only when both halves were wrapped. PyTuple_Pack takes its own
       references, so the two below are dropped in either case; after a partial failure that frees
       the half that was wrapped. */
    if (public_obj != NULL && private_obj != NULL)
        result = PyTuple_Pack(2, public_obj, private_obj);
    Py_XDECREF(public_obj);
    Py_XDECREF(private_obj);
done:
    api->nss_hold_leave();
    return result;
}

/* An AES key of length octets generated on slot */
static PyObject *generate_sym_key(PyObject *module, PyObject *args)
{
    (void)module;
    PyObject *slot_obj;
    int length;
    if (!PyArg_ParseTuple(args, "Oi:generate_sym_key", &slot_obj, &length))
        return NULL;
    PyObject *obj = NULL;
    api->nss_hold_enter();
    PK11SlotInfo *slot = api->PK11Slot_get(slot_obj);
    if (slot != NULL) {
        /* The length is in octets, so 16 asks for AES-128 and 32 for AES-256. It is not checked
           here; a length the token refuses gives no key and the error is raised. */
        PK11SymKey *key = PK11_KeyGen(slot, CKM_AES_KEY_GEN, NULL, length, NULL);
        obj = key ? api->PK11SymKey_adopt(key) : api->set_error_from_nspr("no AES key");
        if (obj == NULL && key != NULL)
            PK11_FreeSymKey(key);
    }
    api->nss_hold_leave();
    return obj;
}

/* A second PK11SymKey on a reference of our own to the key obj holds */
static PyObject *sym_key_reference(PyObject *module, PyObject *key_obj)
{
    (void)module;
    PyObject *obj = NULL;
    api->nss_hold_enter();
    PK11SymKey *key = api->PK11SymKey_get(key_obj);
    if (key != NULL) {
        /* Returns the same pointer with its reference count raised, so the two Python objects
           share one NSS key and each gives up its own reference. Adopting the borrowed pointer
           itself would leave two owners on one reference. */
        PK11SymKey *ours = PK11_ReferenceSymKey(key);
        obj = api->PK11SymKey_adopt(ours);
        if (obj == NULL)
            PK11_FreeSymKey(ours);
    }
    api->nss_hold_leave();
    return obj;
}

/* Builds a SECItem that merely borrows the caller's buffer and lets SecItem_copy make the Python
   object from it. The buffer is released only after that call, because the item's data pointer is
   good no longer than the buffer is. */
static PyObject *secitem(PyObject *module, PyObject *args)
{
    (void)module;
    Py_buffer data;
    int kind = 0;
    if (!PyArg_ParseTuple(args, "y*|i:secitem", &data, &kind))
        return NULL;
    SECItem item = {siBuffer, (unsigned char *)data.buf, (unsigned int)data.len};
    PyObject *obj = api->SecItem_copy(&item, kind);
    PyBuffer_Release(&data);
    return obj;
}

/* CERT_VerifyCertificate for an SSL server now, logged into a new
 * CertVerifyLog: (verified, log) */
static PyObject *verify_with_log(PyObject *module, PyObject *cert_obj)
{
    (void)module;
    /* Made before the hold is entered, so that a failure can return at once. From here on our
       reference must be dropped on each path. */
    PyObject *log_obj = api->CertVerifyLog_new();
    if (log_obj == NULL)
        return NULL;
    PyObject *result = NULL;
    api->nss_hold_enter();
    CERTCertificate *cert = api->Certificate_get(cert_obj);
    CERTVerifyLog *log = cert ? api->CertVerifyLog_get(log_obj) : NULL;
    if (log != NULL) {
        /* Checks signatures too (PR_TRUE), at the present time, and asks for no list of usages
           back. A certificate that fails gives False together with the log; an exception comes
           only from a failing accessor or from building the tuple. */
        SECStatus status = CERT_VerifyCertificate(CERT_GetDefaultCertDB(), cert, PR_TRUE,
                                                  certificateUsageSSLServer, PR_Now(), NULL,
                                                  log, NULL);
        result = Py_BuildValue("(OO)", status == SECSuccess ? Py_True : Py_False, log_obj);
    }
    api->nss_hold_leave();
    /* The result tuple holds its own reference to the log, so this leaves the tuple as its owner.
       Without a result it frees the log. */
    Py_DECREF(log_obj);
    return result;
}

/* ------------------------------------------------------------------ */
/* The password callback                                               */
/* ------------------------------------------------------------------ */

/* find_key(cert, *user_data): PK11_FindKeyByAnyCert with a pin argument
 * from pin_args_new, so that pkwrap's callback is asked with user_data. */
static PyObject *find_key(PyObject *module, PyObject *args)
{
    (void)module;
    if (PyTuple_GET_SIZE(args) < 1) {
        PyErr_SetString(PyExc_TypeError, "find_key() needs a certificate");
        return NULL;
    }
    /* Takes what follows the certificate; the end is clipped to the tuple's length. find_key(cert,
       "a", "b") gives ("a", "b"), and find_key(cert) gives an empty tuple rather than NULL. */
    PyObject *user_data = PyTuple_GetSlice(args, 1, PY_SSIZE_T_MAX);
    if (user_data == NULL)
        return NULL;
    PyObject *pin = api->pin_args_new(user_data);
    Py_DECREF(user_data);
    if (pin == NULL)
        return NULL;
    PyObject *obj = NULL;
    api->nss_hold_enter();
    CERTCertificate *cert = api->Certificate_get(PyTuple_GET_ITEM(args, 0));
    if (cert != NULL) {
        /* The pin object travels through NSS as a plain void pointer, and NSS takes no Python
           reference to it. Our reference is what keeps it valid during the call. */
        SECKEYPrivateKey *key = PK11_FindKeyByAnyCert(cert, pin);
        obj = key ? api->PrivateKey_adopt(key) : api->set_error_from_nspr("no key found");
        if (obj == NULL && key != NULL)
            SECKEY_DestroyPrivateKey(key);
    }
    api->nss_hold_leave();
    Py_DECREF(pin);  /* after the NSS call that may pass it on */
    return obj;
}

/* Without an argument user_data stays NULL and is passed on as such, which is a different call
   from passing None. */
static PyObject *new_pin_args(PyObject *module, PyObject *args)
{
    (void)module;
    PyObject *user_data = NULL;
    if (!PyArg_ParseTuple(args, "|O:new_pin_args", &user_data))
        return NULL;
    return api->pin_args_new(user_data);
}

/* ------------------------------------------------------------------ */
/* The hold, generations and the GIL                                   */
/* ------------------------------------------------------------------ */

/* callable() inside the NSS hold */
static PyObject *call_holding(PyObject *module, PyObject *callable)
{
    (void)module;
    api->nss_hold_enter();
    /* A NULL result is not tested here: the hold must be left whether or not the callable raised,
       and returning NULL afterwards passes its exception on. */
    PyObject *result = PyObject_CallNoArgs(callable);
    api->nss_hold_leave();
    return result;
}

/* SHA-256 of data with the GIL released around the NSS call, and
 * callable() run with the GIL taken back through gil_ensure meanwhile */
static PyObject *digest_without_gil(PyObject *module, PyObject *args)
{
    (void)module;
    Py_buffer data;
    PyObject *callable;
    if (!PyArg_ParseTuple(args, "y*O:digest_without_gil", &data, &callable))
        return NULL;
    unsigned char digest[32];
    api->nss_hold_enter();
    /* Between this call and gil_ensure no Python API may be used. The hash touches only the C
       digest array and the data buffer, which stays exported until PyBuffer_Release and so keeps
       its memory in place. */
    PyThreadState *state = api->gil_release();
    SECStatus status = PK11_HashBuf(SEC_OID_SHA256, digest, data.buf, (PRInt32)data.len);
    PyGILState_STATE gil = api->gil_ensure();
    PyObject *called = PyObject_CallNoArgs(callable);
    /* Only the fact that the call succeeded matters later, so the result is dropped while the GIL
       is held. The later test compares the pointer with NULL and does not use the object. */
    Py_XDECREF(called);
    /* Undone in the reverse order of taking: first the nested gil_ensure, then the outer
       gil_release, then the hold. The Python calls that follow need the GIL that gil_restore
       brings back. */
    api->gil_ensure_release(gil);
    api->gil_restore(state);
    api->nss_hold_leave();
    PyBuffer_Release(&data);
    /* The callable's exception goes first; a failed hash is reported only if the callable
       succeeded, so one exception is not set over another. */
    if (called == NULL)
        return NULL;
    if (status != SECSuccess)
        return api->set_error_from_nspr("cannot hash");
    return PyBytes_FromStringAndSize((const char *)digest, sizeof digest);
}

static PyObject *generation(PyObject *module, PyObject *unused)
{
    (void)module;
    (void)unused;
    return PyLong_FromUnsignedLongLong(api->nss_generation());
}

/* The K format converts without an overflow check, so an argument of -1 arrives as
   18446744073709551615 and is looked up as that generation. */
static PyObject *alive(PyObject *module, PyObject *args)
{
    (void)module;
    unsigned long long value;
    if (!PyArg_ParseTuple(args, "K:alive", &value))
        return NULL;
    return PyBool_FromLong(api->nss_alive(value));
}

static PyObject *require_nss(PyObject *module, PyObject *unused)
{
    (void)module;
    (void)unused;
    if (api->require_nss() < 0)
        return NULL;
    Py_RETURN_NONE;
}

/* Unlike alive, which answers with a bool, this turns a negative return into the exception the
   table has set. The owner is a borrowed reference, kept alive by args during the call. */
static PyObject *require_alive(PyObject *module, PyObject *args)
{
    (void)module;
    PyObject *owner;
    unsigned long long value;
    if (!PyArg_ParseTuple(args, "OK:require_alive", &owner, &value))
        return NULL;
    if (api->require_alive(owner, value) < 0)
        return NULL;
    Py_RETURN_NONE;
}

/* ------------------------------------------------------------------ */
/* Errors                                                              */
/* ------------------------------------------------------------------ */

/* raise_error(code, message=None, through_code=True) */
static PyObject *raise_error(PyObject *module, PyObject *args)
{
    (void)module;
    int code;
    const char *message = NULL;
    int through_code = 1;
    if (!PyArg_ParseTuple(args, "i|zp:raise_error", &code, &message, &through_code))
        return NULL;
    /* Two ways to the same kind of exception: either the code is stored as NSPR's current error
       and read back from there, or it is handed over directly. raise_error(5, None, False) takes
       the first way without a message. */
    if (!through_code) {
        PR_SetError(code, 0);
        /* The message goes through "%s" so that a percent sign in it is not read as a format
           directive. NULL stands for no message, which is what None becomes under the z format. */
        return message ? api->set_error_from_nspr("%s", message) : api->set_error_from_nspr(NULL);
    }
    return message ? api->set_error_from_code(code, "%s", message)
                   : api->set_error_from_code(code, NULL);
}

static PyObject *error_info(PyObject *module, PyObject *args)
{
    (void)module;
    int code;
    if (!PyArg_ParseTuple(args, "i:error_info", &code))
        return NULL;
    /* The s format copies both strings, and turns a NULL into None instead of failing. */
    return Py_BuildValue("(ss)", api->error_name(code), api->error_text(code));
}

/* The types and the exception class, as the table holds them */
static PyObject *table_objects(PyObject *module, PyObject *unused)
{
    (void)module;
    (void)unused;
    /* The order is part of the result, as the caller receives a plain tuple. The O format adds a
       reference to each object, so the table keeps its own; a NULL entry would raise SystemError. */
    return Py_BuildValue("(OOOOOOOO)", api->Certificate_Type, api->PrivateKey_Type,
                         api->PublicKey_Type, api->PK11Slot_Type, api->PK11SymKey_Type,
                         api->SecItem_Type, api->CertVerifyLog_Type, api->NSPRError);
}

/* ------------------------------------------------------------------ */
/* Module                                                              */
/* ------------------------------------------------------------------ */

static PyMethodDef consumer_methods[] = {
    {"layout", layout, METH_NOARGS, "layout() -> (version, size, built size, empty members)"},
    {"fake_table", fake_table, METH_VARARGS, "fake_table(version, size) -> capsule"},
    {"import_capi2", import_capi2, METH_NOARGS, "import_capi2() -> bool (the same table)"},
    {"sizeof_table", sizeof_table, METH_NOARGS, "sizeof_table() -> int"},
    {"pointer", pointer, METH_VARARGS, "pointer(kind, obj) -> int"},
    {"certificate_round_trip", certificate_round_trip, METH_O,
     "certificate_round_trip(cert) -> (der, common name, Certificate)"},
    {"slot_info", slot_info, METH_O, "slot_info(slot) -> (token name, internal)"},
    {"sign_and_verify", sign_and_verify, METH_VARARGS,
     "sign_and_verify(private_key, public_key, data) -> (key type, bits, verified)"},
    {"sym_key_info", sym_key_info, METH_O, "sym_key_info(key) -> (mechanism, length, value)"},
    {"internal_slot", internal_slot, METH_NOARGS, "internal_slot() -> PK11Slot"},
    {"generate_key_pair", generate_key_pair, METH_O,
     "generate_key_pair(slot) -> (PublicKey, PrivateKey)"},
    {"generate_sym_key", generate_sym_key, METH_VARARGS,
     "generate_sym_key(slot, length) -> PK11SymKey"},
    {"sym_key_reference", sym_key_reference, METH_O, "sym_key_reference(key) -> PK11SymKey"},
    {"secitem", secitem, METH_VARARGS, "secitem(data, kind=0) -> SecItem"},
    {"verify_with_log", verify_with_log, METH_O,
     "verify_with_log(cert) -> (verified, CertVerifyLog)"},
    {"find_key", find_key, METH_VARARGS, "find_key(cert, *user_data) -> PrivateKey"},
    {"new_pin_args", new_pin_args, METH_VARARGS, "new_pin_args(user_data=NULL) -> tuple"},
    {"call_holding", call_holding, METH_O, "call_holding(callable) -> its result"},
    {"digest_without_gil", digest_without_gil, METH_VARARGS,
     "digest_without_gil(data, callable) -> SHA-256 of data"},
    {"generation", generation, METH_NOARGS, "generation() -> int"},
    {"alive", alive, METH_VARARGS, "alive(generation) -> bool"},
    {"require_nss", require_nss, METH_NOARGS, "require_nss() -> None"},
    {"require_alive", require_alive, METH_VARARGS, "require_alive(owner, generation) -> None"},
    {"raise_error", raise_error, METH_VARARGS,
     "raise_error(code, message=None, through_code=True) -> raises"},
    {"error_info", error_info, METH_VARARGS, "error_info(code) -> (name, text)"},
    {"table_objects", table_objects, METH_NOARGS, "table_objects() -> (types..., NSPRError)"},
    {NULL, NULL, 0, NULL},
};

/* The size of -1 says that the module keeps its state in C globals, here the table pointer and the
   fake table, and so does not support several sub-interpreters. */
static struct PyModuleDef consumer_module = {
    PyModuleDef_HEAD_INIT, "pkwrap._capi2_consumer",
    "A sibling module that uses pkwrap through its version-2 C interface only.", -1,
    consumer_methods, NULL, NULL, NULL, NULL,
};

PyMODINIT_FUNC PyInit__capi2_consumer(void)
{
    /* Done before the module exists, so a missing or refused table makes the import itself fail
       with the exception already set, and no method can meet a NULL pointer. */
    api = pkwrap_import_capi2();
    if (api == NULL)
        return NULL;
    return PyModule_Create(&consumer_module);
}
