"""Includes point one way: down the order of folders below, or within a folder.

pkwrap.pkwrap is built from the folders in FLOORS, the ground first; a file
may include a header of its own folder or of a folder below its own, never
one above or beside it on the same floor.  The sibling modules (SIBLINGS)
are built apart from it: they include their own folder and the public
headers (PUBLIC), which are self-contained, as outside authors would.  The
sibling modules' public headers are below everything: any file may include
them.

Every #include "..." in a .c, .cpp or .h file under src/ is read; a path
without a folder is the including file's own folder.  The offending lines
are listed, and the exit status is 1 when there is one.

Usage: python scripts/check_includes.py [SRC_DIR]
"""

from __future__ import annotations

import re
import sys
from pathlib import Path

# The order of folders, the ground first.
FLOORS = (
    "core",        # owners, errors, the entry barrier, the general argument converters
    "items",       # SecItem, DER, OIDs, line formatting
    "names",       # AVA, RDN, DN, GeneralName
    "extensions",  # certificate extensions, shared by requests and certificates
    "keys",        # algorithm identifiers, public and private keys
    "pk11",        # slots, symmetric keys, contexts, mechanisms
    "lifecycle",   # NSS initialisation and shutdown, the callbacks
    "certs",       # certificates and requests, CRLs, verification
    "pkcs12",      # PKCS #12 decoding and export
    "module",      # the assembly: PyInit_pkwrap, the registries
)

# Sibling extension modules: each its own folder, reaching the rest only
# through the public headers (ssl: the TLS module to come).
SIBLINGS = ("error", "ssl")

# The installed headers that sibling modules build against.
PUBLIC = (
    "module/pkwrap_capi.h",
    "module/pkwrap_capi2.h",
    "error/nspr_error_capi.h",
)

SOURCE_SUFFIXES = (".c", ".cpp", ".h")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def verdict(folder: str, target: str) -> str | None:
    """Why a file in folder may not include target (a path below src/), or None."""
    target_folder = target.split("/", 1)[0] if "/" in target else folder
    if target_folder == folder:
        return None
    if folder in SIBLINGS:
        if target in PUBLIC:
            return None
        return f"the sibling module {folder}/ includes only public headers"
    if folder not in FLOORS:
        return f"{folder}/ is in no declared order"
    if target_folder in SIBLINGS:
        if target in PUBLIC:
            return None
        return f"{target} is not a public header of the sibling module {target_folder}/"
    if target_folder not in FLOORS:
        return f"{target_folder}/ is in no declared order"
    if FLOORS.index(target_folder) > FLOORS.index(folder):
        return f"{target_folder}/ stands above {folder}/"
    return None


def offending_lines(src: Path) -> list[str]:
    found = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
            continue
        relative = path.relative_to(src)
        if len(relative.parts) < 2:
            found.append(f"{relative}: a source outside every folder")
            continue
        folder = relative.parts[0]
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            match = INCLUDE.match(line)
            if match is None:
                continue
            target = match.group(1)
            if "/" not in target:
                target = f"{folder}/{target}"
            why = verdict(folder, target)
            if why is not None:
                found.append(f"{relative}:{number}: {line.strip()}  ({why})")
    return found


def main(argv: list[str]) -> int:
    src = Path(argv[1]) if len(argv) > 1 else Path(__file__).resolve().parent.parent / "src"
    found = offending_lines(src)
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} include(s) against the order: {' < '.join(FLOORS)}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
