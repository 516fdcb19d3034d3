"""Stub of the compiled module itertools for the analysis engine (names, signatures and the first paragraph of each docstring; made by tools/genstubs.py from Python 3.11.7)."""



class _grouper:
    def __iter__(self, /): """Implement iter(self)."""
    def __next__(self, /): """Implement next(self)."""


class _tee:
    """Iterator wrapped to make it copyable."""
    def __iter__(self, /): """Implement iter(self)."""
    def __next__(self, /): """Implement next(self)."""


class _tee_dataobject:
    """teedataobject(iterable, values, next, /)
--"""


class accumulate:
    """Return series of accumulated sums (or other binary function results)."""
    def __iter__(self, /): """Implement iter(self)."""
    def __next__(self, /): """Implement next(self)."""


class chain:
    """chain(*iterables) --> chain object"""
    def __iter__(self, /): """Implement iter(self)."""
    def __next__(self, /): """Implement next(self)."""
    @classmethod
    def from_iterable(self, type, iterable, /): """Alternative chain() constructor taking a single iterable argument that evaluates lazily."""


class combinations:
    """Return successive r-length combinations of elements in the iterable."""
    def __iter__(self, /): """Implement iter(self)."""
    def __next__(self, /): """Implement next(self)."""


class combinations_with_replacement:
    """Return successive r-length combinations of elements in the iterable allowing individual elements to have successive repeats."""
    def __iter__(self, /): """Implement iter(self)."""
    def __next__(self, /): """Implement next(self)."""


class compress:
    """Return data elements corresponding to true selector elements."""
    def __iter__(self, /): """Implement iter(self)."""
    def __next__(self, /): """Implement next(self)."""


class count:
    """Return a count object whose .__next__() method returns consecutive values."""
    def __iter__(self, /): """Implement iter(self)."""
    def __next__(self, /): """Implement next(self)."""


class cycle:
    """Return elements from the iterable until it is exhausted. Then repeat the sequence indefinitely."""
    def __iter__(self, /): """Implement iter(self)."""
    def __next__(self, /): """Implement next(self)."""


class dropwhile:
    """Drop items from the iterable while predicate(item) is true."""
    def __iter__(self, /): """Implement iter(self)."""
    def __next__(self, /): """Implement next(self)."""


class filterfalse:
    """Return those items of iterable for which function(item) is false."""
    def __iter__(self, /): """Implement iter(self)."""
    def __next__(self, /): """Implement next(self)."""


class groupby:
    """make an iterator that returns consecutive keys and groups from the iterable"""
    def __iter__(self, /): """Implement iter(self)."""
    def __next__(self, /): """Implement next(self)."""


class islice:
    """islice(iterable, stop) --> islice object
islice(iterable, start, stop[, step]) --> islice object"""
    def __iter__(self, /): """Implement iter(self)."""
    def __next__(self, /): """Implement next(self)."""


class pairwise:
    """Return an iterator of overlapping pairs taken from the input iterator."""
    def __iter__(self, /): """Implement iter(self)."""
    def __next__(self, /): """Implement next(self)."""


class permutations:
    """Return successive r-length permutations of elements in the iterable."""
    def __iter__(self, /): """Implement iter(self)."""
    def __next__(self, /): """Implement next(self)."""


class product:
    """product(*iterables, repeat=1) --> product object"""
    def __iter__(self, /): """Implement iter(self)."""
    def __next__(self, /): """Implement next(self)."""


class repeat:
    """repeat(object [,times]) -> create an iterator which returns the object
for the specified number of times.  If not specified, returns the object
endlessly."""
    def __iter__(self, /): """Implement iter(self)."""
    def __next__(self, /): """Implement next(self)."""


class starmap:
    """Return an iterator whose values are returned from the function evaluated with an argument tuple taken from the given sequence."""
    def __iter__(self, /): """Implement iter(self)."""
    def __next__(self, /): """Implement next(self)."""


class takewhile:
    """Return successive entries from an iterable as long as the predicate evaluates to true for each entry."""
    def __iter__(self, /): """Implement iter(self)."""
    def __next__(self, /): """Implement next(self)."""


class zip_longest:
    """zip_longest(iter1 [,iter2 [...]], [fillvalue=None]) --> zip_longest object"""
    def __iter__(self, /): """Implement iter(self)."""
    def __next__(self, /): """Implement next(self)."""
def tee(iterable, n=2, /): """Returns a tuple of n independent iterators."""
