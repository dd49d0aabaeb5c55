"""Digest, MAC, cipher and random generation through pkwrap, against the same
NSS calls in a plain C loop and against hashlib / hmac / cryptography.

    python bench/pk11.py                 wall clock, every workload
    python bench/pk11.py --callgrind     also instruction counts (valgrind) of the small ones
    python bench/pk11.py --callgrind --baseline DIR
                                         and those of the pkwrap package in DIR (another
                                         build, say), its extra instructions against ours
    python bench/pk11.py --threads 8     the threaded SHA-256 run with 8 threads (default 8)

The C loop (bench/pk11_loop.c) is built here with the system compiler
against NSS found through pkg-config.  Each figure is the best of --repeat
timings of at least --min-time seconds, the C loop, pkwrap and the library
timed in turn.  Columns:

    C loop    seconds per operation of pk11_loop (the floor)
    pkwrap    seconds per operation through pkwrap
    library   seconds per operation of hashlib / hmac / cryptography / os.urandom
    +C        pkwrap minus C per operation, and per Python call into pkwrap
    C/pk      throughput of pkwrap relative to the C loop (1.00: the same)
    pk/lib    pkwrap's time relative to the library's (below 1: faster)
"""

from __future__ import annotations

import argparse
import hashlib
import hmac
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import timeit

import pkwrap

HERE = pathlib.Path(__file__).resolve().parent
KEY = b"\x5a" * 32
IV = bytes(16)


def build_loop(directory: str) -> str:
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "nss", "nspr"],
                           check=True, capture_output=True, text=True).stdout.split()
    exe = os.path.join(directory, "pk11_loop")
    cc = os.environ.get("CC", "cc")
    subprocess.run([cc, "-O2", "-o", exe, str(HERE / "pk11_loop.c"), *flags, "-lpthread"],
                   check=True)
    return exe


def loop_data(size: int) -> bytes:
    """The octets pk11_loop feeds (only the length matters for timing)."""
    return bytes((i * 131 + 7) & 0xFF for i in range(size))


# ---------------------------------------------------------------- workloads

# (name, C workload, size, calls into pkwrap per operation)
WORKLOADS = [
    ("sha256_digest/64B", "sha256", 64, 1),
    ("sha256_digest/1MiB", "sha256", 1 << 20, 1),
    ("hmac_sha256/64B", "hmac", 64, 3),
    ("hmac_sha256/1MiB", "hmac", 1 << 20, 3),
    ("aes128_cbc/16B", "cbc", 16, 1),
    ("aes128_cbc/1KiB", "cbc", 1024, 1),
    ("aes128_cbc/64KiB", "cbc", 65536, 1),
    ("generate_random/32B", "random", 32, 1),
]


def statements(kind: str, size: int) -> tuple[str, str, dict, str]:
    """(pkwrap statement, library statement, namespace, setup) for a workload.
    setup is Python text that builds the namespace (for valgrind runs)."""
    setup = f"""
import hashlib, hmac, os
import pkwrap
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
if not pkwrap.nss_is_initialized():
    pkwrap.nss_init_nodb()
d = bytes((i * 131 + 7) & 0xFF for i in range({size}))
KEY, IV = {KEY!r}, {IV!r}
slot = pkwrap.get_internal_slot()
if {kind!r} == "hmac":
    key = pkwrap.import_sym_key(slot, pkwrap.CKM_SHA256_HMAC, pkwrap.PK11_OriginUnwrap,
                                pkwrap.CKA_SIGN, pkwrap.SecItem(KEY))
    ctx = pkwrap.create_context_by_sym_key(pkwrap.CKM_SHA256_HMAC, pkwrap.CKA_SIGN, key)
if {kind!r} == "cbc":
    key = pkwrap.import_sym_key(slot, pkwrap.CKM_AES_CBC, pkwrap.PK11_OriginUnwrap,
                                pkwrap.CKA_ENCRYPT, pkwrap.SecItem(KEY[:16]))
    ctx = pkwrap.create_context_by_sym_key(pkwrap.CKM_AES_CBC, pkwrap.CKA_ENCRYPT, key,
                                           pkwrap.param_from_iv(pkwrap.CKM_AES_CBC,
                                                                pkwrap.SecItem(IV)))
    enc = Cipher(algorithms.AES(KEY[:16]), modes.CBC(IV)).encryptor()
"""
    ours, lib = {
        "sha256": ("pkwrap.sha256_digest(d)", "hashlib.sha256(d).digest()"),
        "hmac": ("ctx.digest_begin(); ctx.digest_op(d); ctx.digest_final()",
                 "hmac.digest(KEY, d, 'sha256')"),
        "cbc": ("ctx.cipher_op(d)", "enc.update(d)"),
        "random": ("pkwrap.generate_random(32)", "os.urandom(32)"),
    }[kind]
    namespace: dict = {}
    exec(setup, namespace)
    return ours, lib, namespace, setup


def calibrated(stmt: str, namespace: dict, min_time: float):
    """A function timing one run of stmt long enough, per operation."""
    timer = timeit.Timer(stmt, globals=namespace)
    number, _ = timer.autorange()
    while timer.timeit(number) < min_time:
        number *= 2
    return lambda: timer.timeit(number) / number


def c_loop(exe: str, kind: str, size: int, repeat: int, min_time: float, threads: int = 1) -> float:
    args = [exe, kind, str(size), str(min_time), str(repeat)]
    if threads > 1:
        args.append(str(threads))
    return float(subprocess.run(args, check=True, capture_output=True, text=True).stdout)


def check_results(kind: str, namespace: dict) -> None:
    """pkwrap computes what the library computes, before anything is timed."""
    d = namespace["d"]
    if kind == "sha256":
        assert pkwrap.sha256_digest(d) == hashlib.sha256(d).digest()
    elif kind == "hmac":
        ctx = namespace["ctx"]
        ctx.digest_begin()
        ctx.digest_op(d)
        assert ctx.digest_final() == hmac.digest(KEY, d, "sha256")
    elif kind == "cbc":
        from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
        key, ctx = namespace["key"], pkwrap.create_context_by_sym_key(
            pkwrap.CKM_AES_CBC, pkwrap.CKA_ENCRYPT, namespace["key"],
            pkwrap.param_from_iv(pkwrap.CKM_AES_CBC, pkwrap.SecItem(IV)))
        assert key.key_data == KEY[:16]
        enc = Cipher(algorithms.AES(KEY[:16]), modes.CBC(IV)).encryptor()
        assert ctx.cipher_op(d) == enc.update(d)
    else:
        assert len(pkwrap.generate_random(32)) == 32


# ---------------------------------------------------------------- threads


def threaded_python(fn, data: bytes, threads: int, min_time: float):
    """A function timing `threads` threads each calling fn(data) in a loop,
    long enough: octets per second."""

    def timed(n: int) -> float:
        barrier = threading.Barrier(threads + 1)

        def work():
            barrier.wait()
            for _ in range(n):
                fn(data)

        pool = [threading.Thread(target=work) for _ in range(threads)]
        for t in pool:
            t.start()
        barrier.wait()
        start = timeit.default_timer()
        for t in pool:
            t.join()
        return timeit.default_timer() - start

    n = 1
    while timed(n) < min_time:
        n *= 2
    return lambda: n * threads * len(data) / timed(n)


# ---------------------------------------------------------------- callgrind


def instructions(cmd: list[str], pythonpath: str | None = None) -> int:
    # A fixed hash seed: start-up then runs the same instructions each time.
    env = dict(os.environ, PYTHONHASHSEED="0")
    if pythonpath is not None:
        env["PYTHONPATH"] = pythonpath
    out = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", *cmd],
                         check=True, capture_output=True, text=True, env=env).stderr
    return int(re.search(r"Collected : (\d+)", out).group(1))


def python_instructions(setup: str, stmt: str, n: int, pythonpath: str | None = None) -> int:
    # In a function, as timeit runs it: the loop's names are locals.
    script = setup + f"\ndef _loop():\n    for _ in range({n}):\n        {stmt}\n_loop()\n"
    return instructions([sys.executable, "-P", "-c", script], pythonpath)


def per_op_instructions(run, n: int) -> float:
    """Instructions per operation: the difference of n and 2n operations,
    so start-up and setup drop out."""
    return (run(2 * n) - run(n)) / n


# ---------------------------------------------------------------- main


def show(seconds: float) -> str:
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("us", 1e-6)):
        if seconds >= scale:
            return f"{seconds / scale:.2f} {unit}"
    return f"{seconds / 1e-9:.0f} ns"


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=7)
    parser.add_argument("--min-time", type=float, default=0.1)
    parser.add_argument("--threads", type=int, default=8)
    parser.add_argument("--callgrind", action="store_true")
    parser.add_argument("--callgrind-n", type=int, default=20000)
    parser.add_argument("--baseline", help="directory holding another pkwrap package to count too")
    args = parser.parse_args(argv)

    if not pkwrap.nss_is_initialized():
        pkwrap.nss_init_nodb()
    tmp = tempfile.mkdtemp(prefix="pkwrap-bench-")
    try:
        exe = build_loop(tmp)
        print(f"cores: {os.cpu_count()}  NSS {pkwrap.nss_get_version()}")
        print(f"{'workload':<20} {'C loop':>9} {'pkwrap':>9} {'library':>9} "
              f"{'+C/op':>8} {'+C/call':>8} {'C/pk':>6} {'pk/lib':>6}")
        setups = {}
        for name, kind, size, calls in WORKLOADS:
            ours, lib, namespace, setup = statements(kind, size)
            setups[name] = (kind, size, calls, ours, setup)
            check_results(kind, namespace)
            ours_run = calibrated(ours, namespace, args.min_time)
            lib_run = calibrated(lib, namespace, args.min_time)
            # Alternately, so that a machine busy for a while slows all three.
            t_c = t_ours = t_lib = float("inf")
            for _ in range(args.repeat):
                t_c = min(t_c, c_loop(exe, kind, size, 1, args.min_time))
                t_ours = min(t_ours, ours_run())
                t_lib = min(t_lib, lib_run())
            extra = t_ours - t_c
            print(f"{name:<20} {show(t_c):>9} {show(t_ours):>9} {show(t_lib):>9} "
                  f"{show(extra) if extra > 0 else '-' + show(-extra):>8} "
                  f"{show(extra / calls) if extra > 0 else '-':>8} "
                  f"{t_c / t_ours:>6.3f} {t_ours / t_lib:>6.2f}", flush=True)

        size = 1 << 20
        data = loop_data(size)
        ours_run = threaded_python(pkwrap.sha256_digest, data, args.threads, args.min_time * 5)
        lib_run = threaded_python(lambda b: hashlib.sha256(b).digest(), data, args.threads,
                                  args.min_time * 5)
        c_rate = ours_rate = lib_rate = 0.0
        for _ in range(args.repeat):
            c_rate = max(c_rate, c_loop(exe, "sha256", size, 1, args.min_time * 5, args.threads))
            ours_rate = max(ours_rate, ours_run())
            lib_rate = max(lib_rate, lib_run())
        print(f"\nsha256 of 1 MiB in {args.threads} threads: C loop {c_rate / 1e9:.2f} GB/s, "
              f"pkwrap {ours_rate / 1e9:.2f} GB/s ({ours_rate / c_rate:.3f} of C), "
              f"hashlib {lib_rate / 1e9:.2f} GB/s")

        if args.callgrind:
            if not shutil.which("valgrind"):
                print("valgrind not found: no instruction counts", file=sys.stderr)
                return 1
            n = args.callgrind_n
            empty = per_op_instructions(lambda k: python_instructions("", "pass", k), n)
            print(f"\ninstructions per operation (callgrind, {n} and {2 * n} operations; "
                  f"the Python loop's own {empty:.0f} subtracted):")
            extra_columns = f" {'base +C':>9} {'+C/base':>8}" if args.baseline else ""
            print(f"{'workload':<20} {'C loop':>9} {'pkwrap':>9} {'+C/op':>8} {'+C/call':>8}"
                  + extra_columns)
            for name, (kind, size, calls, ours, setup) in setups.items():
                if size > 1024:
                    continue
                c_ir = per_op_instructions(
                    lambda k: instructions([exe, kind, str(size), "-n", str(k)]), n)
                py_ir = per_op_instructions(lambda k: python_instructions(setup, ours, k), n) - empty
                line = (f"{name:<20} {c_ir:>9.0f} {py_ir:>9.0f} {py_ir - c_ir:>8.0f} "
                        f"{(py_ir - c_ir) / calls:>8.0f}")
                if args.baseline:
                    base_ir = per_op_instructions(
                        lambda k: python_instructions(setup, ours, k, args.baseline), n) - empty
                    line += f" {base_ir - c_ir:>9.0f} {(py_ir - c_ir) / (base_ir - c_ir):>8.2f}"
                print(line, flush=True)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
