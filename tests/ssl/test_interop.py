"""pkwrap.ssl against OpenSSL's s_server / s_client, the standard
library's ssl and NSS's selfserv / tstclnt, both ways: each protocol
version with each kind of server certificate, ALPN, SNI, resumption,
client certificates from the database and from a token, and an OCSP
staple.  pkwrap.ssl's end runs in an interpreter of its own on the
fixtures' database (conftest.NssServer, nss_client)."""

import ssl

import pytest

from tls_peers import (PING, OpenSSLServer, SelfServ, StdlibServer, openssl_client,
                       stdlib_client, stdlib_server_context, tstclnt)
from tls_ends import nss_client
from tls_pki import SERVERS, SNI_NAME

VERSIONS = [ssl.TLSVersion.TLSv1_2, ssl.TLSVersion.TLSv1_3]
VERSION_TEXT = {ssl.TLSVersion.TLSv1_2: "TLSv1.2", ssl.TLSVersion.TLSv1_3: "TLSv1.3"}
OPENSSL_FLAG = {ssl.TLSVersion.TLSv1_2: "-tls1_2", ssl.TLSVersion.TLSv1_3: "-tls1_3"}
NSS_FLAG = {ssl.TLSVersion.TLSv1_2: "tls1.2:tls1.2", ssl.TLSVersion.TLSv1_3: "tls1.3:tls1.3"}
HTTP_GET = "GET / HTTP/1.0\r\n\r\n"

versions = pytest.mark.parametrize("version", VERSIONS, ids=lambda v: v.name)
certificates = pytest.mark.parametrize("name", SERVERS)


def connection(port, send=PING.decode(), **options):
    return {"port": port, "server_hostname": "localhost", "send": send, **options}


def only(version):
    return {"min_version": version.name, "max_version": version.name}


def assert_ok(result):
    assert result["ok"], result.get("error")


def cert_server(pki, name):
    if name == "rsa-pss" and not pki.pss_in_db:
        pytest.skip("this NSS cannot import an RSA-PSS key from PKCS #12 into the database")
    return name


# ---------------------------------------------------------------- pkwrap.ssl the client


@versions
@certificates
def test_client_to_openssl(pki, nss_client_on, name, version):
    with OpenSSLServer(pki.certs[name].pem, pki.certs[name].key, OPENSSL_FLAG[version],
                       "-cert_chain", pki.ca_pem) as server:
        [result] = nss_client_on(connections=[connection(server.port)])
    assert_ok(result)
    assert result["version"] == VERSION_TEXT[version]
    assert bytes.fromhex(result["peer_cert"]) == pki.certs[name].der
    assert result["received"] == "gnip\n"
    assert result["chain_len"] == 2


@versions
@certificates
def test_client_to_stdlib(pki, nss_client_on, name, version):
    with StdlibServer(stdlib_server_context(pki, name, version=version)) as server:
        [result] = nss_client_on(connections=[connection(server.port)])
    assert_ok(result)
    [seen] = server.connections
    assert result["version"] == seen.version == VERSION_TEXT[version]
    assert result["cipher"] == seen.cipher
    assert seen.server_name == "localhost"
    assert seen.received == PING and result["received"] == "ping\n"


@versions
@certificates
def test_client_to_selfserv(pki, nss_client_on, name, version):
    with SelfServ(pki.db_name, name, "-V", NSS_FLAG[version]) as server:
        [result] = nss_client_on(connections=[connection(server.port, send=HTTP_GET)])
    assert_ok(result)
    assert result["version"] == VERSION_TEXT[version]
    assert bytes.fromhex(result["peer_cert"]) == pki.certs[name].der
    assert result["received"].startswith("HTTP/1.0 200 OK")


# ---------------------------------------------------------------- pkwrap.ssl the server


@versions
@certificates
def test_server_to_openssl(pki, nss_server, name, version):
    with nss_server(cert=cert_server(pki, name), **only(version)) as server:
        client = openssl_client(server.port, pki, OPENSSL_FLAG[version])
    assert client.ok, client.output
    assert client.version == VERSION_TEXT[version]
    assert "ping" in client.lines
    [result] = server.results
    assert_ok(result)
    assert result["version"] == VERSION_TEXT[version]
    assert result["cipher"] == client.cipher


@versions
@certificates
def test_server_to_stdlib(pki, nss_server, name, version):
    with nss_server(cert=cert_server(pki, name)) as server:
        client = stdlib_client(server.port, pki, version=version)
    assert client.ok, (client.error, server.results)
    assert client.version == VERSION_TEXT[version]
    assert client.peer_cert == pki.certs[name].der
    assert client.received == b"ping\n"
    [result] = server.results
    assert_ok(result)
    assert result["cipher"] == client.cipher and result["received"] == "ping\n"


@versions
@certificates
def test_server_to_tstclnt(pki, nss_server, name, version):
    with nss_server(cert=cert_server(pki, name)) as server:
        client = tstclnt(server.port, pki.db_name, "-V", NSS_FLAG[version])
    assert client.ok, client.output
    assert client.version == VERSION_TEXT[version]
    assert client.received == b"ping\n"
    assert f"subject DN: CN=\"{name} (localhost, 127.0.0.1)\"" in client.output


# ---------------------------------------------------------------- ALPN


@pytest.mark.parametrize("offered, expected", [
    (["x-other", "h2"], "h2"),
    (["http/1.1"], "http/1.1"),
    (["x-none"], None),
])
def test_alpn_client(pki, nss_client_on, offered, expected):
    context = stdlib_server_context(pki, "ecdsa", alpn=["h2", "http/1.1"])
    with StdlibServer(context) as server:
        [result] = nss_client_on(alpn=offered, connections=[connection(server.port)])
    assert_ok(result)
    assert result["alpn"] == expected == server.connections[0].alpn


@pytest.mark.parametrize("offered", [["x-other", "http/1.1"], ["h2"]])
def test_alpn_server_as_selfserv(pki, nss_server, offered):
    """pkwrap.ssl's server answers what NSS's own selfserv answers (agreed,
    or refused with no_application_protocol, as NSS's version does it)."""
    with SelfServ(pki.db_name, "ecdsa", "-Q") as reference:
        expected = stdlib_client(reference.port, pki, alpn=offered, send=HTTP_GET.encode())
    with nss_server(cert="ecdsa", alpn=["http/1.1"]) as server:
        client = stdlib_client(server.port, pki, alpn=offered)
    assert client.ok == expected.ok, (client.error, expected.error)
    if expected.ok:
        assert client.alpn == expected.alpn
    else:
        assert type(client.error) is type(expected.error)
        assert "NO_APPLICATION_PROTOCOL" in str(client.error).upper().replace(" ", "_")


def test_alpn_server_to_openssl(pki, nss_server):
    with nss_server(cert="rsa", alpn=["h2", "http/1.1"]) as server:
        client = openssl_client(server.port, pki, "-alpn", "x-other,http/1.1")
    assert client.ok, client.output
    assert client.alpn == "http/1.1" == server.results[0]["alpn"]


# ---------------------------------------------------------------- SNI


@pytest.mark.parametrize("server_name, leaf", [(SNI_NAME, "sni"), ("localhost", "ecdsa")])
def test_sni_client(pki, nss_client_on, server_name, leaf):
    context = stdlib_server_context(pki, "ecdsa", sni={SNI_NAME: "sni"})
    with StdlibServer(context) as server:
        [result] = nss_client_on(connections=[connection(server.port,
                                                          server_hostname=server_name)])
    assert_ok(result)
    assert bytes.fromhex(result["peer_cert"]) == pki.certs[leaf].der
    assert server.connections[0].server_name == server_name


@pytest.mark.parametrize("server_name, leaf", [(SNI_NAME, "sni"), ("localhost", "rsa")])
def test_sni_server(pki, nss_server, server_name, leaf):
    with nss_server(cert="rsa", sni={SNI_NAME: "sni"}, accept=2) as server:
        first = stdlib_client(server.port, pki, server_hostname=server_name)
        second = openssl_client(server.port, pki, server_hostname=server_name)
    assert first.ok, first.error
    assert first.peer_cert == pki.certs[leaf].der
    assert second.ok, second.output
    # (called again for a second ClientHello after a HelloRetryRequest)
    assert [set(r["server_names"]) for r in server.results] == [{server_name}, {server_name}]


# ---------------------------------------------------------------- resumption


@versions
def test_resumption_client_to_openssl(pki, nss_client_on, version):
    with OpenSSLServer(pki.chain_pem("ecdsa"), pki.certs["ecdsa"].key,
                       OPENSSL_FLAG[version]) as server:
        first, second = nss_client_on(connections=[connection(server.port),
                                                   connection(server.port, resume=True)])
    assert_ok(first)
    assert_ok(second)
    assert (first["resumed"], second["resumed"]) == (False, True)
    # A resumed session sends no certificate, yet the peer's is known.
    assert second["peer_cert"] == first["peer_cert"]


@versions
def test_resumption_client_to_stdlib(pki, nss_client_on, version):
    with StdlibServer(stdlib_server_context(pki, "rsa", version=version)) as server:
        first, second = nss_client_on(connections=[connection(server.port),
                                                   connection(server.port, resume=True)])
    assert_ok(first)
    assert_ok(second)
    assert [c.session_reused for c in server.connections] == [False, True]
    assert (first["resumed"], second["resumed"]) == (False, True)


@versions
def test_resumption_server(pki, nss_server, tmp_path, version):
    session = tmp_path / "session.pem"
    with nss_server(cert="ecdsa", accept=3) as server:
        first = openssl_client(server.port, pki, OPENSSL_FLAG[version], "-sess_out", session)
        second = openssl_client(server.port, pki, OPENSSL_FLAG[version], "-sess_in", session)
        with_stdlib = stdlib_client(server.port, pki, version=version)
    assert first.ok and second.ok, first.output + second.output
    assert (first.resumed, second.resumed) == (False, True)
    assert with_stdlib.ok
    assert [r["resumed"] for r in server.results] == [False, True, False]


def test_resumption_server_to_tstclnt(pki, nss_server):
    """tstclnt's second connection (-L 2) offers the ticket of the first."""
    with nss_server(cert="ecdsa", accept=2) as server:
        client = tstclnt(server.port, pki.db_name, "-u", "-L", "2")
    assert client.ok, client.output
    assert [r["resumed"] for r in server.results] == [False, True]


# ---------------------------------------------------------------- client certificates


@versions
def test_client_certificate_from_the_database(pki, nss_client_on, version):
    context = stdlib_server_context(pki, "ecdsa", version=version, client_ca=True)
    with StdlibServer(context) as server:
        [result] = nss_client_on(cert="client", connections=[connection(server.port)])
    assert_ok(result)
    assert server.connections[0].peer_cert == pki.certs["client"].der


@versions
def test_client_certificate_from_the_token(pki, pkwrap_ssl, token_set, version):
    """The token's PIN comes from the password callback, on the thread
    that makes the handshake."""
    context = stdlib_server_context(pki, "rsa", version=version, client_ca=True)
    with StdlibServer(context) as server:
        [result] = nss_client({"db": token_set.db, "cert": token_set.nickname,
                               "password": token_set.pin,
                               "connections": [connection(server.port)]})
    assert_ok(result)
    assert server.connections[0].peer_cert == pki.certs["token-client"].der


def test_client_certificate_from_the_token_without_its_pin(pki, pkwrap_ssl, token_set):
    """No password callback answers: the token's certificate cannot be
    used, refused with an SSLError for the missing login, when it is
    chosen or at the latest when the handshake needs the key."""
    context = stdlib_server_context(pki, "rsa", client_ca=True)
    with StdlibServer(context) as server:
        document = nss_client({"db": token_set.db, "cert": token_set.nickname,
                               "connections": [connection(server.port)]}, setup_may_fail=True)
    if "setup_error" in document:
        error = document["error"]
    else:
        [result] = document["results"]
        assert not result["ok"], result
        assert server.connections[0].peer_cert is None
        error = result["error"]
    assert error["is_std_ssl_error"], error
    assert error["error_name"] == "SEC_ERROR_BAD_PASSWORD" or \
        server.connections and server.connections[0].error is not None, error


@pytest.mark.parametrize("auth", ["required", "optional"])
def test_server_asks_for_client_certificate(pki, nss_server, auth):
    with nss_server(cert="rsa", client_auth=auth, accept=2) as server:
        with_cert = stdlib_client(server.port, pki, cert="client")
        without = stdlib_client(server.port, pki)
    assert with_cert.ok, with_cert.error
    first, second = server.results
    assert_ok(first)
    assert bytes.fromhex(first["peer_cert"]) == pki.certs["client"].der
    if auth == "required":
        assert not second["ok"]
        assert second["error"]["is_std_ssl_error"]
    else:
        assert without.ok
        assert_ok(second)
        assert second["peer_cert"] is None


def test_server_client_certificate_from_tstclnt(pki, nss_server):
    with nss_server(cert="ecdsa", client_auth="required") as server:
        client = tstclnt(server.port, pki.db_name, "-n", "client")
    assert client.ok, client.output
    assert bytes.fromhex(server.results[0]["peer_cert"]) == pki.certs["client"].der


# ---------------------------------------------------------------- OCSP stapling


def test_staple_reaches_the_client(pki, nss_client_on):
    with OpenSSLServer(pki.chain_pem("ecdsa"), pki.certs["ecdsa"].key,
                       "-status_file", pki.ocsp) as server:
        [result] = nss_client_on(request_ocsp=True, connections=[connection(server.port)])
    assert_ok(result)
    assert bytes.fromhex(result["ocsp"]) == pki.ocsp.read_bytes()


def test_no_staple_when_not_asked(pki, nss_client_on):
    with OpenSSLServer(pki.chain_pem("ecdsa"), pki.certs["ecdsa"].key,
                       "-status_file", pki.ocsp) as server:
        [result] = nss_client_on(connections=[connection(server.port)])
    assert_ok(result)
    assert result["ocsp"] is None


def test_server_staples(pki, nss_server):
    with nss_server(cert="ecdsa", ocsp_file=str(pki.ocsp), accept=2) as server:
        openssl = openssl_client(server.port, pki, "-status")
        nss = tstclnt(server.port, pki.db_name, "-T")
    assert openssl.ok and openssl.ocsp_stapled, openssl.output
    assert "Cert Status: good" in openssl.output
    assert nss.ok and nss.ocsp_stapled, nss.output

