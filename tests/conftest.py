"""Session fixtures.

NSS initialisation is process-wide: anything that shuts NSS down,
re-initialises it or changes global policy runs in a fresh interpreter
through ``helpers.run_python``.  Tests in this process share one
``nss_init_nodb``.  The databases, certificates and the test-module
fixture come from shared_fixtures.py.
"""

import pytest

import pkwrap

# (not "fixtures": pytest registers its own plugin under that name)
pytest_plugins = ["shared_fixtures"]


@pytest.fixture(scope="session")
def nss():
    """NSS initialised without a database for the whole session."""
    if not pkwrap.nss_is_initialized():
        pkwrap.nss_init_nodb()
    return pkwrap
