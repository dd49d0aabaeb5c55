"""The C side of the key types, AlgorithmID and SignedData through ctypes,
NSS's own key functions, and a little DER.

The constructors are reached on the module's exported symbols; the module
file is loaded with ctypes.PyDLL so that the GIL stays held across calls.
"""

import ctypes
import ctypes.util
import importlib
from functools import cache

from cryptography import x509
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat
from helpers import capsule_slot, der_tlv

EXPORTED_FUNCTIONS = (
    "AlgorithmID_new_from_SECAlgorithmID", "SignedData_new_from_SECItem",
    "SubjectPublicKeyInfo_new_from_CERTSubjectPublicKeyInfo", "PublicKey_new_from_SECKEYPublicKey",
    "RSAPublicKey_new_from_SECKEYRSAPublicKey", "DSAPublicKey_new_from_SECKEYDSAPublicKey",
    "KEYPQGParams_new_from_SECKEYPQGParams", "KEYPQGParams_init_from_SECKEYPQGParams",
    "KEYPQGParams_format_lines",
)
EXPORTED_TEMPLATES = ("secuPBEParamsTemp", "secuPBEV2Params", "secuKDF2Params")


class SECItem(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)),
                ("len", ctypes.c_uint)]


class SECAlgorithmID(ctypes.Structure):
    _fields_ = [("algorithm", SECItem), ("parameters", SECItem)]


class PBEParamRecord(ctypes.Structure):
    _fields_ = [("salt", SECItem), ("iteration_count", SECItem), ("key_length", SECItem),
                ("cipher_alg", SECAlgorithmID), ("kdf_alg", SECAlgorithmID)]


class CERTSubjectPublicKeyInfo(ctypes.Structure):
    _fields_ = [("arena", ctypes.c_void_p), ("algorithm", SECAlgorithmID),
                ("subjectPublicKey", SECItem)]


class SECKEYRSAPublicKey(ctypes.Structure):
    _fields_ = [("arena", ctypes.c_void_p), ("modulus", SECItem), ("publicExponent", SECItem)]


class SECKEYPQGParams(ctypes.Structure):
    _fields_ = [("arena", ctypes.c_void_p), ("prime", SECItem), ("subPrime", SECItem),
                ("base", SECItem)]


class SECKEYDSAPublicKey(ctypes.Structure):
    _fields_ = [("params", SECKEYPQGParams), ("publicValue", SECItem)]


class _PublicKeyUnion(ctypes.Union):
    # The largest member (Fortezza's) is bigger than these two: the union is
    # only ever read through pointers NSS made.
    _fields_ = [("rsa", SECKEYRSAPublicKey), ("dsa", SECKEYDSAPublicKey)]


class SECKEYPublicKey(ctypes.Structure):
    _fields_ = [("arena", ctypes.c_void_p), ("keyType", ctypes.c_int),
                ("pkcs11Slot", ctypes.c_void_p), ("pkcs11ID", ctypes.c_ulong),
                ("u", _PublicKeyUnion)]


class PK11RSAGenParams(ctypes.Structure):
    _fields_ = [("keySizeInBits", ctypes.c_int), ("pe", ctypes.c_ulong)]


class SEC_ASN1Template(ctypes.Structure):
    _fields_ = [("kind", ctypes.c_ulong), ("offset", ctypes.c_ulong), ("sub", ctypes.c_void_p),
                ("size", ctypes.c_uint)]


@cache
def module():
    ext = ctypes.PyDLL(importlib.import_module("pkwrap.pkwrap").__file__)
    ext.AlgorithmID_new_from_SECAlgorithmID.restype = ctypes.py_object
    ext.AlgorithmID_new_from_SECAlgorithmID.argtypes = [ctypes.POINTER(SECAlgorithmID)]
    ext.SignedData_new_from_SECItem.restype = ctypes.py_object
    ext.SignedData_new_from_SECItem.argtypes = [ctypes.POINTER(SECItem)]
    for name, arg in (("SubjectPublicKeyInfo_new_from_CERTSubjectPublicKeyInfo", ctypes.c_void_p),
                      ("PublicKey_new_from_SECKEYPublicKey", ctypes.c_void_p),
                      ("RSAPublicKey_new_from_SECKEYRSAPublicKey", ctypes.c_void_p),
                      ("DSAPublicKey_new_from_SECKEYDSAPublicKey", ctypes.c_void_p),
                      ("KEYPQGParams_new_from_SECKEYPQGParams", ctypes.c_void_p)):
        getattr(ext, name).restype = ctypes.py_object
        getattr(ext, name).argtypes = [arg]
    # Returns its first argument without a new reference: a plain address.
    ext.KEYPQGParams_init_from_SECKEYPQGParams.restype = ctypes.c_void_p
    ext.KEYPQGParams_init_from_SECKEYPQGParams.argtypes = [ctypes.py_object, ctypes.c_void_p]
    ext.KEYPQGParams_format_lines.restype = ctypes.py_object
    ext.KEYPQGParams_format_lines.argtypes = [ctypes.py_object, ctypes.py_object, ctypes.c_void_p]
    return ext


@cache
def nss3():
    lib = ctypes.CDLL(ctypes.util.find_library("nss3"))
    lib.SECKEY_DecodeDERSubjectPublicKeyInfo.restype = ctypes.POINTER(CERTSubjectPublicKeyInfo)
    lib.SECKEY_DecodeDERSubjectPublicKeyInfo.argtypes = [ctypes.POINTER(SECItem)]
    lib.SECKEY_DestroySubjectPublicKeyInfo.argtypes = [ctypes.c_void_p]
    lib.SECKEY_ExtractPublicKey.restype = ctypes.POINTER(SECKEYPublicKey)
    lib.SECKEY_ExtractPublicKey.argtypes = [ctypes.c_void_p]
    lib.SECKEY_DestroyPublicKey.argtypes = [ctypes.c_void_p]
    lib.SECKEY_DestroyPrivateKey.argtypes = [ctypes.c_void_p]
    lib.PK11_GetInternalSlot.restype = ctypes.c_void_p
    lib.PK11_FreeSlot.argtypes = [ctypes.c_void_p]
    lib.PK11_GenerateKeyPair.restype = ctypes.c_void_p
    lib.PK11_GenerateKeyPair.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p,
                                         ctypes.POINTER(ctypes.POINTER(SECKEYPublicKey)),
                                         ctypes.c_int, ctypes.c_int, ctypes.c_void_p]
    return lib


def c_api_slot(index):
    """The address in slot index of pkwrap.pkwrap's exported C interface."""
    return capsule_slot(importlib.import_module("pkwrap.pkwrap")._C_API, index)


def private_key_new(address):
    """PrivateKey_new_from_SECKEYPrivateKey, reached through C-interface slot 6."""
    fn = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.c_void_p)(c_api_slot(6))
    return fn(address)


# ------------------------------------------------------------------ keys


class DecodedSpki:
    """A CERTSubjectPublicKeyInfo that NSS decoded from DER; None when NSS
    refuses the DER.  Destroyed on leaving the with block."""

    def __init__(self, der):
        keep = []
        it = item(der, keep)
        self.ptr = nss3().SECKEY_DecodeDERSubjectPublicKeyInfo(ctypes.byref(it))

    def __enter__(self):
        return self.ptr if self.ptr else None

    def __exit__(self, *exc):
        if self.ptr:
            nss3().SECKEY_DestroySubjectPublicKeyInfo(self.ptr)


def spki_from_der(der):
    """SubjectPublicKeyInfo_new_from_CERTSubjectPublicKeyInfo over NSS's own
    decoding of der; ValueError when NSS cannot even decode it."""
    with DecodedSpki(der) as spki:
        if spki is None:
            raise ValueError("NSS cannot decode this SubjectPublicKeyInfo")
        return module().SubjectPublicKeyInfo_new_from_CERTSubjectPublicKeyInfo(
            ctypes.addressof(spki.contents))


def extracted_key(der):
    """A SECKEYPublicKey pointer that NSS extracted from SPKI DER (the caller owns it)."""
    with DecodedSpki(der) as spki:
        assert spki is not None
        key = nss3().SECKEY_ExtractPublicKey(ctypes.addressof(spki.contents))
    assert key, "NSS cannot extract this key"
    return key


def nss_key_type(der):
    """The key type NSS itself gives the key of SPKI DER, or None where it
    cannot extract that key (Ed25519 and X25519 keys, before NSS read them)."""
    with DecodedSpki(der) as spki:
        assert spki is not None
        key = nss3().SECKEY_ExtractPublicKey(ctypes.addressof(spki.contents))
    if not key:
        return None
    key_type = key.contents.keyType
    nss3().SECKEY_DestroyPublicKey(key)
    return key_type


def nss_reads_key_of(certificate_der):
    """Whether NSS extracts the public key of a certificate."""
    key = x509.load_der_x509_certificate(certificate_der).public_key()
    return nss_key_type(key.public_bytes(Encoding.DER, PublicFormat.SubjectPublicKeyInfo)) is not None


def public_key_from_der(der):
    """PublicKey_new_from_SECKEYPublicKey over the key NSS extracts from SPKI DER."""
    return module().PublicKey_new_from_SECKEYPublicKey(ctypes.addressof(extracted_key(der).contents))


def pqg_params(prime, subprime, base, keep):
    return SECKEYPQGParams(None, item(prime, keep), item(subprime, keep), item(base, keep))


CKM_RSA_PKCS_KEY_PAIR_GEN = 0x0
CKM_EC_KEY_PAIR_GEN = 0x1040
P256_OID = bytes.fromhex("06082a8648ce3d030107")


def generate_key_pair(mechanism, param_address):
    """PK11_GenerateKeyPair on the internal slot, session keys: the addresses
    of the (private key, public key) NSS made; the caller owns both."""
    lib = nss3()
    slot = lib.PK11_GetInternalSlot()
    assert slot
    pub = ctypes.POINTER(SECKEYPublicKey)()
    try:
        priv = lib.PK11_GenerateKeyPair(slot, mechanism, param_address, ctypes.byref(pub), 0, 0, None)
    finally:
        lib.PK11_FreeSlot(slot)
    assert priv and pub
    return priv, ctypes.addressof(pub.contents)


def generate_ec_key_pair():
    """A P-256 key pair from NSS's internal slot (fast enough to make by the hundred)."""
    keep = []
    params = item(P256_OID, keep)
    return generate_key_pair(CKM_EC_KEY_PAIR_GEN, ctypes.addressof(params))


@cache
def nssutil():
    lib = ctypes.CDLL(ctypes.util.find_library("nssutil3"))
    lib.SEC_QuickDERDecodeItem_Util.restype = ctypes.c_int
    lib.SEC_QuickDERDecodeItem_Util.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p,
                                                ctypes.POINTER(SECItem)]
    lib.PORT_NewArena_Util.restype = ctypes.c_void_p
    lib.PORT_NewArena_Util.argtypes = [ctypes.c_ulong]
    lib.PORT_FreeArena_Util.argtypes = [ctypes.c_void_p, ctypes.c_int]
    return lib


def item(data, keep):
    """A SECItem over data (None: no data at all); keep holds the buffer alive."""
    if data is None:
        return SECItem(0, None, 0)
    buf = (ctypes.c_ubyte * max(len(data), 1)).from_buffer_copy(data.ljust(1, b"\0"))
    keep.append(buf)
    return SECItem(0, ctypes.cast(buf, ctypes.POINTER(ctypes.c_ubyte)), len(data))


def item_bytes(it):
    return ctypes.string_at(it.data, it.len) if it.len else b""


def algorithm_id(oid, parameters=None):
    """AlgorithmID_new_from_SECAlgorithmID over OID content octets (or a dotted
    string) and DER parameters (None: a null item)."""
    if isinstance(oid, str):
        oid = oid_content(oid)
    keep = []
    alg = SECAlgorithmID(item(oid, keep), item(parameters, keep))
    return module().AlgorithmID_new_from_SECAlgorithmID(ctypes.byref(alg))


def algorithm_id_from_der(der):
    """An AlgorithmID from an encoded AlgorithmIdentifier."""
    oid, params = split_algorithm_identifier(der)
    return algorithm_id(oid, params)


def signed_data(der):
    keep = []
    it = item(der, keep)
    return module().SignedData_new_from_SECItem(ctypes.byref(it))


def quick_der_decode(template_name, der):
    """Decodes der with one of the module's exported templates into a
    PBEParamRecord; the record's fields as bytes, or None when NSS refuses."""
    tmpl = ctypes.c_void_p.in_dll(module(), template_name)  # the symbol itself, not a pointer
    util = nssutil()
    arena = util.PORT_NewArena_Util(2048)
    keep = []
    src = item(der, keep)
    record = PBEParamRecord()
    try:
        rv = util.SEC_QuickDERDecodeItem_Util(arena, ctypes.byref(record), ctypes.addressof(tmpl),
                                              ctypes.byref(src))
        if rv != 0:
            return None
        return {
            "salt": item_bytes(record.salt),
            "iteration_count": item_bytes(record.iteration_count),
            "key_length": item_bytes(record.key_length),
            "cipher_alg": (item_bytes(record.cipher_alg.algorithm),
                           item_bytes(record.cipher_alg.parameters)),
            "kdf_alg": (item_bytes(record.kdf_alg.algorithm), item_bytes(record.kdf_alg.parameters)),
        }
    finally:
        util.PORT_FreeArena_Util(arena, 0)


def template_entries(name):
    """The entries of an exported template up to (not including) its terminator."""
    base = ctypes.addressof(ctypes.c_void_p.in_dll(module(), name))
    entries = []
    for i in range(16):
        e = SEC_ASN1Template.from_address(base + i * ctypes.sizeof(SEC_ASN1Template))
        if (e.kind, e.offset, e.sub, e.size) == (0, 0, None, 0):
            return entries
        entries.append((e.kind, e.offset, e.sub, e.size))
    raise AssertionError(f"{name} has no terminator")


# ------------------------------------------------------------------ DER


tlv = der_tlv


def seq(*parts):
    return tlv(0x30, b"".join(parts))


def integer(value):
    return tlv(0x02, value.to_bytes(max(1, (value.bit_length() + 8) // 8), "big", signed=True))


def octet_string(data):
    return tlv(0x04, data)


NULL = b"\x05\x00"


def oid_content(dotted):
    arcs = [int(a) for a in dotted.split(".")]
    out = bytearray()
    for arc in [40 * arcs[0] + arcs[1], *arcs[2:]]:
        chunk = [arc & 0x7F]
        arc >>= 7
        while arc:
            chunk.append(0x80 | (arc & 0x7F))
            arc >>= 7
        out += bytes(reversed(chunk))
    return bytes(out)


def oid(dotted):
    return tlv(0x06, oid_content(dotted))


def algorithm_identifier(dotted, parameters=None):
    return seq(oid(dotted), parameters or b"")


def read_tlv(data, pos=0):
    """(tag, content, end) of the element at pos."""
    tag = data[pos]
    n = data[pos + 1]
    pos += 2
    if n & 0x80:
        count = n & 0x7F
        n = int.from_bytes(data[pos:pos + count], "big")
        pos += count
    return tag, data[pos:pos + n], pos + n


def children(content):
    """The encoded elements of a constructed element's content."""
    out, pos = [], 0
    while pos < len(content):
        _, _, end = read_tlv(content, pos)
        out.append(content[pos:end])
        pos = end
    return out


def split_algorithm_identifier(der):
    """(OID content octets, encoded parameters or None) of an AlgorithmIdentifier."""
    tag, content, _ = read_tlv(der)
    assert tag == 0x30
    parts = children(content)
    return read_tlv(parts[0])[1], (parts[1] if len(parts) > 1 else None)


# ------------------------------------------------------------------ C heap


class _MallInfo2(ctypes.Structure):
    _fields_ = [(n, ctypes.c_size_t) for n in ("arena", "ordblks", "smblks", "hblks", "hblkhd",
                                                "usmblks", "fsmblks", "uordblks", "fordblks",
                                                "keepcost")]


def c_heap_in_use():
    """Octets glibc's malloc has handed out and not had back, or None when the
    process allocates through something else (a sanitizer, say)."""
    libc = ctypes.CDLL(None)
    if not hasattr(libc, "mallinfo2"):
        return None
    libc.mallinfo2.restype = _MallInfo2
    libc.malloc.restype = ctypes.c_void_p
    libc.malloc.argtypes = [ctypes.c_size_t]
    libc.free.argtypes = [ctypes.c_void_p]
    before = libc.mallinfo2().uordblks
    blocks = [libc.malloc(4096) for _ in range(256)]
    seen = libc.mallinfo2().uordblks - before
    for b in blocks:
        libc.free(b)
    if seen < 256 * 4096:
        return None
    return libc.mallinfo2().uordblks
