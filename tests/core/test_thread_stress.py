"""Sixteen threads on shared objects (thread_stress.py), each scenario in a
fresh interpreter: with the GIL off on the free-threaded build, and with it
elsewhere.  PKWRAP_STRESS_SECONDS sets how long each runs (default 2)."""

import os
import subprocess
import sys

import pytest

from helpers import python_env
from pk11.password_db import PASSWORD, password_db, pristine_password_db  # noqa: F401

HARNESS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "thread_stress.py")
SECONDS = float(os.environ.get("PKWRAP_STRESS_SECONDS", "2"))


def stress(scenario, *args):
    proc = subprocess.run([sys.executable, "-P", HARNESS, scenario, str(SECONDS), *args],
                          capture_output=True, text=True, env=python_env(),
                          timeout=SECONDS + 120)
    assert (proc.returncode, proc.stderr) == (0, ""), proc.stdout
    return proc.stdout


@pytest.mark.parametrize("scenario", ["certificate", "reinit", "dn", "secitem", "extensions",
                                      "digest", "shutdown"])
def test_threads_on_shared_objects(scenario):
    stress(scenario)


def test_password_callbacks_replaced_while_called(password_db):
    # each call reaches its own thread's callback, and NSS does ask
    out = stress("password", password_db, PASSWORD)
    assert int(out.split("password callbacks: ")[1].split()[0]) > 0
