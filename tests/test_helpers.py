"""The shared fixtures and helpers themselves: the databases hold what
shared_fixtures.py says, and the leak check catches leaks."""

import ctypes
import datetime
import subprocess
import sys

import pytest
from cryptography import x509
from cryptography.x509.oid import ExtendedKeyUsageOID, ExtensionOID

import helpers
import pkwrap

NS_CERT_TYPE = x509.ObjectIdentifier("2.16.840.1.113730.1.1")


def listed_nicknames(db):
    lines = db.certutil("-L").splitlines()
    return {line.rsplit(None, 1)[0]: line.rsplit(None, 1)[1] for line in lines[4:] if line.strip()}


@pytest.mark.parametrize("which", ["cert_db", "nopw_db"])
def test_databases_list_their_certificates_and_keys(which, request):
    db = request.getfixturevalue(which)
    nicknames = listed_nicknames(db)
    assert nicknames["ca"] == "CTu,Cu,Cu"
    assert nicknames["server"] == nicknames["expired"] == "u,u,u"
    keys = db.certutil("-K")
    assert all(f"NSS Certificate DB:{n}" in keys for n in ("ca", "server", "expired"))
    # the chain verifies for a TLS server; the expired leaf does not
    assert "certificate is valid" in db.certutil("-V", "-n", "server", "-u", "V")
    with pytest.raises(RuntimeError, match="expired"):
        db.certutil("-V", "-n", "expired", "-u", "V")


def test_password_is_required(cert_db, nopw_db, tmp_path):
    wrong = tmp_path / "wrong.txt"
    wrong.write_text("not the password\n")
    proc = subprocess.run(["certutil", "-K", "-d", cert_db.name, "-f", wrong], capture_output=True)
    assert proc.returncode != 0
    # no password at all: the keys list without one
    proc = subprocess.run(["certutil", "-K", "-d", nopw_db.name], capture_output=True,
                          stdin=subprocess.DEVNULL)
    assert proc.returncode == 0 and b"server" in proc.stdout


def test_openssl_certificates_are_in_the_password_db(cert_db, openssl_certs):
    nicknames = listed_nicknames(cert_db)
    assert set(openssl_certs) <= set(nicknames)
    for name, cert in openssl_certs.items():
        assert cert_db.certs[name] == cert.der
        listed = subprocess.run(["certutil", "-L", "-d", cert_db.name, "-n", name, "-r"],
                                capture_output=True, check=True).stdout
        assert listed == cert.der


def test_certificates_carry_their_extensions(cert_db, openssl_certs):
    certs = {name: x509.load_der_x509_certificate(der) for name, der in cert_db.certs.items()}
    ca, server = certs["ca"], certs["server"]
    usage = ca.extensions.get_extension_for_class(x509.KeyUsage)
    assert usage.critical and usage.value.key_cert_sign and usage.value.crl_sign
    assert ca.extensions.get_extension_for_class(x509.BasicConstraints).value.ca

    assert server.issuer == ca.subject and server.serial_number == 1001
    san = server.extensions.get_extension_for_class(x509.SubjectAlternativeName).value
    assert san.get_values_for_type(x509.DNSName) == ["www.example.com", "example.com"]
    assert [str(a) for a in san.get_values_for_type(x509.IPAddress)] == ["192.0.2.1", "2001:db8::1"]
    assert san.get_values_for_type(x509.RFC822Name) == ["admin@example.com"]
    assert list(server.extensions.get_extension_for_class(x509.ExtendedKeyUsage).value) == [
        ExtendedKeyUsageOID.SERVER_AUTH, ExtendedKeyUsageOID.CLIENT_AUTH]
    assert server.extensions.get_extension_for_oid(NS_CERT_TYPE)

    now = datetime.datetime.now(datetime.timezone.utc)
    assert certs["expired"].not_valid_after_utc < now < server.not_valid_after_utc

    def ext(name, oid):
        return certs[name].extensions.get_extension_for_oid(oid).value

    assert ext("openssl-ca", ExtensionOID.BASIC_CONSTRAINTS).path_length == 1
    keyid_only = ext("aki-keyid", ExtensionOID.AUTHORITY_KEY_IDENTIFIER)
    full = ext("aki-full", ExtensionOID.AUTHORITY_KEY_IDENTIFIER)
    assert keyid_only.key_identifier and keyid_only.authority_cert_issuer is None
    assert full.key_identifier == keyid_only.key_identifier
    assert full.authority_cert_serial_number == 1 and full.authority_cert_issuer
    plain, with_reasons, relative = ext("crldp", ExtensionOID.CRL_DISTRIBUTION_POINTS)
    assert plain.full_name == [x509.UniformResourceIdentifier("http://crl.example.com/ca.crl")]
    assert len(with_reasons.full_name) == 2 and with_reasons.crl_issuer
    assert with_reasons.reasons == {x509.ReasonFlags.key_compromise, x509.ReasonFlags.ca_compromise,
                                    x509.ReasonFlags.superseded}
    assert relative.relative_name.rfc4514_string() == "CN=Relative DP"
    assert {d.access_method._name for d in ext("aia", ExtensionOID.AUTHORITY_INFORMATION_ACCESS)} == {
        "OCSP", "caIssuers"}
    assert certs["v1"].version == x509.Version.v1 and not certs["v1"].extensions


def test_pkwrap_opens_the_database(cert_db):
    result = helpers.run_python("""
        import sys, pkwrap
        pkwrap.nss_init(sys.argv[1])
        pkwrap.nss_shutdown()
        print("ok")
    """, cert_db.name)
    assert result.returncode == 0 and result.stdout == "ok\n", result.stderr


def test_copy_is_independent(cert_db, tmp_path):
    copy = cert_db.copy(tmp_path / "copy")
    copy.certutil("-D", "-n", "v1")
    assert "v1" not in listed_nicknames(copy)
    assert "v1" in listed_nicknames(cert_db)


@pytest.mark.parametrize("n, octets", [(0, "00"), (127, "7f"), (128, "8180"), (256, "820100"),
                                       (2**24, "8401000000")])
def test_der_length(n, octets):
    assert helpers.der_length(n).hex() == octets
    assert helpers.der_tlv(0x04, b"\0" * n)[:1 + len(octets) // 2] == b"\x04" + bytes.fromhex(octets)


def test_capsule_slot_reads_the_c_interface():
    build_line_tuple = helpers.capsule_slot(
        pkwrap.pkwrap._C_API, 13, ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.c_int, ctypes.c_char_p,
                                                    ctypes.py_object))
    assert build_line_tuple(1, b"Label", "value") == (1, "Label:", "value")
    # An empty slot is refused rather than called: a table of null pointers.
    table = (ctypes.c_void_p * 2)()
    new_capsule = ctypes.pythonapi["PyCapsule_New"]  # a private function object
    new_capsule.restype = ctypes.py_object
    new_capsule.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]
    capsule = new_capsule(ctypes.addressof(table), b"_C_API", None)
    with pytest.raises(AssertionError, match="slot 1 is empty"):
        helpers.capsule_slot(capsule, 1)


# --------------------------------------------------------------------------
# assert_no_leak

kept = []


def _keep_one_object():
    kept.append(object())


def _incref_one_object():
    # the object lives on with nothing pointing to it: the smallest leak
    ctypes.pythonapi.Py_IncRef(ctypes.py_object(object()))


@helpers.needs_leak_loops
@pytest.mark.parametrize("leak", [_keep_one_object, _incref_one_object])
@pytest.mark.parametrize("rounds", [50, 500])
def test_leak_check_catches_one_object_a_call(leak, rounds):
    # on the build with the GIL and on the free-threaded one, whose objects
    # and allocator differ
    with pytest.raises(AssertionError, match="memory.* grew"):
        helpers.assert_no_leak(leak, rounds=rounds)


@helpers.needs_leak_loops
def test_leak_check_catches_a_leaked_reference():
    # Py_IncRef leaks a count and no memory
    item, calls = pkwrap.SecItem(b"x"), []

    def incref(obj):
        ctypes.pythonapi.Py_IncRef(ctypes.py_object(obj))
        calls.append(None)

    with pytest.raises(AssertionError, match=r"references to argument 0 \(SecItem\) grew"):
        helpers.assert_no_leak(incref, item)
    for _ in calls:  # give them back, or the leak sanitizer reports the item
        ctypes.pythonapi.Py_DecRef(ctypes.py_object(item))


@helpers.needs_leak_loops
def test_leak_check_on_error_paths():
    def fail(data):
        raise ValueError(data)

    helpers.assert_no_leak(fail, b"data", raises=ValueError)

    def fail_and_keep(data):
        kept.append(data)
        raise ValueError(data)

    # not a constant: the free-threaded build makes those immortal
    with pytest.raises(AssertionError, match="references to argument 0"):
        helpers.assert_no_leak(fail_and_keep, bytearray(b"data"), raises=ValueError)
    with pytest.raises(AssertionError, match="did not raise ValueError"):
        helpers.assert_no_leak(len, b"data", raises=ValueError)


def test_leak_check_passes_clean_calls(nss):
    item = pkwrap.SecItem(b"\x30\x03\x02\x01\x05")
    helpers.assert_no_leak(pkwrap.SecItem, b"abc")
    helpers.assert_no_leak(str, item)
    helpers.assert_no_leak(item.to_base64, pem_type="DATA")


def test_testing_module_skips_when_absent(monkeypatch):
    monkeypatch.setitem(sys.modules, "pkwrap._testing", None)  # as in a build without it
    with pytest.raises(pytest.skip.Exception, match="PKWRAP_TESTING=ON"):
        helpers.testing_module()
