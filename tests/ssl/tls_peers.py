"""The TLS peers of the interoperability tests, each on loopback only and
stopped by the test that started it.

Servers (context managers with ``.port`` and, once stopped, what they saw):

- ``OpenSSLServer``: ``openssl s_server -rev``, which answers every line
  with the line reversed;
- ``StdlibServer``: the standard library's ssl in a thread, echoing every
  line back and recording each connection (``.connections``);
- ``SelfServ``: NSS's ``selfserv``, which answers a request with an HTTP
  response that quotes it.

Clients, each one call returning a ``ClientResult``: ``openssl_client``
(``s_client``), ``stdlib_client`` and ``tstclnt``.

Cipher suites are compared by their IANA names: ``iana_name`` maps
OpenSSL's own names through ``openssl ciphers -stdname``.
"""

from __future__ import annotations

import functools
import re
import socket
import ssl
import subprocess
import tempfile
import threading
import time
from dataclasses import dataclass, field
from pathlib import Path

import helpers

LOOPBACK = "127.0.0.1"
TIMEOUT = 30
# The line after which every server here closes the connection (s_server
# -rev's own convention): a client then reads until the end.
CLOSE = b"CLOSE\n"
PING = b"ping\n" + CLOSE
# NSS's tools offer no RSA-PSS-key (rsa_pss_pss) signature scheme unless told to.
NSS_SCHEMES = ("-J", "ecdsa_secp256r1_sha256,ecdsa_secp384r1_sha384,rsa_pss_rsae_sha256,"
               "rsa_pss_rsae_sha384,rsa_pss_pss_sha256,rsa_pss_pss_sha384,rsa_pkcs1_sha256,"
               "rsa_pkcs1_sha384")


# ---------------------------------------------------------------- probes


@functools.cache
def openssl_version() -> tuple:
    out = subprocess.run(["openssl", "version"], capture_output=True, text=True,
                         env=helpers.tool_env()).stdout
    return tuple(int(part) for part in re.match(r"OpenSSL (\d+)\.(\d+)\.(\d+)", out).groups())


@functools.cache
def _openssl_stdnames() -> dict:
    out = subprocess.run(["openssl", "ciphers", "-stdname", "ALL:@SECLEVEL=0"],
                         capture_output=True, text=True, env=helpers.tool_env()).stdout
    names = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 3 and parts[1] == "-":
            names[parts[2]] = parts[0]
    return names


def iana_name(openssl_name: str) -> str:
    """The IANA name of a suite OpenSSL names its own way (TLS 1.3's are the same)."""
    return _openssl_stdnames().get(openssl_name, openssl_name)


@functools.cache
def openssl_offers_tls10(cert: Path, key: Path) -> bool:
    """Whether this OpenSSL can still be made to speak TLS 1.0 alone (at
    security level 0): probed with a real handshake of its own client."""
    try:
        with OpenSSLServer(cert, key, "-tls1", "-cipher", "DEFAULT:@SECLEVEL=0") as server:
            proc = _run_client(["openssl", "s_client", "-connect", f"{LOOPBACK}:{server.port}",
                                "-tls1", "-cipher", "DEFAULT:@SECLEVEL=0", "-brief", "-ign_eof"],
                               CLOSE)
    except (OSError, RuntimeError, subprocess.TimeoutExpired):
        return False
    return b"Protocol version: TLSv1\n" in proc.stderr


def free_port() -> int:
    """A port nothing listens on now, for the tools that cannot pick their own."""
    with socket.socket() as sock:
        sock.bind((LOOPBACK, 0))
        return sock.getsockname()[1]


def wait_listening(port: int, process: subprocess.Popen | None = None) -> None:
    """Until something accepts on port, without making a TLS connection."""
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        if process is not None and process.poll() is not None:
            raise RuntimeError(f"the server exited with {process.returncode}")
        with socket.socket() as sock:
            if sock.connect_ex((LOOPBACK, port)) == 0:
                return
        time.sleep(0.05)
    raise RuntimeError(f"nothing listens on port {port}")


# ---------------------------------------------------------------- servers


class _ProcessServer:
    """A server tool run in the background, its output gathered by a thread."""

    command: list
    port: int

    def __init__(self):
        self.output = ""
        self._lines: list[str] = []
        self._process: subprocess.Popen | None = None
        self._reader: threading.Thread | None = None
        self._port_seen = threading.Event()

    def _on_line(self, line: str) -> None:
        pass

    def _read(self) -> None:
        for line in self._process.stdout:
            self._lines.append(line)
            self._on_line(line)

    def start(self):
        self._process = subprocess.Popen([str(part) for part in self.command],
                                         stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                         stderr=subprocess.STDOUT, text=True, errors="replace",
                                         env=helpers.tool_env())
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self._wait_ready()
        return self

    def _wait_ready(self) -> None:
        wait_listening(self.port, self._process)

    def stop(self) -> str:
        if self._process is not None and self._process.poll() is None:
            self._process.terminate()
            try:
                self._process.wait(TIMEOUT)
            except subprocess.TimeoutExpired:
                self._process.kill()
                self._process.wait()
        if self._reader is not None:
            self._reader.join(TIMEOUT)
        self.output = "".join(self._lines)
        return self.output

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


class OpenSSLServer(_ProcessServer):
    """openssl s_server on a port of its choosing; extra arguments as s_server takes them.

    ``cert`` is a PEM file with the leaf (and its chain), ``key`` its key."""

    def __init__(self, cert, key, *args):
        super().__init__()
        self.port = 0
        self.command = ["openssl", "s_server", "-accept", f"{LOOPBACK}:0", "-cert", cert,
                        "-key", key, "-rev", *args]

    def _on_line(self, line: str) -> None:
        match = re.match(r"ACCEPT .*:(\d+)$", line.strip())
        if match and not self._port_seen.is_set():
            self.port = int(match.group(1))
            self._port_seen.set()

    def _wait_ready(self) -> None:
        if not self._port_seen.wait(TIMEOUT):
            self.stop()
            raise RuntimeError(f"s_server did not start:\n{self.output}")


class SelfServ(_ProcessServer):
    """NSS's selfserv serving the certificate nickname of db; extra arguments as it takes them."""

    def __init__(self, db: str, nickname: str, *args):
        super().__init__()
        self.port = free_port()
        self.command = ["selfserv", "-d", db, "-p", self.port, "-n", nickname, *NSS_SCHEMES,
                        *args]


@dataclass
class ServerConnection:
    """What the standard library's server saw of one connection."""

    version: str | None = None
    cipher: str | None = None         # IANA
    alpn: str | None = None
    server_name: str | None = None    # the SNI the client sent
    session_reused: bool | None = None
    peer_cert: bytes | None = None    # DER of the client's certificate
    received: bytes = b""
    error: BaseException | None = None


class StdlibServer:
    """The standard library's ssl server in a thread: each connection is
    shaken hands with, then every line it sends comes back until it closes.

    context: an ssl.SSLContext for the server side, as the test wants it.
    A context whose sni_callback is unset gets one that records the name."""

    def __init__(self, context: ssl.SSLContext):
        self.context = context
        self.connections: list[ServerConnection] = []
        self._names: dict[int, str | None] = {}
        self._listener = socket.create_server((LOOPBACK, 0))
        self._listener.settimeout(0.2)
        self.port = self._listener.getsockname()[1]
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        chosen = context.sni_callback

        def record_name(sslobj, name, context):
            self._names[id(sslobj)] = name
            return chosen(sslobj, name, context) if chosen is not None else None
        context.sni_callback = record_name

    def _serve(self) -> None:
        while not self._stop.is_set():
            try:
                sock, _ = self._listener.accept()
            except TimeoutError:
                continue
            except OSError:
                return
            threading.Thread(target=self._handle, args=(sock,), daemon=True).start()

    def _handle(self, sock: socket.socket) -> None:
        seen = ServerConnection()
        self.connections.append(seen)
        sock.settimeout(TIMEOUT)
        try:
            with self.context.wrap_socket(sock, server_side=True) as tls:
                seen.version = tls.version()
                seen.cipher = iana_name(tls.cipher()[0])
                seen.alpn = tls.selected_alpn_protocol()
                seen.session_reused = tls.session_reused
                seen.server_name = self._names.get(id(tls))
                seen.peer_cert = tls.getpeercert(binary_form=True)
                pending = b""
                while True:
                    data = tls.recv(65536)
                    if not data:
                        break
                    seen.received += data
                    pending += data
                    *lines, pending = pending.split(b"\n")
                    for line in lines:
                        if line + b"\n" == CLOSE:
                            break
                        tls.sendall(line + b"\n")
                    else:
                        continue
                    break
                # close_notify, without waiting long for the peer's own
                # (tstclnt sends none).
                tls.settimeout(1)
                try:
                    tls.unwrap()
                except (OSError, ssl.SSLError):
                    pass
        except (OSError, ssl.SSLError) as e:
            seen.error = e

    def start(self):
        self._thread.start()
        return self

    def stop(self) -> None:
        self._stop.set()
        self._thread.join(TIMEOUT)
        self._listener.close()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def stdlib_server_context(pki, name: str, *, version=None, alpn=None,
                          client_ca=False, sni: dict | None = None) -> ssl.SSLContext:
    """A server context serving the named leaf of pki; sni maps a server
    name to the leaf served for it (with the same settings)."""
    def make(leaf):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(pki.chain_pem(leaf), pki.certs[leaf].key)
        if version is not None:
            context.minimum_version = context.maximum_version = version
        if alpn:
            context.set_alpn_protocols(alpn)
        if client_ca:
            context.verify_mode = ssl.CERT_REQUIRED
            context.load_verify_locations(pki.ca_pem)
        return context

    context = make(name)
    if sni:
        others = {server_name: make(leaf) for server_name, leaf in sni.items()}

        def choose(sslobj, server_name, _context):
            if server_name in others:
                sslobj.context = others[server_name]
        context.sni_callback = choose
    return context


# ---------------------------------------------------------------- clients


@dataclass
class ClientResult:
    ok: bool
    version: str | None = None
    cipher: str | None = None      # IANA
    alpn: str | None = None
    resumed: bool | None = None
    received: bytes = b""
    peer_cert: bytes | None = None
    ocsp_stapled: bool | None = None
    output: str = ""
    lines: list = field(default_factory=list)   # s_client's output, the echo among them
    error: BaseException | None = None


def stdlib_client(port: int, pki, *, server_hostname="localhost", version=None, alpn=None,
                  cert: str | None = None, send=PING,
                  ciphers: str | None = None) -> ClientResult:
    """One connection by the standard library's client verifying against pki's CA;
    sends send, reads until the server closes or answers a line."""
    context = ssl.create_default_context(cafile=str(pki.ca_pem))
    if version is not None:
        context.minimum_version = context.maximum_version = version
    if alpn:
        context.set_alpn_protocols(alpn)
    if cert is not None:
        context.load_cert_chain(pki.chain_pem(cert), pki.certs[cert].key)
    if ciphers is not None:
        context.set_ciphers(ciphers)
    result = ClientResult(ok=False)
    try:
        with socket.create_connection((LOOPBACK, port), timeout=TIMEOUT) as sock:
            with context.wrap_socket(sock, server_hostname=server_hostname) as tls:
                result.version = tls.version()
                result.cipher = iana_name(tls.cipher()[0])
                result.alpn = tls.selected_alpn_protocol()
                result.peer_cert = tls.getpeercert(binary_form=True)
                if send:
                    tls.sendall(send)
                    while True:
                        data = tls.recv(65536)
                        if not data:
                            break
                        result.received += data
                result.resumed = tls.session_reused
        result.ok = True
    except (OSError, ssl.SSLError) as e:
        result.error = e
    return result


def _run_client(command, send: bytes, env=None) -> subprocess.CompletedProcess:
    return subprocess.run([str(part) for part in command], input=send, capture_output=True,
                          timeout=TIMEOUT, env={**helpers.tool_env(), **(env or {})})


def openssl_client(port: int, pki, *args, server_hostname="localhost", send=PING,
                   verify=True) -> ClientResult:
    """One connection by openssl s_client; extra arguments as it takes
    them (-tls1_3, -alpn, -sess_out, -status, -cert ...)."""
    command = ["openssl", "s_client", "-connect", f"{LOOPBACK}:{port}", "-ign_eof"]
    if server_hostname:
        command += ["-servername", server_hostname]
    if verify:
        command += ["-CAfile", pki.ca_pem, "-verify_return_error", "-verify_hostname",
                    server_hostname or "localhost"]
    proc = _run_client([*command, *args], send)
    out = proc.stdout.decode(errors="replace")
    text = out + proc.stderr.decode(errors="replace")
    result = ClientResult(ok=proc.returncode == 0 and "Verify return code: 0" in out, output=text)
    match = re.search(r"^(New|Reused), (TLSv[\d.]+), Cipher is (\S+)", out, re.M)
    if match:
        result.resumed = match.group(1) == "Reused"
        result.version = match.group(2)
        result.cipher = iana_name(match.group(3))
    match = re.search(r"^ALPN protocol: (\S+)", out, re.M)
    result.alpn = match.group(1) if match else None
    result.ocsp_stapled = "OCSP Response Status: successful" in out if "-status" in args else None
    result.lines = out.splitlines()
    return result


def tstclnt(port: int, db: str, *args, host="localhost", send=PING,
            env=None) -> ClientResult:
    """One connection by NSS's tstclnt to the loopback address, trusting db;
    host is the name it sends and verifies (so no resolver is needed); extra
    arguments as it takes them (-V, -n, -u, -r ...)."""
    # From a file: at the end of a pipe on standard input tstclnt spins
    # instead of reading the server's answer.
    with tempfile.NamedTemporaryFile(prefix="tstclnt-request-") as request:
        request.write(send)
        request.flush()
        command = ["tstclnt", "-h", LOOPBACK, "-a", host, "-4", "-p", port, "-d", db, "-v",
                   *NSS_SCHEMES,
                   "-A", request.name, *args]
        proc = _run_client(command, b"", env)
    text = proc.stdout.decode(errors="replace") + proc.stderr.decode(errors="replace")
    result = ClientResult(ok=proc.returncode == 0, output=text,
                          received=proc.stdout)
    match = re.search(r"SSL version (\d)\.(\d) using", text)
    if match:
        minor = int(match.group(2))
        result.version = {(3, 3): "TLSv1.2", (3, 4): "TLSv1.3", (3, 1): "TLSv1"}.get(
            (int(match.group(1)), minor), f"{match.group(1)}.{minor}")
    match = re.search(r"(\d+) cache hits; .*\n(\d+) stateless resumes", text)
    if match:
        result.resumed = int(match.group(1)) + int(match.group(2)) > 0
    match = re.search(r"Received (\d+) Cert Status items", text)
    if match:
        result.ocsp_stapled = int(match.group(1)) > 0
    return result


# ---------------------------------------------------------------- hostile peers


class ScriptedServer:
    """A plain TCP server in a thread that runs action(sock) on each
    connection it accepts: the misbehaving peers (closing mid-handshake,
    garbage, truncated records)."""

    def __init__(self, action):
        self.action = action
        self._listener = socket.create_server((LOOPBACK, 0))
        self._listener.settimeout(TIMEOUT)
        self.port = self._listener.getsockname()[1]
        self.errors: list = []
        self._thread = threading.Thread(target=self._serve, daemon=True)

    def _serve(self) -> None:
        try:
            sock, _ = self._listener.accept()
        except OSError:
            return
        with sock:
            sock.settimeout(TIMEOUT)
            try:
                self.action(sock)
            except OSError as e:
                self.errors.append(e)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._thread.join(TIMEOUT)
        self._listener.close()


def read_record(sock: socket.socket) -> bytes:
    """One TLS record off sock (header and body), or what came before the end."""
    data = b""
    while len(data) < 5 or len(data) < 5 + int.from_bytes(data[3:5], "big"):
        chunk = sock.recv(65536)
        if not chunk:
            break
        data += chunk
    return data


def server_flight(client_hello: bytes, pki, name="ecdsa") -> bytes:
    """What the standard library's server answers to client_hello (its
    first flight: ServerHello onwards), made over memory BIOs."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(pki.chain_pem(name), pki.certs[name].key)
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    server = context.wrap_bio(incoming, outgoing, server_side=True)
    incoming.write(client_hello)
    try:
        server.do_handshake()
    except ssl.SSLWantReadError:
        pass
    return outgoing.read()


def client_hello(server_hostname="localhost") -> bytes:
    """The standard library's ClientHello, as the first record a client sends."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    client = context.wrap_bio(incoming, outgoing, server_hostname=server_hostname)
    try:
        client.do_handshake()
    except ssl.SSLWantReadError:
        pass
    return outgoing.read()
