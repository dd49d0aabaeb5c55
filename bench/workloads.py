"""Benchmark workloads: each times one pkwrap path against the stdlib doing the same job.

A workload is a name and a setup function.  The setup builds its inputs
once and returns two zero-argument callables, (ours, reference); ``same``
says whether their results agree, and the runner checks it before timing,
so a workload that computes something different never reports a ratio.

To add workloads, append ``Workload`` entries to ``WORKLOADS`` here, or put
a ``WORKLOADS`` list in a module ``bench/workloads_<topic>.py``: the runner
collects every such list.
"""

from __future__ import annotations

import base64
import operator
import os
import ssl
import tempfile
from dataclasses import dataclass
from typing import Any, Callable

import pkwrap

Pair = tuple[Callable[[], Any], Callable[[], Any]]


@dataclass(frozen=True)
class Workload:
    name: str
    setup: Callable[[], Pair]
    same: Callable[[Any, Any], bool] = operator.eq


SIZES = {"32B": 32, "64B": 64, "1KiB": 1024, "64KiB": 64 * 1024, "1MiB": 1024 * 1024}


def octets(size: int) -> bytes:
    # Random octets: none of the timed paths branch on their values.
    return os.urandom(size)


def secitem_data_equals(ours: Any, reference: Any) -> bool:
    return ours.data == reference


# ---------------------------------------------------------------- hex


def hex_render(size: int) -> Callable[[], Pair]:
    def setup() -> Pair:
        data = octets(size)
        return (lambda: pkwrap.data_to_hex(data)), (lambda: data.hex(":"))
    return setup


def hex_parse(size: int) -> Callable[[], Pair]:
    def setup() -> Pair:
        # blanks: the one separator both parsers accept
        text = octets(size).hex(" ")
        return (lambda: pkwrap.read_hex(text)), (lambda: bytes.fromhex(text))
    return setup


# ---------------------------------------------------------------- base64 and PEM


def pem_text(data: bytes) -> str:
    body = base64.b64encode(data).decode()
    lines = [body[i:i + 64] for i in range(0, len(body), 64)]
    return "\n".join([ssl.PEM_HEADER, *lines, ssl.PEM_FOOTER]) + "\n"


def base64_decode(size: int) -> Callable[[], Pair]:
    def setup() -> Pair:
        text = base64.b64encode(octets(size)).decode()
        return (lambda: pkwrap.base64_to_binary(text)), (lambda: base64.b64decode(text))
    return setup


def pem_decode(size: int) -> Callable[[], Pair]:
    def setup() -> Pair:
        text = pem_text(octets(size))
        return (lambda: pkwrap.SecItem(text, ascii=True)), (lambda: ssl.PEM_cert_to_DER_cert(text))
    return setup


_temp_dirs: list[tempfile.TemporaryDirectory] = []


def pem_file(size: int) -> Callable[[], Pair]:
    def setup() -> Pair:
        tmp = tempfile.TemporaryDirectory(prefix="pkwrap-bench-")
        _temp_dirs.append(tmp)  # removed when the process ends
        path = os.path.join(tmp.name, "cert.pem")
        with open(path, "w") as f:
            f.write(pem_text(octets(size)))

        def reference() -> bytes:
            with open(path) as f:
                return ssl.PEM_cert_to_DER_cert(f.read())
        return (lambda: pkwrap.read_der_from_file(path, True)), reference
    return setup


# ---------------------------------------------------------------- SecItem foundation


def secitem_construct(size: int) -> Callable[[], Pair]:
    def setup() -> Pair:
        data = octets(size)
        # bytes(data) would hand back data itself; through a view it copies,
        # as SecItem does.
        view = memoryview(data)
        return (lambda: pkwrap.SecItem(data)), (lambda: bytes(view))
    return setup


def secitem_to_base64(size: int) -> Callable[[], Pair]:
    def setup() -> Pair:
        data = octets(size)
        item = pkwrap.SecItem(data)
        return item.to_base64, (lambda: base64.encodebytes(data))
    return setup


def same_base64(ours: list[str], reference: bytes) -> bool:
    return "".join(ours) == reference.decode().replace("\n", "")


WORKLOADS: list[Workload] = [
    *(Workload(f"data_to_hex/{s}", hex_render(SIZES[s])) for s in ("32B", "64KiB")),
    *(Workload(f"read_hex/{s}", hex_parse(SIZES[s])) for s in ("32B", "64KiB")),
    *(Workload(f"base64_to_binary/{s}", base64_decode(SIZES[s]), secitem_data_equals)
      for s in ("32B", "64KiB")),
    *(Workload(f"pem_secitem/{s}", pem_decode(SIZES[s]), secitem_data_equals)
      for s in ("1KiB", "64KiB")),
    *(Workload(f"pem_read_der_from_file/{s}", pem_file(SIZES[s]), secitem_data_equals)
      for s in ("1KiB", "64KiB")),
    *(Workload(f"secitem_new/{s}", secitem_construct(SIZES[s]), secitem_data_equals)
      for s in ("64B", "1MiB")),
    *(Workload(f"to_base64/{s}", secitem_to_base64(SIZES[s]), same_base64) for s in ("64B", "1MiB")),
]
