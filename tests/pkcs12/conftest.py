"""PKCS #12 files for the decoder tests, built once per session from the
material and recipes in _p12.py."""

import pytest

from pkcs12._p12 import (COLLIDING_NICKNAME, OPENSSL_FILES, PASSWORD, Material, P12File,
                         export_p12, make_material)
from shared_fixtures import run_tool


@pytest.fixture(scope="session")
def p12_material(tmp_path_factory) -> Material:
    return make_material(tmp_path_factory.mktemp("p12-material"))


@pytest.fixture(scope="session")
def p12_files(p12_material) -> dict:
    """The openssl-made files by name (see OPENSSL_FILES), all of the leaf,
    and "colliding": the other leaf under the nickname COLLIDING_NICKNAME."""
    m = p12_material
    files = {name: export_p12(m, name, m.leaf, m.leaf_key, *recipe)
             for name, recipe in OPENSSL_FILES.items()}
    files["colliding"] = export_p12(m, "colliding", m.other, m.other_key, ("-name", COLLIDING_NICKNAME),
                                    PASSWORD, COLLIDING_NICKNAME, True, 1)
    return files


@pytest.fixture(scope="session")
def pk12util_file(nopw_db, tmp_path_factory) -> P12File:
    """The "server" certificate and key of nopw_db with its CA, as pk12util exports them."""
    path = tmp_path_factory.mktemp("pk12util") / "server.p12"
    run_tool("pk12util", "-o", path, "-n", "server", "-d", nopw_db.name,
             "-k", nopw_db.password_file, "-W", PASSWORD)
    return P12File(path, PASSWORD, "server", True, 2)
