"""Memory: many rounds of Certificate(der) with every attribute read, every
method called and str(), watching the process's resident set size.

    python bench/cert_memory.py [--rounds 100000] [--cert FILE] [--limit-mb 4]

The resident size is sampled every tenth of the run; after the first tenth
(caches and the allocator's pools settle) it must not grow by more than
--limit-mb.  Exit status 1 when it does.
"""

from __future__ import annotations

import argparse
import glob
import os
import pathlib
import sys


def resident_bytes() -> int:
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def certificate_der(path: str | None) -> bytes:
    import pkwrap

    if path is None:
        paths = sorted(glob.glob("/usr/share/ca-certificates/mozilla/*.crt"))
        if not paths:
            raise SystemExit("no CA certificates: install ca-certificates or give --cert")
        path = paths[0]
    raw = pathlib.Path(path).read_bytes()
    return pkwrap.SecItem(raw.decode("ascii"), ascii=True).data if b"-----BEGIN" in raw else raw


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=100_000)
    parser.add_argument("--cert", help="certificate file, DER or PEM (default: a CA certificate)")
    parser.add_argument("--limit-mb", type=float, default=4.0)
    args = parser.parse_args(argv)

    import pkwrap

    pkwrap.nss_init_nodb()
    der = certificate_der(args.cert)
    getters = sorted(name for name, value in vars(pkwrap.Certificate).items()
                     if type(value).__name__ == "getset_descriptor")

    def one_round():
        cert = pkwrap.Certificate(der)
        for name in getters:
            getattr(cert, name)
        for extension in cert.extensions:
            if extension.oid_tag:
                cert.get_extension(extension.oid_tag)
        try:
            cert.get_extension("1.2.3.4.5")
        except KeyError:
            pass
        cert.find_kea_type()
        cert.make_ca_nickname()
        cert.format_lines(1)
        str(cert)

    step = max(args.rounds // 10, 1)
    samples = []
    for done in range(args.rounds):
        one_round()
        if (done + 1) % step == 0:
            samples.append((done + 1, resident_bytes()))
            print(f"{done + 1:>9} rounds  RSS {samples[-1][1] / 2**20:8.2f} MiB", flush=True)
    growth = (samples[-1][1] - samples[0][1]) / 2**20
    print(f"growth after round {samples[0][0]}: {growth:+.2f} MiB (limit {args.limit_mb} MiB)")
    return 0 if growth <= args.limit_mb else 1


if __name__ == "__main__":
    sys.exit(main())
