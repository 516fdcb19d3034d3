"""Stub of the compiled module _weakref for the analysis engine (names, signatures and the first paragraph of each docstring; made by tools/genstubs.py from Python 3.11.7)."""



class CallableProxyType:
    def __call__(self, /, *args, **kwargs): """Call self as a function."""
    def __iter__(self, /): """Implement iter(self)."""
    def __next__(self, /): """Implement next(self)."""


class ProxyType:
    def __iter__(self, /): """Implement iter(self)."""
    def __next__(self, /): """Implement next(self)."""


class ReferenceType:
    def __call__(self, /, *args, **kwargs): """Call self as a function."""
    def __init__(self, /, *args, **kwargs): ...


class ref:
    def __call__(self, /, *args, **kwargs): """Call self as a function."""
    def __init__(self, /, *args, **kwargs): ...
def _remove_dead_weakref(dct, key, /): """Atomically remove key from dict if it points to a dead weakref."""
def getweakrefcount(object, /): """Return the number of weak references to 'object'."""
def getweakrefs(object, /): """Return a list of all weak reference objects pointing to 'object'."""
def proxy(object, callback=None, /): """Create a proxy object that weakly references 'object'."""
