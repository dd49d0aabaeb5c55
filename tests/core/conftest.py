"""Fixtures for the tests of the ground floor and the module's assembly."""

import shutil
import subprocess
import sysconfig
from pathlib import Path

import pytest

SRC = Path(__file__).resolve().parents[2] / "src"


@pytest.fixture(scope="session")
def cxx():
    """Compiles C++ against the source tree's headers, Python's and NSS's.

    cxx(source_path, *extra_args) returns the CompletedProcess; skips when
    there is no compiler or pkg-config.
    """
    compiler, pkg_config = shutil.which("c++"), shutil.which("pkg-config")
    if compiler is None or pkg_config is None:
        pytest.skip("needs a C++ compiler and pkg-config")
    nss_flags = subprocess.run([pkg_config, "--cflags", "nss", "nspr"], capture_output=True,
                               text=True, check=True).stdout.split()

    def compile_(source, *extra):
        return subprocess.run(
            [compiler, "-std=c++20", "-Wall", "-Wextra", f"-I{SRC}",
             f"-I{sysconfig.get_paths()['include']}", *nss_flags, str(source), *extra],
            capture_output=True, text=True,
        )

    return compile_
