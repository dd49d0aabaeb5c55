"""Command-line entry point: ``python -m pkwrap COMMAND``.

Every failure ends with one line on standard error and no traceback:
status 2 for a bad command line (argparse's usage errors), 1 for input
that cannot be read or is not what the command takes, or that NSS
refuses (tls: a server that cannot be reached); verify and tls exit with
3 for a certificate that is not valid, and an interrupt (Ctrl-C) ends
any command with 130.

The commands live beside this module, by family: _cli_show (dump, show),
_cli_verify, _cli_db (db, add, trust, delete, list, crl), _cli_pkcs12 and
_cli_tls;
_cli holds what they share.
"""

from __future__ import annotations

import argparse
import os
import sys
from typing import Callable, Sequence

from . import _cli, _cli_db, _cli_pkcs12, _cli_show, _cli_tls, _cli_verify, pkwrap
from ._cli import CommandError

Handler = Callable[[argparse.Namespace], int]


def cmd_version(args: argparse.Namespace) -> int:
    from . import __version__

    print(f"pkwrap {__version__}")
    print(f"NSS {pkwrap.nss_get_version()}")
    return 0


def build_parser(prog: str = "pkwrap") -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog=prog,
        description="Inspect certificates and other NSS objects, and manage NSS databases.",
        epilog="exit status: 0 done (or valid), 1 bad input or refused by NSS, 2 bad command "
        "line, 3 not valid (verify, tls), 130 interrupted",
    )
    commands = parser.add_subparsers(dest="command", metavar="COMMAND")
    commands.required = True

    version = commands.add_parser("version", help="print the pkwrap and NSS versions")
    version.set_defaults(handler=cmd_version)
    _cli_show.add_parsers(commands)
    _cli_verify.add_parsers(commands)
    _cli_db.add_parsers(commands)
    _cli_pkcs12.add_parsers(commands)
    _cli_tls.add_parsers(commands)
    return parser


def command_name(args: argparse.Namespace) -> str:
    """The command as messages name it ("crl import", "show")."""
    sub = getattr(args, "db_command", None) or getattr(args, "crl_command", None)
    return f"{args.command} {sub}" if sub else args.command


def main(argv: Sequence[str] | None = None, prog: str = "pkwrap") -> int:
    """The console script "pkwrap"; "python -m pkwrap" names itself so."""
    parser = build_parser(prog)
    args = parser.parse_args(argv)
    handler: Handler = args.handler
    if sys.stdout is None:
        # Descriptor 1 was closed: the output would vanish without a word.
        print(f"{parser.prog}: standard output is closed", file=sys.stderr)
        return _cli.EXIT_FAILED
    reconfigure = getattr(sys.stdout, "reconfigure", None)
    if reconfigure is not None:
        # Text the terminal's encoding lacks is shown escaped, not raised.
        reconfigure(errors="backslashreplace")
    try:
        status = handler(args)
        sys.stdout.flush()
    except CommandError as e:
        _cli.report(command_name(args), str(e))
        return _cli.EXIT_FAILED
    except KeyboardInterrupt:
        # on a line of its own, also after a prompt the interrupt cut short
        print(f"\n{parser.prog}: interrupted" if sys.stdin is not None and sys.stdin.isatty()
              else f"{parser.prog}: interrupted", file=sys.stderr)
        return _cli.EXIT_INTERRUPTED
    except OSError as e:
        # Input errors are reported by the commands: this is the output.
        # A reader that went away (`| head`) needs no message.
        if not isinstance(e, BrokenPipeError):
            print(f"{parser.prog}: cannot write the output: {e.strerror or e}", file=sys.stderr)
        # Keep the interpreter's flush at exit from failing again.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return _cli.EXIT_FAILED
    return status


if __name__ == "__main__":
    sys.exit(main(prog="python -m pkwrap"))
