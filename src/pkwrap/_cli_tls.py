"""The tls command: a TLS connection to a server through pkwrap.ssl, what
was agreed on, and the server's chain with NSS's verdict for the host name.

The handshake itself does not verify: a chain NSS refuses is still shown,
with the reason, rather than ending the connection unseen.  The verdict
comes after, from a verification of the chain the server sent against
the database's trust for the server usage, and the host-name check.  A
second connection offers the first one's session, to show whether the
server resumes it.
"""

from __future__ import annotations

import argparse
import hashlib
import socket

from . import _cli, _json, pkwrap
from ._cli import CommandError, one_line
from .error import CertVerifyError, NSPRError

CONNECT_TIMEOUT = 30
# How long to wait, after a TLS 1.3 handshake, for the session tickets the
# server sends after it: the session to offer again comes with them.
TICKET_WAIT = 0.3


def target(text: str) -> tuple[str, int]:
    """argparse type of HOST:PORT ([ADDRESS]:PORT for IPv6)."""
    host, sep, port = text.rpartition(":")
    if host.startswith("[") and host.endswith("]"):
        host = host[1:-1]
    if not sep or not host or not port.isdigit() or not 0 < int(port) < 65536:
        raise argparse.ArgumentTypeError(f"must be HOST:PORT with a port from 1 to 65535, "
                                         f"not {text!r}")
    return host, int(port)


def ssl_module():
    try:
        from . import ssl as nssl
    except (ImportError, AttributeError) as e:
        raise CommandError("pkwrap.ssl", f"cannot be loaded: {one_line(e)}") from None
    return nssl


def make_context(nssl, args: argparse.Namespace):
    import ssl

    context = nssl.Context(nssl.PROTOCOL_TLS_CLIENT)
    # Verified after the handshake, so that a refused chain can be shown.
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    if args.version is not None:
        version = getattr(ssl.TLSVersion, args.version)
        context.minimum_version = context.maximum_version = version
    if args.alpn:
        try:
            context.set_alpn_protocols(args.alpn)
        except (ValueError, TypeError) as e:
            raise CommandError("--alpn", one_line(e)) from None
    if args.cert is not None:
        _cli.find_cert(args.cert, args.db)
        try:
            context.use_certificate(args.cert)
        except (NSPRError, ValueError) as e:
            raise CommandError(args.cert, f"cannot use this certificate: {one_line(e)}") from None
    return context


def connect(context, host: str, port: int, server_name: str, session=None):
    where = f"{host}:{port}"
    try:
        sock = socket.create_connection((host, port), timeout=CONNECT_TIMEOUT)
    except OSError as e:
        raise CommandError(where, f"cannot connect: {e.strerror or one_line(e)}") from None
    try:
        return context.wrap_socket(sock, server_hostname=server_name, session=session)
    except OSError as e:  # ssl.SSLError is one
        sock.close()
        reason = getattr(e, "error_name", None) or getattr(e, "reason", None)
        text = one_line(e)
        if reason and reason not in text:
            text = f"{text} ({reason})"
        raise CommandError(where, f"the handshake failed: {text}") from None


def wait_for_tickets(tls) -> None:
    """A short read, in which NSS takes in the tickets that follow a TLS
    1.3 handshake; whatever else comes (or its absence) does not matter."""
    tls.settimeout(TICKET_WAIT)
    try:
        tls.recv(1)
    except OSError:  # the time-out, or a server that closed
        pass


def verdict(chain: list, server_name: str, want_log: bool):
    """(failure or None, NSS error code or None, log or None) for the leaf
    of chain, the others being in memory as the handshake left them."""
    leaf = chain[0]
    db = pkwrap.get_default_certdb()
    usage = pkwrap.certificateUsageSSLServer
    failure = code = log = None
    try:
        if not leaf.verify(db, True, usage, None) & usage:
            failure = "not valid for a TLS server"
    except CertVerifyError as e:
        failure, code = one_line(e), e.errno
    if want_log:
        try:
            log = leaf.verify_with_log(db, True, usage, None)[1]
        except CertVerifyError as e:
            log = e.log
    if failure is None and not leaf.verify_hostname(server_name):
        failure = f"does not match host {server_name}"
    return failure, code, log


def cmd_tls(args: argparse.Namespace) -> int:
    host, port = args.target
    server_name = args.sni or host
    _cli.open_db(args.db)
    # The password callback answers for the database's key token or the
    # token of --cert when NSS asks during the handshake.
    _cli.Login(args.db, args.password_file)
    nssl = ssl_module()
    context = make_context(nssl, args)
    tls = connect(context, host, port, server_name)
    try:
        cipher = tls.cipher()
        chain = tls.get_peer_chain() or []
        info = {"protocol": tls.version(), "cipher": cipher[0] if cipher else None,
                "bits": cipher[2] if cipher else None, "alpn": tls.selected_alpn_protocol()}
        if info["protocol"] == "TLSv1.3":
            wait_for_tickets(tls)
        session = tls.session
    finally:
        tls.close()
    resumed = None
    if session is not None:
        try:
            again = connect(context, host, port, server_name, session=session)
        except CommandError:
            resumed = None
        else:
            resumed = bool(again.session_reused)
            again.close()
    if not chain:
        raise CommandError(f"{host}:{port}", "the server sent no certificate")
    failure, code, log = verdict(chain, server_name, args.log or args.json)
    if args.json:
        _cli.print_json("tls", {
            "host": host, "port": port, "server_name": server_name, **info,
            "resumed": resumed,
            "chain": [{"subject": str(cert.subject), "issuer": str(cert.issuer),
                       "sha256": hashlib.sha256(cert.der_data).hexdigest()} for cert in chain],
            "valid": failure is None, "reason": failure,
            "error": None if code is None else _json.error_object(code),
            "log": None if log is None else _json.log_entries(log),
        })
    else:
        print(f"{host}:{port} (server name {server_name})")
        print(f"protocol: {info['protocol']}")
        print(f"cipher: {info['cipher']} ({info['bits']} bits)")
        print(f"ALPN: {info['alpn'] or 'none agreed'}")
        print("resumed on reconnection: "
              + {True: "yes", False: "no", None: "no session to offer"}[resumed])
        print("chain:")
        for depth, cert in enumerate(chain):
            print(f"  {depth}: {cert.subject}")
            print(f"     issuer: {cert.issuer}")
        if failure is None:
            print(f"{server_name}: valid")
        else:
            print(f"{server_name}: not valid: {failure}")
        if args.log and log is not None:
            print(pkwrap.indented_format(log.format_lines(), 4))
    return _cli.EXIT_DONE if failure is None else _cli.EXIT_NOT_VALID


def add_parsers(commands) -> None:
    tls = commands.add_parser(
        "tls",
        help="connect to a TLS server and verify its chain against an NSS database",
        description="Connect to a TLS server through NSS and print the protocol version, "
        "the cipher suite, the ALPN protocol agreed on, whether a second connection "
        "resumes the first one's session, and the server's chain with NSS's verdict for "
        "the host name.  Exit status 0 when the chain is valid for it, 3 when not, 1 when "
        "no connection could be made.",
        epilog=_cli.epilog("pkwrap tls www.example.com:443 --db sql:nssdb --alpn h2 http/1.1",
                           "pkwrap tls 127.0.0.1:8443 --db sql:nssdb --sni localhost --tls1.3 "
                           "--log"),
        formatter_class=_cli.HelpFormatter,
    )
    tls.add_argument("target", metavar="HOST:PORT", type=target,
                     help="the server ([ADDRESS]:PORT for an IPv6 address)")
    _cli.add_db(tls)
    tls.add_argument("--sni", metavar="NAME",
                     help="the server name to send and to verify (default: HOST)")
    tls.add_argument("--alpn", nargs="+", action="extend", default=[], metavar="P",
                     help="application protocols to offer, in order of preference")
    tls.add_argument("--cert", metavar="NICKNAME",
                     help="a client certificate of the database or a token (token:nickname)")
    _cli.add_password_file(tls, "database's or token's")
    versions = tls.add_mutually_exclusive_group()
    versions.add_argument("--tls1.2", dest="version", action="store_const", const="TLSv1_2",
                          help="TLS 1.2 only")
    versions.add_argument("--tls1.3", dest="version", action="store_const", const="TLSv1_3",
                          help="TLS 1.3 only")
    tls.add_argument("--log", action="store_true",
                     help="print the log of what NSS found wrong in the chain")
    _cli.add_json(tls)
    tls.set_defaults(handler=cmd_tls, version=None)
