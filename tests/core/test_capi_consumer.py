"""A sibling module built on the exported C interface alone.

pkwrap._capi_consumer (tests/native/capi_consumer.c) is written as an
outside author writes one: in C, against the headers pkwrap.get_include()
names, linked with Python and NSS only.  Through the _C_API capsules it
wraps NSS objects, checks types, builds items and lines and raises; the
tests use what it hands back as any pkwrap object.
"""

import importlib
import os

import pytest
from cryptography import x509
from cryptography.hazmat.primitives.serialization import Encoding
from cryptography.x509.oid import NameOID

import helpers
import pkwrap
from pkwrap.error import NSPRError

try:
    consumer = importlib.import_module("pkwrap._capi_consumer")
except ImportError as exc:
    pytest.skip(f"{helpers.TESTING_ABSENT} ({exc})", allow_module_level=True)

pytestmark = pytest.mark.usefixtures("nss")


@pytest.fixture(scope="module")
def der():
    return helpers.make_certificate(names=(("CN", "consumer"), ("O", "Siblings"))).public_bytes(
        Encoding.DER)


def test_built_from_the_installed_headers_without_linking_pkwrap():
    include = pkwrap.get_include()
    for header in ("pkwrap_capi.h", "nspr_error_capi.h"):
        assert os.path.isfile(os.path.join(include, "pkwrap", header)), header

    needed = helpers.needed_libraries(consumer.__file__)
    assert "libnss3.so" in needed
    assert not [lib for lib in needed if "pkwrap" in lib or lib.startswith(("error.", "_testing."))]


@pytest.mark.parametrize("add_reference", [False, True], ids=["adopts", "own-reference"])
def test_certificate_through_slot_5(der, add_reference):
    cert = consumer.certificate_from_der(der, add_reference)
    assert type(cert) is pkwrap.Certificate
    assert cert.der_data == der
    assert (cert.subject_common_name, str(cert.subject)) == ("consumer", "O=Siblings,CN=consumer")
    assert str(cert) == str(pkwrap.Certificate(der))


def test_private_key_through_slot_6():
    key = consumer.generate_private_key()
    assert type(key) is pkwrap.PrivateKey
    # the key is adopted: each one goes when its object goes
    helpers.assert_no_leak(consumer.generate_private_key, rounds=100)


def test_wrapped_objects_give_their_nss_references_back():
    # A reference too many (or an object never freed) keeps NSS busy at
    # shutdown; one too few crashes or trips the sanitizer.
    result = helpers.run_python(
        """
        import gc, sys
        import pkwrap, pkwrap._capi_consumer as consumer
        pkwrap.nss_init_nodb()
        der = bytes.fromhex(sys.argv[1])
        objects = [consumer.certificate_from_der(der, False),
                   consumer.certificate_from_der(der, True),
                   consumer.generate_private_key()]
        print(*(type(o).__name__ for o in objects))
        del objects
        gc.collect()
        pkwrap.nss_shutdown()
        print("shut down")
        """,
        helpers.make_certificate().public_bytes(Encoding.DER).hex(),
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.split("\n")[:2] == ["Certificate Certificate PrivateKey", "shut down"]


class MySlot(pkwrap.PK11Slot):
    pass


@pytest.mark.parametrize("make, expected", [
    (pkwrap.get_internal_slot, True),
    (MySlot, True),
    (pkwrap.PK11Slot, True),
    (lambda: pkwrap.PK11Slot, False),
    (pkwrap.PrivateKey, False),
    (lambda: pkwrap.SecItem(b"x"), False),
    (lambda: None, False),
], ids=["internal", "subclass", "empty", "the-type", "key", "secitem", "none"])
def test_pk11slot_type_through_slot_0(make, expected):
    assert consumer.is_pk11slot(make()) is expected


NAME = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "Ünïcode"),
                  x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Org")]).public_bytes()
SHA256_OID = bytes.fromhex("608648016503040201")


@pytest.mark.parametrize("data, kind, text", [
    (NAME, consumer.KindDerName, "O=Org,CN=Ünïcode"),
    (NAME, consumer.KindUserData, ":".join(f"{b:02x}" for b in NAME)),
    (NAME, consumer.KindPlain,
     "[[['X520 Common Name', 'Ünïcode']], [['X520 Organization Name', 'Org']]]"),
    (SHA256_OID, consumer.KindAlgorithmOid, "SHA-256"),
], ids=["der-name", "user-data", "plain", "algorithm-oid"])
def test_secitem_through_slot_7(data, kind, text):
    source = bytearray(data)
    item = consumer.make_secitem(source, 3, kind)
    source[:] = bytes(len(source))  # the item holds its own copy
    assert type(item) is pkwrap.SecItem
    assert (item.type, item.data, str(item)) == (3, data, text)


@pytest.mark.parametrize("label, value, level, lines", [
    ("Subject", "x", 1, [(1, "Subject:"), (2, "Value:", "x"), (2, "'x' is of type str")]),
    ("Größe", 5, 0, [(0, "Größe:"), (1, "Value:", "5"), (1, "5 is of type int")]),
    ("Items", [1, "a"], 0,
     [(0, "Items:"), (1, "Value:", "[1, 'a']"), (1, "[1, 'a'] is of type list")]),
])
def test_lines_through_slots_13_14_17(label, value, level, lines):
    assert consumer.record_lines(label, value, level) == lines
    # slot 12 renders them as every pkwrap type's format() does
    assert consumer.format_record(label, value, level) == pkwrap.indented_format(lines)
    assert consumer.format_record(label, value, level=level, indent_len=1) == \
        pkwrap.indented_format(lines, indent_len=1)


def test_format_through_slot_12_reads_format_arguments():
    assert consumer.format_record("Subject", "x", 1) == \
        "    Subject:\n        Value: x\n        'x' is of type str"
    with pytest.raises(TypeError):
        consumer.format_record("Subject", "x", "one")


def test_errors_through_the_error_module():
    with pytest.raises(NSPRError) as raised:
        consumer.certificate_from_der(b"garbage", False)
    with pytest.raises(NSPRError) as same_call:
        pkwrap.Certificate(b"garbage")
    error = raised.value
    # the code NSS left for the thread, and the message with its argument
    assert error.errno == same_call.value.errno and error.error_name.startswith("SEC_ERROR_")
    assert error.error_message == "cannot decode a certificate of 7 octets"
    assert str(error) == f"({error.error_name}) {error.error_desc}: {error.error_message}"
