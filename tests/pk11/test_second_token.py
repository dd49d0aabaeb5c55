"""The same slot, login, key-generation, digest and cipher checks on two
tokens: NSS's own key token and a softhsm2 token, both in one database that
has softhsm's module added (pk11/softhsm.py), both needing a login.  Each
check (pk11/_token_checks.py) runs in a fresh interpreter initialised
against the test's own copy of that database.

The slot and token descriptions are checked against what `modutil -list`
prints for the same database.
"""

import json
import os

import pytest

from helpers import run_python
from pk11._token_checks import CHECKS
from pk11.softhsm import LABEL, PASSWORD, PIN, pristine_softhsm, softhsm  # noqa: F401

TESTS_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# kind -> (token name, user PIN); the slot description comes from modutil.
TOKENS = {
    "internal": ("NSS Certificate DB", PASSWORD),
    "softhsm": (LABEL, PIN),
}

SNIPPET = """
import sys
sys.path.insert(0, sys.argv[1])
from pk11._token_checks import run_check
run_check(*sys.argv[2:])
"""


@pytest.mark.parametrize("kind", TOKENS)
@pytest.mark.parametrize("name", CHECKS)
def test_on_both_tokens(softhsm, kind, name):  # noqa: F811
    token_name, pin = TOKENS[kind]
    result = run_python(SNIPPET, TESTS_DIR, name, kind, softhsm.db, token_name,
                        softhsm.slot_description(token_name), pin, json.dumps(softhsm.listing))
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [f"{name} passed on {kind}"]
    assert result.stderr == ""

