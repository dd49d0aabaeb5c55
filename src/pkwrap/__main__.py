"""Command-line entry point: ``python -m pkwrap COMMAND``.

Every failure ends with one line on standard error and no traceback:
status 2 for a bad command line (argparse's usage errors), 1 for input
that cannot be read or is not what the command takes.  verify exits with 3
for a certificate that is not valid.
"""

from __future__ import annotations

import argparse
import io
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


USAGE_PREFIX = "certificateUsage"


def usage_bits() -> dict[str, int]:
    """--usage names (the certificateUsage constants, lower case, without the
    prefix) and their bits, in bit order."""
    import pkwrap

    bits = {name[len(USAGE_PREFIX):].lower(): getattr(pkwrap, name)
            for name in dir(pkwrap) if name.startswith(USAGE_PREFIX)}
    bits.pop("checkallusages", None)  # no --usage at all asks for every usage
    return dict(sorted(bits.items(), key=lambda item: item[1]))


def verify_time(text: str) -> float:
    """argparse type of --time: ISO 8601 (UTC unless it names an offset) or
    seconds since 1970; microseconds since 1970, as NSS counts."""

    try:
        return float(text) * 1e6 if re.fullmatch(r"-?\d+(\.\d*)?", text) else _iso_micros(text)
    except (ValueError, OverflowError):
        raise argparse.ArgumentTypeError(
            f"must be an ISO 8601 date and time or seconds since 1970, not {text!r}") from None


def _iso_micros(text: str) -> float:
    import datetime

    when = datetime.datetime.fromisoformat(text.replace("Z", "+00:00"))
    if when.tzinfo is None:
        when = when.replace(tzinfo=datetime.timezone.utc)
    return when.timestamp() * 1e6


def usage_names(bits: int) -> str:
    names = [name for name, bit in usage_bits().items() if bits & bit]
    return ", ".join(names) if names else "no usage"


def cmd_verify(args: argparse.Namespace) -> int:
    import pkwrap

    name = args.cert
    try:
        raw = read_input(name)
    except OSError as e:
        print(f"pkwrap verify: {name}: {e.strerror or e}", file=sys.stderr)
        return 1
    try:
        pkwrap.nss_init(args.db)
    except pkwrap.error.NSPRError as e:
        print(f"pkwrap verify: {args.db}: cannot open the database: {one_line(e)}",
              file=sys.stderr)
        return 1
    # The first object is the certificate to verify; the others, intermediates,
    # stay imported (as temporary certificates) while these objects live.
    certs = []
    objects = pieces(raw)
    for number, piece in enumerate(objects, 1):
        where = f"{name} [{number} of {len(objects)}]" if len(objects) > 1 else name
        try:
            certs.append(pkwrap.Certificate(der_of(piece)))
        except (ValueError, pkwrap.error.NSPRError) as e:
            print(f"pkwrap verify: {where}: not a certificate: {one_line(e)}", file=sys.stderr)
            return 1
    cert = certs[0]
    bits = usage_bits()
    required = 0
    for usage in args.usage:
        required |= bits[usage]
    db = pkwrap.get_default_certdb()
    # The verdict comes from a verification without a log: given one, NSS
    # ends on the code of its last check rather than the reason it failed.
    try:
        usages = cert.verify(db, True, required, args.time)
        failure = None if usages else "not valid for any usage"
    except pkwrap.error.CertVerifyError as e:
        usages, failure = e.usages, one_line(e)
    log = None
    if args.log:
        try:
            log = cert.verify_with_log(db, True, required, args.time)[1]
        except pkwrap.error.CertVerifyError as e:
            log = e.log
    if failure is None and args.host is not None and not cert.verify_hostname(args.host):
        failure = f"does not match host {args.host}"
    if failure is None:
        print(f"{name}: valid for {usage_names(usages)}")
    else:
        print(f"{name}: not valid: {failure}")
    if log is not None:
        print(pkwrap.indented_format(log.format_lines(), 4))
    return 0 if failure is None else 3


# certutil's letters for the bits of a trust flag word, in the order it
# writes them; c and p only where no stronger letter implies them.
CERTDB_INVISIBLE_CA = 0x100  # a display hint the module has no constant for


def trust_letters(flags: int) -> str:
    import pkwrap

    letters = ""
    if flags & pkwrap.CERTDB_VALID_CA and not flags & (
            pkwrap.CERTDB_TRUSTED_CA | pkwrap.CERTDB_TRUSTED_CLIENT_CA):
        letters += "c"
    if flags & pkwrap.CERTDB_TERMINAL_RECORD and not flags & pkwrap.CERTDB_TRUSTED:
        letters += "p"
    for bit, letter in ((pkwrap.CERTDB_TRUSTED_CA, "C"), (pkwrap.CERTDB_TRUSTED_CLIENT_CA, "T"),
                        (pkwrap.CERTDB_TRUSTED, "P"), (pkwrap.CERTDB_USER, "u"),
                        (pkwrap.CERTDB_SEND_WARN, "w"), (CERTDB_INVISIBLE_CA, "I"),
                        (pkwrap.CERTDB_GOVT_APPROVED_CA, "G")):
        if flags & bit:
            letters += letter
    return letters


def trust_string(cert) -> str:
    """The SSL, S/MIME and JAR/XPI trust as certutil shows it (",," for none)."""
    words = (cert.ssl_trust_flags, cert.email_trust_flags, cert.signing_trust_flags)
    if words[0] is None:
        return ",,"
    return ",".join(trust_letters(word) for word in words)


def read_password_file(path: str) -> str:
    """The password on the first line of a file (as certutil -f reads it); OSError."""
    with open(path, encoding="utf-8") as f:
        return f.readline().rstrip("\r\n")


def password_callback(password: str | None):
    """The password callback for one login: the given password, else a
    prompt without echo; None (no password) once NSS says it was wrong."""
    import getpass

    def callback(slot, retry, *user_data):
        if retry:
            return None
        if password is not None:
            return password
        return getpass.getpass(f"Password for {slot.token_name}: ")

    return callback


def cmd_list(args: argparse.Namespace) -> int:
    import pkwrap

    password = None
    if args.password_file is not None:
        try:
            password = read_password_file(args.password_file)
        except (OSError, UnicodeDecodeError) as e:
            reason = e.strerror if isinstance(e, OSError) and e.strerror else e
            print(f"pkwrap list: {args.password_file}: {reason}", file=sys.stderr)
            return 1
    try:
        pkwrap.nss_init(args.db)
    except pkwrap.error.NSPRError as e:
        print(f"pkwrap list: {args.db}: cannot open the database: {one_line(e)}", file=sys.stderr)
        return 1
    slot = pkwrap.get_internal_key_slot()
    if args.keys and slot.need_login() and not slot.is_logged_in():
        pkwrap.set_password_callback(password_callback(password))
        try:
            slot.authenticate()
        except pkwrap.error.NSPRError as e:
            print(f"pkwrap list: {args.db}: cannot log in: {one_line(e)}", file=sys.stderr)
            return 1
    rows = []
    for cert in slot.list_certs():
        nickname = cert.nickname or "(NULL)"  # as certutil shows one stored without
        row = [nickname, trust_string(cert)]
        if args.keys:
            try:
                pkwrap.find_key_by_any_cert(cert)
                row.append("yes")
            except pkwrap.error.NSPRError:
                row.append("")
        rows.append(row)
    # certutil -L's layout; --keys adds a column after a trust column made
    # wide enough for its heading.
    width = max([len("SSL,S/MIME,JAR/XPI")] + [len(row[1]) for row in rows]) if args.keys else 5
    key_heading = " Private Key" if args.keys else ""
    print()
    print(f"{'Certificate Nickname':<60} {'Trust Attributes':<{width}}{key_heading}")
    print(f"{'':<60} {'SSL,S/MIME,JAR/XPI':<{width}}".rstrip() if args.keys
          else f"{'':<60} {'SSL,S/MIME,JAR/XPI':<5}")
    print()
    for row in rows:
        line = f"{row[0]:<60} {row[1]:<{width}}"
        print(f"{line} {row[2]}".rstrip() if args.keys else line)
    return 0


class Pkcs12Import:
    """The callbacks of one PKCS #12 import, and what they were asked."""

    def __init__(self, db_password: str | None, nickname: str | None, key_ders: set) -> None:
        self.db_password = db_password
        self.nickname = nickname
        self.key_ders = key_ders  # the certificates whose keys the file holds
        self.taken: str | None = None  # a nickname that collided, when the import stopped
        self.password_missing = False
        self.password_wrong = False

    def password(self, slot, retry, *user_data):
        if retry:
            self.password_wrong = True
            return None
        if self.db_password is None:
            self.password_missing = True
        return self.db_password

    def collision(self, old_nickname, cert):
        # NSS asks again with each answer that collides, so an answer is
        # never repeated: a taken --nickname stops the import.
        if (self.nickname is not None and old_nickname != self.nickname
                and cert.der_data in self.key_ders):
            return self.nickname, False
        if old_nickname is None:
            return cert.make_ca_nickname(), False
        self.taken = old_nickname
        return None, True


def cmd_pkcs12(args: argparse.Namespace, parser: argparse.ArgumentParser) -> int:
    import getpass

    import pkwrap

    if not args.do_import:
        for option, value in (("--db", args.db), ("--db-password-file", args.db_password_file),
                              ("--nickname", args.nickname)):
            if value is not None:
                parser.error(f"{option} needs --import")
    elif args.db is None:
        parser.error("--import needs --db")

    name = args.file
    try:
        raw = read_input(name)
    except OSError as e:
        print(f"pkwrap pkcs12: {name}: {e.strerror or e}", file=sys.stderr)
        return 1
    db_password = None
    try:
        if args.password_file is not None:
            password = read_password_file(args.password_file)
        else:
            password = getpass.getpass(f"Password for {name}: ")
        if args.db_password_file is not None:
            db_password = read_password_file(args.db_password_file)
    except (OSError, UnicodeDecodeError) as e:
        where = getattr(e, "filename", None) or args.db_password_file or args.password_file
        print(f"pkwrap pkcs12: {where}: cannot read the password: {getattr(e, 'strerror', None) or e}",
              file=sys.stderr)
        return 1
    except EOFError:
        # end the prompt's line first
        print(f"\npkwrap pkcs12: {name}: no password given", file=sys.stderr)
        return 1

    try:
        if args.do_import:
            pkwrap.nss_init_read_write(args.db)
        elif not pkwrap.nss_is_initialized():
            pkwrap.nss_init_nodb()
    except pkwrap.error.NSPRError as e:
        print(f"pkwrap pkcs12: {args.db}: cannot open the database: {one_line(e)}", file=sys.stderr)
        return 1
    try:
        decoder = pkwrap.PKCS12Decoder(io.BytesIO(raw), password)
    except (ValueError, pkwrap.error.NSPRError) as e:
        print(f"pkwrap pkcs12: {name}: cannot decode: {one_line(e)}", file=sys.stderr)
        return 1
    if not args.do_import:
        print(pkwrap.indented_format(decoder.format_lines(), args.indent))
        return 0

    items = list(decoder)
    state = Pkcs12Import(db_password, args.nickname,
                         {i.signed_cert_der.data for i in items if i.has_key and i.signed_cert_der})
    pkwrap.set_password_callback(state.password)
    pkwrap.pkcs12_set_nickname_collision_callback(state.collision)
    try:
        decoder.database_import()
    except pkwrap.error.NSPRError as e:
        if state.taken is not None:
            hint = (f"the nickname {state.taken!r} is taken by another certificate in {args.db}"
                    + (" too" if state.taken == args.nickname else "")
                    + "; choose another with --nickname")
        elif state.password_wrong:
            hint = f"the password of {args.db} is wrong"
        elif state.password_missing:
            hint = f"{args.db} needs its password: give it with --db-password-file"
        else:
            hint = one_line(e)
        print(f"pkwrap pkcs12: {name}: cannot import: {hint}", file=sys.stderr)
        return 1
    certificates = sum(1 for i in items if i.type == pkwrap.SEC_OID_PKCS12_V1_CERT_BAG_ID)
    keys = len(items) - certificates
    print(f"{name}: imported {certificates} certificate{'s' * (certificates != 1)} "
          f"and {keys} key{'s' * (keys != 1)} into {args.db}")
    return 0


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


def build_parser(prog: str = "pkwrap") -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog=prog,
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

    verify = commands.add_parser(
        "verify",
        help="verify a certificate against an NSS database",
        description="Verify a certificate (DER, base64 or PEM; further certificates in the same "
        "PEM file are taken as intermediates) against the trust of an NSS database.  Prints "
        "the usages it is valid for; exit status 0 when valid, 3 when not.",
    )
    verify.add_argument("cert", metavar="CERT", help='the certificate, or "-" for standard input')
    verify.add_argument("--db", required=True, metavar="DIR",
                        help="the NSS database directory (sql:DIR or DIR)")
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
    verify.set_defaults(handler=cmd_verify)

    listing = commands.add_parser(
        "list",
        help="list the certificates of an NSS database with their trust",
        description="List the certificates of an NSS database with their nicknames and trust "
        "attributes, as certutil -L does.  With --keys, mark those that have a private key "
        "(this needs the database's password, if it has one).",
    )
    listing.add_argument("--db", required=True, metavar="DIR",
                         help="the NSS database directory (sql:DIR or DIR)")
    listing.add_argument("--keys", action="store_true",
                         help="mark the certificates that have a private key")
    listing.add_argument("--password-file", metavar="FILE",
                         help="read the database password from the first line of FILE "
                         "(default: ask for it, without echo)")
    listing.set_defaults(handler=cmd_list)

    pkcs12 = commands.add_parser(
        "pkcs12",
        help="print or import the contents of a PKCS #12 file",
        description="Print the certificates and keys of a PKCS #12 (.p12, .pfx) file, or import "
        "them into an NSS database with --import.  The file's password comes from "
        "--password-file, or is asked for without echo.",
    )
    pkcs12.add_argument("file", metavar="FILE", help='the PKCS #12 file, or "-" for standard input')
    pkcs12.add_argument("--password-file", metavar="F",
                        help="read the file's password from the first line of F")
    pkcs12.add_argument("--import", dest="do_import", action="store_true",
                        help="import the certificates and keys into the database given with --db")
    pkcs12.add_argument("--db", metavar="DIR", help="the NSS database directory (sql:DIR or DIR)")
    pkcs12.add_argument("--db-password-file", metavar="F",
                        help="read the database's password from the first line of F")
    pkcs12.add_argument("--nickname", metavar="NAME",
                        help="the nickname for the certificate with the key when the file's own is "
                        "taken in the database, or missing")
    pkcs12.add_argument("--indent", type=indent_width, default=4,
                        help=f"spaces per nesting level, 0 to {MAX_INDENT} (default 4)")
    pkcs12.set_defaults(handler=lambda args: cmd_pkcs12(args, pkcs12))
    return parser


def main(argv: Sequence[str] | None = None, prog: str = "pkwrap") -> int:
    """The console script "pkwrap"; "python -m pkwrap" names itself so."""
    parser = build_parser(prog)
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
    sys.exit(main(prog="python -m pkwrap"))
