"""Calling __init__ again on AVA, RDN, DN and GeneralName: each starts from a
fresh arena, a failure leaves the object empty, and an __init__ re-entered
from the Python code that argument conversion runs does no harm."""

import pytest
from names.name_probes import arena_octets

from pkwrap import AVA, DN, RDN, GeneralName, SecItem
from pkwrap.error import NSPRError

pytestmark = pytest.mark.usefixtures("nss")

DNS = b"\x82\x0bexample.com"
URI = b"\x86\x08http://x"
UNDECODABLE = b"\xa0\x05\x06\x01\x2a\xa0\x00"


def failing(call):
    def run(obj):
        with pytest.raises(NSPRError):
            call(obj)
    return run


@pytest.mark.parametrize(
    "make, again",
    [
        (lambda: AVA("cn", "a"), lambda o: o.__init__("o", "b")),
        (lambda: AVA("cn", "a"), failing(lambda o: o.__init__("C", "USA"))),
        (lambda: RDN(AVA("cn", "a")), lambda o: o.__init__(AVA("cn", "x"), AVA("o", "y"))),
        (lambda: RDN(AVA("cn", "a")), lambda o: o.__init__([AVA("ou", "z")])),
        (lambda: DN(RDN(AVA("cn", "a"))),
         lambda o: o.__init__(RDN(AVA("c", "US")), RDN(AVA("cn", "x")))),
        (lambda: DN(RDN(AVA("cn", "a"))), failing(lambda o: o.__init__("garbage"))),
        (lambda: GeneralName(SecItem(DNS)), lambda o: o.__init__(SecItem(URI))),
        (lambda: GeneralName(SecItem(DNS)), failing(lambda o: o.__init__(SecItem(UNDECODABLE)))),
        (lambda: GeneralName(SecItem(DNS)), failing(lambda o: o.__init__(SecItem(b"\x8f\x01a")))),
    ],
    ids=["AVA", "AVA-failing", "RDN", "RDN-list", "DN", "DN-failing", "GeneralName",
         "GeneralName-failing", "GeneralName-unknown-tag"],
)
def test_reinitialisation_does_not_grow_the_arena(make, again):
    obj = make()
    again(obj)
    used = arena_octets(obj)
    for _ in range(100):
        again(obj)
    assert arena_octets(obj) == used


def test_arena_probe_sees_the_content():
    # The probe above compares real numbers: the content is in the arena.
    assert arena_octets(AVA.__new__(AVA)) == 0
    assert 0 < arena_octets(AVA("cn", "a")) < arena_octets(AVA("cn", "a" * 500))
    assert arena_octets(RDN(AVA("cn", "a"))) < arena_octets(RDN(AVA("cn", "a"), AVA("o", "b")))


@pytest.mark.parametrize(
    "make, fail, use",
    [
        (lambda: AVA("cn", "a"), lambda o: o.__init__("C", "USA"), repr),
        (lambda: GeneralName(SecItem(DNS)), lambda o: o.__init__(SecItem(UNDECODABLE)), repr),
        (lambda: GeneralName(SecItem(DNS)), lambda o: o.__init__(SecItem(b"")), len),
    ],
    ids=["AVA", "GeneralName", "GeneralName-empty"],
)
def test_failed_reinitialisation_leaves_the_object_uninitialized(make, fail, use):
    obj = make()
    with pytest.raises(NSPRError):
        fail(obj)
    with pytest.raises(ValueError, match="is uninitialized$"):
        use(obj)


def test_rdn_reinitialised_without_arguments_is_empty():
    rdn = RDN(AVA("cn", "a"))
    rdn.__init__()
    assert len(rdn) == 0 and repr(rdn) == "" and rdn == RDN()


class Shrinking(list):
    """A list whose iteration (and length hint) runs Python code first."""

    def __init__(self, items, hook):
        super().__init__(items)
        self.hook = hook

    def __len__(self):
        self.hook()
        return super().__len__()

    def __iter__(self):
        self.hook()
        items = list(super().__iter__())
        self.clear()
        return iter(items)


class ReentrantKey(str):
    """A non-ASCII OID name (KELVIN SIGN lowers to k): the lookup calls lower()."""

    def lower(self):
        self.hook()
        return str.lower(self)


EMAIL = "SEC_OID_P\u212aCS9_EMAIL_ADDRESS"


def test_init_reentered_from_argument_conversion():
    ava = AVA("cn", "old")
    key = ReentrantKey(EMAIL)
    key.hook = lambda: ava.__init__("o", "inner")
    ava.__init__(key, "outer@example.com")
    assert repr(ava) == "E=outer@example.com"

    rdn = RDN(AVA("cn", "old"))
    rdn.__init__(Shrinking([AVA("cn", "a"), AVA("ou", "b")],
                           lambda: rdn.__init__(AVA("o", "inner"), AVA("o", "inner"))))
    assert repr(rdn) == "CN=a+OU=b"

    dn = DN("CN=old")
    dn.__init__(Shrinking([RDN(AVA("c", "US")), RDN(AVA("cn", "a"))],
                          lambda: dn.__init__("CN=inner,O=inner")))
    assert repr(dn) == "CN=a,C=US" and len(dn) == 2
    assert arena_octets(rdn) == arena_octets(RDN(AVA("cn", "a"), AVA("ou", "b")))
