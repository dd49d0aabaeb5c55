"""Fixtures of the TLS tests: the PKI and databases (tls_pki.py), the
peers (tls_peers.py) and pkwrap.ssl's own end, run in an interpreter of
its own on the test's database (nss_side.py).

This folder shares its name with the standard library's ssl, so it cannot
be a package: its helper modules are imported from the folder itself.
"""

import importlib
import json
import subprocess
import sys
from pathlib import Path

import pytest

import helpers

HERE = Path(__file__).parent
if str(HERE) not in sys.path:
    sys.path.insert(0, str(HERE))

import tls_pki  # noqa: E402
from pk11.softhsm import LABEL, PASSWORD, PIN, copy_set, pristine_softhsm  # noqa: E402,F401

NSS_SIDE = HERE / "nss_side.py"
NSS_SIDE_TIMEOUT = 120


def ssl_module_or_skip():
    """pkwrap.ssl, or a skip while it does not import (also when the
    capsule of pkwrap.pkwrap it fetches is missing, which PyCapsule_Import
    reports as an AttributeError)."""
    try:
        return importlib.import_module("pkwrap.ssl")
    except (ImportError, AttributeError) as exc:
        pytest.skip(f"pkwrap.ssl does not import ({type(exc).__name__}: {exc})")


@pytest.fixture(scope="session")
def pkwrap_ssl():
    return ssl_module_or_skip()


@pytest.fixture(scope="session")
def pki(tmp_path_factory) -> tls_pki.Pki:
    return tls_pki.make_pki(tmp_path_factory.mktemp("tls-pki"))


@pytest.fixture(scope="session")
def _token_set(pki, pristine_softhsm, tmp_path_factory) -> tls_pki.TokenSet:
    directory = tmp_path_factory.mktemp("tls-token")
    own = copy_set(pristine_softhsm, str(directory / "set"))
    return tls_pki.make_token_set(pki, own, LABEL, PIN, PASSWORD, directory)


@pytest.fixture
def token_set(_token_set, monkeypatch) -> tls_pki.TokenSet:
    """A database whose softhsm2 token holds "token-client" behind its PIN;
    SOFTHSM2_CONF names it for every process the test starts."""
    monkeypatch.setenv("SOFTHSM2_CONF", _token_set.conf)
    return _token_set


# ---------------------------------------------------------------- pkwrap.ssl's end


def _parse(output: str, stderr: str, setup_may_fail: bool = False):
    lines = [line for line in output.splitlines() if line.startswith("{")]
    assert lines, f"pkwrap.ssl's end printed no result:\n{output}\n{stderr}"
    document = json.loads(lines[-1])
    if setup_may_fail:
        return document
    assert "setup_error" not in document, document.get("setup_error")
    return document["results"]


def nss_client(config: dict, setup_may_fail: bool = False):
    """pkwrap.ssl as the client: the connections config lists, described;
    with setup_may_fail, the whole document (a "setup_error" with its
    "error", or the "results")."""
    proc = subprocess.run([sys.executable, NSS_SIDE, json.dumps({"role": "client", **config})],
                          capture_output=True, text=True, timeout=NSS_SIDE_TIMEOUT,
                          env=helpers.python_env())
    assert proc.returncode == 0, proc.stderr
    return _parse(proc.stdout, proc.stderr, setup_may_fail)


class NssServer:
    """pkwrap.ssl as the server, serving config["accept"] connections;
    ``results`` once it is left (its end has then exited)."""

    def __init__(self, config: dict):
        self.config = {"role": "server", **config}
        self.results: list | None = None
        self.port = 0

    def __enter__(self):
        self._process = subprocess.Popen(
            [sys.executable, NSS_SIDE, json.dumps(self.config)], stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, text=True, env=helpers.python_env())
        line = self._process.stdout.readline()
        if not line.startswith("PORT "):
            rest, stderr = self._process.communicate(timeout=NSS_SIDE_TIMEOUT)
            raise AssertionError(f"pkwrap.ssl's server did not start: {line}{rest}{stderr}")
        self.port = int(line.split()[1])
        return self

    def __exit__(self, *exc):
        if exc[0] is not None:
            # The test failed before making every connection the server waits for.
            self._process.kill()
        try:
            output, stderr = self._process.communicate(timeout=NSS_SIDE_TIMEOUT)
        except subprocess.TimeoutExpired:
            self._process.kill()
            output, stderr = self._process.communicate()
        if exc[0] is None:
            self.results = _parse(output, stderr)


@pytest.fixture
def nss_server(pkwrap_ssl, pki):
    """NssServer on pki's database: nss_server(accept=N, cert=..., ...)."""
    def make(**config):
        return NssServer({"db": pki.db_name, **config})
    return make


@pytest.fixture
def nss_client_on(pkwrap_ssl, pki):
    """nss_client on pki's database: nss_client_on(connections=[...], ...)."""
    def run(**config):
        return nss_client({"db": pki.db_name, **config})
    return run
