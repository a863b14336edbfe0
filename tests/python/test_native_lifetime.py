"""A connection ended through another holder never frees a store that a
stream or a call in flight through the first one still uses."""

import threading
import time

import pytest

DATA = bytes(range(256)) * 64


def test_streams_outlive_a_connection_ended_by_a_wrapped_twin(fs, store_root, native_probe):
    (store_root / "f.bin").write_bytes(DATA)
    reader = fs.open("f.bin", "rb")
    writer = fs.open("out.bin", "wb")
    assert reader.read(100) == DATA[:100]

    native_probe.fs_drop_twin(fs)
    with pytest.raises(OSError, match="init failed"):
        fs.exists("f.bin")  # the connection is ended for every holder

    # The streams go on over the store they were opened on.
    assert reader.read() == DATA[100:]
    reader.close()
    writer.write(b"written after the end")
    writer.close()
    assert (store_root / "out.bin").read_bytes() == b"written after the end"


def test_calls_in_flight_while_twins_end_the_connection(fs, uri, store_root, native_probe):
    """Threads rename, look up and read through one FileSystem while this
    thread ends its connection through a twin and connects it afresh, a few
    hundred times. Each call works or fails as on a connection never made;
    a stream, once open, reads to its end."""
    connections = 300
    (store_root / "r.bin").write_bytes(DATA)
    for n in range(2):
        (store_root / f"m{n}").mkdir()
        (store_root / f"m{n}" / "a").write_bytes(DATA)
    stop = threading.Event()
    wrong = []
    tally = {"worked": 0, "ended": 0}

    def call(operation, *args, ended=b"init failed "):
        # The call's result, or None when it met the connection ended.
        try:
            result = operation(*args)
        except (IOError, ValueError) as exc:
            if exc.args != (ended,):
                raise
            tally["ended"] += 1
            return None
        tally["worked"] += 1
        return result

    def renamer(n):
        here, there = f"m{n}/a", f"m{n}/b"
        while not stop.is_set():
            if call(fs.rename, here, there):
                here, there = there, here

    def looker():
        while not stop.is_set():
            info = call(fs.get_file_info, "r.bin")
            assert info is None or info.size == len(DATA)
            assert call(fs.exists, "r.bin", ended=b"code: 1000 msg: init failed ") in (True, None)

    def reader():
        while not stop.is_set():
            stream = call(fs.open, "r.bin")
            if stream is not None:
                with stream:
                    assert stream.read() == DATA

    def guarded(target, *args):
        try:
            target(*args)
        except BaseException as exc:  # reported below
            wrong.append(exc)
            stop.set()

    threads = [threading.Thread(target=guarded, args=args)
               for args in ((renamer, 0), (renamer, 1), (looker,), (reader,))]
    for thread in threads:
        thread.start()
    try:
        for _ in range(connections):
            if stop.is_set():
                break
            time.sleep(0.0002)
            native_probe.fs_drop_twin(fs)
            time.sleep(0.0001)
            fs._connect(uri, "tester")
    finally:
        stop.set()
        for thread in threads:
            thread.join(60)
    assert not any(thread.is_alive() for thread in threads)
    assert wrong == []
    # Both sides of the race were reached.
    assert tally["worked"] > 0 and tally["ended"] > 0
