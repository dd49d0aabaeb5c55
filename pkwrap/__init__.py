"""pkwrap: the NSS crypto library and the NSPR runtime for Python."""

# The one place the version is written: the build reads it from here into
# the distribution's metadata (pyproject.toml, [tool.scikit-build.metadata]).
__version__ = "0.1.0"

from . import error as error  # re-exported: pkwrap.error.NSPRError
from .pkwrap import *  # noqa: F401,F403
from .pkwrap import _C_API  # noqa: F401
