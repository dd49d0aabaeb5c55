"""A second PKCS #11 token beside NSS's own: Debian's softhsm2.

One token is initialised by softhsm2-util in a token directory of its own
and softhsm's module is added with modutil to an NSS database whose key
token has a password, so that both tokens need a login.  softhsm finds its
token directory through the configuration file that SOFTHSM2_CONF names:
the per-test fixture sets it in this process's environment, from where
helpers.run_python (python_env) and helpers.tool_env hand it on to the
interpreters and tools a test starts.

Like the password databases, the pristine set is built once per session
and every test gets a copy (PIN changes and token objects stay its own).
"""

import glob
import os
import re
import shutil
import subprocess
from dataclasses import dataclass

import pytest

from helpers import tool_env
from pk11.password_db import PASSWORD, make_password_db

# Not ASCII: PKCS #11 labels are UTF-8, and NSS's own tokens never show it.
LABEL = "pkwrap jeton \u00e9tranger"
PIN = "user-pin-1234"
SO_PIN = "so-pin-5678"
MODULE_NAME = "softhsm"

# Debian installs the module under the multiarch directory, with a link in
# /usr/lib/softhsm.
LIBRARY_PATTERNS = ["/usr/lib/softhsm/libsofthsm2.so", "/usr/lib/*/softhsm/libsofthsm2.so",
                    "/usr/local/lib/softhsm/libsofthsm2.so"]
NOT_INSTALLED = "softhsm2 is not installed (apt-get install softhsm2; scripts/dev.sh installs it)"


def softhsm_library():
    """The path of libsofthsm2.so, or None."""
    for pattern in LIBRARY_PATTERNS:
        found = sorted(glob.glob(pattern))
        if found:
            return found[0]
    return None


@dataclass(frozen=True)
class SoftHSMSet:
    """An NSS database with softhsm's module, and softhsm's own files."""

    directory: str   # holds db/, tokens/ and softhsm2.conf
    db: str          # "sql:<directory>/db"
    conf: str        # the file SOFTHSM2_CONF must name
    # (slot description, token name) of every slot, as `modutil -list` prints them
    listing: tuple

    def slot_description(self, token_name):
        """The slot description modutil shows for the token called token_name."""
        slots = [slot for slot, token in self.listing if token == token_name]
        assert len(slots) == 1, f"modutil lists {token_name!r} {len(slots)} times: {self.listing}"
        return slots[0]


def write_conf(directory):
    conf = os.path.join(directory, "softhsm2.conf")
    with open(conf, "w") as f:
        f.write(f"directories.tokendir = {os.path.join(directory, 'tokens')}\n"
                "objectstore.backend = file\n"
                "log.level = ERROR\n")
    return conf


def run_tool(args, conf):
    # softhsm2-util and modutil both load softhsm, which reads SOFTHSM2_CONF.
    return subprocess.run(args, check=True, capture_output=True, encoding="utf-8",
                          stdin=subprocess.DEVNULL, env={**tool_env(), "SOFTHSM2_CONF": conf})


def modutil_listing(db, conf):
    """(slot, token) pairs of `modutil -list`: each "slot:" line and the
    "token:" line after it, with NSS's own tokens first."""
    out = run_tool(["modutil", "-list", "-dbdir", db], conf).stdout
    pairs = re.findall(r"^\s*slot: ?(.*)\n\s*token: ?(.*)$", out, re.MULTILINE)
    return tuple((slot.rstrip(), token.rstrip()) for slot, token in pairs), out


def make_softhsm_set(directory, library):
    os.makedirs(os.path.join(directory, "tokens"))
    conf = write_conf(directory)
    run_tool(["softhsm2-util", "--init-token", "--free", "--label", LABEL, "--pin", PIN,
              "--so-pin", SO_PIN], conf)
    db_dir = make_password_db(os.path.join(directory, "db"))
    db = f"sql:{db_dir}"
    run_tool(["modutil", "-dbdir", db, "-add", MODULE_NAME, "-libfile", library, "-force"], conf)
    listing, text = modutil_listing(db, conf)
    # The fixture is only any use if NSS really loads the module and sees the token.
    assert any(token == LABEL and slot.startswith("SoftHSM slot")
               for slot, token in listing), text
    return SoftHSMSet(directory, db, conf, listing)


def copy_set(pristine, directory):
    """A copy of pristine in directory; the configuration names the copied tokens."""
    shutil.copytree(pristine.directory, directory)
    return SoftHSMSet(directory, f"sql:{os.path.join(directory, 'db')}", write_conf(directory),
                      pristine.listing)


# Fixtures: test modules that need them import these two names.


@pytest.fixture(scope="session")
def pristine_softhsm(tmp_path_factory):
    library = softhsm_library()
    if library is None or shutil.which("softhsm2-util") is None:
        pytest.skip(NOT_INSTALLED)
    return make_softhsm_set(str(tmp_path_factory.mktemp("softhsm") / "set"), library)


@pytest.fixture
def softhsm(pristine_softhsm, tmp_path, monkeypatch):
    """A copy of the softhsm set for this test alone, with SOFTHSM2_CONF
    naming it for every process the test starts."""
    own = copy_set(pristine_softhsm, str(tmp_path / "softhsm"))
    monkeypatch.setenv("SOFTHSM2_CONF", own.conf)
    return own


__all__ = ["LABEL", "PASSWORD", "PIN", "SO_PIN", "SoftHSMSet", "pristine_softhsm", "softhsm"]
