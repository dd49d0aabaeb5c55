"""The TLS fixtures and peers proven without pkwrap.ssl: each peer against
the standard library's ssl (or OpenSSL's client, or NSS's), so that a
failure of the interoperability tests is pkwrap.ssl's and not the
fixtures'.  The refused certificates are refused by an independent
verifier for the reason each stands for."""

import ssl

import pytest

import tls_peers
from tls_pki import SERVERS, SNI_NAME
from tls_peers import (CLOSE, PING, OpenSSLServer, SelfServ, StdlibServer, openssl_client, stdlib_client,
                       stdlib_server_context, tstclnt)

VERSIONS = [ssl.TLSVersion.TLSv1_2, ssl.TLSVersion.TLSv1_3]
VERSION_FLAGS = {ssl.TLSVersion.TLSv1_2: "tls1.2", ssl.TLSVersion.TLSv1_3: "tls1.3"}


@pytest.mark.parametrize("version", VERSIONS, ids=lambda v: v.name)
@pytest.mark.parametrize("name", SERVERS)
def test_openssl_server(pki, name, version):
    leaf = pki.certs[name]
    with OpenSSLServer(pki.chain_pem(name), leaf.key) as server:
        result = stdlib_client(server.port, pki, version=version, send=b"abc\n" + CLOSE)
    assert result.ok, result.error
    assert result.version == version.name.replace("_", ".")
    assert result.peer_cert == leaf.der
    assert result.received == b"cba\n"


@pytest.mark.parametrize("version", VERSIONS, ids=lambda v: v.name)
@pytest.mark.parametrize("name", SERVERS)
def test_selfserv(pki, name, version):
    flag = VERSION_FLAGS[version]
    with SelfServ(pki.db_name, name, "-V", f"{flag}:{flag}") as server:
        result = stdlib_client(server.port, pki, send=b"GET / HTTP/1.0\r\n\r\n")
    assert result.ok, result.error
    assert result.version == version.name.replace("_", ".")
    assert result.peer_cert == pki.certs[name].der
    assert result.received.startswith(b"HTTP/1.0 200 OK")


def test_openssl_server_sni_alpn_and_staple(pki):
    """s_server's second certificate for SNI_NAME; ALPN and the OCSP staple
    on its first (s_server sets them there alone), seen by s_client, which
    shows the staple, unlike the standard library."""
    args = ("-servername", SNI_NAME, "-cert2", pki.chain_pem("sni"), "-key2",
            pki.certs["sni"].key, "-alpn", "h2,http/1.1", "-status_file", pki.ocsp)
    with OpenSSLServer(pki.chain_pem("ecdsa"), pki.certs["ecdsa"].key, *args) as server:
        second = stdlib_client(server.port, pki, server_hostname=SNI_NAME)
        first = openssl_client(server.port, pki, "-status", "-alpn", "http/1.1")
    assert second.ok, second.error
    assert second.peer_cert == pki.certs["sni"].der
    assert first.ok, first.output
    assert first.alpn == "http/1.1" and first.ocsp_stapled
    assert "Cert Status: good" in first.output


def test_stdlib_server_with_openssl_client(pki, tmp_path):
    context = stdlib_server_context(pki, "rsa", alpn=["h2"])
    sessions = tmp_path / "session.pem"
    with StdlibServer(context) as server:
        first = openssl_client(server.port, pki, "-tls1_2", "-alpn", "h2,x",
                               "-sess_out", sessions)
        second = openssl_client(server.port, pki, "-tls1_2", "-sess_in", sessions)
    assert first.ok and second.ok, first.output + second.output
    assert (first.version, first.alpn, first.resumed) == ("TLSv1.2", "h2", False)
    assert second.resumed is True
    assert first.cipher.startswith("TLS_ECDHE_RSA_WITH_")
    assert [c.server_name for c in server.connections] == ["localhost", "localhost"]
    assert "ping" in first.lines and "ping" in second.lines
    assert server.connections[0].received == PING


def test_stdlib_server_sni_and_client_certificate(pki):
    context = stdlib_server_context(pki, "ecdsa", client_ca=True, sni={SNI_NAME: "sni"})
    with StdlibServer(context) as server:
        result = stdlib_client(server.port, pki, server_hostname=SNI_NAME, cert="client")
    assert result.ok, result.error
    assert result.peer_cert == pki.certs["sni"].der
    assert server.connections[0].peer_cert == pki.certs["client"].der


@pytest.mark.parametrize("version", VERSIONS, ids=lambda v: v.name)
def test_tstclnt_with_stdlib_server(pki, version):
    context = stdlib_server_context(pki, "ecdsa", client_ca=True)
    flag = VERSION_FLAGS[version]
    with StdlibServer(context) as server:
        result = tstclnt(server.port, pki.db_name, "-V", f"{flag}:{flag}", "-n", "client",
                         send=b"hello\n" + CLOSE)
    assert result.ok, result.output
    assert result.version == version.name.replace("_", ".")
    assert result.received == b"hello\n"
    assert server.connections[0].peer_cert == pki.certs["client"].der


def test_tstclnt_client_certificate_on_the_token(pki, token_set, tmp_path):
    pin_file = tmp_path / "pin.txt"
    pin_file.write_text(token_set.pin + "\n")
    context = stdlib_server_context(pki, "rsa", client_ca=True)
    with StdlibServer(context) as server:
        result = tstclnt(server.port, token_set.db, "-n", token_set.nickname, "-W", pin_file,
                         send=b"token\n" + CLOSE)
    assert result.ok, result.output
    assert server.connections[0].peer_cert == pki.certs["token-client"].der


@pytest.mark.parametrize("name, reason", [
    ("expired", "certificate has expired"),
    ("untrusted", "unable to get local issuer certificate"),
])
def test_openssl_refuses(pki, name, reason):
    with OpenSSLServer(pki.chain_pem(name), pki.certs[name].key) as server:
        result = stdlib_client(server.port, pki)
    assert isinstance(result.error, ssl.SSLCertVerificationError)
    assert reason in result.error.verify_message


def test_the_crl_revokes_for_openssl(pki):
    """OpenSSL, given the CRL, finds "revoked" revoked and "ecdsa" not."""
    import subprocess

    import helpers

    crl_pem = subprocess.run(["openssl", "crl", "-inform", "DER", "-in", pki.crl],
                             capture_output=True, check=True, env=helpers.tool_env()).stdout
    bundle = pki.directory / "ca-and-crl.pem"
    bundle.write_bytes(pki.ca_pem.read_bytes() + crl_pem)
    for name, expected in (("revoked", "certificate revoked"), ("ecdsa", ": OK")):
        out = subprocess.run(["openssl", "verify", "-crl_check", "-CAfile", bundle,
                              pki.certs[name].pem], capture_output=True, text=True,
                             env=helpers.tool_env())
        assert expected in out.stdout + out.stderr, (name, out)


@pytest.mark.parametrize("name, code", [
    ("expired", "SEC_ERROR_EXPIRED_CERTIFICATE"),
    ("untrusted", "SEC_ERROR_UNTRUSTED_ISSUER"),
    ("revoked", "SEC_ERROR_REVOKED_CERTIFICATE"),
])
def test_nss_refuses(pki, name, code):
    """NSS's tstclnt, on the same database pkwrap.ssl uses, refuses each
    for its reason: the CRL in the database is seen."""
    context = stdlib_server_context(pki, name)
    with StdlibServer(context) as server:
        result = tstclnt(server.port, pki.db_name)
    assert not result.ok
    assert code in result.output, result.output


def test_tls10_probe_is_consistent(pki):
    """The probe answers, and when this OpenSSL offers TLS 1.0 the
    standard library's default client refuses such a server."""
    leaf = pki.certs["rsa"]
    if not tls_peers.openssl_offers_tls10(pki.chain_pem("rsa"), leaf.key):
        pytest.skip("this OpenSSL no longer speaks TLS 1.0")
    with OpenSSLServer(pki.chain_pem("rsa"), leaf.key, "-tls1",
                       "-cipher", "DEFAULT:@SECLEVEL=0") as server:
        result = stdlib_client(server.port, pki)
    assert isinstance(result.error, ssl.SSLError)
