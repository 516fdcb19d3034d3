"""Stub of the compiled module array for the analysis engine (names, signatures and the first paragraph of each docstring; made by tools/genstubs.py from Python 3.11.7)."""



class ArrayType:
    """array(typecode [, initializer]) -> array"""
    def __iter__(self, /): """Implement iter(self)."""
    def append(self, v, /): """Append new value v to the end of the array."""
    def buffer_info(self, /): """Return a tuple (address, length) giving the current memory address and the length in items of the buffer used to hold array's contents."""
    def byteswap(self, /): """Byteswap all items of the array."""
    def count(self, v, /): """Return number of occurrences of v in the array."""
    def extend(self, bb, /): """Append items to the end of the array."""
    def frombytes(self, buffer, /): """Appends items from the string, interpreting it as an array of machine values, as if it had been read from a file using the fromfile() method."""
    def fromfile(self, f, n, /): """Read n objects from the file object f and append them to the end of the array."""
    def fromlist(self, list, /): """Append items to array from list."""
    def fromunicode(self, ustr, /): """Extends this array with data from the unicode string ustr."""
    def index(self, v, start=0, stop=9223372036854775807, /): """Return index of first occurrence of v in the array."""
    def insert(self, i, v, /): """Insert a new item v into the array before position i."""
    @property
    def itemsize(self): """the size, in bytes, of one array item"""
    def pop(self, i=-1, /): """Return the i-th element and delete it from the array."""
    def remove(self, v, /): """Remove the first occurrence of v in the array."""
    def reverse(self, /): """Reverse the order of the items in the array."""
    def tobytes(self, /): """Convert the array to an array of machine values and return the bytes representation."""
    def tofile(self, f, /): """Write all items (as machine values) to the file object f."""
    def tolist(self, /): """Convert array to an ordinary list with the same items."""
    def tounicode(self, /): """Extends this array with data from the unicode string ustr."""
    @property
    def typecode(self): """the typecode character used to create the array"""


class array:
    """array(typecode [, initializer]) -> array"""
    def __iter__(self, /): """Implement iter(self)."""
    def append(self, v, /): """Append new value v to the end of the array."""
    def buffer_info(self, /): """Return a tuple (address, length) giving the current memory address and the length in items of the buffer used to hold array's contents."""
    def byteswap(self, /): """Byteswap all items of the array."""
    def count(self, v, /): """Return number of occurrences of v in the array."""
    def extend(self, bb, /): """Append items to the end of the array."""
    def frombytes(self, buffer, /): """Appends items from the string, interpreting it as an array of machine values, as if it had been read from a file using the fromfile() method."""
    def fromfile(self, f, n, /): """Read n objects from the file object f and append them to the end of the array."""
    def fromlist(self, list, /): """Append items to array from list."""
    def fromunicode(self, ustr, /): """Extends this array with data from the unicode string ustr."""
    def index(self, v, start=0, stop=9223372036854775807, /): """Return index of first occurrence of v in the array."""
    def insert(self, i, v, /): """Insert a new item v into the array before position i."""
    @property
    def itemsize(self): """the size, in bytes, of one array item"""
    def pop(self, i=-1, /): """Return the i-th element and delete it from the array."""
    def remove(self, v, /): """Remove the first occurrence of v in the array."""
    def reverse(self, /): """Reverse the order of the items in the array."""
    def tobytes(self, /): """Convert the array to an array of machine values and return the bytes representation."""
    def tofile(self, f, /): """Write all items (as machine values) to the file object f."""
    def tolist(self, /): """Convert array to an ordinary list with the same items."""
    def tounicode(self, /): """Extends this array with data from the unicode string ustr."""
    @property
    def typecode(self): """the typecode character used to create the array"""
def _array_reconstructor(arraytype, typecode, mformat_code, items, /): """Internal. Used for pickling support."""
typecodes: str
