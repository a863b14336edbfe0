"""Quick start: the module on a local store in a temporary directory."""

from vedized import _fs


def main():
    print("vedized._fs loaded; file types:", [t.name for t in _fs.FileType])


if __name__ == "__main__":
    main()
