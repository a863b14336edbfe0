"""Deep directory trees are listed and removed without crashing the process,
also from a thread with a small stack."""

import os
import threading

DEPTH = 3000  # far beyond what a walk recursing per level survives on 256 KiB


def make_chain(base, depth):
    """depth nested directories "d" under base, made through descriptors so
    that no path string grows with them."""
    fd = os.open(base, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for _ in range(depth):
            os.mkdir("d", dir_fd=fd)
            inner = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = inner
    finally:
        os.close(fd)


def on_small_stack(work):
    """Runs work on a thread with a 256 KiB stack; returns its result or
    raises what it raised."""
    outcome = {}

    def run():
        try:
            outcome["value"] = work()
        except BaseException as exc:  # handed to the test's thread
            outcome["error"] = exc

    previous = threading.stack_size(256 * 1024)
    try:
        thread = threading.Thread(target=run)
        thread.start()
    finally:
        threading.stack_size(previous)
    thread.join()
    if "error" in outcome:
        raise outcome["error"]
    return outcome["value"]


def test_a_deep_tree_is_listed_and_removed_on_a_small_stack(fs, store_root):
    (store_root / "tree").mkdir()
    make_chain(store_root / "tree", DEPTH)
    (store_root / "tree" / "z").write_bytes(b"z")

    listing = on_small_stack(lambda: fs.listdir("tree", True))
    paths = [info.path for info in listing]
    assert len(paths) == DEPTH + 1
    assert paths[DEPTH - 1] == "/tree" + "/d" * DEPTH + "/"
    assert paths[DEPTH] == "/tree/z"
    # A listed path beyond the system's limit on one path is reached too.
    deepest = paths[DEPTH - 1]
    assert len(deepest) > 4096
    assert fs.exists(deepest)
    assert fs.get_file_info(deepest).path == deepest

    assert on_small_stack(lambda: fs.remove("tree")) is True
    assert not (store_root / "tree").exists()
