"""vedized: a file-system client for a remote file store."""

import os


def get_include() -> str:
    """The folder that another compiled module builds against: the Cython
    declarations (`_fs.pxd`, `includes/*.pxd`) and the C++ headers of the client
    layer and the storage library (`*.h`, `vzo/*.h`).

    Give it to Cython and to the C++ compiler as `-I`; then `from _fs cimport
    Config, FileSystem` reaches the classes' native method tables.
    """
    return os.path.join(os.path.dirname(os.path.abspath(__file__)), "include")
