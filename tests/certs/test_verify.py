"""Certificate verification, its logs, and the certificate checks that need
no chain: validity times, CA-ness, host names, CA name lists.

Verification against a database runs in a fresh interpreter (it opens the
database); the rest runs in this one, without a database.
"""

import ctypes
import datetime
import ipaddress
import json
import re

import pytest
from cryptography import x509
from cryptography.hazmat.primitives.serialization import Encoding
from helpers import assert_no_leak, capsule_slot, make_certificate, nss_library, run_python

import pkwrap

# ---------------------------------------------------------------------------
# Against a database with a trusted CA

VERIFY = """
import json, sys
import pkwrap
from pkwrap.error import CertVerifyError

pkwrap.nss_init(sys.argv[1])
db = pkwrap.get_default_certdb()
out = {}
server = pkwrap.Certificate(open(sys.argv[2], "rb").read())
out["ssl_server"] = server.verify_now(db, True, pkwrap.certificateUsageSSLServer)
out["all"] = server.verify_now(db, False, pkwrap.certificateUsageCheckAllUsages, "user data")
out["at_time"] = server.verify(db, True, pkwrap.certificateUsageSSLServer, None)
good = server.verify_with_log(db, True, pkwrap.certificateUsageSSLServer, None)
out["with_log"] = [type(good).__name__, len(good), good[0], type(good[1]).__name__, good[1].count,
                   str(good[1])]
out["chain"] = [c.subject_common_name for c in server.get_cert_chain()]
try:
    # two years on, the server certificate has expired
    server.verify(db, True, pkwrap.certificateUsageSSLServer,
                  server.valid_not_after + 86400e6 * 365)
except CertVerifyError as e:
    out["later"] = [e.errno, e.log]

for name, path in (("unknown", sys.argv[3]), ("expired", sys.argv[4])):
    cert = pkwrap.Certificate(open(path, "rb").read())
    try:
        cert.verify_with_log(db, True, pkwrap.certificateUsageSSLServer, None)
    except CertVerifyError as e:
        log = e.log
        nodes = [log[i] for i in range(len(log))]
        try:
            log[log.count]
        except IndexError as index_error:
            index_message = str(index_error)
        out[name] = {
            "errno": e.errno, "usages": e.usages, "count": log.count, "text": str(log),
            "lines": log.format_lines(1), "index": index_message,
            "last": [log[-1].depth, log[-1].error, str(log[-1])],
            "nodes": [[n.depth, n.error, n.certificate.subject_common_name] for n in nodes],
        }
print(json.dumps(out))
"""


@pytest.fixture(scope="module")
def verified(nopw_db, tmp_path_factory):
    directory = tmp_path_factory.mktemp("verify")
    # the orphan names an issuer that is nowhere
    ders = {"server": nopw_db.certs["server"],
            "unknown": _issued_by_unknown(make_certificate(names=(("CN", "Nowhere CA"),))),
            "expired": nopw_db.certs["expired"]}
    paths = {}
    for name, der in ders.items():
        paths[name] = directory / f"{name}.der"
        paths[name].write_bytes(der)
    result = run_python(VERIFY, nopw_db.name, *(str(paths[n]) for n in ("server", "unknown",
                                                                          "expired")))
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


def _issued_by_unknown(issuer_cert):
    from cryptography.hazmat.primitives import hashes
    from cryptography.hazmat.primitives.asymmetric import ec

    key = ec.generate_private_key(ec.SECP256R1())
    leaf = (x509.CertificateBuilder()
            .subject_name(x509.Name([x509.NameAttribute(x509.NameOID.COMMON_NAME, "orphan")]))
            .issuer_name(issuer_cert.subject)
            .public_key(key.public_key())
            .serial_number(77)
            .not_valid_before(datetime.datetime(2020, 1, 1))
            .not_valid_after(datetime.datetime(2040, 1, 1))
            .sign(key, hashes.SHA256()))
    return leaf.public_bytes(Encoding.DER)


def test_verify_returns_usages(verified):
    assert verified["ssl_server"] == pkwrap.certificateUsageSSLServer
    assert verified["all"] & pkwrap.certificateUsageSSLServer
    assert verified["all"] & pkwrap.certificateUsageSSLClient
    assert not verified["all"] & pkwrap.certificateUsageSSLCA
    assert verified["at_time"] == pkwrap.certificateUsageSSLServer
    assert verified["chain"] == ["www.example.com", "Test CA"]
    assert verified["later"][0] == -8181  # SEC_ERROR_EXPIRED_CERTIFICATE
    assert verified["later"][1] is None


def test_successful_log_is_a_pair_with_an_empty_log(verified):
    assert verified["with_log"] == ["tuple", 2, pkwrap.certificateUsageSSLServer,
                                    "CertVerifyLog", 0, "Validation Errors: 0"]


def test_unknown_issuer_log(verified):
    got = verified["unknown"]
    assert got["errno"] == -8179 and got["usages"] == 0
    assert got["nodes"] == [[0, -8179, "orphan"]]
    lines = [tuple(line) for line in got["lines"]]
    assert lines[0] == (1, "Validation Errors:", "1")
    assert lines[1] == (1, "Certificate at chain depth 0:")
    assert lines[2] == (2, "Subject:", "CN=orphan")
    assert lines[3] == (2, "Issuer:", "CN=Nowhere CA")
    assert lines[4][:2] == (2, "Validity:")
    assert lines[4][2] == "[Wed Jan 01 00:00:00 2020 UTC] - [Sun Jan 01 00:00:00 2040 UTC]"
    assert lines[5] == (1,)
    assert lines[6] == (2, "Validation Error #1:")
    assert lines[7][:2] == (3, "Error:")
    assert lines[7][2].startswith("[SEC_ERROR_UNKNOWN_ISSUER] ")
    assert lines[8] == (3, "Issuer:", "CN=Nowhere CA")
    assert len(lines) == 9
    assert got["text"].startswith("Validation Errors: 1\nCertificate at chain depth 0:\n")
    assert got["index"] == "CertVerifyLog index out of range"
    depth, error, node_text = got["last"]
    assert (depth, error) == (0, -8179)
    assert node_text.splitlines()[0] == "Certificate:"
    assert re.search(r"^Depth: +0$", node_text, re.M)
    assert re.search(r"^Error: +\[SEC_ERROR_UNKNOWN_ISSUER\] ", node_text, re.M)
    assert node_text.splitlines()[-1].split() == ["Issuer:", "CN=Nowhere", "CA"]


def test_expired_log(verified):
    got = verified["expired"]
    # with a log NSS may raise another code than the one it logged
    assert got["errno"] < 0
    assert [n[:2] for n in got["nodes"]] == [[0, -8181]]
    assert got["nodes"][0][2] == "expired.example.com"
    assert "Validation Error #1:" in got["text"]
    assert "[SEC_ERROR_EXPIRED_CERTIFICATE]" in got["text"]
    assert "Certificate at chain depth 0:" in got["text"]


# ---------------------------------------------------------------------------
# Checks without a chain

def der(cert):
    return cert.public_bytes(Encoding.DER)


@pytest.fixture(scope="module")
def named(nss):
    san = x509.SubjectAlternativeName([
        x509.DNSName("www.example.com"), x509.DNSName("*.wild.example"),
        x509.IPAddress(ipaddress.ip_address("192.0.2.1")),
        x509.IPAddress(ipaddress.ip_address("2001:db8::1")),
    ])
    return pkwrap.Certificate(der(make_certificate(names=(("CN", "www.example.com"),),
                                                   extensions=[(san, False)])))


@pytest.mark.parametrize("hostname, expected", [
    ("www.example.com", True),
    ("WWW.Example.COM", True),
    ("other.example.com", False),
    ("a.wild.example", True),
    ("a.b.wild.example", False),   # a wildcard covers one label
    ("wild.example", False),
    ("192.0.2.1", True),
    ("192.0.2.2", False),
    ("2001:db8::1", True),
    ("", False),
])
def test_verify_hostname(named, hostname, expected):
    assert named.verify_hostname(hostname) is expected


def test_verify_hostname_arguments(named):
    with pytest.raises(TypeError):
        named.verify_hostname(b"www.example.com")
    with pytest.raises(ValueError):
        named.verify_hostname("www.example.com\0.evil")


NS_CERT_TYPE_SSL_CA = 0x04  # certt.h


def test_is_ca_cert(nss):
    ca = pkwrap.Certificate(der(make_certificate(
        names=(("CN", "a CA"),), extensions=[(x509.BasicConstraints(True, None), True)])))
    leaf = pkwrap.Certificate(der(make_certificate(
        names=(("CN", "a leaf"),), extensions=[(x509.BasicConstraints(False, None), True)])))
    assert ca.is_ca_cert() is True and leaf.is_ca_cert() is False
    is_ca, cert_type = ca.is_ca_cert(True)
    assert is_ca is True and cert_type & NS_CERT_TYPE_SSL_CA
    assert ca.is_ca_cert(return_cert_type=7)[0] is True
    assert leaf.is_ca_cert(return_cert_type=1) == (False, leaf.is_ca_cert(1)[1])
    assert not leaf.is_ca_cert(1)[1] & NS_CERT_TYPE_SSL_CA


def micros(when):
    return int(when.replace(tzinfo=datetime.timezone.utc).timestamp()) * 1_000_000


def test_check_valid_times(nss):
    cert = pkwrap.Certificate(der(make_certificate(names=(("CN", "times"),),
                                                   not_before=datetime.datetime(2020, 1, 1),
                                                   not_after=datetime.datetime(2040, 1, 1))))
    assert cert.check_valid_times() == pkwrap.secCertTimeValid
    # 0 is now, not 1970
    assert cert.check_valid_times(0) == pkwrap.secCertTimeValid
    assert cert.check_valid_times(None) == pkwrap.secCertTimeValid
    assert cert.check_valid_times(micros(datetime.datetime(2019, 11, 1))) == \
        pkwrap.secCertTimeNotValidYet
    assert cert.check_valid_times(float(micros(datetime.datetime(2041, 1, 1)))) == \
        pkwrap.secCertTimeExpired
    assert cert.check_valid_times(micros(datetime.datetime(2041, 1, 1)), allow_override=True) \
        == pkwrap.secCertTimeExpired
    with pytest.raises(TypeError):
        cert.check_valid_times(allow_override=1)
    with pytest.raises(TypeError, match="must be int, float or None, not str"):
        cert.check_valid_times("now")


def test_verify_argument_errors(nss, named):
    db = pkwrap.get_default_certdb()
    for call in (lambda: named.verify_now(db, 1, 0),
                 lambda: named.verify_now(None, True, 0),
                 lambda: named.verify_now(db, True),
                 lambda: named.verify(db, True, 0),
                 lambda: named.verify(db, True, 0, "now"),
                 lambda: named.verify_with_log(db, True, 0, []),
                 lambda: named.check_ocsp_status(None, None)):
        with pytest.raises(TypeError):
            call()
    empty = pkwrap.Certificate.__new__(pkwrap.Certificate)
    for call in (lambda: empty.verify_now(db, True, 0), lambda: empty.verify_hostname("x"),
                 lambda: empty.is_ca_cert(), lambda: empty.get_cert_chain()):
        with pytest.raises(ValueError, match="is uninitialized"):
            call()
    with pytest.raises(ValueError, match="is uninitialized"):
        named.verify_now(pkwrap.CertDB(), True, 0)


def test_verify_without_trust_in_this_process(nss, named):
    # No database: nothing is trusted, and the log says why.
    db = pkwrap.get_default_certdb()
    with pytest.raises(pkwrap.error.CertVerifyError) as raised:
        named.verify_with_log(db, True, pkwrap.certificateUsageSSLServer, None, "user", "data")
    log = raised.value.log
    assert log.count == len(log) >= 1
    assert all(isinstance(node, pkwrap.CertVerifyLogNode) for node in log)
    assert log[0].certificate.der_data == named.der_data
    assert log[0].certificate is not log[0].certificate
    assert str(log).startswith("Validation Errors: %d\n" % log.count)


def test_verify_releases_what_it_takes(nss, named):
    db = pkwrap.get_default_certdb()
    assert_no_leak(named.verify_now, db, True, pkwrap.certificateUsageSSLServer,
                   raises=pkwrap.error.CertVerifyError)

    def logged():
        try:
            named.verify_with_log(db, True, pkwrap.certificateUsageSSLServer, None)
        except pkwrap.error.CertVerifyError as e:
            str(e.log)
            return [node.certificate for node in e.log]
    assert_no_leak(logged, rounds=200)


# ---------------------------------------------------------------------------
# Log objects made from Python

def test_empty_log_and_node(nss):
    log = pkwrap.CertVerifyLog()
    assert (log.count, len(log), str(log)) == (0, 0, "Validation Errors: 0")
    assert log.format_lines() == [(0, "Validation Errors:", "0")]
    for index in (0, -1):
        with pytest.raises(IndexError, match="CertVerifyLog index out of range"):
            log[index]
    node = pkwrap.CertVerifyLogNode()
    assert (node.certificate, node.error, node.depth) == (None, 0, 0)
    for render in (str, lambda n: n.format_lines(), lambda n: n.format()):
        with pytest.raises(ValueError, match="pkwrap.pkwrap.CertVerifyLogNode is uninitialized"):
            render(node)
    with pytest.raises(OverflowError):
        log.format_lines(2**31 - 1)


# ---------------------------------------------------------------------------
# Lists of CA names (C-interface slots 8 and 9)

class SECItem(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("data", ctypes.c_void_p), ("len", ctypes.c_uint)]


class CERTDistNames(ctypes.Structure):
    _fields_ = [("arena", ctypes.c_void_p), ("nnames", ctypes.c_int),
                ("names", ctypes.POINTER(SECItem)), ("head", ctypes.c_void_p)]


NEW_FROM = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.POINTER(CERTDistNames))
AS_NAMES = ctypes.PYFUNCTYPE(ctypes.c_void_p, ctypes.py_object)


def to_names(sequence):
    """Slot 9, then the record read back and freed."""
    function = capsule_slot(pkwrap.pkwrap._C_API, 9, AS_NAMES)
    address = function(sequence)
    record = CERTDistNames.from_address(address)
    names = None if not record.names else [
        ctypes.string_at(record.names[i].data, record.names[i].len) for i in range(record.nnames)]
    nnames = record.nnames
    nss_library().CERT_FreeDistNames(ctypes.c_void_p(address))
    return nnames, names


def from_names(octets):
    buffers = [ctypes.create_string_buffer(o, len(o)) for o in octets]
    items = (SECItem * max(1, len(octets)))(*[SECItem(0, ctypes.addressof(b), len(o))
                                               for b, o in zip(buffers, octets)])
    record = CERTDistNames(None, len(octets), items, None)
    return capsule_slot(pkwrap.pkwrap._C_API, 8, NEW_FROM)(ctypes.byref(record))


def subject_der(cert):
    return cert.subject.public_bytes()


@pytest.fixture(scope="module")
def ca_names(nss):
    certs = [make_certificate(names=(("CN", f"CA {i}"), ("O", "Names"))) for i in range(3)]
    return certs


def test_distnames_round_trip(ca_names):
    octets = [subject_der(c) for c in ca_names]
    made = from_names(octets)
    assert isinstance(made, tuple) and len(made) == 3
    assert all(isinstance(item, pkwrap.SecItem) for item in made)
    assert [bytes(item) for item in made] == octets
    assert to_names(made) == (3, octets)
    assert to_names(list(made)) == (3, octets)
    assert from_names([]) == ()
    assert to_names([]) == (0, None)


@pytest.mark.parametrize("bad, message", [
    ("CN=x", "cert distnames must be a list or tuple"),
    ({1: 2}, "cert distnames must be a list or tuple"),
    ([b"\x30\x00"], "item must be a pkwrap.pkwrap.SecItem containing a DistName"),
    ([pkwrap.SecItem(b"\x30\x00")], "item must be a pkwrap.pkwrap.SecItem containing a DistName"),
])
def test_distnames_refused(nss, bad, message):
    with pytest.raises(TypeError, match=message):
        to_names(bad)


def test_has_signer_in_ca_names(ca_names):
    cert = pkwrap.Certificate(der(ca_names[1]))
    names = from_names([subject_der(c) for c in ca_names])
    assert cert.has_signer_in_ca_names(list(names)) is True
    assert cert.has_signer_in_ca_names(names[1:2]) is True
    assert cert.has_signer_in_ca_names((names[0], names[2])) is False
    assert cert.has_signer_in_ca_names([]) is False
    with pytest.raises(TypeError, match="cert distnames must be a list or tuple"):
        cert.has_signer_in_ca_names("CN=CA 1,O=Names")
    with pytest.raises(TypeError, match="containing a DistName"):
        cert.has_signer_in_ca_names([pkwrap.SecItem(subject_der(ca_names[1]))])
    assert_no_leak(cert.has_signer_in_ca_names, list(names))
