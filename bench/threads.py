"""Threads and the free-threaded build, in one run: pkwrap against the same
NSS calls in a plain C loop (bench/pk11_loop.c, bench/verify_loop.c), and
the free-threaded build's single-thread cost against the build with the GIL.

    python bench/threads.py [--threads T] [--compare PYTHON] [--sizes]

Run it with the free-threaded interpreter (the GIL off) for the figures
that matter; it prints the machine's core count and the GIL's state.

- T threads (default 8, at most the cores there are) of AES-128-CBC at
  1 KiB (a context each) and of SHA-256 at 64 B (sha256_digest): pkwrap's
  octets per second / the C loop's with as many threads (goal: at least
  0.9);
- T threads verifying with libpkix and with the classic engine: the
  threaded half of bench/verify.py, pkwrap's calls per second / C's;
- --compare PYTHON: instructions per call under callgrind of
  Certificate(der) with its reads (bench/cert_read.py's round) and of
  sha256_digest at 64 B, under this interpreter and under PYTHON, a venv's
  interpreter with pkwrap built for the other build of the same Python
  version (goal: the free-threaded build at most 1.15 times the GIL
  build's);
- --sizes: T threads of cipher_op and sha256_digest at 64 B to 4 KiB with
  the GIL released at every size and at none (pkwrap._testing: a
  PKWRAP_TESTING build), each against the C loop: where releasing pays,
  which sets GIL_RELEASE_MIN_SIZE (src/pk11/digests.h).  Run it on both
  builds.
"""

from __future__ import annotations

import argparse
import os
import pathlib
import subprocess
import sys
import tempfile
import threading
import time

import pkwrap

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import pk11  # noqa: E402  (the C loop and callgrind plumbing)

KEY, IV = b"\x5a" * 16, bytes(16)


def gil_state() -> str:
    import sysconfig

    build = "free-threaded" if sysconfig.get_config_var("Py_GIL_DISABLED") else "with the GIL"
    enabled = getattr(sys, "_is_gil_enabled", lambda: True)()
    return f"{build} build, GIL {'on' if enabled else 'off'}"


def cbc_context():
    slot = pkwrap.get_internal_slot()
    key = pkwrap.import_sym_key(slot, pkwrap.CKM_AES_CBC, pkwrap.PK11_OriginUnwrap,
                                pkwrap.CKA_ENCRYPT, pkwrap.SecItem(KEY))
    return pkwrap.create_context_by_sym_key(pkwrap.CKM_AES_CBC, pkwrap.CKA_ENCRYPT, key,
                                            pkwrap.param_from_iv(pkwrap.CKM_AES_CBC,
                                                                 pkwrap.SecItem(IV)))


def threaded_rate(kind: str, size: int, threads: int, min_time: float, repeat: int) -> float:
    """Octets per second of threads threads, each with its own context (cbc)."""
    data = pk11.loop_data(size)

    def timed(n: int) -> float:
        barrier = threading.Barrier(threads + 1)
        done = []

        def work():
            if kind == "cbc":
                call = cbc_context().cipher_op
            else:
                call = pkwrap.sha256_digest
            barrier.wait()
            for _ in range(n):
                call(data)
            done.append(time.perf_counter())

        pool = [threading.Thread(target=work) for _ in range(threads)]
        for t in pool:
            t.start()
        barrier.wait()
        start = time.perf_counter()
        for t in pool:
            t.join()
        return max(done) - start

    n = 16
    while timed(n) < min_time:
        n *= 2
    return max(n * threads * size / timed(n) for _ in range(repeat))


def c_rate(exe: str, kind: str, size: int, threads: int, min_time: float, repeat: int) -> float:
    if threads == 1:
        return size / pk11.c_loop(exe, kind, size, repeat, min_time)
    return pk11.c_loop(exe, kind, size, repeat, min_time, threads)


def throughput(args, exe) -> None:
    print(f"\n{args.threads} threads, pkwrap / C loop (octets per second)")
    for label, kind, size in (("AES-128-CBC 1 KiB", "cbc", 1024), ("SHA-256 64 B", "sha256", 64)):
        ours = threaded_rate(kind, size, args.threads, args.min_time, args.repeat)
        floor = c_rate(exe, kind, size, args.threads, args.min_time, args.repeat)
        print(f"  {label:18} pkwrap {ours / 1e6:8.1f} MB/s  C {floor / 1e6:8.1f} MB/s  "
              f"ratio {ours / floor:.2f}")


def sizes(args, exe) -> None:
    try:
        import pkwrap._testing as testing
    except ImportError:
        raise SystemExit("--sizes needs a PKWRAP_TESTING build (scripts/dev.sh setup)")
    print(f"\n{args.threads} threads, pkwrap / C loop with the GIL released at every size / at none")
    for kind in ("cbc", "sha256"):
        for size in (64, 128, 256, 512, 1024, 2048, 4096):
            floor = c_rate(exe, kind, size, args.threads, args.min_time, args.repeat)
            ratios = []
            for threshold in (0, 1 << 30):
                previous = testing.set_gil_release_min_size(threshold)
                try:
                    ratios.append(threaded_rate(kind, size, args.threads, args.min_time,
                                                args.repeat) / floor)
                finally:
                    testing.set_gil_release_min_size(previous)
            print(f"  {kind:6} {size:5} B  released {ratios[0]:.2f}  held {ratios[1]:.2f}")


CERT_ROUND = """
import sys
sys.path.insert(0, {here!r})
import pkwrap, cert_read
pkwrap.nss_init_nodb()
one = cert_read.pkwrap_round(cert_read.default_certificate(), True)
def _loop():
    for _ in range({{n}}):
        one()
_loop()
"""

DIGEST_ROUND = """
import pkwrap
pkwrap.nss_init_nodb()
d = bytes(64)
digest = pkwrap.sha256_digest
def _loop():
    for _ in range({n}):
        digest(d)
_loop()
"""


def callgrind(args) -> None:
    def per_call(python: str, script: str) -> float:
        def run(n: int) -> int:
            return pk11.instructions([python, "-P", "-c", script.format(n=n)])
        return pk11.per_op_instructions(run, 2000)

    other = subprocess.run([args.compare, "-c", "import sys; print(sys.version)"],
                           capture_output=True, text=True, check=True).stdout.split("\n")[0]
    print(f"\ncallgrind instructions per call: this interpreter / {args.compare} ({other})")
    cert = CERT_ROUND.format(here=str(HERE))
    for label, script in (("Certificate(der) and its reads", cert),
                          ("sha256_digest 64 B", DIGEST_ROUND)):
        ours, theirs = per_call(sys.executable, script), per_call(args.compare, script)
        print(f"  {label:31} {ours:9.0f} / {theirs:9.0f}  ratio {ours / theirs:.3f}")


def verification(args) -> None:
    print(f"\n{args.threads} threads verifying (bench/verify.py)")
    out = subprocess.run([sys.executable, "-P", str(HERE / "verify.py"), "--threads",
                          str(args.threads)], capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        if "thread" in line or "engine" in line.lower() or "pkix" in line.lower():
            print(f"  {line.strip()}")


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--threads", type=int, default=8)
    parser.add_argument("--min-time", type=float, default=0.3)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--compare", help="the interpreter of the other build, for callgrind")
    parser.add_argument("--sizes", action="store_true", help="where releasing the GIL pays")
    parser.add_argument("--no-verify", action="store_true", help="leave out bench/verify.py")
    args = parser.parse_args(argv)
    cores = len(os.sched_getaffinity(0))
    args.threads = min(args.threads, cores)
    print(f"{sys.version.split()[0]}, {gil_state()}; {cores} cores (of {os.cpu_count()})")
    if not pkwrap.nss_is_initialized():
        pkwrap.nss_init_nodb()
    with tempfile.TemporaryDirectory() as tmp:
        exe = pk11.build_loop(tmp)
        throughput(args, exe)
        if args.sizes:
            sizes(args, exe)
    if not args.no_verify:
        verification(args)
    if args.compare:
        callgrind(args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
