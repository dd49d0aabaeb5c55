"""What the NSS lock costs a plain call: the entry barrier with and without it.

    python bench/nss_lock.py                 hold alone, then whole calls
    python bench/nss_lock.py --callgrind     instruction counts as well
    python bench/nss_lock.py --cxx-flags=-mtls-dialect=gnu2   another build

First the shared hold alone: nss_lock_pair.cpp and core/nss_state.cpp are
built with -O2 into a shared object that this interpreter loads, and a call
with the hold is timed against the same call without it (nanoseconds).

Then whole module calls: the extension is built twice in Release mode, as
wheels are built, once as it is and once with PKWRAP_BENCH_WITHOUT_NSS_LOCK
(the barrier without its hold; never use that build for anything else).
Cheap module functions are timed in each build, in separate interpreters
taken in turns, keeping the best time per call; the ratio is with / without
(1.00: no cost).  With --callgrind each call is also counted in
instructions under valgrind: two runs of different lengths per build, so
that start-up cancels out.

Run by hand; it is not a test.
"""

from __future__ import annotations

import argparse
import ctypes
import os
import shutil
import pathlib
import re
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[1]

CALLS = {
    "key_mechanism_type_name(1)": "f = pkwrap.key_mechanism_type_name; a = 1",
    "pk11_disabled_reason_name(4)": "f = pkwrap.pk11_disabled_reason_name; a = 4",
    "nss_get_version()": "f = pkwrap.nss_get_version; a = None",
}

TIMER = """
import sys, timeit, pkwrap
pkwrap.nss_init_nodb()
{setup}
call = (lambda: f()) if a is None else (lambda: f(a))
number = {number}
best = min(timeit.Timer(call).repeat(repeat={repeat}, number=number)) / number
# the lambda's own cost, so that what remains is the call itself
empty = min(timeit.Timer(lambda: None).repeat(repeat={repeat}, number=number)) / number
print(best - empty)
"""

COUNTER = """
import pkwrap
pkwrap.nss_init_nodb()
{setup}
for _ in range({n}):
    f() if a is None else f(a)
"""


def pkg_config(*args: str) -> list[str]:
    return subprocess.run(["pkg-config", *args], check=True, capture_output=True,
                          text=True).stdout.split()


def hold_alone(build_root: pathlib.Path, cxx_flags: str, rounds: int) -> None:
    import sysconfig

    build_root.mkdir(parents=True, exist_ok=True)
    library = build_root / "nss_lock_pair.so"
    subprocess.run(
        [shutil.which("c++") or "c++", "-std=c++20", "-O2", "-fPIC", "-shared",
         "-fvisibility=hidden", *cxx_flags.split(), f"-I{ROOT / 'src'}",
         f"-I{sysconfig.get_paths()['include']}", *pkg_config("--cflags", "nss", "nspr"),
         str(ROOT / "bench" / "nss_lock_pair.cpp"), str(ROOT / "src" / "core" / "nss_state.cpp"),
         str(ROOT / "src" / "core" / "errors.cpp"), "-o", str(library),
         *pkg_config("--libs", "nss", "nspr")],
        check=True,
    )
    time_calls = ctypes.PyDLL(str(library)).time_calls
    time_calls.restype, time_calls.argtypes = ctypes.c_double, [ctypes.c_long, ctypes.c_int]
    n = 20_000_000
    held = min(time_calls(n, 1) for _ in range(rounds))
    plain = min(time_calls(n, 0) for _ in range(rounds))
    print(f"shared hold alone: {(held - plain) * 1e9:.2f}ns per call "
          f"(a C call without it: {plain * 1e9:.2f}ns)\n")


def build(build_dir: pathlib.Path, without_lock: bool, cxx_flags: str) -> None:
    flags = " ".join([cxx_flags] + (["-DPKWRAP_BENCH_WITHOUT_NSS_LOCK"] if without_lock else []))
    subprocess.run(
        ["cmake", "-S", str(ROOT), "-B", str(build_dir), "-G", "Ninja",
         "-DCMAKE_BUILD_TYPE=Release", f"-DCMAKE_CXX_FLAGS={flags}",
         f"-DPython_EXECUTABLE={sys.executable}"],
        check=True, stdout=subprocess.DEVNULL,
    )
    subprocess.run(["cmake", "--build", str(build_dir)], check=True, stdout=subprocess.DEVNULL)


def run(build_dir: pathlib.Path, code: str, prefix: tuple[str, ...] = ()) -> subprocess.CompletedProcess:
    # One hash seed for every run, so both builds do the same dict work.
    env = dict(os.environ, PYTHONPATH=str(build_dir), PYTHONHASHSEED="0")
    return subprocess.run([*prefix, sys.executable, "-P", "-c", code], env=env, check=True,
                          capture_output=True, text=True)


def wall_clock(builds: dict[str, pathlib.Path], rounds: int, number: int, repeat: int) -> None:
    print(f"{'call':32} {'with lock':>10} {'without':>10} {'ratio':>7}")
    for label, setup in CALLS.items():
        best = {name: float("inf") for name in builds}
        for _ in range(rounds):
            for name, build_dir in builds.items():
                out = run(build_dir, TIMER.format(setup=setup, number=number, repeat=repeat))
                best[name] = min(best[name], float(out.stdout))
        with_lock, without = best["with"], best["without"]
        print(f"{label:32} {with_lock * 1e9:8.1f}ns {without * 1e9:8.1f}ns "
              f"{with_lock / without:7.3f}")


def instructions(build_dir: pathlib.Path, setup: str, n: int, out_dir: pathlib.Path) -> int:
    out_file = out_dir / f"callgrind.{build_dir.name}.{n}"
    result = run(build_dir, COUNTER.format(setup=setup, n=n),
                 ("valgrind", "--tool=callgrind", f"--callgrind-out-file={out_file}"))
    found = re.search(r"Collected : (\d+)", result.stderr)
    if found is None:
        raise SystemExit("no instruction count in valgrind's output:\n" + result.stderr)
    return int(found.group(1))


def callgrind(builds: dict[str, pathlib.Path], short: int, long: int) -> None:
    print(f"\ninstructions per call (callgrind, {long} - {short} calls)")
    print(f"{'call':32} {'with lock':>10} {'without':>10} {'extra':>7} {'ratio':>7}")
    with tempfile.TemporaryDirectory() as tmp:
        for label, setup in CALLS.items():
            per_call = {}
            for name, build_dir in builds.items():
                counts = [instructions(build_dir, setup, n, pathlib.Path(tmp)) for n in (short, long)]
                per_call[name] = (counts[1] - counts[0]) / (long - short)
            with_lock, without = per_call["with"], per_call["without"]
            print(f"{label:32} {with_lock:10.1f} {without:10.1f} {with_lock - without:7.1f} "
                  f"{with_lock / without:7.3f}")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-root", type=pathlib.Path, default=ROOT / "build-bench",
                        help="where the two builds go (default: build-bench/)")
    parser.add_argument("--rounds", type=int, default=5, help="interpreters per build and call")
    parser.add_argument("--number", type=int, default=200_000, help="calls per timing")
    parser.add_argument("--repeat", type=int, default=7, help="timings per interpreter")
    parser.add_argument("--callgrind", action="store_true", help="count instructions as well")
    parser.add_argument("--cxx-flags", default="", help="extra compiler flags for every build")
    args = parser.parse_args()

    hold_alone(args.build_root, args.cxx_flags, args.rounds)
    builds = {"with": args.build_root / "with-lock", "without": args.build_root / "without-lock"}
    for name, build_dir in builds.items():
        build(build_dir, without_lock=(name == "without"), cxx_flags=args.cxx_flags)
    wall_clock(builds, args.rounds, args.number, args.repeat)
    if args.callgrind:
        callgrind(builds, 20_000, 120_000)


if __name__ == "__main__":
    main()
