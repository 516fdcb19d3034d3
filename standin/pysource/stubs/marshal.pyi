"""Stub of the compiled module marshal for the analysis engine (names, signatures and the first paragraph of each docstring; made by tools/genstubs.py from Python 3.11.7)."""

def dump(value, file, version=4, /): """Write the value on the open file."""
def dumps(value, version=4, /): """Return the bytes object that would be written to a file by dump(value, file)."""
def load(file, /): """Read one value from the open file and return it."""
def loads(bytes, /): """Convert the bytes-like object to a value."""
version: int = 4
