"""The local store's live handle counts, read through its testing entry point
vzo_getLiveHandleCount (include/vzo/vzo_testing.h) from the library the
module loaded."""

import ctypes
from pathlib import Path

from vedized import _fs

KINDS = ("store", "options", "handleCtx", "ioContext", "fileStatus", "listDirResult",
         "contentSummary", "longs", "fileBuffers", "operationCall")

# The same file as the module's: the dynamic loader hands back the library
# already loaded, so these are the counts of the module's own handles.
_library = ctypes.CDLL(str(Path(_fs.__file__).parent / "libvorzosdk_python.so"))
_count = _library.vzo_getLiveHandleCount
_count.argtypes = [ctypes.c_char_p]
_count.restype = ctypes.c_int64


def live_handle_counts():
    """Live handles of every kind, by kind."""
    return {kind: _count(kind.encode()) for kind in KINDS}
