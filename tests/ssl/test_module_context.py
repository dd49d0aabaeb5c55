"""pkwrap.ssl's Context: the standard library's attribute rules, suites and
groups by IANA name, and the error classes."""

import ssl

import pytest

import pkwrap

pssl = pytest.importorskip("pkwrap.ssl")


@pytest.fixture
def client(nss):
    return pssl.Context(pssl.PROTOCOL_TLS_CLIENT)


@pytest.fixture
def server(nss):
    return pssl.Context(pssl.PROTOCOL_TLS_SERVER)


def test_defaults_follow_the_standard_library(client, server):
    for ours, theirs in ((client, ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)),
                         (server, ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER))):
        assert ours.check_hostname == theirs.check_hostname
        assert ours.verify_mode == theirs.verify_mode
        assert isinstance(ours.verify_mode, ssl.VerifyMode)
        assert ours.protocol == theirs.protocol
    default = pssl.create_default_context()
    assert default.check_hostname and default.verify_mode == ssl.CERT_REQUIRED
    assert pssl.create_default_context(ssl.Purpose.CLIENT_AUTH).protocol == ssl.PROTOCOL_TLS_SERVER
    assert client.verify_usage == pkwrap.certificateUsageSSLServer
    assert server.verify_usage == pkwrap.certificateUsageSSLClient


def test_check_hostname_and_verify_mode_interlock(client):
    with pytest.raises(ValueError, match="check_hostname is enabled"):
        client.verify_mode = ssl.CERT_NONE
    client.check_hostname = False
    client.verify_mode = ssl.CERT_NONE
    assert client.verify_mode is ssl.CERT_NONE
    # Turning the name check on turns verification on, as ssl.SSLContext does.
    client.check_hostname = True
    assert client.verify_mode is ssl.CERT_REQUIRED
    with pytest.raises(ValueError):
        client.verify_mode = 7


@pytest.mark.parametrize("attribute", ["minimum_version", "maximum_version"])
def test_versions(client, attribute):
    for version in (ssl.TLSVersion.TLSv1_2, ssl.TLSVersion.TLSv1_3,
                    ssl.TLSVersion.MINIMUM_SUPPORTED, ssl.TLSVersion.MAXIMUM_SUPPORTED):
        setattr(client, attribute, version)
        assert getattr(client, attribute) is version
    for refused in (ssl.TLSVersion.TLSv1, ssl.TLSVersion.TLSv1_1, 0x0305):
        with pytest.raises(ValueError, match="Unsupported TLS/SSL version"):
            setattr(client, attribute, refused)


def test_ciphers_by_iana_name(client):
    enabled = client.get_ciphers()
    names = [c["name"] for c in enabled]
    assert "TLS_AES_128_GCM_SHA256" in names
    assert all(c["id"] & 0xFFFF0000 == 0x03000000 for c in enabled)
    spec = "TLS_AES_128_GCM_SHA256 : TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256"
    client.set_ciphers(spec)
    got = client.get_ciphers()
    assert [c["name"] for c in got] == ["TLS_AES_128_GCM_SHA256",
                                        "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256"]
    assert [c["protocol"] for c in got] == ["TLSv1.3", "TLSv1.2"]
    client.set_ciphers(["tls_aes_256_gcm_sha384"])  # names are matched without case
    assert [c["name"] for c in client.get_ciphers()] == ["TLS_AES_256_GCM_SHA384"]
    with pytest.raises(ValueError, match="unknown cipher suite: 'ECDHE-RSA-AES128-GCM-SHA256'"):
        client.set_ciphers("ECDHE-RSA-AES128-GCM-SHA256")
    with pytest.raises(ValueError, match="no cipher suite names"):
        client.set_ciphers("")
    with pytest.raises(TypeError):
        client.set_ciphers([1])


def test_groups_and_alpn_are_checked(client):
    client.set_groups("x25519:secp256r1")
    client.set_groups(["P-384", "ffdhe2048"])
    client.set_ecdh_curve("prime256v1")
    with pytest.raises(ValueError, match="unknown group: 'brainpoolP256r1'"):
        client.set_groups("brainpoolP256r1")
    client.set_alpn_protocols(["h2", "http/1.1"])
    with pytest.raises(ValueError, match="1 to 255"):
        client.set_alpn_protocols(["x" * 256])
    with pytest.raises(ValueError, match="1 to 255"):
        client.set_alpn_protocols([""])


def test_side_specific_settings(client, server):
    with pytest.raises(ValueError, match="TLS_CLIENT context"):
        client.sni_callback = lambda *a: None
    with pytest.raises(ValueError, match="not a server context"):
        client.num_tickets = 1
    server.num_tickets = 0
    assert server.num_tickets == 0
    with pytest.raises(ValueError):
        server.num_tickets = -1
    with pytest.raises(TypeError):
        server.sni_callback = 3
    callback = lambda *a: None  # noqa: E731
    server.set_servername_callback(callback)
    assert server.sni_callback is callback
    server.sni_callback = None
    assert server.sni_callback is None


def test_wrap_refuses_the_wrong_side(client, server):
    bio = ssl.MemoryBIO
    with pytest.raises(ValueError, match="server socket with a PROTOCOL_TLS_CLIENT"):
        client.wrap_bio(bio(), bio(), server_side=True)
    with pytest.raises(ValueError, match="client socket with a PROTOCOL_TLS_SERVER"):
        server.wrap_bio(bio(), bio())
    with pytest.raises(ValueError, match="check_hostname requires server_hostname"):
        client.wrap_bio(bio(), bio())


def test_file_and_data_errors(client, tmp_path):
    with pytest.raises(FileNotFoundError):
        client.load_cert_chain(tmp_path / "missing.pem")
    empty = tmp_path / "empty.pem"
    empty.write_text("nothing here\n")
    with pytest.raises(ValueError, match="no certificate"):
        client.load_cert_chain(empty)
    with pytest.raises(TypeError, match="cannot be all omitted"):
        client.load_verify_locations()
    with pytest.raises(ValueError, match="no valid base64"):
        client.load_verify_locations(cadata="-----BEGIN CERTIFICATE-----\n!!!\n-----END CERTIFICATE-----\n")


def test_error_classes():
    assert issubclass(pssl.SSLError, ssl.SSLError)
    assert issubclass(pssl.SSLCertVerificationError, pssl.SSLError)
    assert issubclass(pssl.SSLCertVerificationError, ssl.SSLCertVerificationError)
    # asyncio and ssl.py catch these by identity.
    for name in ("SSLWantReadError", "SSLWantWriteError", "SSLZeroReturnError", "SSLEOFError"):
        assert getattr(pssl, name) is getattr(ssl, name)
    assert pssl.MemoryBIO is ssl.MemoryBIO
