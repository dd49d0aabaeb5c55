"""python -m pkwrap."""

import base64
import datetime
import os
import re
import subprocess
import sys

import pytest

import helpers
from cryptography import x509
from cryptography.hazmat.primitives import serialization
from helpers import der_length, make_certificate

import pkwrap
from pkwrap import _dump


def run_cli(*args, **kwargs):
    if "stdout" not in kwargs:
        kwargs["capture_output"] = True
    kwargs.setdefault("env", helpers.python_env())
    return subprocess.run([sys.executable, "-P", "-m", "pkwrap", *args], text=True, timeout=120,
                          **kwargs)


def test_version():
    result = run_cli("version")
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [f"pkwrap {pkwrap.__version__}", f"NSS {pkwrap.nss_get_version()}"]


COMMANDS = [["dump"], ["show"], ["verify"], ["list"], ["pkcs12"], ["db", "create"], ["add"],
            ["trust"], ["delete"], ["crl", "import"], ["crl", "list"]]


def test_help_lists_commands():
    result = run_cli("--help")
    assert result.returncode == 0
    listed = set(re.findall(r"^    (\w+)", result.stdout, re.M))
    assert {"version", *(command[0] for command in COMMANDS)} <= listed
    assert "130 interrupted" in result.stdout


@pytest.mark.parametrize("command", COMMANDS, ids=" ".join)
def test_every_command_has_help_with_an_example(command):
    result = run_cli(*command, "--help")
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout.startswith(f"usage: python -m pkwrap {' '.join(command)} ")
    example = result.stdout.split("example:\n", 1)[1]
    assert example.lstrip().startswith(f"pkwrap {' '.join(command)}")


def test_unknown_command_fails():
    result = run_cli("frobnicate")
    assert result.returncode == 2
    assert "invalid choice" in result.stderr


@pytest.fixture(scope="module")
def cert():
    return make_certificate(
        names=(("CN", "dump.example"), ("C", "US")),
        serial=4242,
        not_before=datetime.datetime(2020, 1, 2, 3, 4, 5),
        not_after=datetime.datetime(2030, 1, 2, 3, 4, 5),
        extensions=((x509.SubjectAlternativeName([x509.DNSName("dump.example")]), False),),
    )


def run_dump(path, stdin=None):
    return run_cli("dump", str(path), input=stdin)


def check_certificate_dump(out):
    lines = out.splitlines()
    assert lines[0] == "SEQUENCE (3 elements)"
    assert lines[1] == "    SEQUENCE (8 elements)"
    assert "        INTEGER: 4242" in lines
    assert any(line.strip() == "UTCTime: Thu Jan 02 03:04:05 2020 UTC" for line in lines)
    assert any(line.strip().startswith("UTF8String:") and line.endswith("dump.example") for line in lines)
    assert any(line.strip().startswith("PrintableString:") and line.endswith(" US") for line in lines)
    assert "                OBJECT IDENTIFIER: X9.62 elliptic curve public key" in lines
    # the signature and the extension value hold DER of their own
    signature = lines.index("    BIT STRING, encapsulates")
    assert lines[signature + 1:signature + 2] == ["        SEQUENCE (2 elements)"]
    assert all(line.startswith("            INTEGER: ") for line in lines[signature + 2:])
    assert "                    OCTET STRING, encapsulates" in lines
    assert any(line.strip() == "[2]: " + b"dump.example".hex(":") for line in lines)


@pytest.mark.parametrize("encoding", ["der", "pem", "base64"])
def test_dump_certificate(cert, tmp_path, encoding):
    der = cert.public_bytes(serialization.Encoding.DER)
    data = {
        "der": der,
        "pem": b"leading words\n" + cert.public_bytes(serialization.Encoding.PEM),
        "base64": base64.encodebytes(der),
    }[encoding]
    path = tmp_path / f"cert.{encoding}"
    path.write_bytes(data)
    result = run_dump(path)
    assert result.returncode == 0, result.stderr
    check_certificate_dump(result.stdout)


def test_dump_stdin(cert):
    pem = cert.public_bytes(serialization.Encoding.PEM).decode()
    result = run_dump("-", stdin=pem)
    assert result.returncode == 0, result.stderr
    check_certificate_dump(result.stdout)


@pytest.mark.parametrize(
    "data",
    [b"this is plain text, not DER\n", b"\x30\x84\xff\xff\xff\xff\x02\x01", b"", b"\x30\x03\x02\x01"],
)
def test_dump_rejects_non_der(tmp_path, data):
    path = tmp_path / "junk.bin"
    path.write_bytes(data)
    result = run_dump(path)
    assert result.returncode == 1
    assert result.stdout == ""
    assert len(result.stderr.splitlines()) == 1
    assert result.stderr.startswith(f"pkwrap dump: {path}: ")
    assert "Traceback" not in result.stderr


def test_dump_missing_file(tmp_path):
    result = run_dump(tmp_path / "absent.der")
    assert result.returncode == 1
    assert result.stderr.strip() == f"pkwrap dump: {tmp_path / 'absent.der'}: No such file or directory"


def check_one_line_error(result, status, pattern):
    assert result.returncode == status
    assert "Traceback" not in result.stderr
    assert re.fullmatch(pattern, result.stderr.splitlines()[-1]), result.stderr


@pytest.fixture
def null_der(tmp_path):
    path = tmp_path / "null.der"
    path.write_bytes(b"\x05\x00")
    return path


@pytest.mark.parametrize(
    "args",
    [
        ["dump", "--indent", "-5", "{file}"],
        ["dump", "--indent", "99999999999", "{file}"],
        ["dump", "--indent", "101", "{file}"],
        ["dump", "--indent", "four", "{file}"],
        ["dump", "--indent"],
        ["dump"],
        ["dump", "{file}", "{file}"],
        ["version", "extra"],
        [],
    ],
)
def test_bad_arguments_are_usage_errors(args, null_der):
    result = run_cli(*(a.format(file=null_der) for a in args))
    check_one_line_error(result, 2, r"python -m pkwrap( dump)?: error: .+")
    assert result.stdout == ""


@pytest.mark.parametrize("indent", ["0", "100"])
def test_indent_range_ends(indent, cert, tmp_path):
    path = tmp_path / "cert.der"
    path.write_bytes(cert.public_bytes(serialization.Encoding.DER))
    result = run_cli("dump", "--indent", indent, str(path))
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines()[1] == " " * int(indent) + "SEQUENCE (8 elements)"


def test_dump_with_standard_input_closed():
    result = run_cli("dump", "-", preexec_fn=lambda: os.close(0))
    check_one_line_error(result, 1, r"pkwrap dump: -: standard input is closed")


def test_output_that_cannot_be_written(null_der):
    result = run_cli("dump", str(null_der), preexec_fn=lambda: os.close(1))
    check_one_line_error(result, 1, r"python -m pkwrap: standard output is closed")
    if os.path.exists("/dev/full"):
        with open("/dev/full", "w") as full:
            result = run_cli("dump", str(null_der), stdout=full, stderr=subprocess.PIPE)
        check_one_line_error(result, 1, r"python -m pkwrap: cannot write the output: No space left on device")


def test_reader_going_away_ends_quietly(cert, tmp_path):
    path = tmp_path / "many.der"
    path.write_bytes(cert.public_bytes(serialization.Encoding.DER) * 500)  # well past a pipe's buffer
    with subprocess.Popen([sys.executable, "-P", "-m", "pkwrap", "dump", str(path)],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE) as proc:
        assert proc.stdout.readline() == b"SEQUENCE (3 elements)\n"
        proc.stdout.close()
        assert proc.wait(timeout=120) == 1
        assert proc.stderr.read() == b""


def alternating_nest(levels):
    """SEQUENCE and OCTET STRING in turn, levels deep, around a NULL."""
    der = b"\x05\x00"
    for i in range(levels):
        der = (b"\x04" if i % 2 else b"\x30") + der_length(len(der)) + der
    return der


@pytest.mark.parametrize("levels", [100, _dump.MAX_DEPTH])  # even: an OCTET STRING outermost
def test_dump_reads_each_element_a_few_times(monkeypatch, levels):
    # Deciding whether an OCTET STRING encapsulates DER once walked its
    # subtree again at every level: exponential (or quadratic) in the
    # nesting.  The check, the count of members, the decision and the
    # layout read each element once each.
    der = alternating_nest(levels)
    reads = []
    element_end = _dump._element_end

    def counting(data, pos, limit):
        reads.append(pos)
        return element_end(data, pos, limit)

    monkeypatch.setattr(_dump, "_element_end", counting)
    lines = list(_dump.dump(der))
    assert len(set(reads)) == levels + 1
    assert len(reads) <= 4 * (levels + 1)
    assert [line[0] for line in lines] == list(range(levels + 1))
    assert lines[:2] == [(0, "OCTET STRING, encapsulates"), (1, "SEQUENCE (1 element)")]
    assert lines[-2:] == [(levels - 1, "SEQUENCE (1 element)"), (levels, "NULL:", "(null)")]


@pytest.mark.parametrize(
    "levels, status",
    [(150, 0), (_dump.MAX_DEPTH, 0), (_dump.MAX_DEPTH + 1, 1), (340, 1)],
)
def test_dump_nesting_depth(levels, status, tmp_path):
    # The depth runs on through encapsulated content.
    path = tmp_path / "nested.der"
    path.write_bytes(alternating_nest(levels))
    result = run_dump(path)
    if status == 0:
        assert result.returncode == 0, result.stderr
        assert len(result.stdout.splitlines()) == levels + 1
    else:
        check_one_line_error(result, 1, rf"pkwrap dump: {re.escape(str(path))}: "
                                        r"not a DER, PEM or base64 ASN.1 object \(nesting too deep\)")


def peak_memory(*args) -> tuple[int, int]:
    """(exit status, peak resident memory in octets) of one command, its
    output thrown away."""
    proc = subprocess.Popen([sys.executable, "-P", "-m", "pkwrap", *map(str, args)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            env=helpers.python_env())
    _, status, usage = os.wait4(proc.pid, 0)
    return os.waitstatus_to_exitcode(status), usage.ru_maxrss * 1024


@pytest.mark.skipif(any(v in os.environ for v in helpers.SANITIZER_VARIABLES),
                    reason="a sanitizer's quarantine keeps freed memory resident")
@pytest.mark.parametrize("command", ["dump", "show"])
@pytest.mark.parametrize("element", [b"\x00\x00", b"\x04\x10" + bytes(16)],
                         ids=["empty elements", "octet strings"])
def test_memory_stays_bounded_whatever_the_input(tmp_path, command, element):
    # Lines used to be collected before the first was written: some 200
    # octets of memory per octet of input.
    sizes = (250_000, 2_500_000)
    peaks = []
    for size in sizes:
        path = tmp_path / f"{size}.der"
        path.write_bytes(element * (size // len(element)))
        status, peak = peak_memory(command, path)
        assert status == 0
        peaks.append(peak)
    # the mapped input is resident, and show copies it to try it as a CRL
    assert peaks[1] - peaks[0] < 4 * (sizes[1] - sizes[0])
