"""Helpers shared by the test modules (importable as ``helpers``)."""

import os
import subprocess
import sys
import textwrap
from dataclasses import dataclass


@dataclass
class Result:
    returncode: int
    stdout: str
    stderr: str


def run_python(snippet: str, *args: str, timeout: float = 120) -> Result:
    """Runs a Python snippet in a fresh interpreter with this one's environment.

    -P keeps the current directory (perhaps the source tree) off sys.path.
    """
    proc = subprocess.run(
        [sys.executable, "-P", "-c", textwrap.dedent(snippet), *args],
        capture_output=True,
        text=True,
        timeout=timeout,
        env=os.environ.copy(),
    )
    return Result(proc.returncode, proc.stdout, proc.stderr)
