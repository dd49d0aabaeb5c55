"""python -m pkwrap tls: what it reports of a connection, its verdicts,
exit statuses and JSON, against loopback servers (the standard library's
and OpenSSL's) on the TLS tests' PKI."""

import hashlib
import importlib
import json
import subprocess
import sys
from pathlib import Path

import pytest

import helpers

sys.path.insert(0, str(Path(__file__).parent / "ssl"))

import tls_pki  # noqa: E402
from tls_peers import OpenSSLServer, StdlibServer, stdlib_server_context  # noqa: E402
from pk11.softhsm import LABEL, PASSWORD, PIN, copy_set, pristine_softhsm  # noqa: E402,F401


def run_tls(*args):
    return subprocess.run([sys.executable, "-P", "-m", "pkwrap", "tls", *map(str, args)],
                          capture_output=True, text=True, timeout=120, env=helpers.python_env())


@pytest.fixture(scope="module")
def pki(tmp_path_factory):
    return tls_pki.make_pki(tmp_path_factory.mktemp("cli-tls-pki"))


@pytest.fixture(scope="module")
def needs_ssl():
    try:
        importlib.import_module("pkwrap.ssl")
    except (ImportError, AttributeError) as exc:
        pytest.skip(f"pkwrap.ssl does not import ({type(exc).__name__}: {exc})")


@pytest.fixture
def server(pki):
    """A standard-library server of the named leaf: server(name, **options)."""
    servers = []

    def start(name, **options):
        running = StdlibServer(stdlib_server_context(pki, name, **options)).start()
        servers.append(running)
        return running
    yield start
    for running in servers:
        running.stop()


@pytest.mark.parametrize("args", [
    ["localhost"],
    ["localhost:0"],
    ["localhost:65536"],
    ["localhost:https"],
    ["localhost:443", "--tls1.2", "--tls1.3"],
])
def test_usage_errors(pki, args):
    result = run_tls(*args, "--db", pki.db_name)
    assert result.returncode == 2, result
    assert "usage:" in result.stderr


def test_valid_server(pki, needs_ssl, server):
    running = server("ecdsa", alpn=["h2"])
    result = run_tls(f"127.0.0.1:{running.port}", "--db", pki.db_name, "--sni", "localhost",
                     "--alpn", "x-other", "h2", "--tls1.3")
    assert result.returncode == 0, result.stderr
    out = result.stdout
    assert "protocol: TLSv1.3\n" in out
    assert f"cipher: {running.connections[0].cipher} (" in out
    assert "ALPN: h2\n" in out
    assert "resumed on reconnection: yes\n" in out
    assert '0: CN="ecdsa (localhost, 127.0.0.1)",O=pkwrap tests' in out
    assert "1: CN=Test TLS CA,O=pkwrap tests" in out
    assert out.rstrip().endswith("localhost: valid")
    assert [c.server_name for c in running.connections] == ["localhost", "localhost"]
    assert running.connections[1].session_reused


@pytest.mark.parametrize("name, sni, reason", [
    ("expired", "localhost", "SEC_ERROR_EXPIRED_CERTIFICATE"),
    ("untrusted", "localhost", "SEC_ERROR_UNTRUSTED_ISSUER"),
    ("revoked", "localhost", "SEC_ERROR_REVOKED_CERTIFICATE"),
    ("rsa", "wrong.localhost", None),
])
def test_not_valid(pki, needs_ssl, server, name, sni, reason):
    running = server(name)
    text = run_tls(f"127.0.0.1:{running.port}", "--db", pki.db_name, "--sni", sni, "--log")
    assert text.returncode == 3, text.stderr
    assert f"{sni}: not valid: " in text.stdout
    document = run_tls(f"127.0.0.1:{running.port}", "--db", pki.db_name, "--sni", sni, "--json")
    assert document.returncode == 3, document.stderr
    body = json.loads(document.stdout)
    assert body["valid"] is False and body["reason"] in text.stdout
    if reason is None:
        assert body["error"] is None and body["reason"] == f"does not match host {sni}"
    else:
        assert body["error"]["name"] == reason
        assert reason in [entry["error"]["name"] for entry in body["log"]]
        # --log prints what NSS logged
        assert body["error"]["text"] in text.stdout.split("not valid: ", 1)[1]


def test_json(pki, needs_ssl, server):
    import importlib.resources

    import jsonschema

    schema = json.loads(importlib.resources.files("pkwrap").joinpath(
        "schema/output.schema.json").read_text())
    running = server("rsa")
    result = run_tls(f"127.0.0.1:{running.port}", "--db", pki.db_name, "--tls1.2", "--json")
    assert result.returncode == 0, result.stderr
    body = json.loads(result.stdout)
    jsonschema.Draft202012Validator(schema).validate(body)
    assert (body["command"], body["host"], body["port"]) == ("tls", "127.0.0.1", running.port)
    assert body["protocol"] == "TLSv1.2" and body["alpn"] is None
    assert body["cipher"] == running.connections[0].cipher
    assert [c["sha256"] for c in body["chain"]] == [
        hashlib.sha256(pki.certs["rsa"].der).hexdigest(),
        hashlib.sha256(tls_pki_der(pki.ca_pem)).hexdigest()]
    assert body["valid"] is True and body["error"] is None and body["log"] == []


def tls_pki_der(pem: Path) -> bytes:
    from cryptography import x509
    from cryptography.hazmat.primitives.serialization import Encoding

    return x509.load_pem_x509_certificate(pem.read_bytes()).public_bytes(Encoding.DER)


def test_cannot_connect(pki, needs_ssl):
    import socket

    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        port = sock.getsockname()[1]  # bound, not listening: refused
        result = run_tls(f"127.0.0.1:{port}", "--db", pki.db_name)
    assert result.returncode == 1
    assert result.stdout == ""
    assert result.stderr.startswith(f"pkwrap tls: 127.0.0.1:{port}: cannot connect: ")
    assert len(result.stderr.splitlines()) == 1


def test_handshake_failure(pki, needs_ssl):
    with OpenSSLServer(pki.chain_pem("ecdsa"), pki.certs["ecdsa"].key, "-tls1_3") as peer:
        result = run_tls(f"127.0.0.1:{peer.port}", "--db", pki.db_name, "--tls1.2")
    assert result.returncode == 1
    assert result.stderr.startswith(f"pkwrap tls: 127.0.0.1:{peer.port}: the handshake failed: ")
    assert len(result.stderr.splitlines()) == 1


def test_bad_database_and_nickname(pki, needs_ssl, server, tmp_path):
    running = server("rsa")
    missing = run_tls(f"127.0.0.1:{running.port}", "--db", f"sql:{tmp_path / 'none'}")
    assert missing.returncode == 1 and "cannot open the database" in missing.stderr
    unknown = run_tls(f"127.0.0.1:{running.port}", "--db", pki.db_name, "--cert", "nobody")
    assert unknown.returncode == 1 and "no certificate of that nickname" in unknown.stderr


def test_client_certificate_from_the_database(pki, needs_ssl, server):
    running = server("rsa", client_ca=True)
    result = run_tls(f"127.0.0.1:{running.port}", "--db", pki.db_name, "--cert", "client")
    assert result.returncode == 0, result.stderr
    assert running.connections[0].peer_cert == pki.certs["client"].der


def test_client_certificate_from_the_token(pki, needs_ssl, server, pristine_softhsm,
                                           tmp_path, monkeypatch):
    own = copy_set(pristine_softhsm, str(tmp_path / "set"))
    token = tls_pki.make_token_set(pki, own, LABEL, PIN, PASSWORD, tmp_path)
    monkeypatch.setenv("SOFTHSM2_CONF", token.conf)
    pin_file = tmp_path / "pin.txt"
    pin_file.write_text(PIN + "\n")
    running = server("rsa", client_ca=True)
    result = run_tls(f"127.0.0.1:{running.port}", "--db", token.db, "--cert", token.nickname,
                     "--password-file", pin_file)
    assert result.returncode == 0, result.stderr
    assert running.connections[0].peer_cert == pki.certs["token-client"].der
