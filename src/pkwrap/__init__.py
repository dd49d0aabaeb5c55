"""pkwrap: the NSS crypto library and the NSPR runtime for Python."""

import os as _os

# The one place the version is written: the build reads it from here into
# the distribution's metadata (pyproject.toml, [tool.scikit-build.metadata]).
__version__ = "0.1.0"

from . import error as error  # noqa: E402  (re-exported: pkwrap.error.NSPRError)
from .pkwrap import *  # noqa: E402,F401,F403
from .pkwrap import _C_API  # noqa: E402,F401


def get_include() -> str:
    """The directory to put on a sibling extension module's include path:
    it holds <pkwrap/pkwrap_capi.h>, <pkwrap/pkwrap_capi2.h> and
    <pkwrap/nspr_error_capi.h>, the C interfaces behind pkwrap.pkwrap._C_API,
    pkwrap.pkwrap._C_API_V2 and pkwrap.error._C_API."""
    return _os.path.join(_os.path.dirname(__file__), "include")
