"""scripts/check_includes.py: it refuses an include against the order of
folders, and passes the tree as it stands."""

import importlib.util
from pathlib import Path

import pytest

SCRIPT = Path(__file__).resolve().parent.parent / "scripts" / "check_includes.py"


@pytest.fixture(scope="module")
def check():
    spec = importlib.util.spec_from_file_location("check_includes", SCRIPT)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def write_tree(src, includes):
    """A source tree whose file holds one include: {"pk11/a.cpp": "certs/b.h", ...}."""
    for path, include in includes.items():
        target = src / path
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_text(f'/* {path} */\n#include <Python.h>\n\n#include "{include}"\n')


@pytest.mark.parametrize(
    "path, include, refused",
    [
        ("pk11/pk11_slot.cpp", "certs/cert_lookups.h", True),  # up
        ("names/dn.cpp", "names/rdn.h", False),  # within a folder
        ("names/dn.cpp", "rdn.h", False),  # a bare name is the file's own folder
        ("certs/certificate.cpp", "pk11/pk11_slot.h", False),  # down
        ("lifecycle/password_callback.cpp", "pk11/pk11_slot.h", False),
        ("pk11/pk11_slot.cpp", "lifecycle/thread_data.h", True),
        ("keys/algorithm_id.h", "certs/certificate.h", True),  # headers too
        ("core/errors.h", "module/tables.h", True),
        ("core/errors.h", "error/nspr_error_capi.h", False),  # a sibling's public header
        ("core/errors.h", "error/private.h", True),
        ("error/error.cpp", "error/nspr_error_capi.h", False),
        ("error/error.cpp", "core/pyref.h", True),  # a sibling builds on public headers
        ("ssl/ssl.cpp", "module/pkwrap_capi2.h", False),
        ("ssl/ssl.cpp", "error/nspr_error_capi.h", False),
        ("ssl/ssl.cpp", "certs/certificate.h", True),
        ("attic/old.cpp", "core/core.h", True),  # a folder in no order
        ("pkcs12/pkcs12_export.cpp", "attic/old.h", True),
    ],
)
def test_includes_against_the_order_are_listed(check, tmp_path, path, include, refused):
    write_tree(tmp_path, {path: include, "core/core.h": "core/pyref.h"})
    found = check.offending_lines(tmp_path)
    if refused:
        assert len(found) == 1
        assert found[0].startswith(f'{path}:4: #include "{include}"')
        assert check.main(["check_includes.py", str(tmp_path)]) == 1
    else:
        assert found == []
        assert check.main(["check_includes.py", str(tmp_path)]) == 0


def test_every_offending_line_is_printed(check, tmp_path, capsys):
    write_tree(tmp_path, {"keys/algorithm_id.cpp": "pk11/pk11_sym_key.h",
                          "pk11/digests.cpp": "module/tables.h"})
    assert check.main(["check_includes.py", str(tmp_path)]) == 1
    out = capsys.readouterr().out.splitlines()
    assert out[0].startswith('keys/algorithm_id.cpp:4: #include "pk11/pk11_sym_key.h"')
    assert "pk11/ stands above keys/" in out[0]
    assert out[1].startswith('pk11/digests.cpp:4: #include "module/tables.h"')
    assert out[2].startswith("2 include(s) against the order: core < items")


def test_the_tree_keeps_the_order(check):
    assert check.offending_lines(SCRIPT.parent.parent / "src") == []
