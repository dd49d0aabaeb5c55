"""pkwrap: the NSS crypto library and the NSPR runtime for Python."""

from importlib import metadata as _metadata

from . import error as error  # re-exported: pkwrap.error.NSPRError
from .pkwrap import *  # noqa: F401,F403
from .pkwrap import _C_API  # noqa: F401

try:
    __version__ = _metadata.version("pkwrap")
except _metadata.PackageNotFoundError:  # running from a build tree
    __version__ = "0.1.0"
