"""The whole interface of pkwrap.pkwrap: its types, module functions and
other attributes in publication order, the exported C-interface table,
the signature line that heads every public callable's docstring, and the
type stubs.

The lists below are the module's interface, spelled out; the constants
after HEX_SEPARATOR_DEFAULT, name by name and in order, are pinned by
test_constants.py.
"""

import ast
import ctypes
import importlib
import os
import types

import pytest

from helpers import capsule_table, pkwrap_library

m = importlib.import_module("pkwrap.pkwrap")

TYPES = [
    "SecItem", "AlgorithmID", "RSAGenParams", "KEYPQGParams", "RSAPublicKey", "DSAPublicKey",
    "SignedData", "PublicKey", "SubjectPublicKeyInfo", "CertDB", "CertificateExtension",
    "Certificate", "PrivateKey", "SignedCRL", "PK11Slot", "PK11SymKey", "PK11Context",
    "CRLDistributionPoint", "CRLDistributionPts", "AuthorityInfoAccess", "AuthorityInfoAccesses",
    "AVA", "RDN", "DN", "GeneralName", "AuthKeyID", "BasicConstraints", "CertAttribute",
    "CertificateRequest", "InitParameters", "InitContext", "PKCS12DecodeItem", "PKCS12Decoder",
    "CertVerifyLogNode", "CertVerifyLog",
]

# Grouped by subject, in the method table's order.
FUNCTION_GROUPS = [
    ("name lookups", [
        "key_mechanism_type_name", "key_mechanism_type_from_name", "pk11_attribute_type_name",
        "pk11_attribute_type_from_name", "cert_crl_reason_name", "cert_crl_reason_from_name",
        "cert_general_name_type_name", "cert_general_name_type_from_name",
        "pk11_disabled_reason_str", "pk11_disabled_reason_name", "pkcs12_cipher_name",
        "pkcs12_cipher_from_name"]),
    ("initialisation", [
        "nss_get_version", "nss_version_check", "nss_is_initialized", "nss_init",
        "nss_init_read_write", "nss_init_nodb", "nss_initialize", "nss_shutdown",
        "dump_certificate_cache_info"]),
    ("contexts", ["nss_init_context", "nss_shutdown_context"]),
    ("shutdown callback", ["set_shutdown_callback"]),
    ("password callback", ["set_password_callback"]),
    ("line formatting", ["indented_format", "make_line_fmt_tuples"]),
    ("hex, base64 and files", [
        "data_to_hex", "read_hex", "read_der_from_file", "base64_to_binary",
        "fingerprint_format_lines"]),
    ("DER values", ["der_universal_secitem_fmt_lines"]),
    ("OIDs", ["oid_str", "oid_tag_name", "oid_tag", "oid_dotted_decimal", "x509_ext_key_usage"]),
    ("flags", [
        "x509_key_usage", "x509_cert_type", "cert_usage_flags", "key_usage_flags",
        "cert_type_flags", "nss_init_flags"]),
    ("general names", ["x509_alt_name"]),
    ("certificate database", ["get_default_certdb"]),
    ("certificate lookups and CRLs", [
        "list_certs", "find_certs_from_email_addr", "find_certs_from_nickname",
        "find_cert_from_nickname", "find_key_by_any_cert", "get_cert_nicknames", "import_crl",
        "decode_der_crl"]),
    ("OCSP", [
        "get_use_pkix_for_validation", "set_use_pkix_for_validation", "enable_ocsp_checking",
        "disable_ocsp_checking", "set_ocsp_cache_settings", "set_ocsp_failure_mode",
        "set_ocsp_timeout", "clear_ocsp_cache", "set_ocsp_default_responder",
        "enable_ocsp_default_responder", "disable_ocsp_default_responder"]),
    ("slots and tokens", [
        "pk11_logout_all", "get_best_slot", "get_internal_slot", "get_internal_key_slot",
        "get_all_tokens", "find_slot_by_name", "need_pw_init", "token_exists", "is_fips"]),
    ("symmetric keys, contexts and digests", [
        "generate_random", "hash_buf", "md5_digest", "sha1_digest", "sha256_digest",
        "sha512_digest", "create_context_by_sym_key", "import_sym_key", "pub_wrap_sym_key",
        "create_digest_context", "param_from_iv", "param_from_algid", "generate_new_param",
        "algtag_to_mechanism", "mechanism_to_algtag", "get_iv_length", "get_block_size",
        "get_pad_mechanism"]),
    ("password-based encryption", ["create_pbev2_algorithm_id"]),
    ("PKCS #12 import", ["pkcs12_set_nickname_collision_callback"]),
    ("PKCS #12 export and ciphers", [
        "pkcs12_enable_cipher", "pkcs12_enable_all_ciphers", "pkcs12_set_preferred_cipher",
        "pkcs12_map_cipher", "pkcs12_export"]),
]
FUNCTIONS = [name for _, group in FUNCTION_GROUPS for name in group]

# What CPython puts in every module before and after initialisation.
MODULE_HEAD = ["__name__", "__doc__", "__package__", "__loader__", "__spec__"]
MODULE_TAIL = ["__file__"]

# Slots 0-4 of the exported table, then the functions of slots 5-18.
TYPE_SLOTS = ["PK11Slot", "CertDB", "Certificate", "PrivateKey", "SecItem"]
FUNCTION_SLOTS = [
    "Certificate_new_from_CERTCertificate", "PrivateKey_new_from_SECKEYPrivateKey",
    "SecItem_new_from_SECItem", "cert_distnames_new_from_CERTDistNames",
    "cert_distnames_as_CERTDistNames", "_AddIntConstantWithLookup", "_AddIntConstantAlias",
    "format_via_format_lines", "build_line_tuple", "format_py_objects", "buffer_to_hex",
    "octets_to_hex", "build_label_line", "time_t_to_datetime",
]

# The C symbols sibling modules may link against.
EXPORTED_SYMBOLS = [
    "PyInit_pkwrap", "AVA_new_from_CERTAVA", "CERT_CopyAVA", "RDN_new_from_CERTRDN",
    "DN_new_from_CERTName", "GeneralName_new_from_CERTGeneralName",
    "CertDB_new_from_CERTCertDBHandle", "CertificateExtension_new_from_CERTCertExtension",
    "BasicConstraints_new_from_SECItem", "AuthKeyID_new_from_SECItem",
    "AuthKeyID_new_from_CERTAuthKeyID", "CRLDistributionPts_new_from_SECItem",
    "CRLDistributionPt_new_from_CRLDistributionPoint", "CRLDistributionPt_format_lines",
    "AuthorityInfoAccesses_new_from_SECItem", "AlgorithmID_new_from_SECAlgorithmID",
    "SignedData_new_from_SECItem", "secuPBEParamsTemp", "secuPBEV2Params", "secuKDF2Params",
    "SubjectPublicKeyInfo_new_from_CERTSubjectPublicKeyInfo",
    "PublicKey_new_from_SECKEYPublicKey", "RSAPublicKey_new_from_SECKEYRSAPublicKey",
    "DSAPublicKey_new_from_SECKEYDSAPublicKey", "KEYPQGParams_new_from_SECKEYPQGParams",
    "KEYPQGParams_init_from_SECKEYPQGParams", "KEYPQGParams_format_lines",
    "PK11Slot_new_from_PK11SlotInfo",
]


def assert_same_sequence(got, expected):
    # names first, so that a failure says which ones; then their order
    missing = [name for name in expected if name not in got]
    assert not missing, f"missing: {missing}"
    unexpected = [name for name in got if name not in expected]
    assert not unexpected, f"not in the interface: {unexpected}"
    assert got == expected


def published():
    # A -DPKWRAP_TESTING=ON build also carries its internals capsule; the
    # plain-wheel check in .ci/run makes sure no other build does.
    return [name for name in vars(m) if name != "_testing_C_API"]


# ---------------------------------------------------------------------------
# Attributes
# ---------------------------------------------------------------------------


def test_interface_lists_are_whole():
    assert (len(TYPES), len(set(TYPES))) == (35, 35)
    assert (len(FUNCTIONS), len(set(FUNCTIONS))) == (99, 99)


def test_types_in_order():
    got = [name for name, obj in vars(m).items() if isinstance(obj, type)]
    assert_same_sequence(got, TYPES)
    assert [(getattr(m, n).__module__, getattr(m, n).__qualname__) for n in got] == \
        [("pkwrap.pkwrap", n) for n in got]


def test_functions_in_method_table_order():
    got = [name for name, obj in vars(m).items() if isinstance(obj, types.BuiltinFunctionType)]
    assert_same_sequence(got, FUNCTIONS)
    assert all(getattr(m, name).__self__ is m for name in got)


def test_nothing_else_is_published():
    names = published()
    start = names.index("OCTETS_PER_LINE_DEFAULT")
    assert_same_sequence(names[:start], MODULE_HEAD + FUNCTIONS + TYPES + ["_C_API", "_C_API_V2"])
    assert names[start:start + 2] == ["OCTETS_PER_LINE_DEFAULT", "HEX_SEPARATOR_DEFAULT"]
    constants = names[start + 2:len(names) - len(MODULE_TAIL)]
    assert names[len(names) - len(MODULE_TAIL):] == MODULE_TAIL
    assert {type(getattr(m, name)) for name in constants} == {int}


# ---------------------------------------------------------------------------
# The exported C interface
# ---------------------------------------------------------------------------


class DlInfo(ctypes.Structure):
    _fields_ = [("dli_fname", ctypes.c_char_p), ("dli_fbase", ctypes.c_void_p),
                ("dli_sname", ctypes.c_char_p), ("dli_saddr", ctypes.c_void_p)]


def shared_object_of(address):
    dladdr = ctypes.CDLL(None).dladdr
    dladdr.argtypes = [ctypes.c_void_p, ctypes.POINTER(DlInfo)]
    info = DlInfo()
    assert dladdr(address, ctypes.byref(info)), hex(address)
    return os.path.realpath(info.dli_fname.decode())


def test_type_slots():
    table = capsule_table(m._C_API)
    assert [table[i] for i in range(5)] == [id(getattr(m, name)) for name in TYPE_SLOTS]


def test_function_slots_are_pkwrap_code_of_their_own():
    # Each slot's behaviour is tested with its subject; here: all 14 are
    # filled, no two share an entry, and each lies in pkwrap.pkwrap itself.
    table = capsule_table(m._C_API)
    slots = [table[i] for i in range(5, 5 + len(FUNCTION_SLOTS))]
    assert all(slots) and len(set(slots)) == len(FUNCTION_SLOTS)
    here = os.path.realpath(m.__file__)
    assert [shared_object_of(address) for address in slots] == [here] * len(FUNCTION_SLOTS)


def test_exported_symbols():
    library = pkwrap_library()
    missing = [name for name in EXPORTED_SYMBOLS if not hasattr(library, name)]
    assert missing == []
    # The table's functions are reached through the capsule alone.
    assert [name for name in FUNCTION_SLOTS if hasattr(library, name)] == []


# ---------------------------------------------------------------------------
# Docstrings
# ---------------------------------------------------------------------------

METHOD_KINDS = (types.MethodDescriptorType, types.ClassMethodDescriptorType, staticmethod,
                classmethod, types.BuiltinFunctionType)


def heads_that_do_not_match(owner):
    """(name, first docstring line) of each public callable of owner whose
    docstring does not open with its own name and "("."""
    if owner is m:
        callables = [(name, getattr(m, name)) for name in FUNCTIONS if hasattr(m, name)]
    else:
        callables = [(name, attr) for name, attr in vars(owner).items()
                     if not name.startswith("_") and isinstance(attr, METHOD_KINDS)]
        # Types that Python code can create document their constructor.
        if owner.__new__ is not object.__new__:
            callables.insert(0, (owner.__name__, owner))
    bad = []
    for name, obj in callables:
        head = (obj.__doc__ or "").partition("\n")[0]
        if not head.startswith(name + "("):
            bad.append((name, head))
    return bad


@pytest.mark.parametrize("owner", ["module functions", *TYPES])
def test_callables_open_their_docstring_with_the_signature(owner):
    if owner == "module functions":
        target = m
    else:
        if not hasattr(m, owner):
            pytest.fail(f"pkwrap.pkwrap has no type {owner}")
        target = getattr(m, owner)
    assert heads_that_do_not_match(target) == []


# ---------------------------------------------------------------------------
# Type stubs
# ---------------------------------------------------------------------------


def stub_declarations():
    path = os.path.join(os.path.dirname(m.__file__), "pkwrap.pyi")
    with open(path, encoding="utf-8") as f:
        tree = ast.parse(f.read())
    classes, functions, variables = set(), set(), set()
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            classes.add(node.name)
        elif isinstance(node, ast.FunctionDef):
            functions.add(node.name)
        elif isinstance(node, ast.AnnAssign):
            variables.add(node.target.id)
        elif isinstance(node, ast.Assign):
            variables.update(target.id for target in node.targets)
    return classes, functions, variables


def test_stubs_declare_exactly_the_public_names():
    classes, functions, variables = stub_declarations()
    public = [name for name in published() if not name.startswith("__")]
    module_types = {n for n in public if isinstance(getattr(m, n), type)}
    module_functions = {n for n in public if isinstance(getattr(m, n), types.BuiltinFunctionType)}
    module_values = set(public) - module_types - module_functions
    # Stub-only aliases (_LineTuple, ...) are private to the stubs.
    stub_values = {n for n in variables if not n.startswith("_") or n in module_values}
    assert (classes, functions, stub_values) == (module_types, module_functions, module_values)
