"""The DER structure of any ASN.1 object, one element per line.

Used by ``python -m pkwrap dump`` (and ``show`` for objects it has no text
for).  Constructed elements (SEQUENCE, SET, constructed context-specific
tags) become a header line with their members one level deeper; every
primitive element is rendered by ``der_universal_secitem_fmt_lines``.

The lines are made as they are written, so that memory stays bounded
whatever the size of the input: nothing is kept of an element once its
lines are out.  Two walks make that possible without reading an element
more than a few times:

- check() walks the whole input once first, as the layout will, so that an
  input that is not DER, or nests too deeply, fails before the first line.
  The depth runs on through encapsulated content.
- The layout then decides whether an OCTET STRING or BIT STRING carries DER
  of its own by a shallow walk of its content that does not enter the
  strings inside it: check() has already ruled out the only failure those
  could add (nesting too deep), so the shallow answer is the full one.
"""

from __future__ import annotations

import re
from typing import Iterator

from . import pkwrap as _ext

UNIVERSAL_NAMES = {
    1: "BOOLEAN",
    2: "INTEGER",
    3: "BIT STRING",
    4: "OCTET STRING",
    5: "NULL",
    6: "OBJECT IDENTIFIER",
    10: "ENUMERATED",
    12: "UTF8String",
    16: "SEQUENCE",
    17: "SET",
    19: "PrintableString",
    20: "T61String",
    22: "IA5String",
    23: "UTCTime",
    24: "GeneralizedTime",
    26: "VisibleString",
    28: "UniversalString",
    30: "BMPString",
}

CLASS_NAMES = {0x40: "APPLICATION", 0x80: "", 0xC0: "PRIVATE"}

# Nesting deeper than this is not a real-world ASN.1 object.
MAX_DEPTH = 200


class NotDER(ValueError):
    """The octets are not one well-formed DER element."""


class TooDeep(NotDER):
    """Nesting beyond MAX_DEPTH; never taken for "not encapsulated"."""


# Octets rendered per call for a long primitive: bounded pieces of output.
CHUNK = 16 * 1024


def _element_end(data, pos: int, limit: int) -> tuple[int, int]:
    """(content start, element end) of the element at pos, which must end by limit."""
    if pos + 2 > limit:
        raise NotDER(f"truncated element at offset {pos}")
    if data[pos] & 0x1F == 0x1F:
        raise NotDER(f"high tag number at offset {pos}")
    first = data[pos + 1]
    start = pos + 2
    if first & 0x80:
        count = first & 0x7F
        if count == 0 or count > 8:
            raise NotDER(f"unsupported length form at offset {pos}")
        if start + count > limit:
            raise NotDER(f"truncated length at offset {pos}")
        length = int.from_bytes(data[start:start + count], "big")
        start += count
    else:
        length = first
    end = start + length
    if end > limit:
        raise NotDER(f"element at offset {pos} runs past its end ({end} > {limit})")
    return start, end


def _candidate(data, tag: int, start: int, stop: int) -> int | None:
    """Where the content that an OCTET or BIT STRING may encapsulate starts,
    when it opens with a SEQUENCE or SET; else None.

    Extension values, keys and signatures carry DER inside an OCTET STRING
    or BIT STRING; such content is shown element by element.
    """
    if tag == 0x03 and stop - start > 1 and data[start] == 0:
        start += 1
    elif tag != 0x04:
        return None
    if stop - start < 2 or data[start] not in (0x30, 0x31):
        return None
    return start


def _check(data, pos: int, end: int, depth: int) -> None:
    """NotDER unless data[pos:end] is whole DER; TooDeep beyond MAX_DEPTH,
    also inside content that turns out to be encapsulated."""
    if depth > MAX_DEPTH:
        raise TooDeep("nesting too deep")
    while pos < end:
        start, stop = _element_end(data, pos, end)
        tag = data[pos]
        inner = _candidate(data, tag, start, stop)
        if inner is not None:
            try:
                _check(data, inner, stop, depth + 1)
            except TooDeep:
                raise
            except NotDER:
                pass  # shown as octets
        elif tag & 0x20:
            _check(data, start, stop, depth + 1)
        pos = stop


def check(data) -> None:
    """NotDER unless data is one or more whole DER elements."""
    if not len(data):
        raise NotDER("empty input")
    _check(data, 0, len(data), 0)


def _is_der(data, pos: int, end: int) -> bool:
    """Whether data[pos:end] is whole DER, not entering the strings inside it."""
    while pos < end:
        try:
            start, stop = _element_end(data, pos, end)
        except NotDER:
            return False
        tag = data[pos]
        if tag & 0x20 and not _is_der(data, start, stop):
            return False
        pos = stop
    return True


def _members(data, pos: int, end: int) -> int:
    count = 0
    while pos < end:
        pos = _element_end(data, pos, end)[1]
        count += 1
    return count


def _tag_name(tag: int) -> str:
    cls = tag & 0xC0
    number = tag & 0x1F
    if cls == 0:
        return UNIVERSAL_NAMES.get(number, f"UNIVERSAL {number}")
    prefix = CLASS_NAMES[cls]
    return f"{prefix} [{number}]" if prefix else f"[{number}]"


def _plural(count: int) -> str:
    return f"{count} {'element' if count == 1 else 'elements'}"


def _hex_lines(data, start: int, stop: int) -> Iterator[str]:
    """data[start:stop] as lines of 16 octets, a bounded piece at a time."""
    for piece in range(start, stop, CHUNK):
        lines = _ext.data_to_hex(data[piece:min(piece + CHUNK, stop)], 16)
        if piece + CHUNK < stop:
            lines[-1] += ":"  # the pieces join as one rendering would
        yield from lines


def _primitive_lines(data, tag: int, pos: int, start: int, stop: int) -> Iterator[str]:
    if tag & 0xC0:
        # Only the universal tags say how to read the content.
        return _hex_lines(data, start, stop) if stop > start else iter([""])
    if tag == 0x03 and stop - start > 1 and data[start] == 0:
        # A whole-octet BIT STRING (keys, signatures) in lines like OCTET STRINGs.
        return _hex_lines(data, start + 1, stop)
    if tag == 0x04 and stop > start:
        return _hex_lines(data, start, stop)
    item = _ext.SecItem(data[pos:stop])
    try:
        return iter([line[1] for line in _ext.der_universal_secitem_fmt_lines(item, 0)])
    except ValueError:
        if tag != 0x02:
            raise
        # an integer too long for a decimal rendering
        return _hex_lines(data, start, stop)


def _lay_out(data, pos: int, end: int, level: int) -> Iterator[tuple]:
    while pos < end:
        start, stop = _element_end(data, pos, end)
        tag = data[pos]
        name = _tag_name(tag)
        inner = _candidate(data, tag, start, stop)
        if inner is not None and _is_der(data, inner, stop):
            yield (level, f"{name}, encapsulates")
            yield from _lay_out(data, inner, stop, level + 1)
        elif tag & 0x20:
            yield (level, f"{name} ({_plural(_members(data, start, stop))})")
            yield from _lay_out(data, start, stop, level + 1)
        else:
            rendered = _primitive_lines(data, tag, pos, start, stop)
            first = next(rendered)
            following = next(rendered, None)
            if following is None:
                yield (level, f"{name}:", first)
            else:
                yield (level, f"{name}:")
                yield (level + 1, first)
                yield (level + 1, following)
                yield from ((level + 1, text) for text in rendered)
        pos = stop


def dump_lines(data) -> Iterator[tuple]:
    """Line tuples describing every element of data, made as they are
    consumed; NotDER (before the first line) unless data is DER."""
    check(data)
    return _lay_out(data, 0, len(data), 0)


_PEM = re.compile(rb"-----BEGIN [^-\r\n]*-----")
_BASE64 = re.compile(rb"^[A-Za-z0-9+/=\s]+$")


def decode_input(raw) -> bytes:
    """The DER octets of DER, PEM or bare base64 input (checked to be DER)."""
    if _PEM.search(raw):
        der = _ext.SecItem(bytes(raw).decode("ascii", "replace"), ascii=True).data
    else:
        try:
            check(raw)
            return raw
        except TooDeep:
            raise
        except NotDER:
            if not _BASE64.match(raw):
                raise
        der = _ext.base64_to_binary(bytes(raw).decode("ascii")).data
    check(der)
    return der


def dump(raw) -> Iterator[tuple]:
    """Line tuples describing DER, PEM or bare base64 input."""
    return _lay_out(der := decode_input(raw), 0, len(der), 0)
