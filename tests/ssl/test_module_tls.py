"""pkwrap.ssl's connections: handshakes both ways with the standard
library's ssl as the peer, NSS's verification and its refusals, timeouts,
the sans-I/O object, threads, lifetime across nss_shutdown() and
interpreter exit, and peers that break the protocol.

NSS is initialised with a database in each snippet's own interpreter
(helpers.run_python); peers are the other end of a socket pair or a
loopback socket, started and stopped by the snippet.
"""

import datetime
import json
import textwrap

import pytest
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa
from cryptography.x509.oid import NameOID

from helpers import LEAK_LOOPS, run_python
from shared_fixtures import run_tool

pytest.importorskip("pkwrap.ssl")

# What every snippet starts with: NSS on the fixture database, contexts for
# both sides, and a thread running the other end of a connection.
PRELUDE = """\
import json, os, socket, ssl, sys, threading, time
import pkwrap
import pkwrap.ssl as pssl

DB, PKI = sys.argv[1], sys.argv[2]
pkwrap.nss_init(DB)

def pem(name):
    return os.path.join(PKI, name)

def server_context(nickname="server"):
    ctx = pssl.Context(pssl.PROTOCOL_TLS_SERVER)
    ctx.use_certificate(nickname)
    return ctx

def client_context():
    return pssl.create_default_context()

def stdlib_server_context():
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(pem("server.pem"), pem("server.key"))
    return ctx

def stdlib_client_context():
    ctx = ssl.create_default_context(cafile=pem("ca.pem"))
    # Python 3.13 checks strictly by default; certutil's CA has no
    # authority key identifier, which that check wants.
    ctx.verify_flags &= ~getattr(ssl, "VERIFY_X509_STRICT", 0)
    return ctx

class Peer(threading.Thread):
    '''Runs fn(sock) on a thread; what it returned or raised is kept.'''
    def __init__(self, fn, sock):
        super().__init__(daemon=True)
        self.fn, self.sock, self.result, self.error = fn, sock, None, None
        self.start()
    def run(self):
        try:
            self.result = self.fn(self.sock)
        except BaseException as e:
            self.error = e
    def finish(self):
        self.join(30)
        assert not self.is_alive(), "the peer did not finish"
        return self.result

def failure(call):
    '''The exception call() raises, as (classes, reason) for the report.'''
    try:
        call()
    except Exception as e:
        return {"types": [c.__module__ + "." + c.__name__ for c in type(e).__mro__],
                "reason": getattr(e, "reason", None), "text": str(e),
                "verify_code": getattr(e, "verify_code", None),
                "verify_message": getattr(e, "verify_message", None)}
    return None

HOST = "www.example.com"
"""


def run_tls(pki_paths, snippet: str, *args: str, timeout: float = 120):
    """Runs PRELUDE + snippet; the JSON it printed last."""
    db, directory = pki_paths
    result = run_python(PRELUDE + textwrap.dedent(snippet), db, directory, *args,
                        timeout=timeout)
    assert result.returncode == 0, result.stderr
    lines = [line for line in result.stdout.splitlines() if line.strip()]
    return json.loads(lines[-1]) if lines else None


def write_key(path, key, form, password=None):
    if form == "pkcs8":
        fmt, enc = serialization.PrivateFormat.PKCS8, serialization.NoEncryption()
    elif form == "encrypted-pkcs8":
        fmt = serialization.PrivateFormat.PKCS8
        enc = serialization.BestAvailableEncryption(password)
    else:  # the OpenSSL "RSA PRIVATE KEY" / "EC PRIVATE KEY" forms
        fmt, enc = serialization.PrivateFormat.TraditionalOpenSSL, serialization.NoEncryption()
    path.write_bytes(key.private_bytes(serialization.Encoding.PEM, fmt, enc))


def certificate(subject, issuer, key, issuer_key, *, ca=False, names=()):
    now = datetime.datetime.now(datetime.timezone.utc)
    builder = (
        x509.CertificateBuilder()
        .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, subject)]))
        .issuer_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, issuer)]))
        .public_key(key.public_key())
        .serial_number(x509.random_serial_number())
        .not_valid_before(now - datetime.timedelta(days=1))
        .not_valid_after(now + datetime.timedelta(days=30))
        .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True)
    )
    if names:
        builder = builder.add_extension(
            x509.SubjectAlternativeName([x509.DNSName(n) for n in names]), critical=False)
        builder = builder.add_extension(
            x509.ExtendedKeyUsage([x509.oid.ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
    return builder.sign(issuer_key, hashes.SHA256())


@pytest.fixture(scope="module")
def pki(nopw_db, tmp_path_factory):
    """(database name, directory): the database's server certificate and key
    and its CA as PEM for the standard library's peers; and a second CA
    the database does not know ("other-ca.pem") with an ECDSA and an RSA
    leaf for localhost whose keys are written in each PEM form."""
    directory = tmp_path_factory.mktemp("tls-module")
    p12 = directory / "server.p12"
    run_tool("pk12util", "-o", p12, "-n", "server", "-d", nopw_db.name, "-W", "pw")
    run_tool("openssl", "pkcs12", "-in", p12, "-passin", "pass:pw", "-nodes", "-nocerts",
             "-out", directory / "server.key")
    run_tool("openssl", "pkcs12", "-in", p12, "-passin", "pass:pw", "-nokeys", "-clcerts",
             "-out", directory / "server.pem")
    (directory / "ca.pem").write_bytes(run_tool("certutil", "-L", "-d", nopw_db.name, "-n", "ca", "-a"))
    ca_key = ec.generate_private_key(ec.SECP256R1())
    ca = certificate("Other CA", "Other CA", ca_key, ca_key, ca=True)
    (directory / "other-ca.pem").write_bytes(ca.public_bytes(serialization.Encoding.PEM))
    leaves = {"ec": ec.generate_private_key(ec.SECP256R1()),
              "rsa": rsa.generate_private_key(public_exponent=65537, key_size=2048)}
    for kind, key in leaves.items():
        leaf = certificate("localhost", "Other CA", key, ca_key, names=["localhost"])
        (directory / f"other-{kind}.pem").write_bytes(
            leaf.public_bytes(serialization.Encoding.PEM) + ca.public_bytes(serialization.Encoding.PEM))
        for form in ("pkcs8", "encrypted-pkcs8", "traditional"):
            write_key(directory / f"other-{kind}-{form}.key", key, form, b"key secret")
    return nopw_db.name, str(directory)


@pytest.mark.parametrize("version", ["TLSv1_2", "TLSv1_3"])
def test_both_ends_over_a_socket_pair(pki, nopw_db, version):
    got = run_tls(pki, f"""
        server, client = server_context(), client_context()
        client.maximum_version = ssl.TLSVersion.{version}
        a, b = socket.socketpair()
        def serve(sock):
            s = server.wrap_socket(sock, server_side=True)
            data = s.recv(100)
            s.sendall(data.upper())
            info = [s.version(), s.server_side, s.getpeercert()]
            s.close()
            return info
        peer = Peer(serve, a)
        c = client.wrap_socket(b, server_hostname=HOST)
        c.sendall(b"hello")
        echoed = c.recv(100)
        at_end = c.recv(100)
        chain = c.get_peer_chain()
        out = dict(echoed=echoed.decode(), at_end=at_end.decode(), version=c.version(),
                   cipher=list(c.cipher()), der=c.getpeercert(True).hex(),
                   subject=str(c.getpeercert().subject), chain=[str(x.subject) for x in chain],
                   server=peer.finish()[:2], server_peer=peer.result[2], side=c.server_side,
                   hostname=c.server_hostname, compression=c.compression())
        c.close()
        print(json.dumps(out))
    """)
    assert got["echoed"] == "HELLO" and got["at_end"] == ""
    expected = version.replace("_", ".")
    assert got["version"] == expected and got["server"] == [expected, True]
    name, protocol, bits = got["cipher"]
    assert name.startswith("TLS_") and protocol == expected and bits >= 128
    assert bytes.fromhex(got["der"]) == nopw_db.certs["server"]
    assert got["subject"] == "CN=www.example.com,O=Test Org,C=US"
    assert got["chain"][0] == got["subject"] and got["chain"][-1] == "CN=Test CA,O=Test Org,C=US"
    assert got["server_peer"] is None  # no client certificate was asked for
    assert got["side"] is False and got["hostname"] == "www.example.com"
    assert got["compression"] is None


def test_with_the_standard_library_as_peer(pki, nopw_db):
    got = run_tls(pki, """
        out = {}
        # Our client, the standard library's server.
        a, b = socket.socketpair()
        def std_serve(sock):
            with stdlib_server_context().wrap_socket(sock, server_side=True) as s:
                s.sendall(s.recv(100)[::-1])
        peer = Peer(std_serve, a)
        client = client_context()
        client.set_alpn_protocols(["h2", "http/1.1"])
        with client.wrap_socket(b, server_hostname=HOST) as c:
            c.sendall(b"abc")
            out["client"] = [c.recv(100).decode(), c.selected_alpn_protocol()]
        peer.finish()
        assert peer.error is None, peer.error
        # Our server, the standard library's client, ALPN agreed.
        server = server_context()
        server.set_alpn_protocols(["http/1.1", "h2"])
        a, b = socket.socketpair()
        def serve(sock):
            s = server.wrap_socket(sock, server_side=True)
            s.sendall(s.recv(100) * 2)
            alpn = s.selected_alpn_protocol()
            s.close()
            return alpn
        peer = Peer(serve, a)
        std = stdlib_client_context()
        std.set_alpn_protocols(["h2", "http/1.1"])
        with std.wrap_socket(b, server_hostname=HOST) as c:
            c.sendall(b"xy")
            out["server"] = [c.recv(100).decode(), c.selected_alpn_protocol(), c.version(),
                             c.getpeercert(True).hex()]
        out["server_alpn"] = peer.finish()
        print(json.dumps(out))
    """)
    # The standard library's server picks by its own order (it has none: the
    # client's first); ours by its own preference.
    assert got["client"] == ["cba", None]
    text, alpn, version, der = got["server"]
    assert text == "xyxy" and alpn == "http/1.1" == got["server_alpn"]
    assert version == "TLSv1.3" and bytes.fromhex(der) == nopw_db.certs["server"]


REFUSALS = {
    # server certificate nickname (or a PEM chain for the standard library's
    # server), host name asked for, NSS's reason
    "name mismatch": ("server", "other.example.com", {"SSL_ERROR_BAD_CERT_DOMAIN"}),
    "expired": ("expired", "expired.example.com", {"SEC_ERROR_EXPIRED_CERTIFICATE"}),
    # The issuer came with the chain: NSS knows it, without trust.
    "untrusted issuer": ("other-ec", "localhost",
                         {"SEC_ERROR_UNTRUSTED_ISSUER", "SEC_ERROR_UNKNOWN_ISSUER"}),
}


@pytest.mark.parametrize("case", REFUSALS)
def test_verification_refusals(pki, case):
    served, host, reason = REFUSALS[case]
    got = run_tls(pki, f"""
        served, host = {served!r}, {host!r}
        if served.startswith("other-"):
            ctx = pssl.Context(pssl.PROTOCOL_TLS_SERVER)
            ctx.load_cert_chain(pem(served + ".pem"), pem(served + "-pkcs8.key"))
        else:
            ctx = server_context(served)
        a, b = socket.socketpair()
        peer = Peer(lambda s: ctx.wrap_socket(s, server_side=True), a)
        out = failure(lambda: client_context().wrap_socket(b, server_hostname=host))
        peer.finish()
        out["server_saw"] = failure(lambda: (_ for _ in ()).throw(peer.error)) if peer.error else None
        print(json.dumps(out))
    """)
    assert "pkwrap.ssl.SSLCertVerificationError" in got["types"]
    assert "ssl.SSLCertVerificationError" in got["types"] and "ssl.SSLError" in got["types"]
    assert got["reason"] in reason
    assert got["verify_message"] and "certificate verify failed" in got["text"]
    # NSS told the server with an alert: it fails too, with an SSLError.
    assert got["server_saw"] is not None and "ssl.SSLError" in got["server_saw"]["types"]


def test_verification_log_and_code(pki):
    got = run_tls(pki, """
        ctx = pssl.Context(pssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(pem("other-ec.pem"), pem("other-ec-pkcs8.key"))
        a, b = socket.socketpair()
        peer = Peer(lambda s: ctx.wrap_socket(s, server_side=True), a)
        try:
            client_context().wrap_socket(b, server_hostname="localhost")
        except pssl.SSLCertVerificationError as e:
            code, name = e.verify_code, pkwrap.error.lookup_error(e.verify_code)[0] if hasattr(pkwrap.error, "lookup_error") else None
            log = e.log
            print(json.dumps(dict(code=code, errno=e.errno, name=name,
                                  log=None if log is None else len(log))))
        peer.finish()
    """)
    assert got["code"] == got["errno"]
    if got["name"] is not None:
        assert got["name"] in ("SEC_ERROR_UNTRUSTED_ISSUER", "SEC_ERROR_UNKNOWN_ISSUER")
    if got["log"] is not None:
        assert got["log"] >= 1


@pytest.mark.parametrize("kind", ["ec", "rsa"])
@pytest.mark.parametrize("form,password", [
    ("pkcs8", None), ("traditional", None),
    ("encrypted-pkcs8", "key secret"), ("encrypted-pkcs8", b"key secret"),
    ("encrypted-pkcs8", "callable"),
])
def test_load_cert_chain_and_extra_anchors(pki, kind, form, password):
    got = run_tls(pki, f"""
        password = {password!r}
        if password == "callable":
            password = lambda: "key secret"
        server = pssl.Context(pssl.PROTOCOL_TLS_SERVER)
        server.load_cert_chain(pem("other-{kind}.pem"), pem("other-{kind}-{form}.key"), password)
        client = client_context()
        with open(pem("other-ca.pem")) as f:
            client.load_verify_locations(cadata=f.read())
        a, b = socket.socketpair()
        peer = Peer(lambda s: server.wrap_socket(s, server_side=True).sendall(b"ok"), a)
        c = client.wrap_socket(b, server_hostname="localhost")
        print(json.dumps(dict(data=c.recv(10).decode(), subject=str(c.getpeercert().subject))))
        peer.finish()
        assert peer.error is None, peer.error
    """)
    assert got == {"data": "ok", "subject": "CN=localhost"}


def test_load_cert_chain_refusals(pki):
    got = run_tls(pki, """
        ctx = pssl.Context(pssl.PROTOCOL_TLS_SERVER)
        out = {}
        out["wrong password"] = failure(lambda: ctx.load_cert_chain(
            pem("other-ec.pem"), pem("other-ec-encrypted-pkcs8.key"), "nope"))
        out["no password"] = failure(lambda: ctx.load_cert_chain(
            pem("other-ec.pem"), pem("other-ec-encrypted-pkcs8.key")))
        out["bad password type"] = failure(lambda: ctx.load_cert_chain(
            pem("other-ec.pem"), pem("other-ec-pkcs8.key"), 3))
        out["no key"] = failure(lambda: ctx.load_cert_chain(pem("other-ec.pem")))
        print(json.dumps(out))
    """)
    for case in ("wrong password", "no password"):
        assert "pkwrap.ssl.SSLError" in got[case]["types"], got[case]
    assert "builtins.TypeError" in got["bad password type"]["types"]
    assert "builtins.ValueError" in got["no key"]["types"]


def test_timeouts_and_non_blocking(pki):
    got = run_tls(pki, """
        server, client = server_context(), client_context()
        a, b = socket.socketpair()
        release = threading.Event()
        def serve(sock):
            s = server.wrap_socket(sock, server_side=True)
            release.wait(30)
            s.sendall(b"late")
            s.close()
        peer = Peer(serve, a)
        c = client.wrap_socket(b, server_hostname=HOST)
        out = {"default": c.gettimeout()}
        c.settimeout(0.3)
        start = time.monotonic()
        out["timeout"] = failure(lambda: c.recv(10))
        out["waited"] = time.monotonic() - start
        out["gettimeout"] = c.gettimeout()
        c.setblocking(False)
        out["blocking"] = c.getblocking()
        out["nonblocking"] = failure(lambda: c.recv(10))
        release.set()
        c.setblocking(True)
        out["data"] = c.recv(10).decode()
        peer.finish()
        c.close()
        print(json.dumps(out))
    """)
    assert got["default"] is None and got["gettimeout"] == 0.3
    assert "builtins.TimeoutError" in got["timeout"]["types"]
    assert got["timeout"]["text"] == "The read operation timed out"
    assert 0.25 <= got["waited"] < 10
    assert got["blocking"] is False
    assert "ssl.SSLWantReadError" in got["nonblocking"]["types"]
    assert got["data"] == "late"


def test_sans_io_pair(pki):
    got = run_tls(pki, """
        server, client = server_context(), client_context()
        ci, co, si, so = (ssl.MemoryBIO() for _ in range(4))
        c = client.wrap_bio(ci, co, server_hostname=HOST)
        s = server.wrap_bio(si, so, server_side=True)
        out = {"first": failure(c.do_handshake), "hello": co.pending > 0}
        def pump():
            si.write(co.read()); ci.write(so.read())
        for _ in range(10):
            pump()
            done = 0
            for end in (s, c):
                try:
                    end.do_handshake()
                    done += 1
                except ssl.SSLWantReadError:
                    pass
            if done == 2:
                break
        pump()
        out["versions"] = [c.version(), s.version()]
        out["written"] = c.write(b"payload " * 1000)
        pump()
        buf = bytearray(10000)
        out["into"] = s.read(len(buf), buf)
        out["data"] = bytes(buf[:8]).decode()
        out["empty"] = failure(lambda: s.read(10))
        # close_notify: read gives b'' as the standard library's does.
        out["unwrap"] = failure(c.unwrap)
        pump()
        out["eof"] = s.read(10).decode()
        s.unwrap()
        pump()
        out["client_unwrap"] = c.unwrap()
        # An end without close_notify is an SSLEOFError.
        ci2, co2, si2, so2 = (ssl.MemoryBIO() for _ in range(4))
        c2 = client.wrap_bio(ci2, co2, server_hostname=HOST)
        failure(c2.do_handshake)
        ci2.write_eof()
        out["ragged"] = failure(c2.do_handshake)
        print(json.dumps(out))
    """)
    assert "ssl.SSLWantReadError" in got["first"]["types"] and got["hello"]
    assert got["versions"] == ["TLSv1.3", "TLSv1.3"]
    assert got["written"] == 8000 and got["into"] == 8000 and got["data"] == "payload "
    assert "ssl.SSLWantReadError" in got["empty"]["types"]
    assert got["unwrap"] is None or "ssl.SSLWantReadError" in got["unwrap"]["types"]
    assert got["eof"] == "" and got["client_unwrap"] is None
    assert "ssl.SSLEOFError" in got["ragged"]["types"] and "ssl.SSLError" in got["ragged"]["types"]


def test_asyncio_echo(pki):
    got = run_tls(pki, """
        import asyncio
        server, client = server_context(), client_context()
        async def main():
            async def handle(reader, writer):
                writer.write((await reader.readline()).upper())
                await writer.drain()
                writer.close()
            srv = await asyncio.start_server(handle, "127.0.0.1", 0, ssl=server)
            port = srv.sockets[0].getsockname()[1]
            async def one(i):
                r, w = await asyncio.open_connection("127.0.0.1", port, ssl=client,
                                                     server_hostname=HOST)
                w.write(b"line %d\\n" % i)
                line = await r.readline()
                peer = w.get_extra_info("peercert")
                w.close()
                await w.wait_closed()
                return line.decode(), str(peer.subject)
            results = await asyncio.gather(*(one(i) for i in range(20)))
            srv.close()
            await srv.wait_closed()
            return results
        print(json.dumps(asyncio.run(main())))
    """)
    assert [line for line, _ in got] == [f"LINE {i}\n" for i in range(20)]
    assert {subject for _, subject in got} == {"CN=www.example.com,O=Test Org,C=US"}


def test_unwrap_and_makefile(pki):
    got = run_tls(pki, """
        server, client = server_context(), client_context()
        a, b = socket.socketpair()
        def serve(sock):
            s = server.wrap_socket(sock, server_side=True)
            f = s.makefile("rwb")
            f.write(f.readline() * 2)
            f.flush()
            f.close()
            plain = s.unwrap()
            plain.sendall(b"in the clear")
            plain.close()
        peer = Peer(serve, a)
        c = client.wrap_socket(b, server_hostname=HOST)
        f = c.makefile("rwb")
        f.write(b"line\\n")
        f.flush()
        lines = [f.readline().decode(), f.readline().decode()]
        c.close()   # the file still holds the connection open
        plain = c.unwrap()
        f.close()
        out = dict(lines=lines, plain=plain.recv(100).decode(), fileno=c.fileno())
        plain.close()
        peer.finish()
        assert peer.error is None, peer.error
        print(json.dumps(out))
    """)
    assert got == {"lines": ["line\n", "line\n"], "plain": "in the clear", "fileno": -1}


def test_sni_callback_switches_and_refuses(pki):
    got = run_tls(pki, """
        other = pssl.Context(pssl.PROTOCOL_TLS_SERVER)
        other.load_cert_chain(pem("other-ec.pem"), pem("other-ec-pkcs8.key"))
        seen = []
        def sni(obj, name, ctx):
            # What the connection reports is readable inside its own
            # handshake; driving it from there is refused.
            assert obj.pending() == 0 and obj.version() is None
            try:
                obj.do_handshake()
            except RuntimeError:
                pass
            else:
                raise AssertionError("re-entered the handshake")
            seen.append([name, ctx is front, obj.server_side])
            if name == "localhost":
                obj.context = other
            elif name == "refused.example":
                return 112  # unrecognized_name
            elif name == "raises.example":
                raise KeyError(name)
        front = server_context()
        front.sni_callback = sni
        trusting = client_context()
        trusting.load_verify_locations(pem("other-ca.pem"))
        out = {}
        for host in ("localhost", HOST, "refused.example", "raises.example"):
            a, b = socket.socketpair()
            def serve(sock):
                s = front.wrap_socket(sock, server_side=True)
                s.sendall(b"hi")
                return s.context is other
            peer = Peer(serve, a)
            if host.endswith(".example"):
                trusting.check_hostname = False
            try:
                c = trusting.wrap_socket(b, server_hostname=host)
                out[host] = [c.recv(10).decode(), str(c.getpeercert().subject)]
            except ssl.SSLError as e:
                out[host] = [type(e).__name__, None]
            peer.finish()
            out[host].append(peer.result)
            out[host].append(type(peer.error).__name__ if peer.error else None)
        out["seen"] = seen
        print(json.dumps(out))
    """)
    assert got["localhost"] == ["hi", "CN=localhost", True, None]
    assert got["www.example.com"] == ["hi", "CN=www.example.com,O=Test Org,C=US", False, None]
    assert got["refused.example"][2:] == [None, "SSLError"]
    # The callback's own exception comes out of the server's handshake.
    assert got["raises.example"][2:] == [None, "KeyError"]
    assert [s[0] for s in got["seen"]] == ["localhost", "www.example.com", "refused.example",
                                           "raises.example"]
    assert all(front and side for _, front, side in got["seen"])


def test_client_certificates(pki):
    got = run_tls(pki, """
        server = server_context()
        server.verify_mode = ssl.CERT_REQUIRED
        out = {}
        hosts = iter(["one.test", "two.test", "three.test"])
        def attempt(client):
            # A host name of its own each: a resumed session asks for no
            # certificate.
            client.check_hostname = False
            a, b = socket.socketpair()
            def serve(sock):
                s = server.wrap_socket(sock, server_side=True)
                peer = s.getpeercert()
                s.sendall(b"x")
                return None if peer is None else str(peer.subject)
            peer = Peer(serve, a)
            try:
                c = client.wrap_socket(b, server_hostname=next(hosts))
                c.recv(1)
                result = "ok"
            except ssl.SSLError as e:
                result = type(e).__name__
            peer.finish()
            return [result, peer.result, type(peer.error).__name__ if peer.error else None]
        by_nickname = client_context()
        by_nickname.use_certificate("server")
        out["nickname"] = attempt(by_nickname)
        asked = []
        def choose(ca_names, sslobj):
            asked.append([str(n) for n in ca_names])
            return "server"
        by_callback = client_context()
        by_callback.set_client_cert_callback(choose)
        out["callback"] = attempt(by_callback)
        out["asked"] = asked
        declines = client_context()
        declines.set_client_cert_callback(lambda names, obj: None)
        out["none"] = attempt(declines)
        print(json.dumps(out))
    """)
    subject = "CN=www.example.com,O=Test Org,C=US"
    assert got["nickname"] == ["ok", subject, None]
    assert got["callback"] == ["ok", subject, None]
    assert got["asked"] and "CN=Test CA,O=Test Org,C=US" in got["asked"][0]
    assert got["none"][1] is None and got["none"][2] == "SSLError"


@pytest.mark.parametrize("version", ["TLSv1_2", "TLSv1_3"])
def test_session_resumption(pki, version):
    got = run_tls(pki, f"""
        server, client = server_context(), client_context()
        client.maximum_version = ssl.TLSVersion.{version}
        listener = socket.create_server(("127.0.0.1", 0))
        reused = []
        for _ in range(3):
            def serve(l):
                sock, _ = l.accept()
                s = server.wrap_socket(sock, server_side=True)
                s.sendall(b"x")
                s.recv(1)
                s.close()
            peer = Peer(serve, listener)
            c = client.wrap_socket(socket.create_connection(listener.getsockname()),
                                   server_hostname=HOST)
            c.recv(1)  # a TLS 1.3 ticket comes after the handshake
            reused.append(c.session_reused)
            assert c.session is not None and len(c.session.id) > 0
            c.sendall(b"y")
            c.close()
            peer.finish()
        print(json.dumps(reused))
    """)
    assert got == [False, True, True]


def test_stapled_ocsp_response_reaches_the_client(pki):
    # The response need not be valid for NSS to hand it on: what is checked
    # is that it travels, and only when the client asks.
    got = run_tls(pki, """
        staple = bytes.fromhex("30030a0106")  # OCSPResponse, tryLater
        server = server_context()
        server.set_ocsp_response(staple)
        out = {}
        for ask in (True, False):
            client = client_context()
            client.request_ocsp = ask
            a, b = socket.socketpair()
            peer = Peer(lambda s: server.wrap_socket(s, server_side=True).sendall(b"x"), a)
            c = client.wrap_socket(b, server_hostname=HOST)
            c.recv(1)
            out[str(ask)] = None if c.ocsp_response is None else c.ocsp_response.hex()
            peer.finish()
        print(json.dumps(out))
    """)
    assert got == {"True": "30030a0106", "False": None}


PROTOCOL_BREAKERS = {
    "garbage": "sock.sendall(b'\\x16\\x03\\x01\\x00\\x05hello' + os.urandom(200))",
    "not tls": "sock.sendall(b'GET / HTTP/1.0\\r\\n\\r\\n')",
    "closes": "sock.settimeout(1); sock.recv(5)",
    "truncated record": "sock.sendall(b'\\x16\\x03\\x03\\x40\\x00' + b'\\x02' * 100)",
}


@pytest.mark.parametrize("side", ["client", "server"])
@pytest.mark.parametrize("breaker", PROTOCOL_BREAKERS)
def test_broken_peers_raise_ssl_errors(pki, side, breaker):
    got = run_tls(pki, f"""
        def broken(sock):
            try:
                {PROTOCOL_BREAKERS[breaker]}
            except TimeoutError:
                pass
            sock.shutdown(socket.SHUT_WR)
            time.sleep(0.2)
            sock.close()
        a, b = socket.socketpair()
        peer = Peer(broken, a)
        if {side!r} == "client":
            call = lambda: client_context().wrap_socket(b, server_hostname=HOST)
        else:
            call = lambda: server_context().wrap_socket(b, server_side=True)
        out = failure(call)
        peer.finish()
        print(json.dumps(out))
    """)
    assert got is not None and "ssl.SSLError" in got["types"], got


def test_one_connection_two_threads(pki):
    # Two threads write whole records at once while a third reads: NSS's
    # calls on the connection are serialised, so every chunk arrives whole.
    got = run_tls(pki, """
        server, client = server_context(), client_context()
        a, b = socket.socketpair()
        chunk = 4000
        def serve(sock):
            s = server.wrap_socket(sock, server_side=True)
            data = bytearray()
            while len(data) < 2 * 200 * chunk:
                part = s.recv(65536)
                if not part:
                    break
                data += part
            s.close()
            return bytes(data)
        peer = Peer(serve, a)
        c = client.wrap_socket(b, server_hostname=HOST)
        def writer(tag):
            for i in range(200):
                c.sendall(tag * chunk)
        writers = [threading.Thread(target=writer, args=(t,)) for t in (b"a", b"b")]
        for w in writers: w.start()
        for w in writers: w.join()
        data = peer.finish()
        c.close()
        runs = [data[i:i + chunk] for i in range(0, len(data), chunk)]
        print(json.dumps(dict(total=len(data), whole=all(r in (b"a" * chunk, b"b" * chunk) for r in runs),
                              counts=[data.count(b"a"), data.count(b"b")])))
    """)
    assert got == {"total": 1600000, "whole": True, "counts": [800000, 800000]}


def test_full_duplex_reader_and_writer_threads(pki):
    # A thread blocked in recv must not keep another from sending on the
    # same connection (the wait is outside NSS and the connection's lock).
    got = run_tls(pki, """
        server, client = server_context(), client_context()
        a, b = socket.socketpair()
        def serve(sock):
            s = server.wrap_socket(sock, server_side=True)
            got = s.recv(100)
            s.sendall(got[::-1])
            s.close()
        peer = Peer(serve, a)
        c = client.wrap_socket(b, server_hostname=HOST)
        received = []
        reader = threading.Thread(target=lambda: received.append(c.recv(100)))
        reader.start()
        time.sleep(0.2)
        c.sendall(b"duplex")
        reader.join(10)
        peer.finish()
        print(json.dumps([r.decode() for r in received]))
    """)
    assert got == ["xelpud"]


def test_socket_queries_while_another_thread_unwraps(pki):
    # Threads ask the wrapped socket's own questions while the main thread
    # unwraps and drops the socket handed back: each answer is the socket's
    # or the handed-back one (EBADF, fileno -1), never a freed socket's.
    got = run_tls(pki, """
        import errno
        server, client = server_context(), client_context()
        a, b = socket.socketpair()
        def serve(sock):
            s = server.wrap_socket(sock, server_side=True)
            s.recv(10)
            s.unwrap().close()
        peer = Peer(serve, a)
        c = client.wrap_socket(b, server_hostname=HOST)
        name, fd, family = b.getsockname(), b.fileno(), b.family
        seen, odd = set(), []
        start = threading.Barrier(5)
        def ask():
            start.wait()
            deadline, mine = time.monotonic() + 30, set()
            while "EBADF" not in mine and time.monotonic() < deadline:
                try:
                    answers = (c.getsockname(), c.family)
                    mine.add("socket" if answers == (name, family) else "odd")
                except OSError as e:
                    mine.add("EBADF" if e.errno == errno.EBADF else "odd")
                n = c.fileno()
                if n not in (fd, -1):
                    odd.append(n)
            seen.update(mine)
        askers = [threading.Thread(target=ask) for _ in range(4)]
        for t in askers: t.start()
        start.wait()
        c.sendall(b"bye")
        plain = c.unwrap()
        plain.close()
        del plain
        for t in askers: t.join(60)
        peer.finish()
        print(json.dumps(dict(seen=sorted(seen), odd=odd, alive=any(t.is_alive() for t in askers))))
    """)
    assert got["odd"] == [] and not got["alive"]
    assert set(got["seen"]) <= {"socket", "EBADF"} and "EBADF" in got["seen"]


def test_refused_after_nss_shutdown(pki):
    got = run_tls(pki, """
        server, client = server_context(), client_context()
        a, b = socket.socketpair()
        peer = Peer(lambda s: server.wrap_socket(s, server_side=True), a)
        c = client.wrap_socket(b, server_hostname=HOST)
        s = peer.finish()
        ci, co = ssl.MemoryBIO(), ssl.MemoryBIO()
        o = client.wrap_bio(ci, co, server_hostname=HOST)
        try:
            pkwrap.nss_shutdown()
        except Exception as e:
            pass  # busy: the objects above still hold NSS references
        out = {}
        for name, call in [("recv", lambda: c.recv(1)), ("send", lambda: c.send(b"x")),
                           ("cert", c.getpeercert), ("version", c.version),
                           ("bio", o.do_handshake), ("server", lambda: s.recv(1))]:
            out[name] = failure(call)
        out["wrap"] = failure(lambda: server.wrap_socket(socket.socket(), server_side=True))
        c.close(); s.close(); del o, c, s
        print(json.dumps(out))
    """)
    for name in ("recv", "send", "cert", "version", "bio", "server"):
        assert "builtins.ValueError" in got[name]["types"], (name, got[name])
        assert "belongs to an NSS session that has been shut down" in got[name]["text"]
    assert got["wrap"] is not None


def test_daemon_thread_blocked_in_recv_at_exit(pki):
    db, directory = pki
    result = run_python(PRELUDE + textwrap.dedent("""
        server, client = server_context(), client_context()
        a, b = socket.socketpair()
        keep = []
        peer = Peer(lambda s: keep.append(server.wrap_socket(s, server_side=True)), a)
        c = client.wrap_socket(b, server_hostname=HOST)
        peer.finish()
        started = threading.Event()
        def block():
            started.set()
            c.recv(10)
        threading.Thread(target=block, daemon=True).start()
        started.wait()
        time.sleep(0.2)
        print("exiting")
    """), db, directory, timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "exiting"
    assert "terminate" not in result.stderr and "Fatal" not in result.stderr


def test_connections_keep_memory_flat(pki):
    # Under the sanitizers (leak loops off) a few connections still run,
    # for them to watch; the resident set then says nothing.
    rounds = 10000 if LEAK_LOOPS else 20
    got = run_tls(pki, """
        import gc
        server = server_context()
        # NSS's client cache keeps every TLS 1.3 ticket a client reads (a
        # plain C loop of NSS's own calls grows by a kilobyte a connection
        # too), so the server sends none.
        server.num_tickets = 0
        resumed, full = client_context(), client_context()
        resumed.maximum_version = ssl.TLSVersion.TLSv1_2  # resumed from the session-ID cache
        def rss():
            with open("/proc/self/statm") as f:
                return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
        def connections(client, n):
            for _ in range(n):
                ci, co, si, so = (ssl.MemoryBIO() for _ in range(4))
                c = client.wrap_bio(ci, co, server_hostname=HOST)
                s = server.wrap_bio(si, so, server_side=True)
                pending = [c, s]
                while pending:
                    si.write(co.read()); ci.write(so.read())
                    for end in list(pending):
                        try:
                            end.do_handshake()
                            pending.remove(end)
                        except ssl.SSLWantReadError:
                            pass
                c.write(b"x")
                si.write(co.read())
                assert s.read(1) == b"x"
        rounds = int(sys.argv[3])
        connections(resumed, rounds // 10)
        connections(full, rounds // 50)
        gc.collect()
        before = rss()
        connections(resumed, rounds)
        connections(full, rounds // 10)
        gc.collect()
        print(json.dumps(dict(growth=rss() - before)))
    """, str(rounds), timeout=600)
    if LEAK_LOOPS:
        # 11,000 connections: a kilobyte kept by each would show as 11 MB.
        assert got["growth"] < 3 * 1024 * 1024, got
