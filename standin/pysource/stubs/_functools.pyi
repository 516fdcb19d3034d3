"""Stub of the compiled module _functools for the analysis engine (names, signatures and the first paragraph of each docstring; made by tools/genstubs.py from Python 3.11.7)."""



class _lru_cache_wrapper:
    """Create a cached callable that wraps another function."""
    def __call__(self, /, *args, **kwargs): """Call self as a function."""
    def cache_clear(self, *args, **kwargs): ...
    def cache_info(self, *args, **kwargs): ...


class partial:
    """partial(func, *args, **keywords) - new function with partial application
of the given arguments and keywords."""
    def __call__(self, /, *args, **kwargs): """Call self as a function."""
    @property
    def args(self): """tuple of arguments to future partial calls"""
    @property
    def func(self): """function object to use in future partial calls"""
    @property
    def keywords(self): """dictionary of keyword arguments to future partial calls"""
def cmp_to_key(*args, **kwargs): """Convert a cmp= function into a key= function."""
def reduce(*args, **kwargs): """reduce(function, iterable[, initial]) -> value"""
