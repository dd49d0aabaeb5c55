"""Base64 and PEM decoding, and whole files read by path or file object."""

import base64
import datetime
import io
import ssl

import pytest
from cryptography import x509
from cryptography.hazmat.primitives import serialization
from helpers import make_certificate
from items._leak import assert_no_leak

import pkwrap
from pkwrap import SecItem, base64_to_binary, read_der_from_file

BAD_FILE = "^Bad file, must be pathname or file like object with read\\(\\) method$"


@pytest.fixture(scope="module")
def cert():
    """A self-signed certificate: (DER, PEM text) as cryptography writes them."""
    now = datetime.datetime.now(datetime.timezone.utc)
    c = make_certificate(names=(("CN", "hex test"),), serial=x509.random_serial_number(),
                         not_before=now, not_after=now + datetime.timedelta(days=1))
    return c.public_bytes(serialization.Encoding.DER), c.public_bytes(serialization.Encoding.PEM).decode()


@pytest.fixture
def files(tmp_path, cert):
    der, pem = cert
    (tmp_path / "cert.der").write_bytes(der)
    (tmp_path / "cert.pem").write_text(pem)
    (tmp_path / "cert.b64").write_text(base64.b64encode(der).decode())
    return tmp_path


def assert_same_certificate(item, der):
    """The item holds der, and cryptography reads it as the same certificate."""
    assert isinstance(item, SecItem) and item.type == 0
    assert item.data == der
    parsed = x509.load_der_x509_certificate(item.data)
    assert parsed == x509.load_der_x509_certificate(der)
    assert parsed.subject.rfc4514_string() == "CN=hex test"


# ---------------------------------------------------------------- base64_to_binary


def armoured(body, eol="\n", label="CERTIFICATE"):
    return f"-----BEGIN {label}-----{eol}{body}{eol}-----END {label}-----{eol}"


@pytest.mark.parametrize(
    "make",
    [
        lambda b: b,
        lambda b: armoured(b),
        lambda b: armoured(b, "\r\n"),
        lambda b: armoured(b, "\r"),  # CR only: the body starts after the CR
        lambda b: "junk before\n" + armoured(b) + "junk after",
        lambda b: armoured(b, label="WHATEVER LABEL"),
        lambda b: armoured("\n".join(b[i:i + 64] for i in range(0, len(b), 64))),
    ],
)
def test_base64_to_binary(nss, cert, make):
    der, _ = cert
    assert_same_certificate(base64_to_binary(make(base64.b64encode(der).decode())), der)


def test_base64_to_binary_pem_matches_stdlib(nss, cert):
    der, pem = cert
    assert base64_to_binary(pem).data == ssl.PEM_cert_to_DER_cert(pem) == der
    assert base64_to_binary(text=pem) == SecItem(pem, ascii=True)


@pytest.mark.parametrize(
    "text, exc, message",
    [
        ("-----BEGIN CERTIFICATE-----QUJD-----END CERTIFICATE-----", ValueError,
         "^no line ending after PEM BEGIN$"),
        ("-----BEGIN CERTIFICATE-----\nQUJD\n", ValueError, "^no PEM END found$"),
        # the END marker is only looked for after the BEGIN line
        ("-----END X-----\n-----BEGIN X-----\nQUJD\n", ValueError, "^no PEM END found$"),
        ("Q", pkwrap.error.NSPRError, "Could not base64 decode"),
        ("", pkwrap.error.NSPRError, "Could not base64 decode"),
        ("QUJD\x00RUZH", ValueError, "null"),  # never cut at the NUL
        (b"QUJD", TypeError, None),
        (None, TypeError, None),
    ],
)
def test_base64_to_binary_errors(nss, text, exc, message):
    with pytest.raises(exc, match=message):
        base64_to_binary(text)


# ---------------------------------------------------------------- read_der_from_file


class RecordingOpen:
    """Stands in for io.open and remembers what it opened."""

    def __init__(self, real, fail_read=False):
        self.real, self.fail_read, self.opened = real, fail_read, []

    def __call__(self, path, mode):
        f = self.real(path, mode)
        self.opened.append((mode, f))
        if self.fail_read:
            def read():
                raise OSError("read failed")
            f.read = read
        return f


def test_read_by_path_closes_file(nss, files, cert, monkeypatch):
    der, _ = cert
    recorder = RecordingOpen(io.open)
    monkeypatch.setattr(io, "open", recorder)
    assert_same_certificate(read_der_from_file(str(files / "cert.der")), der)
    assert_same_certificate(read_der_from_file(str(files / "cert.pem"), True), der)
    assert [mode for mode, _ in recorder.opened] == ["rb", "rb"]
    assert all(f.closed for _, f in recorder.opened)


def test_read_by_path_closes_file_when_read_fails(files, monkeypatch):
    recorder = RecordingOpen(io.open, fail_read=True)
    monkeypatch.setattr(io, "open", recorder)
    with pytest.raises(OSError, match="^read failed$"):
        read_der_from_file(str(files / "cert.der"))
    (_, f), = recorder.opened
    assert f.closed


@pytest.mark.parametrize("name, ascii", [("cert.der", False), ("cert.pem", True), ("cert.b64", True)])
def test_read_forms(nss, files, cert, name, ascii):
    der, _ = cert
    path = files / name
    assert_same_certificate(read_der_from_file(str(path), ascii), der)
    assert_same_certificate(read_der_from_file(file=str(path), ascii=ascii), der)
    with open(path, "rb") as f:
        assert_same_certificate(read_der_from_file(f, ascii), der)
        assert not f.closed  # the caller's file stays open
    assert_same_certificate(read_der_from_file(io.BytesIO(path.read_bytes()), ascii), der)


def test_armour_is_ignored_without_ascii(files, cert):
    _, pem = cert
    assert read_der_from_file(str(files / "cert.pem")).data == pem.encode()


def test_pem_with_crlf_and_surrounding_text(nss, cert):
    der, pem = cert
    text = ("Certificate:\r\n    something\r\n" + pem.replace("\n", "\r\n") + "trailer\r\n").encode()
    assert_same_certificate(read_der_from_file(io.BytesIO(text), ascii=True), der)


def test_empty_file(tmp_path):
    (tmp_path / "empty").write_bytes(b"")
    item = read_der_from_file(str(tmp_path / "empty"))
    assert item.data == b"" and len(item) == 0


def test_text_file_object_names_str(files):
    with open(files / "cert.pem") as f:
        with pytest.raises(TypeError, match="^expected file contents to be bytes, not str$"):
            read_der_from_file(f)


class ReadGives:
    def __init__(self, value):
        self.value = value

    def read(self):
        return self.value


class NotCallableRead:
    read = b"data"


class ReadRaises:
    @property
    def read(self):
        raise RuntimeError("property failed")


@pytest.mark.parametrize(
    "file, exc, message",
    [
        (5, TypeError, BAD_FILE),
        (None, TypeError, BAD_FILE),
        (b"/etc/hostname", TypeError, BAD_FILE),  # only a str is a path
        (NotCallableRead(), TypeError, BAD_FILE),
        (ReadRaises(), RuntimeError, "^property failed$"),  # not an AttributeError: kept
        (ReadGives(bytearray(b"ab")), TypeError,
         "^expected file contents to be bytes, not bytearray$"),
        (ReadGives(None), TypeError, "^expected file contents to be bytes, not NoneType$"),
        ("/nonexistent/pkwrap/file", FileNotFoundError, None),
    ],
)
def test_read_errors(file, exc, message):
    with pytest.raises(exc, match=message):
        read_der_from_file(file)


def test_read_bytes_subclass(nss):
    class Octets(bytes):
        pass

    assert read_der_from_file(ReadGives(Octets(b"\x30\x00"))).data == b"\x30\x00"
    assert read_der_from_file(ReadGives(Octets(b"QUJD")), True).data == b"ABC"


def test_ascii_contents_with_nul_are_refused(nss, cert):
    _, pem = cert
    # a NUL must not silently end the text (which would hide everything after it)
    for contents in (b"QUJD\x00RUZH", pem.encode() + b"\x00", b"QUJD\x00"):
        with pytest.raises(ValueError, match="null"):
            read_der_from_file(io.BytesIO(contents), True)
    # without ascii the octets are taken as they are
    assert read_der_from_file(io.BytesIO(b"a\x00b")).data == b"a\x00b"


@pytest.mark.parametrize(
    "contents, message",
    [
        (b"-----BEGIN CERTIFICATE-----", "^no line ending after PEM BEGIN$"),
        (b"-----BEGIN CERTIFICATE-----\nQUJD\n", "^no PEM END found$"),
    ],
)
def test_read_ascii_armour_errors(contents, message):
    with pytest.raises(ValueError, match=message):
        read_der_from_file(io.BytesIO(contents), ascii=True)


def test_read_ascii_bad_base64(nss):
    with pytest.raises(pkwrap.error.NSPRError, match="Could not base64 decode"):
        read_der_from_file(io.BytesIO(b"Q"), ascii=True)


@pytest.mark.parametrize(
    "decode",
    [
        base64_to_binary,
        lambda text: SecItem(text, ascii=True),
        lambda text: read_der_from_file(io.BytesIO(text.encode()), True),
    ],
)
@pytest.mark.parametrize("text", ["A", "Q===", "QUJDR", "*"])
def test_undecodable_text_has_an_error_code(nss, decode, text):
    # NSS sets no code of its own here: the error names bad data, and never
    # a stale code left behind by an earlier failure
    with pytest.raises(pkwrap.error.NSPRError, match="Could not base64 decode") as info:
        decode(text)
    assert info.value.error_name == "SEC_ERROR_BAD_DATA"
    with pytest.raises(pkwrap.error.NSPRError) as other:
        base64_to_binary("")
    assert other.value.error_name == "SEC_ERROR_INVALID_ARGS"
    with pytest.raises(pkwrap.error.NSPRError) as info:
        decode(text)
    assert info.value.error_name == "SEC_ERROR_BAD_DATA"


@pytest.mark.parametrize(
    "fn, args, raises",
    [
        (base64_to_binary, ("QUJD",), None),
        (base64_to_binary, ("A",), pkwrap.error.NSPRError),
        (base64_to_binary, ("-----BEGIN X-----\nQUJD\n",), ValueError),
        (read_der_from_file, (ReadGives(b"\x30\x00"),), None),
        (read_der_from_file, (ReadGives(None),), TypeError),
        (read_der_from_file, (ReadGives(b"QUJD\x00"), True), ValueError),
        (read_der_from_file, (NotCallableRead(),), TypeError),
    ],
)
def test_no_leak(nss, fn, args, raises):
    assert_no_leak(fn, *args, raises=raises)
