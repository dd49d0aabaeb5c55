"""What the symmetric-key, context, digest and PBE tests share: the internal
slot, keys with known values, and the mechanisms the module publishes no
constant for."""

import struct

import pytest

import pkwrap

# Standard PKCS #11 numbers that NSS implements but the module's constant
# tables do not list.
CKM_AES_CTR = 0x1086
CKM_AES_KEY_WRAP = 0x2109
CKM_AES_KEY_WRAP_PAD = 0x210A  # RFC 3394 over PKCS #7 padding
CKM_AES_KEY_WRAP_KWP = 0x210B  # RFC 5649
SEC_ERROR_NOT_INITIALIZED = -8038


@pytest.fixture(scope="module")
def slot(nss):
    return pkwrap.get_internal_slot()


def import_key(slot, value, mechanism=pkwrap.CKM_AES_CBC, operation=pkwrap.CKA_ENCRYPT):
    """A key with a value the test knows, for cross-checks against other libraries."""
    return pkwrap.import_sym_key(slot, mechanism, pkwrap.PK11_OriginUnwrap, operation,
                                 pkwrap.SecItem(value))


def iv_param(mechanism, iv):
    return pkwrap.param_from_iv(mechanism, pkwrap.SecItem(iv))


def ctr_param(counter_block, counter_bits=128):
    """A CK_AES_CTR_PARAMS: CK_ULONG ulCounterBits, CK_BYTE cb[16]."""
    return pkwrap.SecItem(struct.pack("@L16s", counter_bits, counter_block))
