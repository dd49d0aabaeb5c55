"""NSS databases for the slot and password tests, made with certutil.

A pristine database is built once per session (certutil is slow); every
test that initialises NSS against one gets a copy of its own in a temporary
directory, so that logins, password changes and disabled slots never leak
from one test into another.
"""

import os
import shutil
import subprocess

import pytest

PASSWORD = "secret"


def make_password_db(directory, password=PASSWORD):
    """A new SQL database in directory whose key token has password."""
    os.makedirs(directory, exist_ok=True)
    pwfile = os.path.join(directory, "pw.txt")
    noise = os.path.join(directory, "noise.bin")
    with open(pwfile, "w") as f:
        f.write(password + "\n")
    with open(noise, "wb") as f:
        f.write(os.urandom(64))
    subprocess.run(
        ["certutil", "-N", "-d", f"sql:{directory}", "-f", pwfile, "-z", noise],
        check=True, capture_output=True,
    )
    os.remove(pwfile)
    os.remove(noise)
    return directory


def copy_db(source, destination):
    """A copy of the database in source, as an NSS directory spec."""
    shutil.copytree(source, destination)
    return f"sql:{destination}"


# Fixtures: test modules that need them import these two names.


@pytest.fixture(scope="session")
def pristine_password_db(tmp_path_factory):
    return make_password_db(str(tmp_path_factory.mktemp("pristine") / "db"))


@pytest.fixture
def password_db(pristine_password_db, tmp_path):
    """A copy of the password database for this test alone ("sql:<dir>")."""
    return copy_db(pristine_password_db, str(tmp_path / "db"))
