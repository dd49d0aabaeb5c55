"""The user guide's examples, each page in a process of its own."""

import importlib.util
from pathlib import Path

import pytest

import helpers

DOCS = Path(__file__).resolve().parent.parent / "docs"
_spec = importlib.util.spec_from_file_location("guide_examples", DOCS / "examples.py")
examples = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(examples)


@pytest.fixture(scope="module")
def built(tmp_path_factory):
    return examples.build(tmp_path_factory.mktemp("guide"))


@pytest.mark.parametrize("page", examples.PAGES, ids=lambda p: p.stem)
def test_guide_page(page, built, tmp_path):
    reason = examples.missing(page, built)
    if reason is not None:
        pytest.skip(reason)
    result = examples.run_page(page, built, tmp_path, env=helpers.python_env())
    assert result.returncode == 0, result.stdout + result.stderr
