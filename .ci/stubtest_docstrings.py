"""stubtest, with the signatures of pkwrap's C functions and methods read
from the first line of their docstrings.

Those functions carry no __text_signature__, so plain stubtest cannot see
their parameters and checks only that they exist.  Here a runtime signature
is made of "name(a, b=1) -> ..." with these readings:

- a default that is not a literal is unknown; "=None" is unknown too, since
  these docstrings write it for "may be left out", whether or not None
  itself is accepted (stubtest cannot tell the two apart);
- whether parameters are positional-only is asked of the function itself:
  called with an unknown keyword, a function without keywords refuses it
  before it runs, and one with keywords fails in its argument parser, before
  its body.  Methods are asked through an instance made by __new__ alone.

Usage: python -P .ci/stubtest_docstrings.py [stubtest arguments]
"""

import ast
import inspect
import re
import sys

import mypy.stubtest as stubtest

SIGNATURE_LINE = re.compile(r"^\s*[\w.]+\((.*)\)(\s*->.*)?$")
FUNCTION = "builtin_function_or_method"
METHOD = "method_descriptor"


def takes_keywords(call) -> bool:
    try:
        call(_stubtest_probe=None)
    except TypeError as exc:
        return "takes no keyword arguments" not in str(exc)
    except Exception:  # the body ran: keywords got through
        return True
    raise AssertionError(f"{call!r} accepted an unknown keyword")


def keywords_of(runtime) -> bool | None:
    """Whether runtime takes keywords; None when that cannot be asked (a
    method of a type that cannot be instantiated from Python)."""
    if type(runtime).__name__ == FUNCTION:
        return takes_keywords(runtime)
    owner = runtime.__objclass__
    try:
        instance = owner.__new__(owner)
    except TypeError:
        return None
    return takes_keywords(getattr(instance, runtime.__name__))


def signature_from_doc(runtime):
    first = (getattr(runtime, "__doc__", None) or "").split("\n", 1)[0]
    match = SIGNATURE_LINE.match(first)
    if not match:
        return None
    try:
        args = ast.parse(f"def f({match.group(1)}): pass").body[0].args
    except SyntaxError:
        return None
    positional = args.posonlyargs + args.args
    keywords = keywords_of(runtime)
    if keywords is None:
        return None
    kind = (inspect.Parameter.POSITIONAL_OR_KEYWORD if keywords
            else inspect.Parameter.POSITIONAL_ONLY)
    params = []
    if type(runtime).__name__ == METHOD:
        params.append(inspect.Parameter("self", inspect.Parameter.POSITIONAL_ONLY))
    defaults = [inspect.Parameter.empty] * (len(positional) - len(args.defaults)) + args.defaults
    for arg, default in zip(positional, defaults):
        if default is not inspect.Parameter.empty:
            try:
                default = ast.literal_eval(default)
            except ValueError:
                default = None
            if default is None:
                default = stubtest.UNREPRESENTABLE
        params.append(inspect.Parameter(arg.arg, kind, default=default))
    return inspect.Signature(params)


plain_signature = stubtest.safe_inspect_signature


def signature(runtime):
    found = plain_signature(runtime)
    if found is None and type(runtime).__name__ in (FUNCTION, METHOD):
        found = signature_from_doc(runtime)
    return found


stubtest.safe_inspect_signature = signature
sys.exit(stubtest.main())
