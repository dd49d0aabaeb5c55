"""Certificate text: str(cert) over the distribution's CA certificates.

    python bench/cert_text.py [--repeat N] [--profile] [FILE...]

Times str(cert) for each certificate (the certificates are imported
first; only the rendering is timed) and reports the time per certificate.
--profile runs the rendering under valgrind's callgrind, with one and
with three renderings of every certificate, and shows from the difference
the instructions of one rendering and those of the calls it makes into
NSS (inclusive: what NSS calls in turn counts too): the ratio is the
rendering against the NSS calls it makes, the floor.  Twice: warm, where the certificate's fingerprints are kept
from an earlier rendering, and cold, where each rendering follows
__init__ (which forgets them) and the cost of __init__ alone, measured
the same way, is taken off.
"""

from __future__ import annotations

import argparse
import glob
import os
import pathlib
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import timeit

CA_GLOB = "/usr/share/ca-certificates/mozilla/*.crt"

# The shared objects whose instructions are NSS's (and NSPR's) own.
NSS_OBJECTS = re.compile(r"/lib(nss3|nssutil3|softokn3|freeblpriv3|freebl3|nspr4|plc4|plds4|"
                         r"smime3|ssl3|nssdbm3)\.so")


def load(paths):
    import pkwrap

    certs = []
    for path in paths:
        raw = pathlib.Path(path).read_bytes()
        der = pkwrap.SecItem(raw.decode("ascii"), ascii=True).data if b"-----BEGIN" in raw else raw
        certs.append((pathlib.Path(path).name, pkwrap.Certificate(der)))
    return certs


def inner(paths, renderings: int, mode: str) -> int:
    import pkwrap

    pkwrap.nss_init_nodb()
    certs = load(paths)
    ders = [cert.der_data for _, cert in certs]
    for _, cert in certs:
        str(cert)  # caches settle before the counted renderings
    for _ in range(renderings):
        for (_, cert), der in zip(certs, ders):
            if mode != "warm":
                cert.__init__(der)
            if mode != "init":
                str(cert)
    return 0


def nss_call_costs(out: pathlib.Path) -> tuple[int, int]:
    """(all instructions, those of the calls pkwrap makes into NSS) of a
    callgrind output: the inclusive cost of every call from pkwrap's
    extension into NSS's libraries, what they call (the C library, say)
    included."""
    names: dict[tuple[str, str], str] = {}

    def name(kind: str, text: str) -> str:
        # compressed names: "(n) name" the first time, "(n)" after
        text = text.strip()
        if text.startswith("("):
            key, _, rest = text.partition(")")
            if rest.strip():
                names[(kind, key)] = rest.strip()
            return names.get((kind, key), "")
        return text

    total = calls = 0
    ob = cob = ""
    pending = False
    for line in out.read_text().splitlines():
        if line.startswith("ob="):
            ob = cob = name("ob", line[3:])
        elif line.startswith("cob="):
            cob = name("ob", line[4:])
        elif line.startswith("fn="):
            cob = ob
        elif line.startswith("calls="):
            pending = True
        elif pending:
            pending = False
            if "pkwrap" in ob and NSS_OBJECTS.search(cob):
                calls += int(line.split()[1])
            cob = ob
        elif line.startswith(("summary:", "totals:")):
            total = int(line.split()[1])
    return total, calls


def callgrind_costs(command, out: pathlib.Path) -> tuple[int, int]:
    """(all instructions, those of pkwrap's calls into NSS) of one run."""
    subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", *command],
                   check=True, capture_output=True, env=dict(os.environ, PYTHONHASHSEED="0"))
    return nss_call_costs(out)


def profile(paths) -> None:
    if shutil.which("valgrind") is None:
        raise SystemExit("valgrind is not installed")
    script = str(pathlib.Path(__file__).resolve())
    per = len(paths) * 2
    costs = {}
    with tempfile.TemporaryDirectory() as tmp:
        for mode in ("warm", "cold", "init"):
            runs = []
            for renderings in (1, 3):
                command = [sys.executable, "-P", script, "--inner", str(renderings),
                           "--mode", mode, *paths]
                runs.append(callgrind_costs(command, pathlib.Path(tmp) / f"cg.{mode}.{renderings}"))
            costs[mode] = [(b - a) / per for a, b in zip(*runs)]
    print(f"\ninstructions per rendering, callgrind ({len(paths)} certificates):")
    print(f"  {'':34}{'all':>10}{'NSS calls':>10}{'ratio':>8}")
    cold = [c - i for c, i in zip(costs["cold"], costs["init"])]
    for label, (whole, nss) in (("warm (fingerprints kept)", costs["warm"]),
                                ("cold (after __init__, taken off)", cold)):
        print(f"  {label:34}{whole:>10,.0f}{nss:>10,.0f}{whole / nss:>8.2f}")


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("files", nargs="*", help=f"certificate files (default: {CA_GLOB})")
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--profile", action="store_true", help="also profile with callgrind")
    parser.add_argument("--inner", type=int, help=argparse.SUPPRESS)
    parser.add_argument("--mode", default="warm", help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    paths = args.files or sorted(glob.glob(CA_GLOB))
    if not paths:
        raise SystemExit("no certificates: install ca-certificates or name files")
    if args.inner is not None:
        return inner(paths, args.inner, args.mode)

    import pkwrap

    pkwrap.nss_init_nodb()
    certs = load(paths)
    times = []
    for name, cert in certs:
        render = cert.__str__
        render()
        number = 20
        times.append((min(timeit.repeat(render, number=number, repeat=args.repeat)) / number, name,
                      len(render())))
    per_cert = [t for t, _, _ in times]
    print(f"str(cert) over {len(certs)} certificates:")
    print(f"  mean {statistics.mean(per_cert) * 1e6:.1f} us, median "
          f"{statistics.median(per_cert) * 1e6:.1f} us, fastest {min(per_cert) * 1e6:.1f} us, "
          f"slowest {max(per_cert) * 1e6:.1f} us")
    print(f"  mean text {statistics.mean(n for _, _, n in times):,.0f} characters; "
          f"{sum(n for _, _, n in times) / sum(per_cert) / 1e6:.1f} M characters/s")
    slow = max(times)
    print(f"  slowest: {slow[1]} ({slow[2]:,} characters)")
    if args.profile:
        profile(paths)
    return 0


if __name__ == "__main__":
    sys.exit(main())
