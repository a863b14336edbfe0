# Types of the extension module vedized._fs, for editors and type checkers.
# Defaults are the ones the module gives its functions and methods, except
# where leaving the argument out always fails at run time: there the stub
# makes the argument required, so that a type checker flags the call.
#
# Units throughout: sizes, offsets and counts in bytes; FileInfo times are
# naive datetime values in local time; the store keeps milliseconds.
#
# Failures of the store raise with one argument, the message as bytes:
# FileNotFoundError for a missing path from get_file_info, listdir, open and
# the transfers that open a file to read (download, copy_file), ValueError
# from connect, IOError (OSError) otherwise. The texts are fixed: callers match on
# them. The README's error table lists every one.

import sys as sys
import threading as threading
import time as time
import warnings as warnings
from datetime import datetime as datetime, timezone as timezone
from enum import IntFlag
from io import (
    BufferedIOBase as BufferedIOBase,
    IOBase as IOBase,
    TextIOBase as TextIOBase,
    UnsupportedOperation as UnsupportedOperation,
)
from queue import Empty as _Empty, Queue as Queue
from types import ModuleType, TracebackType
from typing import Any, Iterable, Literal, NoReturn, Protocol, SupportsFloat, SupportsInt, TypeVar, overload

from _typeshed import FileDescriptorOrPath, ReadableBuffer
from typing_extensions import TypeAlias

_T = TypeVar("_T")
_Stream = TypeVar("_Stream", bound=FileStream)

# A store path or URI: text (sent as UTF-8) or bytes.
_Path: TypeAlias = str | bytes
# A configuration key or value, a user, owner or group name.
_Text: TypeAlias = str | bytes | bytearray

class _Sink(Protocol):
    # A destination stream is recognised by its `read` attribute.
    def read(self, *args: Any, **kwargs: Any) -> Any: ...
    def write(self, data: bytes, /) -> object: ...

class _Source(Protocol):
    def read(self, size: int, /) -> ReadableBuffer: ...

DEFAULT_BUFFER_SIZE: int
# The `cloudpickle` module when it is installed, else the standard `pickle`.
pickle: ModuleType
ordered_dict = dict
QueueEmpty = _Empty

class FileType(IntFlag):
    """The kind of a store entry.

    Symlink (3) is Directory | File as a flag value, so test a type with ==
    (or FileInfo.is_dir, is_file, is_symlink), never with &.
    """

    Unknown = 0
    Directory = 1
    File = 2
    Symlink = 3
    MountPoint = 4

Unknown = FileType.Unknown
Directory = FileType.Directory
File = FileType.File
Symlink = FileType.Symlink
MountPoint = FileType.MountPoint

@overload
def tobytes(o: str) -> bytes:
    """Text as its UTF-8 bytes; anything else is returned as it is."""

@overload
def tobytes(o: _T) -> _T: ...
def frombytes(o: bytes | bytearray, *, safe: bool = False) -> str:
    """Bytes decoded as UTF-8: strict (UnicodeDecodeError), or with safe=True
    each invalid sequence replaced by U+FFFD."""

@overload
def encode_file_path(path: str) -> bytes:
    """Text as its UTF-8 bytes; anything else is returned as it is."""

@overload
def encode_file_path(path: _T) -> _T: ...
def _file_type_to_string(ty: FileType) -> str:
    """The name of `ty` as `ty._name_` gives it ("Directory"), as text."""

def connect(uri: _Path, user: _Text, config: Config | None = None) -> FileSystem:
    """Connect to the store at `uri` as `user` and return the FileSystem.

    The local store's URI is file:// followed by the absolute path of an
    existing directory. `config` None connects with an empty Config.
    Raises Exception "uri shouldn't empty" for an empty URI, TypeError for a
    user that is not text or bytes (None included) or a config that is not a
    Config, ValueError with a bytes message beginning b"init failed " when
    the store refuses. The connection ends when the FileSystem and every
    stream opened from it are gone; there is no close().
    """

class _Weakrefable:
    """Base of Config, FileInfo and FileStream: instances can be weakly referenced."""

    def __init__(self, *args: object, **kwargs: object) -> None: ...

class Config(_Weakrefable):
    """Configuration entries for connect: text keys, text values, typed accessors.

    Every entry is handed to the storage library when connecting; later
    changes reach only the transfers' buffer sizes (fs.ovk.read.buffer.size,
    fs.ovk.write.buffer.size, in bytes). A getter whose stored text does not
    parse returns the default and prints one line on standard error.
    """

    def set(self, key: _Text, value: _Text) -> None:
        """Store `value` as the text of `key`, replacing any earlier one."""

    def get(self, key: _Text, default: _Text = "") -> str:
        """The text of `key`, or `default` when the key is absent."""

    def setInt32(self, key: _Text, value: SupportsInt) -> None:
        """Store a signed 32-bit integer; OverflowError outside that range."""

    def getInt32(self, key: _Text, default: SupportsInt = 0) -> int:
        """`key` read as a signed 32-bit integer, or `default`."""

    def setInt64(self, key: _Text, value: SupportsInt) -> None:
        """Store a signed 64-bit integer; OverflowError outside that range."""

    def getInt64(self, key: _Text, default: SupportsInt = 0) -> int:
        """`key` read as a signed 64-bit integer (decimal, 0x hex, 0 octal), or `default`."""

    def setDouble(self, key: _Text, value: SupportsFloat) -> None:
        """Store a floating-point number."""

    def getDouble(self, key: _Text, default: SupportsFloat = 0.0) -> float:
        """`key` read as a floating-point number, or `default`."""

    def setBool(self, key: _Text, value: object) -> None:
        """Store the truth value of `value`."""

    def getBool(self, key: _Text, default: object = False) -> bool:
        """`key` read as a truth value, or `default`."""

    def contains(self, key: _Text) -> bool:
        """Whether `key` is set."""

class FileInfo(_Weakrefable):
    """The status of one store entry, as get_file_info and listdir give it.

    Fields the store did not report read as None (size, perm, mtime, atime).
    """

    def __init__(
        self,
        path: _Path,
        type: FileType | int = FileType.Unknown,
        *,
        mtime: int | None = None,
        size: int | None = None,
    ) -> None:
        """A record of its own: `mtime` in milliseconds since the Unix epoch,
        `size` in bytes. A type other than 0 to 4 raises AssertionError."""

    @property
    def type(self) -> FileType:
        """The entry's FileType; compare it with ==."""

    @property
    def is_file(self) -> bool:
        """Whether the entry is a regular file."""

    @property
    def is_dir(self) -> bool:
        """Whether the entry is a directory."""

    @property
    def is_symlink(self) -> bool:
        """Whether the entry is a symbolic link (never followed by the local store)."""

    @property
    def path(self) -> str:
        """The store path, "/a/b.txt"; a directory's ends with "/" ("/d/"),
        the root is "/". UnicodeDecodeError for a name that is not UTF-8."""

    @property
    def user(self) -> str:
        """The owner's name (digits where the system has no name)."""

    @property
    def group(self) -> str:
        """The group's name (digits where the system has no name)."""

    @property
    def size(self) -> int | None:
        """The size in bytes, or None when unknown."""

    @property
    def perm(self) -> int | None:
        """The permission bits (0o644), or None when unknown."""

    @property
    def atime(self) -> datetime | None:
        """The last access as a naive datetime in local time, or None."""

    @property
    def mtime(self) -> datetime | None:
        """The last modification as a naive datetime in local time, or None."""

class FileStream(_Weakrefable):
    """A remote file opened by FileSystem.open: binary only, no lines.

    A read stream ("rb") reads, seeks and downloads; a write stream ("wb",
    also for "ab") writes and uploads. A closed stream raises ValueError
    "I/O operation on closed file", the wrong direction IOError "only valid on
    readable files" (or writable, seekable). A stream keeps its FileSystem,
    and with it the connection, alive until the stream itself is gone.
    """

    _default_chunk_size: int
    def __del__(self) -> None:
        """Closes the stream if it is still open; errors are reported, never raised."""

    def __enter__(self: _Stream) -> _Stream:
        """The stream itself."""

    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc_value: BaseException | None,
        tb: TracebackType | None,
    ) -> None:
        """Closes the stream; an error of the block or of close propagates."""

    def __iter__(self: _Stream) -> _Stream:
        """The stream itself (ValueError when closed, IOError unless readable);
        iterating then raises."""

    def __next__(self) -> NoReturn:
        """Always raises io.UnsupportedOperation: a stream has no lines."""

    @property
    def closed(self) -> bool:
        """Whether the stream is closed."""

    @property
    def mode(self) -> Literal["rb", "wb", "rb+"]:
        """"rb" for a read stream; "wb" for a write stream, also one opened
        with "ab". ValueError for a stream that holds no file."""

    @property
    def seekable(self) -> bool:
        """A property, not a method: True for a read stream."""

    @property
    def buffer_size(self) -> int:
        """The buffer size given to open, in bytes (65536 when none was)."""

    def readable(self) -> bool:
        """Whether the stream reads; ValueError when closed."""

    def writable(self) -> bool:
        """Whether the stream writes; ValueError when closed."""

    def close(self) -> None:
        """Close the file; again does nothing. IOError (bytes message) when
        the store fails to close it, and the stream stays open."""

    def _assert_open(self) -> None:
        """ValueError "I/O operation on closed file" when closed."""

    def _assert_readable(self) -> None:
        """As _assert_open, then IOError "only valid on readable files"."""

    def _assert_writable(self) -> None:
        """As _assert_open, then IOError "only valid on writable files"."""

    def _assert_seekable(self) -> None:
        """As _assert_open, then IOError "only valid on seekable files"."""

    def size(self) -> int:
        """The file's length in bytes; read streams only (IOError otherwise)."""

    def tell(self) -> int:
        """The position in bytes from the start of the file."""

    def flush(self) -> None:
        """Hand what was written on to the store (a read stream does nothing);
        ValueError when closed."""

    def write(self, data: ReadableBuffer) -> None:
        """Write all of `data` (bytes or any bytes-like object) at the end of
        what was written. IOError with the store's message when it fails."""

    def read(self, nbytes: SupportsInt | None = None) -> bytes:
        """Read up to `nbytes` bytes from the position, the rest of the file
        when None; b"" at the end. IOError with the store's message."""

    def pread(self, nbytes: SupportsInt, offset: SupportsInt) -> bytes:
        """Read up to `nbytes` bytes at byte `offset` without moving the position."""

    def seek(self, position: SupportsInt, whence: SupportsInt = 0) -> int:
        """Move to `position` bytes from the start (whence 0), the current
        position (1) or the end (2); return the new position. ValueError for
        another whence, IOError on a write stream."""

    def readall(self) -> bytes:
        """The rest of the file, as read() gives it."""

    def readline(self, size: object = None) -> NoReturn:
        """Always raises io.UnsupportedOperation."""

    def readlines(self, hint: object = None) -> NoReturn:
        """Always raises io.UnsupportedOperation."""

    def truncate(self) -> NoReturn:
        """Always raises io.UnsupportedOperation."""

    def writelines(self, lines: Iterable[ReadableBuffer]) -> None:
        """Write each item of `lines` in turn; nothing is added between them."""

    def download(
        self, stream_or_path: _Sink | FileDescriptorOrPath, buffer_size: SupportsInt | None = None
    ) -> None:
        """Copy this read stream from its position to its end into a local
        stream (anything with a `read` attribute, left open) or else a local
        path (created or emptied) or file descriptor, closed at the end;
        `buffer_size` bytes at a time (65536 when None or 0). A failure of the
        store, or of the destination's write, is raised once the transfer
        has stopped."""

    def upload(self, stream: _Source, buffer_size: SupportsInt | None = None) -> None:
        """Copy a local stream into this write stream: `stream.read(buffer_size)`
        until it gives an empty chunk (65536 bytes when None or 0). Chunks
        must be bytes-like. The stream's or the store's failure is raised."""

class FileSystem:
    """A connection to a store, made by connect().

    No close() and no context manager: the connection ends when the last
    reference to it, and to every stream opened from it, is gone (`del fs`).
    Paths are store paths, text or bytes, taken from the store's root.
    """

    def __init__(self, *args: object, **kwargs: object) -> None:
        """An unconnected FileSystem (arguments are ignored); use connect()."""

    def _connect(self, uri: _Path, user: _Text, config: Config | None = None) -> bool:
        """Connect this object as connect() does; True, or the errors of connect()."""

    def mkdir(self, path: _Path, recursive: bool = True) -> bool:
        """Create a directory, with its parents when `recursive`; True.
        An existing directory is success. IOError otherwise."""

    def remove(self, path: _Path, recursive: bool = True) -> bool:
        """Remove a file, a link or a directory (with its contents when
        `recursive`); True. IOError, also for a missing path."""

    def rename(self, src: _Path, dst: _Path) -> bool:
        """Move `src` to `dst`, replacing an existing `dst` (removed first,
        without recursion); True. IOError, also for a missing `src`."""

    def get_file_info(self, path: _Path) -> FileInfo:
        """The status of `path`. FileNotFoundError b"cant not found " + path
        (as given) when it is missing, IOError otherwise."""

    def exists(self, path: _Path) -> bool:
        """Whether `path` exists (False, not an error, when it does not)."""

    def listdir(self, path: _Path, recursive: bool = False) -> list[FileInfo]:
        """The entries of a directory sorted by name; with `recursive` the
        whole subtree, each directory before its contents. FileNotFoundError
        for a missing directory, IOError for a file."""

    def chmod(self, path: _Path, mode: SupportsInt) -> bool:
        """Set the permission bits (0o644); True. IOError, also for a missing path."""

    def chown(self, path: _Path, owner: _Text | None = None, group: _Text | None = None) -> bool:
        """Set the owner and the group by name or decimal id, None leaving
        either unchanged; True. IOError, also for a missing path."""

    def open(
        self, path: _Path, mode: Literal["rb", "wb", "ab"] = "rb", buffer_size: SupportsInt | None = None
    ) -> FileStream:
        """Open a remote file: "rb" to read, "wb" to create or truncate (parent
        directories are created), "ab" as "wb" on a path that does not exist
        (IOError when it does). A plain Exception for any other mode,
        FileNotFoundError for a missing file to read, IOError otherwise."""

    def download(
        self, path: _Path, stream: _Sink | FileDescriptorOrPath, buffer_size: SupportsInt | None = None
    ) -> None:
        """Copy the remote file `path` into a local stream or path (see
        FileStream.download). With no `buffer_size` and fs.ovk.read.buffer.size
        configured, takes that size and prints "download_buffer_size <n>"."""

    def upload(self, path: _Path, stream: _Source, buffer_size: SupportsInt | None = None) -> None:
        """Copy a local stream into the remote file `path`, created or
        truncated; the size from fs.ovk.write.buffer.size when none is given.
        IOError when `stream` reads that very remote file."""

    def copy_file(self, src: _Path, dest: _Path, buffer_size: SupportsInt | None = None) -> None:
        """Copy the remote file `src` to `dest`, created or truncated; the size
        from fs.ovk.read.buffer.size when none is given. IOError when they are
        the same path, FileNotFoundError for a missing `src`."""
