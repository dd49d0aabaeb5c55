"""Sphinx configuration of pkwrap's documentation.

The API reference is read from the built extension's docstrings, whose
first line is the call signature; the type stubs give the module's names.
"""

import pkwrap

project = "pkwrap"
author = "The pkwrap developers"
release = pkwrap.__version__
version = release

extensions = ["sphinx.ext.autodoc"]
# The C functions carry their signature as the first docstring line.
autodoc_docstring_signature = True
autodoc_default_options = {"members": True, "undoc-members": True, "member-order": "bysource"}
autodoc_typehints = "none"
autoclass_content = "both"

exclude_patterns = ["_build"]
html_theme = "alabaster"
html_title = f"pkwrap {release}"


def _literal_prefixes(app, what, name, obj, options, lines):
    """Docstrings name constant families by prefix (SEC_OID_, CKM_): shown
    as literals, not read as reStructuredText link targets."""
    import re

    prefix = re.compile(r"(?<![`\w])([A-Za-z][A-Za-z0-9_]*_\*?)(?![\w`*])")
    lines[:] = [prefix.sub(r"``\1``", line) for line in lines]


def setup(app):
    app.connect("autodoc-process-docstring", _literal_prefixes)
