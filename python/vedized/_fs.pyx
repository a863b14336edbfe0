# cython: language_level=3, binding=True, embedsignature=False
# distutils: language = c++
#
# The extension module of vedized: a file-system client for a remote store.
# Built under the module name _fs. Importing it creates nothing native; a
# store is reached only through connect().
#
# The module is the units below, one concern each, in the order start-up
# runs their statements: the file types and every import first, then the
# text conversions, then each class's methods in turn. Each unit declares
# what it uses and uses only what an earlier unit defines; the classes and
# their fields are declared in _fs.pxd, which Cython reads before any unit.

include "common.pxi"
include "imports.pxi"
include "compat.pxi"
include "paths.pxi"
include "config.pxi"
include "fileinfo.pxi"
include "reads.pxi"
include "transfers.pxi"
include "stream.pxi"
include "filesystem.pxi"
