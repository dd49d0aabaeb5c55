"""Memory-growth check over the whole module.

Every constructor, accessor, renderer and error path of pkwrap is repeated
in batches; a leak makes the memory in use grow by about as much in every
batch, while caches and free lists grow once and stop.  Two counters are
watched per operation:

- the C heap in use (glibc's mallinfo2), which sees NSS's and NSPR's
  allocations as well as pkwrap's;
- tracemalloc's traced memory, which sees Python objects.

The measuring is the tests' own (tests/leakcheck.py, which gives the one
threshold and why): an operation fails when either counter grew in every
one of the measured batches by more than leakcheck.THRESHOLD octets per
call.  A few NSS calls keep memory of
NSS's own on every call, in a plain C program as well; for the operations
that make them, the same NSS calls are made through ctypes beside each
batch and their growth is subtracted (NSS_BASELINES).  The process's
resident set is reported after each pass over the other operations, and
the run fails when it kept growing over the measured passes.

The objects come from the same fixtures the tests build: an NSS database
with a password made with certutil, certificates with rich extensions made
with certutil and OpenSSL, a certificate request, and whatever else the
module can make on its own.  Accessors are found by walking each type's
attributes, so that a new attribute is checked without being listed here;
a new group of operations (connections, say) is a function returning
(name, callable, expected exception) triples, called from operations().

Usage: python scripts/leak_check.py [--calls N] [--batches B] [-k SUBSTRING]
"""

from __future__ import annotations

import argparse
import ctypes
import ctypes.util
import gc
import io
import os
import subprocess
import sys
import tempfile
import time
import tracemalloc
from pathlib import Path
from typing import Any, Callable

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests"))

import leakcheck  # noqa: E402  (the measuring, shared with the tests)
import pkwrap  # noqa: E402
import shared_fixtures  # noqa: E402  (fixture builders shared with the tests)

_libc = ctypes.CDLL(None)


def resident_kib() -> int:
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") // 1024


# --------------------------------------------------------------------------
# What to call
# --------------------------------------------------------------------------

Operation = tuple[str, Callable[[], Any], type[BaseException] | tuple[type[BaseException], ...] | None]


def calls_on(label: str, obj: Any, seen: set, found: list[tuple[str, Any]]) -> list[Operation]:
    """The accessors and renderers of obj, by walking its type; pkwrap objects
    they return are collected into found, once per type, to be walked too."""
    ops: list[Operation] = []
    cls = type(obj)
    for klass in cls.__mro__:
        if klass.__module__ != "pkwrap.pkwrap":
            continue
        for name, attr in vars(klass).items():
            if name.startswith("_"):
                continue
            if type(attr).__name__ in ("getset_descriptor", "member_descriptor"):
                def get(obj=obj, name=name):
                    return getattr(obj, name)
                ops.append((f"{label}.{name}", get, _tolerated(obj, name)))
                _collect(getattr_or_none(obj, name), f"{label}.{name}", seen, found)
    if hasattr(obj, "format_lines"):
        ops.append((f"{label}.format_lines()", lambda: obj.format_lines(), None))
        ops.append((f"{label}.format(1)", lambda: obj.format(1), None))
        ops.append((f"str({label})", lambda: str(obj), None))
    ops.append((f"repr({label})", lambda: repr(obj), None))
    if hasattr(cls, "__len__") and hasattr(cls, "__getitem__"):
        ops.append((f"list({label})", lambda: [obj[i] for i in range(len(obj))], None))
        ops.append((f"{label}[len]", lambda: obj[len(obj)], IndexError))
        for i in range(min(len(obj), 3)):
            _collect(obj[i], f"{label}[{i}]", seen, found)
    return ops


def getattr_or_none(obj, name):
    try:
        return getattr(obj, name)
    except Exception:
        return None


def _tolerated(obj, name):
    """An attribute that raises for this object is checked on its error path."""
    try:
        getattr(obj, name)
    except Exception as e:  # noqa: BLE001
        return type(e)
    return None


def _collect(value, label, seen, found):
    values = value if isinstance(value, (tuple, list)) else (value,)
    for v in values[:3]:
        t = type(v)
        if t.__module__ == "pkwrap.pkwrap" and t not in seen:
            seen.add(t)
            found.append((label, v))


def walk(roots: list[tuple[str, Any]]) -> list[Operation]:
    """Calls on each root and, breadth first, on one object of every pkwrap
    type reachable from them."""
    seen = {type(obj) for _, obj in roots}
    queue = list(roots)
    ops: list[Operation] = []
    while queue:
        label, obj = queue.pop(0)
        ops.extend(calls_on(label, obj, seen, queue))
    return ops


def build_fixtures(directory: Path) -> dict:
    db = shared_fixtures.make_db(_mkdir(directory / "pw"), shared_fixtures.PASSWORD)
    openssl = shared_fixtures.make_openssl_certs(_mkdir(directory / "openssl"))
    for name, cert in openssl.items():
        db.certutil("-A", "-n", name, "-t", "CT,C,C" if name == "openssl-ca" else ",,",
                    "-a", "-i", cert.pem)
        db.certs[name] = cert.der
    csr = directory / "request.der"
    shared_fixtures.run_tool(
        "certutil", "-R", "-d", db.name, "-f", db.password_file, "-z", directory / "pw" / "noise.bin",
        "-s", "CN=request.example.com,O=Test Org", "-o", csr, "--extSAN", "dns:request.example.com",
        "--keyUsage", "digitalSignature")
    return {"db": db, "openssl": openssl, "csr": csr.read_bytes()}


def _mkdir(path: Path) -> Path:
    path.mkdir(parents=True)
    return path


def operations(fx: dict) -> list[Operation]:
    db = fx["db"]
    certs = {name: pkwrap.Certificate(pkwrap.SecItem(der)) for name, der in db.certs.items()}
    certdb = pkwrap.get_default_certdb()
    slot = pkwrap.get_internal_key_slot()
    csr = pkwrap.CertificateRequest(pkwrap.SecItem(fx["csr"]))
    sym_key = slot.key_gen(pkwrap.CKM_AES_KEY_GEN, None, 16)
    digest = pkwrap.create_digest_context(pkwrap.SEC_OID_SHA256)
    server_der = db.certs["server"]
    pem = "\n".join(pkwrap.SecItem(server_der).to_base64(pem_type="CERTIFICATE"))

    roots: list[tuple[str, Any]] = [(f"cert[{n}]", c) for n, c in certs.items()]
    roots += [("csr", csr), ("slot", slot), ("sym_key", sym_key), ("certdb", certdb),
              ("dn", pkwrap.DN("CN=Leak Check,O=Test Org,C=US")),
              ("init_parameters", pkwrap.InitParameters(password_required=True)),
              ("rsa_gen_params", pkwrap.RSAGenParams()),
              ("pbe_alg_id", pkwrap.create_pbev2_algorithm_id())]
    verified = certs["server"].verify_with_log(certdb, True, pkwrap.certificateUsageSSLServer, None)
    roots.append(("verify_log", verified[1]))
    try:
        certs["expired"].verify_with_log(certdb, True, pkwrap.certificateUsageSSLServer, None)
    except pkwrap.error.CertVerifyError as e:
        roots.append(("failed_verify_log", e.log))
    if hasattr(pkwrap, "PKCS12Decoder") and "p12" in fx:
        roots.append(("pkcs12", pkwrap.PKCS12Decoder(io.BytesIO(fx["p12"]), "leak check")))
    if hasattr(pkwrap, "decode_der_crl") and "crl" in fx:
        roots.append(("crl", pkwrap.decode_der_crl(pkwrap.SecItem(fx["crl"]))))
    ops = walk(roots)

    junk = pkwrap.SecItem(b"\x30\x03\x02\x01")
    server = certs["server"]
    decoded = pkwrap.Certificate.decode(server_der)
    ops += [
        # constructors
        ("Certificate(der)", lambda: pkwrap.Certificate(pkwrap.SecItem(server_der)), None),
        ("Certificate(bytes)", lambda: pkwrap.Certificate(server_der), None),
        ("Certificate(junk)", lambda: pkwrap.Certificate(junk), Exception),
        ("Certificate.decode(bytes)", lambda: pkwrap.Certificate.decode(server_der), None),
        ("Certificate.decode(SecItem)",
         lambda: pkwrap.Certificate.decode(pkwrap.SecItem(server_der)), None),
        ("Certificate.decode(junk)", lambda: pkwrap.Certificate.decode(junk), Exception),
        ("decoded: str and reads", lambda: (str(decoded), decoded.format(1, 2), decoded.extensions,
                                            decoded.subject_public_key_info), None),
        ("decoded: verify_now", lambda: decoded.verify_now(
            certdb, True, pkwrap.certificateUsageSSLServer), ValueError),
        ("decoded: __init__", lambda: decoded.__init__(server_der), TypeError),
        ("CertificateRequest(der)", lambda: pkwrap.CertificateRequest(pkwrap.SecItem(fx["csr"])), None),
        ("CertificateRequest(junk)", lambda: pkwrap.CertificateRequest(junk), Exception),
        ("SecItem(base64)", lambda: pkwrap.SecItem(pem, ascii=True), None),
        ("base64_to_binary", lambda: pkwrap.base64_to_binary(pem), None),
        ("read_hex", lambda: pkwrap.read_hex("01:02:ab:cd"), None),
        ("read_hex(junk)", lambda: pkwrap.read_hex("zz"), ValueError),
        ("data_to_hex", lambda: pkwrap.data_to_hex(server_der, 16), None),
        ("read_der_from_file", lambda: pkwrap.read_der_from_file(io.BytesIO(server_der)), None),
        ("DN(text)", lambda: pkwrap.DN("CN=a,O=b,C=US"), None),
        ("DN(junk)", lambda: pkwrap.DN("not a name"), Exception),
        ("AVA", lambda: pkwrap.AVA("cn", "x"), None),
        ("AVA(bad type)", lambda: pkwrap.AVA("no such attribute", "x"), Exception),
        ("RDN", lambda: pkwrap.RDN(pkwrap.AVA("cn", "x"), pkwrap.AVA("o", "y")), None),
        ("der_universal_secitem_fmt_lines",
         lambda: pkwrap.der_universal_secitem_fmt_lines(pkwrap.SecItem(server_der)), None),
        ("fingerprint_format_lines", lambda: pkwrap.fingerprint_format_lines(server_der), None),
        ("InitParameters(all)", lambda: pkwrap.InitParameters(
            password_required=True, min_password_len=8, manufacturer_id="m", library_description="l",
            crypto_token_description="c", db_token_description="d", fips_token_description="f",
            crypto_slot_description="cs", db_slot_description="ds", fips_slot_description="fs"), None),
        ("InitParameters(quote)", lambda: pkwrap.InitParameters(manufacturer_id="a'b"), ValueError),
        # module functions and their error paths
        ("oid_str", lambda: pkwrap.oid_str(pkwrap.SEC_OID_SHA256), None),
        ("oid_tag(junk)", lambda: pkwrap.oid_tag("no such oid"), Exception),
        ("oid_dotted_decimal", lambda: pkwrap.oid_dotted_decimal("2.5.4.3"), None),
        ("key_mechanism_type_name(bad)", lambda: pkwrap.key_mechanism_type_name(-12345), KeyError),
        ("key_mechanism_type_from_name", lambda: pkwrap.key_mechanism_type_from_name("ckm_rsa_pkcs"), None),
        ("cert_usage_flags", lambda: pkwrap.cert_usage_flags(0xFFFF), None),
        ("key_usage_flags", lambda: pkwrap.key_usage_flags(0x1FF, pkwrap.AsEnumName), None),
        ("indented_format", lambda: pkwrap.indented_format(server.format_lines()), None),
        ("make_line_fmt_tuples", lambda: pkwrap.make_line_fmt_tuples(1, server), None),
        ("nss_get_version", pkwrap.nss_get_version, None),
        # certificates: methods with arguments
        ("get_extension", lambda: server.get_extension(pkwrap.SEC_OID_X509_KEY_USAGE), None),
        ("get_extension(missing)", lambda: server.get_extension(pkwrap.SEC_OID_X509_POLICY_MAPPINGS),
         KeyError),
        ("make_ca_nickname", server.make_ca_nickname, None),
        ("verify_now", lambda: server.verify_now(certdb, True, pkwrap.certificateUsageSSLServer), None),
        ("verify_now(expired)", lambda: certs["expired"].verify_now(
            certdb, True, pkwrap.certificateUsageSSLServer), Exception),
        ("verify_with_log", lambda: server.verify_with_log(
            certdb, True, pkwrap.certificateUsageSSLServer, None), None),
        ("get_cert_chain", lambda: server.get_cert_chain(), None),
        ("check_valid_times", lambda: server.check_valid_times(), None),
        ("verify_hostname", lambda: server.verify_hostname("www.example.com"), None),
        ("is_ca_cert", lambda: server.is_ca_cert(True), None),
        # tokens, keys, digests, ciphers
        ("slot.key_gen", lambda: slot.key_gen(pkwrap.CKM_AES_KEY_GEN, None, 16), None),
        ("generate_random", lambda: pkwrap.generate_random(32), None),
        ("sha256_digest", lambda: pkwrap.sha256_digest(server_der), None),
        ("hash_buf", lambda: pkwrap.hash_buf(pkwrap.SEC_OID_SHA512, server_der), None),
        ("digest context", lambda: _digest(digest, server_der), None),
        ("cipher", lambda: _cipher(sym_key), None),
        ("param_from_iv", lambda: pkwrap.param_from_iv(pkwrap.CKM_AES_CBC_PAD,
                                                       pkwrap.SecItem(b"\0" * 16)), None),
        ("get_all_tokens", lambda: pkwrap.get_all_tokens(), None),
        ("find_slot_by_name(missing)", lambda: pkwrap.find_slot_by_name("no such token"), Exception),
        ("create_pbev2_algorithm_id", lambda: pkwrap.create_pbev2_algorithm_id(), None),
    ]
    if hasattr(pkwrap, "find_cert_from_nickname"):
        ops += [
            ("find_cert_from_nickname", lambda: pkwrap.find_cert_from_nickname("server"), None),
            ("find_cert_from_nickname(missing)",
             lambda: pkwrap.find_cert_from_nickname("no such nickname"), Exception),
            ("list_certs", lambda: pkwrap.list_certs(pkwrap.PK11CertListAll), None),
            ("get_cert_nicknames", lambda: pkwrap.get_cert_nicknames(
                certdb, pkwrap.SEC_CERT_NICKNAMES_ALL), None),
        ]
    if hasattr(pkwrap, "decode_der_crl") and "crl" in fx:
        ops += [
            ("decode_der_crl", lambda: pkwrap.decode_der_crl(pkwrap.SecItem(fx["crl"])), None),
            ("decode_der_crl(junk)", lambda: pkwrap.decode_der_crl(junk), Exception),
        ]
    if hasattr(pkwrap, "PKCS12Decoder") and "p12" in fx:
        ops += [
            ("PKCS12Decoder", lambda: pkwrap.PKCS12Decoder(io.BytesIO(fx["p12"]), "leak check"), None),
            ("PKCS12Decoder(wrong password)",
             lambda: pkwrap.PKCS12Decoder(io.BytesIO(fx["p12"]), "wrong"), Exception),
        ]
    ops += state_operations(fx, server, certdb, slot, sym_key)
    ops += tls_operations()
    return ops


def tls_operations() -> list[Operation]:
    """A whole TLS connection through pkwrap.ssl, both ends over memory
    BIOs: handshake, data both ways, close_notify; and one that the client
    refuses for the host name.  None when pkwrap.ssl does not import."""
    try:
        import ssl

        import pkwrap.ssl as nssl
    except (ImportError, AttributeError):
        return []
    server = nssl.Context(nssl.PROTOCOL_TLS_SERVER)
    server.use_certificate("server")
    # NSS's client cache keeps every TLS 1.3 ticket a client is given (a C
    # loop of NSS's own calls grows as much): the server gives none.
    server.num_tickets = 0
    client = nssl.create_default_context()

    def connection(host="www.example.com"):
        c_in, c_out, s_in, s_out = (ssl.MemoryBIO() for _ in range(4))
        c = client.wrap_bio(c_in, c_out, server_hostname=host)
        s = server.wrap_bio(s_in, s_out, server_side=True)
        pending = [c, s]
        while pending:
            for end in list(pending):
                try:
                    end.do_handshake()
                    pending.remove(end)
                except ssl.SSLWantReadError:
                    pass
            moved = c_out.pending + s_out.pending
            s_in.write(c_out.read())
            c_in.write(s_out.read())
            if not moved and pending:
                raise RuntimeError("the in-memory handshake stalled")
        c.write(b"leak check")
        s_in.write(c_out.read())
        s.write(s.read(100))
        c_in.write(s_out.read())
        c.read(100)
        for end, incoming, outgoing in ((c, s_in, c_out), (s, c_in, s_out)):
            try:
                end.unwrap()
            except ssl.SSLError:
                pass
            incoming.write(outgoing.read())

    return [
        ("pkwrap.ssl connection", connection, None),
        ("pkwrap.ssl connection(wrong host)", lambda: connection("www.example.org"),
         ssl.SSLCertVerificationError),
    ]


CKM_AES_KEY_WRAP = 0x2109  # RFC 3394, not among the module's constants


def state_operations(fx: dict, server, certdb, slot, sym_key) -> list[Operation]:
    """What writes to the database or the token, derives, wraps and imports
    keys, and what runs the callbacks: each leaves the database as it found
    it, or in the same state every time."""
    db = fx["db"]
    stored = pkwrap.find_cert_from_nickname("server")
    ca = pkwrap.find_cert_from_nickname("openssl-ca")
    public_key = server.subject_public_key_info.public_key
    pbe_alg = pkwrap.create_pbev2_algorithm_id()
    pbe_key = slot.pbe_key_gen(pbe_alg, "leak check")
    wrapped = sym_key.wrap_sym_key(CKM_AES_KEY_WRAP, None, sym_key)
    digest = pkwrap.create_digest_context(pkwrap.SEC_OID_SHA256)
    digest.digest_begin()
    dsa = pkwrap.KEYPQGParams(None, None, None)  # the built-in 1024-bit group
    crl = pkwrap.SecItem(fx["crl"])
    pkwrap.import_crl(slot, crl, "http://leak.example/ca.crl", pkwrap.SEC_CRL_TYPE,
                      pkwrap.CRL_IMPORT_DEFAULT_OPTIONS, pkwrap.CRL_DECODE_DEFAULT_OPTIONS)
    crl_issuer = str(pkwrap.decode_der_crl(crl).issuer)

    def database_import(p12, password):
        pkwrap.PKCS12Decoder(io.BytesIO(p12), password).database_import()

    def collision_cancelled():
        # the bridge is asked, and cancels the import
        pkwrap.pkcs12_set_nickname_collision_callback(lambda old, cert: (None, True))
        database_import(fx["colliding_p12"], "leak check")

    def password_asked():
        slot.logout()
        slot.authenticate(False, "user data")

    def shutdown_callback_set_and_cancelled():
        pkwrap.set_shutdown_callback(lambda nss_data, *user_data: True, "user data")
        pkwrap.set_shutdown_callback(None)

    def change_passwd(password):
        # a wrong password (check_user_passwd) logs the token out
        slot.authenticate(False)
        slot.change_passwd(password, password)

    def wrong_password():
        slot.check_user_passwd("wrong")
        slot.authenticate(False)  # it logged the token out

    def init_context():
        pkwrap.nss_init_context(db.name, flags=pkwrap.NSS_INIT_READONLY).shutdown()

    NSS_BASELINES.update(nss_baselines(db))
    return [
        ("pkcs12_export", lambda: pkwrap.pkcs12_export("server", "leak check"), None),
        ("database_import", lambda: database_import(fx["p12"], "leak check"), None),
        ("database_import(collision callback)", collision_cancelled, pkwrap.error.NSPRError),
        ("import_crl", lambda: pkwrap.import_crl(
            slot, crl, "http://leak.example/ca.crl", pkwrap.SEC_CRL_TYPE,
            pkwrap.CRL_IMPORT_DEFAULT_OPTIONS, pkwrap.CRL_DECODE_DEFAULT_OPTIONS), None),
        # by name: NSS encodes the text's name afresh (PrintableString), and
        # OpenSSL's CRL names its issuer in UTF8String, so only the miss
        ("find_crl_by_name(missing)", lambda: certdb.find_crl_by_name(crl_issuer),
         pkwrap.error.NSPRError),
        ("find_crl_by_cert", lambda: certdb.find_crl_by_cert(ca), None),
        # the trust it has: a user certificate (with its key) and no more
        ("set_trust_attributes", lambda: stored.set_trust_attributes("u,u,u", certdb, slot), None),
        ("pbe_key_gen", lambda: slot.pbe_key_gen(pbe_alg, "leak check"), None),
        ("get_pbe_iv", lambda: pbe_alg.get_pbe_iv("leak check"), None),
        ("get_pbe_crypto_mechanism", lambda: pbe_alg.get_pbe_crypto_mechanism(pbe_key), None),
        ("clone_context", lambda: digest.clone_context(digest), None),
        ("wrap_sym_key", lambda: sym_key.wrap_sym_key(CKM_AES_KEY_WRAP, None, sym_key), None),
        ("unwrap_sym_key", lambda: sym_key.unwrap_sym_key(
            CKM_AES_KEY_WRAP, None, wrapped, pkwrap.CKM_AES_CBC, pkwrap.CKA_ENCRYPT, 16), None),
        ("derive", lambda: sym_key.derive(pkwrap.CKM_SHA256_KEY_DERIVATION, None, pkwrap.CKM_AES_CBC,
                                          pkwrap.CKA_ENCRYPT, 16), None),
        ("pub_wrap_sym_key", lambda: pkwrap.pub_wrap_sym_key(pkwrap.CKM_RSA_PKCS, public_key, sym_key),
         None),
        ("import_sym_key", lambda: pkwrap.import_sym_key(
            slot, pkwrap.CKM_AES_CBC, pkwrap.PK11_OriginUnwrap, pkwrap.CKA_ENCRYPT,
            pkwrap.SecItem(b"k" * 16), "user data"), None),
        ("generate_key_pair", lambda: slot.generate_key_pair(
            pkwrap.CKM_DSA_KEY_PAIR_GEN, dsa, False, False, "user data"), None),
        ("check_user_passwd", lambda: slot.check_user_passwd(db.password), None),
        ("check_user_passwd(wrong)", wrong_password, None),
        ("change_passwd", lambda: change_passwd(db.password), None),
        ("find_key_by_any_cert", lambda: pkwrap.find_key_by_any_cert(server), None),
        ("nss_init_context", init_context, None),
        ("password callback", password_asked, None),
        ("shutdown callback", shutdown_callback_set_and_cancelled, None),
    ]


# Operations whose NSS calls grow NSS's own heap on every call, in a plain C
# program as well (NSS_InitContext and NSS_ShutdownContext, about 1 KB a
# round; CERT_ChangeCertTrust, about 5 KB; PK11_ChangePW, about 100 octets):
# the same NSS calls made through ctypes give the growth to subtract.
NSS_BASELINES: dict[str, Callable[[], Any]] = {}

# Operations that take long per call (key derivations with many PBKDF2
# rounds, database writes): fewer calls per batch, so that a run stays
# within minutes; a leak of theirs is an NSS object of hundreds of octets.
SLOW_CALLS = {"pkcs12_export": 8, "change_passwd": 8, "database_import": 40,
              "set_trust_attributes": 40}

# Octets per call that NSS's database layer keeps, unevenly, for writes made
# through PKCS #12 (about 100 an import, some batches none; an export's
# key look-ups settle after a few dozen calls).  What pkwrap could leak on
# these paths (a decoder context, a certificate, a key) is far larger.
NSS_GROWTH_PER_CALL = {"database_import": 256, "pkcs12_export": 64}


class _CertTrust(ctypes.Structure):
    _fields_ = [("sslFlags", ctypes.c_uint), ("emailFlags", ctypes.c_uint),
                ("objectSigningFlags", ctypes.c_uint)]


def nss_baselines(db) -> dict[str, Callable[[], Any]]:
    nss = ctypes.CDLL(ctypes.util.find_library("nss3") or "libnss3.so")
    nss.NSS_InitContext.restype = ctypes.c_void_p
    nss.NSS_InitContext.argtypes = [ctypes.c_char_p] * 4 + [ctypes.c_void_p, ctypes.c_uint32]
    nss.NSS_ShutdownContext.argtypes = [ctypes.c_void_p]
    nss.CERT_GetDefaultCertDB.restype = ctypes.c_void_p
    nss.CERT_FindCertByNickname.restype = ctypes.c_void_p
    nss.CERT_FindCertByNickname.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
    nss.CERT_ChangeCertTrust.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p]
    nss.PK11_GetInternalKeySlot.restype = ctypes.c_void_p
    nss.PK11_Authenticate.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p]
    nss.PK11_ChangePW.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p]
    handle = nss.CERT_GetDefaultCertDB()
    cert = nss.CERT_FindCertByNickname(handle, b"server")  # kept for the run
    slot = nss.PK11_GetInternalKeySlot()  # kept for the run
    trust = _CertTrust()
    if nss.CERT_DecodeTrustString(ctypes.byref(trust), b"u,u,u") != 0:
        raise RuntimeError("CERT_DecodeTrustString failed")
    name = db.name.encode()
    password = db.password.encode()

    def init_context():
        context = nss.NSS_InitContext(name, b"", b"", b"", None, pkwrap.NSS_INIT_READONLY)
        if not context:
            raise RuntimeError("NSS_InitContext failed")
        nss.NSS_ShutdownContext(context)

    def change_trust():
        if nss.CERT_ChangeCertTrust(handle, cert, ctypes.byref(trust)) != 0:
            raise RuntimeError("CERT_ChangeCertTrust failed")

    def change_password():
        nss.PK11_Authenticate(slot, 0, None)
        if nss.PK11_ChangePW(slot, password, password) != 0:
            raise RuntimeError("PK11_ChangePW failed")

    return {"nss_init_context": init_context, "set_trust_attributes": change_trust,
            "change_passwd": change_password}


def _digest(context, data):
    clone = pkwrap.create_digest_context(pkwrap.SEC_OID_SHA256)
    clone.digest_begin()
    clone.digest_op(data)
    return clone.digest_final()


def _cipher(key):
    param = pkwrap.param_from_iv(pkwrap.CKM_AES_CBC_PAD, pkwrap.SecItem(b"\1" * 16))
    encrypt = pkwrap.create_context_by_sym_key(pkwrap.CKM_AES_CBC_PAD, pkwrap.CKA_ENCRYPT, key, param)
    return encrypt.cipher_op(b"leak check data") + encrypt.digest_final()


# --------------------------------------------------------------------------
# Measuring
# --------------------------------------------------------------------------

def run_op(fn, raises, n):
    leakcheck.repeat(fn, raises, n)


def measure(name, fn, raises, calls, batches) -> str | None:
    """None when the operation is flat, else why it is not.  Cheap
    operations run more calls per batch, so that every batch lasts long
    enough for a leak to outgrow the allocator's own noise."""
    calls = SLOW_CALLS.get(name, calls)
    try:
        started = time.perf_counter()
        run_op(fn, raises, calls)  # caches, free lists, interned names
        elapsed = time.perf_counter() - started
    except Exception as e:  # noqa: BLE001
        return f"fails: {type(e).__name__}: {e}"
    calls = max(calls, min(20 * calls, int(calls * 0.05 / max(elapsed, 1e-9))))
    return leakcheck.measure(fn, calls=calls, raises=raises, batches=batches,
                             counters=(leakcheck.C_HEAP, leakcheck.TRACED),
                             allowance=NSS_GROWTH_PER_CALL.get(name, 0),
                             baseline=NSS_BASELINES.get(name))


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--calls", type=int, default=200, help="calls per batch (default 200)")
    parser.add_argument("--batches", type=int, default=3, help="measured batches (default 3)")
    parser.add_argument("--passes", type=int, default=2, help="passes over all operations for RSS")
    parser.add_argument("-k", dest="select", default="", help="only operations whose name has this")
    parser.add_argument("--self-test", action="store_true",
                        help="check that the check catches a C and a Python leak, then exit")
    args = parser.parse_args(argv)
    if args.self_test:
        return self_test(args)

    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="pkwrap-leaks-") as tmp:
        fx = build_fixtures(Path(tmp))
        extra = Path(tmp) / "extra"
        extra.mkdir()
        fx.update(extra_fixtures(fx, extra))
        pkwrap.set_password_callback(lambda slot, retry, *args: None if retry else fx["db"].password)
        # read-write: some operations import into the database
        pkwrap.nss_init_read_write(fx["db"].name)
        pkwrap.get_internal_key_slot().authenticate()
        ops = [op for op in operations(fx) if args.select in op[0]]
        print(f"{len(ops)} operations, {args.calls} calls x {args.batches} batches each")
        # One call of everything first: NSS fills its caches (OID tables,
        # the certificate cache, slot lists) on first use.
        for name, fn, raises in ops:
            run_op(fn, raises, 5)
        tracemalloc.start()
        leaking: dict[str, list[str]] = {}
        rss = [resident_kib()]
        # The operations for which NSS itself keeps memory on every call
        # (those with a baseline or an allowance) run after the passes
        # that the resident set is read over: their own checks subtract
        # what NSS keeps, which the resident set cannot, and what they leave
        # behind (megabytes, and a heap the later operations then spread
        # over) would hide the others' growth or pass for it.
        grows_in_nss = [op for op in ops if op[0] in NSS_BASELINES or op[0] in NSS_GROWTH_PER_CALL]
        steady = [op for op in ops if op not in grows_in_nss]
        for group in (steady, grows_in_nss):
            for p in range(args.passes):
                for name, fn, raises in group:
                    verdict = measure(name, fn, raises, args.calls, args.batches)
                    if verdict:
                        leaking.setdefault(name, []).append(verdict)
                gc.collect()
                if group is steady:
                    rss.append(resident_kib())
        # An operation leaks when it grew in every pass.
        failures = [(name, v[-1]) for name, v in leaking.items() if len(v) == args.passes]
        for name, verdict in failures:
            print(f"LEAK  {name}: {verdict}", flush=True)
        tracemalloc.stop()
    print(f"resident set after each pass (KiB): {rss}")
    # The first pass fills caches; later passes repeat the same work.
    if args.passes >= 2 and rss[-1] - rss[1] > 2048 * (args.passes - 1):
        failures.append(("resident set", f"grew from {rss[1]} to {rss[-1]} KiB after the first pass"))
        print(f"LEAK  resident set grew: {rss}")
    print(f"{len(failures)} leaking of {len(ops)} operations in {time.monotonic() - started:.0f} s")
    return 1 if failures else 0


def self_test(args) -> int:
    """Operations that leak on purpose, one on the C heap and two one
    Python object a call, and one that does not: the check must name
    exactly the leaking ones."""
    kept = []
    _libc.malloc.restype = ctypes.c_void_p
    leaking = {"malloc(64)", "list.append(object())", "Py_IncRef(object())"}
    ops = [
        ("malloc(64)", lambda: _libc.malloc(64), None),
        ("list.append(object())", lambda: kept.append(object()), None),
        ("Py_IncRef(object())", lambda: ctypes.pythonapi.Py_IncRef(ctypes.py_object(object())), None),
        ("flat", lambda: pkwrap.data_to_hex(b"flat"), None),
    ]
    for name, fn, raises in ops:
        run_op(fn, raises, 5)
    tracemalloc.start()
    caught = {name for name, fn, raises in ops if measure(name, fn, raises, args.calls, args.batches)}
    tracemalloc.stop()
    print(f"self-test: caught {sorted(caught)}, leaking {sorted(leaking)}")
    return 0 if caught == leaking else 1


def extra_fixtures(fx: dict, directory: Path) -> dict:
    """A CRL and a PKCS #12 file of the OpenSSL-made CA, and one whose
    friendly name collides with a nickname of the database."""
    out = {}
    ca = fx["openssl"]["openssl-ca"]
    run = shared_fixtures.run_tool
    p12 = directory / "ca.p12"
    run("openssl", "pkcs12", "-export", "-iter", "1000", "-in", ca.pem, "-inkey", ca.key,
        "-name", "leak check", "-passout", "pass:leak check", "-out", p12)
    out["p12"] = p12.read_bytes()
    # a certificate the database lacks, under a nickname it has: a collision
    run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
        "-keyout", "colliding.key", "-subj", "/CN=leak check collision", "-days", "30",
        "-out", "colliding.pem", cwd=directory)
    colliding = directory / "colliding.p12"
    run("openssl", "pkcs12", "-export", "-iter", "1000", "-in", "colliding.pem", "-inkey",
        "colliding.key", "-name", "server", "-passout", "pass:leak check", "-out", colliding,
        cwd=directory)
    out["colliding_p12"] = colliding.read_bytes()
    (directory / "index.txt").write_text(
        "R\t300101000000Z\t240101000000Z,keyCompromise\t02\tunknown\t/CN=revoked\n")
    (directory / "ca.cnf").write_text(
        "[ca]\ndefault_ca = leak\n[leak]\ndatabase = index.txt\ndefault_md = sha256\n"
        "crlnumber = crlnumber\ndefault_crl_days = 30\n")
    (directory / "crlnumber").write_text("01\n")
    crl = directory / "ca.crl"
    run("openssl", "ca", "-config", "ca.cnf", "-gencrl", "-cert", ca.pem, "-keyfile", ca.key,
        "-out", "ca.crl.pem", cwd=directory)
    run("openssl", "crl", "-in", "ca.crl.pem", "-outform", "DER", "-out", crl, cwd=directory)
    out["crl"] = crl.read_bytes()
    return out


if __name__ == "__main__":
    sys.exit(main())
