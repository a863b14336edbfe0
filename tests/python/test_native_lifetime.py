"""A connection ended through another holder never frees a store that a
stream opened through the first one still uses."""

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
