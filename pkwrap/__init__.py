"""pkwrap: the NSS crypto library and the NSPR runtime for Python."""

import os as _os
from importlib import metadata as _metadata

from . import error as error  # re-exported: pkwrap.error.NSPRError
from .pkwrap import *  # noqa: F401,F403
from .pkwrap import _C_API  # noqa: F401

try:
    __version__ = _metadata.version("pkwrap")
except _metadata.PackageNotFoundError:  # running from a build tree
    __version__ = "0.1.0"


def get_include() -> str:
    """The directory to put on a sibling extension module's include path:
    it holds <pkwrap/pkwrap_capi.h> and <pkwrap/nspr_error_capi.h>, the C
    interfaces behind pkwrap.pkwrap._C_API and pkwrap.error._C_API."""
    return _os.path.join(_os.path.dirname(__file__), "include")
