"""Reading many certificates of one subject: Certificate.decode against the
same NSS calls in plain C, at two counts, in one run.

    python bench/cert_decode.py [--small 1000] [--large 100000] [--repeat 3] [--callgrind]

The certificates are made here: one RSA certificate from the cryptography
package, then copies that differ only in their serial numbers (their
signatures no longer verify, which reading does not look at).  One round
decodes COUNT of them, keeping every one alive, and reads each one's
subject, issuer, serial number, validity, extensions and public key.  The
C loop (bench/cert_decode.c, built here against NSS through pkg-config)
makes the NSS calls pkwrap makes for that, copying what pkwrap's objects
copy.  Both run in fresh processes that read the certificates from one
file.  Printed: the best time per certificate of --repeat rounds at each
count, pkwrap against C at each count, and each
against itself from the small count to the large one (1.00: linear).
--callgrind also counts the instructions per certificate at the small
count and at ten times it (the difference of count and count / 2
certificates, so start-up drops out), less those of the same processes
run without the round: what is left is decoding and reading alone, not
the preparing of the input, which costs the Python process (a bytes
copy of each certificate) some 2,000 instructions a certificate that the
C loop (pointers into one buffer) does not spend.  The figure with the
preparing left in follows in brackets.  Wall clock at the large count
includes what a heap of that size costs in the caches, which
instructions do not show.
"""

from __future__ import annotations

import argparse
import datetime
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent


def make_certificates(count: int) -> list[bytes]:
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes
    from cryptography.hazmat.primitives.asymmetric import rsa
    from cryptography.hazmat.primitives.serialization import Encoding
    from cryptography.x509.oid import NameOID

    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    name = x509.Name([x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Bench"),
                      x509.NameAttribute(NameOID.COMMON_NAME, "one subject")])
    serial = 0x5EED << 112  # 16 octets, first one below 0x80
    der = (x509.CertificateBuilder().subject_name(name).issuer_name(name)
           .public_key(key.public_key()).serial_number(serial)
           .not_valid_before(datetime.datetime(2024, 1, 1))
           .not_valid_after(datetime.datetime(2034, 1, 1))
           .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
           .add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()),
                          critical=False)
           .sign(key, hashes.SHA256()).public_bytes(Encoding.DER))
    old = serial.to_bytes(16, "big")
    at = der.index(b"\x02\x10" + old) + 2
    assert der.count(old) == 1
    return [der[:at] + (serial + i).to_bytes(16, "big") + der[at + 16:] for i in range(count)]


def build_c_loop(directory: pathlib.Path) -> pathlib.Path:
    compiler = os.environ.get("CC") or shutil.which("cc") or shutil.which("gcc")
    if compiler is None:
        raise SystemExit("no C compiler found (set CC)")
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "nss"], capture_output=True,
                           text=True, check=True).stdout.split()
    program = directory / "cert_decode"
    subprocess.run([compiler, "-O2", str(HERE / "cert_decode.c"), "-o", str(program), *flags],
                   check=True)
    return program


def pkwrap_round(ders: list[bytes]) -> float:
    """Seconds per certificate of one round; the certificates freed untimed."""
    import pkwrap

    decode = pkwrap.Certificate.decode
    kept = []
    keep = kept.append
    start = time.perf_counter()
    for der in ders:
        cert = decode(der)
        cert.subject
        cert.issuer
        cert.serial_number
        cert.valid_not_before
        cert.valid_not_after
        cert.extensions
        cert.subject_public_key_info
        keep(cert)
    elapsed = time.perf_counter() - start
    del kept[:]
    return elapsed / len(ders)


def c_round(program: pathlib.Path, der_file: pathlib.Path, count: int, repeat: int) -> float:
    out = subprocess.run([str(program), str(der_file), str(count), str(repeat)],
                         capture_output=True, text=True, check=True).stdout
    return float(out) * 1e-9


def instructions(command: list[str]) -> int:
    out = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
                          *command], capture_output=True, text=True, check=True,
                         env=dict(os.environ, PYTHONHASHSEED="0")).stderr
    for line in out.splitlines():
        if "Collected :" in line:
            return int(line.split()[-1])
    raise SystemExit("callgrind counted nothing")


def read_ders(der_file: str, count: int) -> list[bytes]:
    data = pathlib.Path(der_file).read_bytes()
    one = int.from_bytes(data[2:4], "big") + 4  # all are the same length
    return [data[i * one:(i + 1) * one] for i in range(count)]


def inner(der_file: str, count: int, repeat: int) -> int:
    """One fresh process, as the C loop's: with repeat, the best per
    certificate of repeat rounds, printed in seconds; with 0, one round
    for instruction counting; with -1, the input read and no round."""
    import pkwrap

    pkwrap.nss_init_nodb()
    ders = read_ders(der_file, count)
    if repeat < 0:
        return 0
    best = min(pkwrap_round(ders) for _ in range(max(repeat, 1)))
    if repeat:
        print(best)
    return 0


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--small", type=int, default=1000)
    parser.add_argument("--large", type=int, default=100_000)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--callgrind", action="store_true")
    parser.add_argument("--inner", nargs=3, help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    if args.inner:
        return inner(args.inner[0], int(args.inner[1]), int(args.inner[2]))

    import pkwrap

    pkwrap.nss_init_nodb()
    made = b"".join(make_certificates(args.large))
    with tempfile.TemporaryDirectory() as tmp:
        directory = pathlib.Path(tmp)
        der_file = directory / "certs.der"
        der_file.write_bytes(made)
        program = build_c_loop(directory)
        # the copies read back as themselves
        cert = pkwrap.Certificate.decode(read_ders(str(der_file), args.large)[-1])
        assert cert.serial_number == (0x5EED << 112) + args.large - 1
        assert cert.subject_common_name == "one subject"

        python = [sys.executable, "-P", str(pathlib.Path(__file__).resolve()), "--inner",
                  str(der_file)]
        results = {}
        for count in (args.small, args.large):
            # As many rounds at each count: the small count's best is then
            # not that of a heap many times warmer.
            t_c = c_round(program, der_file, count, args.repeat)
            t_ours = float(subprocess.run(python + [str(count), str(args.repeat)], check=True,
                                          capture_output=True, text=True).stdout)
            results[count] = (t_c, t_ours)
        print(f"{'certificates':>12}{'C loop':>12}{'pkwrap':>12}{'pkwrap/C':>10}")
        for count, (t_c, t_ours) in results.items():
            print(f"{count:>12,}{t_c * 1e6:>10.2f}us{t_ours * 1e6:>10.2f}us{t_ours / t_c:>10.3f}")
        (c_small, ours_small), (c_large, ours_large) = results[args.small], results[args.large]
        print(f"per certificate, {args.large:,} against {args.small:,}: "
              f"pkwrap {ours_large / ours_small:.3f}, C {c_large / c_small:.3f}")

        if args.callgrind:
            if shutil.which("valgrind") is None:
                raise SystemExit("valgrind is not installed")
            # per certificate from the difference of count and count / 2,
            # so start-up drops out; at the small count and ten times it
            # (the large count would take long under valgrind)
            def per_certificate(command: list[str], low: int, high: int, rounds: str) -> float:
                return (instructions(command + [str(high), rounds]) -
                        instructions(command + [str(low), rounds])) / (high - low)

            c_command = [str(program), str(der_file)]
            for count in (args.small, 10 * args.small):
                low, high = count // 2, count
                c_all = per_certificate(c_command, low, high, "0")
                ours_all = per_certificate(python, low, high, "0")
                c = c_all - per_certificate(c_command, low, high, "-1")
                ours = ours_all - per_certificate(python, low, high, "-1")
                print(f"instructions per certificate at {count:,}: C {c:,.0f}, "
                      f"pkwrap {ours:,.0f} ({ours / c:.3f}x) "
                      f"[input preparing left in: C {c_all:,.0f}, pkwrap {ours_all:,.0f}, "
                      f"{ours_all / c_all:.3f}x]", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
