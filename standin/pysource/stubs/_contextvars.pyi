"""Stub of the compiled module _contextvars for the analysis engine (names, signatures and the first paragraph of each docstring; made by tools/genstubs.py from Python 3.11.7)."""



class Context:
    def __iter__(self, /): """Implement iter(self)."""
    def copy(self, /): """Return a shallow copy of the context object."""
    def get(self, key, default=None, /): """Return the value for `key` if `key` has the value in the context object."""
    def items(self, /): """Return all variables and their values in the context object."""
    def keys(self, /): """Return a list of all variables in the context object."""
    def run(self, *args, **kwargs): ...
    def values(self, /): """Return a list of all variables' values in the context object."""


class ContextVar:
    def get(self, *args, **kwargs): """Return a value for the context variable for the current context."""
    @property
    def name(self): ...
    def reset(self, token, /): """Reset the context variable."""
    def set(self, value, /): """Call to set a new value for the context variable in the current context."""


class Token:
    MISSING: object
    @property
    def old_value(self): ...
    @property
    def var(self): ...
def copy_context(): ...
