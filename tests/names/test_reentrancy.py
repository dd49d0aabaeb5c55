"""Python code run in the middle of a call on a name re-initialises it: an
__index__ method, a str subclass's lower(), or a finaliser run by a garbage
collection.  The call then uses the name as it is afterwards (or a copy it
took before), never what the name held before."""

import pytest
from helpers import der_tlv as tlv
from names.name_probes import collect_inside, needs_collection_inside_c

import pkwrap
from pkwrap import AVA, DN, RDN, GeneralName, SecItem

pytestmark = pytest.mark.usefixtures("nss")


def make_rdn(*values):
    return RDN(*[AVA("cn", v) for v in values])


def make_dn(*values):
    return DN(*[RDN(AVA("cn", v)) for v in values])


CONTAINERS = pytest.mark.parametrize("make", [make_rdn, make_dn], ids=["RDN", "DN"])


class Index:
    def __init__(self, value, hook):
        self.value, self.hook = value, hook

    def __index__(self):
        self.hook()
        return self.value


@CONTAINERS
@pytest.mark.parametrize(
    "key, expected",
    [
        (lambda i: i(0), "CN=x"),
        (lambda i: i(-1), "CN=x"),
        (lambda i: slice(i(0), 3), ["CN=x"]),
        (lambda i: slice(0, i(3)), ["CN=x"]),
        (lambda i: slice(None, None, i(-1)), ["CN=x"]),
    ],
    ids=["index", "negative-index", "slice-start", "slice-stop", "slice-step"],
)
def test_index_that_reinitialises_the_container(make, key, expected):
    container = make("a", "b", "c")
    result = container[key(lambda v: Index(v, lambda: container.__init__(make("x")[:])))]
    texts = [repr(m) for m in result] if isinstance(result, list) else repr(result)
    assert texts == expected


@CONTAINERS
def test_index_past_the_reinitialised_container(make):
    container = make("a", "b", "c")
    with pytest.raises(IndexError, match="index out of range"):
        container[Index(2, lambda: container.__init__(make("x")[:]))]


class Key(str):
    def lower(self):
        self.hook()
        return str.lower(self)


def email_key(hook):
    # KELVIN SIGN lowers to k: a non-ASCII name is looked up through lower().
    key = Key("SEC_OID_P\u212aCS9_EMAIL_ADDRESS")
    key.hook = hook
    return key


@pytest.mark.parametrize(
    "make, member",
    [(RDN, AVA), (DN, lambda attr, text: RDN(AVA(attr, text)))],
    ids=["RDN", "DN"],
)
def test_key_whose_lookup_reinitialises_the_container(make, member):
    # The OID lookup may or may not call the key's own lower(); whichever it
    # does, the answer must come from the content the container holds once
    # the key is resolved, never from octets a re-initialisation freed.
    container = make(member("e", "old@example.com"))
    key = email_key(lambda: container.__init__(member("e", "new@example.com"),
                                               member("e", "two@example.com")))
    found = [repr(m) for m in container[key]]
    assert found == [repr(m) for m in container[str.lower(key)]]
    assert found in (["E=old@example.com"], ["E=new@example.com", "E=two@example.com"])

    container = make(member("cn", "a"))
    key = email_key(lambda: container.__init__(member("e", "x@example.com")))
    assert (key in container) == (str.lower(key) in container)


@needs_collection_inside_c
def test_rdn_comparison_with_a_collection_inside():
    # Different octets, so the texts are lowered, which makes a bound method.
    a = RDN(AVA("cn", "\u00c9"), AVA("cn", "b"))
    b = RDN(AVA("cn", "\u00e9"), AVA("cn", "c"))
    less, ran = collect_inside(lambda: a < b,
                               lambda: a.__init__(AVA("cn", "\u00e9"), AVA("cn", "z")))
    # If a collection ran inside, the second AVAs compared are those of a as
    # re-initialised (z > c); lowering may also allocate nothing the
    # collector tracks, and then a is compared as it was (b < c).
    assert less is (not ran)


@needs_collection_inside_c
def test_rdn_text_runs_no_python_code():
    rdn = RDN(AVA("cn", "a"), AVA("cn", "b"))
    text, ran = collect_inside(lambda: repr(rdn), lambda: rdn.__init__(AVA("o", "x")))
    # Nothing the collector tracks is made while the AVAs are read.
    assert (text, ran) == ("CN=a+CN=b", False)


@needs_collection_inside_c
def test_ava_comparison_with_a_collection_inside():
    a, b = AVA("cn", "\u00c9"), AVA("cn", "\u00e9")
    equal, ran = collect_inside(lambda: a == b, lambda: a.__init__("cn", "other"))
    assert equal is True
    assert repr(a) == ("CN=other" if ran else "CN=\u00c9")


# An other name whose value is a SEQUENCE: the DER renderer makes lists.
SEQUENCE_VALUE = tlv(0x30, tlv(0x0C, b"first") + tlv(0x0C, b"second"))
OTHER_NAME = tlv(0xA0, tlv(0x06, b"\x2a\x03\x04") + tlv(0xA0, SEQUENCE_VALUE))


@needs_collection_inside_c
@pytest.mark.parametrize(
    "render, expected",
    [
        (lambda gn: gn.name, "['first', 'second']"),
        (lambda gn: gn.get_name(pkwrap.AsLabeledString), "Other Name (OID.1.2.3.4): ['first', 'second']"),
        (repr, "Other Name (OID.1.2.3.4): ['first', 'second']"),
    ],
    ids=["name", "get_name", "repr"],
)
def test_general_name_rendered_with_a_collection_inside(render, expected):
    gn = GeneralName(SecItem(OTHER_NAME))
    text, ran = collect_inside(lambda: render(gn),
                               lambda: gn.__init__(SecItem(b"\x82\x0bexample.com")))
    assert ran
    assert text == expected
    assert repr(gn) == "DNS name: example.com"
