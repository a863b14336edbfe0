"""The local store's live handle counts, read through its testing entry point
vzo_getLiveHandleCount (include/vzo/vzo_testing.h) from the library the
module loaded."""

import ctypes
import re
from pathlib import Path

import vedized
from vedized import _fs


def _kinds():
    """The kinds that VZO_HANDLE_KINDS lists in the header installed with the
    package: the list the library itself is built from."""
    header = Path(vedized.get_include()) / "vzo" / "vzo_testing.h"
    definition = re.search(r"#define VZO_HANDLE_KINDS\(KIND\)((?:.*\\\n)*.*)",
                           header.read_text())
    kinds = tuple(re.findall(r"KIND\((\w+)\)", definition.group(1))) if definition else ()
    if not kinds:
        raise RuntimeError("no VZO_HANDLE_KINDS list in " + str(header))
    return kinds


KINDS = _kinds()

# The same file as the module's: the dynamic loader hands back the library
# already loaded, so these are the counts of the module's own handles.
_library = ctypes.CDLL(str(Path(_fs.__file__).parent / "libvorzosdk_python.so"))
_count = _library.vzo_getLiveHandleCount
_count.argtypes = [ctypes.c_char_p]
_count.restype = ctypes.c_int64


def live_handle_counts():
    """Live handles of every kind, by kind."""
    return {kind: _count(kind.encode()) for kind in KINDS}
