"""PrivateKey through the exported C interface, and key objects that outlive NSS."""

import gc
import os

import pytest

import pkwrap
from pkwrap.error import NSPRError
from helpers import run_python
from keys import _capi as c

pytestmark = pytest.mark.usefixtures("nss")


def test_type_is_c_interface_slot_3():
    assert c.c_api_slot(3) == id(pkwrap.PrivateKey)


def test_from_python_an_empty_handle():
    class Sub(pkwrap.PrivateKey):
        pass

    for key in (pkwrap.PrivateKey(), pkwrap.PrivateKey(1, "x", key=None), Sub()):
        assert isinstance(key, pkwrap.PrivateKey)
    assert set(dir(pkwrap.PrivateKey)) == set(dir(object))


def test_slot_6_wraps_a_generated_key():
    priv, pub = c.generate_ec_key_pair()
    c.nss3().SECKEY_DestroyPublicKey(pub)
    key = c.private_key_new(priv)
    assert type(key) is pkwrap.PrivateKey


def test_slot_6_refuses_a_null_key():
    with pytest.raises(NSPRError, match="SEC_ERROR_INVALID_ARGS"):
        c.private_key_new(None)


@pytest.mark.parametrize("wrap", ["private", "public"])
def test_dropping_the_object_destroys_the_key(wrap):
    if c.c_heap_in_use() is None:
        pytest.skip("the C heap is not glibc's malloc here")
    lib = c.nss3()

    def make():
        priv, pub = c.generate_ec_key_pair()
        if wrap == "private":
            lib.SECKEY_DestroyPublicKey(pub)
            c.private_key_new(priv)
        else:
            lib.SECKEY_DestroyPrivateKey(priv)
            c.module().PublicKey_new_from_SECKEYPublicKey(pub)

    for _ in range(20):
        make()
    before = c.c_heap_in_use()
    for _ in range(200):
        make()
    # An EC private key left in the token costs about 10 kB.
    assert c.c_heap_in_use() - before < 200_000
    gc.collect()


KEYS_PAST_SHUTDOWN = """
    import gc, sys
    sys.path[:0] = sys.argv[1:]
    import pkwrap
    from pkwrap.error import NSPRError
    from keys import _capi as c

    pkwrap.nss_init_nodb()
    priv, pub = c.generate_ec_key_pair()
    keys = [c.private_key_new(priv), c.module().PublicKey_new_from_SECKEYPublicKey(pub)]
    try:
        pkwrap.nss_shutdown()
    except NSPRError as e:
        print(e.error_name)          # NSS reports the keys it still saw
    del keys
    gc.collect()
    print("done")
"""


def test_keys_kept_past_shutdown_are_dropped_quietly():
    tests_dir = os.path.dirname(os.path.dirname(os.path.abspath(c.__file__)))
    result = run_python(KEYS_PAST_SHUTDOWN, tests_dir)
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""
    assert result.stdout.splitlines()[-1] == "done"
