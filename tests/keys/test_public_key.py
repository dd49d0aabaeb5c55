"""SubjectPublicKeyInfo, PublicKey, RSAPublicKey and DSAPublicKey made on the
C side from keys NSS decoded, cross-checked against the cryptography package."""

import ctypes
import gc
import re
import warnings

import pytest
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import dsa, ec, ed25519, rsa, x25519
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

import helpers
import pkwrap
from pkwrap.error import NSPRError
from keys import _capi as c
from keys._capi import NULL, algorithm_identifier, integer, seq, tlv

pytestmark = pytest.mark.usefixtures("nss")

RSA_ENCRYPTION = "1.2.840.113549.1.1.1"
RSA_PSS = "1.2.840.113549.1.1.10"
MGF1 = "1.2.840.113549.1.1.8"
SHA256 = "2.16.840.1.101.3.4.2.1"


def spki_der(key):
    return key.public_key().public_bytes(Encoding.DER, PublicFormat.SubjectPublicKeyInfo)


def handmade_spki(oid, parameters, key_der):
    return seq(algorithm_identifier(oid, parameters), tlv(0x03, b"\x00" + key_der))


def rsa_spki(n, e, oid=RSA_ENCRYPTION, parameters=NULL):
    return handmade_spki(oid, parameters, seq(integer(n), integer(e)))


def magnitude(value):
    """The unsigned big-endian octets NSS keeps for a key integer."""
    return value.to_bytes(max(1, (value.bit_length() + 7) // 8), "big")


def hex_lines(level, data):
    return [(level, line) for line in pkwrap.data_to_hex(data, 16)]


def integer_lines(level, value):
    data = magnitude(value)
    if len(data) > 8:
        return hex_lines(level, data)
    return [(level, f"{value} ({value:#x})")]


def uninitialized(type_name):
    return pytest.raises(ValueError, match=f"^{re.escape(f'{type_name} is uninitialized')}$")


def dsa_key(key_size):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # cryptography deprecates DSA; NSS still reads it
        return dsa.generate_private_key(key_size)


@pytest.fixture(scope="module")
def rsa_keys():
    return {(bits, e): rsa.generate_private_key(public_exponent=e, key_size=bits)
            for bits, e in ((1024, 65537), (2048, 65537), (2048, 3))}


@pytest.fixture(scope="module")
def dsa_keys():
    return {bits: dsa_key(bits) for bits in (1024, 2048)}


@pytest.fixture(scope="module")
def ec_keys():
    return {curve.name: ec.generate_private_key(curve())
            for curve in (ec.SECP256R1, ec.SECP384R1, ec.SECP521R1)}


# ------------------------------------------------------------------ RSA


@pytest.mark.parametrize("bits, e", [(1024, 65537), (2048, 65537), (2048, 3)])
def test_rsa_key_matches_cryptography(rsa_keys, bits, e):
    numbers = rsa_keys[bits, e].public_key().public_numbers()
    info = c.spki_from_der(spki_der(rsa_keys[bits, e]))
    key = info.public_key
    assert (key.key_type, key.key_type_str) == (pkwrap.rsaKey, "RSA")
    assert int.from_bytes(key.rsa.modulus.data, "big") == numbers.n
    assert len(key.rsa.modulus.data) * 8 == bits
    assert int.from_bytes(key.rsa.exponent.data, "big") == numbers.e == e

    assert key.rsa.format_lines(1) == [
        (1, "Modulus:"), *hex_lines(2, magnitude(numbers.n)),
        (1, "Exponent:"), (2, f"{e} ({e:#x})"),
    ]
    assert key.format_lines() == [(0, "RSA Public Key:"), *key.rsa.format_lines(1)]
    assert info.format_lines(2) == [
        (2, "Public Key Algorithm:"), (3, "Algorithm:", "PKCS #1 RSA Encryption"),
        *key.format_lines(2),
    ]
    assert str(info) == info.format() == pkwrap.indented_format(info.format_lines())


@pytest.mark.parametrize(
    "exponent",
    [3, 0x80000001, (1 << 63) | 1, 0xFFFFFFFFFFFFFFFF, (1 << 64) | 1],
    ids=["small", "top bit of 4 octets", "8 octets, top bit", "8 octets, all ones", "9 octets"],
)
def test_exponents_render_as_unsigned_integers(exponent):
    """NSS drops the sign octet of key integers; the octets are a magnitude."""
    rsa_key = c.spki_from_der(rsa_spki((1 << 1023) | 1, exponent)).public_key.rsa
    assert rsa_key.exponent.data == magnitude(exponent)
    assert rsa_key.format_lines()[-len(integer_lines(1, exponent)) - 1:] == [
        (0, "Exponent:"), *integer_lines(1, exponent)]


def test_rsa_view_from_its_own_constructor():
    keep = []
    modulus, exponent = bytes(range(1, 20)), b"\x01\x00\x01"
    src = c.SECKEYRSAPublicKey(None, c.item(modulus, keep), c.item(exponent, keep))
    view = c.module().RSAPublicKey_new_from_SECKEYRSAPublicKey(ctypes.addressof(src))
    ctypes.memset(keep[0], 0, len(modulus))  # the view holds copies
    assert type(view) is pkwrap.RSAPublicKey
    assert (view.modulus.data, view.exponent.data) == (modulus, exponent)
    assert view.modulus is view.modulus  # the stored items, not new ones


# ------------------------------------------------------------------ DSA


@pytest.mark.parametrize("bits", [1024, 2048])
def test_dsa_key_matches_cryptography(dsa_keys, bits):
    numbers = dsa_keys[bits].public_key().public_numbers()
    p, q, g = numbers.parameter_numbers.p, numbers.parameter_numbers.q, numbers.parameter_numbers.g
    key = c.spki_from_der(spki_der(dsa_keys[bits])).public_key
    assert (key.key_type, key.key_type_str) == (pkwrap.dsaKey, "DSA")
    params = key.dsa.pqg_params
    assert type(params) is pkwrap.KEYPQGParams
    assert [int.from_bytes(x.data, "big") for x in (params.prime, params.subprime, params.base)] == [p, q, g]
    assert int.from_bytes(key.dsa.public_value.data, "big") == numbers.y

    expected = [
        (1, "Prime:"), *integer_lines(2, p),
        (1, "SubPrime:"), *integer_lines(2, q),
        (1, "Base:"), *integer_lines(2, g),
        (1, "Public Value:"), *integer_lines(2, numbers.y),
    ]
    assert key.dsa.format_lines(1) == expected
    assert key.format_lines() == [(0, "DSA Public Key:"), *expected]


def test_dsa_view_from_its_own_constructor():
    keep = []
    src = c.SECKEYDSAPublicKey(c.pqg_params(b"\x17", b"\x0b", b"\x02", keep), c.item(b"\x05", keep))
    view = c.module().DSAPublicKey_new_from_SECKEYDSAPublicKey(ctypes.addressof(src))
    assert view.format_lines() == [
        (0, "Prime:"), (1, "23 (0x17)"), (0, "SubPrime:"), (1, "11 (0xb)"),
        (0, "Base:"), (1, "2 (0x2)"), (0, "Public Value:"), (1, "5 (0x5)"),
    ]
    assert view.pqg_params is view.pqg_params


# ------------------------------------------------------------------ other key types


CURVE_OIDS = {"secp256r1": "1.2.840.10045.3.1.7", "secp384r1": "1.3.132.0.34",
              "secp521r1": "1.3.132.0.35"}


@pytest.mark.parametrize("curve", CURVE_OIDS)
def test_ec_keys_show_their_type(ec_keys, curve):
    info = c.spki_from_der(spki_der(ec_keys[curve]))
    key = info.public_key
    assert (key.key_type, key.key_type_str) == (pkwrap.ecKey, "Elliptic Curve")
    assert key.format_lines(1) == [(1, "Key Type:", "Elliptic Curve")]
    curve_oid = c.oid(CURVE_OIDS[curve])
    assert info.algorithm.id_tag == pkwrap.SEC_OID_ANSIX962_EC_PUBLIC_KEY
    assert info.algorithm.parameters.data == curve_oid
    assert info.format_lines() == [
        (0, "Public Key Algorithm:"), *info.algorithm.format_lines(1),
        (0, "Key Type:", "Elliptic Curve"),
    ]


@pytest.mark.parametrize("curve", CURVE_OIDS)
def test_ec_curve_and_point_match_cryptography(ec_keys, curve):
    public = ec_keys[curve].public_key()
    key = c.spki_from_der(spki_der(ec_keys[curve])).public_key
    assert pkwrap.oid_dotted_decimal(key.ec_curve_oid) == "OID." + CURVE_OIDS[curve]
    assert key.ec_curve_oid.data == c.oid(CURVE_OIDS[curve])[2:]  # the value, as NSS keeps OIDs
    assert key.ec_curve_name == pkwrap.oid_str(key.ec_curve_oid)
    assert public.curve.name in key.ec_curve_name
    assert key.ec_public_point == public.public_bytes(Encoding.X962, PublicFormat.UncompressedPoint)
    assert key.key_size == public.key_size


def test_ec_key_with_explicit_parameters(ec_keys):
    # NSS reads a key whose parameters are not a named curve's OID; there is
    # then no curve to name, but still a point
    point = ec_keys["secp256r1"].public_key().public_bytes(Encoding.X962,
                                                           PublicFormat.UncompressedPoint)
    der = handmade_spki("1.2.840.10045.2.1", seq(integer(1)), point)
    try:
        key = c.spki_from_der(der).public_key
    except NSPRError:
        pytest.skip("this NSS refuses explicit curve parameters")
    assert (key.ec_curve_oid, key.ec_curve_name) == (None, None)
    assert key.ec_public_point == point


def test_key_sizes_match_cryptography(rsa_keys, dsa_keys):
    for private in (*rsa_keys.values(), *dsa_keys.values()):
        assert c.spki_from_der(spki_der(private)).public_key.key_size == private.key_size


@pytest.mark.parametrize("attribute", ["ec_curve_oid", "ec_curve_name", "ec_public_point"])
def test_ec_attributes_of_other_keys(rsa_keys, attribute):
    key = c.spki_from_der(spki_der(rsa_keys[1024, 65537])).public_key
    message = f"when 'pkwrap.pkwrap.PublicKey' object has key_type=RSA there is no attribute '{attribute}'"
    with pytest.raises(AttributeError, match=f"^{re.escape(message)}$"):
        getattr(key, attribute)


PSS_PARAMS = seq(tlv(0xA0, algorithm_identifier(SHA256, NULL)),
                 tlv(0xA1, algorithm_identifier(MGF1, algorithm_identifier(SHA256, NULL))),
                 tlv(0xA2, integer(32)))


@pytest.mark.parametrize("parameters", [None, PSS_PARAMS], ids=["no parameters", "SHA-256"])
def test_rsa_pss_keys(rsa_keys, parameters):
    """NSS reads an id-RSASSA-PSS key as an RSA key; the algorithm keeps the PSS OID."""
    numbers = rsa_keys[2048, 65537].public_key().public_numbers()
    info = c.spki_from_der(rsa_spki(numbers.n, numbers.e, RSA_PSS, parameters))
    key = info.public_key
    assert (key.key_type, key.key_type_str) == (pkwrap.rsaKey, "RSA")
    assert int.from_bytes(key.rsa.modulus.data, "big") == numbers.n
    assert info.algorithm.id_tag == pkwrap.oid_tag(RSA_PSS)
    lines = info.format_lines()
    assert lines[:2] == [(0, "Public Key Algorithm:"),
                         (1, "Algorithm:", "PKCS #1 RSA-PSS Signature")]
    if parameters:
        assert (2, "Hash algorithm:", "SHA-256") in lines
    assert lines[-len(key.format_lines()):] == key.format_lines()


def test_rsa_pss_certificate_key_is_plain_rsa(pss_cert):
    """A PSS signature says nothing about the key, which stays rsaEncryption."""
    der = pss_cert.public_key().public_bytes(Encoding.DER, PublicFormat.SubjectPublicKeyInfo)
    key = c.spki_from_der(der).public_key
    assert key.key_type == pkwrap.rsaKey
    assert int.from_bytes(key.rsa.modulus.data, "big") == pss_cert.public_key().public_numbers().n


@pytest.mark.parametrize("make, heading", [
    (ed25519.Ed25519PrivateKey.generate, "EdDSA Public Key"),
    (x25519.X25519PrivateKey.generate, "Montgomery Curve Public Key"),
], ids=["Ed25519", "X25519"])
def test_ed25519_and_x25519_keys(make, heading):
    """Rendered by their public value where NSS reads them, else NSS's error."""
    private = make()
    der = spki_der(private)
    key_type = c.nss_key_type(der)
    if key_type is None:
        with c.DecodedSpki(der) as decoded:
            assert decoded is not None  # NSS reads the structure, only not the key
        with pytest.raises(NSPRError) as info:
            c.spki_from_der(der)
        assert info.value.error_name == "SEC_ERROR_UNSUPPORTED_KEYALG"
        assert info.value.error_message is None
        return
    info = c.spki_from_der(der)
    key = info.public_key
    assert key.key_type == key_type
    raw = private.public_key().public_bytes(Encoding.Raw, PublicFormat.Raw)
    assert key.format_lines(1) == [(1, heading + ":"), (2, "Public Value:"), *hex_lines(3, raw)]
    assert info.format_lines()[-len(key.format_lines()):] == key.format_lines()
    for view in ("rsa", "dsa"):
        with pytest.raises(AttributeError):
            getattr(key, view)


@pytest.fixture
def ec_key_address(ec_keys):
    """A fresh SECKEYPublicKey from NSS whose key type a test may overwrite
    (NSS frees a key without looking at its type)."""
    return c.extracted_key(spki_der(ec_keys["secp256r1"]))


@pytest.mark.parametrize(
    "key_type, name, lines",
    [
        (0, "NULL", True), (3, "Fortezza", True), (4, "Diffie Helman", True),
        (5, "Key Exchange Algorithm", True), (6, "Elliptic Curve", True),
        (7, "unknown(0x7)", True), (8, "unknown(0x8)", True),
        (9, "unknown(0x9)", False), (0x1F, "unknown(0x1f)", False),
    ],
)
def test_key_type_names_and_lines(ec_key_address, key_type, name, lines):
    ec_key_address.contents.keyType = key_type
    key = c.module().PublicKey_new_from_SECKEYPublicKey(ctypes.addressof(ec_key_address.contents))
    assert (key.key_type, key.key_type_str) == (key_type, name)
    assert key.format_lines(2) == ([(2, "Key Type:", name)] if lines else [])
    for view in ("rsa", "dsa"):
        message = (f"when 'pkwrap.pkwrap.PublicKey' object has key_type={name} "
                   f"there is no attribute '{view}'")
        with pytest.raises(AttributeError, match=f"^{re.escape(message)}$"):
            getattr(key, view)


@pytest.mark.parametrize("key_type, heading", [(10, "EdDSA Public Key"),
                                               (11, "Montgomery Curve Public Key")])
def test_public_value_key_types(ec_keys, ec_key_address, key_type, heading):
    # NSS keeps an EdDSA or X25519 key's public value where an EC key keeps
    # its point: a relabelled EC key shows that rendering on every release.
    point = ec_keys["secp256r1"].public_key().public_bytes(Encoding.X962,
                                                           PublicFormat.UncompressedPoint)
    ec_key_address.contents.keyType = key_type
    key = c.module().PublicKey_new_from_SECKEYPublicKey(ctypes.addressof(ec_key_address.contents))
    assert key.key_type_str == f"unknown({key_type:#x})"
    assert key.format_lines(2) == [(2, heading + ":"), (3, "Public Value:"), *hex_lines(4, point)]


@pytest.mark.parametrize("which, other", [("rsa", "dsa"), ("dsa", "rsa")])
def test_missing_view_attribute_errors(rsa_keys, dsa_keys, which, other):
    der = spki_der(rsa_keys[1024, 65537] if which == "rsa" else dsa_keys[1024])
    key = c.spki_from_der(der).public_key
    assert getattr(key, which) is getattr(key, which)
    message = (f"when 'pkwrap.pkwrap.PublicKey' object has key_type={which.upper()} "
               f"there is no attribute '{other}'")
    with pytest.raises(AttributeError, match=f"^{re.escape(message)}$"):
        getattr(key, other)


def test_getters_hand_out_the_stored_objects(rsa_keys):
    info = c.spki_from_der(spki_der(rsa_keys[1024, 65537]))
    assert info.algorithm is info.algorithm
    assert info.public_key is info.public_key
    assert type(info.algorithm) is pkwrap.AlgorithmID


def test_null_pointers_raise():
    m = c.module()
    for fn in (m.SubjectPublicKeyInfo_new_from_CERTSubjectPublicKeyInfo,
               m.PublicKey_new_from_SECKEYPublicKey, m.RSAPublicKey_new_from_SECKEYRSAPublicKey,
               m.DSAPublicKey_new_from_SECKEYDSAPublicKey):
        with pytest.raises(NSPRError, match="SEC_ERROR_INVALID_ARGS"):
            fn(None)


# ------------------------------------------------------------------ empty objects


@pytest.mark.parametrize(
    "cls, attributes",
    [
        (pkwrap.SubjectPublicKeyInfo, ("algorithm", "public_key")),
        (pkwrap.PublicKey, ("key_type", "key_type_str", "rsa", "dsa", "key_size", "ec_curve_oid",
                              "ec_curve_name", "ec_public_point")),
        (pkwrap.RSAPublicKey, ("modulus", "exponent")),
        (pkwrap.DSAPublicKey, ("pqg_params", "public_value")),
    ],
)
def test_empty_objects_from_python_are_uninitialized(cls, attributes):
    class Sub(cls):
        pass

    full_name = f"pkwrap.pkwrap.{cls.__name__}"
    for obj, type_name in ((cls(), full_name), (cls(1, "x", key=None), full_name), (Sub(), "Sub")):
        for attribute in attributes:
            with uninitialized(type_name):
                getattr(obj, attribute)
        for use in (obj.format_lines, obj.format, lambda: str(obj)):
            with uninitialized(type_name):
                use()


def test_format_lines_arguments(rsa_keys):
    info = c.spki_from_der(spki_der(rsa_keys[1024, 65537]))
    for obj in (info, info.public_key, info.public_key.rsa):
        with pytest.raises(TypeError):
            obj.format_lines("1")
        with pytest.raises(TypeError):
            obj.format_lines(levels=1)
        with pytest.raises(OverflowError):
            obj.format_lines(2**31 - 1)
        assert obj.format_lines(level=1) == obj.format_lines(1)
    assert info.format(1, 2).startswith("  Public Key Algorithm:\n    Algorithm:")


# ------------------------------------------------------------------ collection


def test_traversal_visits_every_member(rsa_keys, dsa_keys):
    info = c.spki_from_der(spki_der(rsa_keys[1024, 65537]))
    dsa_key = c.spki_from_der(spki_der(dsa_keys[1024])).public_key

    def referents(obj):
        return {id(r) for r in gc.get_referents(obj)}

    assert {id(info.algorithm), id(info.public_key)} <= referents(info)
    assert id(info.public_key.rsa) in referents(info.public_key)
    assert id(dsa_key.dsa) in referents(dsa_key)
    rsa_view, dsa_view = info.public_key.rsa, dsa_key.dsa
    assert {id(rsa_view.modulus), id(rsa_view.exponent)} <= referents(rsa_view)
    assert {id(dsa_view.pqg_params), id(dsa_view.public_value)} <= referents(dsa_view)


@pytest.mark.parametrize(
    "cls", [pkwrap.SubjectPublicKeyInfo, pkwrap.PublicKey, pkwrap.RSAPublicKey, pkwrap.DSAPublicKey])
def test_subclass_instances_with_cycles_are_collected(cls):
    class Sub(cls):
        pass

    obj = Sub()
    obj.me = obj
    gc.collect()
    del obj
    assert gc.collect() >= 1


# ------------------------------------------------------------------ hostile input


def mutations(data):
    """Every truncation and every single-bit flip of data."""
    for n in range(len(data)):
        yield data[:n]
    for i in range(len(data)):
        for bit in range(8):
            yield data[:i] + bytes([data[i] ^ (1 << bit)]) + data[i + 1:]


@pytest.mark.parametrize("kind", ["rsa", "dsa", "ec", "rsa-pss"])
def test_mutated_spki_renders_or_fails_cleanly(rsa_keys, dsa_keys, ec_keys, kind):
    numbers = rsa_keys[1024, 65537].public_key().public_numbers()
    der = {"rsa": lambda: spki_der(rsa_keys[1024, 65537]),
           "dsa": lambda: spki_der(dsa_keys[1024]),
           "ec": lambda: spki_der(ec_keys["secp256r1"]),
           "rsa-pss": lambda: rsa_spki(numbers.n, numbers.e, RSA_PSS, PSS_PARAMS)}[kind]()
    built = refused = 0
    for data in mutations(der):
        with c.DecodedSpki(data) as decoded:
            if decoded is None:
                continue
            try:
                info = c.module().SubjectPublicKeyInfo_new_from_CERTSubjectPublicKeyInfo(
                    ctypes.addressof(decoded.contents))
            except NSPRError:
                refused += 1
                continue
        built += 1
        key = info.public_key
        lines = info.format_lines()
        assert lines[0] == (0, "Public Key Algorithm:")
        assert lines[-len(key.format_lines()):] == key.format_lines()
        view = {pkwrap.rsaKey: "rsa", pkwrap.dsaKey: "dsa"}.get(key.key_type)
        if view:
            assert str(key).endswith(str(getattr(key, view)).replace("\n", "\n    "))
    assert built > 0


# ------------------------------------------------------------------ memory


@helpers.needs_leak_loops
def test_no_growth_over_many_objects(rsa_keys, dsa_keys):
    """Python-side allocations stay flat over constructions, renderings and failures."""
    ders = [spki_der(rsa_keys[1024, 65537]), spki_der(dsa_keys[1024]),
            spki_der(ed25519.Ed25519PrivateKey.generate())]

    def work():
        for der in ders:
            try:
                info = c.spki_from_der(der)
            except NSPRError:
                continue
            info.format_lines()
            str(info.public_key)

    helpers.assert_no_leak(work)


@pytest.mark.parametrize("kind", ["rsa", "dsa", "ed25519"])
def test_c_heap_is_released(rsa_keys, dsa_keys, kind):
    """The extracted NSS key lives on the C heap, outside tracemalloc's view."""
    if c.c_heap_in_use() is None:
        pytest.skip("the C heap is not glibc's malloc here")
    der = {"rsa": lambda: spki_der(rsa_keys[2048, 65537]),
           "dsa": lambda: spki_der(dsa_keys[2048]),
           "ed25519": lambda: spki_der(ed25519.Ed25519PrivateKey.generate())}[kind]()

    def make():
        try:
            c.spki_from_der(der)
        except NSPRError:
            pass

    for _ in range(20):
        make()
    before = c.c_heap_in_use()
    for _ in range(1000):
        make()
    # A lost key (its arena is at least 2 kB) a round would be 2 MB or more.
    assert c.c_heap_in_use() - before < 500_000
