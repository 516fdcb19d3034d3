"""Stub of the compiled module _collections for the analysis engine (names, signatures and the first paragraph of each docstring; made by tools/genstubs.py from Python 3.11.7)."""



class OrderedDict(dict):
    """Dictionary that remembers insertion order"""
    def __init__(self, /, *args, **kwargs): ...
    def __iter__(self, /): """Implement iter(self)."""
    def clear(self, *args, **kwargs): """od.clear() -> None.  Remove all items from od."""
    def copy(self, *args, **kwargs): """od.copy() -> a shallow copy of od"""
    @classmethod
    def fromkeys(self, type, /, iterable, value=None): """Create a new ordered dictionary with keys from iterable and values set to value."""
    def items(self, *args, **kwargs): """D.items() -> a set-like object providing a view on D's items"""
    def keys(self, *args, **kwargs): """D.keys() -> a set-like object providing a view on D's keys"""
    def move_to_end(self, /, key, last=True): """Move an existing element to the end (or beginning if last is false)."""
    def pop(self, *args, **kwargs): """od.pop(key[,default]) -> v, remove specified key and return the corresponding value."""
    def popitem(self, /, last=True): """Remove and return a (key, value) pair from the dictionary."""
    def setdefault(self, /, key, default=None): """Insert key with a value of default if key is not in the dictionary."""
    def update(self, *args, **kwargs):
        """D.update([E, ]**F) -> None.  Update D from dict/iterable E and F.
If E is present and has a .keys() method, then does:  for k in E: D[k] = E[k]
If E is present and lacks a .keys() method, then does:  for k, v in E: D[k] = v
In either case, this is followed by: for k in F:  D[k] = F[k]"""
    def values(self, *args, **kwargs): """D.values() -> an object providing a view on D's values"""


class _deque_iterator:
    def __iter__(self, /): """Implement iter(self)."""
    def __next__(self, /): """Implement next(self)."""


class _deque_reverse_iterator:
    def __iter__(self, /): """Implement iter(self)."""
    def __next__(self, /): """Implement next(self)."""


class _tuplegetter:
    ...


class defaultdict(dict):
    """defaultdict(default_factory=None, /, [...]) --> dict with default factory"""
    def __init__(self, /, *args, **kwargs): ...
    def copy(self, *args, **kwargs): """D.copy() -> a shallow copy of D."""
    @property
    def default_factory(self): """Factory for default value called by __missing__()."""


class deque:
    """deque([iterable[, maxlen]]) --> deque object"""
    def __init__(self, /, *args, **kwargs): ...
    def __iter__(self, /): """Implement iter(self)."""
    def append(self, *args, **kwargs): """Add an element to the right side of the deque."""
    def appendleft(self, *args, **kwargs): """Add an element to the left side of the deque."""
    def clear(self, *args, **kwargs): """Remove all elements from the deque."""
    def copy(self, *args, **kwargs): """Return a shallow copy of a deque."""
    def count(self, *args, **kwargs): """D.count(value) -- return number of occurrences of value"""
    def extend(self, *args, **kwargs): """Extend the right side of the deque with elements from the iterable"""
    def extendleft(self, *args, **kwargs): """Extend the left side of the deque with elements from the iterable"""
    def index(self, *args, **kwargs):
        """D.index(value, [start, [stop]]) -- return first index of value.
Raises ValueError if the value is not present."""
    def insert(self, *args, **kwargs): """D.insert(index, object) -- insert object before index"""
    @property
    def maxlen(self): """maximum size of a deque or None if unbounded"""
    def pop(self, *args, **kwargs): """Remove and return the rightmost element."""
    def popleft(self, *args, **kwargs): """Remove and return the leftmost element."""
    def remove(self, *args, **kwargs): """D.remove(value) -- remove first occurrence of value."""
    def reverse(self, *args, **kwargs): """D.reverse() -- reverse *IN PLACE*"""
    def rotate(self, *args, **kwargs): """Rotate the deque n steps to the right (default n=1).  If n is negative, rotates left."""
def _count_elements(mapping, iterable, /): """Count elements in the iterable, updating the mapping"""
