"""The fuzz targets: pkwrap's decoders fed arbitrary octets.

Each target takes the input as bytes, decodes it with one of pkwrap's
decoders and then touches everything the result offers: every attribute
(recursively, into the objects they return), format_lines() and str().
A decoder may refuse its input with the exceptions in EXPECTED; anything
else escaping a target, and any sanitizer report, is a finding.

Targets whose decoder is not in this build of pkwrap (CRLs, PKCS #12 on a
branch without them) are left out of TARGETS' available() list.
"""

import ctypes
import io
import os
import types

import pkwrap
from pkwrap.error import NSPRError

# What a decoder may answer to input that is not what it decodes.
EXPECTED = (NSPRError, ValueError)
PKCS12_PASSWORD = "password"

# The kinds a SecItem made by pkwrap's C side may have (src/items/sec_item.h); each
# selects another str() rendering.
SECITEM_KINDS = (0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 15)

REPR_KINDS = ("AsObject", "AsString", "AsTypeString", "AsTypeEnum", "AsLabeledString",
              "AsEnum", "AsEnumName", "AsEnumDescription", "AsIndex", "AsDottedDecimal")

# Where attributes are followed no further: enough to reach a certificate's
# extensions' values and a name's AVAs.
MAX_DEPTH = 5
MAX_ITEMS = 64

# Methods that take no argument and only read or render, by type name.
READERS = {
    "Certificate": ("find_kea_type", "make_ca_nickname", "is_ca_cert", "check_valid_times"),
    "SecItem": ("get_integer", "get_oid_sequence", "der_to_hex"),
    "GeneralName": ("get_name",),
    "AuthKeyID": ("get_general_names",),
    "CRLDistributionPoint": ("get_general_names", "get_reasons"),
}


def _pkwrap_object(value) -> bool:
    return type(value).__module__ in ("pkwrap", "pkwrap.pkwrap")


def attempt(function, *args, **kwargs):
    """function(*args, **kwargs), or None when it refuses with EXPECTED."""
    try:
        return function(*args, **kwargs)
    except EXPECTED:
        return None


def exercise(obj, depth: int = 0) -> None:
    """Every attribute of obj and what it holds, its rendering and str().
    Each step may refuse on its own (an object decoded lazily may find its
    content bad only when rendered); the next is tried all the same."""
    if isinstance(obj, (tuple, list)):
        for value in obj[:MAX_ITEMS]:
            exercise(value, depth)
        return
    if not _pkwrap_object(obj):
        return
    attempt(str, obj)
    attempt(repr, obj)
    cls = type(obj)
    if hasattr(obj, "format_lines"):
        attempt(obj.format_lines)
        attempt(obj.format_lines, level=3)
    for name in READERS.get(cls.__name__, ()):
        attempt(getattr(obj, name))
    if isinstance(obj, pkwrap.SecItem):
        # The items a decoder hands out are rendered as DER too: most of
        # them are DER elements, and the others must be refused cleanly.
        attempt(pkwrap.der_universal_secitem_fmt_lines, obj)
    if depth >= MAX_DEPTH:
        return
    for klass in cls.__mro__:
        for name, attr in vars(klass).items():
            if isinstance(attr, (types.GetSetDescriptorType, types.MemberDescriptorType)) \
                    and not name.startswith("__"):
                try:
                    value = getattr(obj, name)
                except (AttributeError, *EXPECTED):
                    # PublicKey.rsa of a DSA key, and the like
                    continue
                exercise(value, depth + 1)
    if hasattr(cls, "__len__") and hasattr(cls, "__getitem__") and not isinstance(obj, pkwrap.SecItem):
        for index in range(min(len(obj), MAX_ITEMS)):
            exercise(obj[index], depth + 1)
    if isinstance(obj, pkwrap.CertificateExtension):
        _extension_value(obj)


def _extension_value(extension) -> None:
    """An extension's value through the decoder its OID names."""
    decoder = _EXTENSION_BY_TAG.get(extension.oid_tag)
    if decoder is not None:
        _decode_extension(decoder, extension.value)


# ---------------------------------------------------------------------------
# Targets


def fuzz_der(data: bytes) -> None:
    """der_universal_secitem_fmt_lines and str() of a plain SecItem."""
    item = pkwrap.SecItem(data)
    for octets_per_line, separator in ((16, ":"), (0, None), (1, "")):
        try:
            pkwrap.der_universal_secitem_fmt_lines(item, 2, octets_per_line, separator)
        except EXPECTED:
            pass
    for render in (str, lambda i: i.format_lines(), lambda i: i.der_to_hex(8),
                   lambda i: i.get_oid_sequence(), lambda i: i.get_integer()):
        try:
            render(item)
        except EXPECTED:
            pass


class _SECItem(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("data", ctypes.c_void_p), ("len", ctypes.c_uint)]


_SECITEM_NEW = None


def _secitem_of_kind(data: bytes, kind: int):
    """A SecItem made as pkwrap's C side makes them (the _C_API capsule's
    SecItem_new_from_SECItem), so that it carries kind."""
    global _SECITEM_NEW
    if _SECITEM_NEW is None:
        get_pointer = ctypes.pythonapi.PyCapsule_GetPointer
        get_pointer.restype = ctypes.c_void_p
        get_pointer.argtypes = [ctypes.py_object, ctypes.c_char_p]
        table = ctypes.cast(get_pointer(pkwrap._C_API, b"_C_API"),
                            ctypes.POINTER(ctypes.c_void_p))
        functype = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.POINTER(_SECItem), ctypes.c_int)
        _SECITEM_NEW = functype(table[7])  # PKWRAP_CAPI_SecItem_new_from_SECItem
    buffer = ctypes.create_string_buffer(data, len(data))
    item = _SECItem(0, ctypes.addressof(buffer), len(data))
    return _SECITEM_NEW(ctypes.byref(item), kind)


def fuzz_secitem_kinds(data: bytes) -> None:
    """str() of a SecItem of the kind the first octet picks."""
    if not data:
        return
    kind = SECITEM_KINDS[data[0] % len(SECITEM_KINDS)]
    item = _secitem_of_kind(data[1:], kind)
    try:
        str(item)
    except EXPECTED:
        pass


def _each_repr_kind(decode):
    """decode(item, kind) for every representation kind; one the decoder
    does not offer is refused (ValueError) without stopping the others."""
    return lambda item: [attempt(decode, item, getattr(pkwrap, kind)) for kind in REPR_KINDS]


# The extension-value decoders, each (name, call on a SecItem).
EXTENSION_DECODERS = (
    ("BasicConstraints", lambda item: pkwrap.BasicConstraints(item)),
    ("AuthKeyID", lambda item: pkwrap.AuthKeyID(item)),
    ("CRLDistributionPts", lambda item: pkwrap.CRLDistributionPts(item)),
    ("AuthorityInfoAccesses", lambda item: pkwrap.AuthorityInfoAccesses(item)),
    ("GeneralName", lambda item: pkwrap.GeneralName(item)),
    ("x509_alt_name", _each_repr_kind(lambda item, kind: pkwrap.x509_alt_name(item, kind))),
    ("x509_ext_key_usage", _each_repr_kind(lambda item, kind: pkwrap.x509_ext_key_usage(item, kind))),
    ("x509_key_usage", _each_repr_kind(lambda item, kind: pkwrap.x509_key_usage(item, kind))),
    ("x509_cert_type", _each_repr_kind(lambda item, kind: pkwrap.x509_cert_type(item, kind))),
    ("get_oid_sequence", _each_repr_kind(lambda item, kind: item.get_oid_sequence(kind))),
)
_EXTENSION_BY_TAG = {}


def _decode_extension(decoder, item) -> None:
    result = attempt(decoder, item)
    if result is not None:
        exercise(result, 1)


def fuzz_extensions(data: bytes) -> None:
    """An extension value through the decoder the first octet picks."""
    if not data:
        return
    _, decoder = EXTENSION_DECODERS[data[0] % len(EXTENSION_DECODERS)]
    _decode_extension(decoder, pkwrap.SecItem(data[1:]))


def _text(data: bytes) -> str:
    return data.decode("utf-8", "replace")


def fuzz_dn(data: bytes) -> None:
    """DN(text), then all of it."""
    try:
        dn = pkwrap.DN(_text(data))
    except EXPECTED:
        return
    exercise(dn)
    for key in ("cn", "2.5.4.10", "OID.2.5.4.6"):
        try:
            dn[key]
        except (KeyError, *EXPECTED):
            pass


def fuzz_certificate(data: bytes) -> None:
    """Certificate(der), every attribute, every extension, str()."""
    try:
        cert = pkwrap.Certificate(data)
    except EXPECTED:
        return
    exercise(cert)
    for tag in _EXTENSION_BY_TAG:
        try:
            cert.get_extension(tag)
        except (KeyError, *EXPECTED):
            pass
    cert.verify_hostname("www.example.com")


def _der(tag: int, content: bytes) -> bytes:
    n = len(content)
    length = bytes([n]) if n < 0x80 else bytes([0x80 | ((n.bit_length() + 7) // 8)]) + \
        n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([tag]) + length + content


class _RequestSigner:
    """Signs request bodies with one EC key.  NSS checks a request's
    signature before pkwrap sees any of it, so a mutated request is almost
    always refused there; this lets the fuzzer vary the subject and the
    attributes of requests that pass."""

    ECDSA_SHA256 = bytes.fromhex("300a06082a8648ce3d040302")

    def __init__(self):
        from cryptography.hazmat.primitives import hashes, serialization
        from cryptography.hazmat.primitives.asymmetric import ec

        self.key = ec.generate_private_key(ec.SECP256R1())
        self.spki = self.key.public_key().public_bytes(
            serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)
        self.algorithm = ec.ECDSA(hashes.SHA256())

    def request(self, subject: bytes, attributes: bytes) -> bytes:
        body = _der(0x30, b"\x02\x01\x00" + subject + self.spki + attributes)
        signature = self.key.sign(body, self.algorithm)
        return _der(0x30, body + self.ECDSA_SHA256 + _der(0x03, b"\x00" + signature))


_SIGNER = None


def signed_request_input(subject: bytes, attributes: bytes) -> bytes:
    """The csr target's input for a request re-signed around subject and
    attributes (both DER, the attributes with their [0] tag)."""
    return b"\x01" + len(subject).to_bytes(2, "big") + subject + attributes


def fuzz_csr(data: bytes) -> None:
    """CertificateRequest(der), every attribute, str().  An input whose
    first octet is odd holds a subject and attributes to sign (see
    signed_request_input); any other is the request's DER itself."""
    global _SIGNER
    if data[:1] and data[0] & 1:
        if _SIGNER is None:
            _SIGNER = _RequestSigner()
        split = 3 + int.from_bytes(data[1:3], "big")
        data = _SIGNER.request(data[3:split], data[split:])
    try:
        request = pkwrap.CertificateRequest(data)
    except EXPECTED:
        return
    exercise(request)


def request_parts(der: bytes):
    """(subject, attributes) of a DER certificate request, for seeds."""
    _, start, end = _element(der, 0)
    _, info_start, info_end = _element(der, start)
    fields = list(_children(der, info_start, info_end))
    subject = der[fields[1][3]:fields[1][2]]
    attributes = der[fields[3][3]:fields[3][2]] if len(fields) > 3 else b""
    return subject, attributes


def fuzz_base64(data: bytes) -> None:
    """base64_to_binary and SecItem(text, ascii=True) (PEM or bare base64)."""
    text = _text(data)
    for decode in (pkwrap.base64_to_binary, lambda t: pkwrap.SecItem(t, ascii=True)):
        try:
            item = decode(text)
        except EXPECTED:
            continue
        attempt(str, item)  # a DER string in bad UTF-8 is refused
        item.to_base64()
    try:
        pkwrap.read_der_from_file(io.BytesIO(data), ascii=True)
    except EXPECTED:
        pass


def fuzz_hex(data: bytes) -> None:
    """read_hex with separators the first octet picks."""
    if not data:
        return
    separators = (" ,:\t\n", ":", "", " ", "-", "\u00e9")[data[0] % 6]
    try:
        octets = pkwrap.read_hex(_text(data[1:]), separators)
    except EXPECTED:
        return
    pkwrap.data_to_hex(octets, 16, separators[:1] or None)


def fuzz_crl(data: bytes) -> None:
    """decode_der_crl, every attribute, str()."""
    try:
        crl = pkwrap.decode_der_crl(pkwrap.SecItem(data))
    except EXPECTED:
        return
    exercise(crl)


def fuzz_pkcs12(data: bytes) -> None:
    """PKCS12Decoder over a file, its items, str()."""
    try:
        decoder = pkwrap.PKCS12Decoder(io.BytesIO(data), PKCS12_PASSWORD)
    except EXPECTED:
        return
    exercise(decoder)  # its items too, through len() and indexing


# ---------------------------------------------------------------------------
# TLS: pkwrap.ssl's two ends over memory BIOs

# The input's first octet: the low two bits pick the end that is fed (and
# how), the rest how the input is cut into writes (0: all at once).
TLS_MODES = ("server", "client", "after_handshake")
TLS_PIECES = (0, 1, 5, 64, 512, 4096)
_tls: dict = {}


def tls_setup() -> None:
    """A throwaway ECDSA certificate for "localhost" (openssl), a server
    context serving it and a client context that does not verify it:
    the target is the record and handshake layers, not verification."""
    import ssl
    import subprocess
    import tempfile

    import pkwrap.ssl as nssl

    directory = tempfile.mkdtemp(prefix="pkwrap-fuzz-tls-")
    cert, key = f"{directory}/cert.pem", f"{directory}/key.pem"
    # openssl must not load the sanitizer runtime preloaded for this process
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:P-256", "-nodes", "-keyout", key, "-out", cert,
                    "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost",
                    "-days", "30"], check=True, capture_output=True, env=env)
    server = nssl.Context(nssl.PROTOCOL_TLS_SERVER)
    server.load_cert_chain(cert, key)
    server.set_alpn_protocols(["h2", "http/1.1"])
    client = nssl.Context(nssl.PROTOCOL_TLS_CLIENT)
    client.check_hostname = False
    client.verify_mode = ssl.CERT_NONE
    client.set_alpn_protocols(["h2"])
    _tls.update(server=server, client=client)


def _pieces(data: bytes, size: int):
    if size == 0:
        yield data
        return
    for start in range(0, len(data), size):
        yield data[start:start + size]


def _drive(end, incoming, outgoing, data: bytes, size: int, done: bool) -> None:
    """data into end, piece by piece, each followed by what end does with
    it: the handshake (unless done), then reads; the end of the input last."""
    import ssl

    for piece in _pieces(data, size):
        incoming.write(piece)
        try:
            if not done:
                end.do_handshake()
                done = True
            end.read(16384)
        except ssl.SSLWantReadError:
            pass
        except ssl.SSLError:
            return
        outgoing.read()
    incoming.write_eof()
    try:
        if not done:
            end.do_handshake()
        end.read(16384)
    except ssl.SSLError:
        return


def _connected_pair():
    """A client and a server that completed a handshake over memory BIOs."""
    import ssl

    c_in, c_out, s_in, s_out = (ssl.MemoryBIO() for _ in range(4))
    client = _tls["client"].wrap_bio(c_in, c_out, server_hostname="localhost")
    server = _tls["server"].wrap_bio(s_in, s_out, server_side=True)
    done: set = set()
    while len(done) < 2:
        for name, end in (("client", client), ("server", server)):
            if name not in done:
                try:
                    end.do_handshake()
                    done.add(name)
                except ssl.SSLWantReadError:
                    pass
        moved = c_out.pending + s_out.pending
        s_in.write(c_out.read())
        c_in.write(s_out.read())
        if not moved and len(done) < 2:
            raise RuntimeError("the in-memory handshake stalled")
    return client, c_in, c_out


def fuzz_tls(data: bytes) -> None:
    """Octets a peer might send, into pkwrap.ssl's server (as a client's
    first flight), its client (as the answer to its ClientHello) or a
    client after a completed handshake (as records): every refusal must
    be an ssl.SSLError."""
    import ssl

    if not data:
        return
    mode = TLS_MODES[(data[0] & 3) % len(TLS_MODES)]
    size = TLS_PIECES[(data[0] >> 2) % len(TLS_PIECES)]
    data = data[1:]
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    if mode == "server":
        end = _tls["server"].wrap_bio(incoming, outgoing, server_side=True)
    elif mode == "client":
        end = _tls["client"].wrap_bio(incoming, outgoing, server_hostname="localhost")
        try:
            end.do_handshake()  # the ClientHello, which no one reads
        except ssl.SSLWantReadError:
            pass
        outgoing.read()
    else:
        end, incoming, outgoing = _connected_pair()
    _drive(end, incoming, outgoing, data, size, done=mode == "after_handshake")


def tls_client_hello() -> bytes:
    """The standard library's ClientHello (SNI and ALPN), for seeds."""
    import ssl

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    context.set_alpn_protocols(["h2", "http/1.1"])
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    end = context.wrap_bio(incoming, outgoing, server_hostname="localhost")
    try:
        end.do_handshake()
    except ssl.SSLWantReadError:
        pass
    return outgoing.read()


def tls_server_flight(cert: str, key: str, version) -> bytes:
    """A standard-library server's answer to its own client's ClientHello
    in version, for seeds (the fuzzed client's random differs, so the
    handshake fails late, past the parsing of every message)."""
    import ssl

    server = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    server.load_cert_chain(cert, key)
    server.minimum_version = server.maximum_version = version
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    end = server.wrap_bio(incoming, outgoing, server_side=True)
    incoming.write(tls_client_hello())
    try:
        end.do_handshake()
    except ssl.SSLWantReadError:
        pass
    return outgoing.read()


# target name -> (function, the pkwrap name it needs)
TARGETS = {
    "der": (fuzz_der, "der_universal_secitem_fmt_lines"),
    "secitem_kinds": (fuzz_secitem_kinds, "_C_API"),
    "extensions": (fuzz_extensions, "BasicConstraints"),
    "dn": (fuzz_dn, "DN"),
    "certificate": (fuzz_certificate, "Certificate"),
    "csr": (fuzz_csr, "CertificateRequest"),
    "base64": (fuzz_base64, "base64_to_binary"),
    "hex": (fuzz_hex, "read_hex"),
    "crl": (fuzz_crl, "decode_der_crl"),
    "pkcs12": (fuzz_pkcs12, "PKCS12Decoder"),
    "tls": (fuzz_tls, "pkwrap.ssl"),
}


def _has(needs: str) -> bool:
    """Whether this build has what a target needs: a name of pkwrap, or a
    sibling module that imports."""
    if not needs.startswith("pkwrap."):
        return hasattr(pkwrap, needs)
    import importlib

    try:
        importlib.import_module(needs)
    except (ImportError, AttributeError):
        return False
    return True


def available() -> list:
    """The targets this build of pkwrap has the decoders for."""
    return [name for name, (_, needs) in TARGETS.items() if _has(needs)]


def setup() -> None:
    """NSS up (no database), and the extension decoders by OID tag."""
    if not pkwrap.nss_is_initialized():
        pkwrap.nss_init_nodb()
    decoders = dict(EXTENSION_DECODERS)
    for tag, name in (("SEC_OID_X509_BASIC_CONSTRAINTS", "BasicConstraints"),
                      ("SEC_OID_X509_AUTH_KEY_ID", "AuthKeyID"),
                      ("SEC_OID_X509_CRL_DIST_POINTS", "CRLDistributionPts"),
                      ("SEC_OID_X509_AUTH_INFO_ACCESS", "AuthorityInfoAccesses"),
                      ("SEC_OID_X509_SUBJECT_ALT_NAME", "x509_alt_name"),
                      ("SEC_OID_X509_ISSUER_ALT_NAME", "x509_alt_name"),
                      ("SEC_OID_X509_EXT_KEY_USAGE", "x509_ext_key_usage"),
                      ("SEC_OID_X509_KEY_USAGE", "x509_key_usage"),
                      ("SEC_OID_NS_CERT_EXT_CERT_TYPE", "x509_cert_type")):
        _EXTENSION_BY_TAG[getattr(pkwrap, tag)] = decoders[name]
    if _has("pkwrap.ssl"):
        tls_setup()


# ---------------------------------------------------------------------------
# For the seed corpus: the raw extension values a certificate carries.

def _element(data: bytes, offset: int):
    """(tag, content start, end) of the DER element at offset."""
    tag, length, start = data[offset], data[offset + 1], offset + 2
    if length & 0x80:
        count = length & 0x7F
        length = int.from_bytes(data[start:start + count], "big")
        start += count
    return tag, start, start + length


def _children(data: bytes, start: int, end: int):
    """(tag, content start, end, element start) of each element in start..end."""
    while start < end:
        element = _element(data, start)
        yield (*element, start)
        start = element[2]


def extension_values(der: bytes) -> list:
    """The value octets of each extension of a DER certificate."""
    _, start, end = _element(der, 0)
    _, tbs_start, tbs_end, _ = next(_children(der, start, end))
    values = []
    for tag, start, end, _ in _children(der, tbs_start, tbs_end):
        if tag == 0xA3:
            _, seq_start, seq_end = _element(der, start)
            for _, ext_start, ext_end, _ in _children(der, seq_start, seq_end):
                _, value_start, value_end, _ = list(_children(der, ext_start, ext_end))[-1]
                values.append(der[value_start:value_end])
    return values
