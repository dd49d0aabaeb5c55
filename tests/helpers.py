"""Helpers shared by the test modules (importable as ``helpers``)."""

import ctypes
import ctypes.util
import datetime
import functools
import importlib
import os
import subprocess
import sys
import textwrap
from dataclasses import dataclass

import pytest

import leakcheck


# From 3.12 on a collection waits for the interpreter's next bytecode, so
# none runs inside a C call that calls no Python code.
needs_collection_inside_c = pytest.mark.skipif(
    sys.version_info >= (3, 12), reason="collections no longer run inside C calls")


def unexpected_keyword(function: str, keyword: str) -> str:
    """The interpreter's TypeError message for an unknown keyword argument
    to a C function with a keyword list: its wording changed in 3.13."""
    if sys.version_info >= (3, 13):
        return f"{function}() got an unexpected keyword argument '{keyword}'"
    return f"'{keyword}' is an invalid keyword argument for {function}()"


@dataclass
class Result:
    returncode: int
    stdout: str
    stderr: str


SANITIZER_VARIABLES = ("LD_PRELOAD", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS")


def tool_env() -> dict:
    """The environment for outside tools (certutil, openssl, the compiler,
    C programs the tests build): without the sanitizer runtimes that a
    sanitizer run preloads, whose leak check at exit would fail the tool."""
    return {k: v for k, v in os.environ.items() if k not in SANITIZER_VARIABLES}


def python_env() -> dict:
    """The environment for a fresh interpreter running pkwrap (snippets, the
    command line): unbuffered, so its output interleaves with what NSS
    writes to the same stream in the order it was written; and under the
    sanitizer run without leak detection.  The snippets shut NSS down while
    objects still hold NSS memory, which then stays allocated on purpose;
    leaks are looked for in the suite's own process.  (LeakSanitizer's
    tracer has also been seen to crash at the exit of such short processes.)
    """
    env = {**os.environ, "PYTHONUNBUFFERED": "1"}
    if "ASAN_OPTIONS" in env:
        env["ASAN_OPTIONS"] += ":detect_leaks=0"
    return env


def run_python(snippet: str, *args: str, timeout: float = 120) -> Result:
    """Runs a Python snippet in a fresh interpreter with this one's environment.

    -P keeps the current directory (perhaps the source tree) off sys.path.
    Unbuffered, the snippet's output interleaves with what NSS writes to the
    same stream in the order it was written.
    """
    env = python_env()
    proc = subprocess.run(
        [sys.executable, "-P", "-c", textwrap.dedent(snippet), *args],
        capture_output=True,
        text=True,
        timeout=timeout,
        env=env,
    )
    return Result(proc.returncode, proc.stdout, proc.stderr)


@functools.cache
def _openssl_req_has_x509v1() -> bool:
    proc = subprocess.run(["openssl", "req", "-help"], capture_output=True, text=True,
                          env=tool_env())
    return "-x509v1" in proc.stdout + proc.stderr


def openssl_v1_certificate(csr, *, key=None, ca=None, ca_key=None) -> list:
    """The openssl command (without -days, -set_serial, -out...) that makes
    a version 1 certificate (no version field, no extensions) of a request:
    self-signed with key, or signed by ca with ca_key.

    Up to OpenSSL 3.1 "x509 -req" makes one when it is given no extension
    file; later ones add key identifiers there and write version 3, and
    make version 1 only through "req -x509v1" with a configuration that
    names no extensions."""
    if _openssl_req_has_x509v1():
        command = ["openssl", "req", "-x509v1", "-config", os.devnull, "-in", csr]
        if key is not None:
            command += ["-key", key]
    else:
        command = ["openssl", "x509", "-req", "-in", csr]
        if key is not None:
            command += ["-signkey", key]
    if ca is not None:
        command += ["-CA", ca, "-CAkey", ca_key]
    return [str(part) for part in command]


def make_certificate(
    names=(("CN", "example"),),
    serial=1,
    not_before=datetime.datetime(2020, 1, 1),
    not_after=datetime.datetime(2030, 1, 1),
    extensions=(),
):
    """A self-signed EC certificate (a cryptography object) for fixtures.

    names are (attribute, value) pairs with attributes as NameOID names
    ("CN", "C", ...); extensions are (extension, critical) pairs.
    """
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.x509.oid import NameOID

    oids = {"CN": NameOID.COMMON_NAME, "C": NameOID.COUNTRY_NAME, "O": NameOID.ORGANIZATION_NAME}
    key = ec.generate_private_key(ec.SECP256R1())
    name = x509.Name([x509.NameAttribute(oids[attr], value) for attr, value in names])
    builder = (
        x509.CertificateBuilder()
        .subject_name(name)
        .issuer_name(name)
        .public_key(key.public_key())
        .serial_number(serial)
        .not_valid_before(not_before)
        .not_valid_after(not_after)
    )
    for extension, critical in extensions:
        builder = builder.add_extension(extension, critical=critical)
    return builder.sign(key, hashes.SHA256())


# --------------------------------------------------------------------------
# The test module

TESTING_ABSENT = (
    "pkwrap._testing is not built: configure with -DPKWRAP_TESTING=ON "
    "(scripts/dev.sh test and asan do)"
)


def testing_module():
    """pkwrap._testing, or a skip (of the calling test module when called at
    import time) in a build without it."""
    try:
        return importlib.import_module("pkwrap._testing")
    except ImportError as exc:
        pytest.skip(f"{TESTING_ABSENT} ({exc})", allow_module_level=True)


# --------------------------------------------------------------------------
# DER

def der_length(n: int) -> bytes:
    """The DER length octets of n (short form below 128, else long form)."""
    if n < 0x80:
        return bytes([n])
    octets = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(octets)]) + octets


def der_tlv(tag: int, content: bytes) -> bytes:
    """One DER element: a one-octet identifier, the length, the content."""
    return bytes([tag]) + der_length(len(content)) + content


# --------------------------------------------------------------------------
# C interfaces through ctypes

def needed_libraries(path) -> list:
    """The shared libraries the object at path names as NEEDED (readelf -d),
    or a skip without readelf."""
    import shutil

    readelf = shutil.which("readelf")
    if readelf is None:
        pytest.skip("needs readelf")
    dynamic = subprocess.run([readelf, "-d", str(path)], capture_output=True, text=True,
                             check=True, env=tool_env()).stdout
    return [line.split("[")[1].rstrip("]") for line in dynamic.splitlines() if "(NEEDED)" in line]


_capsule_get_pointer = ctypes.PYFUNCTYPE(ctypes.c_void_p, ctypes.py_object, ctypes.c_char_p)(
    ("PyCapsule_GetPointer", ctypes.pythonapi)
)


def capsule_table(capsule, name: bytes = b"_C_API"):
    """The pointer table in capsule (pkwrap.pkwrap._C_API, pkwrap.error._C_API),
    indexable by slot; an empty slot reads as None."""
    return ctypes.cast(_capsule_get_pointer(capsule, name), ctypes.POINTER(ctypes.c_void_p))


def capsule_slot(capsule, index: int, functype=None, name: bytes = b"_C_API"):
    """Slot index of the pointer table in capsule as functype, or its address
    without functype; the slot must be filled."""
    address = capsule_table(capsule, name)[index]
    assert address, f"slot {index} is empty"
    return address if functype is None else functype(address)


@functools.cache
def pkwrap_library() -> ctypes.PyDLL:
    """pkwrap.pkwrap's exported C symbols (called with the GIL held)."""
    return ctypes.PyDLL(importlib.import_module("pkwrap.pkwrap").__file__)


@functools.cache
def nss_library() -> ctypes.CDLL:
    """libnss3, the copy pkwrap.pkwrap is linked against."""
    return ctypes.CDLL(ctypes.util.find_library("nss3") or "libnss3.so")


# --------------------------------------------------------------------------
# Leaks

# LeakSanitizer reports at exit what a test leaked (scripts/dev.sh asan).
LEAK_SANITIZER = "detect_leaks=1" in os.environ.get("ASAN_OPTIONS", "")

_SHARED = (None, True, False, Ellipsis, NotImplemented)
_immortal = getattr(sys, "_is_immortal", lambda obj: False)


# The sanitizer run turns the leak loops off (scripts/dev.sh asan): under the
# sanitizers they would cost most of its time, and the growth they look for
# is the leak job's (scripts/leak_check.py), which sees NSS's heap too.
# The operation is still called, so that the sanitizers watch it.
LEAK_LOOPS = not os.environ.get("PKWRAP_NO_LEAK_LOOPS")
needs_leak_loops = pytest.mark.skipif(not LEAK_LOOPS, reason="leak loops off (PKWRAP_NO_LEAK_LOOPS)")


def assert_no_leak(fn, *args, rounds: int = 500, raises=None, **kwargs):
    """Calls fn(*args, **kwargs) in batches of rounds calls and fails if the
    reference count of any argument, or the memory in use, grows in every
    batch (leakcheck.py: more than leakcheck.THRESHOLD octets a call):
    one-time caches grow once, a leak grows each time.

    raises: the exception type each call must raise, to check an error path.

    The memory in use is what tracemalloc sees (Python's allocators, which
    pkwrap uses for its own memory), or under AddressSanitizer the
    sanitizer's own count, which also sees NSS's allocations; tracemalloc
    itself leaks a few records each time it starts, which LeakSanitizer
    would report.
    """
    def call():
        fn(*args, **kwargs)

    if not LEAK_LOOPS:
        leakcheck.repeat(call, raises, 2)
        return
    watched = [
        (label, obj)
        for label, obj in [*((f"argument {i}", a) for i, a in enumerate(args)),
                           *((f"argument {k!r}", v) for k, v in kwargs.items())]
        # the interpreter's shared objects change count with unrelated code,
        # and immortal ones (constants, on the free-threaded build) never do
        if not any(obj is s for s in _SHARED) and not (type(obj) is int and -5 <= obj <= 256)
        and not _immortal(obj)
    ]
    counter = leakcheck.sanitizer_counter() or leakcheck.TRACED
    verdict = leakcheck.measure(call, calls=rounds, raises=raises, counters=[counter],
                                watched=watched)
    assert verdict is None, verdict
