"""PK11Slot and the slot look-ups on NSS without a database (the session's
nss_init_nodb): token queries, the status report, key-pair generation,
argument checks and the C-side constructor."""

import ctypes
import ctypes.util
import importlib
import re

import pytest
from helpers import unexpected_keyword

import pkwrap
from pkwrap.error import NSPRError
from items._leak import assert_no_leak

pytestmark = pytest.mark.usefixtures("nss")

SEC_ERROR_INVALID_ARGS = -8187
SEC_ERROR_NO_TOKEN = -8127
UNNAMED_MECHANISM = 0x80001234  # a vendor mechanism the module has no name for

BOOL_QUERIES = [
    ("Is Hardware", "is_hw"),
    ("Is Present", "is_present"),
    ("Is Read Only", "is_read_only"),
    ("Is Internal", "is_internal"),
    ("Needs Login", "need_login"),
    ("Needs User Init", "need_user_init"),
    ("Is Friendly", "is_friendly"),
    ("Is Removable", "is_removable"),
    ("Has Protected Authentication Path", "has_protected_authentication_path"),
]


@pytest.fixture(scope="module")
def internal():
    return pkwrap.get_internal_slot()


@pytest.fixture(scope="module")
def key_slot():
    return pkwrap.get_internal_key_slot()


# ------------------------------------------------------------------ look-ups


def test_internal_slots(internal, key_slot):
    assert type(internal) is pkwrap.PK11Slot and type(key_slot) is pkwrap.PK11Slot
    assert internal.slot_name == "NSS Internal Cryptographic Services"
    assert internal.token_name == "NSS Generic Crypto Services"
    assert key_slot.slot_name == "NSS User Private Key and Certificate Services"
    assert key_slot.token_name == "NSS Certificate DB"
    assert internal.is_internal() and key_slot.is_internal()
    assert internal.is_present() and not internal.is_hw()


def test_get_all_tokens(internal, key_slot):
    tokens = pkwrap.get_all_tokens()
    assert type(tokens) is tuple
    assert all(type(t) is pkwrap.PK11Slot for t in tokens)
    assert {t.token_name for t in tokens} == {internal.token_name, key_slot.token_name}
    # Every keyword, and a mechanism no token offers; each member is its own object.
    assert pkwrap.get_all_tokens(mechanism=UNNAMED_MECHANISM) == ()
    again = pkwrap.get_all_tokens(pkwrap.CKM_AES_CBC, False, False, ("user", "data"))
    assert {t.token_name for t in again} <= {t.token_name for t in tokens}
    assert not set(map(id, again)) & set(map(id, tokens))
    assert pkwrap.get_all_tokens(pin_args=None)


def test_get_all_tokens_pin_args_must_be_a_tuple():
    with pytest.raises(TypeError):
        pkwrap.get_all_tokens(pin_args=["a"])


@pytest.mark.parametrize("name", ["NSS Generic Crypto Services", "NSS Certificate DB"])
def test_find_slot_by_name(name):
    assert pkwrap.find_slot_by_name(name).token_name == name


@pytest.mark.parametrize("name", ["no such token", "jeton \u00e9trange"])
def test_find_slot_by_unknown_name(name):
    with pytest.raises(NSPRError) as info:
        pkwrap.find_slot_by_name(name)
    assert info.value.errno == SEC_ERROR_NO_TOKEN
    assert info.value.error_message == f'could not find slot name "{name}"'


@pytest.mark.parametrize("arg", [b"NSS Certificate DB", "NSS Certificate DB\0", None])
def test_find_slot_by_name_argument(arg):
    with pytest.raises(TypeError, match="find_slot_by_name"):
        pkwrap.find_slot_by_name(arg)


def test_get_best_slot_with_user_data(internal):
    slot = pkwrap.get_best_slot(pkwrap.CKM_AES_CBC, "a", object())
    assert slot.token_name == internal.token_name
    with pytest.raises(NSPRError):
        pkwrap.get_best_slot(UNNAMED_MECHANISM)


def test_token_questions():
    assert pkwrap.token_exists(pkwrap.CKM_AES_CBC) is True
    assert pkwrap.token_exists(UNNAMED_MECHANISM) is False
    assert pkwrap.need_pw_init() in (True, False)
    assert pkwrap.is_fips() is False
    assert pkwrap.pk11_logout_all() is None
    with pytest.raises(TypeError, match="pk11_token_exists"):
        pkwrap.token_exists("CKM_AES_CBC")


# ------------------------------------------------------------------ methods


def test_queries_answer_bools(internal):
    for _, name in BOOL_QUERIES + [("", "is_disabled"), ("", "has_root_certs")]:
        assert type(getattr(internal, name)()) is bool, name
    assert internal.is_logged_in() is internal.is_logged_in("a", 1)
    assert internal.get_disabled_reason() == pkwrap.PK11_DIS_NONE
    assert internal.get_best_wrap_mechanism() == pkwrap.CKM_DES3_ECB
    assert internal.get_best_key_length(pkwrap.CKM_AES_CBC) == 32


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda s: s.authenticate("yes"), "argument 1 must be bool, not str"),
        (lambda s: s.authenticate(1), "argument 1 must be bool, not int"),
        (lambda s: s.check_user_passwd(b"secret"), "must be a string, not bytes"),
        (lambda s: s.check_user_passwd(), "check_user_passwd"),
        (lambda s: s.check_security_officer_passwd(None), "must be a string, not NoneType"),
        (lambda s: s.init_pin(user_passwd=b"x"), "must be a string, not bytes"),
        (lambda s: s.change_passwd("old", 42), "must be a string, not int"),
        (lambda s: s.change_passwd(new="x"), re.escape(unexpected_keyword("change_passwd", "new"))),
        (lambda s: s.get_best_key_length("CKM_AES_CBC"), "get_best_key_length"),
        (lambda s: s.format_lines("0"), "integer"),
    ],
)
def test_argument_errors(internal, call, message):
    with pytest.raises(TypeError, match=message):
        call(internal)


def test_authenticate_without_login_needed(internal):
    # The internal slot needs no login: NSS asks no password, whatever the user data.
    assert internal.authenticate() is None
    assert internal.authenticate(True, "a", 1) is None


def test_logout_when_not_logged_in_raises(key_slot):
    with pytest.raises(NSPRError, match="failed to logout of slot"):
        key_slot.logout()


# ------------------------------------------------------------------ rendering


def test_format_lines(internal):
    lines = internal.format_lines(2)
    assert len(lines) == 14 and all(len(t) == 3 and t[0] == 2 for t in lines)
    labels = [label for _, label, _ in lines]
    assert labels == ["Slot Name:", "Token Name:"] + [f"{label}:" for label, _ in BOOL_QUERIES] + [
        "Is Disabled:", "Has Root Certs:", "Best Wrap Mechanism:"]
    values = dict((label[:-1], value) for _, label, value in lines)
    assert values["Slot Name"] == "NSS Internal Cryptographic Services"
    assert values["Token Name"] == "NSS Generic Crypto Services"
    for label, name in BOOL_QUERIES:
        assert values[label] == str(getattr(internal, name)())
    assert values["Is Disabled"] == "False (no reason)"
    assert values["Has Root Certs"] == "False"
    assert values["Best Wrap Mechanism"] == "CKM_DES3_ECB (0x132)"
    assert internal.format_lines() == internal.format_lines(level=0) == [
        (0,) + t[1:] for t in lines]


def test_str_and_format(internal):
    text = pkwrap.indented_format(internal.format_lines())
    assert str(internal) == internal.format() == text
    assert "Best Wrap Mechanism:               CKM_DES3_ECB (0x132)" in text
    assert internal.format(1, 2).startswith("  Slot Name:")


class Scripted(pkwrap.PK11Slot):
    """A slot whose every answer comes from Python: format_lines asks by name."""

    slot_name = None
    token_name = "scripted"

    def __getattribute__(self, name):
        answers = {
            "get_best_wrap_mechanism": lambda: type(self).mechanism,
            "is_disabled": lambda: True,
            "get_disabled_reason": lambda: pkwrap.PK11_DIS_USER_SELECTED,
        }
        if name in answers:
            return answers[name]
        if name in {query for _, query in BOOL_QUERIES} | {"has_root_certs"}:
            return lambda: False
        return super().__getattribute__(name)


@pytest.mark.parametrize(
    "mechanism, text",
    [
        (UNNAMED_MECHANISM, "unknown(0x80001234) (0x80001234)"),
        (0x2109, "unknown(0x2109) (0x2109)"),  # CKM_AES_KEY_WRAP, not among the constants
        (pkwrap.CKM_AES_CBC, "CKM_AES_CBC (0x1082)"),
    ],
)
def test_format_lines_uses_overrides(mechanism, text):
    class Slot(Scripted):
        pass

    Slot.mechanism = mechanism
    values = {label: value for _, label, value in Slot().format_lines()}
    assert values["Slot Name:"] == "None"
    assert values["Token Name:"] == "scripted"
    assert values["Is Disabled:"] == "True (user disabled)"
    assert values["Best Wrap Mechanism:"] == text


def test_format_lines_reports_a_failing_override():
    class Slot(Scripted):
        mechanism = "not a number"

    with pytest.raises(TypeError):
        Slot().format_lines()


# ------------------------------------------------------------------ empty objects


EMPTY_USES = [
    lambda s: s.slot_name,
    lambda s: s.token_name,
    *[(lambda name: lambda s: getattr(s, name)())(name) for _, name in BOOL_QUERIES],
    lambda s: s.is_disabled(),
    lambda s: s.has_root_certs(),
    lambda s: s.is_logged_in("x"),
    lambda s: s.get_disabled_reason(),
    lambda s: s.user_disable(),
    lambda s: s.user_enable(),
    lambda s: s.authenticate(),
    lambda s: s.check_user_passwd("x"),
    lambda s: s.check_security_officer_passwd("x"),
    lambda s: s.init_pin(),
    lambda s: s.change_passwd("a", "b"),
    lambda s: s.logout(),
    lambda s: s.get_best_wrap_mechanism(),
    lambda s: s.get_best_key_length(pkwrap.CKM_AES_CBC),
    lambda s: s.generate_key_pair(pkwrap.CKM_RSA_PKCS_KEY_PAIR_GEN, pkwrap.RSAGenParams(), 0, 0),
    lambda s: s.format_lines(),
    lambda s: s.format(),
    str,
]


@pytest.mark.parametrize("use", EMPTY_USES)
def test_empty_slot_is_uninitialized(use):
    class Sub(pkwrap.PK11Slot):
        pass

    for empty, name in ((pkwrap.PK11Slot(), "pkwrap.pkwrap.PK11Slot"), (Sub(), "Sub")):
        with pytest.raises(ValueError) as info:
            use(empty)
        assert str(info.value) == f"{name} is uninitialized"


@pytest.mark.parametrize("args, kwargs", [((None,), {}), ((), {"slot": 1})])
def test_constructor_takes_no_arguments(args, kwargs):
    with pytest.raises(TypeError):
        pkwrap.PK11Slot(*args, **kwargs)


# ------------------------------------------------------------------ key pairs


@pytest.mark.parametrize("key_size", [1024, 2048])
def test_rsa_key_pair(internal, key_size):
    pub, priv = internal.generate_key_pair(
        pkwrap.CKM_RSA_PKCS_KEY_PAIR_GEN, pkwrap.RSAGenParams(key_size=key_size), False, False)
    assert type(pub) is pkwrap.PublicKey and type(priv) is pkwrap.PrivateKey
    assert pub.key_type == pkwrap.rsaKey
    modulus = bytes(pub.rsa.modulus).lstrip(b"\0")
    assert len(modulus) * 8 == key_size and modulus[0] & 0x80
    assert int.from_bytes(bytes(pub.rsa.exponent), "big") == 65537


def test_rsa_key_pair_from_a_subclass_with_user_data(internal):
    class Params(pkwrap.RSAGenParams):
        pass

    pub, _ = internal.generate_key_pair(
        pkwrap.CKM_RSA_PKCS_KEY_PAIR_GEN, Params(exponent=65539), 0, 0, "user", "data")
    assert int.from_bytes(bytes(pub.rsa.exponent), "big") == 65539


def test_dsa_key_pair_with_pqg_params(internal):
    pqg = pkwrap.KEYPQGParams(None, None, None)
    pub, priv = internal.generate_key_pair(pkwrap.CKM_DSA_KEY_PAIR_GEN, pqg, False, False)
    assert pub.key_type == pkwrap.dsaKey and type(priv) is pkwrap.PrivateKey
    made = pub.dsa.pqg_params
    for name in ("prime", "subprime", "base"):
        assert bytes(getattr(made, name)) == bytes(getattr(pqg, name))
    # y = g^x mod p lies in the group: y^q = 1 (mod p).
    p, q = (int.from_bytes(bytes(getattr(pqg, n)), "big") for n in ("prime", "subprime"))
    y = int.from_bytes(bytes(pub.dsa.public_value), "big")
    assert 1 < y < p and pow(y, q, p) == 1


@pytest.mark.parametrize("key_params", [object(), None, pkwrap.RSAGenParams()])
def test_ec_key_pair_is_refused(internal, key_params):
    # Not examined: NSS gets no parameters and refuses.
    with pytest.raises(NSPRError) as info:
        internal.generate_key_pair(pkwrap.CKM_EC_KEY_PAIR_GEN, key_params, False, False)
    assert info.value.errno == SEC_ERROR_INVALID_ARGS


@pytest.mark.parametrize(
    "mechanism, key_params, message",
    [
        ("CKM_DSA_KEY_PAIR_GEN", pkwrap.RSAGenParams(),
         "key_params for CKM_DSA_KEY_PAIR_GEN mechanism must be pkwrap.pkwrap.KEYPQGParams, "
         "not pkwrap.pkwrap.RSAGenParams"),
        ("CKM_RSA_PKCS_KEY_PAIR_GEN", None,
         "key_params for CKM_RSA_PKCS_KEY_PAIR_GEN mechanism must be pkwrap.pkwrap.RSAGenParams, "
         "not NoneType"),
        ("CKM_RSA_X9_31_KEY_PAIR_GEN", pkwrap.KEYPQGParams(None, None, None),
         "key_params for CKM_RSA_X9_31_KEY_PAIR_GEN mechanism must be pkwrap.pkwrap.RSAGenParams, "
         "not pkwrap.pkwrap.KEYPQGParams"),
    ],
)
def test_key_params_of_the_wrong_type(internal, mechanism, key_params, message):
    with pytest.raises(TypeError) as info:
        internal.generate_key_pair(getattr(pkwrap, mechanism), key_params, False, False)
    assert str(info.value) == message


def test_uninitialized_pqg_params_are_refused(internal):
    with pytest.raises(ValueError, match="KEYPQGParams is uninitialized"):
        internal.generate_key_pair(pkwrap.CKM_DSA_KEY_PAIR_GEN,
                                   pkwrap.KEYPQGParams.__new__(pkwrap.KEYPQGParams), 0, 0)


@pytest.mark.parametrize("args", [(), (0, pkwrap.RSAGenParams(), 0), (0, None, "0", 0), ("0", None, 0, 0)])
def test_generate_key_pair_argument_errors(internal, args):
    with pytest.raises(TypeError):
        internal.generate_key_pair(*args)


def test_bad_rsa_settings_are_nss_errors(internal):
    with pytest.raises(NSPRError):
        internal.generate_key_pair(pkwrap.CKM_RSA_PKCS_KEY_PAIR_GEN, pkwrap.RSAGenParams(key_size=10), 0, 0)


# ------------------------------------------------------------------ memory


def test_no_leaks(internal):
    rsa = pkwrap.RSAGenParams()
    dsa = pkwrap.KEYPQGParams(None, None, None)
    user = ("user", object())
    # Fourteen line tuples a call: the tuple free lists take a few thousand
    # calls to fill with objects made while tracing, so the batches are large.
    assert_no_leak(internal.format_lines, 1, repeat=5000)
    assert_no_leak(pkwrap.get_all_tokens, pin_args=user, repeat=200)
    assert_no_leak(pkwrap.find_slot_by_name, "no such slot", raises=NSPRError, repeat=200)
    assert_no_leak(internal.is_logged_in, *user, repeat=200)
    assert_no_leak(internal.generate_key_pair, pkwrap.CKM_DSA_KEY_PAIR_GEN, dsa, 0, 0, *user, repeat=50)
    assert_no_leak(internal.generate_key_pair, pkwrap.CKM_DSA_KEY_PAIR_GEN, rsa, 0, 0, raises=TypeError,
                   repeat=200)
    assert_no_leak(internal.generate_key_pair, pkwrap.CKM_EC_KEY_PAIR_GEN, rsa, 0, 0, raises=NSPRError,
                   repeat=200)
    assert_no_leak(internal.check_user_passwd, b"x", raises=TypeError, repeat=200)


# ------------------------------------------------------------------ C interface


def _ext():
    ext = ctypes.PyDLL(importlib.import_module("pkwrap.pkwrap").__file__)
    ext.PK11Slot_new_from_PK11SlotInfo.restype = ctypes.py_object
    ext.PK11Slot_new_from_PK11SlotInfo.argtypes = [ctypes.c_void_p]
    return ext


def test_c_interface_slot_0_is_the_type():
    get = ctypes.pythonapi.PyCapsule_GetPointer
    get.restype = ctypes.POINTER(ctypes.c_void_p)
    get.argtypes = [ctypes.py_object, ctypes.c_char_p]
    assert get(pkwrap._C_API, b"_C_API")[0] == id(pkwrap.PK11Slot)


def test_exported_constructor_adopts_the_reference():
    nss3 = ctypes.CDLL(ctypes.util.find_library("nss3"))
    nss3.PK11_GetInternalKeySlot.restype = ctypes.c_void_p
    slot = _ext().PK11Slot_new_from_PK11SlotInfo(nss3.PK11_GetInternalKeySlot())
    assert type(slot) is pkwrap.PK11Slot and slot.token_name == "NSS Certificate DB"
    with pytest.raises(NSPRError) as info:
        _ext().PK11Slot_new_from_PK11SlotInfo(None)
    assert info.value.errno == SEC_ERROR_INVALID_ARGS
