"""The C symbols other modules link against: the constructors and the PBE templates."""

import ctypes

import pytest

from keys import _capi as c
from keys._capi import NULL, algorithm_identifier, integer, octet_string, seq

HMAC_SHA256 = c.oid_content("1.2.840.113549.2.9")
PBKDF2 = c.oid_content("1.2.840.113549.1.5.12")
AES256_CBC = c.oid_content("2.16.840.1.101.3.4.1.42")

SALT = bytes(range(8))
KDF2 = seq(octet_string(SALT), integer(2048), integer(32),
           algorithm_identifier("1.2.840.113549.2.9", NULL))
PBES2 = seq(algorithm_identifier("1.2.840.113549.1.5.12", KDF2),
            algorithm_identifier("2.16.840.1.101.3.4.1.42", octet_string(bytes(16))))

EMPTY = (b"", b"")


@pytest.mark.parametrize("symbol", c.EXPORTED_FUNCTIONS + c.EXPORTED_TEMPLATES)
def test_symbol_is_exported(symbol):
    assert ctypes.addressof(ctypes.c_void_p.in_dll(c.module(), symbol))


@pytest.mark.parametrize(
    "template, der, expected",
    [
        ("secuPBEParamsTemp", seq(octet_string(SALT), integer(2048)),
         {"salt": SALT, "iteration_count": b"\x08\x00"}),
        ("secuKDF2Params", KDF2,
         {"salt": SALT, "iteration_count": b"\x08\x00", "key_length": b"\x20",
          "kdf_alg": (HMAC_SHA256, NULL)}),
        ("secuPBEV2Params", PBES2,
         {"kdf_alg": (PBKDF2, KDF2), "cipher_alg": (AES256_CBC, octet_string(bytes(16)))}),
    ],
)
def test_templates_decode_into_the_record(template, der, expected):
    fields = {"salt": b"", "iteration_count": b"", "key_length": b"", "cipher_alg": EMPTY,
              "kdf_alg": EMPTY}
    assert c.quick_der_decode(template, der) == fields | expected


@pytest.mark.parametrize(
    "template, der",
    [
        ("secuPBEParamsTemp", seq(octet_string(SALT))),
        ("secuKDF2Params", seq(octet_string(SALT), integer(2048),
                               algorithm_identifier("1.2.840.113549.2.9", NULL))),
        ("secuKDF2Params", seq(octet_string(SALT), integer(2048), integer(32))),
        ("secuPBEV2Params", seq(algorithm_identifier("1.2.840.113549.1.5.12", KDF2))),
    ],
    ids=["PBE without count", "KDF2 without keyLength", "KDF2 without prf", "PBES2 without scheme"],
)
def test_no_element_is_optional(template, der):
    assert c.quick_der_decode(template, der) is None


@pytest.mark.parametrize("template", c.EXPORTED_TEMPLATES)
def test_template_header(template):
    kind, offset, sub, size = c.template_entries(template)[0]
    assert (kind, offset, sub, size) == (0x10, 0, None, ctypes.sizeof(c.PBEParamRecord))
