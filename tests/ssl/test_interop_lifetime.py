"""Connections across NSS's lifetime and the interpreter's: used after
nss_shutdown(), a daemon thread blocked in recv at exit, and 10,000
connections made and dropped with flat memory.  Each in an interpreter of
its own (they shut NSS down, or measure the process)."""

import json
from pathlib import Path

import pytest

import helpers

HERE = Path(__file__).parent

PRELUDE = """
import gc, json, socket, ssl, sys, threading
sys.path[:0] = [sys.argv[1], sys.argv[2]]
import pkwrap
import pkwrap.ssl as nssl
from pkwrap.error import NSPRError
DB, CA, CHAIN, KEY = sys.argv[3:7]
pkwrap.nss_init(DB)

def std_server(context=None):
    # Echoes; holds each connection open until the client closes it.
    if context is None:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(CHAIN, KEY)
    listener = socket.create_server(("127.0.0.1", 0))
    def handle(sock):
        try:
            with context.wrap_socket(sock, server_side=True) as tls:
                while data := tls.recv(65536):
                    tls.sendall(data)
        except (OSError, ssl.SSLError):
            pass
    def serve():
        while True:
            sock, _ = listener.accept()
            threading.Thread(target=handle, args=(sock,), daemon=True).start()
    threading.Thread(target=serve, daemon=True).start()
    return listener.getsockname()[1]

def connect(context, port):
    sock = socket.create_connection(("127.0.0.1", port))
    return context.wrap_socket(sock, server_hostname="localhost")
"""


def run(pki, body: str, timeout=300):
    return helpers.run_python(PRELUDE + body, str(HERE), str(HERE.parent), pki.db_name,
                              str(pki.ca_pem), str(pki.chain_pem("ecdsa")),
                              str(pki.certs["ecdsa"].key), timeout=timeout)


def last_json(result) -> dict:
    assert result.returncode == 0, result.stderr
    lines = [line for line in result.stdout.splitlines() if line.startswith("{")]
    assert lines, result.stdout + result.stderr
    return json.loads(lines[-1])


AFTER_SHUTDOWN = """
port = std_server()
context = nssl.create_default_context()
tls = connect(context, port)
tls.sendall(b"before\\n")
assert tls.recv(100) == b"before\\n"
out = {}
try:
    pkwrap.nss_shutdown()
    out["shutdown"] = "done"
except NSPRError as e:
    # NSS refuses while objects it made are alive; it is down for pkwrap anyway.
    out["shutdown"] = e.error_name
out["initialized"] = pkwrap.nss_is_initialized()
def attempt(name, call):
    try:
        call()
        out[name] = "no error"
    except Exception as e:
        out[name] = [type(e).__name__, isinstance(e, (ssl.SSLError, NSPRError, ValueError)),
                     str(e)]
attempt("send", lambda: tls.sendall(b"after\\n"))
attempt("recv", lambda: tls.recv(100))
attempt("getpeercert", lambda: tls.getpeercert())
attempt("new_connection", lambda: connect(context, port))
attempt("new_context", lambda: connect(nssl.create_default_context(), port))
attempt("close", tls.close)
print(json.dumps(out))
"""


def test_use_after_nss_shutdown(pki, pkwrap_ssl):
    out = last_json(run(pki, AFTER_SHUTDOWN))
    assert out["initialized"] is False, out
    for call in ("send", "recv", "new_connection", "new_context"):
        name, refused_cleanly, text = out[call]
        assert refused_cleanly and text, (call, out[call])
    # Closing is always allowed (no error, or a clean one).
    assert out["close"] == "no error" or out["close"][1], out


DAEMON_IN_RECV = """
port = std_server()
tls = connect(nssl.create_default_context(), port)
started = threading.Event()
def blocked():
    started.set()
    tls.recv(100)   # the server never sends: blocked here at exit
threading.Thread(target=blocked, daemon=True).start()
started.wait()
import time
time.sleep(0.3)
print(json.dumps({"exiting": True}), flush=True)
"""


DAEMONS_BUSY = """
port = std_server()
context = nssl.create_default_context()
def busy():
    with connect(context, port) as tls:
        while True:
            tls.sendall(b"x" * 4096)
            tls.recv(65536)
threads = [threading.Thread(target=busy, daemon=True) for _ in range(8)]
for t in threads: t.start()
import time
time.sleep(0.3)
print(json.dumps({"exiting": True}), flush=True)
"""


@pytest.mark.parametrize("snippet", [DAEMON_IN_RECV, DAEMONS_BUSY], ids=["blocked", "busy"])
def test_daemon_threads_at_exit(pki, pkwrap_ssl, snippet):
    """A daemon thread blocked in recv, and eight in the middle of sends
    and receives, when the interpreter exits: a clean exit, not an abort
    (the threads come back from NSS into a finalizing interpreter)."""
    result = run(pki, snippet, timeout=60)
    assert result.returncode == 0, result.stderr
    assert last_json(result) == {"exiting": True}
    assert "Fatal Python error" not in result.stderr and "terminate called" not in result.stderr


# The resident set may grow by this much over the measured connections:
# under 400 octets a connection, where a connection that kept its NSS
# socket, its certificates or its session would keep several kilobytes.
CONNECTIONS = 10_000
WARM_UP = 2_000
GROWTH_BOUND_KIB = 4 * 1024

MANY_CONNECTIONS = f"""

def rss_kib():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])

server = nssl.Context(nssl.PROTOCOL_TLS_SERVER)
server.use_certificate("ecdsa")
# NSS's client cache keeps every TLS 1.3 ticket a client is given, about a
# kilobyte each, in NSS's own C loop as well: the server gives none.
server.num_tickets = 0
client = nssl.create_default_context()

def one_connection():
    # Both ends in memory (wrap_bio): a full exchange and a clean close.
    c_in, c_out, s_in, s_out = (ssl.MemoryBIO() for _ in range(4))
    c = client.wrap_bio(c_in, c_out, server_hostname="localhost")
    s = server.wrap_bio(s_in, s_out, server_side=True)
    def pump():
        moved = c_out.pending or s_out.pending
        s_in.write(c_out.read())
        c_in.write(s_out.read())
        return moved
    done = set()
    while len(done) < 2:
        for name, end in (("c", c), ("s", s)):
            if name in done:
                continue
            try:
                end.do_handshake()
                done.add(name)
            except ssl.SSLWantReadError:
                pass
        if not pump() and len(done) < 2:
            raise RuntimeError("the handshake stalled")
    c.write(b"x" * 1000)
    pump()
    assert s.read(2000) == b"x" * 1000
    for end in (c, s):
        try:
            end.unwrap()
        except (ssl.SSLWantReadError, ssl.SSLError):
            pass
        pump()

for _ in range({WARM_UP}):
    one_connection()
gc.collect()
before = rss_kib()
for _ in range({CONNECTIONS} - {WARM_UP}):
    one_connection()
gc.collect()
print(json.dumps({{"before": before, "after": rss_kib()}}))
"""


# Under the sanitizers (scripts/dev.sh asan) the heap is the sanitizer's,
# quarantine and all: the resident set says nothing there.
@helpers.needs_leak_loops
def test_ten_thousand_connections_flat_memory(pki, pkwrap_ssl):
    out = last_json(run(pki, MANY_CONNECTIONS, timeout=600))
    assert out["after"] - out["before"] < GROWTH_BOUND_KIB, out


DROPPED = """
state, first = sys.argv[7], sys.argv[8]
server = nssl.Context(nssl.PROTOCOL_TLS_SERVER)
server.use_certificate("ecdsa")
client = nssl.create_default_context()
c_in, c_out, s_in, s_out = (ssl.MemoryBIO() for _ in range(4))
ends = {"client": client.wrap_bio(c_in, c_out, server_hostname="localhost"),
        "server": server.wrap_bio(s_in, s_out, server_side=True)}

def step(name):
    try:
        ends[name].do_handshake()
        return True
    except ssl.SSLWantReadError:
        return False

def pump():
    s_in.write(c_out.read())
    c_in.write(s_out.read())

if state != "new":
    step("client")
    pump()
if state in ("handshaken", "data", "unwrapped"):
    done = set()
    while len(done) < 2:
        for name in ("client", "server"):
            if name not in done and step(name):
                done.add(name)
        pump()
    # The server's tickets now wait, unread, in the client's incoming BIO.
if state in ("data", "unwrapped"):
    ends["client"].write(b"data")
    pump()
    assert ends["server"].read(100) == b"data"
    ends["server"].write(b"back")
    pump()
    assert ends["client"].read(100) == b"back"
if state == "unwrapped":
    for name in ("client", "server"):
        try:
            ends[name].unwrap()
        except (ssl.SSLWantReadError, ssl.SSLError):
            pass
        pump()
order = [first, "server" if first == "client" else "client"]
for name in order:
    del ends[name]
    gc.collect()
del server, client
gc.collect()
print(json.dumps({"dropped": order}), flush=True)
"""


@pytest.mark.parametrize("first", ["client", "server"])
@pytest.mark.parametrize("state", ["new", "hello_sent", "handshaken", "data", "unwrapped"])
def test_connections_dropped_in_every_state(pki, pkwrap_ssl, state, first):
    """An SSLObject let go at any point of its life, the other end
    before or after it, goes without a crash (the process exits with 0)."""
    result = helpers.run_python(PRELUDE + DROPPED, str(HERE), str(HERE.parent), pki.db_name,
                                str(pki.ca_pem), str(pki.chain_pem("ecdsa")),
                                str(pki.certs["ecdsa"].key), state, first, timeout=60)
    assert result.returncode == 0, (result.returncode, result.stderr)
    assert json.loads(result.stdout.splitlines()[-1])["dropped"][0] == first
