"""AlgorithmID made on the C side: attributes and the parameter renderings."""

import ctypes
import re
import subprocess

import pytest
from cryptography.hazmat.primitives.serialization import Encoding

import pkwrap
from keys import _capi as c
from keys._capi import NULL, algorithm_identifier, integer, octet_string, seq, tlv

pytestmark = pytest.mark.usefixtures("nss")

SHA256_RSA = "1.2.840.113549.1.1.11"
RSA_PSS = "1.2.840.113549.1.1.10"
MGF1 = "1.2.840.113549.1.1.8"
SHA256 = "2.16.840.1.101.3.4.2.1"
SHA384 = "2.16.840.1.101.3.4.2.2"
PBES2 = "1.2.840.113549.1.5.13"
PBMAC1 = "1.2.840.113549.1.5.14"
PBKDF2 = "1.2.840.113549.1.5.12"
HMAC_SHA256 = "1.2.840.113549.2.9"
AES256_CBC = "2.16.840.1.101.3.4.1.42"
PKCS5_SHA1_DES = "1.2.840.113549.1.5.10"
PKCS12_SHA1_3DES = "1.2.840.113549.1.12.1.3"

SALT = bytes(range(1, 21))
IV = bytes(range(0xA0, 0xB0))


def name(dotted):
    return pkwrap.oid_str(dotted)


def hex_lines(level, data):
    return [(level, line) for line in pkwrap.data_to_hex(data, 16)]


def raw(level, data):
    return [(level, "Raw Parameter Data:"), *hex_lines(level + 1, data)]


def pbkdf2_params(key_length=32, prf=True):
    parts = [octet_string(SALT), integer(2048)]
    if key_length is not None:
        parts.append(integer(key_length))
    if prf:
        parts.append(algorithm_identifier(HMAC_SHA256, NULL))
    return seq(*parts)


# ------------------------------------------------------------------ attributes


@pytest.mark.parametrize(
    "parameters", [None, b"", NULL], ids=["null item", "empty item", "encoded NULL"])
def test_trivial_parameters_show_only_the_algorithm(parameters):
    alg = c.algorithm_id(SHA256_RSA, parameters)
    assert alg.format_lines() == [(0, "Algorithm:", "PKCS #1 SHA-256 With RSA Encryption")]
    assert alg.format_lines(level=3) == [(3, "Algorithm:", "PKCS #1 SHA-256 With RSA Encryption")]
    assert str(alg) == alg.format() == "Algorithm: PKCS #1 SHA-256 With RSA Encryption"
    assert alg.parameters.data == (parameters or b"")


@pytest.mark.parametrize(
    "dotted, tag, text",
    [
        (SHA256_RSA, "SEC_OID_PKCS1_SHA256_WITH_RSA_ENCRYPTION", "PKCS #1 SHA-256 With RSA Encryption"),
        ("1.2.3.4.5", "SEC_OID_UNKNOWN", "OID.1.2.3.4.5"),  # tag 0
    ],
)
def test_attributes(dotted, tag, text):
    alg = c.algorithm_id(dotted, b"\x04\x01\xff")
    assert alg.id_tag == getattr(pkwrap, tag)
    assert alg.id_str == text
    assert alg.id_oid.data == c.oid_content(dotted)
    assert alg.parameters.data == b"\x04\x01\xff"
    # Getters hand out the stored objects, not new copies.
    assert alg.id_oid is alg.id_oid and alg.parameters is alg.parameters
    assert alg.format_lines() == [(0, "Algorithm:", text), *raw(0, b"\x04\x01\xff")]


def test_source_is_copied():
    """The object keeps its own copy: the caller's buffers may go."""
    keep = []
    src = c.SECAlgorithmID(c.item(c.oid_content(SHA256_RSA), keep), c.item(b"\x04\x02ab", keep))
    alg = c.module().AlgorithmID_new_from_SECAlgorithmID(ctypes.byref(src))
    ctypes.memset(keep[0], 0, len(keep[0]))
    ctypes.memset(keep[1], 0, len(keep[1]))
    del keep, src
    assert alg.id_str == "PKCS #1 SHA-256 With RSA Encryption"
    assert alg.format_lines()[1:] == raw(0, b"\x04\x02ab")


# ------------------------------------------------------------------ PBES2, PBMAC1, PBKDF2


@pytest.mark.parametrize("oid, heading", [(PBES2, "Encryption:"), (PBMAC1, "MAC:")])
def test_pbes2_and_pbmac1_render_nested_identifiers(oid, heading):
    kdf = pbkdf2_params()
    scheme = octet_string(IV)
    params = seq(algorithm_identifier(PBKDF2, kdf), algorithm_identifier(AES256_CBC, scheme))
    assert c.algorithm_id(oid, params).format_lines(1) == [
        (1, "Algorithm:", name(oid)),
        (1, heading),
        (2, "KDF:"),
        (3, "Algorithm:", name(PBKDF2)),
        (3, "Parameters:"),
        (4, "Salt:", SALT.hex(":")),
        (4, "Iteration Count:", "2048"),
        (4, "Key Length:", "32"),
        (4, "KDF Algorithm:"),
        (5, "Algorithm:", name(HMAC_SHA256)),
        *raw(3, kdf),
        (2, "Cipher:"),
        (3, "Algorithm:", name(AES256_CBC)),
        *raw(3, scheme),
        *raw(1, params),
    ]


@pytest.mark.parametrize(
    "params",
    [pbkdf2_params(key_length=None), pbkdf2_params(prf=False), seq(octet_string(SALT)), NULL[:1]],
    ids=["no keyLength", "no prf", "salt only", "not DER"],
)
def test_pbkdf2_that_does_not_decode_shows_heading_and_raw_data(params):
    assert c.algorithm_id(PBKDF2, params).format_lines() == [
        (0, "Algorithm:", name(PBKDF2)),
        (0, "Parameters:"),
        *raw(0, params),
    ]


def test_pbes2_that_does_not_decode_shows_heading_and_raw_data():
    params = seq(algorithm_identifier(PBKDF2, pbkdf2_params()))  # no scheme
    assert c.algorithm_id(PBES2, params).format_lines() == [
        (0, "Algorithm:", name(PBES2)), (0, "Encryption:"), *raw(0, params)]


def test_deeply_nested_pbes2_ends_in_recursion_error():
    cipher = algorithm_identifier(AES256_CBC, octet_string(IV))
    nested = cipher
    for _ in range(1100):
        nested = algorithm_identifier(PBES2, seq(nested, cipher))
    alg = c.algorithm_id_from_der(nested)
    # A bound of the module's own: the interpreter's limit on C calls is
    # deeper than the C stack from 3.13 on.
    with pytest.raises(RecursionError, match="^algorithm parameters nested deeper than 100 levels$"):
        alg.format_lines()


@pytest.mark.parametrize(
    "oid, salt, count",
    [(PKCS5_SHA1_DES, SALT[:8], 1000), (PKCS12_SHA1_3DES, SALT, 2**70)],
    ids=["PKCS #5 v1", "PKCS #12"],
)
def test_pbe_parameters(oid, salt, count):
    params = seq(octet_string(salt), integer(count))
    assert c.algorithm_id(oid, params).format_lines() == [
        (0, "Algorithm:", name(oid)),
        (0, "Parameters:"),
        (1, "Salt:", salt.hex(":")),
        (1, "Iteration Count:", str(count)),
        *raw(0, params),
    ]


# ------------------------------------------------------------------ made by openssl


def openssl_pkcs8(tmp_path, *pbe_args):
    """The AlgorithmIdentifier of an EncryptedPrivateKeyInfo and openssl's own
    view of it (asn1parse)."""
    key = tmp_path / "key.pem"
    out = tmp_path / "key.der"
    subprocess.run(["openssl", "genpkey", "-algorithm", "EC", "-pkeyopt",
                    "ec_paramgen_curve:P-256", "-out", str(key)], check=True, capture_output=True)
    subprocess.run(["openssl", "pkcs8", "-topk8", *pbe_args, "-provider", "legacy", "-provider",
                    "default", "-in", str(key), "-outform", "DER", "-out", str(out),
                    "-passout", "pass:secret"], check=True, capture_output=True)
    der = out.read_bytes()
    parsed = subprocess.run(["openssl", "asn1parse", "-inform", "DER", "-in", str(out)],
                            check=True, capture_output=True, text=True).stdout
    _, content, _ = c.read_tlv(der)
    return c.children(content)[0], parsed


def asn1parse_values(parsed, kind):
    """The OCTET STRINGs (as hex) or INTEGERs (hex) that asn1parse shows."""
    if kind == "integers":
        return re.findall(r"prim: INTEGER\s+:([0-9A-F]+)", parsed)
    # asn1parse prints octets that are all printable as text, the others as
    # a hex dump: a random salt is now and then all printable.
    return [dump or text.encode("latin-1").hex().upper()
            for dump, text in re.findall(r"prim: OCTET STRING\s+(?:\[HEX DUMP\]:([0-9A-F]+)|:(.*))$",
                                         parsed, re.MULTILINE)]


@pytest.mark.parametrize(
    "args, tag",
    [(("-v1", "PBE-SHA1-DES"), "SEC_OID_PKCS5_PBE_WITH_SHA1_AND_DES_CBC"),
     (("-v1", "PBE-SHA1-3DES"), "SEC_OID_PKCS12_V2_PBE_WITH_SHA1_AND_3KEY_TRIPLE_DES_CBC")],
    ids=["PKCS #5 v1", "PKCS #12"],
)
def test_openssl_pbe_parameters(tmp_path, args, tag):
    algid, parsed = openssl_pkcs8(tmp_path, *args)
    oid, params = c.split_algorithm_identifier(algid)
    salt = bytes.fromhex(asn1parse_values(parsed, "octets")[0])
    count = int(asn1parse_values(parsed, "integers")[0], 16)
    alg = c.algorithm_id(oid, params)
    assert alg.id_tag == getattr(pkwrap, tag)
    assert alg.format_lines() == [
        (0, "Algorithm:", name(tag)),
        (0, "Parameters:"),
        (1, "Salt:", salt.hex(":")),
        (1, "Iteration Count:", str(count)),
        *raw(0, params),
    ]


def test_openssl_pbes2_with_key_length(tmp_path):
    """RC2 has a variable key length, so openssl writes PBKDF2's keyLength."""
    algid, parsed = openssl_pkcs8(tmp_path, "-v2", "rc2-cbc")
    _, params = c.split_algorithm_identifier(algid)
    kdf, scheme = (c.split_algorithm_identifier(part) for part in c.children(c.read_tlv(params)[1]))
    salt = bytes.fromhex(asn1parse_values(parsed, "octets")[0])
    count, key_length = (int(v, 16) for v in asn1parse_values(parsed, "integers")[:2])
    assert c.algorithm_id(PBES2, params).format_lines() == [
        (0, "Algorithm:", name(PBES2)),
        (0, "Encryption:"),
        (1, "KDF:"),
        (2, "Algorithm:", name(PBKDF2)),
        (2, "Parameters:"),
        (3, "Salt:", salt.hex(":")),
        (3, "Iteration Count:", str(count)),
        (3, "Key Length:", str(key_length)),
        (3, "KDF Algorithm:"),
        (4, "Algorithm:", name(HMAC_SHA256)),
        *raw(2, kdf[1]),
        (1, "Cipher:"),
        (2, "Algorithm:", name("1.2.840.113549.3.2")),
        *raw(2, scheme[1]),
        *raw(0, params),
    ]
    assert key_length == 16


def test_openssl_pbes2_without_key_length(tmp_path):
    """openssl leaves PBKDF2's keyLength out for AES: the KDF block stays undecoded."""
    algid, _ = openssl_pkcs8(tmp_path, "-v2", "aes256")
    _, params = c.split_algorithm_identifier(algid)
    kdf, scheme = (c.split_algorithm_identifier(part) for part in c.children(c.read_tlv(params)[1]))
    assert c.algorithm_id(PBES2, params).format_lines() == [
        (0, "Algorithm:", name(PBES2)),
        (0, "Encryption:"),
        (1, "KDF:"),
        (2, "Algorithm:", name(PBKDF2)),
        (2, "Parameters:"),
        *raw(2, kdf[1]),
        (1, "Cipher:"),
        (2, "Algorithm:", name(AES256_CBC)),
        *raw(2, scheme[1]),
        *raw(0, params),
    ]


# ------------------------------------------------------------------ RSA-PSS


def pss_params(hash_alg=None, mask=None, salt=None):
    parts = []
    if hash_alg:
        parts.append(tlv(0xA0, algorithm_identifier(hash_alg, NULL)))
    if mask:
        parts.append(tlv(0xA1, mask))
    if salt is not None:
        parts.append(tlv(0xA2, integer(salt)))
    return seq(*parts)


@pytest.mark.parametrize(
    "params, values",
    [
        (seq(), ["default, SHA-1", "default, MGF1", "default, SHA-1", "default, 20"]),
        (pss_params(SHA384, algorithm_identifier(MGF1, algorithm_identifier(SHA256, NULL)), 48),
         ["SHA-384", name(MGF1), "SHA-256", "48"]),
        (pss_params(SHA256), ["SHA-256", "default, MGF1", "default, SHA-1", "default, 20"]),
        (pss_params(mask=algorithm_identifier(MGF1, integer(5)), salt=0),
         ["default, SHA-1", name(MGF1), "Invalid mask generation algorithm parameters", "0"]),
        (pss_params(mask=algorithm_identifier(MGF1)),
         ["default, SHA-1", name(MGF1), "Invalid mask generation algorithm parameters",
          "default, 20"]),
    ],
    ids=["empty SEQUENCE", "all given", "hash only", "bad mask parameters", "mask without parameters"],
)
def test_rsa_pss_parameters(params, values):
    labels = ["Hash algorithm:", "Mask Algorithm:", "Mask hash algorithm:", "Salt length:"]
    assert c.algorithm_id(RSA_PSS, params).format_lines() == [
        (0, "Algorithm:", name(RSA_PSS)),
        (0, "Parameters:"),
        *[(1, label, value) for label, value in zip(labels, values)],
        *raw(0, params),
    ]


@pytest.mark.parametrize("params", [NULL, b"\x02\x01\x05"], ids=["encoded NULL", "INTEGER"])
def test_rsa_pss_parameters_that_do_not_decode(params):
    lines = c.algorithm_id(RSA_PSS, params).format_lines()
    expected_raw = [] if params == NULL else raw(0, params)
    assert lines == [(0, "Algorithm:", name(RSA_PSS)), (0, "Parameters:"), *expected_raw]


def test_rsa_pss_certificate_made_by_cryptography(pss_cert):
    _, content, _ = c.read_tlv(pss_cert.public_bytes(Encoding.DER))
    alg = c.algorithm_id_from_der(c.children(content)[1])
    assert alg.id_tag == pkwrap.oid_tag(RSA_PSS) == 307
    assert alg.format_lines()[:6] == [
        (0, "Algorithm:", name(RSA_PSS)),
        (0, "Parameters:"),
        (1, "Hash algorithm:", "SHA-256"),
        (1, "Mask Algorithm:", name(MGF1)),
        (1, "Mask hash algorithm:", "SHA-256"),
        (1, "Salt length:", "32"),
    ]


# ------------------------------------------------------------------ hostile input


def mutations(data):
    """Every truncation and every single-bit flip of data."""
    for n in range(len(data)):
        yield data[:n]
    for i in range(len(data)):
        for bit in range(8):
            yield data[:i] + bytes([data[i] ^ (1 << bit)]) + data[i + 1:]


@pytest.mark.parametrize(
    "oid, params",
    [
        (PBES2, seq(algorithm_identifier(PBKDF2, pbkdf2_params()),
                    algorithm_identifier(AES256_CBC, octet_string(IV)))),
        (PBMAC1, seq(algorithm_identifier(PBKDF2, pbkdf2_params()),
                     algorithm_identifier(HMAC_SHA256, NULL))),
        (PBKDF2, pbkdf2_params()),
        (PKCS12_SHA1_3DES, seq(octet_string(SALT), integer(2048))),
        (RSA_PSS, pss_params(SHA256, algorithm_identifier(MGF1, algorithm_identifier(SHA256, NULL)),
                             32)),
    ],
    ids=["PBES2", "PBMAC1", "PBKDF2", "PBE", "RSA-PSS"],
)
def test_mutated_parameters_render_or_fail_cleanly(oid, params):
    for mutated in mutations(params):
        alg = c.algorithm_id(oid, mutated)
        lines = alg.format_lines()
        # Whatever decoded, the octets themselves are always shown last.
        assert lines[0] == (0, "Algorithm:", name(oid))
        if mutated not in (b"", NULL):
            tail = raw(0, mutated)
            assert lines[-len(tail):] == tail
        assert str(alg).startswith("Algorithm:")


# ------------------------------------------------------------------ empty objects


def test_empty_object_from_python_is_uninitialized():
    class Sub(pkwrap.AlgorithmID):
        pass

    for obj, type_name in ((pkwrap.AlgorithmID(), "pkwrap.pkwrap.AlgorithmID"),
                           (pkwrap.AlgorithmID(1, "x", key=None), "pkwrap.pkwrap.AlgorithmID"),
                           (Sub(), "Sub")):
        message = f"{type_name} is uninitialized"
        for use in (lambda: obj.id_oid, lambda: obj.id_tag, lambda: obj.id_str,
                    lambda: obj.parameters, obj.format_lines, obj.format, lambda: str(obj)):
            with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
                use()


def test_format_lines_arguments():
    alg = c.algorithm_id(SHA256_RSA, NULL)
    with pytest.raises(TypeError):
        alg.format_lines("1")
    with pytest.raises(TypeError):
        alg.format_lines(levels=1)
    with pytest.raises(OverflowError):
        c.algorithm_id(PBES2, seq()).format_lines(2**31 - 1)
    assert alg.format(1, 2) == "  Algorithm: PKCS #1 SHA-256 With RSA Encryption"

