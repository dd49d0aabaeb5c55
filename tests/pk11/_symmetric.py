"""What the symmetric-key, context, digest, PBE and second-token tests share:
keys with known values, AES contexts beside their cryptography
counterparts, and the mechanisms the module publishes no constant for.
Free of pytest: the second-token checks import it in fresh interpreters,
where importing pytest is slow under the sanitizers."""

import struct

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

import pkwrap

# Standard PKCS #11 numbers that NSS implements but the module's constant
# tables do not list.
CKM_AES_CTR = 0x1086
CKM_AES_KEY_WRAP = 0x2109
CKM_AES_KEY_WRAP_PAD = 0x210A  # RFC 3394 over PKCS #7 padding
CKM_AES_KEY_WRAP_KWP = 0x210B  # RFC 5649
# NSS's own operation (pkcs11n.h): a digest context on the token of the key
# it is made with, rather than on the slot NSS would pick.
CKA_DIGEST = 0x81000000


def import_key(slot, value, mechanism=pkwrap.CKM_AES_CBC, operation=pkwrap.CKA_ENCRYPT):
    """A key with a value the test knows, for cross-checks against other libraries."""
    return pkwrap.import_sym_key(slot, mechanism, pkwrap.PK11_OriginUnwrap, operation,
                                 pkwrap.SecItem(value))


def iv_param(mechanism, iv):
    return pkwrap.param_from_iv(mechanism, pkwrap.SecItem(iv))


def ctr_param(counter_block, counter_bits=128):
    """A CK_AES_CTR_PARAMS: CK_ULONG ulCounterBits, CK_BYTE cb[16]."""
    return pkwrap.SecItem(struct.pack("@L16s", counter_bits, counter_block))


def pieces(data):
    """data cut at uneven places, the last cut past the GIL threshold."""
    cuts = sorted({0, min(len(data), 5), len(data) // 2, len(data)})
    return [data[a:b] for a, b in zip(cuts, cuts[1:])] or [b""]


def reference(mode_name, key, iv):
    """cryptography's AES cipher for mode_name ("ecb", "cbc", "ctr"; "cbc-pad"
    is "cbc" over data padded by the caller)."""
    if mode_name == "ecb":
        return Cipher(algorithms.AES(key), modes.ECB())
    if mode_name == "ctr":
        return Cipher(algorithms.AES(key), modes.CTR(iv))
    return Cipher(algorithms.AES(key), modes.CBC(iv))


def nss_context(mode_name, key, iv, operation):
    """NSS's AES context for mode_name with key (on the key's token)."""
    if mode_name == "ecb":
        return pkwrap.create_context_by_sym_key(pkwrap.CKM_AES_ECB, operation, key)
    if mode_name == "ctr":
        return pkwrap.create_context_by_sym_key(CKM_AES_CTR, operation, key, ctr_param(iv))
    mechanism = pkwrap.CKM_AES_CBC_PAD if mode_name == "cbc-pad" else pkwrap.CKM_AES_CBC
    return pkwrap.create_context_by_sym_key(mechanism, operation, key,
                                            sec_param=iv_param(mechanism, iv))


def run(ctx, chunks):
    """Each cipher_op output, then digest_final's."""
    return [ctx.cipher_op(chunk) for chunk in chunks] + [ctx.digest_final()]
