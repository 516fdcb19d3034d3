"""Stub of the compiled module _io for the analysis engine (names, signatures and the first paragraph of each docstring; made by tools/genstubs.py from Python 3.11.7)."""



class BlockingIOError(OSError):
    """I/O operation would block."""
    def __init__(self, /, *args, **kwargs): ...


class BufferedRWPair(_BufferedIOBase):
    """A buffered reader and writer object together."""
    def __init__(self, /, *args, **kwargs): ...
    def close(self, *args, **kwargs): """Flush and close the IO object."""
    @property
    def closed(self): ...
    def flush(self, *args, **kwargs): """Flush write buffers, if applicable."""
    def isatty(self, *args, **kwargs): """Return whether this is an 'interactive' stream."""
    def peek(self, *args, **kwargs): ...
    def read(self, *args, **kwargs): """Read and return up to n bytes."""
    def read1(self, *args, **kwargs):
        """Read and return up to n bytes, with at most one read() call
to the underlying raw stream. A short result does not imply
that EOF is imminent."""
    def readable(self, *args, **kwargs): """Return whether object was opened for reading."""
    def readinto(self, *args, **kwargs): ...
    def readinto1(self, *args, **kwargs): ...
    def writable(self, *args, **kwargs): """Return whether object was opened for writing."""
    def write(self, *args, **kwargs): """Write the given buffer to the IO stream."""


class BufferedRandom(_BufferedIOBase):
    """A buffered interface to random access streams."""
    def __init__(self, /, *args, **kwargs): ...
    def __next__(self, /): """Implement next(self)."""
    def _dealloc_warn(self, *args, **kwargs): ...
    @property
    def _finalizing(self): ...
    def close(self, *args, **kwargs): """Flush and close the IO object."""
    @property
    def closed(self): ...
    def detach(self, *args, **kwargs): """Disconnect this buffer from its underlying raw stream and return it."""
    def fileno(self, *args, **kwargs): """Returns underlying file descriptor if one exists."""
    def flush(self, *args, **kwargs): """Flush write buffers, if applicable."""
    def isatty(self, *args, **kwargs): """Return whether this is an 'interactive' stream."""
    @property
    def mode(self): ...
    @property
    def name(self): ...
    def peek(self, size=0, /): ...
    @property
    def raw(self): ...
    def read(self, size=-1, /): """Read and return up to n bytes."""
    def read1(self, size=-1, /):
        """Read and return up to n bytes, with at most one read() call
to the underlying raw stream. A short result does not imply
that EOF is imminent."""
    def readable(self, *args, **kwargs): """Return whether object was opened for reading."""
    def readinto(self, buffer, /): ...
    def readinto1(self, buffer, /): ...
    def readline(self, size=-1, /): """Read and return a line from the stream."""
    def seek(self, target, whence=0, /): """Change the stream position to the given byte offset."""
    def seekable(self, *args, **kwargs): """Return whether object supports random access."""
    def tell(self, *args, **kwargs): """Return current stream position."""
    def truncate(self, pos=None, /): """Truncate file to size bytes."""
    def writable(self, *args, **kwargs): """Return whether object was opened for writing."""
    def write(self, buffer, /): """Write the given buffer to the IO stream."""


class BufferedReader(_BufferedIOBase):
    """Create a new buffered reader using the given readable raw IO object."""
    def __init__(self, /, *args, **kwargs): ...
    def __next__(self, /): """Implement next(self)."""
    def _dealloc_warn(self, *args, **kwargs): ...
    @property
    def _finalizing(self): ...
    def close(self, *args, **kwargs): """Flush and close the IO object."""
    @property
    def closed(self): ...
    def detach(self, *args, **kwargs): """Disconnect this buffer from its underlying raw stream and return it."""
    def fileno(self, *args, **kwargs): """Returns underlying file descriptor if one exists."""
    def flush(self, *args, **kwargs): """Flush write buffers, if applicable."""
    def isatty(self, *args, **kwargs): """Return whether this is an 'interactive' stream."""
    @property
    def mode(self): ...
    @property
    def name(self): ...
    def peek(self, size=0, /): ...
    @property
    def raw(self): ...
    def read(self, size=-1, /): """Read and return up to n bytes."""
    def read1(self, size=-1, /):
        """Read and return up to n bytes, with at most one read() call
to the underlying raw stream. A short result does not imply
that EOF is imminent."""
    def readable(self, *args, **kwargs): """Return whether object was opened for reading."""
    def readinto(self, buffer, /): ...
    def readinto1(self, buffer, /): ...
    def readline(self, size=-1, /): """Read and return a line from the stream."""
    def seek(self, target, whence=0, /): """Change the stream position to the given byte offset."""
    def seekable(self, *args, **kwargs): """Return whether object supports random access."""
    def tell(self, *args, **kwargs): """Return current stream position."""
    def truncate(self, pos=None, /): """Truncate file to size bytes."""


class BufferedWriter(_BufferedIOBase):
    """A buffer for a writeable sequential RawIO object."""
    def __init__(self, /, *args, **kwargs): ...
    def _dealloc_warn(self, *args, **kwargs): ...
    @property
    def _finalizing(self): ...
    def close(self, *args, **kwargs): """Flush and close the IO object."""
    @property
    def closed(self): ...
    def detach(self, *args, **kwargs): """Disconnect this buffer from its underlying raw stream and return it."""
    def fileno(self, *args, **kwargs): """Returns underlying file descriptor if one exists."""
    def flush(self, *args, **kwargs): """Flush write buffers, if applicable."""
    def isatty(self, *args, **kwargs): """Return whether this is an 'interactive' stream."""
    @property
    def mode(self): ...
    @property
    def name(self): ...
    @property
    def raw(self): ...
    def seek(self, target, whence=0, /): """Change the stream position to the given byte offset."""
    def seekable(self, *args, **kwargs): """Return whether object supports random access."""
    def tell(self, *args, **kwargs): """Return current stream position."""
    def truncate(self, pos=None, /): """Truncate file to size bytes."""
    def writable(self, *args, **kwargs): """Return whether object was opened for writing."""
    def write(self, buffer, /): """Write the given buffer to the IO stream."""


class BytesIO(_BufferedIOBase):
    """Buffered I/O implementation using an in-memory bytes buffer."""
    def __init__(self, /, *args, **kwargs): ...
    def __iter__(self, /): """Implement iter(self)."""
    def __next__(self, /): """Implement next(self)."""
    def close(self, /): """Disable all I/O operations."""
    @property
    def closed(self): """True if the file is closed."""
    def flush(self, /): """Does nothing."""
    def getbuffer(self, /): """Get a read-write view over the contents of the BytesIO object."""
    def getvalue(self, /): """Retrieve the entire contents of the BytesIO object."""
    def isatty(self, /): """Always returns False."""
    def read(self, size=-1, /): """Read at most size bytes, returned as a bytes object."""
    def read1(self, size=-1, /): """Read at most size bytes, returned as a bytes object."""
    def readable(self, /): """Returns True if the IO object can be read."""
    def readinto(self, buffer, /): """Read bytes into buffer."""
    def readline(self, size=-1, /): """Next line from the file, as a bytes object."""
    def readlines(self, size=None, /): """List of bytes objects, each a line from the file."""
    def seek(self, pos, whence=0, /): """Change stream position."""
    def seekable(self, /): """Returns True if the IO object can be seeked."""
    def tell(self, /): """Current file position, an integer."""
    def truncate(self, size=None, /): """Truncate the file to at most size bytes."""
    def writable(self, /): """Returns True if the IO object can be written."""
    def write(self, b, /): """Write bytes to file."""
    def writelines(self, lines, /): """Write lines to the file."""


class FileIO(_RawIOBase):
    """Open a file."""
    def __init__(self, /, *args, **kwargs): ...
    @property
    def _blksize(self): ...
    def _dealloc_warn(self, *args, **kwargs): ...
    @property
    def _finalizing(self): ...
    def close(self, /): """Close the file."""
    @property
    def closed(self): """True if the file is closed"""
    @property
    def closefd(self): """True if the file descriptor will be closed by close()."""
    def fileno(self, /): """Return the underlying file descriptor (an integer)."""
    def isatty(self, /): """True if the file is connected to a TTY device."""
    @property
    def mode(self): """String giving the file mode"""
    def read(self, size=-1, /): """Read at most size bytes, returned as bytes."""
    def readable(self, /): """True if file was opened in a read mode."""
    def readall(self, /): """Read all data from the file, returned as bytes."""
    def readinto(self, buffer, /): """Same as RawIOBase.readinto()."""
    def seek(self, pos, whence=0, /): """Move to new file position and return the file position."""
    def seekable(self, /): """True if file supports random-access."""
    def tell(self, /): """Current file position."""
    def truncate(self, size=None, /): """Truncate the file to at most size bytes and return the truncated size."""
    def writable(self, /): """True if file was opened in a write mode."""
    def write(self, b, /): """Write buffer b to file, return number of bytes written."""


class IncrementalNewlineDecoder:
    """Codec used when reading a file in universal newlines mode."""
    def __init__(self, /, *args, **kwargs): ...
    def decode(self, /, input, final=False): ...
    def getstate(self, /): ...
    @property
    def newlines(self): ...
    def reset(self, /): ...
    def setstate(self, state, /): ...


class StringIO(_TextIOBase):
    """Text I/O implementation using an in-memory buffer."""
    def __init__(self, /, *args, **kwargs): ...
    def __next__(self, /): """Implement next(self)."""
    def close(self, /): """Close the IO object."""
    @property
    def closed(self): ...
    def getvalue(self, /): """Retrieve the entire contents of the object."""
    @property
    def line_buffering(self): ...
    @property
    def newlines(self): """Line endings translated so far."""
    def read(self, size=-1, /): """Read at most size characters, returned as a string."""
    def readable(self, /): """Returns True if the IO object can be read."""
    def readline(self, size=-1, /): """Read until newline or EOF."""
    def seek(self, pos, whence=0, /): """Change stream position."""
    def seekable(self, /): """Returns True if the IO object can be seeked."""
    def tell(self, /): """Tell the current file position."""
    def truncate(self, pos=None, /): """Truncate size to pos."""
    def writable(self, /): """Returns True if the IO object can be written."""
    def write(self, s, /): """Write string to file."""


class TextIOWrapper(_TextIOBase):
    """Character and line based layer over a BufferedIOBase object, buffer."""
    @property
    def _CHUNK_SIZE(self): ...
    def __init__(self, /, *args, **kwargs): ...
    def __next__(self, /): """Implement next(self)."""
    @property
    def _finalizing(self): ...
    @property
    def buffer(self): ...
    def close(self, /): """Flush and close the IO object."""
    @property
    def closed(self): ...
    def detach(self, /): """Separate the underlying buffer from the TextIOBase and return it."""
    @property
    def encoding(self): """Encoding of the text stream."""
    @property
    def errors(self): """The error setting of the decoder or encoder."""
    def fileno(self, /): """Returns underlying file descriptor if one exists."""
    def flush(self, /): """Flush write buffers, if applicable."""
    def isatty(self, /): """Return whether this is an 'interactive' stream."""
    @property
    def line_buffering(self): ...
    @property
    def name(self): ...
    @property
    def newlines(self): """Line endings translated so far."""
    def read(self, size=-1, /): """Read at most n characters from stream."""
    def readable(self, /): """Return whether object was opened for reading."""
    def readline(self, size=-1, /): """Read until newline or EOF."""
    def reconfigure(self, /, *, encoding=None, errors=None, newline=None, line_buffering=None, write_through=None): """Reconfigure the text stream with new parameters."""
    def seek(self, cookie, whence=0, /): """Set the stream position, and return the new stream position."""
    def seekable(self, /): """Return whether object supports random access."""
    def tell(self, /): """Return the stream position as an opaque number."""
    def truncate(self, pos=None, /): """Truncate file to size bytes."""
    def writable(self, /): """Return whether object was opened for writing."""
    def write(self, text, /):
        """Write string to stream.
Returns the number of characters written (which is always equal to
the length of the string)."""
    @property
    def write_through(self): ...


class UnsupportedOperation(OSError, ValueError):
    """Base class for I/O related errors."""


class _BufferedIOBase(_IOBase):
    """Base class for buffered IO objects."""
    def detach(self, /): """Disconnect this buffer from its underlying raw stream and return it."""
    def read(self, *args, **kwargs): """Read and return up to n bytes."""
    def read1(self, *args, **kwargs):
        """Read and return up to n bytes, with at most one read() call
to the underlying raw stream. A short result does not imply
that EOF is imminent."""
    def readinto(self, buffer, /): ...
    def readinto1(self, buffer, /): ...
    def write(self, *args, **kwargs): """Write the given buffer to the IO stream."""


class _IOBase:
    """The abstract base class for all I/O classes."""
    def __enter__(self, *args, **kwargs): ...
    def __exit__(self, *args, **kwargs): ...
    def __iter__(self, /): """Implement iter(self)."""
    def __next__(self, /): """Implement next(self)."""
    def _checkClosed(self, *args, **kwargs): ...
    def _checkReadable(self, *args, **kwargs): ...
    def _checkSeekable(self, *args, **kwargs): ...
    def _checkWritable(self, *args, **kwargs): ...
    def close(self, /): """Flush and close the IO object."""
    @property
    def closed(self): ...
    def fileno(self, /): """Returns underlying file descriptor if one exists."""
    def flush(self, /): """Flush write buffers, if applicable."""
    def isatty(self, /): """Return whether this is an 'interactive' stream."""
    def readable(self, /): """Return whether object was opened for reading."""
    def readline(self, size=-1, /): """Read and return a line from the stream."""
    def readlines(self, hint=-1, /): """Return a list of lines from the stream."""
    def seek(self, offset, whence=0, /): """Change the stream position to the given byte offset."""
    def seekable(self, /): """Return whether object supports random access."""
    def tell(self, /): """Return current stream position."""
    def truncate(self, *args, **kwargs): """Truncate file to size bytes."""
    def writable(self, /): """Return whether object was opened for writing."""
    def writelines(self, lines, /): """Write a list of lines to stream."""


class _RawIOBase(_IOBase):
    """Base class for raw binary I/O."""
    def read(self, size=-1, /): ...
    def readall(self, /): """Read until EOF, using multiple read() call."""
    def readinto(self, *args, **kwargs): ...
    def write(self, *args, **kwargs): ...


class _TextIOBase(_IOBase):
    """Base class for text I/O."""
    def detach(self, *args, **kwargs): """Separate the underlying buffer from the TextIOBase and return it."""
    @property
    def encoding(self): """Encoding of the text stream."""
    @property
    def errors(self): """The error setting of the decoder or encoder."""
    @property
    def newlines(self): """Line endings translated so far."""
    def read(self, *args, **kwargs): """Read at most n characters from stream."""
    def readline(self, *args, **kwargs): """Read until newline or EOF."""
    def write(self, *args, **kwargs):
        """Write string to stream.
Returns the number of characters written (which is always equal to
the length of the string)."""
DEFAULT_BUFFER_SIZE: int = 8192
def open(file, mode='r', buffering=-1, encoding=None, errors=None, newline=None, closefd=True, opener=None): """Open file and return a stream.  Raise OSError upon failure."""
def open_code(path): """Opens the provided file with the intent to import the contents."""
def text_encoding(encoding, stacklevel=2, /): """A helper function to choose the text encoding."""
