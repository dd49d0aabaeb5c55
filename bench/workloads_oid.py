"""OID lookups per call: oid_tag / oid_str for each argument form.

The reference is a plain dict lookup of the same key in a table holding
the same answers, so the ratio is the price of one lookup through pkwrap
(argument parsing, keyword table, SEC_StringToOID, NSS's OID hash, the
name dict) over the cheapest lookup Python has.
"""

from __future__ import annotations

from typing import Any, Callable

import pkwrap
from workloads import Pair, Workload

# (label, argument): the argument forms oid_tag_from_object tries, in its order
FORMS: list[tuple[str, Callable[[], Any]]] = [
    ("keyword", lambda: "CN"),
    ("keyword_last", lambda: "E"),  # the last row of the keyword table
    ("dotted", lambda: "2.5.4.3"),
    ("dotted_prefix", lambda: "OID.1.2.840.113549.1.1.11"),
    ("name", lambda: "SEC_OID_SHA256"),
    ("short_name", lambda: "sha256"),
    ("int", lambda: pkwrap.SEC_OID_AVA_COMMON_NAME),
    ("secitem", lambda: pkwrap.SecItem(b"\x55\x04\x03")),
]


def lookup(fn: Callable[[Any], Any], make_arg: Callable[[], Any]) -> Callable[[], Pair]:
    def setup() -> Pair:
        arg = make_arg()
        # SecItem is unhashable: the reference keys its octets
        key = arg.data if isinstance(arg, pkwrap.SecItem) else arg
        table = {key: fn(arg)}
        return (lambda: fn(arg)), (lambda: table[key])
    return setup


WORKLOADS: list[Workload] = [
    *(Workload(f"oid_tag/{label}", lookup(pkwrap.oid_tag, make)) for label, make in FORMS),
    *(Workload(f"oid_str/{label}", lookup(pkwrap.oid_str, make)) for label, make in FORMS),
]
