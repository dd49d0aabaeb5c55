/*
 * certificate.cpp: the Certificate type, one NSS CERTCertificate: made from
 * DER (imported into a certificate database, for the session or for good)
 * or around a certificate NSS handed out; its decoded fields as wrapper
 * objects, its extensions, its trust record (read and changed), and its
 * whole text.
 *
 * The object holds one NSS reference.  Every use takes a reference of its
 * own for the length of the call (certificate_reference), because
 * __init__ can swap the certificate whenever Python code runs; and the
 * reference is given back only while the NSS it came from is still up
 * (the stale-object rule of core/nss_ref.h).
 *
 * Certificate.decode makes one outside every database, for reading:
 * CERT_DecodeDERCertificate, without the temporary database's lookups by
 * subject, which grow with every certificate of that subject kept alive.
 * Its reads use the object's own reference (ReadRef): nothing replaces it,
 * as its __init__ refuses.  NSS counts references to such a certificate
 * once something has taken a second one (CERT_DupCertificate gives it the
 * bookkeeping an imported one has), so the ownership rule above holds for
 * the calls that still take one; what needs a database refuses it
 * (imported_certificate_reference).
 */
#include "certs/certificate.h"
#include "certs/cert_trust_flags.h"
#include "certs/certdb.h"
#include "extensions/certificate_extension.h"
#include "extensions/extension_lines.h"
#include "certs/verify.h"

#include "core/core.h"
#include "core/representation.h"
#include "items/der.h"
#include "items/formatting.h"
#include "items/hex.h"
#include "items/item_params.h"
#include "items/oid.h"
#include "items/time.h"
#include "keys/algorithm_id.h"
#include "keys/signed_data.h"
#include "keys/subject_public_key_info.h"
#include "core/pin_args.h"
#include "core/params.h"
#include "names/dn.h"
#include "pk11/pk11_slot.h"

#include <certdb.h>
#include <pk11pub.h>
#include <secerr.h>
#include <secoid.h>
#include <ssl.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>

/*
 * CERT_DecodeDERCertificate under the name libnss3 exports it by: cert.h
 * declares the internal name, which NSS's own build maps to this one
 * (nssrenam.h), so only this one links.
 */
extern "C" CERTCertificate *__CERT_DecodeDERCertificate(SECItem *der_cert, PRBool copy_der,
                                                        char *nickname);

namespace pkwrap {

namespace {

// Holds one NSS certificate reference in a Python object and builds import, field access, trust
// changes and text rendering on it. Both ways of filling an object end in store_reference, which
// records the pointer with the current NSS generation; release_held gives it back. Reads begin at
// held_certificate, which refuses an empty or outdated object, and certificate_reference adds a
// reference of the caller's own for work that may run Python code or release the GIL. Several of
// the small per-field functions serve both the attribute table and format_lines, so a change to
// one shows in both.
CertificateObject *as_certificate(PyObject *self)
{
    return reinterpret_cast<CertificateObject *>(self);
}

/* Stores an owned reference, giving back the one held before. */
void store_reference(CertificateObject *obj, CERTCertificate *cert, bool read_only = false) noexcept
{
    obj->cert.reset(cert);
    obj->read_only = read_only;
    obj->have_fingerprints = false;
}

}  // namespace

/* ------------------------------------------------------------------ */
/* C side                                                              */
/* ------------------------------------------------------------------ */

extern "C" PyObject *Certificate_new_from_CERTCertificate(CERTCertificate *cert,
                                                          PRBool add_reference)
{
    if (cert == nullptr)
        return set_null_argument_error();
    PyRef self = PyRef::steal(CertificateType.tp_alloc(&CertificateType, 0));
    if (!self)
        return nullptr;
    CERTCertificate *held = cert;
    if (add_reference) {
        held = CERT_DupCertificate(cert);
        if (held == nullptr)
            return set_error_from_nspr();
    }
    store_reference(as_certificate(self.get()), held);
    return self.release();
}

namespace {

/*
 * The certificate self holds, borrowed: valid only until Python code next
 * runs.  nullptr with "<type> is uninitialized", or with ValueError once
 * the NSS it came from has been shut down.
 */
CERTCertificate *held_certificate(PyObject *self) noexcept
{
    return as_certificate(self)->cert.use(self);
}

}  // namespace

CertPtr certificate_reference(PyObject *self) noexcept
{
    // Against __init__ in another thread, which gives the old reference back.
    CriticalSection locked(self);
    CERTCertificate *held = held_certificate(self);
    if (held == nullptr)
        return CertPtr();
    CertPtr ref(CERT_DupCertificate(held));
    if (!ref)
        set_error_from_nspr();
    return ref;
}

CertPtr imported_certificate_reference(PyObject *self) noexcept
{
    bool read_only;
    {
        CriticalSection locked(self);
        read_only = as_certificate(self)->read_only && as_certificate(self)->cert.get() != nullptr;
    }
    if (read_only) {
        PyErr_SetString(PyExc_ValueError,
                        "certificate decoded for reading only: import it with Certificate(data) "
                        "to verify it or look it up in a database");
        return CertPtr();
    }
    return certificate_reference(self);
}

namespace {

/*
 * The certificate for one read: for an imported certificate a reference
 * of the read's own (certificate_reference); for a decoded one the
 * object's own, which nothing replaces (its __init__ refuses) and which
 * lives as long as the object the caller holds.  A decoded certificate
 * that NSS was never asked for a second reference to stays without the
 * bookkeeping that a second reference makes NSS give it, and so costs
 * neither its time nor its memory.
 */
class ReadRef {
public:
    explicit ReadRef(PyObject *self) noexcept
    {
        bool read_only;
        {
            CriticalSection locked(self);
            read_only = as_certificate(self)->read_only;
            if (read_only)
                held_ = held_certificate(self);
        }
        if (!read_only) {
            owned_ = certificate_reference(self);
            held_ = owned_.get();
        }
    }
    const CERTCertificate *get() const noexcept { return held_; }
    const CERTCertificate *operator->() const noexcept { return held_; }
    explicit operator bool() const noexcept { return held_ != nullptr; }

private:
    CertPtr owned_;
    const CERTCertificate *held_ = nullptr;
};

}  // namespace

namespace {

/* ------------------------------------------------------------------ */
/* Type slots                                                          */
/* ------------------------------------------------------------------ */

PyObject *Certificate_new(PyTypeObject *type, PyObject *, PyObject *) noexcept
{
    // tp_alloc zeroes the instance: no certificate until __init__ stores one.
    return type->tp_alloc(type, 0);
}

void Certificate_dealloc(PyObject *self) noexcept
{
    as_certificate(self)->cert.clear();
    Py_TYPE(self)->tp_free(self);
}

int Certificate_init(PyObject *self, PyObject *args, PyObject *kwds) noexcept
{
    static const char *kwlist[] = {"data", "certdb", "perm", "nickname", nullptr};
    SecItemParam *raw = nullptr;
    PyObject *certdb = nullptr;
    PyObject *perm = nullptr;
    PyRef nickname;
    int parsed = PyArg_ParseTupleAndKeywords(
        args, kwds, "O&|O!O!O&:Certificate", const_cast<char **>(kwlist), secitem_or_buffer_param,
        &raw, &CertDBType, &certdb, &PyBool_Type, &perm, c_string_or_none_param, &nickname);
    // Whatever the parser left filled is released on every path from here.
    SecItemParamPtr data(raw);
    if (!parsed)
        return -1;
    // Reads of a decoded certificate use the object's own reference,
    // which must then stay what it is.
    bool read_only;
    {
        CriticalSection locked(self);
        read_only = as_certificate(self)->read_only && as_certificate(self)->cert.get() != nullptr;
    }
    if (read_only) {
        PyErr_SetString(PyExc_TypeError,
                        "a certificate made by Certificate.decode cannot be initialised again");
        return -1;
    }

    CERTCertDBHandle *handle = certdb_handle_or_default(reinterpret_cast<CertDBObject *>(certdb));
    if (handle == nullptr)
        return -1;
    PRBool keep = perm == Py_True ? PR_TRUE : PR_FALSE;
    // NSS takes the nickname as non-const but only copies it.
    char *nick = nickname ? PyBytes_AS_STRING(nickname.get()) : nullptr;

    // The buffer export keeps the octets in place while NSS reads them
    // without the GIL.
    SECItem *der[1] = {&data->item};
    CERTCertificate **imported = nullptr;
    SECStatus status = without_gil([&] {
        // A failure must not report a code left over from an earlier call.
        PORT_SetError(0);
        return CERT_ImportCerts(handle, certUsageUserCertImport, 1, der, &imported, keep, PR_FALSE,
                                nick);
    });
    // NSS hands back the array even when it decoded nothing.
    struct ImportedArray {
        CERTCertificate **certs;
        ~ImportedArray() { if (certs) CERT_DestroyCertArray(certs, 1); }
    } owned{imported};
    if (status != SECSuccess || imported == nullptr || imported[0] == nullptr) {
        set_error_from_nspr_or(SEC_ERROR_BAD_DER);
        return -1;
    }
    CERTCertificate *cert = CERT_DupCertificate(imported[0]);
    if (cert == nullptr) {
        set_error_from_nspr();
        return -1;
    }
    // Readers take their references under the same lock.
    CriticalSection locked(self);
    store_reference(as_certificate(self), cert);
    return 0;
}

/* A new decoded certificate of type cls from the DER in der, which NSS copies. */
PyObject *decoded_certificate(PyObject *cls, SECItem *der) noexcept
{
    auto *type = reinterpret_cast<PyTypeObject *>(cls);
    PyRef self = PyRef::steal(alloc_instance<CertificateObject>(type));
    if (!self)
        return nullptr;
    // Decoding reads only the octets: no lock, no callback.
    PORT_SetError(0);
    CERTCertificate *cert = __CERT_DecodeDERCertificate(der, PR_TRUE, nullptr);
    if (cert == nullptr)
        return set_error_from_nspr_or(SEC_ERROR_BAD_DER);
    store_reference(as_certificate(self.get()), cert, true);
    return self.release();
}

PyObject *Certificate_decode(PyObject *cls, PyObject *args, PyObject *kwds) noexcept
{
    static const char *kwlist[] = {"data", nullptr};
    SecItemParam *raw = nullptr;
    int parsed = PyArg_ParseTupleAndKeywords(args, kwds, "O&:decode", const_cast<char **>(kwlist),
                                             secitem_or_buffer_param, &raw);
    SecItemParamPtr data(raw);
    if (!parsed)
        return nullptr;
    return decoded_certificate(cls, &data->item);
}

/*
 * decode(bytes), as it is called in loops, without the generic parser;
 * any other call goes to it (args.h).  The caller holds the bytes for the
 * call, and NSS copies them.
 */
PyObject *Certificate_decode_fast(PyObject *cls, PyObject *const *args, Py_ssize_t nargs,
                                  PyObject *kwnames) noexcept
{
    if (kwnames != nullptr || nargs != 1 || !PyBytes_Check(args[0]) ||
        PyBytes_GET_SIZE(args[0]) > UINT_MAX)
        return generic_call<Certificate_decode>(cls, args, nargs, kwnames);
    SECItem der{siBuffer, reinterpret_cast<unsigned char *>(PyBytes_AS_STRING(args[0])),
                static_cast<unsigned int>(PyBytes_GET_SIZE(args[0]))};
    return decoded_certificate(cls, &der);
}

/* ------------------------------------------------------------------ */
/* Attributes                                                          */
/* ------------------------------------------------------------------ */

/*
 * F(cert) over a reference of the getter's own, for conversions that make
 * objects the garbage collector tracks (making one may collect, and so run
 * Python code, before F has read all it needs).
 */
template <PyObject *(*F)(const CERTCertificate *)>
PyObject *cert_getter(PyObject *self, void *)
{
    ReadRef cert(self);
    return cert ? F(cert.get()) : nullptr;
}

/*
 * F(cert) over the object's own reference, for conversions that make only
 * untracked objects (numbers, text, bytes, DN) and so run no Python code:
 * nothing can swap the certificate under F, and the read costs no NSS
 * reference.  With the GIL off, __init__ in another thread waits for the
 * object's lock.
 */
template <PyObject *(*F)(const CERTCertificate *)>
PyObject *cert_field_getter(PyObject *self, void *)
{
    CriticalSection locked(self);
    const CERTCertificate *cert = held_certificate(self);
    return cert ? F(cert) : nullptr;
}

PyObject *validity_time(const SECItem *item)
{
    PRTime when;
    if (time_item_to_prtime(item, &when) < 0)
        return nullptr;
    // A double counts exactly up to 2^53, which in microseconds is about 285 years from 1970.
    // Whole seconds stay exact for much longer: 1,000,000 is 64 * 15,625, so they fit exactly up
    // to 2^59 microseconds, well past the year 9999.
    return PyFloat_FromDouble(static_cast<double>(when));
}

PyObject *valid_not_before(const CERTCertificate *c) { return validity_time(&c->validity.notBefore); }
PyObject *valid_not_after(const CERTCertificate *c) { return validity_time(&c->validity.notAfter); }
PyObject *valid_not_before_str(const CERTCertificate *c)
{
    return time_item_to_text(&c->validity.notBefore);
}
PyObject *valid_not_after_str(const CERTCertificate *c)
{
    return time_item_to_text(&c->validity.notAfter);
}
PyObject *subject(const CERTCertificate *c) { return DN_new_from_CERTName(&c->subject); }
PyObject *issuer(const CERTCertificate *c) { return DN_new_from_CERTName(&c->issuer); }

PyObject *subject_common_name(const CERTCertificate *c)
{
    // NSS returns allocated text, which PortString frees. Null is read as a subject without a
    // common name and gives None, not an exception.
    PortString name(CERT_GetCommonName(&c->subject));
    if (!name)
        Py_RETURN_NONE;
    return nss_text_to_str(name.get());
}

// The name the certificate goes by in its database or token; NSS keeps
// none for a certificate decoded from DER and not stored.
PyObject *nickname(const CERTCertificate *c)
{
    // A null pointer and an empty string both count as having no nickname, so callers need to test
    // for None alone.
    if (c->nickname == nullptr || c->nickname[0] == '\0')
        Py_RETURN_NONE;
    return nss_text_to_str(c->nickname);
}

// Gives the encoded number, which is one less than the version people name; format_lines adds the
// one back for display.
PyObject *version(const CERTCertificate *c) { return integer_item_to_pylong(&c->version); }
PyObject *serial_number(const CERTCertificate *c) { return integer_item_to_pylong(&c->serialNumber); }
// Reads the algorithm inside the signed part. The one in the outer envelope belongs to
// signed_data, which is built from the whole DER encoding.
PyObject *signature_algorithm(const CERTCertificate *c)
{
    return AlgorithmID_new_from_SECAlgorithmID(&c->signature);
}
PyObject *signed_data(const CERTCertificate *c) { return SignedData_new_from_SECItem(&c->derCert); }

PyObject *subject_public_key_info(const CERTCertificate *c)
{
    return SubjectPublicKeyInfo_new_from_CERTSubjectPublicKeyInfo(&c->subjectPublicKeyInfo);
}

PyObject *der_data(const CERTCertificate *c)
{
    // The length is passed explicitly because DER may contain zero octets, at which a C string
    // would end.
    return PyBytes_FromStringAndSize(reinterpret_cast<const char *>(c->derCert.data),
                                     static_cast<Py_ssize_t>(c->derCert.len));
}

PyObject *extensions(const CERTCertificate *c) { return cert_extensions_to_tuple(c->extensions); }
PyObject *cert_type(const CERTCertificate *c) { return PyLong_FromUnsignedLong(c->nsCertType); }

/*
 * The trust record as it is now: a copy taken under NSS's trust lock,
 * since NSS may change the record (another thread changing the trust,
 * say) while it is read.  Empty when NSS keeps no trust for the
 * certificate.
 */
std::optional<CERTCertTrust> trust_record(const CERTCertificate *cert)
{
    CERTCertTrust trust;
    if (CERT_GetCertTrust(cert, &trust) != SECSuccess)
        return std::nullopt;
    return trust;
}

/*
 * One word of the trust record, as an int or (as_names) as the
 * descriptions of its bits; None without a trust record.  The copy is
 * taken before anything is made, so the list (an object the garbage
 * collector tracks) is built from no pointer into the certificate.
 */
template <unsigned int CERTCertTrust::*Word, bool as_names>
PyObject *trust_word(const CERTCertificate *cert)
{
    // From here on the work is on the local copy, which is why a getter that builds a list may run
    // under cert_field_getter with its borrowed certificate.
    std::optional<CERTCertTrust> trust = trust_record(cert);
    if (!trust)
        Py_RETURN_NONE;
    // Word is a pointer to member, so the SSL, e-mail and object signing words share this body.
    // Each is used with as_names true and false, which gives the six trust attributes in the
    // table.
    unsigned int flags = (*trust).*Word;
    if constexpr (as_names)
        return cert_trust_flags_to_list(flags, AsEnumDescription);
    else
        return PyLong_FromUnsignedLong(flags);
}

/* ------------------------------------------------------------------ */
/* Methods                                                             */
/* ------------------------------------------------------------------ */

PyObject *Certificate_find_kea_type(PyObject *self, PyObject *) noexcept
{
    CriticalSection locked(self);
    CERTCertificate *cert = held_certificate(self);
    if (cert == nullptr)
        return nullptr;
    return PyLong_FromLong(static_cast<long>(NSS_FindCertKEAType(cert)));
}

PyObject *Certificate_make_ca_nickname(PyObject *self, PyObject *) noexcept
{
    CertPtr cert = imported_certificate_reference(self);
    if (!cert)
        return nullptr;
    // Making the name unique looks the candidates up in the database.
    SmprintfString nickname(without_gil([&] { return CERT_MakeCANickname(cert.get()); }));
    if (!nickname)
        return set_error_from_nspr();
    return nss_text_to_str(nickname.get());
}

/* SECOID_FindOIDTag, except that no OID is empty (NSS keys pseudo-OIDs so). */
SECOidTag extension_tag(const CERTCertExtension *extension)
{
    return extension->id.len == 0 ? SEC_OID_UNKNOWN : SECOID_FindOIDTag(&extension->id);
}

PyObject *Certificate_get_extension(PyObject *self, PyObject *args, PyObject *kwds)
{
    static const char *kwlist[] = {"oid", nullptr};
    PyObject *oid = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O:get_extension", const_cast<char **>(kwlist),
                                     &oid))
        return nullptr;
    long wanted = oid_tag_from_object(oid);
    if (wanted < 0)
        return nullptr;
    // Taken after the conversion, which can run Python code.
    ReadRef cert(self);
    if (!cert)
        return nullptr;
    if (wanted != SEC_OID_UNKNOWN && cert->extensions != nullptr) {
        for (CERTCertExtension **ext = cert->extensions; *ext != nullptr; ++ext) {
            if (extension_tag(*ext) == wanted)
                return CertificateExtension_new_from_CERTCertExtension(*ext);
        }
    }

    // An OID NSS does not know is named as the caller gave it, not as
    // SEC_OID_UNKNOWN.
    PyRef name;
    if (wanted != SEC_OID_UNKNOWN) {
        name.reset(oid_tag_to_name(wanted));
        if (!name) {
            if (!PyErr_ExceptionMatches(PyExc_KeyError))
                return nullptr;
            PyErr_Clear();
        }
    }
    if (!name) {
        name.reset(PyObject_Str(oid));
        if (!name)
            return nullptr;
    }
    PyErr_Format(PyExc_KeyError, "no extension with OID %U found", name.get());
    return nullptr;
}

/* ------------------------------------------------------------------ */
/* Trust                                                               */
/* ------------------------------------------------------------------ */

PyObject *Certificate_trust_flags(PyObject *, PyObject *args, PyObject *kwds) noexcept
{
    static const char *kwlist[] = {"flags", "repr_kind", nullptr};
    int flags = 0;
    int repr_kind = AsEnumDescription;
    // "i" reads a signed C int, so a value above 2^31 - 1 raises OverflowError. A negative one is
    // accepted and reinterpreted as bits by the cast below: -1 sets all 32.
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "i|i:trust_flags", const_cast<char **>(kwlist),
                                     &flags, &repr_kind))
        return nullptr;
    return cert_trust_flags_to_list(static_cast<unsigned int>(flags), repr_kind);
}

/*
 * Whether a refused trust change may go through once the token is logged
 * in.  A database that needs a login refuses with
 * SEC_ERROR_TOKEN_NOT_LOGGED_IN.  SEC_ERROR_READ_ONLY gets the same one
 * retry: where a login cannot help, the retry reports the refusal again.
 */
bool login_may_help(PRErrorCode code) noexcept
{
    return code == SEC_ERROR_TOKEN_NOT_LOGGED_IN || code == SEC_ERROR_READ_ONLY;
}

PyObject *Certificate_set_trust_attributes(PyObject *self, PyObject *args) noexcept
{
    PinArgs call;
    const char *trust_text = nullptr;
    CertDBObject *certdb = nullptr;
    PK11SlotInfo *given_slot = nullptr;
    if (!call.split(args, 3) ||
        !PyArg_ParseTuple(call.fixed(), "sO&O&:set_trust_attributes", &trust_text,
                          certdb_or_none_param, &certdb, pk11slot_or_none_param, &given_slot))
        return nullptr;
    CERTCertDBHandle *handle = certdb_handle_or_default(certdb);
    if (handle == nullptr)
        return nullptr;
    // The given slot is borrowed from its PK11Slot, which the argument
    // tuple keeps alive; the internal key slot is a reference of our own.
    SlotPtr internal_slot;
    PK11SlotInfo *slot = given_slot;
    if (slot == nullptr) {
        internal_slot.reset(PK11_GetInternalKeySlot());
        if (!internal_slot)
            return set_error_from_nspr_or(SEC_ERROR_NO_TOKEN);
        slot = internal_slot.get();
    }
    CertPtr cert = imported_certificate_reference(self);
    if (!cert)
        return nullptr;

    CERTCertTrust trust{};
    PORT_SetError(0);
    if (CERT_DecodeTrustString(&trust, trust_text) != SECSuccess)
        return set_error_from_nspr_or(SEC_ERROR_INVALID_ARGS, "cannot decode trust string '%s'",
                                      trust_text);

    enum class Outcome { changed, login_failed, refused };
    void *wincx = call.wincx();
    Outcome outcome = without_gil([&] {
        if (CERT_ChangeCertTrust(handle, cert.get(), &trust) == SECSuccess)
            return Outcome::changed;
        if (!login_may_help(PORT_GetError()))
            return Outcome::refused;
        if (PK11_Authenticate(slot, PR_TRUE, wincx) != SECSuccess)
            return Outcome::login_failed;
        if (CERT_ChangeCertTrust(handle, cert.get(), &trust) == SECSuccess)
            return Outcome::changed;
        return Outcome::refused;
    });
    // NSS keeps the error code per thread: it is still the failing call's.
    switch (outcome) {
    case Outcome::changed:
        Py_RETURN_NONE;
    case Outcome::login_failed:
        return set_error_from_nspr("Unable to authenticate");
    case Outcome::refused:
        break;
    }
    return set_error_from_nspr();
}

/*
 * Removes the certificate from its token, and with delete_key its private
 * key too.  NSS's own delete of certificate and key reports success when
 * it finds no key (a token not logged in hides it), so the key is looked
 * up first and its absence reported.
 */
PyObject *Certificate_delete_permanently(PyObject *self, PyObject *args) noexcept
{
    PinArgs call;
    int delete_key = 0;
    if (!call.split(args, 1) || !PyArg_ParseTuple(call.fixed(), "p:delete_permanently", &delete_key))
        return nullptr;
    CertPtr cert = certificate_reference(self);
    if (!cert)
        return nullptr;
    void *wincx = call.wincx();
    const SECStatus status = without_gil([&] {
        PORT_SetError(0);
        if (!delete_key)
            return SEC_DeletePermCertificate(cert.get());
        PrivateKeyPtr key(PK11_FindKeyByAnyCert(cert.get(), wincx));
        if (!key) {
            PORT_SetError(SEC_ERROR_NO_KEY);
            return SECFailure;
        }
        key.reset();
        return PK11_DeleteTokenCertAndKey(cert.get(), wincx);
    });
    if (status != SECSuccess)
        return set_error_from_nspr_or(SEC_ERROR_LIBRARY_FAILURE);
    Py_RETURN_NONE;
}

/* (level, "<heading>:") and then each text of list as a text line at level + 1. */
int append_flag_block(PyObject *lines, int level, const char *heading, unsigned int flags)
{
    if (add_line(lines, level, heading, nullptr) < 0)
        return -1;
    PyRef texts = PyRef::steal(cert_trust_flags_to_list(flags, AsEnumDescription));
    if (!texts)
        return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(texts.get()); ++i)
        if (add_line(lines, level + 1, nullptr, PyList_GET_ITEM(texts.get(), i)) < 0)
            return -1;
    return 0;
}

/*
 * (level, label, "%d (%#x)") of the item's integer, as Python's % shows
 * it, with value + 1 before the brackets when shown_plus_one.  An integer
 * too long for a C one goes through Python's own conversions, and past
 * the interpreter's limit on decimal digits shows its hex form alone.
 */
int append_number_line(PyObject *lines, int level, const char *label, const SECItem *item,
                       bool shown_plus_one)
{
    PyRef value = PyRef::steal(integer_item_to_pylong(item));
    if (!value)
        return -1;
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(value.get(), &overflow);
    if (overflow == 0 && n > LLONG_MIN && n < LLONG_MAX) {
        const unsigned long long magnitude =
            n < 0 ? 0ULL - static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n);
        char text[64];
        const int len = std::snprintf(text, sizeof text, "%lld (%s0x%llx)",
                                      shown_plus_one ? n + 1 : n, n < 0 ? "-" : "", magnitude);
        return add_text_line(lines, level, label, std::string_view(text, static_cast<size_t>(len)));
    }
    PyRef shown;
    if (shown_plus_one) {
        PyRef one = PyRef::steal(PyLong_FromLong(1));
        if (!one)
            return -1;
        shown.reset(PyNumber_Add(value.get(), one.get()));
    } else {
        shown = PyRef::borrow(value.get());
    }
    if (!shown)
        return -1;
    // What "%d (%#x)" makes, without parsing a format.
    return append_made_line(lines, level, label, int_to_decimal_and_hex(shown.get(), value.get()));
}

/*
 * The fingerprints of cert, kept in obj for the next rendering while obj
 * holds that certificate (Python code run during a rendering may have
 * swapped it; __init__ forgets them with the one it replaces).
 */
bool certificate_fingerprints(CertificateObject *obj, const CERTCertificate *cert,
                              Fingerprints *out)
{
    // Readers in other threads fill the same cache.
    auto *self = reinterpret_cast<PyObject *>(obj);
    {
        CriticalSection locked(self);
        if (obj->cert.get() == cert && obj->have_fingerprints) {
            *out = obj->fingerprints;
            return true;
        }
    }
    if (!compute_fingerprints(cert->derCert.data, cert->derCert.len, out))
        return false;
    CriticalSection locked(self);
    if (obj->cert.get() == cert) {
        obj->fingerprints = *out;
        obj->have_fingerprints = true;
    }
    return true;
}

int Certificate_render(PyObject *self, PyObject *lines, int level)
{
    ReadRef ref(self);
    if (!ref)
        return -1;
    const CERTCertificate *cert = ref.get();

    if (add_line(lines, level, "Data", nullptr) < 0 ||
        append_number_line(lines, level + 2, "Version", &cert->version, true) < 0 ||
        append_number_line(lines, level + 2, "Serial Number", &cert->serialNumber, false) < 0 ||
        add_line(lines, level + 2, "Signature Algorithm", nullptr) < 0 ||
        append_algorithm_id_lines(lines, level + 3, &cert->signature) < 0)
        return -1;

    if (append_made_line(lines, level + 2, "Issuer", name_to_text(&cert->issuer)) < 0 ||
        add_line(lines, level + 2, "Validity", nullptr) < 0 ||
        append_made_line(lines, level + 3, "Not Before", valid_not_before_str(cert)) < 0 ||
        append_made_line(lines, level + 3, "Not After", valid_not_after_str(cert)) < 0 ||
        append_made_line(lines, level + 2, "Subject", name_to_text(&cert->subject)) < 0)
        return -1;

    PyRef key_info = PyRef::steal(subject_public_key_info(cert));
    if (!key_info || add_line(lines, level + 2, "Subject Public Key Info", nullptr) < 0 ||
        append_format_lines(lines, key_info.get(), level + 3) < 0)
        return -1;

    // The extensions as their objects would render them, from NSS's own.
    Py_ssize_t n = 0;
    for (CERTCertExtension **ext = cert->extensions; ext != nullptr && *ext != nullptr; ++ext)
        ++n;
    char heading[64];
    std::snprintf(heading, sizeof heading, "Signed Extensions: (%zd total)", n);
    if (add_text_line(lines, level + 1, nullptr, heading) < 0)
        return -1;
    for (Py_ssize_t i = 0; i < n; ++i) {
        const CERTCertExtension *ext = cert->extensions[i];
        // Each extension is followed by a blank line at level 0, whatever level is.
        if (append_extension_lines(lines, level + 2, &ext->id, &ext->value,
                                   extension_is_critical(ext)) < 0 ||
            add_line(lines, 0, nullptr, nullptr) < 0)
            return -1;
    }

    // A copy taken under NSS's trust lock: NSS may change the record meanwhile.
    CERTCertTrust trust;
    if (cert->trust != nullptr && CERT_GetCertTrust(cert, &trust) == SECSuccess) {
        if (add_line(lines, level + 2, "Certificate Trust Flags", nullptr) < 0 ||
            append_flag_block(lines, level + 3, "SSL Flags", trust.sslFlags) < 0 ||
            append_flag_block(lines, level + 3, "Email Flags", trust.emailFlags) < 0 ||
            append_flag_block(lines, level + 3, "Object Signing Flags", trust.objectSigningFlags) < 0)
            return -1;
    }

    // The signature block from what NSS decoded with the certificate.
    // Python code may have run above (a collection, say) and swapped obj's
    // certificate: the digests are kept only for the one held here.
    Fingerprints digests;
    if (!certificate_fingerprints(as_certificate(self), cert, &digests))
        return -1;
    // NSS counts a BIT STRING in bits; a partial last octet is a whole one.
    const SECItem &signature = cert->signatureWrap.signature;
    const Py_ssize_t signature_len = (signature.len >> 3) + ((signature.len & 7) != 0);
    if (add_line(lines, level + 1, "Signature", nullptr) < 0 ||
        append_signed_data_lines(lines, level + 2, &cert->signatureWrap.signatureAlgorithm,
                                 signature.data, signature_len, digests) < 0)
        return -1;
    return 0;
}

[[maybe_unused]] const bool renderer_registered =
    register_renderer(&CertificateType, Certificate_render);

/* ------------------------------------------------------------------ */
/* Tables                                                              */
/* ------------------------------------------------------------------ */

PyGetSetDef Certificate_getset[] = {
    {"valid_not_before", entry<cert_field_getter<valid_not_before>>, nullptr,
     "valid_not_before -> float\n\n"
     "The start of the validity period, in microseconds since 1 January 1970 UTC.",
     nullptr},
    {"valid_not_before_str", entry<cert_field_getter<valid_not_before_str>>, nullptr,
     "valid_not_before_str -> str\n\nThe start of the validity period as UTC text.", nullptr},
    {"valid_not_after", entry<cert_field_getter<valid_not_after>>, nullptr,
     "valid_not_after -> float\n\n"
     "The end of the validity period, in microseconds since 1 January 1970 UTC.",
     nullptr},
    {"valid_not_after_str", entry<cert_field_getter<valid_not_after_str>>, nullptr,
     "valid_not_after_str -> str\n\nThe end of the validity period as UTC text.", nullptr},
    {"subject", entry<cert_field_getter<subject>>, nullptr,
     "subject -> DN\n\nThe subject's distinguished name.", nullptr},
    {"subject_common_name", entry<cert_field_getter<subject_common_name>>, nullptr,
     "subject_common_name -> str or None\n\n"
     "The subject's common name (CN), None when the subject has none.",
     nullptr},
    {"issuer", entry<cert_field_getter<issuer>>, nullptr,
     "issuer -> DN\n\nThe issuer's distinguished name.", nullptr},
    {"nickname", entry<cert_field_getter<nickname>>, nullptr,
     "nickname -> str or None\n\n"
     "The nickname of the certificate in its NSS database or token, None\n"
     "for a certificate that is not stored under one.",
     nullptr},
    {"version", entry<cert_field_getter<version>>, nullptr,
     "version -> int\n\n"
     "The version field as encoded: 2 for a version 3 certificate, 0 when\n"
     "the field is absent (version 1).",
     nullptr},
    {"serial_number", entry<cert_field_getter<serial_number>>, nullptr,
     "serial_number -> int\n\nThe serial number (it may be negative in a malformed certificate).",
     nullptr},
    {"signature_algorithm", entry<cert_getter<signature_algorithm>>, nullptr,
     "signature_algorithm -> AlgorithmID\n\n"
     "The signature algorithm named inside the signed part of the certificate.",
     nullptr},
    {"signed_data", entry<cert_getter<signed_data>>, nullptr,
     "signed_data -> SignedData\n\n"
     "The signed envelope of the whole certificate: signed octets, algorithm\n"
     "and signature.",
     nullptr},
    {"subject_public_key_info", entry<cert_getter<subject_public_key_info>>, nullptr,
     "subject_public_key_info -> SubjectPublicKeyInfo\n\n"
     "The subject's public key with its algorithm; NSPRError when NSS cannot\n"
     "read a key of that algorithm.",
     nullptr},
    {"der_data", entry<cert_field_getter<der_data>>, nullptr,
     "der_data -> bytes\n\nThe certificate's DER encoding.", nullptr},
    {"extensions", entry<cert_getter<extensions>>, nullptr,
     "extensions -> (CertificateExtension, ...)\n\n"
     "The certificate's extensions in order; empty when it has none.",
     nullptr},
    {"cert_type", entry<cert_field_getter<cert_type>>, nullptr,
     "cert_type -> int\n\n"
     "The NS_CERT_TYPE_ bits NSS derived for the certificate (see\n"
     "cert_type_flags()).",
     nullptr},
    {"ssl_trust_str", entry<cert_field_getter<trust_word<&CERTCertTrust::sslFlags, true>>>,
     nullptr,
     "ssl_trust_str -> [str, ...] or None\n\n"
     "The descriptions of the bits of ssl_trust_flags, sorted, None when NSS\n"
     "keeps no trust for the certificate.",
     nullptr},
    {"email_trust_str", entry<cert_field_getter<trust_word<&CERTCertTrust::emailFlags, true>>>,
     nullptr,
     "email_trust_str -> [str, ...] or None\n\n"
     "The descriptions of the bits of email_trust_flags, sorted, None when\n"
     "NSS keeps no trust for the certificate.",
     nullptr},
    {"signing_trust_str",
     entry<cert_field_getter<trust_word<&CERTCertTrust::objectSigningFlags, true>>>, nullptr,
     "signing_trust_str -> [str, ...] or None\n\n"
     "The descriptions of the bits of signing_trust_flags, sorted, None when\n"
     "NSS keeps no trust for the certificate.",
     nullptr},
    {"ssl_trust_flags", entry<cert_field_getter<trust_word<&CERTCertTrust::sslFlags, false>>>,
     nullptr,
     "ssl_trust_flags -> int or None\n\n"
     "The SSL word of the certificate's trust record (CERTDB_* bits), None\n"
     "when NSS keeps no trust for the certificate.",
     nullptr},
    {"email_trust_flags",
     entry<cert_field_getter<trust_word<&CERTCertTrust::emailFlags, false>>>, nullptr,
     "email_trust_flags -> int or None\n\n"
     "The e-mail word of the certificate's trust record (CERTDB_* bits),\n"
     "None when NSS keeps no trust for the certificate.",
     nullptr},
    {"signing_trust_flags",
     entry<cert_field_getter<trust_word<&CERTCertTrust::objectSigningFlags, false>>>, nullptr,
     "signing_trust_flags -> int or None\n\n"
     "The object signing word of the certificate's trust record (CERTDB_*\n"
     "bits), None when NSS keeps no trust for the certificate.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef Certificate_methods[] = {
    {"trust_flags", as_method(entry<Certificate_trust_flags>),
     METH_VARARGS | METH_KEYWORDS | METH_CLASS,
     "trust_flags(flags, repr_kind=AsEnumDescription) -> [str, ...] or [int, ...]\n\n"
     ":Parameters:\n"
     "    flags : int\n"
     "        a trust flag word (CERTDB_* bits)\n"
     "    repr_kind : int\n"
     "        AsEnum for the bits' values, AsEnumName for their names,\n"
     "        AsEnumDescription for their descriptions\n\n"
     "The bits set in flags, sorted; bits without a name come last as one\n"
     "\"unknown bit flags\" text.  A class method: no certificate is used.\n"},
    {"set_trust_attributes", as_method(entry<Certificate_set_trust_attributes>), METH_VARARGS,
     "set_trust_attributes(trust, certdb, slot, [user_data1, ...]) -> None\n\n"
     ":Parameters:\n"
     "    trust : str\n"
     "        an NSS trust string, as certutil -t takes it (\"CT,C,C\", \"P,,\")\n"
     "    certdb : CertDB or None\n"
     "        the certificate database; None for the default one\n"
     "    slot : PK11Slot or None\n"
     "        the token to log in to when the change needs a login; None for\n"
     "        the internal key slot\n"
     PKWRAP_USER_DATA_DOC
     "Changes the certificate's trust.  When the database refuses because\n"
     "the token is not logged in, logs in (asking the password callback)\n"
     "and tries once more.\n"},
    {"delete_permanently", as_method(entry<Certificate_delete_permanently>), METH_VARARGS,
     "delete_permanently(delete_key, [user_data1, ...]) -> None\n\n"
     ":Parameters:\n"
     "    delete_key : bool\n"
     "        also delete the certificate's private key\n"
     PKWRAP_USER_DATA_DOC
     "Removes the certificate from the token that holds it (certutil -D),\n"
     "and with delete_key its private key as well (certutil -F); the\n"
     "object itself stays usable for the session.  Finding the key needs\n"
     "the token logged in: NSPRError SEC_ERROR_NO_KEY when no key is\n"
     "found.\n"},
    {"find_kea_type", entry<Certificate_find_kea_type>, METH_NOARGS,
     "find_kea_type() -> int\n\n"
     "The key exchange the certificate's key serves in SSL: one of the\n"
     "ssl_kea_null, ssl_kea_rsa, ssl_kea_dh, ssl_kea_fortezza and\n"
     "ssl_kea_ecdh constants.\n"},
    {"make_ca_nickname", entry<Certificate_make_ca_nickname>, METH_NOARGS,
     "make_ca_nickname() -> str\n\n"
     "A nickname for the certificate as a CA that no certificate in its\n"
     "database uses yet, made by NSS from the subject's common name (or\n"
     "organizational unit) and the issuer's organization.\n"},
    {"get_extension", as_method(entry<Certificate_get_extension>), METH_VARARGS | METH_KEYWORDS,
     "get_extension(oid) -> CertificateExtension\n\n"
     ":Parameters:\n"
     "    oid : str, int or SecItem\n"
     "        the extension's OID: a name (\"SEC_OID_X509_BASIC_CONSTRAINTS\" or\n"
     "        \"x509_basic_constraints\"), dotted decimal, an OID tag or a\n"
     "        SecItem holding the OID\n\n"
     "The first extension with that OID; KeyError when the certificate has\n"
     "none.  An OID NSS does not know matches no extension.\n"},
    {"verify_now", as_method(entry<Certificate_verify_now_fast>), METH_FASTCALL,
     "verify_now(certdb, check_sig, required_usages, [user_data1, ...]) -> valid_usages\n\n"
     ":Parameters:\n"
     "    certdb : CertDB\n"
     "        the certificate database to build the chain from\n"
     "    check_sig : bool\n"
     "        True to check the signatures of the chain\n"
     "    required_usages : int\n"
     "        the certificateUsage* bits the certificate must be valid for;\n"
     "        0 (certificateUsageCheckAllUsages) asks for all valid usages\n"
     PKWRAP_USER_DATA_DOC
     "Verifies the certificate now and returns the certificateUsage* bits it\n"
     "is valid for.  A failure raises CertVerifyError, whose usages attribute\n"
     "holds the bits NSS returned.\n"},
    {"verify", entry<Certificate_verify>, METH_VARARGS,
     "verify(certdb, check_sig, required_usages, time, [user_data1, ...]) -> valid_usages\n\n"
     ":Parameters:\n"
     "    certdb : CertDB\n"
     "        the certificate database to build the chain from\n"
     "    check_sig : bool\n"
     "        True to check the signatures of the chain\n"
     "    required_usages : int\n"
     "        the certificateUsage* bits the certificate must be valid for\n"
     "    time : int, float or None\n"
     "        the time to verify at, in microseconds since 1 January 1970\n"
     "        UTC; None for now\n"
     PKWRAP_USER_DATA_DOC
     "As verify_now(), at the given time.\n"},
    {"verify_with_log", entry<Certificate_verify_with_log>, METH_VARARGS,
     "verify_with_log(certdb, check_sig, required_usages, time, [user_data1, ...]) -> (valid_usages, log)\n\n"
     ":Parameters:\n"
     "    certdb : CertDB\n"
     "        the certificate database to build the chain from\n"
     "    check_sig : bool\n"
     "        True to check the signatures of the chain\n"
     "    required_usages : int\n"
     "        the certificateUsage* bits the certificate must be valid for\n"
     "    time : int, float or None\n"
     "        the time to verify at, in microseconds since 1 January 1970\n"
     "        UTC; None for now\n"
     PKWRAP_USER_DATA_DOC
     "As verify(), recording what NSS finds wrong in a CertVerifyLog: the\n"
     "verdict and the usages are those verify() gives, the log is what NSS\n"
     "records when it verifies again with one.  A failure raises\n"
     "CertVerifyError carrying the usages and the log.\n"},
    {"check_ocsp_status", entry<Certificate_check_ocsp_status>, METH_VARARGS,
     "check_ocsp_status(certdb, time, [user_data1, ...]) -> bool\n\n"
     ":Parameters:\n"
     "    certdb : CertDB\n"
     "        the certificate database\n"
     "    time : int, float or None\n"
     "        the time to check at, in microseconds since 1 January 1970\n"
     "        UTC; None for now\n"
     PKWRAP_USER_DATA_DOC
     "Asks the certificate's OCSP responder (or the default one) about the\n"
     "certificate: True when it is good, NSPRError otherwise.\n"},
    {"get_cert_chain", as_method(entry<Certificate_get_cert_chain>), METH_VARARGS | METH_KEYWORDS,
     "get_cert_chain(time=0, usages=certUsageAnyCA) -> (Certificate, ...)\n\n"
     ":Parameters:\n"
     "    time : int, float or None\n"
     "        the time the chain must be valid at, in microseconds since\n"
     "        1 January 1970 UTC; None for now\n"
     "    usages : int\n"
     "        one certUsage* value the issuers are chosen for\n\n"
     "The chain NSS builds from the certificate up, the certificate first.\n"},
    {"check_valid_times", as_method(entry<Certificate_check_valid_times>),
     METH_VARARGS | METH_KEYWORDS,
     "check_valid_times(time=now, allow_override=False) -> int\n\n"
     ":Parameters:\n"
     "    time : int, float or None\n"
     "        the time to check, in microseconds since 1 January 1970 UTC;\n"
     "        0 or None for now\n"
     "    allow_override : bool\n"
     "        True to accept a time outside the period the user has\n"
     "        overridden\n\n"
     "secCertTimeValid, secCertTimeExpired or secCertTimeNotValidYet.\n"},
    {"is_ca_cert", as_method(entry<Certificate_is_ca_cert>), METH_VARARGS | METH_KEYWORDS,
     "is_ca_cert(return_cert_type=False) -> bool or (bool, int)\n\n"
     ":Parameters:\n"
     "    return_cert_type : bool\n"
     "        True to return the NS_CERT_TYPE_* bits as well\n\n"
     "Whether the certificate is a CA certificate.\n"},
    {"verify_hostname", entry<Certificate_verify_hostname>, METH_VARARGS,
     "verify_hostname(hostname) -> bool\n\n"
     ":Parameters:\n"
     "    hostname : str\n"
     "        the host name (or IP address) to match\n\n"
     "Whether the certificate names the host (subject alternative names,\n"
     "else the common name; wildcards as NSS matches them).\n"},
    {"has_signer_in_ca_names", entry<Certificate_has_signer_in_ca_names>, METH_VARARGS,
     "has_signer_in_ca_names(ca_names) -> bool\n\n"
     ":Parameters:\n"
     "    ca_names : [SecItem, ...] or (SecItem, ...)\n"
     "        DER distinguished names of CAs\n\n"
     "Whether some certificate of the chain is issued by one of the CAs.\n"},
    {"decode", as_method(entry<Certificate_decode_fast>), METH_FASTCALL | METH_KEYWORDS | METH_CLASS,
     "decode(data) -> Certificate\n\n"
     ":Parameters:\n"
     "    data : SecItem or buffer\n"
     "        one certificate in DER\n\n"
     "Decodes a certificate for reading only, without entering it into\n"
     "NSS's temporary database: NSS keeps no record of it, so that many\n"
     "certificates (of one subject, say) are read in time proportional to\n"
     "their number.  Every attribute, get_extension(), format_lines(),\n"
     "format() and str() work as on an imported certificate; it has no\n"
     "nickname and no trust.  Verification needs an imported certificate\n"
     "(Certificate(data)): verify_now(), verify(), verify_with_log(),\n"
     "check_ocsp_status(), get_cert_chain(), has_signer_in_ca_names(),\n"
     "make_ca_nickname() and set_trust_attributes() raise ValueError on a\n"
     "decoded one, and its __init__ raises TypeError.  NSPRError when data\n"
     "is no certificate.\n"},
    {"format_lines", as_method(entry<render_format_lines<Certificate_render>>),
     METH_VARARGS | METH_KEYWORDS, PKWRAP_FORMAT_LINES_DOC},
    {"format", as_method(entry<render_format<Certificate_render>>),
     METH_VARARGS | METH_KEYWORDS, PKWRAP_FORMAT_DOC},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyTypeObject CertificateType = [] {
    PyTypeObject t = new_static_type("pkwrap.pkwrap.Certificate", sizeof(CertificateObject));
    t.tp_dealloc = entry<Certificate_dealloc>;
    t.tp_str = entry<render_str<Certificate_render>>;
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
    t.tp_doc = "Certificate(data, certdb=get_default_certdb(), perm=False, nickname=None)\n\n"
               ":Parameters:\n"
               "    data : SecItem or buffer\n"
               "        one certificate in DER\n"
               "    certdb : CertDB\n"
               "        the certificate database to import it into\n"
               "    perm : bool\n"
               "        True stores the certificate in certdb for good; otherwise\n"
               "        NSS keeps it for the session only\n"
               "    nickname : str or None\n"
               "        the nickname to store it under\n\n"
               "An X.509 certificate, imported into NSS.  Its fields are attributes;\n"
               "str() gives its whole text.\n";
    t.tp_methods = Certificate_methods;
    t.tp_getset = Certificate_getset;
    t.tp_init = entry<Certificate_init>;
    t.tp_new = entry<Certificate_new>;
    return t;
}();

}  // namespace pkwrap
