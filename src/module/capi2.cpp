/*
 * capi2.cpp: the members of the version-2 C interface (pkwrap_capi2.h)
 * and its capsule, pkwrap.pkwrap._C_API_V2.
 *
 * Each member is a thin face on what the module's own code uses: the
 * accessors refuse what the module's methods refuse (a foreign type, an
 * empty object, an object whose NSS has been shut down) with the same
 * errors; the constructors are the types' own C-side constructors with the
 * interface's ownership rule (adopt, on success only); the hold, the GIL
 * hand-over and the errors are core's.  Members that may allocate or reach
 * NSS pass the entry barrier as a method would; the accessors, which only
 * read the object, and those the header allows without the GIL or on any
 * thread, do not.
 */
#include "module/capi2.h"
#include "module/pkwrap_capi2.h"

#include "certs/cert_verify_log.h"
#include "certs/certificate.h"
#include "core/core.h"
#include "core/pin_args.h"
#include "items/sec_item.h"
#include "keys/private_key.h"
#include "keys/public_key.h"
#include "pk11/pk11_slot.h"
#include "pk11/pk11_sym_key.h"

#include <secerr.h>
#include <secport.h>

#include <cstdarg>

namespace pkwrap {

namespace {

/* ------------------------------------------------------------------ */
/* The NSS pointer behind an object                                    */
/* ------------------------------------------------------------------ */

bool check_type(PyObject *obj, PyTypeObject *type) noexcept
{
    if (obj != nullptr && PyObject_TypeCheck(obj, type))
        return true;
    PyErr_Format(PyExc_TypeError, "must be %.50s, not %.50s", type->tp_name,
                 obj != nullptr ? Py_TYPE(obj)->tp_name : "NULL");
    return false;
}

template <class Object>
Object *as(PyObject *obj) noexcept
{
    return reinterpret_cast<Object *>(obj);
}

/* The NSS pointer an object of type holds in its member Ref, checked. */
template <class Object, auto Ref>
auto held(PyObject *obj, PyTypeObject *type) noexcept
{
    return check_type(obj, type) ? (as<Object>(obj)->*Ref).use(obj) : nullptr;
}

CERTCertificate *Certificate_get(PyObject *obj) noexcept
{
    return held<CertificateObject, &CertificateObject::cert>(obj, &CertificateType);
}

SECKEYPrivateKey *PrivateKey_get(PyObject *obj) noexcept
{
    return held<PrivateKeyObject, &PrivateKeyObject::private_key>(obj, &PrivateKeyType);
}

SECKEYPublicKey *PublicKey_get(PyObject *obj) noexcept
{
    return held<PublicKeyObject, &PublicKeyObject::public_key>(obj, &PublicKeyType);
}

PK11SlotInfo *PK11Slot_get(PyObject *obj) noexcept
{
    return held<PK11SlotObject, &PK11SlotObject::slot>(obj, &PK11SlotType);
}

PK11SymKey *PK11SymKey_get(PyObject *obj) noexcept
{
    return held<PK11SymKeyObject, &PK11SymKeyObject::key>(obj, &PK11SymKeyType);
}

CERTVerifyLog *CertVerifyLog_get(PyObject *obj) noexcept
{
    if (!check_type(obj, &CertVerifyLogType))
        return nullptr;
    if (!as<CertVerifyLogObject>(obj)->generation.check(obj))
        return nullptr;
    return CertVerifyLog_log(obj);
}

/* ------------------------------------------------------------------ */
/* Objects from NSS pointers                                           */
/* ------------------------------------------------------------------ */

PyObject *Certificate_adopt(CERTCertificate *cert) noexcept
{
    return Certificate_new_from_CERTCertificate(cert, PR_FALSE);
}

PyObject *PrivateKey_adopt(SECKEYPrivateKey *key) noexcept
{
    return PrivateKey_new_from_SECKEYPrivateKey(key);
}

PyObject *PK11Slot_adopt(PK11SlotInfo *slot) noexcept
{
    return PK11Slot_new_from_PK11SlotInfo(slot);
}

PyObject *SecItem_copy(const SECItem *item, int kind) noexcept
{
    // The module's own constructor treats a null item as "nothing to
    // wrap"; a caller outside gets the error every NULL argument gets.
    if (item == nullptr)
        return set_null_argument_error();
    return SecItem_new_from_SECItem(item, kind);
}

/* ------------------------------------------------------------------ */
/* The hold, the GIL and errors                                        */
/* ------------------------------------------------------------------ */

uint64_t generation_now() noexcept
{
    return nss_generation();
}

int alive(uint64_t generation) noexcept
{
    return nss_alive(generation) ? 1 : 0;
}

int nss_required() noexcept
{
    return require_nss() ? 0 : -1;
}

int alive_required(PyObject *owner, uint64_t generation) noexcept
{
    return require_alive(owner, generation) ? 0 : -1;
}

PyThreadState *gil_release() noexcept
{
    return PyEval_SaveThread();
}

PyObject *raise_from_code(PRErrorCode code, const char *format, ...) noexcept
{
    PORT_SetError(code);
    va_list ap;
    va_start(ap, format);
    PyObject *result = set_error_from_nspr_va(format, ap);
    va_end(ap);
    return result;
}

const char *error_name(PRErrorCode code) noexcept
{
    const NSPRErrorDesc *info = lookup_error_info(code);
    return info != nullptr && info->name != nullptr ? info->name : "UNKNOWN_ERROR";
}

const char *error_text(PRErrorCode code) noexcept
{
    const NSPRErrorDesc *info = lookup_error_info(code);
    return info != nullptr && info->string != nullptr ? info->string : "Unknown error code";
}

/* ------------------------------------------------------------------ */
/* The table                                                           */
/* ------------------------------------------------------------------ */

// Designated in the header's order: a member moved or left out there
// fails to compile here instead of shifting the ones after it.
PkwrapCapi2 capi2 = {
    .version = PKWRAP_CAPI2_VERSION,
    .size = sizeof(PkwrapCapi2),

    .Certificate_Type = &CertificateType,
    .PrivateKey_Type = &PrivateKeyType,
    .PublicKey_Type = &PublicKeyType,
    .PK11Slot_Type = &PK11SlotType,
    .PK11SymKey_Type = &PK11SymKeyType,
    .SecItem_Type = &SecItemType,
    .CertVerifyLog_Type = &CertVerifyLogType,
    .NSPRError = nullptr, /* bound from pkwrap.error at start-up */

    .Certificate_get = Certificate_get,
    .PrivateKey_get = PrivateKey_get,
    .PublicKey_get = PublicKey_get,
    .PK11Slot_get = PK11Slot_get,
    .PK11SymKey_get = PK11SymKey_get,
    .CertVerifyLog_get = CertVerifyLog_get,

    .Certificate_adopt = entry<Certificate_adopt>,
    .PrivateKey_adopt = entry<PrivateKey_adopt>,
    .PublicKey_adopt = entry<PublicKey_adopt>,
    .PK11Slot_adopt = entry<PK11Slot_adopt>,
    .PK11SymKey_adopt = entry<PK11SymKey_adopt>,
    .SecItem_copy = entry<SecItem_copy>,
    .CertVerifyLog_new = entry<CertVerifyLog_new>,

    .nss_hold_enter = nss_hold_enter,
    .nss_hold_leave = nss_hold_leave,
    .nss_generation = generation_now,
    .nss_alive = alive,
    .require_nss = entry<nss_required>,
    .require_alive = entry<alive_required>,

    .gil_release = gil_release,
    .gil_restore = restore_thread,
    .gil_ensure = gil_ensure,
    .gil_ensure_release = gil_ensure_release,

    .pin_args_new = entry<pin_args_new>,

    .set_error_from_nspr = set_error_from_nspr, /* the overload with a format */
    .set_error_from_code = raise_from_code,
    .error_name = error_name,
    .error_text = error_text,
};

}  // namespace

int add_capi2(PyObject *module) noexcept
{
    capi2.NSPRError = error_api.nspr_error_type;
    PyRef capsule = PyRef::steal(PyCapsule_New(&capi2, PKWRAP_CAPI2_NAME, nullptr));
    if (!capsule)
        return -1;
    return PyModule_AddObjectRef(module, "_C_API_V2", capsule.get());
}

}  // namespace pkwrap
