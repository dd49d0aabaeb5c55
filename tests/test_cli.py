"""python -m pkwrap."""

import subprocess
import sys

import pkwrap


def run_cli(*args):
    return subprocess.run([sys.executable, "-P", "-m", "pkwrap", *args], capture_output=True, text=True)


def test_version():
    result = run_cli("version")
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [f"pkwrap {pkwrap.__version__}", f"NSS {pkwrap.nss_get_version()}"]


def test_help_lists_commands():
    result = run_cli("--help")
    assert result.returncode == 0
    assert "version" in result.stdout


def test_unknown_command_fails():
    result = run_cli("frobnicate")
    assert result.returncode == 2
    assert "invalid choice" in result.stderr
