"""Python code run in the middle of a call on a name re-initialises it: an
__index__ method or a str subclass's lower().  The call then uses the name
as it is afterwards, never what the name held before."""

import pytest

from pkwrap import AVA, DN, RDN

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
    container = make(member("e", "old@example.com"))
    key = email_key(lambda: container.__init__(member("e", "new@example.com"),
                                               member("e", "two@example.com")))
    assert [repr(m) for m in container[key]] == ["E=new@example.com", "E=two@example.com"]

    container = make(member("cn", "a"))
    assert email_key(lambda: container.__init__(member("e", "x@example.com"))) in container
