"""The dredge bulk-import program; its code is the extension module _dredge, which stands in for this package."""
import sys

from . import _dredge

_dredge.__path__ = __path__
sys.modules[__name__] = _dredge
