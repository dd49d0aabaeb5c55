"""InitParameters: validating properties over NSS's initialisation record."""

import pytest

import pkwrap
from items._leak import assert_no_leak

STRINGS = [
    "manufacturer_id",
    "library_description",
    "crypto_token_description",
    "db_token_description",
    "fips_token_description",
    "crypto_slot_description",
    "db_slot_description",
    "fips_slot_description",
]
ALL = ["password_required", "min_password_len", *STRINGS]


class BadBool:
    def __bool__(self):
        raise RuntimeError("no truth")


def values(p):
    return [getattr(p, name) for name in ALL]


def test_defaults():
    p = pkwrap.InitParameters()
    assert values(p) == [False, 0] + [None] * 8
    assert str(p) == (
        "password_required=False, min_password_len=0, manufacturer_id=None, "
        "library_description=None, crypto_token_description=None, db_token_description=None, "
        "fips_token_description=None, crypto_slot_description=None, db_slot_description=None, "
        "fips_slot_description=None"
    )


def test_arguments_by_position_and_keyword():
    texts = [f"text {i}" for i in range(8)]
    assert values(pkwrap.InitParameters(True, 8, *texts)) == [True, 8, *texts]
    assert values(pkwrap.InitParameters(**dict(zip(ALL, [1, 3, *texts])))) == [True, 3, *texts]
    p = pkwrap.InitParameters(True, 8)
    assert values(p) == [True, 8] + [None] * 8
    # None is a truth value for password_required, and nothing else.
    assert pkwrap.InitParameters(None).password_required is False


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        ((False, None), {}, "The min_password_len attribute value must be an integer"),
        ((BadBool(),), {}, "The password_required attribute value must be a boolean"),
        (
            (),
            {"db_slot_description": None},
            "The db_slot_description attribute value must be a string or unicode",
        ),
        (
            (),
            {"fips_token_description": b"x"},
            "The fips_token_description attribute value must be a string or unicode",
        ),
    ],
)
def test_constructor_errors(args, kwargs, message):
    with pytest.raises(TypeError) as info:
        pkwrap.InitParameters(*args, **kwargs)
    assert str(info.value) == message


def test_constructor_stops_at_first_failing_setter():
    p = pkwrap.InitParameters(fips_slot_description="kept")
    with pytest.raises(TypeError, match="^The library_description attribute value must be a string or unicode$"):
        p.__init__(True, 5, "set", 7, "never")
    assert values(p) == [True, 5, "set", None, None, None, None, None, None, "kept"]


@pytest.mark.parametrize("name", STRINGS)
def test_string_property(name):
    p = pkwrap.InitParameters()
    setattr(p, name, "Jeton é ☃")
    assert getattr(p, name) == "Jeton é ☃"
    with pytest.raises(TypeError) as info:
        setattr(p, name, 5)
    assert str(info.value) == f"The {name} attribute value must be a string or unicode"
    # NSS reads C strings: a NUL would cut the text short unseen.
    with pytest.raises(ValueError, match="embedded null character"):
        setattr(p, name, "cut\0here")
    # NSS pastes the text between quotes into its softoken's parameters
    # unescaped: a quote or backslash would let the rest become settings.
    for hostile in ("x' flags=readOnly y='", 'x" flags=readOnly y="', "back\\slash"):
        with pytest.raises(ValueError, match=f"^The {name} attribute value must not contain "
                                             "quotes or backslashes$"):
            setattr(p, name, hostile)
    with pytest.raises(UnicodeEncodeError):
        setattr(p, name, "\udc80")
    assert getattr(p, name) == "Jeton é ☃"
    setattr(p, name, "")
    assert getattr(p, name) == ""
    delattr(p, name)
    assert getattr(p, name) is None
    delattr(p, name)
    assert getattr(p, name) is None


@pytest.mark.parametrize(
    "value, stored", [(1, True), (0, False), ("", False), ([0], True), (None, False)]
)
def test_password_required_takes_truth_values(value, stored):
    p = pkwrap.InitParameters(not stored)
    p.password_required = value
    assert p.password_required is stored


def test_password_required_errors():
    p = pkwrap.InitParameters(True)
    with pytest.raises(TypeError, match="^The password_required attribute value must be a boolean$"):
        p.password_required = BadBool()
    with pytest.raises(TypeError, match="^Cannot delete the password_required attribute$"):
        del p.password_required
    assert p.password_required is True


def test_min_password_len():
    p = pkwrap.InitParameters()
    for value in (8, -1, 2**31 - 1, -(2**31)):
        p.min_password_len = value
        assert p.min_password_len == value
    p.min_password_len = 6
    for bad in ("8", 8.0, None):
        with pytest.raises(TypeError, match="^The min_password_len attribute value must be an integer$"):
            p.min_password_len = bad
    for huge in (2**31, -(2**31) - 1, 2**70):
        with pytest.raises(OverflowError):
            p.min_password_len = huge
    with pytest.raises(TypeError, match="^Cannot delete the min_password_len attribute$"):
        del p.min_password_len
    assert p.min_password_len == 6


def test_format_lines_and_format():
    p = pkwrap.InitParameters(True, 8, "ACME", db_token_description="DB")
    assert p.format_lines(2) == [
        (2, "Password Required:", "True"),
        (2, "Minimum Password Length:", "8"),
        (2, "Manufacturer ID:", "ACME"),
        (2, "Library Description:", "None"),
        (2, "Crypto Token Description:", "None"),
        (2, "Database Token Description:", "DB"),
        (2, "FIPS Token Description:", "None"),
        (2, "Crypto Slot Description:", "None"),
        (2, "Database Slot Description:", "None"),
        (2, "FIPS Slot Description:", "None"),
    ]
    assert p.format_lines() == [(0, *line[1:]) for line in p.format_lines(2)]
    # All ten lines share one value column, after the longest label.
    text = p.format(1, indent_len=2)
    lines = text.split("\n")
    assert lines[0] == "  Password Required:          True"
    assert lines[5] == "  Database Token Description: DB"
    assert len(lines) == 10
    assert {len(line) - len(line.split(":", 1)[1].lstrip()) for line in lines} == {30}
    assert str(p).startswith("password_required=True, min_password_len=8, manufacturer_id=ACME, ")


def test_subclass_keeps_the_properties():
    class Named(pkwrap.InitParameters):
        pass

    p = Named(True, crypto_token_description="tok")
    assert (p.password_required, p.crypto_token_description) == (True, "tok")
    assert p.format_lines()[4] == (0, "Crypto Token Description:", "tok")


def _replace_and_delete(p):
    for name in STRINGS:
        setattr(p, name, "a description long enough to be allocated")
        setattr(p, name, "another one, replacing the first")
    for name in STRINGS[::2]:
        delattr(p, name)


def _render(p):
    str(p)
    p.format_lines()
    p.format()


@pytest.mark.parametrize(
    "fn, args, raises",
    [
        (_replace_and_delete, (pkwrap.InitParameters(),), None),
        (pkwrap.InitParameters, (True, 3, *[f"description {i}" for i in range(8)]), None),
        (pkwrap.InitParameters, (True, 3, "one", "two", 3), TypeError),
        (
            setattr,
            (pkwrap.InitParameters(manufacturer_id="old"), "manufacturer_id", "bad\0"),
            ValueError,
        ),
        (_render, (pkwrap.InitParameters(True, 8, "ACME", "Library"),), None),
    ],
)
def test_no_leak(fn, args, raises):
    assert_no_leak(fn, *args, raises=raises, repeat=300)
