"""Fixtures for the tests of the ground floor and the module's assembly:
compiling C++ against the source tree, for compile-time checks and small
probe extensions that drive core code directly."""

import os
import shutil
import subprocess
import sysconfig
from pathlib import Path

import pytest

import helpers

SRC = Path(__file__).resolve().parents[2] / "src"


@pytest.fixture(scope="session")
def cxx():
    """cxx(*args) runs the C++ compiler with the source tree's, Python's and
    NSS's include paths and returns the CompletedProcess; skips when there
    is no compiler or pkg-config."""
    compiler, pkg_config = shutil.which("c++"), shutil.which("pkg-config")
    if compiler is None or pkg_config is None:
        pytest.skip("needs a C++ compiler and pkg-config")
    nss_flags = subprocess.run([pkg_config, "--cflags", "nss", "nspr"], capture_output=True,
                               text=True, check=True).stdout.split()

    # Under the sanitizer run the test process preloads the sanitizer
    # runtimes; the compiler must not inherit them (LeakSanitizer would
    # report the compiler's own allocations and fail it).
    env = helpers.tool_env()

    def compile_(*args):
        return subprocess.run(
            [compiler, "-std=c++20", "-Wall", "-Wextra", "-DPY_SSIZE_T_CLEAN", f"-I{SRC}",
             f"-I{sysconfig.get_paths()['include']}", *nss_flags, *map(str, args)],
            capture_output=True, text=True, env=env,
        )

    return compile_


@pytest.fixture(scope="session")
def build_extension(cxx, tmp_path_factory):
    """build_extension(name, *sources) compiles an extension module named
    name from sources (paths below src/ may be given relative to it),
    linked with NSS, without warnings; returns the path of the shared
    object."""

    def build(name, *sources):
        out = tmp_path_factory.mktemp(name) / (name + sysconfig.get_config_var("EXT_SUFFIX"))
        libs = subprocess.run([shutil.which("pkg-config"), "--libs", "nss", "nspr"],
                              capture_output=True, text=True, check=True).stdout.split()
        paths = [s if Path(s).is_absolute() else SRC / s for s in sources]
        result = cxx(*paths, "-fvisibility=hidden", "-shared", "-fPIC", "-o", out, *libs)
        assert result.returncode == 0 and "warning" not in result.stderr, result.stderr
        return out

    return build

