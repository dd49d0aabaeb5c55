"""Drives pkwrap.ssl's end of a test (nss_side.py) in an interpreter of
its own: ``nss_client`` for a client's connections, ``NssServer`` for a
server serving a number of them."""

import json
import subprocess
import sys
from pathlib import Path

import helpers

NSS_SIDE = Path(__file__).parent / "nss_side.py"
NSS_SIDE_TIMEOUT = 120


def _parse(output: str, stderr: str, setup_may_fail: bool = False):
    lines = [line for line in output.splitlines() if line.startswith("{")]
    assert lines, f"pkwrap.ssl's end printed no result:\n{output}\n{stderr}"
    document = json.loads(lines[-1])
    if setup_may_fail:
        return document
    assert "setup_error" not in document, document.get("setup_error")
    return document["results"]


def nss_client(config: dict, setup_may_fail: bool = False):
    """pkwrap.ssl as the client: the connections config lists, described;
    with setup_may_fail, the whole document (a "setup_error" with its
    "error", or the "results")."""
    proc = subprocess.run([sys.executable, NSS_SIDE, json.dumps({"role": "client", **config})],
                          capture_output=True, text=True, timeout=NSS_SIDE_TIMEOUT,
                          env=helpers.python_env())
    assert proc.returncode == 0, proc.stderr
    return _parse(proc.stdout, proc.stderr, setup_may_fail)


class NssServer:
    """pkwrap.ssl as the server, serving config["accept"] connections;
    ``results`` once it is left (its end has then exited)."""

    def __init__(self, config: dict):
        self.config = {"role": "server", **config}
        self.results: list | None = None
        self.port = 0

    def __enter__(self):
        self._process = subprocess.Popen(
            [sys.executable, NSS_SIDE, json.dumps(self.config)], stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, text=True, env=helpers.python_env())
        line = self._process.stdout.readline()
        if not line.startswith("PORT "):
            rest, stderr = self._process.communicate(timeout=NSS_SIDE_TIMEOUT)
            raise AssertionError(f"pkwrap.ssl's server did not start: {line}{rest}{stderr}")
        self.port = int(line.split()[1])
        return self

    def __exit__(self, *exc):
        if exc[0] is not None:
            # The test failed before making every connection the server waits for.
            self._process.kill()
        try:
            output, stderr = self._process.communicate(timeout=NSS_SIDE_TIMEOUT)
        except subprocess.TimeoutExpired:
            self._process.kill()
            output, stderr = self._process.communicate()
        if exc[0] is None:
            self.results = _parse(output, stderr)
