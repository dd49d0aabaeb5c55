"""Certificate text: str(cert) over the distribution's CA certificates.

    python bench/cert_text.py [--repeat N] [--profile] [FILE...]

Times str(cert) for each certificate (the certificates are imported
first; only the rendering is timed) and reports the time per certificate.
--profile runs the rendering under valgrind's callgrind twice, with one
and with three renderings of every certificate, and shows from the
difference where the instructions of one rendering go: the certificate's
own lines, the nested renderings (algorithm, extensions, signature), the
name and time texts, the hex blocks and fingerprints, and the layout.
"""

from __future__ import annotations

import argparse
import glob
import pathlib
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import timeit

CA_GLOB = "/usr/share/ca-certificates/mozilla/*.crt"

# (label, pattern of the demangled symbol); inclusive costs, nested ones
# inside the certificate's own
PROFILE = [
    ("str(cert), all of it", r"str_via_format_lines<&pkwrap::\(anonymous namespace\)::Certificate_format_lines>"),
    ("  Certificate.format_lines", r"pkwrap::\(anonymous namespace\)::Certificate_format_lines\("),
    ("    signature algorithm lines", r"AlgorithmID_format_lines\("),
    ("    issuer and subject text", r"pkwrap::name_to_text\("),
    ("    validity text", r"pkwrap::time_item_to_text\("),
    ("    public key object", r"SubjectPublicKeyInfo_new_from_CERTSubjectPublicKeyInfo"),
    ("    public key lines", r"SubjectPublicKeyInfo_format_lines\("),
    ("    extension objects", r"pkwrap::cert_extensions_to_tuple\("),
    ("    extension lines", r"CertificateExtension_format_lines\("),
    ("    signature and fingerprints", r"SignedData_format_lines\("),
    ("      fingerprints (MD5, SHA1)", r"pkwrap::fingerprint_lines\("),
    ("    hex blocks, all", r"pkwrap::append_hex_lines\("),
    ("  layout (indented_format)", r"pkwrap::indented_format\("),
]


def load(paths):
    import pkwrap

    certs = []
    for path in paths:
        raw = pathlib.Path(path).read_bytes()
        der = pkwrap.SecItem(raw.decode("ascii"), ascii=True).data if b"-----BEGIN" in raw else raw
        certs.append((pathlib.Path(path).name, pkwrap.Certificate(der)))
    return certs


def inner(paths, renderings: int) -> int:
    import pkwrap

    pkwrap.nss_init_nodb()
    certs = load(paths)
    for _, cert in certs:
        str(cert)  # caches settle before the counted renderings
    for _ in range(renderings):
        for _, cert in certs:
            str(cert)
    return 0


def callgrind_costs(command, out: pathlib.Path) -> dict[str, int]:
    subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", *command],
                   check=True, capture_output=True)
    text = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100", str(out)],
                          capture_output=True, text=True, check=True).stdout
    costs: dict[str, int] = {}
    for line in text.splitlines():
        match = re.match(r"\s*([\d,]+) \([^)]*\)\s+(.*)", line)
        if match:
            name = match.group(2)
            if name.startswith("PROGRAM TOTALS"):
                costs["TOTAL"] = int(match.group(1).replace(",", ""))
            for label, pattern in PROFILE:
                if re.search(pattern, name) and "'" not in name.split(" [")[0]:
                    costs[label] = max(costs.get(label, 0), int(match.group(1).replace(",", "")))
    return costs


def profile(paths) -> None:
    if shutil.which("valgrind") is None:
        raise SystemExit("valgrind is not installed")
    script = str(pathlib.Path(__file__).resolve())
    with tempfile.TemporaryDirectory() as tmp:
        runs = []
        for renderings in (1, 3):
            command = [sys.executable, "-P", script, "--inner", str(renderings), *paths]
            runs.append(callgrind_costs(command, pathlib.Path(tmp) / f"cg{renderings}.out"))
    per = len(paths) * 2
    whole = (runs[1]["TOTAL"] - runs[0]["TOTAL"]) / per
    print(f"\ninstructions per rendering, callgrind ({len(paths)} certificates):")
    print(f"  {'whole process, per rendering':40}{whole:>12,.0f}")
    for label, _ in PROFILE:
        cost = (runs[1].get(label, 0) - runs[0].get(label, 0)) / per
        print(f"  {label:40}{cost:>12,.0f}{100 * cost / whole:>8.1f}%")


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("files", nargs="*", help=f"certificate files (default: {CA_GLOB})")
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--profile", action="store_true", help="also profile with callgrind")
    parser.add_argument("--inner", type=int, help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    paths = args.files or sorted(glob.glob(CA_GLOB))
    if not paths:
        raise SystemExit("no certificates: install ca-certificates or name files")
    if args.inner is not None:
        return inner(paths, args.inner)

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
