"""KEYPQGParams and RSAGenParams, the key parameters Python code builds."""

import ctypes
import gc
import re
import sys

import pytest

import pkwrap
from keys import _capi as c

pytestmark = pytest.mark.usefixtures("nss")

DEFAULT_PRIME = bytes.fromhex(
    "0098ef3aae70989b44db3586c1b6c2477cb4ff99e8ae44f2ebc3be230f65d04c048290a79d4ac8937f41dff880"
    "6b0b687fafe4a8b5b299c369fb3fe71bd00fa97a4a04bf509e2233b889532410f96877adaf1068b8d3685da3c3"
    "eb723ba00b7365c5d1fa8cc07daa5229344401bf1225fe180ac83fc16048dbad93b66167d7a82d")
DEFAULT_SUBPRIME = bytes.fromhex("00b5b0848b4429f63359a13cbed27f35a176270381")
DEFAULT_BASE = bytes.fromhex(
    "040e8369f1cd7de50c7893d6496f00044e0e6c37aa382247d258ec831295f99cf1f427ffd7995735c6644cc047"
    "123150823c2a070301ef30098982417671da9e578b7638375fa5cd3284458d4c17542b5dc26bba3ea07b95d700"
    "42f708b8838760e1e5f41a54c220da383ad1b610f4cb35da979287d6a53762b4934a1521a510")

MIX_MESSAGE = "prime, subprime and base must all be provided or none of them provided, not a mix"


def hex_lines(level, data):
    return [(level, line) for line in pkwrap.data_to_hex(data, 16)]


def items(params):
    return params.prime.data, params.subprime.data, params.base.data


# ------------------------------------------------------------------ KEYPQGParams


def test_all_none_selects_the_built_in_parameters():
    params = pkwrap.KEYPQGParams(None, None, None)
    assert items(params) == (DEFAULT_PRIME, DEFAULT_SUBPRIME, DEFAULT_BASE)
    assert [x.type for x in (params.prime, params.subprime, params.base)] == [0, 0, 0]
    assert params.format_lines(1) == [
        (1, "Prime:"), *hex_lines(2, DEFAULT_PRIME),
        (1, "SubPrime:"), *hex_lines(2, DEFAULT_SUBPRIME),
        (1, "Base:"), *hex_lines(2, DEFAULT_BASE),
    ]
    assert str(params) == params.format() == pkwrap.indented_format(params.format_lines())


@pytest.mark.parametrize(
    "wrap",
    [lambda b: b, memoryview, bytes, lambda b: pkwrap.SecItem(bytes(b))],
    ids=["bytearray", "memoryview", "bytes", "SecItem"],
)
def test_explicit_values_are_copied(wrap):
    sources = [bytearray(b"\x17"), bytearray(b"\x0b"), bytearray(b"\x02")]
    params = pkwrap.KEYPQGParams(*(wrap(s) for s in sources))
    for s in sources:
        s[0] = 0xFF
    assert items(params) == (b"\x17", b"\x0b", b"\x02")
    # Each access is a new copy.
    assert params.prime is not params.prime
    assert params.format_lines() == [
        (0, "Prime:"), (1, "23 (0x17)"), (0, "SubPrime:"), (1, "11 (0xb)"),
        (0, "Base:"), (1, "2 (0x2)"),
    ]


def test_keywords():
    params = pkwrap.KEYPQGParams(base=b"\x03", prime=b"\x01", subprime=b"\x02")
    assert items(params) == (b"\x01", b"\x02", b"\x03")


@pytest.mark.parametrize(
    "data, line",
    [
        (b"", "0 (0x0)"),
        (b"\x80", "128 (0x80)"),
        (b"\x01\x00\x01", "65537 (0x10001)"),
        (b"\xff" * 8, "18446744073709551615 (0xffffffffffffffff)"),
    ],
    ids=["empty", "top bit", "65537", "8 octets"],
)
def test_integer_lines(data, line):
    params = pkwrap.KEYPQGParams(data, data, data)
    assert params.format_lines(3)[:2] == [(3, "Prime:"), (4, line)]


def test_nine_octets_render_as_hex():
    data = bytes(range(1, 10))
    assert pkwrap.KEYPQGParams(data, data, data).format_lines()[:2] == [
        (0, "Prime:"), (1, "01:02:03:04:05:06:07:08:09")]


def test_arguments_are_required():
    with pytest.raises(TypeError):
        pkwrap.KEYPQGParams()
    with pytest.raises(TypeError):
        pkwrap.KEYPQGParams(None, None)


@pytest.mark.parametrize(
    "args",
    [(b"p", None, None), (None, b"q", None), (None, None, b"g"),
     (b"p", b"q", None), (b"p", None, b"g"), (None, b"q", b"g")],
)
def test_a_mix_of_values_and_none_is_refused(args):
    with pytest.raises(ValueError, match=f"^{re.escape(MIX_MESSAGE)}$"):
        pkwrap.KEYPQGParams(*args)


@pytest.mark.parametrize("position", [0, 1, 2])
def test_bad_argument_releases_the_converted_ones(position):
    buffers = [bytearray(b"p"), bytearray(b"q"), bytearray(b"g")]
    args = list(buffers)
    args[position] = 5
    with pytest.raises(TypeError, match="must be SecItem, buffer object or None"):
        pkwrap.KEYPQGParams(*args)
    for b in buffers:
        b.extend(b"more")  # BufferError if an export were still held


def test_mix_releases_the_converted_buffers():
    prime = bytearray(b"p")
    with pytest.raises(ValueError):
        pkwrap.KEYPQGParams(prime, None, None)
    prime.extend(b"more")


def test_reinitialisation_replaces_the_items():
    params = pkwrap.KEYPQGParams(b"\x01", b"\x02", b"\x03")
    params.__init__(None, None, None)
    assert items(params) == (DEFAULT_PRIME, DEFAULT_SUBPRIME, DEFAULT_BASE)
    with pytest.raises(ValueError):
        params.__init__(b"\x01", None, None)
    assert items(params) == (DEFAULT_PRIME, DEFAULT_SUBPRIME, DEFAULT_BASE)


def test_reinitialisation_does_not_grow_memory():
    """Every initialisation starts a fresh arena; the old one is freed."""
    if c.c_heap_in_use() is None:
        pytest.skip("the C heap is not glibc's malloc here")
    big = bytes(3000)
    params = pkwrap.KEYPQGParams(big, big, big)
    for _ in range(20):
        params.__init__(big, big, big)
    before = c.c_heap_in_use()
    for _ in range(1000):
        params.__init__(big, big, big)
    # Copies kept in one growing arena would be 9 MB.
    assert c.c_heap_in_use() - before < 500_000


def test_subclass_and_uninitialized_object():
    class Sub(pkwrap.KEYPQGParams):
        pass

    sub = Sub(None, None, None)
    assert items(sub)[1] == DEFAULT_SUBPRIME
    empty = pkwrap.KEYPQGParams.__new__(pkwrap.KEYPQGParams)
    message = "pkwrap.pkwrap.KEYPQGParams is uninitialized"
    for use in (lambda: empty.prime, lambda: empty.subprime, lambda: empty.base,
                empty.format_lines, lambda: str(empty)):
        with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
            use()


def test_format_lines_arguments():
    params = pkwrap.KEYPQGParams(None, None, None)
    with pytest.raises(TypeError):
        params.format_lines("1")
    with pytest.raises(OverflowError):
        params.format_lines(2**31 - 1)
    assert params.format_lines(level=2) == params.format_lines(2)


# ------------------------------------------------------------------ C side


def test_new_from_secKEYPQGParams_copies():
    keep = []
    src = c.pqg_params(b"\x17", b"\x0b", b"\x02", keep)
    params = c.module().KEYPQGParams_new_from_SECKEYPQGParams(ctypes.addressof(src))
    ctypes.memset(keep[0], 0, 1)
    assert type(params) is pkwrap.KEYPQGParams
    assert items(params) == (b"\x17", b"\x0b", b"\x02")


def test_init_from_secKEYPQGParams_returns_the_same_object():
    keep = []
    params = pkwrap.KEYPQGParams(None, None, None)
    refs = sys.getrefcount(params)
    src = c.pqg_params(b"\x05", b"\x06", b"\x07", keep)
    assert c.module().KEYPQGParams_init_from_SECKEYPQGParams(params, ctypes.addressof(src)) == id(params)
    assert sys.getrefcount(params) == refs  # a borrowed result: no reference added
    assert items(params) == (b"\x05", b"\x06", b"\x07")


def test_init_from_secKEYPQGParams_refuses_other_objects():
    keep = []
    src = c.pqg_params(b"\x05", b"\x06", b"\x07", keep)
    # Declared to return an object here, so that NULL raises the exception it set.
    init = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.py_object, ctypes.c_void_p)(
        ("KEYPQGParams_init_from_SECKEYPQGParams", c.module()))
    with pytest.raises(TypeError, match="needs a KEYPQGParams"):
        init(pkwrap.SecItem(b"x"), ctypes.addressof(src))


def test_exported_format_lines_is_the_method():
    params = pkwrap.KEYPQGParams(None, None, None)
    fn = c.module().KEYPQGParams_format_lines
    assert fn(params, (2,), None) == params.format_lines(2)
    keywords = {"level": 1}
    assert fn(params, (), id(keywords)) == params.format_lines(1)


# ------------------------------------------------------------------ RSAGenParams


def test_rsa_gen_params_defaults():
    params = pkwrap.RSAGenParams()
    assert (params.key_size, params.public_exponent) == (1024, 65537)
    assert str(params) == "key_size=1024 public_exponent=65537"


@pytest.mark.parametrize(
    "args, kwargs, values",
    [((2048,), {}, (2048, 65537)), ((2048, 3), {}, (2048, 3)),
     ((), {"exponent": 3}, (1024, 3)), ((), {"key_size": 4096, "exponent": 17}, (4096, 17)),
     ((), {"exponent": 2**64 + 3}, (1024, 3))],  # the exponent is taken without overflow check
)
def test_rsa_gen_params_construction(args, kwargs, values):
    params = pkwrap.RSAGenParams(*args, **kwargs)
    assert (params.key_size, params.public_exponent) == values
    assert str(params) == "key_size=%d public_exponent=%d" % values


def test_rsa_gen_params_keyword_is_exponent():
    with pytest.raises(TypeError):
        pkwrap.RSAGenParams(public_exponent=3)
    with pytest.raises(TypeError):
        pkwrap.RSAGenParams("1024")


class MyInt(int):
    pass


@pytest.mark.parametrize("attribute", ["key_size", "public_exponent"])
def test_rsa_gen_params_attributes(attribute):
    params = pkwrap.RSAGenParams()
    setattr(params, attribute, 2048)
    assert getattr(params, attribute) == 2048
    setattr(params, attribute, MyInt(4096))
    assert getattr(params, attribute) == 4096
    for value, message in (("x", f"{attribute} must be a integer, not str"),
                           (3.0, f"{attribute} must be a integer, not float")):
        with pytest.raises(TypeError, match=f"^{re.escape(message)}$"):
            setattr(params, attribute, value)
    with pytest.raises(TypeError, match=f"^Cannot delete the {attribute} attribute$"):
        delattr(params, attribute)
    with pytest.raises(OverflowError):
        setattr(params, attribute, 2**64)
    assert getattr(params, attribute) == 4096  # unchanged by every failure


def test_key_size_keeps_its_low_32_bits():
    params = pkwrap.RSAGenParams()
    params.key_size = 2**32 + 2048
    assert params.key_size == 2048


def test_layout_is_nss_rsa_gen_params():
    """Key generation hands the object's data to NSS as a PK11RSAGenParams."""
    params = pkwrap.RSAGenParams(key_size=1536, exponent=65539)
    assert pkwrap.RSAGenParams.__basicsize__ == object.__basicsize__ + ctypes.sizeof(c.PK11RSAGenParams)
    priv, pub = c.generate_key_pair(c.CKM_RSA_PKCS_KEY_PAIR_GEN, id(params) + object.__basicsize__)
    c.nss3().SECKEY_DestroyPrivateKey(priv)
    key = c.module().PublicKey_new_from_SECKEYPublicKey(pub)
    assert len(key.rsa.modulus.data) * 8 == 1536
    assert key.rsa.exponent.data == (65539).to_bytes(3, "big")
    del key
    gc.collect()
