"""Quick start: vedized._fs on a local store in a temporary directory.

Connects to a store rooted at a fresh directory (URI file:///abs/dir) and
works its namespace: create, list, inspect, rename, change permissions,
remove.
"""

import tempfile

from vedized import _fs


def main():
    with tempfile.TemporaryDirectory() as root:
        config = _fs.Config()
        fs = _fs.connect("file://" + root, "quickstart", config)
        print("connected to", "file://" + root)

        fs.mkdir("reports/2024")
        fs.mkdir("reports/2025")
        fs.mkdir("scratch")
        print("listing of / (recursive):")
        for info in fs.listdir("/", recursive=True):
            print("   ", info)

        fs.rename("scratch", "archive")
        assert not fs.exists("scratch") and fs.exists("archive")
        print("renamed scratch -> archive:", fs.get_file_info("archive"))

        fs.chmod("archive", 0o700)
        print("archive permissions:", oct(fs.get_file_info("archive").perm))

        fs.remove("reports")
        print("after removing reports:", [info.path for info in fs.listdir("/")])

        try:
            fs.get_file_info("reports")
        except FileNotFoundError as exc:
            print("reports is gone:", exc.args[0].decode())


if __name__ == "__main__":
    main()
