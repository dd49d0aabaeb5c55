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


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="python -m pkwrap",
        description="Inspect certificates and other NSS objects.",
    )
    commands = parser.add_subparsers(dest="command", metavar="COMMAND")
    commands.required = True

    version = commands.add_parser("version", help="print the pkwrap and NSS versions")
    version.set_defaults(handler=cmd_version)
    return parser


def main(argv: Sequence[str] | None = None) -> int:
    parser = build_parser()
    args = parser.parse_args(argv)
    handler: Handler = args.handler
    return handler(args)


if __name__ == "__main__":
    sys.exit(main())
