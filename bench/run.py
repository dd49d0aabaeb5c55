"""Times pkwrap workloads against a reference computed in the same run.

    python bench/run.py                   every workload
    python bench/run.py read_hex pem      those whose name contains a word
    python bench/run.py 'to_base64/*'     or matches a glob
    python bench/run.py --list

For each workload both callables are timed timeit-style: the loop count is
calibrated so one timing lasts at least --min-time seconds, then ours and
the reference are timed alternately --repeat times and the best time per
call of each is kept.  The ratio is ours / reference (below 1: faster).

Workloads come from the WORKLOADS lists of bench/workloads.py and of every
bench/workloads_*.py (see workloads.py).
"""

from __future__ import annotations

import argparse
import fnmatch
import importlib
import pathlib
import sys
import timeit

import pkwrap

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from workloads import Workload  # noqa: E402


def collect() -> list[Workload]:
    modules = ["workloads"] + sorted(p.stem for p in HERE.glob("workloads_*.py"))
    found: list[Workload] = []
    seen: set[str] = set()
    for name in modules:
        for w in importlib.import_module(name).WORKLOADS:
            if w.name in seen:
                raise SystemExit(f"duplicate workload name {w.name!r} (in {name})")
            seen.add(w.name)
            found.append(w)
    return found


def select(workloads: list[Workload], patterns: list[str]) -> list[Workload]:
    if not patterns:
        return workloads
    chosen = [w for w in workloads
              if any(p in w.name or fnmatch.fnmatchcase(w.name, p) for p in patterns)]
    if not chosen:
        raise SystemExit(f"no workload matches {' '.join(patterns)} (try --list)")
    return chosen


def calibrate(fn, min_time: float) -> int:
    number = 1
    while True:
        if timeit.Timer(fn).timeit(number) >= min_time:
            return number
        number *= 2


def best_times(ours, reference, repeat: int, min_time: float) -> tuple[float, float]:
    n_ours = calibrate(ours, min_time)
    n_ref = calibrate(reference, min_time)
    t_ours = t_ref = float("inf")
    for _ in range(repeat):
        t_ours = min(t_ours, timeit.Timer(ours).timeit(n_ours) / n_ours)
        t_ref = min(t_ref, timeit.Timer(reference).timeit(n_ref) / n_ref)
    return t_ours, t_ref


def show_time(seconds: float) -> str:
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("us", 1e-6)):
        if seconds >= scale:
            return f"{seconds / scale:.2f} {unit}"
    return f"{seconds / 1e-9:.0f} ns"


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("names", nargs="*", help="substrings or globs of workload names")
    parser.add_argument("--repeat", type=int, default=7, help="timings per callable (default 7)")
    parser.add_argument("--min-time", type=float, default=0.05,
                        help="seconds one timing lasts at least (default 0.05)")
    parser.add_argument("--list", action="store_true", help="list the workloads and exit")
    args = parser.parse_args(argv)

    workloads = select(collect(), args.names)
    if args.list:
        print("\n".join(w.name for w in workloads))
        return 0

    if not pkwrap.nss_is_initialized():
        pkwrap.nss_init_nodb()

    width = max(len(w.name) for w in workloads)
    print(f"{'name':<{width}}  {'ours':>10}  {'reference':>10}  {'ratio':>6}")
    failed = False
    for w in workloads:
        ours, reference = w.setup()
        if not w.same(ours(), reference()):
            print(f"{w.name:<{width}}  results differ from the reference", file=sys.stderr)
            failed = True
            continue
        t_ours, t_ref = best_times(ours, reference, args.repeat, args.min_time)
        print(f"{w.name:<{width}}  {show_time(t_ours):>10}  {show_time(t_ref):>10}  "
              f"{t_ours / t_ref:>6.2f}", flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
