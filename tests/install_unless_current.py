"""Runs one of make test's installs of this checkout unless the same install
is already current: the package with its test extra into the interpreter's
environment, or a sanitized build of it into a folder of its own (--target).

    python tests/install_unless_current.py [--target DIR] --doing TEXT --current TEXT \\
        SOURCE... -- COMMAND...

An install is current when the record that this script wrote after it
matches what the install would meet now: the interpreter running it (its
executable, version and prefix), the command and target, the name,
content and modification time of every file below the SOURCE paths (what
the build reads), what the build reads from its environment (the compilers'
settings CC, CXX, CFLAGS, CXXFLAGS, CPPFLAGS, LDFLAGS and CMAKE_ARGS, and
scikit-build-core's SKBUILD_* settings), the C and C++ compilers it would
find (each one's path and what its --version prints), and what is installed
where it installs (each distribution's name and version, and the size and
modification time of every file it installed). A change to any of them
installs again: an edited or touched source, a flag or a compiler changed,
another PYTHON, a virtual environment made again at the same path, a
package installed or removed beside it. The records live in
build/installs/, one for each interpreter and target.
"""

import argparse
import hashlib
import importlib.metadata
import json
import os
import shlex
import shutil
import subprocess
import sys

RECORDS = os.path.join("build", "installs")
# The environment's settings that the build reads.
BUILD_SETTINGS = ("CC", "CXX", "CFLAGS", "CXXFLAGS", "CPPFLAGS", "LDFLAGS", "CMAKE_ARGS")
# Each compiler's setting, and the names CMake looks for, in its order, when
# that setting is not given.
COMPILERS = {"CC": ("cc", "gcc", "clang"), "CXX": ("c++", "g++", "clang++")}


def sources_digest(paths):
    """A digest of the names, contents and modification times of the files
    below paths: an edit, and a file touched to have it built again, both
    count."""
    digest = hashlib.sha256()
    files = []
    for path in paths:
        if os.path.isdir(path):
            for folder, dirs, names in os.walk(path):
                dirs[:] = sorted(d for d in dirs if d != "__pycache__")
                files += [os.path.join(folder, name) for name in names]
        else:
            files.append(path)
    for name in sorted(files):
        digest.update(name.encode() + b"\0")
        if os.path.isfile(name):
            digest.update(b"%d\0" % os.stat(name).st_mtime_ns)
            with open(name, "rb") as f:
                digest.update(hashlib.sha256(f.read()).digest())
    return digest.hexdigest()


def build_settings():
    """The build's settings found in the environment, by name."""
    return {name: value for name, value in sorted(os.environ.items())
            if name in BUILD_SETTINGS or name.startswith("SKBUILD_")}


def compilers():
    """For each compiler the build would find, its path and what its
    --version prints; None for one that is not there."""
    found = {}
    for setting, names in COMPILERS.items():
        command = shlex.split(os.environ.get(setting, ""))
        if not command:
            command = [next((name for name in names if shutil.which(name)), names[0])]
        path = shutil.which(command[0])
        if path is None:
            found[setting] = None
            continue
        version = subprocess.run(command + ["--version"], capture_output=True, text=True)
        found[setting] = [os.path.realpath(path), version.returncode, version.stdout]
    return found


def installed_state(target):
    """What is installed where the install goes: every distribution with the
    size and modification time of each file it lists."""
    found = importlib.metadata.distributions(**({"path": [target]} if target else {}))
    state = []
    for dist in found:
        files = []
        for entry in dist.files or ():
            try:
                info = os.stat(dist.locate_file(entry))
                files.append((str(entry), info.st_size, info.st_mtime_ns))
            except OSError:
                files.append((str(entry), None, None))
        state.append((dist.metadata["Name"], dist.version, sorted(files)))
    return hashlib.sha256(json.dumps(sorted(state)).encode()).hexdigest()


def main(argv):
    split = argv.index("--")
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--target", help="the folder the command installs into, if not "
                                         "the interpreter's environment")
    parser.add_argument("--doing", required=True, help="said when it installs")
    parser.add_argument("--current", required=True, help="said when it does not")
    parser.add_argument("sources", nargs="+")
    args = parser.parse_args(argv[:split])
    command = argv[split + 1:]

    interpreter = [os.path.realpath(sys.executable), sys.version, os.path.realpath(sys.prefix)]
    key = hashlib.sha256(json.dumps([interpreter, args.target]).encode()).hexdigest()[:16]
    record = os.path.join(RECORDS, key + ".json")

    # The sources are read before the command builds them: an edit made
    # meanwhile leaves the record stale.
    wanted = {"interpreter": interpreter, "command": command,
              "sources": sources_digest(args.sources),
              "settings": build_settings(), "compilers": compilers(),
              "installed": installed_state(args.target)}
    try:
        with open(record) as f:
            if json.load(f) == wanted:
                print(args.current)
                return 0
    except (OSError, ValueError):
        pass
    print(args.doing, flush=True)
    if os.path.exists(record):
        os.remove(record)
    done = subprocess.run(command)
    if done.returncode != 0:
        return done.returncode
    wanted["installed"] = installed_state(args.target)
    os.makedirs(RECORDS, exist_ok=True)
    with open(record + ".new", "w") as f:
        json.dump(wanted, f, indent=1)
    os.replace(record + ".new", record)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
