"""Command-line entry point: ``python -m pkwrap COMMAND``.

Every failure ends with one line on standard error and no traceback:
status 2 for a bad command line (argparse's usage errors), 1 for input
that cannot be read or is not what the command takes.
"""

from __future__ import annotations

import argparse
import os
import re
import sys
from typing import Callable, Sequence

Handler = Callable[[argparse.Namespace], int]

MAX_INDENT = 100


def cmd_version(args: argparse.Namespace) -> int:
    import pkwrap

    print(f"pkwrap {pkwrap.__version__}")
    print(f"NSS {pkwrap.nss_get_version()}")
    return 0


def read_input(name: str) -> bytes:
    """The octets of a file, or of standard input for "-"; OSError when unreadable."""
    if name != "-":
        with open(name, "rb") as f:
            return f.read()
    # With descriptor 0 closed the interpreter starts with sys.stdin None.
    if sys.stdin is None:
        raise OSError(0, "standard input is closed")
    return sys.stdin.buffer.read()


def cmd_dump(args: argparse.Namespace) -> int:
    import pkwrap
    from pkwrap import _dump

    name = args.file
    try:
        raw = read_input(name)
    except OSError as e:
        print(f"pkwrap dump: {name}: {e.strerror or e}", file=sys.stderr)
        return 1
    try:
        lines = _dump.dump(raw)
    except (ValueError, pkwrap.error.NSPRError) as e:
        print(f"pkwrap dump: {name}: not a DER, PEM or base64 ASN.1 object ({e})", file=sys.stderr)
        return 1
    print(pkwrap.indented_format(lines, args.indent))
    return 0


PEM_BLOCK = re.compile(rb"-----BEGIN ([^-\r\n]*)-----.*?-----END \1-----", re.S)


def pieces(raw: bytes) -> list[bytes]:
    """Each PEM block of the input (a bundle has several), or the whole input."""
    return [m.group(0) for m in PEM_BLOCK.finditer(raw)] or [raw]


def der_of(piece: bytes) -> bytes:
    """The DER octets of a PEM block, DER or bare base64; ValueError or NSPRError."""
    import pkwrap
    from pkwrap import _dump

    if PEM_BLOCK.fullmatch(piece):
        return pkwrap.SecItem(piece.decode("ascii", "replace"), ascii=True).data
    return _dump.decode_input(piece)


def sha256_lines(der: bytes, level: int) -> list:
    import hashlib

    import pkwrap

    digest = hashlib.sha256(der).digest()
    return [(level, "Fingerprint (SHA256):")] + [
        (level + 1, line) for line in pkwrap.data_to_hex(digest, pkwrap.OCTETS_PER_LINE_DEFAULT)]


NOT_SHOWN = "not a certificate or a DER, PEM or base64 ASN.1 object"

# PEM armour that names a certificate request (the second is Netscape's).
REQUEST_ARMOUR = (b"CERTIFICATE REQUEST", b"NEW CERTIFICATE REQUEST")
SEC_ERROR_BAD_SIGNATURE = -8182


class CannotShow(Exception):
    """An object NSS accepts as a certificate or request but cannot render,
    or a request whose self-signature does not verify; what names which."""

    def __init__(self, what: str, message: str) -> None:
        super().__init__(message)
        self.what = what


def armour_of(piece: bytes) -> bytes | None:
    match = PEM_BLOCK.fullmatch(piece)
    return match.group(1) if match else None


def request_lines(der: bytes, fingerprints: bool) -> list:
    """A certificate request's text; ValueError or NSPRError when NSS rejects it."""
    import pkwrap

    lines = pkwrap.CertificateRequest(der).format_lines()
    if fingerprints:
        lines += sha256_lines(der, 1)
    return lines


def object_lines(der: bytes, fingerprints: bool, armour: bytes | None = None) -> list:
    """A certificate's or certificate request's text, or the DER structure of
    anything else.

    CannotShow for a certificate or request whose text fails, and for a
    request NSS rejects although it is one (its armour says so, or only its
    signature is wrong); ValueError when der is not DER at all.
    """
    import pkwrap
    from pkwrap import _dump

    if armour in REQUEST_ARMOUR:
        try:
            return request_lines(der, fingerprints)
        except (ValueError, pkwrap.error.NSPRError) as e:
            raise CannotShow("certificate request", one_line(e)) from None
    try:
        cert = pkwrap.Certificate(der)
    except pkwrap.error.NSPRError:
        try:
            return request_lines(der, fingerprints)
        except (ValueError, pkwrap.error.NSPRError) as e:
            if getattr(e, "errno", None) == SEC_ERROR_BAD_SIGNATURE:
                raise CannotShow("certificate request", one_line(e)) from None
        return _dump.dump_lines(der)
    try:
        lines = cert.format_lines()
    except (ValueError, pkwrap.error.NSPRError) as e:
        raise CannotShow("certificate", one_line(e)) from None
    finally:
        # NSS refuses a second certificate with the same issuer and serial
        # number while this one lives: let it go before the next object.
        del cert
    if fingerprints:
        # after the MD5 and SHA1 fingerprints that close the text
        lines += sha256_lines(der, lines[-1][0] - 1)
    return lines


def cmd_show(args: argparse.Namespace) -> int:
    import pkwrap

    if not pkwrap.nss_is_initialized():
        pkwrap.nss_init_nodb()
    status = 0
    first = True
    for name in args.files:
        try:
            raw = read_input(name)
        except OSError as e:
            print(f"pkwrap show: {name}: {e.strerror or e}", file=sys.stderr)
            status = 1
            continue
        objects = pieces(raw)
        several = len(args.files) > 1 or len(objects) > 1
        for number, piece in enumerate(objects, 1):
            where = f"{name} [{number} of {len(objects)}]" if len(objects) > 1 else name
            try:
                lines = object_lines(der_of(piece), args.fingerprints, armour_of(piece))
            except CannotShow as e:
                print(f"pkwrap show: {where}: cannot show the {e.what}: {e}", file=sys.stderr)
                status = 1
                continue
            except (ValueError, pkwrap.error.NSPRError) as e:
                print(f"pkwrap show: {where}: {NOT_SHOWN} ({one_line(e)})", file=sys.stderr)
                status = 1
                continue
            if several:
                print(("" if first else "\n") + f"==> {where} <==")
            first = False
            print(pkwrap.indented_format(lines, args.indent))
    return status


def one_line(error: Exception) -> str:
    return " ".join(str(error).split())


def indent_width(text: str) -> int:
    """argparse type of --indent: a whole number of spaces from 0 to MAX_INDENT."""
    try:
        value = int(text)
    except ValueError:
        value = -1
    if not 0 <= value <= MAX_INDENT:
        raise argparse.ArgumentTypeError(f"must be a whole number from 0 to {MAX_INDENT}, not {text!r}")
    return value


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="python -m pkwrap",
        description="Inspect certificates and other NSS objects.",
    )
    commands = parser.add_subparsers(dest="command", metavar="COMMAND")
    commands.required = True

    version = commands.add_parser("version", help="print the pkwrap and NSS versions")
    version.set_defaults(handler=cmd_version)

    dump = commands.add_parser(
        "dump",
        help="print the DER structure of an ASN.1 object",
        description="Print the DER structure of an ASN.1 object (DER, PEM or base64), "
        "one element per line, indented by nesting.",
    )
    dump.add_argument("file", metavar="FILE", help='the object\'s file, or "-" for standard input')
    dump.add_argument("--indent", type=indent_width, default=4,
                      help=f"spaces per nesting level, 0 to {MAX_INDENT} (default 4)")
    dump.set_defaults(handler=cmd_dump)

    show = commands.add_parser(
        "show",
        help="print the full text of certificates and certificate requests",
        description="Print the full text of each certificate or certificate request in the "
        "files: DER, base64 or PEM, several in one PEM bundle.  Any other DER object is shown "
        "as by dump.",
    )
    show.add_argument("files", metavar="FILE", nargs="+",
                      help='a certificate or request file, or "-" for standard input')
    show.add_argument("--fingerprints", action="store_true",
                      help="add the SHA-256 fingerprint (the text has MD5 and SHA1)")
    show.add_argument("--indent", type=indent_width, default=4,
                      help=f"spaces per nesting level, 0 to {MAX_INDENT} (default 4)")
    show.set_defaults(handler=cmd_show)
    return parser


def main(argv: Sequence[str] | None = None) -> int:
    parser = build_parser()
    args = parser.parse_args(argv)
    handler: Handler = args.handler
    if sys.stdout is None:
        # Descriptor 1 was closed: the output would vanish without a word.
        print(f"{parser.prog}: standard output is closed", file=sys.stderr)
        return 1
    reconfigure = getattr(sys.stdout, "reconfigure", None)
    if reconfigure is not None:
        # Text the terminal's encoding lacks is shown escaped, not raised.
        reconfigure(errors="backslashreplace")
    try:
        status = handler(args)
        sys.stdout.flush()
    except KeyboardInterrupt:
        return 130
    except OSError as e:
        # Input errors are reported by the commands: this is the output.
        # A reader that went away (`| head`) needs no message.
        if not isinstance(e, BrokenPipeError):
            print(f"{parser.prog}: cannot write the output: {e.strerror or e}", file=sys.stderr)
        # Keep the interpreter's flush at exit from failing again.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return 1
    return status


if __name__ == "__main__":
    sys.exit(main())
