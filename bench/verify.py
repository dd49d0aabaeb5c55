"""Certificate verification: pkwrap's Certificate.verify_now against the
same NSS call from plain C (bench/verify_loop.c), in one run.

    python bench/verify.py [--iterations N] [--repeat R] [--threads T]

A database with a trusted CA and a server certificate it signed is made
with certutil.  For each engine (classic and PKIX):

- one thread: the best time per call of R runs of N calls, pkwrap / C
  (target: within 1.05);
- T threads (default 8) verifying at once, N calls each: pkwrap's calls
  per second / C's (target: at least 0.9), which holds only when the GIL
  is released around the verification.
"""

from __future__ import annotations

import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = pathlib.Path(__file__).resolve().parent


def run(*cmd, input=None):
    return subprocess.run(cmd, input=input, capture_output=True, check=True).stdout


def make_db(directory: pathlib.Path) -> str:
    db = f"sql:{directory}"
    run("certutil", "-N", "-d", db, "--empty-password")
    noise = directory / "noise"
    noise.write_bytes(os.urandom(2048))
    run("certutil", "-S", "-z", str(noise), "-d", db, "-n", "ca", "-s", "CN=Bench CA",
        "-x", "-t", "CT,C,C", "-m", "1", "-2", "--keyUsage", "certSigning,crlSigning",
        input=b"y\n\ny\n")
    run("certutil", "-S", "-z", str(noise), "-d", db, "-n", "server",
        "-s", "CN=bench.example", "-c", "ca", "-t", ",,", "-m", "2",
        "--keyUsage", "digitalSignature,keyEncipherment", "--extKeyUsage", "serverAuth")
    (directory / "server.der").write_bytes(run("certutil", "-L", "-d", db, "-n", "server", "-r"))
    return db


def build_c_loop(directory: pathlib.Path) -> pathlib.Path:
    compiler = os.environ.get("CC") or shutil.which("cc") or shutil.which("gcc")
    if compiler is None:
        raise SystemExit("no C compiler found (set CC)")
    flags = run("pkg-config", "--cflags", "--libs", "nss").decode().split()
    program = directory / "verify_loop"
    subprocess.run([compiler, "-O2", str(HERE / "verify_loop.c"), "-o", str(program), *flags,
                    "-lpthread"], check=True)
    return program


def c_seconds(program, db, der_path, usage, pkix, iterations, threads) -> float:
    out = run(str(program), db, str(der_path), str(usage), str(pkix), str(iterations),
              str(threads)).split()
    if out[1] != b"0":
        raise SystemExit(f"the C loop failed to verify: error {out[2].decode()}")
    return float(out[0])


def pkwrap_seconds(cert, db, usage, iterations, threads) -> float:
    start_line = threading.Barrier(threads + 1)

    def loop():
        verify = cert.verify_now
        start_line.wait()
        for _ in range(iterations):
            verify(db, True, usage)

    workers = [threading.Thread(target=loop) for _ in range(threads)]
    for w in workers:
        w.start()
    start_line.wait()
    start = time.perf_counter()
    for w in workers:
        w.join()
    return time.perf_counter() - start


def gil_control(seconds_per_call: float, iterations: int, threads: int, repeat: int) -> float:
    """T-thread throughput over T times one-thread throughput, for hashlib
    calls as long as seconds_per_call."""
    import hashlib

    size = 4096
    while True:
        data = b"x" * size
        start = time.perf_counter()
        for _ in range(200):
            hashlib.sha256(data)
        if (time.perf_counter() - start) / 200 >= seconds_per_call or size > 1 << 26:
            break
        size *= 2

    def timed(count):
        start_line = threading.Barrier(count + 1)

        def loop():
            start_line.wait()
            for _ in range(iterations):
                hashlib.sha256(data)

        workers = [threading.Thread(target=loop) for _ in range(count)]
        for w in workers:
            w.start()
        start_line.wait()
        start = time.perf_counter()
        for w in workers:
            w.join()
        return time.perf_counter() - start

    one = min(timed(1) for _ in range(repeat))
    many = min(timed(threads) for _ in range(repeat))
    return (threads * iterations / many) / (threads * iterations / one)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--iterations", type=int, default=2000)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--threads", type=int, default=8)
    args = parser.parse_args()

    import pkwrap

    with tempfile.TemporaryDirectory() as tmp:
        directory = pathlib.Path(tmp)
        db_name = make_db(directory)
        program = build_c_loop(directory)
        der_path = directory / "server.der"
        pkwrap.nss_init(db_name)
        db = pkwrap.get_default_certdb()
        cert = pkwrap.Certificate(der_path.read_bytes())
        usage = pkwrap.certificateUsageSSLServer
        print(f"nproc {os.cpu_count()}, {args.threads} threads, {args.iterations} calls per run, "
              f"best of {args.repeat}")
        for pkix, engine in ((0, "classic"), (1, "pkix")):
            pkwrap.set_use_pkix_for_validation(pkix)
            assert cert.verify_now(db, True, usage) == usage
            n = args.iterations
            ours, theirs = [], []
            for _ in range(args.repeat):
                ours.append(pkwrap_seconds(cert, db, usage, n, 1))
                theirs.append(c_seconds(program, db_name, der_path, usage, pkix, n, 1))
            one_ours, one_c = min(ours) / n, min(theirs) / n
            ours, theirs = [], []
            for _ in range(args.repeat):
                ours.append(pkwrap_seconds(cert, db, usage, n, args.threads))
                theirs.append(c_seconds(program, db_name, der_path, usage, pkix, n, args.threads))
            rate_ours = args.threads * n / min(ours)
            rate_c = args.threads * n / min(theirs)
            print(f"{engine:8} 1 thread: pkwrap {one_ours * 1e6:8.2f} us  C {one_c * 1e6:8.2f} us"
                  f"  ratio {one_ours / one_c:.3f} (target <= 1.05)")
            print(f"{engine:8} {args.threads} threads: pkwrap {rate_ours:9.0f}/s  C {rate_c:9.0f}/s"
                  f"  ratio {rate_ours / rate_c:.3f} (target >= 0.9)")
            control = gil_control(one_ours, n, args.threads, args.repeat)
            print(f"{engine:8} {args.threads} threads: GIL control (hashlib, same call length)"
                  f"  ratio {control:.3f}")
        del cert
        pkwrap.nss_shutdown()
    return 0


if __name__ == "__main__":
    sys.exit(main())
