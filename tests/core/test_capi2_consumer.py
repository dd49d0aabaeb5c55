"""A sibling module on the version-2 C interface (pkwrap_capi2.h) alone.

pkwrap._capi2_consumer (tests/native/capi2_consumer.c) is written as a TLS
module would be: in C, against the headers pkwrap.get_include() names,
linked with Python and NSS only, reaching pkwrap through
PyCapsule_Import("pkwrap.pkwrap._C_API_V2").  It hands pkwrap's objects to
NSS and NSS's back, enters pkwrap's NSS hold around its NSS calls, passes
pin arguments that pkwrap's password callback answers, and raises pkwrap's
errors.  Whatever shuts NSS down runs in a fresh interpreter.
"""

import ctypes
import hashlib
import importlib
import os
import shutil
import subprocess

import pytest
from cryptography import x509
from cryptography.hazmat.primitives.serialization import Encoding

import helpers
import pkwrap
from pkwrap import error
from pkwrap.error import NSPRError

try:
    consumer = importlib.import_module("pkwrap._capi2_consumer")
except ImportError as exc:
    pytest.skip(f"{helpers.TESTING_ABSENT} ({exc})", allow_module_level=True)

pytestmark = pytest.mark.usefixtures("nss")

STALE = "{} belongs to an NSS session that has been shut down"


@pytest.fixture(scope="module")
def der():
    return helpers.make_certificate(names=(("CN", "sibling"), ("O", "Siblings"))).public_bytes(
        Encoding.DER)


@pytest.fixture(scope="module")
def slot():
    return pkwrap.get_internal_slot()


# ---------------------------------------------------------------------------
# The table


def test_built_from_the_installed_header_without_linking_pkwrap():
    assert os.path.isfile(os.path.join(pkwrap.get_include(), "pkwrap", "pkwrap_capi2.h"))
    readelf = shutil.which("readelf")
    if readelf is None:
        pytest.skip("needs readelf")
    dynamic = subprocess.run([readelf, "-d", consumer.__file__], capture_output=True, text=True,
                             check=True, env=helpers.tool_env()).stdout
    needed = [line.split("[")[1].rstrip("]") for line in dynamic.splitlines() if "(NEEDED)" in line]
    assert "libnss3.so" in needed
    assert not [lib for lib in needed if "pkwrap" in lib or lib.startswith(("error.", "_testing."))]


def test_capsule_is_found_by_its_qualified_name():
    capsule = pkwrap.pkwrap._C_API_V2
    get_name = ctypes.pythonapi.PyCapsule_GetName
    get_name.restype, get_name.argtypes = ctypes.c_char_p, [ctypes.py_object]
    assert get_name(capsule) == b"pkwrap.pkwrap._C_API_V2"
    # the table the consumer imported at start-up, every member filled
    assert consumer.import_capi2() is True
    version, size, built, empty = consumer.layout()
    assert (version, size, built, empty) == (2, consumer.sizeof_table(), size, 0)
    assert consumer.table_objects() == (
        pkwrap.Certificate, pkwrap.PrivateKey, pkwrap.PublicKey, pkwrap.PK11Slot,
        pkwrap.PK11SymKey, pkwrap.SecItem, pkwrap.CertVerifyLog, NSPRError)


@pytest.mark.parametrize("version, size_delta", [(1, 0), (2, -8), (1, -8)],
                         ids=["older-version", "smaller-table", "both"])
def test_an_older_table_is_refused_at_import(monkeypatch, version, size_delta):
    size = consumer.sizeof_table()
    monkeypatch.setattr(pkwrap.pkwrap, "_C_API_V2", consumer.fake_table(version, size + size_delta))
    with pytest.raises(ImportError) as raised:
        consumer.import_capi2()
    assert str(raised.value) == (
        f"pkwrap.pkwrap's C interface is version {version} ({size + size_delta} octets); "
        f"this module was built for version 2 ({size} octets)")


def test_a_newer_larger_table_is_taken(monkeypatch):
    # members are only appended: a consumer built against this header runs
    # on a later module
    size = consumer.sizeof_table()
    monkeypatch.setattr(pkwrap.pkwrap, "_C_API_V2", consumer.fake_table(3, size + 64))
    assert consumer.import_capi2() is False  # the fake, not the module's own


# ---------------------------------------------------------------------------
# pkwrap's objects to NSS and back


def test_certificate_to_nss_and_back(der):
    cert = pkwrap.Certificate(der)
    got_der, common_name, again = consumer.certificate_round_trip(cert)
    assert (got_der, common_name) == (der, "sibling")
    assert x509.load_der_x509_certificate(got_der).subject.rfc4514_string() == "O=Siblings,CN=sibling"
    # a new object on the consumer's own reference: the same NSS certificate
    assert type(again) is pkwrap.Certificate and again.der_data == der
    assert consumer.pointer("Certificate", again) == consumer.pointer("Certificate", cert)
    del cert
    assert str(again.subject) == "O=Siblings,CN=sibling"


def test_slot_both_ways(slot):
    assert consumer.slot_info(slot) == (slot.token_name, True)
    ours = consumer.internal_slot()
    assert type(ours) is pkwrap.PK11Slot
    assert (ours.token_name, ours.is_internal()) == (slot.token_name, True)
    assert consumer.pointer("PK11Slot", ours) == consumer.pointer("PK11Slot", slot)


def test_key_pairs_both_ways(slot):
    # made by pkwrap, used by the consumer's NSS calls
    public, private = slot.generate_key_pair(
        pkwrap.CKM_RSA_PKCS_KEY_PAIR_GEN, pkwrap.RSAGenParams(key_size=2048), False, False)
    assert consumer.sign_and_verify(private, public, b"data") == (pkwrap.rsaKey, 2048, True)
    # made by the consumer, read by pkwrap
    public2, private2 = consumer.generate_key_pair(slot)
    assert (type(public2), type(private2)) == (pkwrap.PublicKey, pkwrap.PrivateKey)
    assert (public2.key_type, public2.key_size) == (pkwrap.ecKey, 256)
    assert consumer.sign_and_verify(private2, public2, b"data")[2] is True
    # a signature does not verify under another pair's public key
    assert consumer.sign_and_verify(private2, public, b"data")[2] is False


def test_symmetric_keys_both_ways(slot):
    key = slot.key_gen(pkwrap.CKM_AES_KEY_GEN, None, 32)
    assert consumer.sym_key_info(key) == (pkwrap.CKM_AES_KEY_GEN, 32, key.key_data)
    ours = consumer.generate_sym_key(slot, 16)
    assert type(ours) is pkwrap.PK11SymKey
    assert (ours.key_length, len(ours.key_data)) == (16, 16)
    assert consumer.sym_key_info(ours)[1:] == (16, ours.key_data)


def test_a_key_taken_again_keeps_the_password_pkwrap_attached(slot):
    alg = pkwrap.create_pbev2_algorithm_id()
    key = slot.pbe_key_gen(alg, "pass phrase")
    expected = alg.get_pbe_crypto_mechanism(key)
    again = consumer.sym_key_reference(key)
    assert again.key_data == key.key_data
    del again
    # the user data of the original (its password) is untouched
    mechanism, param = alg.get_pbe_crypto_mechanism(key)
    assert (mechanism, param.data) == (expected[0], expected[1].data)


def test_verify_log_filled_by_nss(der):
    # self-signed and untrusted: NSS logs why, as for pkwrap's own call
    cert = pkwrap.Certificate(der)
    verified, log = consumer.verify_with_log(cert)
    assert verified is False and type(log) is pkwrap.CertVerifyLog
    with pytest.raises(error.CertVerifyError) as raised:
        cert.verify_with_log(pkwrap.get_default_certdb(), True, pkwrap.certificateUsageSSLServer,
                             None)
    nodes = [(node.error, node.depth, node.certificate.der_data) for node in log]
    assert nodes and nodes == [(node.error, node.depth, node.certificate.der_data)
                               for node in raised.value.log]
    assert nodes[0][2] == der


def test_secitem_copy():
    source = bytearray(b"\x06\x09" + bytes.fromhex("608648016503040201"))
    item = consumer.secitem(source[2:], 6)  # the algorithm OID kind
    source[:] = bytes(len(source))
    assert (type(item), item.data, str(item)) == (
        pkwrap.SecItem, bytes.fromhex("608648016503040201"), "SHA-256")


KINDS = ["Certificate", "PrivateKey", "PublicKey", "PK11Slot", "PK11SymKey", "CertVerifyLog"]


@pytest.mark.parametrize("kind", KINDS)
def test_accessors_refuse_other_types(kind):
    with pytest.raises(TypeError, match=rf"^must be pkwrap\.pkwrap\.{kind}, not pkwrap\.pkwrap\.SecItem$"):
        consumer.pointer(kind, pkwrap.SecItem(b"x"))


@pytest.mark.parametrize("kind", ["Certificate", "PrivateKey", "PublicKey", "PK11Slot"])
def test_accessors_refuse_empty_objects(kind):
    cls = getattr(pkwrap, kind)
    with pytest.raises(ValueError, match=rf"^pkwrap\.pkwrap\.{kind} is uninitialized$"):
        consumer.pointer(kind, cls.__new__(cls))


def test_accessors_take_subclasses(der):
    class MyCertificate(pkwrap.Certificate):
        pass

    assert consumer.pointer("Certificate", MyCertificate(der)) != 0


# ---------------------------------------------------------------------------
# Stale objects and generations


def test_every_object_is_refused_after_shutdown():
    result = helpers.run_python(
        """
        import sys
        sys.path.insert(0, sys.argv[1])
        import pkwrap, pkwrap._capi2_consumer as consumer
        from cryptography.hazmat.primitives.serialization import Encoding
        import helpers
        pkwrap.nss_init_nodb()
        slot = pkwrap.get_internal_slot()
        public, private = consumer.generate_key_pair(slot)
        objects = {
            "Certificate": pkwrap.Certificate(
                helpers.make_certificate(serial=1).public_bytes(Encoding.DER)),
            "PrivateKey": private, "PublicKey": public, "PK11Slot": slot,
            "PK11SymKey": slot.key_gen(pkwrap.CKM_AES_KEY_GEN, None, 16),
            "CertVerifyLog": consumer.verify_with_log(
                pkwrap.Certificate(helpers.make_certificate(serial=2).public_bytes(Encoding.DER)))[1],
        }
        before = {kind: consumer.pointer(kind, obj) != 0 for kind, obj in objects.items()}
        generation = consumer.generation()
        consumer.require_alive(slot, generation)
        try:
            pkwrap.nss_shutdown()  # busy: the objects are alive
        except pkwrap.error.NSPRError as e:
            print("busy" if "SEC_ERROR_BUSY" in str(e) else e)
        for kind, obj in objects.items():
            try:
                consumer.pointer(kind, obj)
            except ValueError as e:
                print(kind, before[kind], e)
        for call in (lambda: consumer.require_alive(slot, generation), consumer.require_nss):
            try:
                call()
            except Exception as e:
                print(type(e).__name__, e)
        print(consumer.alive(generation), consumer.alive(consumer.generation()),
              consumer.generation() > generation)
        """,
        os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
    )
    assert result.returncode == 0, result.stderr
    busy, *lines = result.stdout.splitlines()
    assert busy == "busy"
    assert lines[:len(KINDS)] == [f"{kind} True " + STALE.format(f"pkwrap.pkwrap.{kind}")
                                  for kind in KINDS]
    assert lines[len(KINDS)] == "ValueError " + STALE.format("pkwrap.pkwrap.PK11Slot")
    assert lines[len(KINDS) + 1].startswith("NSPRError (SEC_ERROR_NOT_INITIALIZED)")
    assert lines[len(KINDS) + 2:] == ["False False True"]


# ---------------------------------------------------------------------------
# The NSS hold and the GIL


def test_the_hold_keeps_shutdown_out():
    result = helpers.run_python(
        """
        import threading, pkwrap, pkwrap._capi2_consumer as consumer
        pkwrap.nss_init_nodb()
        # from inside the hold, on the holding thread: refused
        try:
            consumer.call_holding(pkwrap.nss_shutdown)
        except RuntimeError as e:
            print(e)
        print(pkwrap.nss_is_initialized())

        # from another thread: it waits until the holder leaves
        entered, release, order = threading.Event(), threading.Event(), []
        def hold():
            entered.set()
            release.wait()
            order.append("holder left")
        holder = threading.Thread(target=consumer.call_holding, args=(hold,))
        holder.start()
        entered.wait()
        def shut_down():
            pkwrap.nss_shutdown()
            order.append("shut down")
        stopper = threading.Thread(target=shut_down)
        stopper.start()
        stopper.join(0.5)
        print("waiting" if stopper.is_alive() else "not waiting")
        release.set()
        holder.join()
        stopper.join()
        print(order, pkwrap.nss_is_initialized())
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "NSS cannot be initialised or shut down from inside an NSS call",
        "True",
        "waiting",
        "['holder left', 'shut down'] False",
    ]


def test_gil_given_up_and_taken_back_around_nss():
    data = os.urandom(1000)
    calls = []
    assert consumer.digest_without_gil(data, lambda: calls.append(1)) == \
        hashlib.sha256(data).digest()
    assert calls == [1]
    with pytest.raises(ZeroDivisionError):
        consumer.digest_without_gil(data, lambda: 1 / 0)


# ---------------------------------------------------------------------------
# The password callback


@pytest.mark.parametrize("user_data, pin_args", [
    (None, ()), ((), ()), (("a", 2), ("a", 2)),
])
def test_pin_args_are_tuples(user_data, pin_args):
    got = consumer.new_pin_args() if user_data is None else consumer.new_pin_args(user_data)
    assert type(got) is tuple and got == pin_args


def test_pin_args_refuse_what_is_not_a_tuple():
    class Items(tuple):
        pass

    assert type(consumer.new_pin_args(Items(("x",)))) is tuple
    with pytest.raises(TypeError, match="^user data must be a tuple, not list$"):
        consumer.new_pin_args(["x"])


def test_password_protected_key_found_through_the_callback(cert_db, nss_password):
    result = helpers.run_python(
        """
        import sys, pkwrap, pkwrap._capi2_consumer as consumer
        from pkwrap.error import NSPRError
        calls = []
        def callback(slot, retry, *user_data):
            calls.append((slot.token_name, retry, user_data))
            return None if user_data[0] == "refuse" else sys.argv[2]
        pkwrap.set_password_callback(callback)
        pkwrap.nss_init(sys.argv[1])
        cert = pkwrap.find_cert_from_nickname("server")
        try:
            consumer.find_key(cert, "refuse")
        except NSPRError as e:
            print("refused:", e.error_message)
        key = consumer.find_key(cert, "user", 7)
        print(type(key).__name__, calls)
        public = cert.subject_public_key_info.public_key
        print(consumer.sign_and_verify(key, public, b"signed")[2])
        """,
        cert_db.name, nss_password,
    )
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0] == "refused: no key found"
    assert lines[1] == ("PrivateKey [('NSS Certificate DB', False, ('refuse',)), "
                        "('NSS Certificate DB', False, ('user', 7))]")
    assert lines[2] == "True"


# ---------------------------------------------------------------------------
# Errors


@pytest.mark.parametrize("through_code", [True, False], ids=["set_error_from_code",
                                                             "set_error_from_nspr"])
@pytest.mark.parametrize("message", [None, "while talking TLS"])
def test_errors_are_pkwrap_errors(through_code, message):
    code = -8192 + 4  # SEC_ERROR_BAD_DATA
    with pytest.raises(NSPRError) as raised:
        consumer.raise_error(code, message, through_code)
    name, text = error.lookup_error(code)
    assert (raised.value.errno, raised.value.error_name, raised.value.error_desc) == (code, name, text)
    assert raised.value.error_message == message


@pytest.mark.parametrize("code", [-8192, -8192 + 4, -8192 + 13, -5981])
def test_error_names_and_texts_from_the_error_module(code):
    assert consumer.error_info(code) == error.lookup_error(code)


def test_unknown_error_code():
    with pytest.raises(KeyError):
        error.lookup_error(12345)
    assert consumer.error_info(12345) == ("UNKNOWN_ERROR", "Unknown error code")
