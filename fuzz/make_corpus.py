"""Seed corpora for the fuzz targets, made from the test fixtures.

    python fuzz/make_corpus.py OUT_DIR

writes OUT_DIR/<target>/<n> for every target in fuzz/targets.py.  The
certificates and databases come from tests/shared_fixtures.py (certutil and
openssl, as the suite makes them); CSRs, CRLs and PKCS #12 files are made
here from those with the same tools and with cryptography.  Nothing is kept
in the repository: the seeds are made again for each fuzzing run.

Runs with the project's .venv (pytest and cryptography); needs no pkwrap.
"""

import base64
import datetime
import hashlib
import os
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path[:0] = [str(HERE), str(HERE.parent / "tests")]

import shared_fixtures  # noqa: E402
from helpers import der_tlv  # noqa: E402
from shared_fixtures import run_tool  # noqa: E402

import targets  # noqa: E402

# Names in the forms NSS's parser knows: escapes, quotes, hex values, OIDs,
# multi-valued RDNs, the "/" form of some tools and UTF-8.
DN_TEXTS = [
    "CN=www.example.com,O=Test Org,C=US",
    "cn=lower,o=case,c=de",
    'CN="Quoted, with comma",O=Org',
    r"CN=Escaped\, comma\+plus\"quote\\backslash,O=Org",
    "CN=Multi+OU=Valued,O=Org",
    "2.5.4.3=dotted,OID.2.5.4.10=prefixed",
    "CN=#0C0568656C6C6F,O=hex value",
    "E=admin@example.com,UID=jdoe,DC=example,DC=com,L=Here,ST=There,SERIALNUMBER=42",
    "CN=Gr\u00fc\u00dfe \u65e5\u672c,O=\u00c9cole",
    "/C=US/O=Test Org/CN=slash form",
    "CN=  spaces  ,O=,C=",
    "CN=a;O=semicolon",
    "",
]


def der_samples():
    """One element of each universal type the DER renderer knows, a few
    nested and constructed ones, and some edge encodings."""
    t = der_tlv
    oid = bytes.fromhex("2a864886f70d01010b")  # sha256WithRSAEncryption
    basics = [
        t(0x01, b"\xff"), t(0x01, b"\x00"),
        t(0x02, b"\x00"), t(0x02, b"\xff\x7f"), t(0x02, bytes(range(1, 40))),
        t(0x03, b"\x07\x80"), t(0x03, b"\x00" + bytes(20)),
        t(0x04, b"octets"), t(0x05, b""), t(0x06, oid), t(0x06, b"\x55\x1d\x11"),
        t(0x0A, b"\x01"), t(0x0C, "utf8 \u00e9".encode()), t(0x12, b"12 34"),
        t(0x13, b"Printable"), t(0x14, b"teletex"), t(0x16, b"ia5@example.com"),
        t(0x17, b"250102030405Z"), t(0x18, b"20250102030405Z"), t(0x18, b"20250102030405.123+0100"),
        t(0x1A, b"visible"), t(0x1C, "univ".encode("utf-32-be")), t(0x1E, "bmp".encode("utf-16-be")),
        t(0x80, b"implicit"), t(0xA0, t(0x02, b"\x02")),
        bytes.fromhex("0481 05") + b"hello",  # long form length
        bytes.fromhex("3080 0201 01 0000"),  # indefinite length
    ]
    seq = t(0x30, b"".join(basics[:8]))
    return basics + [seq, t(0x31, seq), t(0x30, t(0x30, t(0x30, t(0x06, oid))))]


def make_csrs(directory: Path, db):
    """CSRs from openssl (plain, with requested extensions, with a
    challenge password and extra attributes) and from certutil, as DER."""
    config = directory / "req.cnf"
    config.write_text(
        "[req]\ndistinguished_name = dn\nattributes = attrs\nprompt = no\n"
        "[dn]\nCN = csr.example.com\nO = Test Org\nC = US\n"
        "[attrs]\nchallengePassword = challenge42\nunstructuredName = Unstructured\n"
    )
    out = []
    for name, extra in (
        ("plain", ["-newkey", "rsa:2048"]),
        ("ext", ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                 "-addext", "subjectAltName=DNS:csr.example.com,IP:192.0.2.7,email:a@example.com",
                 "-addext", "keyUsage=critical,digitalSignature",
                 "-addext", "basicConstraints=CA:FALSE"]),
        ("attrs", ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-384", "-config", str(config)]),
    ):
        subject = [] if name == "attrs" else ["-subj", f"/C=US/O=Test Org/CN={name}.example.com"]
        out.append(run_tool("openssl", "req", "-new", *extra, "-nodes", "-keyout",
                            str(directory / f"{name}.key"), *subject, "-outform", "DER"))
    csr = directory / "certutil.csr"
    db.certutil("-R", "-s", "CN=certutil request,O=Test Org,C=US", "-z", db.directory.parent / "noise.bin",
                "-g", "2048", "--extSAN", "dns:req.example.com", "--keyUsage", "digitalSignature",
                "-o", csr)
    out.append(csr.read_bytes())
    return out


def make_crls(directory: Path, db, openssl_certs):
    """CRLs signed by the fixture CAs: crlutil's, and cryptography's with
    entry reasons, invalidity dates and CRL extensions."""
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization

    out = []
    script = directory / "crlutil.txt"
    script.write_text("update=20240101000000Z\nnextupdate=20340101000000Z\n"
                      "addcert 1001 20240102000000Z\naddext reasonCode 0 1\n"
                      "addcert 1002-1004 20240103000000Z\naddext crlNumber 0 7\n")
    crl = directory / "crlutil.crl"
    run_tool("crlutil", "-G", "-d", db.name, "-f", db.password_file, "-n", "ca", "-c", script,
             "-o", crl)
    out.append(crl.read_bytes())

    ca = x509.load_pem_x509_certificate(openssl_certs["openssl-ca"].pem.read_bytes())
    key = serialization.load_pem_private_key(openssl_certs["openssl-ca"].key.read_bytes(), None)
    when = datetime.datetime(2024, 1, 1, tzinfo=datetime.timezone.utc)
    builder = (x509.CertificateRevocationListBuilder().issuer_name(ca.subject)
               .last_update(when).next_update(when + datetime.timedelta(days=30))
               .add_extension(x509.CRLNumber(42), critical=False))
    for serial, reason in enumerate(x509.ReasonFlags, start=2):
        entry = x509.RevokedCertificateBuilder().serial_number(serial).revocation_date(when)
        if reason not in (x509.ReasonFlags.unspecified,):
            entry = entry.add_extension(x509.CRLReason(reason), critical=False)
        entry = entry.add_extension(x509.InvalidityDate(when.replace(tzinfo=None)), critical=False)
        builder = builder.add_revoked_certificate(entry.build())
    out.append(builder.sign(key, hashes.SHA256()).public_bytes(serialization.Encoding.DER))
    empty = (x509.CertificateRevocationListBuilder().issuer_name(ca.subject).last_update(when)
             .next_update(when + datetime.timedelta(days=1)))
    out.append(empty.sign(key, hashes.SHA256()).public_bytes(serialization.Encoding.DER))
    return out


def make_pkcs12(directory: Path, db, openssl_certs):
    """PKCS #12 files under targets.PKCS12_PASSWORD: pk12util's, openssl's
    and cryptography's (key with chain, certificate only)."""
    from cryptography import x509
    from cryptography.hazmat.primitives import serialization
    from cryptography.hazmat.primitives.serialization import pkcs12

    password = targets.PKCS12_PASSWORD
    out = []
    p12 = directory / "pk12util.p12"
    run_tool("pk12util", "-o", p12, "-n", "server", "-d", db.name, "-k", db.password_file,
             "-W", password)
    out.append(p12.read_bytes())
    leaf = openssl_certs["aki-full"]
    out.append(run_tool("openssl", "pkcs12", "-export", "-in", leaf.pem, "-inkey", leaf.key,
                        "-certfile", openssl_certs["openssl-ca"].pem, "-name", "openssl leaf",
                        "-passout", f"pass:{password}"))
    cert = x509.load_pem_x509_certificate(leaf.pem.read_bytes())
    key = serialization.load_pem_private_key(leaf.key.read_bytes(), None)
    encryption = serialization.BestAvailableEncryption(password.encode())
    out.append(pkcs12.serialize_key_and_certificates(b"friendly", key, cert, None, encryption))
    out.append(pkcs12.serialize_key_and_certificates(None, None, None, [cert], encryption))
    return out


def pem(der: bytes, label: str) -> bytes:
    body = base64.encodebytes(der).decode().replace("\n", "")
    lines = [body[i:i + 64] for i in range(0, len(body), 64)]
    return "\n".join([f"-----BEGIN {label}-----", *lines, f"-----END {label}-----", ""]).encode()


def system_certs(count=4):
    """A few of the distribution's CA certificates (other issuers' habits)."""
    store = Path("/usr/share/ca-certificates/mozilla")
    paths = sorted(store.glob("*.crt"))[:count] if store.is_dir() else []
    return [run_tool("openssl", "x509", "-in", path, "-outform", "DER") for path in paths]


def make_tls(directory: Path) -> list:
    """Seeds of the tls target: the standard library's ClientHello for the
    server, its server's TLS 1.2 and 1.3 flights for the client, and
    records of each content type for a connected client; each behind the
    octet that picks the mode and how the input is cut."""
    import ssl

    cert, key = directory / "tls-cert.pem", directory / "tls-key.pem"
    run_tool("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
             "-nodes", "-keyout", key, "-out", cert, "-subj", "/CN=localhost", "-addext",
             "subjectAltName=DNS:localhost", "-days", "30")
    server, client, after = (targets.TLS_MODES.index(m)
                             for m in ("server", "client", "after_handshake"))
    hello = targets.tls_client_hello()
    flights = [targets.tls_server_flight(str(cert), str(key), version)
               for version in (ssl.TLSVersion.TLSv1_2, ssl.TLSVersion.TLSv1_3)]
    records = [bytes([23, 3, 3, 0, 32]) + bytes(range(32)),   # application data
               bytes([21, 3, 3, 0, 2, 1, 0]),                 # close_notify
               bytes([22, 3, 3, 0, 4, 4, 0, 0, 0]),           # a handshake message
               bytes([20, 3, 3, 0, 1, 1])]                    # change_cipher_spec
    seeds = []
    for cut in range(len(targets.TLS_PIECES)):
        seeds.append(bytes([server | cut << 2]) + hello)
        seeds += [bytes([client | cut << 2]) + flight for flight in flights]
    seeds += [bytes([after]) + record for record in records]
    seeds.append(bytes([after]) + b"".join(records))
    return seeds


def build(out: Path):
    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        for sub in ("certs", "db", "extra"):
            (tmp / sub).mkdir()
        openssl_certs = shared_fixtures.make_openssl_certs(tmp / "certs")
        db = shared_fixtures.make_db(tmp / "db", shared_fixtures.PASSWORD)
        certs = list(db.certs.values()) + [c.der for c in openssl_certs.values()] + system_certs()
        csrs = make_csrs(tmp / "extra", db)
        crls = make_crls(tmp / "extra", db, openssl_certs)
        p12s = make_pkcs12(tmp / "extra", db, openssl_certs)
        tls = make_tls(tmp / "extra")
        subjects = list(DN_TEXTS) + list(shared_fixtures.CERTUTIL_SUBJECTS.values())
        for cert in openssl_certs.values():
            subject = run_tool("openssl", "x509", "-in", cert.pem, "-noout", "-subject",
                               "-nameopt", "RFC2253").decode().strip()
            subjects.append(subject.removeprefix("subject="))

    der = der_samples() + certs[:3] + csrs[:1] + crls[:1]
    extensions = [bytes([selector]) + value
                  for cert in certs
                  for value in targets.extension_values(cert)
                  for selector in range(len(targets.EXTENSION_DECODERS))]
    corpora = {
        "der": der,
        "secitem_kinds": [bytes([k]) + item for k in range(len(targets.SECITEM_KINDS))
                          for item in der[:12] + certs[:1]],
        "extensions": extensions,
        "dn": [s.encode() for s in subjects],
        "certificate": certs,
        "csr": csrs + [targets.signed_request_input(*targets.request_parts(c)) for c in csrs],
        "base64": [pem(c, "CERTIFICATE") for c in certs[:4]] + [pem(c, "CERTIFICATE REQUEST") for c in csrs]
                  + [base64.b64encode(c) for c in certs[:2]] + [base64.encodebytes(csrs[0])],
        "hex": [bytes([i]) + c[:200].hex(sep).encode()
                for i, sep in enumerate([":", " ", ",", "\t", "\n"]) for c in certs[:2]]
               + [b"\x00" + c[:64].hex().encode() for c in certs[:2]],
        "crl": crls,
        "pkcs12": p12s,
        "tls": tls,
    }
    assert set(corpora) == set(targets.TARGETS), "a target without seeds"
    for name, seeds in corpora.items():
        directory = out / name
        directory.mkdir(parents=True, exist_ok=True)
        for seed in seeds:
            # named after their content, as libFuzzer names what it adds
            (directory / hashlib.sha1(seed).hexdigest()).write_bytes(seed)
        print(f"{name}: {len(seeds)} seeds")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(f"usage: {sys.argv[0]} OUT_DIR")
    os.environ.pop("LD_PRELOAD", None)
    build(Path(sys.argv[1]))
