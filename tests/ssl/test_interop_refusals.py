"""What pkwrap.ssl refuses, and how: each refusal is the standard
library's exception class (so that ``except ssl.SSLError`` code works)
carrying NSS's reason, the one NSS's own tstclnt reports for the same
peer; hostile peers (closing mid-handshake, garbage, truncated records)
end in an SSLError, never in a crash, on both sides."""

import os
import re
import socket
import ssl

import pytest

from tls_peers import (LOOPBACK, OpenSSLServer, ScriptedServer, SelfServ, StdlibServer,
                       client_hello, openssl_offers_tls10, read_record, server_flight,
                       stdlib_client, stdlib_server_context, tstclnt)

NSS_ERROR = re.compile(r"\b((?:SEC|SSL|PR)_ERROR_[A-Z0-9_]+)")


def tstclnt_error(port, pki, *args, **options) -> str:
    """NSS's own reason for refusing the server on port, by tstclnt on the same database."""
    result = tstclnt(port, pki.db_name, *args, **options)
    assert not result.ok, result.output
    names = NSS_ERROR.findall(result.output)
    assert names, result.output
    return names[-1]


def connect(port, server_hostname="localhost"):
    return {"port": port, "server_hostname": server_hostname, "send": "ping\nCLOSE\n"}


def refused(result) -> dict:
    assert not result["ok"], result
    error = result["error"]
    assert error["is_std_ssl_error"], error
    return error


@pytest.mark.parametrize("name, server_hostname", [
    ("rsa", "wrong.localhost"),
    ("expired", "localhost"),
    ("untrusted", "localhost"),
    ("revoked", "localhost"),
])
def test_verification_refusals(pki, nss_client_on, name, server_hostname):
    with StdlibServer(stdlib_server_context(pki, name)) as server:
        [result] = nss_client_on(connections=[connect(server.port, server_hostname)])
        expected = tstclnt_error(server.port, pki, host=server_hostname)
    error = refused(result)
    assert error["is_std_verify_error"], error
    assert "SSLCertVerificationError" in error["classes"]
    assert error["error_name"] == error["reason"] == expected
    assert error["verify_code"] == error["errno"]
    assert error["verify_message"]
    # The server learns of it through an alert, not a hang.
    assert server.connections[0].error is not None


def test_hostname_mismatch_is_the_domain_error(pki, nss_client_on):
    """A certificate valid in every other way, for another name."""
    with StdlibServer(stdlib_server_context(pki, "sni")) as server:
        [result] = nss_client_on(connections=[connect(server.port, "localhost")])
    error = refused(result)
    assert error["error_name"] == "SSL_ERROR_BAD_CERT_DOMAIN"
    assert error["is_std_verify_error"]


def test_unverified_context_accepts_what_verification_refuses(pki, nss_client_on):
    """CERT_NONE without host-name checking: the same expired and
    misnamed server is accepted (the refusals above are verification's)."""
    with StdlibServer(stdlib_server_context(pki, "expired")) as server:
        [result] = nss_client_on(verify=False,
                                 connections=[connect(server.port, "wrong.localhost")])
    assert result["ok"], result
    assert bytes.fromhex(result["peer_cert"]) == pki.certs["expired"].der


def tls10_servers(pki):
    yield "selfserv", lambda: SelfServ(pki.db_name, "rsa", "-V", "tls1.0:tls1.0")
    if openssl_offers_tls10(pki.chain_pem("rsa"), pki.certs["rsa"].key):
        yield "s_server", lambda: OpenSSLServer(pki.chain_pem("rsa"), pki.certs["rsa"].key,
                                                "-tls1", "-cipher", "DEFAULT:@SECLEVEL=0")


def test_peer_offering_only_tls10(pki, nss_client_on):
    """Refused by the default context, for the reason tstclnt (TLS 1.2
    and up) gives; with s_server too where this OpenSSL still speaks it."""
    tried = []
    for peer, make in tls10_servers(pki):
        with make() as server:
            [result] = nss_client_on(connections=[connect(server.port)])
            expected = tstclnt_error(server.port, pki, "-V", "tls1.2:tls1.3")
        error = refused(result)
        assert not error["is_std_verify_error"], (peer, error)
        assert error["error_name"] == expected, (peer, error)
        tried.append(peer)
    assert "selfserv" in tried


def test_client_refuses_no_common_cipher(pki, nss_client_on):
    context = stdlib_server_context(pki, "rsa", version=ssl.TLSVersion.TLSv1_2)
    context.set_ciphers("ECDHE-RSA-CHACHA20-POLY1305")
    with StdlibServer(context) as server:
        [result] = nss_client_on(max_version="TLSv1_2",
                                 ciphers="TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256",
                                 connections=[connect(server.port)])
    error = refused(result)
    assert not error["is_std_verify_error"]
    # NSS names the server's handshake_failure alert so, or by its cause
    assert error["error_name"] in ("SSL_ERROR_HANDSHAKE_FAILURE_ALERT",
                                   "SSL_ERROR_NO_CYPHER_OVERLAP"), error
    assert isinstance(server.connections[0].error, ssl.SSLError)


def test_server_refuses_no_common_cipher(pki, nss_server):
    with nss_server(cert="rsa", max_version="TLSv1_2",
                    ciphers="TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256") as server:
        client = stdlib_client(server.port, pki, version=ssl.TLSVersion.TLSv1_2,
                               ciphers="ECDHE-RSA-CHACHA20-POLY1305")
    assert isinstance(client.error, ssl.SSLError)
    error = refused(server.results[0])
    assert error["error_name"] == "SSL_ERROR_NO_CYPHER_OVERLAP", error


def test_server_refuses_tls10_client(pki, nss_server):
    with nss_server(cert="rsa") as server:
        client = tstclnt(server.port, pki.db_name, "-V", "tls1.0:tls1.0")
    assert not client.ok
    error = refused(server.results[0])
    assert error["error_name"] in NSS_ERROR.findall(client.output) + [
        "SSL_ERROR_UNSUPPORTED_VERSION"], (error, client.output)


# ---------------------------------------------------------------- hostile servers


def close_after_hello(sock):
    read_record(sock)


def garbage(sock):
    read_record(sock)
    sock.sendall(b"HTTP/1.1 400 Bad Request\r\n\r\n" + os.urandom(300))


def truncated_flight(pki):
    def action(sock):
        flight = server_flight(read_record(sock), pki)
        sock.sendall(flight[: len(flight) // 2])
    return action


def oversized_record(sock):
    read_record(sock)
    # A handshake record longer than TLS allows, cut short.
    sock.sendall(bytes([22, 3, 3, 0xFF, 0xFF]) + os.urandom(64))


@pytest.mark.parametrize("behaviour", ["close_after_hello", "garbage", "truncated_flight",
                                       "oversized_record"])
def test_hostile_server(pki, nss_client_on, behaviour):
    action = {"close_after_hello": close_after_hello, "garbage": garbage,
              "truncated_flight": truncated_flight(pki),
              "oversized_record": oversized_record}[behaviour]
    with ScriptedServer(action) as server:
        [result] = nss_client_on(connections=[connect(server.port)])
    error = refused(result)
    assert not error["is_std_verify_error"]
    # An end before the handshake's is the standard library's SSLEOFError
    # (which asyncio expects); anything else carries NSS's reason.
    assert error["error_name"] or error["classes"][0] == "SSLEOFError", error


# ---------------------------------------------------------------- hostile clients


def raw_client(port, payload: bytes) -> None:
    with socket.create_connection((LOOPBACK, port), timeout=30) as sock:
        if payload:
            sock.sendall(payload)
        sock.shutdown(socket.SHUT_WR)
        try:
            while sock.recv(65536):
                pass
        except OSError:
            pass


@pytest.mark.parametrize("payload", [
    pytest.param(b"", id="closes-at-once"),
    pytest.param("half-hello", id="half-client-hello"),
    pytest.param(b"GET / HTTP/1.0\r\n\r\n", id="plain-http"),
    pytest.param(bytes([22, 3, 1, 0xFF, 0xFF]) + bytes(100), id="oversized-record"),
    pytest.param("garbage", id="random"),
])
def test_hostile_client(pki, nss_server, payload):
    """The server's connection fails with an SSLError and the server goes
    on to serve a good client next."""
    if payload == "half-hello":
        hello = client_hello()
        payload = hello[: len(hello) // 2]
    elif payload == "garbage":
        payload = os.urandom(512)
    with nss_server(cert="ecdsa", accept=2) as server:
        raw_client(server.port, payload)
        good = stdlib_client(server.port, pki)
    assert good.ok, (good.error, server.results)
    bad, fine = server.results
    error = refused(bad)
    assert error["error_name"] or error["classes"][0] == "SSLEOFError", error
    assert fine["ok"], fine
