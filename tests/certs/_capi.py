"""ctypes access to the extension constructors that only C code can call.

The module is loaded with ctypes.PyDLL, so the GIL stays held across each
call and Python errors raised inside come back as exceptions.  The DER
helpers pull raw extensions out of certificates, so that tests feed the
decoders the octets a certificate carries, not a re-encoding.
"""

import ctypes
import ctypes.util
import functools

import helpers

EXPORTED = (
    "CertificateExtension_new_from_CERTCertExtension",
    "BasicConstraints_new_from_SECItem",
    "AuthKeyID_new_from_SECItem",
    "AuthKeyID_new_from_CERTAuthKeyID",
    "CRLDistributionPts_new_from_SECItem",
    "CRLDistributionPt_new_from_CRLDistributionPoint",
    "CRLDistributionPt_format_lines",
    "AuthorityInfoAccesses_new_from_SECItem",
)


class SECItem(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("data", ctypes.c_void_p), ("len", ctypes.c_uint)]


class CERTCertExtension(ctypes.Structure):
    _fields_ = [("id", SECItem), ("critical", SECItem), ("value", SECItem)]


class CERTCrlDistributionPoints(ctypes.Structure):
    _fields_ = [("distPoints", ctypes.POINTER(ctypes.c_void_p))]


class Octets:
    """A SECItem over a private copy of data, valid while this object lives."""

    def __init__(self, data: bytes):
        self.buffer = ctypes.create_string_buffer(data, len(data)) if data else None
        address = ctypes.addressof(self.buffer) if data else None
        self.item = SECItem(0, address, len(data))


# Loaded once (helpers caches it): each ctypes library object makes a class
# of its own for its functions, which a leak check repeating a call counts.
module_library = helpers.pkwrap_library


def missing_exports():
    lib = module_library()
    return [name for name in EXPORTED if not hasattr(lib, name)]


@functools.cache
def _constructor(name, argtype):
    # lib[name] is a function object of its own: its argtypes are this use's alone.
    function = module_library()[name]
    function.restype = ctypes.py_object
    function.argtypes = [argtype]
    return function


def _from_secitem(name):
    function = _constructor(name, ctypes.POINTER(SECItem))

    def make(data):
        if data is None:
            return function(None)
        octets = Octets(data)
        return function(ctypes.byref(octets.item))

    return make


basic_constraints = _from_secitem("BasicConstraints_new_from_SECItem")
auth_key_id = _from_secitem("AuthKeyID_new_from_SECItem")
crl_distribution_pts = _from_secitem("CRLDistributionPts_new_from_SECItem")
authority_info_accesses = _from_secitem("AuthorityInfoAccesses_new_from_SECItem")


def certificate_extension(oid: bytes, value: bytes, critical: bytes = b""):
    """CertificateExtension_new_from_CERTCertExtension over the three items.

    oid holds the OID's content octets (no tag, no length), as NSS keeps it;
    critical the BOOLEAN's content octet, empty when the field is absent.
    """
    function = _constructor("CertificateExtension_new_from_CERTCertExtension",
                            ctypes.POINTER(CERTCertExtension))
    if oid is None:
        return function(None)
    parts = [Octets(oid), Octets(critical), Octets(value)]
    return certificate_extension_from_items(*(part.item for part in parts))


def certificate_extension_from_items(oid: SECItem, critical: SECItem, value: SECItem):
    """CertificateExtension_new_from_CERTCertExtension over three SECItems as given."""
    function = _constructor("CertificateExtension_new_from_CERTCertExtension",
                            ctypes.POINTER(CERTCertExtension))
    return function(ctypes.byref(CERTCertExtension(oid, critical, value)))


def crl_distribution_pt_format_lines(point, *args):
    function = module_library().CRLDistributionPt_format_lines
    function.restype = ctypes.py_object
    function.argtypes = [ctypes.py_object, ctypes.py_object, ctypes.c_void_p]
    return function(point, tuple(args), None)


# ---------------------------------------------------------------------------
# NSS's own decoders, for the constructors that copy decoded NSS records

class Nss:
    def __init__(self):
        lib = ctypes.CDLL(ctypes.util.find_library("nss3"))
        lib.PORT_NewArena.restype = ctypes.c_void_p
        lib.PORT_NewArena.argtypes = [ctypes.c_ulong]
        lib.PORT_FreeArena.argtypes = [ctypes.c_void_p, ctypes.c_int]
        lib.CERT_DecodeAuthKeyID.restype = ctypes.c_void_p
        lib.CERT_DecodeAuthKeyID.argtypes = [ctypes.c_void_p, ctypes.POINTER(SECItem)]
        lib.CERT_DecodeCRLDistributionPoints.restype = ctypes.POINTER(CERTCrlDistributionPoints)
        lib.CERT_DecodeCRLDistributionPoints.argtypes = [ctypes.c_void_p, ctypes.POINTER(SECItem)]
        self.lib = lib

    def decoded_auth_key_id(self, arena, value: bytes):
        octets = Octets(value)
        return self.lib.CERT_DecodeAuthKeyID(arena, ctypes.byref(octets.item))

    def decoded_crl_points(self, arena, value: bytes):
        """The CRLDistributionPoint pointers NSS decodes from value."""
        octets = Octets(value)
        decoded = self.lib.CERT_DecodeCRLDistributionPoints(arena, ctypes.byref(octets.item))
        points = []
        array = decoded.contents.distPoints
        while array[len(points)]:
            points.append(array[len(points)])
        return points


def auth_key_id_from_record(record):
    return _constructor("AuthKeyID_new_from_CERTAuthKeyID", ctypes.c_void_p)(record)


def crl_point_from_record(record):
    return _constructor("CRLDistributionPt_new_from_CRLDistributionPoint", ctypes.c_void_p)(record)


# ---------------------------------------------------------------------------
# DER: the raw extensions of a certificate

def der_element(data: bytes, offset: int = 0):
    """(tag, content start, end) of the DER element at offset."""
    tag = data[offset]
    length = data[offset + 1]
    start = offset + 2
    if length & 0x80:
        count = length & 0x7F
        length = int.from_bytes(data[start:start + count], "big")
        start += count
    return tag, start, start + length


def der_children(data: bytes, start: int, end: int):
    while start < end:
        element = der_element(data, start)
        yield element
        start = element[2]


def certificate_extensions(der: bytes):
    """(oid octets, critical octets, value octets) of each extension, in order."""
    _, cert_start, cert_end = der_element(der)
    _, tbs_start, tbs_end = next(der_children(der, cert_start, cert_end))
    for tag, start, end in der_children(der, tbs_start, tbs_end):
        if tag != 0xA3:
            continue
        _, seq_start, seq_end = der_element(der, start)
        for _, ext_start, ext_end in der_children(der, seq_start, seq_end):
            fields = list(der_children(der, ext_start, ext_end))
            oid = der[fields[0][1]:fields[0][2]]
            critical = der[fields[1][1]:fields[1][2]] if len(fields) == 3 else b""
            value = der[fields[-1][1]:fields[-1][2]]
            yield oid, critical, value
    return


def oid_octets(dotted: str) -> bytes:
    """The content octets of an OBJECT IDENTIFIER."""
    arcs = [int(arc) for arc in dotted.split(".")]
    out = bytearray()
    for arc in [arcs[0] * 40 + arcs[1], *arcs[2:]]:
        chunk = [arc & 0x7F]
        arc >>= 7
        while arc:
            chunk.append(0x80 | (arc & 0x7F))
            arc >>= 7
        out.extend(reversed(chunk))
    return bytes(out)
