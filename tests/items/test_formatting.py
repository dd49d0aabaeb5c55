"""Line tuples and their layout by indented_format."""

import pytest
from items._leak import assert_no_leak

import pkwrap
from pkwrap import indented_format, make_line_fmt_tuples

WORKED = [(0, "Name:", "x"), (0, "Serial Number:", "5"), (1, "Data:"), (1, "ab:cd")]


@pytest.mark.parametrize(
    "lines, indent_len, expected",
    [
        (WORKED, 4, "Name:          x\nSerial Number: 5\n    Data:\n    ab:cd"),
        ([], 4, ""),
        ([(2,)], 4, " " * 8),
        ([(0, "only")], 4, "only"),
        ([(0, "a:", "1"), (1, "bb:", "2"), (1, "c:", "3")], 0, "a:  1\nbb: 2\nc:  3"),
        ([(0, "a:", ""), (0, "b:", "1")], 4, "a:\nb: 1"),
        ([(0, "long label:", ""), (0, "b:", "1")], 4, "long label:\nb: 1"),
        # columns are counted in UTF-8 octets: "ää:" is five of them
        ([(0, "ää:", "1"), (0, "abc:", "2")], 4, "ää: 1\nabc:  2"),
        ([(0, "a:", "1"), (0,), (0, "head"), (0, "bbbb:", "2")], 2, "a:    1\n\nhead\nbbbb: 2"),
        ([(1, "a:", "1"), (0, "b:", "2"), (1, "ccc:", "3")], 3, "   a: 1\nb: 2\n   ccc: 3"),
        ([(True, "x")], 2, "  x"),
    ],
)
def test_indented_format(lines, indent_len, expected):
    assert indented_format(lines, indent_len) == expected


def test_default_indent_and_keywords():
    assert indented_format(lines_pairs=[(1, "x")]) == "    x"


class LineList(list):
    pass


def test_list_subclass_accepted_other_sequences_refused():
    assert indented_format(LineList([(0, "x")])) == "x"
    with pytest.raises(TypeError):
        indented_format(((0, "x"),))


@pytest.mark.parametrize(
    "lines, message",
    [
        ([(0, "a"), "b"], "^line_fmt_tuples\\[1\\] must be a tuple, not str$"),
        ([()], "^line_fmt_tuples\\[0\\] tuple must have 1-3 items, not 0 items$"),
        ([(0, "a", "b", "c")], "^line_fmt_tuples\\[0\\] tuple must have 1-3 items, not 4 items$"),
        ([("0", "a")], "^item\\[0\\] in the tuple at line_fmt_tuples\\[0\\] list must be an integer, not str$"),
        ([(0,), (-1, "a")], "^item\\[0\\] in the tuple at line_fmt_tuples\\[1\\] list must be a non-negative integer, not -1$"),
        ([(0, 5)], "^item\\[1\\] in the tuple at line_fmt_tuples\\[0\\] list must be a string, not int$"),
        ([(0, "a", b"v")], "^item\\[2\\] in the tuple at line_fmt_tuples\\[0\\] list must be a string, not bytes$"),
        ([(0, "\udc80")], "^item\\[1\\] in the tuple at line_fmt_tuples\\[0\\] list must be a string, not str$"),
    ],
)
def test_indented_format_type_errors(lines, message):
    with pytest.raises(TypeError, match=message):
        indented_format(lines)


def test_indented_format_size_guards():
    with pytest.raises(ValueError, match="^indent_len must be >= 0$"):
        indented_format([(1, "x")], -1)
    with pytest.raises(OverflowError, match="^formatted text too large$"):
        indented_format([(2**62, "x")], 2**30)
    with pytest.raises(OverflowError, match="^formatted text too large$"):
        indented_format([(2**31, "x")] * 3, 2**31 - 1)


def test_secitem_format_rejects_negative_indent():
    item = pkwrap.SecItem(b"\x01")
    if not hasattr(item, "format"):
        pytest.skip("SecItem.format arrives with the hex renderer")
    with pytest.raises(ValueError, match="^indent_len must be >= 0$"):
        item.format(0, -4)


@pytest.mark.parametrize(
    "level, obj, expected",
    [
        (2, "s", [(2, "s")]),
        (1, [1, "s"], [(1, "1"), (1, "s")]),
        (0, (None, 2.5), [(0, "None"), (0, "2.5")]),
        (3, 7, [(3, "7")]),
        (0, [], []),
    ],
)
def test_make_line_fmt_tuples(level, obj, expected):
    assert make_line_fmt_tuples(level, obj) == expected


def test_make_line_fmt_tuples_propagates_str_errors():
    class Bad:
        def __str__(self):
            raise RuntimeError("no text")

    with pytest.raises(RuntimeError, match="no text"):
        make_line_fmt_tuples(0, [Bad()])


class Mutating:
    """A member whose str() changes the list being rendered."""

    def __init__(self, text, mutate):
        self.text, self.mutate = text, mutate

    def __str__(self):
        self.mutate()
        return self.text


@pytest.mark.parametrize(
    "mutate",
    [
        lambda members: members.__delitem__(slice(1, None)),
        lambda members: members.clear(),
        lambda members: members.extend(["more"] * 100),
        lambda members: members.__setitem__(slice(None), []),
    ],
)
def test_make_line_fmt_tuples_when_str_changes_the_list(mutate):
    # every member of the list as it was when the call began, each rendered once
    members = []
    members += [Mutating("a", lambda: mutate(members)), "b", Mutating("c", lambda: None)]
    assert make_line_fmt_tuples(1, members) == [(1, "a"), (1, "b"), (1, "c")]


def test_make_line_fmt_tuples_reads_list_storage():
    class Backwards(list):
        def __iter__(self):
            return reversed(self)

    assert make_line_fmt_tuples(0, Backwards(["a", "b"])) == [(0, "a"), (0, "b")]


@pytest.mark.parametrize(
    "fn, args, raises",
    [
        (make_line_fmt_tuples, (0, [object(), "x"]), None),
        (make_line_fmt_tuples, (0, [Mutating("a", lambda: 1 / 0)]), ZeroDivisionError),
        (indented_format, ([(0, "a"), (0, 5)],), TypeError),
        (indented_format, ([(0, "a:", "1")] * 10,), None),
    ],
)
def test_no_leak(fn, args, raises):
    assert_no_leak(fn, *args, raises=raises)
