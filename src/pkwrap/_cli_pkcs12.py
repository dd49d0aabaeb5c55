"""The pkcs12 command: print a PKCS #12 file, import it into a database,
or export a certificate with its key from one."""

from __future__ import annotations

import argparse
import io
import os

from . import _cli, _json, pkwrap
from ._cli import CommandError, Login, one_line
from .error import NSPRError

# What --export protects keys and certificates with: AES-256-CBC, which NSS
# puts under PBES2 with its current iteration count.  --legacy leaves
# NSS's historical defaults (triple DES and 40-bit RC2 under PKCS #12's
# own SHA-1 scheme), for readers that know nothing newer.
MODERN_CIPHER = pkwrap.SEC_OID_AES_256_CBC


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


def file_password(args: argparse.Namespace, name: str, twice: bool = False) -> str:
    if args.password_file is not None:
        return _cli.read_password_file(args.password_file)
    password = _cli.ask_password(f"Password for {name}: ", name)
    if twice and _cli.ask_password(f"Password for {name} again: ", name) != password:
        raise CommandError(name, "the two passwords differ")
    return password


def item_json(item) -> dict:
    cert = item.certificate
    shroud = item.shroud_algorithm_id
    return {"type": pkwrap.oid_tag_name(item.type), "friendly_name": item.friendly_name,
            "has_key": item.has_key,
            "certificate": None if cert is None else _json.certificate(cert),
            "shroud_algorithm": None if shroud is None else _json.algorithm(shroud)}


def export(args: argparse.Namespace) -> int:
    if args.output is None:
        raise CommandError(args.export, "--export needs -o OUT")
    _cli.open_db(args.db)
    login = Login(args.db, args.db_password_file)
    login.log_in(pkwrap.get_internal_key_slot())
    password = file_password(args, args.output, twice=True)
    ciphers = () if args.legacy else (MODERN_CIPHER, MODERN_CIPHER)
    try:
        data = pkwrap.pkcs12_export(args.export, password, *ciphers)
    except (ValueError, NSPRError) as e:
        raise CommandError(args.export, f"cannot export: {one_line(e)}") from None
    try:
        # a private key: readable by its owner alone
        fd = os.open(args.output, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "wb") as f:
            f.write(data)
    except OSError as e:
        raise CommandError(args.output, e.strerror or str(e)) from None
    if args.json:
        names = ({"key_cipher": None, "cert_cipher": None} if args.legacy else
                 {"key_cipher": _json.oid_object(MODERN_CIPHER), "cert_cipher": _json.oid_object(MODERN_CIPHER)})
        _cli.print_json("pkcs12", {"exported": args.export, "output": args.output, "legacy": args.legacy,
                                   **names})
    else:
        print(f"{args.output}: exported {args.export!r} from {args.db}")
    return 0


def cmd_pkcs12(args: argparse.Namespace, parser: argparse.ArgumentParser) -> int:
    if args.export is not None:
        for option, value in (("FILE", args.file), ("--import", args.do_import or None),
                              ("--nickname", args.nickname)):
            if value is not None:
                parser.error(f"--export takes no {option}")
        if args.db is None:
            parser.error("--export needs --db")
        return export(args)
    if args.file is None:
        parser.error("the following arguments are required: FILE (or --export)")
    for option, value in (("-o", args.output), ("--legacy", args.legacy or None)):
        if value is not None:
            parser.error(f"{option} needs --export")
    if not args.do_import:
        for option, value in (("--db", args.db), ("--db-password-file", args.db_password_file),
                              ("--nickname", args.nickname)):
            if value is not None:
                parser.error(f"{option} needs --import")
    elif args.db is None:
        parser.error("--import needs --db")

    name = args.file
    raw = bytes(_cli.read_input(name))
    password = file_password(args, name)
    db_password = None
    if args.db_password_file is not None:
        db_password = _cli.read_password_file(args.db_password_file)

    if args.do_import:
        _cli.open_db(args.db, read_write=True)
    else:
        _cli.init_nodb()
    try:
        decoder = pkwrap.PKCS12Decoder(io.BytesIO(raw), password)
    except (ValueError, NSPRError) as e:
        raise CommandError(name, f"cannot decode: {one_line(e)}") from None
    if not args.do_import:
        if args.json:
            _cli.print_json("pkcs12", {"source": name, "items": [item_json(i) for i in decoder]})
        else:
            print(pkwrap.indented_format(decoder.format_lines(), args.indent))
        return 0

    items = list(decoder)
    state = Pkcs12Import(db_password, args.nickname,
                         {i.signed_cert_der.data for i in items if i.has_key and i.signed_cert_der})
    pkwrap.set_password_callback(state.password)
    pkwrap.pkcs12_set_nickname_collision_callback(state.collision)
    try:
        decoder.database_import()
    except NSPRError as e:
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
        raise CommandError(name, f"cannot import: {hint}") from None
    certificates = sum(1 for i in items if i.type == pkwrap.SEC_OID_PKCS12_V1_CERT_BAG_ID)
    keys = len(items) - certificates
    if args.json:
        _cli.print_json("pkcs12", {"source": name, "database": args.db,
                                   "imported": {"certificates": certificates, "keys": keys}})
    else:
        print(f"{name}: imported {certificates} certificate{'s' * (certificates != 1)} "
              f"and {keys} key{'s' * (keys != 1)} into {args.db}")
    return 0


def add_parsers(commands) -> None:
    pkcs12 = commands.add_parser(
        "pkcs12",
        help="print, import or export PKCS #12 files",
        description="Print the certificates and keys of a PKCS #12 (.p12, .pfx) file, import "
        "them into an NSS database with --import, or export a certificate of a database with "
        "its key with --export (AES-256 under PBES2 unless --legacy).  The file's password "
        "comes from --password-file, or is asked for without echo.",
        epilog=_cli.epilog("pkwrap pkcs12 server.p12 --password-file pw.txt",
                           "pkwrap pkcs12 server.p12 --import --db sql:nssdb",
                           "pkwrap pkcs12 --export server --db sql:nssdb -o server.p12"),
        formatter_class=_cli.HelpFormatter,
    )
    pkcs12.add_argument("file", metavar="FILE", nargs="?",
                        help='the PKCS #12 file, or "-" for standard input')
    pkcs12.add_argument("--password-file", metavar="F",
                        help="read the file's password from the first line of F")
    pkcs12.add_argument("--import", dest="do_import", action="store_true",
                        help="import the certificates and keys into the database given with --db")
    pkcs12.add_argument("--export", metavar="NAME",
                        help="export the certificate of this nickname with its key, to -o OUT")
    pkcs12.add_argument("-o", "--output", metavar="OUT", help="the file --export writes")
    pkcs12.add_argument("--legacy", action="store_true",
                        help="export with NSS's legacy ciphers (triple DES, RC2) for old readers")
    _cli.add_db(pkcs12, required=False)
    pkcs12.add_argument("--db-password-file", metavar="F",
                        help="read the database's password from the first line of F")
    pkcs12.add_argument("--nickname", metavar="NAME",
                        help="the nickname for the certificate with the key when the file's own is "
                        "taken in the database, or missing")
    _cli.add_indent(pkcs12)
    _cli.add_json(pkcs12)
    pkcs12.set_defaults(handler=lambda args: cmd_pkcs12(args, pkcs12))
