"""The commands that look at files: dump (the DER structure of anything)
and show (the text of certificates, requests, CRLs and private keys).

Lines are written as they are made, so that a large input costs no more
memory than a small one.
"""

from __future__ import annotations

import argparse
import hashlib
import re
import sys
from typing import Iterable

from . import _cli, _dump, _json, pkwrap
from ._cli import CommandError, one_line
from .error import NSPRError

NOT_SHOWN = "not a certificate or a DER, PEM or base64 ASN.1 object"

# PEM armour that names a certificate request (the second is Netscape's).
REQUEST_ARMOUR = (b"CERTIFICATE REQUEST", b"NEW CERTIFICATE REQUEST")
CRL_ARMOUR = b"X509 CRL"
# PEM armour of private keys: PKCS #8, then OpenSSL's traditional forms.
KEY_ARMOUR = {b"PRIVATE KEY": "PKCS #8", b"ENCRYPTED PRIVATE KEY": "PKCS #8, encrypted",
              b"RSA PRIVATE KEY": "PKCS #1", b"EC PRIVATE KEY": "SEC 1",
              b"DSA PRIVATE KEY": "OpenSSL DSA"}
SEC_ERROR_BAD_SIGNATURE = -8182


def cmd_dump(args: argparse.Namespace) -> int:
    name = args.file
    raw = _cli.read_input(name)
    try:
        lines = _dump.dump(raw)
    except (ValueError, NSPRError) as e:
        raise CommandError(name, f"not a DER, PEM or base64 ASN.1 object ({e})") from None
    _cli.print_lines(lines, args.indent)
    return 0


class CannotShow(Exception):
    """An object NSS accepts as a certificate, request or CRL but cannot
    render, or a request whose self-signature does not verify; what names
    which."""

    def __init__(self, what: str, message: str) -> None:
        super().__init__(message)
        self.what = what


def sha256_lines(der: bytes, level: int) -> list:
    digest = hashlib.sha256(der).digest()
    return [(level, "Fingerprint (SHA256):")] + [
        (level + 1, line) for line in pkwrap.data_to_hex(digest, pkwrap.OCTETS_PER_LINE_DEFAULT)]


# ------------------------------------------------------------------ private keys


def _elements(data, pos: int = 0, end: int | None = None,
              most: int = 16) -> list[tuple[int, bytes]] | None:
    """(tag, content) of each element of data[pos:end], None when there are
    more than most (no key structure has); NotDER when it is not DER."""
    end = len(data) if end is None else end
    found = []
    while pos < end:
        if len(found) == most:
            return None
        start, stop = _dump._element_end(data, pos, end)
        found.append((data[pos], data[start:stop]))
        pos = stop
    return found


def _sequence(data: bytes) -> list[tuple[int, bytes]] | None:
    """The members of data when it is exactly one SEQUENCE, else None."""
    try:
        start, stop = _dump._element_end(data, 0, len(data))
        if data[0] != 0x30 or stop != len(data):
            return None
        return _elements(data, start, stop)
    except _dump.NotDER:
        return None


def _integer_bits(content: bytes) -> int:
    return int.from_bytes(content, "big").bit_length()


def _oid_item(content: bytes) -> pkwrap.SecItem:
    """An OID item (the octets after tag and length) for NSS's look-ups."""
    return pkwrap.SecItem(content)


PBE_PREFIXES = ("1.2.840.113549.1.5.", "1.2.840.113549.1.12.1.")


def private_key(der, armour: bytes | None) -> dict | None:
    """What a private key file is, without its secret: format, algorithm
    and size (or curve); None when der is not a private key."""
    try:
        return _private_key(der, armour)
    except _dump.NotDER:
        return None


def _private_key(der, armour: bytes | None) -> dict | None:
    members = _sequence(der)
    if members is None:
        return None
    tags = [tag for tag, _ in members]
    key: dict = {"format": None, "algorithm": None, "size": None, "curve": None, "encrypted": False}
    if len(tags) >= 3 and tags[:3] == [0x02, 0x30, 0x04] and members[0][1] in (b"\x00", b"\x01"):
        algorithm = _elements(members[1][1])
        if not algorithm or algorithm[0][0] != 0x06:
            return None
        oid = _oid_item(algorithm[0][1])
        key.update(format="PKCS #8", algorithm=_json.oid_object(oid))
        try:
            tag = pkwrap.oid_tag(oid)
        except ValueError:  # an algorithm NSS does not know
            tag = pkwrap.SEC_OID_UNKNOWN
        inner = _sequence(members[2][1])
        if tag == pkwrap.SEC_OID_PKCS1_RSA_ENCRYPTION and inner and len(inner) > 2:
            key["size"] = _integer_bits(inner[1][1])
        elif tag == pkwrap.SEC_OID_ANSIX9_DSA_SIGNATURE and len(algorithm) > 1:
            params = _elements(algorithm[1][1])
            key["size"] = _integer_bits(params[0][1]) if params else None
        elif tag == pkwrap.SEC_OID_ANSIX962_EC_PUBLIC_KEY and len(algorithm) > 1 and algorithm[1][0] == 0x06:
            key["curve"] = _json.oid_object(_oid_item(algorithm[1][1]))
    elif tags[:2] == [0x30, 0x04] and len(tags) == 2:
        algorithm = _elements(members[0][1])
        if not algorithm or algorithm[0][0] != 0x06:
            return None
        oid = _oid_item(algorithm[0][1])
        if armour != b"ENCRYPTED PRIVATE KEY" and not _json.dotted(oid).startswith(PBE_PREFIXES):
            return None
        key.update(format="PKCS #8, encrypted", encrypted=True, algorithm=_json.oid_object(oid))
    elif tags == [0x02] * 9 and members[0][1] == b"\x00":
        key.update(format="PKCS #1", size=_integer_bits(members[1][1]),
                   algorithm=_json.oid_object(pkwrap.SEC_OID_PKCS1_RSA_ENCRYPTION))
    elif tags == [0x02] * 6 and members[0][1] == b"\x00":
        key.update(format="OpenSSL DSA", size=_integer_bits(members[1][1]),
                   algorithm=_json.oid_object(pkwrap.SEC_OID_ANSIX9_DSA_SIGNATURE))
    elif tags[:2] == [0x02, 0x04] and members[0][1] == b"\x01":
        key.update(format="SEC 1", algorithm=_json.oid_object(pkwrap.SEC_OID_ANSIX962_EC_PUBLIC_KEY))
        for tag, content in members[2:]:
            if tag == 0xA0:
                curve = _elements(content)
                if curve and curve[0][0] == 0x06:
                    key["curve"] = _json.oid_object(_oid_item(curve[0][1]))
    else:
        return None
    return key


# OpenSSL's traditional key files, encrypted in the PEM armour's own way
PEM_ENCRYPTED = re.compile(rb"Proc-Type:\s*4,ENCRYPTED.*?DEK-Info:\s*([^,\r\n]*)", re.S)
TRADITIONAL_ALGORITHMS = {b"RSA PRIVATE KEY": pkwrap.SEC_OID_PKCS1_RSA_ENCRYPTION,
                          b"EC PRIVATE KEY": pkwrap.SEC_OID_ANSIX962_EC_PUBLIC_KEY,
                          b"DSA PRIVATE KEY": pkwrap.SEC_OID_ANSIX9_DSA_SIGNATURE}


def pem_encrypted_key(piece, armour: bytes | None) -> dict | None:
    """A traditional key file encrypted under its PEM headers: its base64
    is the cipher text, so only the armour and the headers tell what it is."""
    match = PEM_ENCRYPTED.search(piece) if armour in TRADITIONAL_ALGORITHMS else None
    if match is None:
        return None
    algorithm = TRADITIONAL_ALGORITHMS[armour]
    return {"format": f"{KEY_ARMOUR[armour]}, PEM-encrypted ({match.group(1).decode('ascii', 'replace')})",
            "algorithm": _json.oid_object(algorithm), "size": None, "curve": None, "encrypted": True}


def private_key_lines(key: dict) -> list:
    algorithm = key["algorithm"]
    title = "Encrypted Private Key" if key["encrypted"] else "Private Key"
    lines = [(0, f"{title}:"), (1, "Format:", key["format"])]
    if key["encrypted"] and key["format"].startswith("PKCS #8"):
        lines.append((1, "Encryption:", algorithm["name"] or algorithm["oid"]))
    else:
        lines.append((1, "Algorithm:", algorithm["name"] or algorithm["oid"]))
    if key["curve"] is not None:
        lines.append((1, "Curve:", key["curve"]["name"] or key["curve"]["oid"]))
    if key["size"] is not None:
        lines.append((1, "Size:", f"{key['size']} bits"))
    lines.append((1, "(the key's secret is not shown; pkwrap dump prints every octet)"))
    return lines


# ------------------------------------------------------------------ objects


class Shown:
    """One object of the input: its kind, its text and its JSON."""

    def __init__(self, kind: str, lines: Iterable, json: dict) -> None:
        self.kind, self.lines, self.json = kind, lines, json


def request_shown(der: bytes, fingerprints: bool) -> Shown:
    """A certificate request; ValueError or NSPRError when NSS rejects it."""
    request = pkwrap.CertificateRequest(der)
    lines = request.format_lines()
    if fingerprints:
        lines += sha256_lines(der, 1)
    return Shown("certificate-request", lines, {"certificate_request": _json.certificate_request(request, der)})


def crl_shown(der: bytes) -> Shown:
    signed_crl = pkwrap.decode_der_crl(pkwrap.SecItem(bytes(der)))
    try:
        return Shown("crl", signed_crl.format_lines(), {"crl": _json.crl(signed_crl)})
    except (ValueError, NSPRError) as e:
        raise CannotShow("CRL", one_line(e)) from None


def certificate_shown(cert, der: bytes, fingerprints: bool, want_json: bool) -> Shown:
    try:
        lines = [] if want_json else cert.format_lines()
        body = {"certificate": _json.certificate(cert)} if want_json else {}
    except (ValueError, NSPRError) as e:
        raise CannotShow("certificate", one_line(e)) from None
    if fingerprints and not want_json:
        # after the MD5 and SHA1 fingerprints that close the text
        lines += sha256_lines(der, lines[-1][0] - 1)
    return Shown("certificate", lines, body)


def der_shown(der) -> Shown:
    return Shown("asn1", _dump.dump_lines(der), {"asn1": {"size": len(der)}})


def object_shown(der, fingerprints: bool, armour: bytes | None, want_json: bool) -> Shown:
    """A certificate's, request's, CRL's or private key's text, or the DER
    structure of anything else.

    CannotShow for an object whose text fails, and for a request NSS
    rejects although it is one (its armour says so, or only its signature
    is wrong); ValueError or NSPRError when der is not DER at all.
    """
    if armour in REQUEST_ARMOUR:
        try:
            return request_shown(der, fingerprints)
        except (ValueError, NSPRError) as e:
            raise CannotShow("certificate request", one_line(e)) from None
    if armour is None or armour in KEY_ARMOUR:
        key = private_key(der, armour)
        if key is not None:
            return Shown("private-key", private_key_lines(key), {"private_key": key})
        if armour in KEY_ARMOUR:
            raise CannotShow("private key", "not a private key structure this tool knows")
    if armour == CRL_ARMOUR:
        try:
            return crl_shown(der)
        except (ValueError, NSPRError) as e:
            raise CannotShow("CRL", one_line(e)) from None
    try:
        cert = pkwrap.Certificate(der)
    except NSPRError:
        try:
            return request_shown(der, fingerprints)
        except (ValueError, NSPRError) as e:
            if getattr(e, "errno", None) == SEC_ERROR_BAD_SIGNATURE:
                raise CannotShow("certificate request", one_line(e)) from None
        try:
            return crl_shown(der)
        except (ValueError, NSPRError):
            pass
        return der_shown(der)
    try:
        return certificate_shown(cert, der, fingerprints, want_json)
    finally:
        # NSS refuses a second certificate with the same issuer and serial
        # number while this one lives: let it go before the next object.
        del cert


def cmd_show(args: argparse.Namespace) -> int:
    _cli.init_nodb()
    status = 0
    first = True
    documents = []
    for name in args.files:
        try:
            raw = _cli.read_input(name)
        except CommandError as e:
            _cli.report("show", str(e))
            documents.append({"source": name, "error": str(e)})
            status = 1
            continue
        objects = _cli.pieces(raw)
        several = len(args.files) > 1 or len(objects) > 1
        for number, piece in enumerate(objects, 1):
            where = _cli.where_in(name, number, len(objects))
            try:
                armour = _cli.armour_of(piece)
                key = pem_encrypted_key(piece, armour)
                if key is not None:
                    shown = Shown("private-key", private_key_lines(key), {"private_key": key})
                else:
                    shown = object_shown(_cli.der_of(piece), args.fingerprints, armour, args.json)
            except CannotShow as e:
                message = f"{where}: cannot show the {e.what}: {e}"
            except (ValueError, NSPRError) as e:
                message = f"{where}: {NOT_SHOWN} ({one_line(e)})"
            else:
                if args.json:
                    documents.append({"source": where, "kind": shown.kind, **shown.json})
                    continue
                if several:
                    print(("" if first else "\n") + f"==> {where} <==")
                first = False
                _cli.print_lines(shown.lines, args.indent)
                continue
            _cli.report("show", message)
            documents.append({"source": where, "error": message})
            status = 1
    if args.json:
        _cli.print_json("show", {"objects": documents})
    return status


def add_parsers(commands) -> None:
    dump = commands.add_parser(
        "dump",
        help="print the DER structure of an ASN.1 object",
        description="Print the DER structure of an ASN.1 object (DER, PEM or base64), "
        "one element per line, indented by nesting.",
        epilog=_cli.epilog("pkwrap dump cert.pem", "pkwrap dump --indent 2 - < request.der"),
        formatter_class=_cli.HelpFormatter,
    )
    dump.add_argument("file", metavar="FILE", help='the object\'s file, or "-" for standard input')
    _cli.add_indent(dump)
    dump.set_defaults(handler=cmd_dump)

    show = commands.add_parser(
        "show",
        help="print the full text of certificates, requests, CRLs and private keys",
        description="Print the full text of each certificate, certificate request or CRL in the "
        "files: DER, base64 or PEM, several in one PEM bundle.  A private key is shown as what "
        "it is (format, algorithm, size), never its secret.  Any other DER object is shown "
        "as by dump.",
        epilog=_cli.epilog("pkwrap show --fingerprints /etc/ssl/certs/ca-certificates.crt",
                           "pkwrap show --json server.pem"),
        formatter_class=_cli.HelpFormatter,
    )
    show.add_argument("files", metavar="FILE", nargs="+",
                      help='a certificate, request, CRL or key file, or "-" for standard input')
    show.add_argument("--fingerprints", action="store_true",
                      help="add the SHA-256 fingerprint (the text has MD5 and SHA1)")
    _cli.add_indent(show)
    _cli.add_json(show)
    show.set_defaults(handler=cmd_show)

