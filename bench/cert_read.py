"""Certificate read: pkwrap against the same NSS calls in plain C, and
against the cryptography package, in one run.

    python bench/cert_read.py [--cert FILE] [--rounds N] [--callgrind]

One round imports a DER certificate and reads its subject, issuer, serial
number, validity, extension list and public key.  The C loop
(bench/cert_read.c, built here with the system compiler against NSS
through pkg-config) makes the NSS calls that pkwrap makes for those reads,
copying what pkwrap's objects copy.  Times are the best per round of
--repeat runs; --callgrind also counts instructions per round with
valgrind (the difference between two round counts, so start-up drops
out), which repeats exactly where wall-clock noise hides a ratio.
"""

from __future__ import annotations

import argparse
import glob
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import timeit

HERE = pathlib.Path(__file__).resolve().parent


def default_certificate() -> bytes:
    """A CA certificate of the distribution with a few extensions, as DER."""
    import pkwrap

    for path in sorted(glob.glob("/usr/share/ca-certificates/mozilla/*.crt")):
        der = pkwrap.SecItem(open(path, encoding="ascii").read(), ascii=True).data
        if len(pkwrap.Certificate(der).extensions) >= 4:
            return der
    raise SystemExit("no CA certificates: install ca-certificates or give --cert")


def read_certificate(path: str) -> bytes:
    import pkwrap

    raw = pathlib.Path(path).read_bytes()
    if b"-----BEGIN" in raw:
        return pkwrap.SecItem(raw.decode("ascii"), ascii=True).data
    return raw


def build_c_loop(directory: pathlib.Path) -> pathlib.Path:
    compiler = os.environ.get("CC") or shutil.which("cc") or shutil.which("gcc")
    if compiler is None:
        raise SystemExit("no C compiler found (set CC)")
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "nss"], capture_output=True,
                           text=True, check=True).stdout.split()
    program = directory / "cert_read"
    subprocess.run([compiler, "-O2", str(HERE / "cert_read.c"), "-o", str(program), *flags],
                   check=True)
    return program


def pkwrap_round(der: bytes, public_key: bool):
    import pkwrap

    Certificate = pkwrap.Certificate

    def one():
        cert = Certificate(der)
        cert.subject
        cert.issuer
        cert.serial_number
        cert.valid_not_before
        cert.valid_not_after
        cert.extensions
        if public_key:
            cert.subject_public_key_info

    return one


def cryptography_round(der: bytes):
    from cryptography import x509

    load = x509.load_der_x509_certificate

    def one():
        cert = load(der)
        cert.subject
        cert.issuer
        cert.serial_number
        cert.not_valid_before_utc
        cert.not_valid_after_utc
        list(cert.extensions)
        cert.public_key()

    return one


def best_time(fn, repeat: int, min_time: float) -> float:
    number = 1
    while timeit.Timer(fn).timeit(number) < min_time:
        number *= 2
    return min(timeit.Timer(fn).timeit(number) / number for _ in range(repeat))


def callgrind_instructions(command: list[str], directory: pathlib.Path) -> int:
    out = directory / "callgrind.out"
    subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", *command],
                   check=True, capture_output=True)
    for line in out.read_text().splitlines():
        if line.startswith("summary:") or line.startswith("totals:"):
            return int(line.split()[1])
    raise SystemExit("callgrind wrote no totals")


def per_round(command, rounds_flag_index: int, low: int, high: int, directory) -> float:
    counts = []
    for rounds in (low, high):
        cmd = list(command)
        cmd[rounds_flag_index] = str(rounds)
        counts.append(callgrind_instructions(cmd, directory))
    return (counts[1] - counts[0]) / (high - low)


def inner(args) -> int:
    """One process that runs only the rounds, for instruction counting."""
    import pkwrap

    pkwrap.nss_init_nodb()
    der = pathlib.Path(args.inner_file).read_bytes()
    fn = {"pkwrap": lambda: pkwrap_round(der, args.public_key),
          "cryptography": lambda: cryptography_round(der)}[args.inner]()
    fn()  # imports and caches settle before the counted rounds
    for _ in range(args.rounds):
        fn()
    return 0


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cert", help="certificate file, DER or PEM (default: a CA certificate)")
    parser.add_argument("--rounds", type=int, default=20000, help="rounds per C timing")
    parser.add_argument("--repeat", type=int, default=7)
    parser.add_argument("--min-time", type=float, default=0.2)
    parser.add_argument("--callgrind", action="store_true", help="also count instructions")
    parser.add_argument("--no-public-key", dest="public_key", action="store_false",
                        help="leave the public key out of the round")
    parser.add_argument("--inner", choices=["pkwrap", "cryptography"], help=argparse.SUPPRESS)
    parser.add_argument("--inner-file", help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    if args.inner:
        return inner(args)

    import pkwrap

    pkwrap.nss_init_nodb()
    if args.public_key and not hasattr(pkwrap.Certificate, "subject_public_key_info"):
        print("this build has no subject_public_key_info: timing without the public key")
        args.public_key = False
    der = read_certificate(args.cert) if args.cert else default_certificate()
    subject = pkwrap.Certificate(der).subject
    print(f"certificate: {subject} ({len(der)} octets, "
          f"{len(pkwrap.Certificate(der).extensions)} extensions)")

    with tempfile.TemporaryDirectory() as tmp:
        directory = pathlib.Path(tmp)
        der_file = directory / "cert.der"
        der_file.write_bytes(der)
        program = build_c_loop(directory)
        key_flag = "1" if args.public_key else "0"
        t_c = float(subprocess.run([str(program), str(der_file), str(args.rounds),
                                    str(args.repeat), key_flag],
                                   capture_output=True, text=True, check=True).stdout) * 1e-9
        t_ours = best_time(pkwrap_round(der, args.public_key), args.repeat, args.min_time)
        t_crypto = best_time(cryptography_round(der), args.repeat, args.min_time)
        print(f"{'':14}{'per round':>12}{'ratio to C':>12}")
        for name, t in (("C loop", t_c), ("pkwrap", t_ours), ("cryptography", t_crypto)):
            print(f"{name:14}{t * 1e6:>10.2f}us{t / t_c:>12.3f}")
        print(f"pkwrap / cryptography: {t_ours / t_crypto:.3f}")

        if args.callgrind:
            if shutil.which("valgrind") is None:
                raise SystemExit("valgrind is not installed")
            low, high = 200, 1200
            c = per_round([str(program), str(der_file), "0", "0", key_flag], 2, low, high,
                          directory)
            python = [sys.executable, "-P", str(pathlib.Path(__file__).resolve()), "--rounds", "0",
                      "--inner-file", str(der_file)]
            if not args.public_key:
                python.append("--no-public-key")
            ours = per_round(python + ["--inner", "pkwrap"], 4, low, high, directory)
            crypto = per_round(python + ["--inner", "cryptography"], 4, low, high, directory)
            print(f"instructions per round: C {c:,.0f}, pkwrap {ours:,.0f} "
                  f"({ours / c:.3f}x), cryptography {crypto:,.0f} ({crypto / c:.3f}x)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
