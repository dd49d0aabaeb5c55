"""pkwrap.ssl contexts under the standard library's own I/O: urllib and
http.client over http.server, asyncio's SSL support (wrap_bio) as
client and server with 100 concurrent connections, and one context
shared by 8 threads each with its own connection.  Each runs in an
interpreter of its own on the fixtures' database."""

import json
from pathlib import Path

import pytest

import helpers

HERE = Path(__file__).parent

PRELUDE = """
import json, socket, ssl, sys, threading
sys.path[:0] = [sys.argv[1], sys.argv[2]]
from pathlib import Path
import pkwrap
import pkwrap.ssl as nssl
DB, CA = sys.argv[3], sys.argv[4]
CHAIN, KEY = sys.argv[5], sys.argv[6]
pkwrap.nss_init(DB)

def nss_server_context():
    context = nssl.Context(nssl.PROTOCOL_TLS_SERVER)
    context.use_certificate("ecdsa")
    return context

def std_server_context():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(CHAIN, KEY)
    return context

def std_client_context():
    return ssl.create_default_context(cafile=CA)
"""


def run(pki, body: str, *extra, timeout=180) -> dict:
    result = helpers.run_python(PRELUDE + body, str(HERE), str(HERE.parent), pki.db_name,
                                str(pki.ca_pem), str(pki.chain_pem("ecdsa")),
                                str(pki.certs["ecdsa"].key), *extra, timeout=timeout)
    assert result.returncode == 0, result.stderr
    lines = [line for line in result.stdout.splitlines() if line.startswith("{")]
    assert lines, result.stdout + result.stderr
    return json.loads(lines[-1])


HTTP = """
import http.client, http.server, urllib.request

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def do_GET(self):
        body = f"{self.path} over {self.request.version()}".encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass

server_context = nss_server_context() if sys.argv[7] == "pkwrap" else std_server_context()

class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    def get_request(self):
        sock, address = self.socket.accept()
        return server_context.wrap_socket(sock, server_side=True), address

httpd = Server(("127.0.0.1", 0), Handler)
threading.Thread(target=httpd.serve_forever, daemon=True).start()
port = httpd.server_address[1]
client = nssl.create_default_context()
# The clients go by the certificate's name; "localhost" is the loopback
# address here whether or not the machine's resolver knows it (a minimal
# root has no /etc/hosts).
resolve = socket.getaddrinfo
socket.getaddrinfo = lambda host, *rest, **options: resolve(
    "127.0.0.1" if host == "localhost" else host, *rest, **options)
out = {}
with urllib.request.urlopen(f"https://localhost:{port}/first", context=client) as response:
    out["urlopen"] = [response.status, response.read().decode()]
connection = http.client.HTTPSConnection("localhost", port, context=client)
for path in ("/a", "/b"):
    connection.request("GET", path)
    response = connection.getresponse()
    out.setdefault("http_client", []).append([response.status, response.read().decode()])
connection.close()
# By address: NSS checks it against the certificate's IP address entry.
with urllib.request.urlopen(f"https://127.0.0.1:{port}/by-address", context=client) as response:
    out["by_address"] = response.status
httpd.shutdown()
print(json.dumps(out))
"""


@pytest.mark.parametrize("server", ["pkwrap", "stdlib"])
def test_urllib_and_http_client(pki, pkwrap_ssl, server):
    out = run(pki, HTTP, server)
    assert out["urlopen"][0] == 200 and out["urlopen"][1].startswith("/first over TLSv1.")
    assert [status for status, _ in out["http_client"]] == [200, 200]
    assert [body.split()[0] for _, body in out["http_client"]] == ["/a", "/b"]
    assert out["by_address"] == 200


ASYNCIO = """
import asyncio

CLIENTS, SIZE = 100, 64 * 1024

async def echo(reader, writer):
    while data := await reader.read(65536):
        writer.write(data)
        await writer.drain()
    writer.close()

async def main():
    server_side, client_side = sys.argv[7], sys.argv[8]
    server_context = nss_server_context() if server_side == "pkwrap" else std_server_context()
    client_context = (nssl.create_default_context() if client_side == "pkwrap"
                      else std_client_context())
    server = await asyncio.start_server(echo, "127.0.0.1", 0, ssl=server_context)
    port = server.sockets[0].getsockname()[1]

    async def client(i):
        reader, writer = await asyncio.open_connection("127.0.0.1", port, ssl=client_context,
                                                       server_hostname="localhost")
        payload = bytes([i]) * SIZE
        writer.write(payload)
        await writer.drain()
        got = await reader.readexactly(SIZE)
        version = writer.get_extra_info("ssl_object").version()
        writer.close()
        await writer.wait_closed()
        return got == payload, version

    results = await asyncio.gather(*(client(i) for i in range(CLIENTS)))
    server.close()
    await server.wait_closed()
    print(json.dumps({"same": [ok for ok, _ in results], "versions": sorted({v for _, v in results})}))

asyncio.run(main())
"""


@pytest.mark.parametrize("server, client", [("pkwrap", "pkwrap"), ("stdlib", "pkwrap"),
                                            ("pkwrap", "stdlib")])
def test_asyncio_echo_100_clients(pki, pkwrap_ssl, server, client):
    out = run(pki, ASYNCIO, server, client)
    assert out["same"] == [True] * 100
    assert out["versions"] == ["TLSv1.3"]


THREADS = """
import queue
ROUNDS = 50

def std_echo_server(context):
    # Each connection served by a thread of its own; stop() ends the
    # server and waits for them.
    listener = socket.create_server(("127.0.0.1", 0))
    handlers = []
    def handle(sock):
        with context.wrap_socket(sock, server_side=True) as tls:
            while data := tls.recv(65536):
                tls.sendall(data)
    def serve():
        while True:
            try:
                sock, _ = listener.accept()
            except OSError:
                return
            thread = threading.Thread(target=handle, args=(sock,))
            handlers.append(thread)
            thread.start()
    acceptor = threading.Thread(target=serve)
    acceptor.start()
    def stop():
        listener.shutdown(socket.SHUT_RDWR)
        listener.close()
        acceptor.join()
        for thread in handlers:
            thread.join()
    return listener.getsockname()[1], stop

def talk(context, port, i, out):
    with socket.create_connection(("127.0.0.1", port)) as sock:
        with context.wrap_socket(sock, server_hostname="localhost") as tls:
            for n in range(ROUNDS):
                message = f"thread {i} round {n} ".encode() * 40
                tls.sendall(message)
                got = b""
                while len(got) < len(message):
                    got += tls.recv(65536)
                if got != message:
                    out.put((i, "differs"))
                    return
    out.put((i, "ok"))

results = {}
# One pkwrap.ssl client context, 8 threads, a standard-library server.
port, stop = std_echo_server(std_server_context())
client = nssl.create_default_context()
out = queue.Queue()
threads = [threading.Thread(target=talk, args=(client, port, i, out)) for i in range(8)]
for t in threads: t.start()
for t in threads: t.join()
results["client"] = sorted(out.get() for _ in threads)
stop()
# One pkwrap.ssl server context serving 8 threads at once, standard-library clients.
port, stop = std_echo_server(nss_server_context())
out = queue.Queue()
threads = [threading.Thread(target=talk, args=(std_client_context(), port, i, out)) for i in range(8)]
for t in threads: t.start()
for t in threads: t.join()
results["server"] = sorted(out.get() for _ in threads)
stop()
print(json.dumps(results))
"""


def test_eight_threads_share_one_context(pki, pkwrap_ssl):
    out = run(pki, THREADS)
    assert out["client"] == [[i, "ok"] for i in range(8)]
    assert out["server"] == [[i, "ok"] for i in range(8)]
