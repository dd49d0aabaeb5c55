"""Fixtures of the PKCS #11 tests."""

import pytest

import pkwrap
from pk11.password_db import password_db, pristine_password_db  # noqa: F401


@pytest.fixture(scope="module")
def slot(nss):
    """The internal slot, for the symmetric-key, context and PBE tests."""
    return pkwrap.get_internal_slot()
