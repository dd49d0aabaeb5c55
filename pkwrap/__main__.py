"""Command-line entry point: ``python -m pkwrap COMMAND``."""

from __future__ import annotations

import argparse
import sys
from typing import Callable, Sequence

Handler = Callable[[argparse.Namespace], int]


def cmd_version(args: argparse.Namespace) -> int:
    import pkwrap

    print(f"pkwrap {pkwrap.__version__}")
    print(f"NSS {pkwrap.nss_get_version()}")
    return 0


def cmd_dump(args: argparse.Namespace) -> int:
    import pkwrap
    from pkwrap import _dump

    name = args.file
    try:
        if name == "-":
            raw = sys.stdin.buffer.read()
        else:
            with open(name, "rb") as f:
                raw = f.read()
    except OSError as e:
        print(f"pkwrap dump: {name}: {e.strerror}", file=sys.stderr)
        return 1
    try:
        lines = _dump.dump_lines(_dump.decode_input(raw))
    except (ValueError, pkwrap.error.NSPRError) as e:
        print(f"pkwrap dump: {name}: not a DER, PEM or base64 ASN.1 object ({e})", file=sys.stderr)
        return 1
    print(pkwrap.indented_format(lines, args.indent))
    return 0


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
    dump.add_argument("--indent", type=int, default=4, help="spaces per nesting level (default 4)")
    dump.set_defaults(handler=cmd_dump)
    return parser


def main(argv: Sequence[str] | None = None) -> int:
    parser = build_parser()
    args = parser.parse_args(argv)
    handler: Handler = args.handler
    return handler(args)


if __name__ == "__main__":
    sys.exit(main())
