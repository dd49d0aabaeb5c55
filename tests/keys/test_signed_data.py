"""SignedData over certificates, reached through the exported constructor."""

import gc
import hashlib
import re

import pytest
from cryptography.hazmat.primitives.serialization import Encoding

import helpers
import pkwrap
from keys import _capi as c
from keys._capi import NULL, algorithm_identifier, seq, tlv
from pkwrap.error import NSPRError

pytestmark = pytest.mark.usefixtures("nss")

SHA256_RSA = "1.2.840.113549.1.1.11"


def der_of(cert):
    return cert.public_bytes(Encoding.DER)


def hex_lines(level, data):
    return [(level, line) for line in pkwrap.data_to_hex(data, 16)]


@pytest.fixture(params=["rsa_cert", "ec_cert", "pss_cert"])
def cert(request):
    return request.getfixturevalue(request.param)


def test_fields_match_cryptography(cert):
    der = der_of(cert)
    sd = c.signed_data(der)
    assert sd.der.data == der
    assert sd.data.data == cert.tbs_certificate_bytes
    assert sd.signature.data == cert.signature
    assert sd.algorithm.id_oid.data == c.oid_content(cert.signature_algorithm_oid.dotted_string)
    assert pkwrap.oid_dotted_decimal(sd.algorithm.id_oid) == \
        "OID." + cert.signature_algorithm_oid.dotted_string
    # The certificate's signature AlgorithmIdentifier, parameters as encoded.
    _, content, _ = c.read_tlv(der)
    _, params = c.split_algorithm_identifier(c.children(content)[1])
    assert sd.algorithm.parameters.data == (params or b"")


def test_signature_lengths(rsa_cert, ec_cert):
    assert len(c.signed_data(der_of(rsa_cert)).signature) == 256
    ec_signature = c.signed_data(der_of(ec_cert)).signature.data
    assert len(ec_signature) == len(ec_cert.signature)
    assert ec_signature[0] == 0x30 and 8 <= len(ec_signature) <= 72  # ECDSA-Sig-Value


def test_format_lines(cert):
    der = der_of(cert)
    sd = c.signed_data(der)
    for level in (0, 2):
        assert sd.format_lines(level) == [
            (level, "Signature Algorithm:"),
            *sd.algorithm.format_lines(level + 1),
            (level, "Signature:"),
            *hex_lines(level + 1, cert.signature),
            (level, "Fingerprint (MD5):"),
            *hex_lines(level + 1, hashlib.md5(der).digest()),
            (level, "Fingerprint (SHA1):"),
            *hex_lines(level + 1, hashlib.sha1(der).digest()),
        ]
    assert str(sd) == sd.format() == pkwrap.indented_format(sd.format_lines())
    assert sd.format(1, 2) == pkwrap.indented_format(sd.format_lines(1), 2)


def test_format_lines_uses_the_algorithms_own_rendering(rsa_cert):
    lines = c.signed_data(der_of(rsa_cert)).format_lines()
    assert lines[:2] == [(0, "Signature Algorithm:"),
                         (1, "Algorithm:", "PKCS #1 SHA-256 With RSA Encryption")]
    assert lines[2] == (0, "Signature:")


def signed(signature_bits):
    """A minimal signed envelope whose signature BIT STRING is signature_bits."""
    return seq(seq(tlv(0x02, b"\x01")), algorithm_identifier(SHA256_RSA, NULL), tlv(0x03, signature_bits))


@pytest.mark.parametrize(
    "bit_string, octets",
    [
        (b"\x00" + bytes(range(256)), 256),      # 2048 bits
        (b"\x04" + b"\xab" * 127 + b"\xa0", 128),  # 1020 bits: the partial octet counts
        (b"\x07\x80", 1),                        # 1 bit
        (b"\x00", 0),                            # empty
    ],
)
def test_signature_bits_round_up_to_octets(bit_string, octets):
    sd = c.signed_data(signed(bit_string))
    assert len(sd.signature) == octets
    assert sd.signature.data == bit_string[1:]
    assert sd.data.data == seq(tlv(0x02, b"\x01"))


@pytest.mark.parametrize(
    "der",
    [b"garbage", b"", b"\x30\x00", b"\x30\x03\x02\x01\x01", b"\x04\x02ab"],
    ids=["garbage", "empty", "empty SEQUENCE", "one element", "not a SEQUENCE"],
)
def test_undecodable_input(der):
    with pytest.raises(NSPRError, match="cannot decode DER encoded signed data$") as info:
        c.signed_data(der)
    assert info.value.error_message == "cannot decode DER encoded signed data"
    assert info.value.errno < 0


def test_mutated_certificates_decode_or_fail_cleanly(rsa_cert):
    der = der_of(rsa_cert)
    mutated = [der[:n] for n in range(0, len(der), 3)]
    mutated += [der[:i] + bytes([der[i] ^ (1 << bit)]) + der[i + 1:]
                for i in range(0, len(der), 2) for bit in (0, 3, 7)]
    decoded = 0
    for data in mutated:
        try:
            sd = c.signed_data(data)
        except NSPRError as e:
            assert e.error_message == "cannot decode DER encoded signed data"
            continue
        decoded += 1
        assert sd.der.data == data
        assert str(sd).startswith("Signature Algorithm:\n")
    assert 0 < decoded < len(mutated)


def test_traversal_visits_every_member(rsa_cert):
    sd = c.signed_data(der_of(rsa_cert))
    referents = {id(r) for r in gc.get_referents(sd)}
    assert {id(sd.der), id(sd.data), id(sd.algorithm), id(sd.signature)} <= referents
    alg = sd.algorithm
    assert {id(alg.id_oid), id(alg.parameters)} <= {id(r) for r in gc.get_referents(alg)}


def test_subclass_instances_with_cycles_are_collected():
    class Sub(pkwrap.SignedData):
        pass

    class SubAlg(pkwrap.AlgorithmID):
        pass

    for cls in (Sub, SubAlg):
        obj = cls()
        obj.me = obj
        gc.collect()
        del obj
        assert gc.collect() >= 1


def test_empty_object_from_python_is_uninitialized():
    for obj in (pkwrap.SignedData(), pkwrap.SignedData(b"ignored", level=1)):
        for use in (lambda: obj.der, lambda: obj.data, lambda: obj.algorithm,
                    lambda: obj.signature, obj.format_lines, obj.format, lambda: str(obj)):
            with pytest.raises(ValueError,
                               match=f"^{re.escape('pkwrap.pkwrap.SignedData is uninitialized')}$"):
                use()


@helpers.needs_leak_loops
def test_no_growth_over_many_objects(rsa_cert):
    """Python-side allocations stay flat over constructions, renderings and failures."""
    der = der_of(rsa_cert)

    def work():
        sd = c.signed_data(der)
        sd.format_lines()
        try:
            c.signed_data(der[:-1])
        except NSPRError:
            pass
        c.algorithm_id("1.2.840.113549.1.5.13", b"\x30\x00").format_lines()

    helpers.assert_no_leak(work)


@pytest.mark.parametrize(
    "make",
    [lambda: c.algorithm_id("1.2.840.113549.1.12.1.3", c.octet_string(bytes(4000))),
     lambda: c.signed_data(signed(b"\x00" + bytes(4000)))],
    ids=["AlgorithmID", "SignedData"],
)
def test_c_heap_is_released(make):
    """The NSS copy and arena live on the C heap, outside tracemalloc's view."""
    if c.c_heap_in_use() is None:
        pytest.skip("the C heap is not glibc's malloc here")
    for _ in range(20):
        make()
    before = c.c_heap_in_use()
    for _ in range(1000):
        make()
    # 1000 lost copies would be 4 MB or more.
    assert c.c_heap_in_use() - before < 1_000_000
