"""Quick start: vedized._fs on a local store in a temporary directory.

Connects to a store rooted at a fresh directory (URI file:///abs/dir),
uploads a local file, lists and inspects the namespace, writes and reads a
file through a stream, reads part of the uploaded file, downloads it and
copies it inside the store, and checks every byte.
"""

import hashlib
import os
import tempfile

from vedized import _fs

SIZE = 8 * 1024 * 1024 + 123


def main() -> None:
    with tempfile.TemporaryDirectory() as work:
        root = os.path.join(work, "store")
        os.mkdir(root)
        data = os.urandom(SIZE)
        local = os.path.join(work, "local.bin")
        with open(local, "wb") as f:
            f.write(data)

        config = _fs.Config()
        config.setInt64("fs.ovk.write.buffer.size", 1024 * 1024)
        fs = _fs.connect("file://" + root, "quickstart", config)
        print("connected to", "file://" + root)

        # Upload a local file; missing parent directories are created.
        with open(local, "rb") as source:
            fs.upload("projects/demo/data.bin", source)
        fs.mkdir("projects/demo/notes")
        print("listing of /projects (recursive):")
        for info in fs.listdir("projects", recursive=True):
            print("   ", info)

        # Write a remote file through a stream, then read it back.
        with fs.open("projects/demo/notes/README.txt", "wb") as stream:
            stream.write(b"vedized quick start\n")
            stream.writelines([b"line 2\n", b"line 3\n"])
        with fs.open("projects/demo/notes/README.txt") as stream:
            assert stream.read() == b"vedized quick start\nline 2\nline 3\n"
        print("wrote and read back projects/demo/notes/README.txt")

        # Read a part of the remote file: a positional read and a seek.
        with fs.open("projects/demo/data.bin") as stream:
            assert stream.size() == SIZE
            assert stream.pread(16, 1000) == data[1000:1016]
            stream.seek(-100, 2)
            assert stream.read() == data[-100:]
        print("read 16 bytes at offset 1000 and the last 100 bytes")

        # Download to a local path, copy inside the store, then compare.
        downloaded = os.path.join(work, "downloaded.bin")
        fs.download("projects/demo/data.bin", downloaded, buffer_size=1024 * 1024)
        fs.copy_file("projects/demo/data.bin", "projects/demo/copy.bin")
        with open(downloaded, "rb") as f:
            assert f.read() == data
        with fs.open("projects/demo/copy.bin") as stream:
            assert stream.read() == data
        print("downloaded and copied %d bytes, sha256 %s: identical"
              % (SIZE, hashlib.sha256(data).hexdigest()[:16]))

        fs.rename("projects/demo/copy.bin", "projects/demo/backup.bin")
        fs.chmod("projects/demo/backup.bin", 0o600)
        fs.remove("projects/demo/notes")
        print("final listing:")
        for info in fs.listdir("projects/demo"):
            perm = "-" if info.perm is None else oct(info.perm)
            print("    %s  %s  perm %s" % (info.path, info.size, perm))


if __name__ == "__main__":
    main()
