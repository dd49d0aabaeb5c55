"""TLS 1.3 through pkwrap.ssl against the same NSS calls in a plain C loop
and against the standard library's ssl (OpenSSL), all in one run.

    python bench/tls.py                    every workload
    python bench/tls.py handshakes bulk    those named (handshakes, bulk, asyncio)
    python bench/tls.py --total 64         bulk with 64 MiB instead of 256

Both ends run in this process: a server thread and a client thread over a
connected pair of loopback TCP sockets (the C loop likewise, bench/tls_loop.c,
built here with the system compiler against NSS found through pkg-config).
The server's certificate is an ECDSA P-256 one for "localhost", made
here with certutil; every client verifies it, host name included.

    handshakes  full handshakes per second (no session resumed: each
                connection is checked), ECDHE
    bulk        octets per second of --total MiB written in 16 KiB writes
                over one connection, the handshake not counted
    asyncio     100 concurrent connections each echoing 1 MiB through
                asyncio's own SSL support, against the standard library's
                ssl in the same asyncio code (no C loop)

Columns: the C loop, pkwrap.ssl, the standard library's ssl (each a rate:
higher is faster), then pkwrap.ssl / C and pkwrap.ssl / stdlib.  The
machine's core count is printed first: the threads of both ends share it.

Across several cores the rates depend on where the scheduler puts the two
ends' threads (the bulk rate of one run may be half or twice another's,
for the C loop as much as for pkwrap.ssl).  Under ``taskset -c N``, one
core, both ends share it and the ratios compare the work done.
"""

from __future__ import annotations

import argparse
import asyncio
import os
import pathlib
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

import pkwrap

HERE = pathlib.Path(__file__).resolve().parent
NICKNAME = "server"
CHUNK = 16 * 1024
ECHO_CLIENTS = 100
ECHO_SIZE = 1 << 20
WORKLOADS = ("handshakes", "bulk", "asyncio")


# ---------------------------------------------------------------- set-up


def run(*cmd, input=None) -> bytes:
    return subprocess.run([str(c) for c in cmd], input=input, check=True,
                          capture_output=True).stdout


def make_db(directory: pathlib.Path) -> tuple[str, pathlib.Path, pathlib.Path, pathlib.Path]:
    """An NSS database with a CA and its ECDSA P-256 leaf for localhost,
    and the same as PEM files: (db, CA, leaf chain, leaf key)."""
    db = f"sql:{directory}"
    noise = directory / "noise"
    noise.write_bytes(os.urandom(2048))
    run("certutil", "-N", "-d", db, "--empty-password")
    run("certutil", "-S", "-d", db, "-z", noise, "-n", "ca", "-s", "CN=Bench CA", "-x",
        "-t", "CT,C,C", "-k", "ec", "-q", "nistp256", "-v", "12", "-2",
        "--keyUsage", "certSigning,critical", input=b"y\n\ny\n")
    run("certutil", "-S", "-d", db, "-z", noise, "-n", NICKNAME, "-s", "CN=localhost", "-c", "ca",
        "-t", ",,", "-k", "ec", "-q", "nistp256", "-v", "12", "-m", "2",
        "--extSAN", "dns:localhost", "--extKeyUsage", "serverAuth")
    ca = directory / "ca.pem"
    ca.write_bytes(run("certutil", "-L", "-d", db, "-n", "ca", "-a"))
    chain = directory / "chain.pem"
    chain.write_bytes(run("certutil", "-L", "-d", db, "-n", NICKNAME, "-a") + ca.read_bytes())
    p12, key = directory / "server.p12", directory / "server.key"
    run("pk12util", "-o", p12, "-d", db, "-n", NICKNAME, "-W", "bench")
    key.write_bytes(run("openssl", "pkcs12", "-in", p12, "-nocerts", "-nodes", "-passin",
                        "pass:bench"))
    return db, ca, chain, key


def build_loop(directory: pathlib.Path) -> str:
    flags = run("pkg-config", "--cflags", "--libs", "nss", "nspr").decode().split()
    exe = str(directory / "tls_loop")
    cc = os.environ.get("CC", "cc")
    subprocess.run([cc, "-O2", "-o", exe, str(HERE / "tls_loop.c"), *flags, "-lpthread"],
                   check=True)
    return exe


class Contexts:
    """The server and client contexts of one library, TLS 1.3 only."""

    def __init__(self, name, server, client):
        self.name, self.server, self.client = name, server, client


def pkwrap_contexts() -> Contexts:
    import pkwrap.ssl as nssl

    server = nssl.Context(nssl.PROTOCOL_TLS_SERVER)
    server.use_certificate(NICKNAME)
    client = nssl.create_default_context()
    for context in (server, client):
        context.minimum_version = context.maximum_version = ssl.TLSVersion.TLSv1_3
    return Contexts("pkwrap.ssl", server, client)


def stdlib_contexts(ca, chain, key) -> Contexts:
    server = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    server.load_cert_chain(chain, key)
    client = ssl.create_default_context(cafile=str(ca))
    # certutil writes no authority key identifier, which the strict checks
    # that Python 3.13's default context turns on want.
    client.verify_flags &= ~getattr(ssl, "VERIFY_X509_STRICT", 0)
    for context in (server, client):
        context.minimum_version = context.maximum_version = ssl.TLSVersion.TLSv1_3
    return Contexts("ssl", server, client)


class Loopback:
    """A listener whose pair() is a connected (server, client) socket pair."""

    def __init__(self):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.address = self.listener.getsockname()

    def pair(self):
        client = socket.create_connection(self.address)
        server, _ = self.listener.accept()
        return server, client


# ---------------------------------------------------------------- workloads


def one_handshake(contexts: Contexts, loopback: Loopback) -> None:
    server_sock, client_sock = loopback.pair()
    failure = []

    def serve():
        try:
            with contexts.server.wrap_socket(server_sock, server_side=True):
                pass
        except Exception as e:  # noqa: BLE001 - reported by the client's side
            failure.append(e)

    thread = threading.Thread(target=serve)
    thread.start()
    with contexts.client.wrap_socket(client_sock, server_hostname="localhost") as tls:
        if tls.session_reused:
            raise SystemExit(f"{contexts.name} resumed a session: not a full handshake")
    thread.join()
    if failure:
        raise failure[0]


def handshakes(contexts: Contexts, min_time: float, repeat: int) -> float:
    loopback = Loopback()
    one_handshake(contexts, loopback)
    best = 0.0
    for _ in range(repeat):
        n, start = 0, time.perf_counter()
        while True:
            one_handshake(contexts, loopback)
            n += 1
            elapsed = time.perf_counter() - start
            if elapsed >= min_time:
                break
        best = max(best, n / elapsed)
    return best


def bulk(contexts: Contexts, total: int, repeat: int) -> float:
    data = bytes((i * 131 + 7) & 0xFF for i in range(CHUNK))
    loopback = Loopback()
    best = 0.0
    for _ in range(repeat):
        server_sock, client_sock = loopback.pair()

        def serve():
            with contexts.server.wrap_socket(server_sock, server_side=True) as tls:
                buffer = bytearray(65536)
                got = 0
                while got < total:
                    n = tls.recv_into(buffer)
                    if not n:
                        raise SystemExit(f"{contexts.name}: the transfer ended early")
                    got += n
                tls.sendall(b"k")

        thread = threading.Thread(target=serve)
        thread.start()
        with contexts.client.wrap_socket(client_sock, server_hostname="localhost") as tls:
            start = time.perf_counter()
            for _ in range(total // CHUNK):
                tls.sendall(data)
            if tls.recv(1) != b"k":
                raise SystemExit(f"{contexts.name}: no acknowledgement")
            elapsed = time.perf_counter() - start
        thread.join()
        best = max(best, total / elapsed)
    return best


async def _echo(reader, writer):
    while data := await reader.read(65536):
        writer.write(data)
        await writer.drain()
    writer.close()


async def _echo_run(contexts: Contexts) -> float:
    server = await asyncio.start_server(_echo, "127.0.0.1", 0, ssl=contexts.server)
    port = server.sockets[0].getsockname()[1]
    payload = bytes(range(256)) * (ECHO_SIZE // 256)

    async def client():
        reader, writer = await asyncio.open_connection("127.0.0.1", port, ssl=contexts.client,
                                                       server_hostname="localhost")
        writer.write(payload)
        await writer.drain()
        got = await reader.readexactly(ECHO_SIZE)
        writer.close()
        await writer.wait_closed()
        if got != payload:
            raise SystemExit(f"{contexts.name}: the echo differs")

    start = time.perf_counter()
    await asyncio.gather(*(client() for _ in range(ECHO_CLIENTS)))
    elapsed = time.perf_counter() - start
    server.close()
    await server.wait_closed()
    return ECHO_CLIENTS * ECHO_SIZE * 2 / elapsed


def echo(contexts: Contexts, repeat: int) -> float:
    return max(asyncio.run(_echo_run(contexts)) for _ in range(repeat))


# ---------------------------------------------------------------- report


def show_rate(value: float | None, unit: str) -> str:
    if value is None:
        return "-"
    if unit == "B/s":
        return f"{value / (1 << 20):.0f} MiB/s"
    return f"{value:.0f} /s"


def ratio(a, b) -> str:
    return f"{a / b:.2f}" if a and b else "-"


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("names", nargs="*", help="the workloads to run: handshakes, bulk, "
                        "asyncio (default all)")
    parser.add_argument("--repeat", type=int, default=5, help="timings per side (default 5)")
    parser.add_argument("--min-time", type=float, default=0.5,
                        help="seconds one handshake timing lasts at least (default 0.5)")
    parser.add_argument("--total", type=int, default=256, help="MiB of the bulk transfer")
    args = parser.parse_args(argv)
    names = args.names or list(WORKLOADS)
    unknown = set(names) - set(WORKLOADS)
    if unknown:
        parser.error(f"unknown workload {', '.join(sorted(unknown))}")
    total = args.total << 20

    with tempfile.TemporaryDirectory(prefix="pkwrap-bench-tls-") as directory:
        directory = pathlib.Path(directory)
        db_dir = directory / "db"
        db_dir.mkdir()
        db, ca, chain, key = make_db(db_dir)
        exe = build_loop(directory)
        pkwrap.nss_init(db)
        try:
            ours = pkwrap_contexts()
        except ImportError as e:
            print(f"pkwrap.ssl does not import ({e}): the C loop and ssl alone")
            ours = None
        theirs = stdlib_contexts(ca, chain, key)
        affinity = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else None
        print(f"cores: {os.cpu_count()} (this process may use {affinity or os.cpu_count()})")
        print(f"{'workload':<12} {'C loop':>12} {'pkwrap.ssl':>12} {'ssl':>12} "
              f"{'pk/C':>6} {'pk/ssl':>6}")
        for name in names:
            if name == "handshakes":
                c = float(run(exe, "handshakes", db, NICKNAME, args.min_time, args.repeat))
                pk = ours and handshakes(ours, args.min_time, args.repeat)
                lib = handshakes(theirs, args.min_time, args.repeat)
                unit = "/s"
            elif name == "bulk":
                c = float(run(exe, "bulk", db, NICKNAME, total, CHUNK, args.repeat))
                pk = ours and bulk(ours, total, args.repeat)
                lib = bulk(theirs, total, args.repeat)
                unit = "B/s"
            else:
                c = None
                pk = ours and echo(ours, args.repeat)
                lib = echo(theirs, args.repeat)
                unit = "B/s"
            print(f"{name:<12} {show_rate(c, unit):>12} {show_rate(pk, unit):>12} "
                  f"{show_rate(lib, unit):>12} {ratio(pk, c):>6} {ratio(pk, lib):>6}", flush=True)
    # NSS stays up to the end: its session caches hold on to what the
    # connections made, and a shutdown would only report it busy.
    return 0


if __name__ == "__main__":
    sys.exit(main())
