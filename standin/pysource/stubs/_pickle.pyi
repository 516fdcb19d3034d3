"""Stub of the compiled module _pickle for the analysis engine (names, signatures and the first paragraph of each docstring; made by tools/genstubs.py from Python 3.11.7)."""



class PickleBuffer:
    """Wrapper for potentially out-of-band buffers"""
    def raw(self, /):
        """Return a memoryview of the raw memory underlying this buffer.
Will raise BufferError is the buffer isn't contiguous."""
    def release(self, /): """Release the underlying buffer exposed by the PickleBuffer object."""


class PickleError(Exception):
    """Common base class for all non-exit exceptions."""


class Pickler:
    """This takes a binary file for writing a pickle data stream."""
    def __init__(self, /, *args, **kwargs): ...
    @property
    def bin(self): ...
    def clear_memo(self, /): """Clears the pickler's "memo"."""
    @property
    def dispatch_table(self): ...
    def dump(self, obj, /): """Write a pickled representation of the given object to the open file."""
    @property
    def fast(self): ...
    @property
    def memo(self): ...
    @property
    def persistent_id(self): ...


class PicklingError(PickleError):
    """Common base class for all non-exit exceptions."""


class Unpickler:
    """This takes a binary file for reading a pickle data stream."""
    def __init__(self, /, *args, **kwargs): ...
    def find_class(self, module_name, global_name, /): """Return an object from a specified module."""
    def load(self, /): """Load a pickle."""
    @property
    def memo(self): ...
    @property
    def persistent_load(self): ...


class UnpicklingError(PickleError):
    """Common base class for all non-exit exceptions."""
def dump(obj, file, protocol=None, *, fix_imports=True, buffer_callback=None): """Write a pickled representation of obj to the open file object file."""
def dumps(obj, protocol=None, *, fix_imports=True, buffer_callback=None): """Return the pickled representation of the object as a bytes object."""
def load(file, *, fix_imports=True, encoding='ASCII', errors='strict', buffers=()): """Read and return an object from the pickle data stored in a file."""
def loads(data, /, *, fix_imports=True, encoding='ASCII', errors='strict', buffers=()): """Read and return an object from the given pickle data."""
