/*
 * module.cpp: PyInit_pkwrap and the three ordered registries it publishes:
 * the module's types, its module functions (gathered from each subsystem's
 * table) and the exported C-interface table.
 *
 * A new type plugs in by filling its entry in module_types; a new C-interface
 * function by filling its slot in fill_c_api().  Both orders are part of the
 * module's interface and never change.
 */
#include "module/capi2.h"
#include "module/constants.h"
#include "module/pkwrap_capi.h"
#include "module/tables.h"
#include "module/testing_api.h"

#include "extensions/auth_key_id.h"
#include "extensions/authority_info_access.h"
#include "extensions/authority_info_accesses.h"
#include "extensions/basic_constraints.h"
#include "certs/cert_verify_log.h"
#include "certs/cert_verify_log_node.h"
#include "certs/certdb.h"
#include "certs/certificate.h"
#include "certs/function_tables.h"
#include "extensions/certificate_extension.h"
#include "extensions/crl_distribution_point.h"
#include "extensions/crl_distribution_pts.h"
#include "certs/distnames.h"
#include "certs/signed_crl.h"
#include "core/core.h"
#include "core/function_tables.h"
#include "items/formatting.h"
#include "items/function_tables.h"
#include "items/hex.h"
#include "items/sec_item.h"
#include "items/time.h"
#include "keys/algorithm_id.h"
#include "certs/cert_attribute.h"
#include "certs/certificate_request.h"
#include "keys/dsa_public_key.h"
#include "keys/keypqg_params.h"
#include "keys/private_key.h"
#include "keys/public_key.h"
#include "keys/rsa_gen_params.h"
#include "keys/rsa_public_key.h"
#include "keys/signed_data.h"
#include "keys/subject_public_key_info.h"
#include "lifecycle/function_tables.h"
#include "lifecycle/init_context.h"
#include "lifecycle/init_parameters.h"
#include "names/ava.h"
#include "names/rdn.h"
#include "names/dn.h"
#include "names/function_tables.h"
#include "names/general_name.h"
#include "pk11/function_tables.h"
#include "pk11/pk11_context.h"
#include "pk11/pk11_slot.h"
#include "pk11/pk11_sym_key.h"
#include "pkcs12/function_tables.h"
#include "pkcs12/pkcs12_decode_item.h"
#include "pkcs12/pkcs12_decoder.h"

#include <iterator>

namespace pkwrap {

PyObject *shared_empty_tuple = nullptr;
PyObject *shared_empty_string = nullptr;
PyDateTime_CAPI *datetime_api = nullptr;

namespace {

/* ------------------------------------------------------------------ */
/* Types, in publication order                                         */
/* ------------------------------------------------------------------ */

struct TypeEntry {
    const char *name;     /* module attribute: the type name after its last dot */
    PyTypeObject *type;   /* nullptr until the type is built */
};

/*
 * TYPE ENTRIES.  Every type has its row here already, in the order the
 * module publishes them.  A subsystem that builds a type includes the
 * type's header in the "type headers" block above and replaces nullptr in
 * that type's row with &<Type>Type; rows are never added, removed or moved.
 */
const TypeEntry module_types[] = {
    {"SecItem", &SecItemType},
    {"AlgorithmID", &AlgorithmIDType},
    {"RSAGenParams", &RSAGenParamsType},
    {"KEYPQGParams", &KEYPQGParamsType},
    {"RSAPublicKey", &RSAPublicKeyType},
    {"DSAPublicKey", &DSAPublicKeyType},
    {"SignedData", &SignedDataType},
    {"PublicKey", &PublicKeyType},
    {"SubjectPublicKeyInfo", &SubjectPublicKeyInfoType},
    {"CertDB", &CertDBType},
    {"CertificateExtension", &CertificateExtensionType},
    {"Certificate", &CertificateType},
    {"PrivateKey", &PrivateKeyType},
    {"SignedCRL", &SignedCRLType},
    {"PK11Slot", &PK11SlotType},
    {"PK11SymKey", &PK11SymKeyType},
    {"PK11Context", &PK11ContextType},
    {"CRLDistributionPoint", &CRLDistributionPointType},
    {"CRLDistributionPts", &CRLDistributionPtsType},
    {"AuthorityInfoAccess", &AuthorityInfoAccessType},
    {"AuthorityInfoAccesses", &AuthorityInfoAccessesType},
    {"AVA", &AVAType},
    {"RDN", &RDNType},
    {"DN", &DNType},
    {"GeneralName", &GeneralNameType},
    {"AuthKeyID", &AuthKeyIDType},
    {"BasicConstraints", &BasicConstraintsType},
    {"CertAttribute", &CertAttributeType},
    {"CertificateRequest", &CertificateRequestType},
    {"InitParameters", &InitParametersType},
    {"InitContext", &InitContextType},
    {"PKCS12DecodeItem", &PKCS12DecodeItemType},
    {"PKCS12Decoder", &PKCS12DecoderType},
    {"CertVerifyLogNode", &CertVerifyLogNodeType},
    {"CertVerifyLog", &CertVerifyLogType},
};
/* END OF TYPE ENTRIES */
static_assert(std::size(module_types) == 35);

/*
 * Methods that a type's own file cannot define, since they take or make an
 * object of a folder above the type's: each is defined in that folder and
 * joined to the type's own methods before the type is readied.
 */
struct JoinedMethods {
    PyTypeObject *type;
    const char *file;
    PyMethodDef *methods;
};

const JoinedMethods joined_methods[] = {
    {&AlgorithmIDType, "pk11/pbe.cpp", algorithm_id_pbe_methods},
    {&PK11SlotType, "certs/cert_lookups.cpp", pk11_slot_cert_methods},
};

/*
 * type's own methods and those joined to it, as one table kept for the
 * process (a static type is readied once); 0, or -1 with an exception.
 */
int join_methods(PyTypeObject *type) noexcept
{
    if (PyType_HasFeature(type, Py_TPFLAGS_READY))
        return 0;
    for (const JoinedMethods &joined : joined_methods) {
        if (joined.type != type)
            continue;
        const MethodTable tables[] = {{type->tp_name, type->tp_methods},
                                      {joined.file, joined.methods}};
        PyMethodDef *methods = concatenate_method_tables(tables, std::size(tables));
        if (methods == nullptr)
            return -1;
        type->tp_methods = methods;
    }
    return 0;
}

int add_types(PyObject *module) noexcept
{
    for (const TypeEntry &entry : module_types) {
        if (entry.type == nullptr)
            continue;
        if (join_methods(entry.type) < 0 || PyType_Ready(entry.type) < 0)
            return -1;
        if (PyModule_AddObjectRef(module, entry.name, reinterpret_cast<PyObject *>(entry.type)) < 0)
            return -1;
    }
    return 0;
}

/* ------------------------------------------------------------------ */
/* Module functions                                                    */
/* ------------------------------------------------------------------ */

/* Each file's table, in the module's function order. */
const MethodTable method_tables[] = {
    {"core/lookups.cpp", lookup_methods},
    {"lifecycle/nss_init.cpp", lifecycle_methods},
    {"lifecycle/init_context.cpp", init_context_methods},
    {"lifecycle/shutdown_callback.cpp", shutdown_callback_methods},
    {"lifecycle/password_callback.cpp", password_callback_methods},
    {"items/formatting.cpp", formatting_methods},
    {"items/hex.cpp", hex_methods},
    {"items/file_input.cpp", file_input_methods},
    {"items/hex.cpp", hex_fingerprint_methods},
    {"items/der.cpp", der_methods},
    {"items/oid.cpp", oid_methods},
    {"items/flags.cpp", flags_methods},
    {"names/general_name.cpp", general_name_methods},
    {"certs/certdb.cpp", certdb_methods},
    {"certs/cert_lookups.cpp", cert_lookup_methods},
    {"certs/signed_crl.cpp", signed_crl_methods},
    {"certs/ocsp_settings.cpp", ocsp_settings_methods},
    {"pk11/slot_lookups.cpp", slot_lookup_methods},
    {"pk11/digests.cpp", digest_methods},
    {"pk11/pk11_context.cpp", pk11_context_methods},
    {"pk11/pk11_sym_key.cpp", pk11_sym_key_methods},
    {"pk11/pk11_context.cpp", pk11_context_digest_methods},
    {"pk11/mechanisms.cpp", mechanism_methods},
    {"pk11/pbe.cpp", pbe_methods},
    {"pkcs12/nickname_collision.cpp", nickname_collision_methods},
    {"pkcs12/cipher_policy.cpp", cipher_policy_methods},
    {"pkcs12/pkcs12_export.cpp", pkcs12_export_methods},
};

/* All module functions; nullptr with SystemError on a duplicate name. */
PyMethodDef *module_methods() noexcept
{
    // Start-up can run more than once in a process (a second load of the
    // shared object); the module definition keeps pointing at one array.
    static PyMethodDef *methods = nullptr;
    if (methods == nullptr)
        methods = concatenate_method_tables(method_tables, std::size(method_tables));
    return methods;
}

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "pkwrap",
    "This module implements the NSS functions\n\n",
    -1,
    nullptr, /* filled from module_methods() before the module is created */
    nullptr, nullptr, nullptr, nullptr,
};

/* ------------------------------------------------------------------ */
/* Exported C interface                                                */
/* ------------------------------------------------------------------ */

void *c_api[PKWRAP_CAPI_SLOTS];

// Sibling modules pass the public header's kinds to slot 7.
constexpr struct {
    int published;
    SecItemKind kind;
} published_kinds[] = {
    {PKWRAP_KindPlain, KindPlain},
    {PKWRAP_KindUserData, KindUserData},
    {PKWRAP_KindDerName, KindDerName},
    {PKWRAP_KindSignedDer, KindSignedDer},
    {PKWRAP_KindSignature, KindSignature},
    {PKWRAP_KindAlgorithmOid, KindAlgorithmOid},
    {PKWRAP_KindIv, KindIv},
    {PKWRAP_KindWrappedKey, KindWrappedKey},
    {PKWRAP_KindExtensionOid, KindExtensionOid},
    {PKWRAP_KindExtensionValue, KindExtensionValue},
    {PKWRAP_KindOid, KindOid},
    {PKWRAP_KindText, KindText},
    {PKWRAP_KindCertDer, KindCertDer},
    {PKWRAP_KindMechanismParam, KindMechanismParam},
};
static_assert([] {
    for (const auto &k : published_kinds)
        if (k.published != k.kind)
            return false;
    return true;
}());

template <class F>
void *slot_fn(F f) noexcept { return reinterpret_cast<void *>(f); }

void fill_c_api() noexcept
{
    c_api[PKWRAP_CAPI_PK11SlotType] = &PK11SlotType;
    c_api[PKWRAP_CAPI_CertDBType] = &CertDBType;
    c_api[PKWRAP_CAPI_CertificateType] = &CertificateType;
    c_api[PKWRAP_CAPI_PrivateKeyType] = &PrivateKeyType;
    c_api[PKWRAP_CAPI_SecItemType] = &SecItemType;
    c_api[PKWRAP_CAPI_Certificate_new_from_CERTCertificate] =
        slot_fn<Certificate_new_from_CERTCertificate_func>(Certificate_new_from_CERTCertificate);
    c_api[PKWRAP_CAPI_PrivateKey_new_from_SECKEYPrivateKey] =
        slot_fn<PrivateKey_new_from_SECKEYPrivateKey_func>(PrivateKey_new_from_SECKEYPrivateKey);
    c_api[PKWRAP_CAPI_SecItem_new_from_SECItem] = slot_fn(SecItem_new_from_SECItem);
    c_api[PKWRAP_CAPI_cert_distnames_new_from_CERTDistNames] =
        slot_fn<cert_distnames_new_from_CERTDistNames_func>(cert_distnames_new_from_CERTDistNames);
    c_api[PKWRAP_CAPI_cert_distnames_as_CERTDistNames] =
        slot_fn<cert_distnames_as_CERTDistNames_func>(cert_distnames_as_CERTDistNames);
    c_api[PKWRAP_CAPI__AddIntConstantWithLookup] = slot_fn(_AddIntConstantWithLookup);
    c_api[PKWRAP_CAPI__AddIntConstantAlias] = slot_fn(_AddIntConstantAlias);
    c_api[PKWRAP_CAPI_format_via_format_lines] = slot_fn(format_via_format_lines);
    c_api[PKWRAP_CAPI_build_line_tuple] = slot_fn(build_line_tuple);
    c_api[PKWRAP_CAPI_format_py_objects] = slot_fn(format_py_objects);
    c_api[PKWRAP_CAPI_build_label_line] = slot_fn(build_label_line);
    c_api[PKWRAP_CAPI_buffer_to_hex] = slot_fn<buffer_to_hex_func>(buffer_to_hex);
    c_api[PKWRAP_CAPI_octets_to_hex] = slot_fn<octets_to_hex_func>(octets_to_hex);
    c_api[PKWRAP_CAPI_time_t_to_datetime] = slot_fn<time_t_to_datetime_func>(time_t_to_datetime);
}

PyObject *init_module() noexcept
{
    // The error interface comes first: everything after may raise through it.
    if (import_error_api() < 0)
        return nullptr;

    datetime_api = static_cast<PyDateTime_CAPI *>(PyCapsule_Import(PyDateTime_CAPSULE_NAME, 0));
    if (datetime_api == nullptr)
        return nullptr;

    module_def.m_methods = module_methods();
    if (module_def.m_methods == nullptr)
        return nullptr;
    PyRef module = PyRef::steal(PyModule_Create2(&module_def, PYTHON_API_VERSION));
    if (!module || declare_gil_not_used(module.get()) < 0)
        return nullptr;

    shared_empty_tuple = PyTuple_New(0);
    if (shared_empty_tuple == nullptr)
        return nullptr;
    shared_empty_string = PyUnicode_FromStringAndSize("", 0);
    if (shared_empty_string == nullptr)
        return nullptr;

    if (add_types(module.get()) < 0)
        return nullptr;

    fill_c_api();
    PyRef capsule = PyRef::steal(PyCapsule_New(c_api, "_C_API", nullptr));
    if (!capsule || PyModule_AddObjectRef(module.get(), "_C_API", capsule.get()) < 0)
        return nullptr;
    if (add_capi2(module.get()) < 0)
        return nullptr;

#ifdef PKWRAP_TESTING
    if (add_testing_api(module.get()) < 0)
        return nullptr;
#endif

    if (register_constants(module.get()) < 0)
        return nullptr;

    if (install_exit_gate() < 0)
        return nullptr;

    return module.release();
}

}  // namespace
}  // namespace pkwrap

PyMODINIT_FUNC PyInit_pkwrap(void) noexcept
{
    return pkwrap::init_module();
}
