"""Concurrency stress, bounded in count: threads sharing one FileSystem, and
threads sharing one stream. Afterwards every file holds exactly what was
written. Plain pytest and no subprocess, so it also runs under a sanitizer
build of the module; the joins time out only to catch a deadlock."""

import hashlib
import io
import random
import struct
import threading

import pytest

from vedized import _fs

THREADS = 8
OPERATIONS = 150  # per thread
SHARED = 4  # files every thread publishes to and reads
# A rename onto an existing path removes it first, so a shared file is
# missing for a moment while it is replaced: its readers wait for that.
REPLACING = threading.Lock()
DEADLOCK = 120  # seconds: only a hung thread takes this long


@pytest.fixture(autouse=True)
def no_thread_left():
    before = set(threading.enumerate())
    yield
    assert set(threading.enumerate()) == before


def run_threads(targets):
    """Runs each target on its own thread; returns what they raised."""
    errors = []

    def guarded(target):
        try:
            target()
        except BaseException as exc:  # reported below with its traceback
            errors.append(exc)

    threads = [threading.Thread(target=guarded, args=(t,), daemon=True) for t in targets]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(DEADLOCK)
    assert not any(thread.is_alive() for thread in threads), "deadlock"
    return errors


# ---- a self-checking payload for the shared files ----------------------------------------

def payload(rng, shared, version):
    body = rng.randbytes(rng.randrange(1, 96 * 1024))
    header = struct.pack(">4sII32s", b"PAYL", shared, version, hashlib.sha256(body).digest())
    return header + body


def check_payload(data, shared):
    """The payload is whole: its header names this shared file and its
    checksum matches the body."""
    magic, number, _, digest = struct.unpack(">4sII32s", data[:44])
    assert (magic, number) == (b"PAYL", shared), data[:44]
    assert hashlib.sha256(data[44:]).digest() == digest


def shared_path(k):
    return f"shared/s{k}.bin"


# ---- eight threads on one FileSystem ------------------------------------------------------

class Worker:
    """One thread's mixed operations on its own directory (disjoint paths)
    and on the shared files, with what it expects its own files to hold."""

    def __init__(self, fs, uri, number, local_dir):
        self.fs = fs
        self.uri = uri
        self.n = number
        self.rng = random.Random(number)
        self.home = f"t{number}"
        self.local = local_dir
        self.files = {}  # own store path -> bytes
        self.counts = {}

    def own(self):
        return f"{self.home}/f{self.rng.randrange(6)}.bin"

    def some_own_file(self):
        return self.rng.choice(sorted(self.files)) if self.files else None

    def buffer_size(self):
        return self.rng.choice([None, 4096, 65536, 100003])

    # Each operation checks its own results.
    def write(self):
        path, data = self.own(), self.rng.randbytes(self.rng.randrange(0, 200000))
        with self.fs.open(path, "wb") as stream:
            cut = self.rng.randrange(len(data) + 1)
            stream.write(data[:cut])
            stream.writelines([data[cut:cut + 7], memoryview(data)[cut + 7:]])
            assert stream.tell() == len(data)
        self.files[path] = data

    def upload(self):
        path, data = self.own(), self.rng.randbytes(self.rng.randrange(0, 300000))
        self.fs.upload(path, io.BytesIO(data), self.buffer_size())
        self.files[path] = data

    def read(self):
        path = self.some_own_file()
        if path is None:
            return
        data = self.files[path]
        with self.fs.open(path) as stream:
            assert stream.size() == len(data)
            start = self.rng.randrange(len(data) + 1)
            assert stream.pread(1000, start) == data[start:start + 1000]
            assert stream.read(start) == data[:start]
            assert stream.read() == data[start:]

    def download(self):
        path = self.some_own_file()
        if path is None:
            return
        sink = io.BytesIO()
        self.fs.download(path, sink, self.buffer_size())
        local = self.local / "down.bin"
        self.fs.download(path, str(local), self.buffer_size())
        assert sink.getvalue() == self.files[path] == local.read_bytes()

    def copy(self):
        source, target = self.some_own_file(), self.own()
        if source is None or source == target:
            return
        self.fs.copy_file(source, target, self.buffer_size())
        self.files[target] = self.files[source]

    def rename(self):
        source, target = self.some_own_file(), self.own()
        if source is None or source == target:
            return
        assert self.fs.rename(source, target) is True
        self.files[target] = self.files.pop(source)

    def remove(self):
        path = self.some_own_file()
        if path is not None and self.rng.random() < 0.5:
            assert self.fs.remove(path) is True
            del self.files[path]

    def metadata(self):
        fs = self.fs
        assert fs.mkdir(f"{self.home}/sub/deeper") is True
        names = {info.path for info in fs.listdir(self.home)}
        assert names == {f"/{p}" for p in self.files} | {f"/{self.home}/sub/"}
        for path, data in self.files.items():
            assert fs.get_file_info(path).size == len(data)
        path = self.some_own_file()
        if path is not None:
            assert fs.chmod(path, 0o640) is True and fs.get_file_info(path).perm == 0o640
            assert fs.chmod(path, 0o644) is True
        assert fs.exists(f"{self.home}/missing") is False
        with pytest.raises(FileNotFoundError):
            fs.get_file_info(f"{self.home}/missing")
        assert fs.mkdir("shared") is True  # every thread, at once: no failure

    def publish(self):
        # Written aside, then renamed over the shared file, so a reader never
        # meets a partial file.
        k = self.rng.randrange(SHARED)
        temp = f"{self.home}/publish.tmp"
        self.fs.upload(temp, io.BytesIO(payload(self.rng, k, self.n)), self.buffer_size())
        with REPLACING:
            assert self.fs.rename(temp, shared_path(k)) is True

    def read_shared(self):
        with REPLACING:
            self._read_shared()

    def _read_shared(self):
        k = self.rng.randrange(SHARED)
        with self.fs.open(shared_path(k)) as stream:
            check_payload(stream.read(), k)
        sink = io.BytesIO()
        self.fs.download(shared_path(k), sink, self.buffer_size())
        check_payload(sink.getvalue(), k)
        names = [info.path for info in self.fs.listdir("shared")]
        assert names == [f"/{shared_path(i)}" for i in range(SHARED)]

    def copy_shared(self):
        k, target = self.rng.randrange(SHARED), self.own()
        with REPLACING:
            self.fs.copy_file(shared_path(k), target, self.buffer_size())
        with self.fs.open(target) as stream:
            self.files[target] = stream.read()
        check_payload(self.files[target], k)

    def own_connection(self):
        # A connection of its own, made and ended while the others work; its
        # stream outlives the last reference to it.
        fs = _fs.connect(self.uri, f"user{self.n}", _fs.Config())
        with REPLACING:
            stream = fs.open(shared_path(self.rng.randrange(SHARED)))
        del fs
        check_payload(stream.read(), struct.unpack(">4sI", stream.pread(8, 0))[1])
        stream.close()

    OPERATIONS = [write, upload, read, download, copy, rename, remove, metadata, publish,
                  read_shared, copy_shared, own_connection]

    def run(self):
        self.write()
        for _ in range(OPERATIONS):
            operation = self.rng.choice(self.OPERATIONS)
            operation(self)
            self.counts[operation.__name__] = self.counts.get(operation.__name__, 0) + 1


def test_threads_sharing_one_file_system_lose_nothing(fs, uri, store_root, tmp_path):
    rng = random.Random(99)
    (store_root / "shared").mkdir()
    for k in range(SHARED):
        (store_root / shared_path(k)).write_bytes(payload(rng, k, 0))
    workers = []
    for n in range(THREADS):
        (tmp_path / f"local{n}").mkdir()
        workers.append(Worker(fs, uri, n, tmp_path / f"local{n}"))

    errors = run_threads([worker.run for worker in workers])
    assert errors == []

    # Every file holds exactly what was written, and nothing else is there.
    expected = {}
    for worker in workers:
        expected.update(worker.files)
    found = {str(p.relative_to(store_root)): p for p in store_root.rglob("*") if p.is_file()}
    assert set(found) == set(expected) | {shared_path(k) for k in range(SHARED)}
    for path, data in expected.items():
        assert hashlib.sha256(found[path].read_bytes()).digest() == hashlib.sha256(data).digest()
    for k in range(SHARED):
        check_payload(found[shared_path(k)].read_bytes(), k)
    print(f"{THREADS} threads x {OPERATIONS} operations on one FileSystem:",
          {name: sum(w.counts.get(name, 0) for w in workers) for name in sorted(workers[0].counts)})


# ---- several threads on one stream --------------------------------------------------------

def offset_words(size):
    """size bytes of 4-byte words, each holding its own offset: any piece
    that starts on a word tells where it came from."""
    return b"".join(struct.pack(">I", offset) for offset in range(0, size, 4))


def test_threads_sharing_one_stream_read_contiguous_pieces(connect_fs, store_root):
    data = offset_words(1 << 20)
    (store_root / "big.bin").write_bytes(data)
    # Short library reads: every read of the stream takes several library
    # calls, which must not interleave with another thread's.
    fs = connect_fs({"vzo.test.read.max": "1000"})
    stream = fs.open("big.bin")
    pieces = []
    checked = []

    def read_sequentially(seed):
        rng = random.Random(seed)
        while True:
            piece = stream.read(4 * rng.randrange(1, 4096))
            if not piece:
                return
            pieces.append(piece)

    def read_at_offsets(seed):
        rng = random.Random(seed)
        for _ in range(300):
            offset, size = rng.randrange(len(data)), rng.randrange(1, 20000)
            assert stream.pread(size, offset) == data[offset:offset + size]
            assert stream.size() == len(data)
            assert 0 <= stream.tell() <= len(data)
        checked.append(seed)

    errors = run_threads([lambda s=s: read_sequentially(s) for s in range(4)] +
                         [lambda s=s: read_at_offsets(s) for s in range(10, 13)])
    assert errors == []
    assert len(checked) == 3
    # Each piece is whole and contiguous: its first word names its offset.
    # Together they are the file, each byte once.
    at = {struct.unpack(">I", piece[:4])[0]: piece for piece in pieces}
    assert len(at) == len(pieces)
    position = 0
    for offset in sorted(at):
        assert offset == position
        assert at[offset] == data[offset:offset + len(at[offset])]
        position += len(at[offset])
    assert position == len(data)
    assert stream.read() == b""
    stream.close()


def test_closing_a_stream_while_threads_read_it(connect_fs, store_root):
    # Each read takes the library several calls, slowed down, so the close
    # lands in the middle of reads. A read either completes whole, or fails
    # as a read of a closed stream; nothing crashes or hangs.
    data = offset_words(1 << 20)
    (store_root / "big.bin").write_bytes(data)
    fs = connect_fs({"vzo.test.read.max": "4096", "vzo.test.delay.read": "2"})
    stream = fs.open("big.bin")
    outcomes = []
    reading = threading.Event()

    def read_until_closed():
        while True:
            try:
                piece = stream.read(65536)
            except ValueError:  # closed before the read began
                outcomes.append("closed")
                return
            except OSError as exc:  # closed under the read
                assert b"closed" in exc.args[0]
                outcomes.append("failed")
                return
            if not piece:
                outcomes.append("end")
                return
            offset = struct.unpack(">I", piece[:4])[0]
            assert offset % 65536 == 0 and piece == data[offset:offset + 65536]
            reading.set()

    def close_soon():
        reading.wait(DEADLOCK)
        stream.close()

    assert run_threads([read_until_closed] * 4 + [close_soon]) == []
    assert len(outcomes) == 4 and stream.closed
