"""PKCS #12 files for the decoder tests, built once per session from the
material and recipes in _p12.py."""

import pytest

from pkcs12._p12 import COLLIDING_NICKNAME, OPENSSL_FILES, PASSWORD, Material, P12File, make_material
from shared_fixtures import run_tool


@pytest.fixture(scope="session")
def p12_material(tmp_path_factory) -> Material:
    return make_material(tmp_path_factory.mktemp("p12-material"))


@pytest.fixture(scope="session")
def p12_files(p12_material) -> dict:
    """The openssl-made files by name (see OPENSSL_FILES), all of the leaf,
    and "colliding": the other leaf under the nickname COLLIDING_NICKNAME."""
    m = p12_material
    files = {}

    def export(name, cert, key, args, password, friendly_name, has_key, certificates):
        path = m.directory / f"{name}.p12"
        args = [a.format(ca=m.ca) for a in args]
        key_args = ("-inkey", key) if has_key else ()
        run_tool("openssl", "pkcs12", "-export", "-iter", "1000", "-in", cert, *key_args, *args,
                 "-passout", f"pass:{password}", "-out", path)
        files[name] = P12File(path, password, friendly_name, has_key, certificates)

    for name, (args, password, friendly_name, has_key, certificates) in OPENSSL_FILES.items():
        export(name, m.leaf, m.leaf_key, args, password, friendly_name, has_key, certificates)
    export("colliding", m.other, m.other_key, ("-name", COLLIDING_NICKNAME), PASSWORD,
           COLLIDING_NICKNAME, True, 1)
    return files


@pytest.fixture(scope="session")
def pk12util_file(nopw_db, tmp_path_factory) -> P12File:
    """The "server" certificate and key of nopw_db with its CA, as pk12util exports them."""
    path = tmp_path_factory.mktemp("pk12util") / "server.p12"
    run_tool("pk12util", "-o", path, "-n", "server", "-d", nopw_db.name,
             "-k", nopw_db.password_file, "-W", PASSWORD)
    return P12File(path, PASSWORD, "server", True, 2)
