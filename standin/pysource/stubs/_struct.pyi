"""Stub of the compiled module _struct for the analysis engine (names, signatures and the first paragraph of each docstring; made by tools/genstubs.py from Python 3.11.7)."""



class Struct:
    """Struct(fmt) --> compiled struct object"""
    def __init__(self, /, *args, **kwargs): ...
    @property
    def format(self): """struct format string"""
    def iter_unpack(self, buffer, /): """Return an iterator yielding tuples."""
    def pack(self, *args, **kwargs): """S.pack(v1, v2, ...) -> bytes"""
    def pack_into(self, *args, **kwargs): """S.pack_into(buffer, offset, v1, v2, ...)"""
    @property
    def size(self): """struct size in bytes"""
    def unpack(self, buffer, /): """Return a tuple containing unpacked values."""
    def unpack_from(self, /, buffer, offset=0): """Return a tuple containing unpacked values."""


class error(Exception):
    """Common base class for all non-exit exceptions."""
def _clearcache(): """Clear the internal cache."""
def calcsize(format, /): """Return size in bytes of the struct described by the format string."""
def iter_unpack(format, buffer, /): """Return an iterator yielding tuples unpacked from the given bytes."""
def pack(*args, **kwargs): """pack(format, v1, v2, ...) -> bytes"""
def pack_into(*args, **kwargs): """pack_into(format, buffer, offset, v1, v2, ...)"""
def unpack(format, buffer, /): """Return a tuple containing values unpacked according to the format string."""
def unpack_from(format, /, buffer, offset=0): """Return a tuple containing values unpacked according to the format string."""
