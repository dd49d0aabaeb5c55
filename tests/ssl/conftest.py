"""Fixtures of the TLS tests: the PKI and databases (tls_pki.py), the
peers (tls_peers.py) and pkwrap.ssl's own end, run in an interpreter of
its own on the test's database (nss_side.py, driven through tls_ends.py).

This folder shares its name with the standard library's ssl, so it cannot
be a package: its helper modules are imported from the folder itself.
"""

import importlib
import sys
from pathlib import Path

import pytest

HERE = Path(__file__).parent
if str(HERE) not in sys.path:
    sys.path.insert(0, str(HERE))

import tls_pki  # noqa: E402
from tls_ends import NssServer, nss_client  # noqa: E402
from pk11.softhsm import LABEL, PASSWORD, PIN, copy_set, pristine_softhsm  # noqa: E402,F401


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
