# Drops Cython's own declarations (.../Cython/Includes/...) from the dependency
# file that `cython --depfile` wrote: under pip they live in a temporary build
# environment that is gone by the next build, and a dependency that has gone
# missing would recompile the module on every install. Cython's version is
# pinned by the build, so no change goes unnoticed.
#   cmake -DDEPFILE=<file> -P CythonDepfile.cmake
file(READ "${DEPFILE}" deps)
string(REGEX REPLACE "[^\n]*/Cython/Includes/[^\n]*\n" "" deps "${deps}")
# The last entry must not end with a line continuation.
string(REGEX REPLACE "[ ]*\\\\\n*$" "\n" deps "${deps}")
file(WRITE "${DEPFILE}" "${deps}")
