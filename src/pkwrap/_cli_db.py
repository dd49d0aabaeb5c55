"""The commands that manage an NSS database, as certutil and crlutil do:
db create, add, trust, delete, list, crl import and crl list."""

from __future__ import annotations

import argparse
import os

from . import _cli, _dump, _json, pkwrap
from ._cli import CommandError, Login, one_line
from .error import NSPRError


def sql_name(directory: str) -> str:
    """The database as NSS names it: an unprefixed directory is an SQL one."""
    return directory if ":" in directory.split(os.sep, 1)[0] else f"sql:{directory}"


def slot_login(args: argparse.Namespace) -> Login:
    return Login(args.db, getattr(args, "password_file", None))


# ------------------------------------------------------------------ db create


def cmd_db_create(args: argparse.Namespace) -> int:
    name = sql_name(args.directory)
    directory = name.split(":", 1)[1]
    if os.path.exists(os.path.join(directory, "cert9.db")):
        raise CommandError(args.directory, "a database is already there")
    if args.empty_password:
        password = ""
    elif args.password_file is not None:
        password = _cli.read_password_file(args.password_file)
    else:
        password = _cli.ask_password("New password: ", args.directory)
        if _cli.ask_password("Password again: ", args.directory) != password:
            raise CommandError(args.directory, "the two passwords differ")
    try:
        os.makedirs(directory, exist_ok=True)
    except OSError as e:
        raise CommandError(args.directory, e.strerror or str(e)) from None
    _cli.open_db(name, read_write=True)
    slot = pkwrap.get_internal_key_slot()
    try:
        if slot.need_user_init():
            slot.init_pin(None, password)
    except NSPRError as e:
        raise CommandError(args.directory, f"cannot set the password: {one_line(e)}") from None
    print(f"{name}: created" + (" without a password" if password == "" else ""))
    return 0


# ------------------------------------------------------------------ add


def cmd_add(args: argparse.Namespace) -> int:
    name = args.cert
    raw = _cli.read_input(name)
    objects = _cli.pieces(raw)
    ders = []
    for number, piece in enumerate(objects, 1):
        try:
            ders.append(_cli.der_of(piece))
        except (ValueError, NSPRError) as e:
            raise CommandError(_cli.where_in(name, number, len(objects)),
                               f"not a certificate: {one_line(e)}") from None
    _cli.open_db(args.db, read_write=True)
    login = slot_login(args)
    if args.trust is not None:
        # before anything is added: a wrong password then changes nothing
        login.log_in(pkwrap.get_internal_key_slot())
    certdb = pkwrap.get_default_certdb()
    added = []
    for number, der in enumerate(ders, 1):
        where = _cli.where_in(name, number, len(ders))
        try:
            temporary = pkwrap.Certificate(der)
        except (ValueError, NSPRError) as e:
            raise CommandError(where, f"not a certificate: {one_line(e)}") from None
        if temporary.nickname is not None:
            raise CommandError(where, f"{args.db} holds this certificate already, as "
                               f"{temporary.nickname!r}")
        nickname = args.nickname if number == 1 and args.nickname else temporary.make_ca_nickname()
        if _nickname_taken(nickname):
            raise CommandError(where, f"the nickname {nickname!r} is taken in {args.db}")
        try:
            cert = login.run(lambda: pkwrap.Certificate(der, certdb, True, nickname))
            if args.trust is not None:
                login.run(lambda: cert.set_trust_attributes(args.trust, certdb, None))
        except NSPRError as e:
            raise CommandError(where, f"cannot add: {login.refused(e)}") from None
        del temporary
        added.append(nickname)
    for nickname in added:
        print(f"{name}: added {nickname!r} to {args.db}")
    return 0


def _nickname_taken(nickname: str) -> bool:
    try:
        pkwrap.find_cert_from_nickname(nickname)
    except NSPRError:
        return False
    return True


# ------------------------------------------------------------------ trust

TRUST_FIELDS = (("SSL", "ssl"), ("S/MIME", "email"), ("JAR/XPI", "signing"))


def trust_json(cert) -> dict:
    return _json.trust(cert, _cli.trust_string(cert), _cli.trust_words(cert))


def cmd_trust(args: argparse.Namespace) -> int:
    _cli.open_db(args.db, read_write=args.set is not None)
    login = slot_login(args)
    cert = _cli.find_cert(args.nickname, args.db)
    if args.set is not None:
        certdb = pkwrap.get_default_certdb()
        try:
            login.run(lambda: cert.set_trust_attributes(args.set, certdb, None))
        except NSPRError as e:
            raise CommandError(args.nickname, f"cannot change the trust: {login.refused(e)}") from None
        cert = _cli.find_cert(args.nickname, args.db)
    if args.json:
        _cli.print_json("trust", {"nickname": args.nickname, "trust": trust_json(cert)})
        return 0
    print(f"{args.nickname}: {_cli.trust_string(cert)}")
    words = _cli.trust_words(cert) or (0, 0, 0)
    for (label, _), word in zip(TRUST_FIELDS, words):
        print(f"    {label}: {', '.join(pkwrap.Certificate.trust_flags(word)) or 'none'}")
    return 0


# ------------------------------------------------------------------ delete


def cmd_delete(args: argparse.Namespace) -> int:
    _cli.open_db(args.db, read_write=True)
    login = slot_login(args)
    cert = _cli.find_cert(args.nickname, args.db)
    if args.keys:
        login.log_in(pkwrap.get_internal_key_slot())
    try:
        login.run(lambda: cert.delete_permanently(args.keys))
    except NSPRError as e:
        if e.error_name == "SEC_ERROR_NO_KEY":
            raise CommandError(args.nickname, "has no private key in the database") from None
        raise CommandError(args.nickname, f"cannot delete: {login.refused(e)}") from None
    print(f"{args.nickname}: deleted from {args.db}" + (" with its key" if args.keys else ""))
    return 0


# ------------------------------------------------------------------ list


def list_rows(args: argparse.Namespace):
    """(nickname, certificate, has_key or None) for each certificate of the database."""
    slot = pkwrap.get_internal_key_slot()
    if args.keys:
        slot_login(args).log_in(slot)
    for cert in slot.list_certs():
        has_key = None
        if args.keys:
            try:
                pkwrap.find_key_by_any_cert(cert)
                has_key = True
            except NSPRError:
                has_key = False
        yield cert.nickname, cert, has_key


def cmd_list(args: argparse.Namespace) -> int:
    if args.password_file is not None:
        _cli.read_password_file(args.password_file)  # a bad file is named before the database
    _cli.open_db(args.db)
    rows = list(list_rows(args))
    if args.json:
        certificates = []
        for nickname, cert, has_key in rows:
            entry = {"nickname": nickname, "trust": trust_json(cert)}
            if has_key is not None:
                entry["has_key"] = has_key
            entry["certificate"] = _json.certificate(cert)
            certificates.append(entry)
        _cli.print_json("list", {"database": args.db, "certificates": certificates})
        return 0
    # certutil -L's layout; --keys adds a column after a trust column made
    # wide enough for its heading.
    table = [(nickname or "(NULL)", _cli.trust_string(cert), has_key) for nickname, cert, has_key in rows]
    width = max([len("SSL,S/MIME,JAR/XPI")] + [len(row[1]) for row in table]) if args.keys else 5
    key_heading = " Private Key" if args.keys else ""
    print()
    print(f"{'Certificate Nickname':<60} {'Trust Attributes':<{width}}{key_heading}")
    print(f"{'':<60} {'SSL,S/MIME,JAR/XPI':<{width}}".rstrip() if args.keys
          else f"{'':<60} {'SSL,S/MIME,JAR/XPI':<5}")
    print()
    for nickname, trust, has_key in table:
        line = f"{nickname:<60} {trust:<{width}}"
        print(f"{line} {'yes' if has_key else ''}".rstrip() if args.keys else line)
    return 0


# ------------------------------------------------------------------ CRLs


def crl_der(raw, name: str) -> bytes:
    """The DER of a CRL file, DER or PEM (or bare base64)."""
    objects = _cli.pieces(raw)
    if len(objects) > 1:
        raise CommandError(name, f"holds {len(objects)} PEM objects, not one CRL")
    try:
        der = bytes(_cli.der_of(objects[0]))
        _dump.check(der)
    except (ValueError, NSPRError) as e:
        raise CommandError(name, f"not a CRL: {one_line(e)}") from None
    return der


def cmd_crl_import(args: argparse.Namespace) -> int:
    name = args.file
    der = crl_der(_cli.read_input(name), name)
    _cli.open_db(args.db, read_write=True)
    login = slot_login(args)
    slot = pkwrap.get_internal_key_slot()
    try:
        signed_crl = login.run(lambda: pkwrap.import_crl(
            slot, pkwrap.SecItem(der), "", pkwrap.SEC_CRL_TYPE, pkwrap.CRL_IMPORT_DEFAULT_OPTIONS,
            pkwrap.CRL_DECODE_DEFAULT_OPTIONS))
    except (ValueError, NSPRError) as e:
        reason = login.refused(e) if isinstance(e, NSPRError) else one_line(e)
        raise CommandError(name, f"cannot import the CRL: {reason}") from None
    print(f"{name}: imported the CRL of {signed_crl.issuer} into {args.db}")
    return 0


def database_crls() -> list:
    """(issuer's name as crlutil shows it, CRL) for each CRL of the database.

    NSS has no listing of CRLs but finds one by its issuer: every CRL it
    stores has an issuer whose certificate it checked the CRL against, so
    asking for the CRL issued by each certificate of the database (and for
    each certificate's issuer's, for issuers whose name NSS writes in other
    string types) finds them all.
    """
    certdb = pkwrap.get_default_certdb()
    certs = pkwrap.get_internal_key_slot().list_certs()
    found: dict = {}
    for cert in certs:
        for look_up in (lambda: certdb.find_crl_by_name(str(cert.subject)),
                        lambda: certdb.find_crl_by_cert(cert)):
            try:
                signed_crl = look_up()
            except NSPRError:
                continue
            found.setdefault((str(signed_crl.issuer), signed_crl.this_update), signed_crl)
    # crlutil names a CRL after its issuer's certificate when it has one
    nicknames = {str(cert.subject): cert.nickname for cert in certs if cert.nickname}
    return [(nicknames.get(issuer, issuer), signed_crl) for (issuer, _), signed_crl in found.items()]


def cmd_crl_list(args: argparse.Namespace) -> int:
    _cli.open_db(args.db)
    crls = database_crls()
    if args.json:
        _cli.print_json("crl list", {"database": args.db,
                                     "crls": [{"name": name, **_json.crl(c)} for name, c in crls]})
        return 0
    # crlutil -L's layout
    print()
    print(f"\n{'CRL names':<40} {'CRL Type':<5}\n")
    for name, _ in crls:
        print(f"{name:<40} {'CRL':<5}")
    return 0


# ------------------------------------------------------------------ parsers


def add_parsers(commands) -> None:
    raw = _cli.HelpFormatter

    db = commands.add_parser("db", help="create an NSS database",
                             description="Manage NSS databases themselves.")
    db_commands = db.add_subparsers(dest="db_command", metavar="COMMAND")
    db_commands.required = True
    create = db_commands.add_parser(
        "create", help="create a new database (as certutil -N does)",
        description="Create a new NSS database in SQL format (cert9.db, key4.db) in DIR, made "
        "if missing, with a password from --password-file, none with --empty-password, or "
        "else asked for twice without echo.",
        epilog=_cli.epilog("pkwrap db create nssdb --empty-password",
                           "pkwrap db create sql:/etc/pki/nssdb --password-file pw.txt"),
        formatter_class=raw)
    create.add_argument("directory", metavar="DIR", help="the database directory (sql:DIR or DIR)")
    which = create.add_mutually_exclusive_group()
    which.add_argument("--password-file", metavar="FILE",
                       help="read the new password from the first line of FILE")
    which.add_argument("--empty-password", action="store_true", help="a database without a password")
    create.set_defaults(handler=cmd_db_create)

    add = commands.add_parser(
        "add", help="import a certificate into a database, with trust",
        description="Import a certificate (DER, base64 or PEM) into an NSS database under a "
        "nickname, with trust in certutil's letters.  Every certificate of a PEM bundle is "
        "imported: the first under --nickname, the others (or all, without --nickname) under "
        "a nickname NSS makes from the subject.  --trust applies to each.",
        epilog=_cli.epilog("pkwrap add root.pem --db sql:nssdb --nickname 'My Root' --trust CT,C,C",
                           "pkwrap add server.pem --db sql:nssdb --nickname server"),
        formatter_class=raw)
    add.add_argument("cert", metavar="CERT", help='the certificate file, or "-" for standard input')
    _cli.add_db(add)
    add.add_argument("--nickname", metavar="NAME", help="the nickname of the (first) certificate")
    add.add_argument("--trust", type=_cli.trust_argument, metavar="TRUST",
                     help="SSL,S/MIME,JAR/XPI trust as certutil -t takes it: p (valid peer), "
                     "P (trusted peer), c (valid CA), C (trusted CA), T (trusted client CA), "
                     "u (user), w (send warning), i, g, G (default: none)")
    _cli.add_password_file(add)
    add.set_defaults(handler=cmd_add)

    trust = commands.add_parser(
        "trust", help="show or change a certificate's trust",
        description="Show a certificate's trust as certutil's letters and as words, or change "
        "it with --set (logging in when the database needs it).",
        epilog=_cli.epilog("pkwrap trust 'My Root' --db sql:nssdb",
                           "pkwrap trust 'My Root' --db sql:nssdb --set C,,"),
        formatter_class=raw)
    trust.add_argument("nickname", metavar="NAME", help="the certificate's nickname")
    _cli.add_db(trust)
    trust.add_argument("--set", type=_cli.trust_argument, metavar="TRUST",
                       help="the new trust, as certutil -t takes it (CT,C,C)")
    _cli.add_password_file(trust)
    _cli.add_json(trust)
    trust.set_defaults(handler=cmd_trust)

    delete = commands.add_parser(
        "delete", help="remove a certificate (and its key) from a database",
        description="Remove a certificate from an NSS database (certutil -D); with --keys its "
        "private key too (certutil -F), which needs the database's password.",
        epilog=_cli.epilog("pkwrap delete server --db sql:nssdb",
                           "pkwrap delete server --db sql:nssdb --keys --password-file pw.txt"),
        formatter_class=raw)
    delete.add_argument("nickname", metavar="NAME", help="the certificate's nickname")
    _cli.add_db(delete)
    delete.add_argument("--keys", action="store_true", help="delete the private key as well")
    _cli.add_password_file(delete)
    delete.set_defaults(handler=cmd_delete)

    listing = commands.add_parser(
        "list", help="list the certificates of an NSS database with their trust",
        description="List the certificates of an NSS database with their nicknames and trust "
        "attributes, as certutil -L does.  With --keys, mark those that have a private key "
        "(this needs the database's password, if it has one).",
        epilog=_cli.epilog("pkwrap list --db sql:nssdb", "pkwrap list --db sql:nssdb --keys --json"),
        formatter_class=raw)
    _cli.add_db(listing)
    listing.add_argument("--keys", action="store_true",
                         help="mark the certificates that have a private key")
    _cli.add_password_file(listing)
    _cli.add_json(listing)
    listing.set_defaults(handler=cmd_list)

    crl = commands.add_parser("crl", help="import or list certificate revocation lists",
                              description="Import and list the CRLs of an NSS database, as "
                              "crlutil -I and -L do.")
    crl_commands = crl.add_subparsers(dest="crl_command", metavar="COMMAND")
    crl_commands.required = True
    crl_import = crl_commands.add_parser(
        "import", help="import a CRL (DER or PEM)",
        description="Import a CRL (DER, base64 or PEM) into an NSS database, once NSS has "
        "checked it against its issuer's certificate in the database.",
        epilog=_cli.epilog("pkwrap crl import ca.crl --db sql:nssdb"), formatter_class=raw)
    crl_import.add_argument("file", metavar="FILE", help='the CRL file, or "-" for standard input')
    _cli.add_db(crl_import)
    _cli.add_password_file(crl_import)
    crl_import.set_defaults(handler=cmd_crl_import)
    crl_list = crl_commands.add_parser(
        "list", help="list the CRLs of a database",
        description="List the CRLs of an NSS database by issuer, as crlutil -L does; with "
        "--json each with its dates and entries.",
        epilog=_cli.epilog("pkwrap crl list --db sql:nssdb --json"), formatter_class=raw)
    _cli.add_db(crl_list)
    _cli.add_json(crl_list)
    crl_list.set_defaults(handler=cmd_crl_list)
