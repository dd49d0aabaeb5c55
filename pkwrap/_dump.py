"""The DER structure of any ASN.1 object, one element per line.

Used by ``python -m pkwrap dump``.  Constructed elements (SEQUENCE, SET,
constructed context-specific tags) become a header line with their members
one level deeper; every primitive element is rendered by
``der_universal_secitem_fmt_lines``.
"""

from __future__ import annotations

import re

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


def _tag_name(tag: int) -> str:
    cls = tag & 0xC0
    number = tag & 0x1F
    if cls == 0:
        return UNIVERSAL_NAMES.get(number, f"UNIVERSAL {number}")
    prefix = CLASS_NAMES[cls]
    return f"{prefix} [{number}]" if prefix else f"[{number}]"


def _plural(count: int) -> str:
    return f"{count} {'element' if count == 1 else 'elements'}"


def _encapsulated(content: bytes) -> bool:
    """True when content is whole DER opening with a SEQUENCE or SET.

    Extension values, keys and signatures carry DER inside an OCTET STRING
    or BIT STRING; such content is shown element by element.
    """
    if len(content) < 2 or content[0] not in (0x30, 0x31):
        return False
    try:
        _walk(content, 0, len(content), 0, [])
    except NotDER:
        return False
    return True


def _primitive_lines(data: bytes, pos: int, start: int, stop: int) -> list[str]:
    if data[pos] & 0xC0:
        # Only the universal tags say how to read the content.
        return _ext.data_to_hex(data[start:stop], 16) if stop > start else [""]
    if data[pos] == 0x03 and stop - start > 1 and data[start] == 0:
        # A whole-octet BIT STRING (keys, signatures) in lines like OCTET STRINGs.
        return _ext.data_to_hex(data[start + 1:stop], 16)
    element = _ext.SecItem(data[pos:stop])
    return [line[1] for line in _ext.der_universal_secitem_fmt_lines(element, 0)]


def _walk(data: bytes, pos: int, end: int, level: int, lines: list) -> int:
    """Appends the lines of the elements in data[pos:end]; returns their count."""
    if level > MAX_DEPTH:
        raise NotDER("nesting too deep")
    count = 0
    while pos < end:
        start, stop = _element_end(data, pos, end)
        tag = data[pos]
        name = _tag_name(tag)
        content = data[start:stop]
        if tag == 0x03 and content[:1] == b"\x00" and _encapsulated(content[1:]):
            lines.append((level, f"{name}, encapsulates"))
            _walk(content, 1, len(content), level + 1, lines)
        elif tag == 0x04 and _encapsulated(content):
            lines.append((level, f"{name}, encapsulates"))
            _walk(content, 0, len(content), level + 1, lines)
        elif tag & 0x20:
            header = len(lines)
            lines.append((level, name))
            members = _walk(data, start, stop, level + 1, lines)
            lines[header] = (level, f"{name} ({_plural(members)})")
        else:
            rendered = _primitive_lines(data, pos, start, stop)
            if len(rendered) == 1:
                lines.append((level, f"{name}:", rendered[0]))
            else:
                lines.append((level, f"{name}:"))
                lines.extend((level + 1, text) for text in rendered)
        count += 1
        pos = stop
    return count


def dump_lines(data: bytes) -> list:
    """Line tuples describing every element of data, which must be DER."""
    if not data:
        raise NotDER("empty input")
    lines: list = []
    _walk(data, 0, len(data), 0, lines)
    return lines


_PEM = re.compile(rb"-----BEGIN [^-\r\n]*-----")
_BASE64 = re.compile(rb"^[A-Za-z0-9+/=\s]+$")


def decode_input(raw: bytes) -> bytes:
    """DER octets from DER, PEM or bare base64 input."""
    if _PEM.search(raw):
        return _ext.SecItem(raw.decode("ascii", "replace"), ascii=True).data
    try:
        dump_lines(raw)
        return raw
    except NotDER:
        if not _BASE64.match(raw):
            raise
    return _ext.base64_to_binary(raw.decode("ascii")).data
