"""The verify command: a certificate's validity against a database's trust."""

from __future__ import annotations

import argparse
import datetime
import re

from . import _cli, _json, pkwrap
from ._cli import CommandError, one_line
from .error import CertVerifyError, NSPRError

USAGE_PREFIX = "certificateUsage"
SEC_ERROR_REUSED_ISSUER_AND_SERIAL = -8054
# NSS counts time in microseconds in a signed 64-bit integer.
TIME_LIMIT = 2**63


def usage_bits() -> dict[str, int]:
    """--usage names (the certificateUsage constants, lower case, without the
    prefix) and their bits, in bit order."""
    bits = {name[len(USAGE_PREFIX):].lower(): getattr(pkwrap, name)
            for name in dir(pkwrap) if name.startswith(USAGE_PREFIX)}
    bits.pop("checkallusages", None)  # no --usage at all asks for every usage
    return dict(sorted(bits.items(), key=lambda item: item[1]))


def verify_time(text: str) -> float:
    """argparse type of --time: ISO 8601 (UTC unless it names an offset) or
    seconds since 1970; microseconds since 1970, as NSS counts."""
    try:
        if re.fullmatch(r"-?\d+(\.\d*)?", text):
            micros = float(text) * 1e6
        else:
            when = datetime.datetime.fromisoformat(text.replace("Z", "+00:00"))
            if when.tzinfo is None:
                when = when.replace(tzinfo=datetime.timezone.utc)
            micros = when.timestamp() * 1e6
        if not -TIME_LIMIT < micros < TIME_LIMIT:
            raise OverflowError
        return micros
    except (ValueError, OverflowError):
        raise argparse.ArgumentTypeError(
            f"must be an ISO 8601 date and time or seconds since 1970 (within NSS's range), "
            f"not {text!r}") from None


def usage_names(bits: int) -> str:
    names = [name for name, bit in usage_bits().items() if bits & bit]
    return ", ".join(names) if names else "no usage"


class NotValid(Exception):
    """A certificate that cannot be valid whatever its chain."""


def load(name: str, raw) -> list:
    """The certificates of the input: the first to verify, the others as
    intermediates (kept as temporary certificates while they live).

    NotValid for a certificate that NSS refuses because the database holds
    another with the same issuer and serial number: it is a certificate,
    but not the one its issuer signed with that serial.
    """
    objects = _cli.pieces(raw)
    certs = []
    for number, piece in enumerate(objects, 1):
        where = _cli.where_in(name, number, len(objects))
        try:
            certs.append(pkwrap.Certificate(_cli.der_of(piece)))
        except NSPRError as e:
            if e.errno == SEC_ERROR_REUSED_ISSUER_AND_SERIAL:
                raise NotValid(
                    ("" if number == 1 else f"[{number} of {len(objects)}] ")
                    + "the database holds a different certificate with the same issuer and "
                    f"serial number ({e.error_name})") from None
            raise CommandError(where, f"not a certificate: {one_line(e)}") from None
        except ValueError as e:
            raise CommandError(where, f"not a certificate: {one_line(e)}") from None
    return certs


def cmd_verify(args: argparse.Namespace) -> int:
    name = args.cert
    raw = _cli.read_input(name)  # a missing file is named before the database
    _cli.open_db(args.db)
    bits = usage_bits()
    required = 0
    for usage in args.usage:
        required |= bits[usage]
    result = {"source": name, "valid": False, "usages": [], "error": None, "host": args.host,
              "log": None}
    log = None
    try:
        certs = load(name, raw)
    except NotValid as e:
        usages, failure = 0, str(e)
        result["error"] = _json.error_object(SEC_ERROR_REUSED_ISSUER_AND_SERIAL)
    else:
        cert = certs[0]
        db = pkwrap.get_default_certdb()
        # The verdict comes from a verification without a log: given one, NSS
        # may log a failure and carry on to a verdict of success.
        try:
            usages = cert.verify(db, True, required, args.time)
            failure = None if usages else "not valid for any usage"
        except CertVerifyError as e:
            usages, failure = e.usages, one_line(e)
            result["error"] = _json.error_object(e.errno)
        if args.log or args.json:
            try:
                log = cert.verify_with_log(db, True, required, args.time)[1]
            except CertVerifyError as e:
                log = e.log
        if failure is None and args.host is not None and not cert.verify_hostname(args.host):
            failure = f"does not match host {args.host}"
    result.update(valid=failure is None, usages=_json.usages(usages))
    if args.json:
        result["log"] = None if log is None else _json.log_entries(log)
        result["reason"] = failure
        _cli.print_json("verify", result)
    else:
        if failure is None:
            print(f"{name}: valid for {usage_names(usages)}")
        else:
            print(f"{name}: not valid: {failure}")
        if args.log and log is not None:
            print(pkwrap.indented_format(log.format_lines(), 4))
    return _cli.EXIT_DONE if failure is None else _cli.EXIT_NOT_VALID


def add_parsers(commands) -> None:
    verify = commands.add_parser(
        "verify",
        help="verify a certificate against an NSS database",
        description="Verify a certificate (DER, base64 or PEM; further certificates in the same "
        "PEM file are taken as intermediates) against the trust of an NSS database.  Prints "
        "the usages it is valid for; exit status 0 when valid, 3 when not.",
        epilog=_cli.epilog("pkwrap verify server.pem --db sql:nssdb --usage sslserver "
                           "--host www.example.com",
                           "pkwrap verify chain.pem --db sql:nssdb --json"),
        formatter_class=_cli.HelpFormatter,
    )
    verify.add_argument("cert", metavar="CERT", help='the certificate, or "-" for standard input')
    _cli.add_db(verify)
    verify.add_argument("--usage", nargs="+", action="extend", default=[], metavar="NAME",
                        choices=list(usage_bits()),
                        help="a usage the certificate must be valid for: "
                        + ", ".join(usage_bits()) + " (default: report every valid usage)")
    verify.add_argument("--host", metavar="NAME", help="a host name the certificate must name")
    verify.add_argument("--time", type=verify_time, metavar="WHEN",
                        help="verify at this time: ISO 8601 (UTC unless an offset is given) "
                        "or seconds since 1970 (default: now)")
    verify.add_argument("--log", action="store_true",
                        help="print the log of what NSS found wrong")
    _cli.add_json(verify)
    verify.set_defaults(handler=cmd_verify)
