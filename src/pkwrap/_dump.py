"""The DER structure of any ASN.1 object, one element per line.

Used by ``python -m pkwrap dump``.  Constructed elements (SEQUENCE, SET,
constructed context-specific tags) become a header line with their members
one level deeper; every primitive element is rendered by
``der_universal_secitem_fmt_lines``.

The input is parsed once into a tree of elements, and the lines are laid
out from that tree.  Whether an OCTET STRING or BIT STRING carries DER of
its own is decided while parsing it: the attempt's result is kept, so no
element is read twice, and the nesting depth runs on through encapsulated
content.
"""

from __future__ import annotations

import re
from dataclasses import dataclass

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


@dataclass
class Element:
    """One element of the input: offsets into the whole input.

    members is the list of member elements for constructed elements and for
    OCTET and BIT STRINGs that encapsulate DER, else None.
    """

    tag: int
    pos: int
    start: int
    stop: int
    members: list[Element] | None = None
    encapsulates: bool = False


def _element_end(data: bytes, pos: int, limit: int) -> tuple[int, int]:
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


def _parse(data: bytes, pos: int, end: int, depth: int) -> list[Element]:
    """The elements in data[pos:end], which must be whole DER, at nesting level depth."""
    if depth > MAX_DEPTH:
        raise TooDeep("nesting too deep")
    elements = []
    while pos < end:
        start, stop = _element_end(data, pos, end)
        tag = data[pos]
        element = Element(tag, pos, start, stop)
        if tag == 0x03 and stop - start > 1 and data[start] == 0:
            element.members = _encapsulated(data, start + 1, stop, depth + 1)
            element.encapsulates = element.members is not None
        elif tag == 0x04:
            element.members = _encapsulated(data, start, stop, depth + 1)
            element.encapsulates = element.members is not None
        elif tag & 0x20:
            element.members = _parse(data, start, stop, depth + 1)
        elements.append(element)
        pos = stop
    return elements


def _encapsulated(data: bytes, start: int, stop: int, depth: int) -> list[Element] | None:
    """The elements of data[start:stop] when it is whole DER opening with a SEQUENCE or SET.

    Extension values, keys and signatures carry DER inside an OCTET STRING
    or BIT STRING; such content is shown element by element.  None when the
    content is not such DER (it is then shown as octets).
    """
    if stop - start < 2 or data[start] not in (0x30, 0x31):
        return None
    try:
        return _parse(data, start, stop, depth)
    except TooDeep:
        raise
    except NotDER:
        return None


def parse(data: bytes) -> list[Element]:
    """The top-level elements of data, which must be DER."""
    if not data:
        raise NotDER("empty input")
    return _parse(data, 0, len(data), 0)


def _tag_name(tag: int) -> str:
    cls = tag & 0xC0
    number = tag & 0x1F
    if cls == 0:
        return UNIVERSAL_NAMES.get(number, f"UNIVERSAL {number}")
    prefix = CLASS_NAMES[cls]
    return f"{prefix} [{number}]" if prefix else f"[{number}]"


def _plural(count: int) -> str:
    return f"{count} {'element' if count == 1 else 'elements'}"


def _primitive_lines(data: bytes, element: Element) -> list[str]:
    pos, start, stop = element.pos, element.start, element.stop
    if element.tag & 0xC0:
        # Only the universal tags say how to read the content.
        return _ext.data_to_hex(data[start:stop], 16) if stop > start else [""]
    if element.tag == 0x03 and stop - start > 1 and data[start] == 0:
        # A whole-octet BIT STRING (keys, signatures) in lines like OCTET STRINGs.
        return _ext.data_to_hex(data[start + 1:stop], 16)
    item = _ext.SecItem(data[pos:stop])
    return [line[1] for line in _ext.der_universal_secitem_fmt_lines(item, 0)]


def _lay_out(data: bytes, elements: list[Element], level: int, lines: list) -> None:
    for element in elements:
        name = _tag_name(element.tag)
        if element.encapsulates:
            lines.append((level, f"{name}, encapsulates"))
            _lay_out(data, element.members, level + 1, lines)
        elif element.members is not None:
            lines.append((level, f"{name} ({_plural(len(element.members))})"))
            _lay_out(data, element.members, level + 1, lines)
        else:
            rendered = _primitive_lines(data, element)
            if len(rendered) == 1:
                lines.append((level, f"{name}:", rendered[0]))
            else:
                lines.append((level, f"{name}:"))
                lines.extend((level + 1, text) for text in rendered)


def lines_of(data: bytes, elements: list[Element]) -> list:
    """Line tuples describing elements, parsed from data."""
    lines: list = []
    _lay_out(data, elements, 0, lines)
    return lines


def dump_lines(data: bytes) -> list:
    """Line tuples describing every element of data, which must be DER."""
    return lines_of(data, parse(data))


_PEM = re.compile(rb"-----BEGIN [^-\r\n]*-----")
_BASE64 = re.compile(rb"^[A-Za-z0-9+/=\s]+$")


def decode(raw: bytes) -> tuple[bytes, list[Element]]:
    """The DER octets of DER, PEM or bare base64 input, and their elements."""
    if _PEM.search(raw):
        der = _ext.SecItem(raw.decode("ascii", "replace"), ascii=True).data
        return der, parse(der)
    try:
        return raw, parse(raw)
    except NotDER:
        if not _BASE64.match(raw):
            raise
    der = _ext.base64_to_binary(raw.decode("ascii")).data
    return der, parse(der)


def decode_input(raw: bytes) -> bytes:
    """DER octets from DER, PEM or bare base64 input."""
    return decode(raw)[0]


def dump(raw: bytes) -> list:
    """Line tuples describing DER, PEM or bare base64 input."""
    return lines_of(*decode(raw))
