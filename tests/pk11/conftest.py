"""Fixtures of the PKCS #11 tests."""

from pk11.password_db import password_db, pristine_password_db  # noqa: F401
