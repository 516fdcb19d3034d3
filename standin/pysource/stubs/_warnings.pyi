"""Stub of the compiled module _warnings for the analysis engine (names, signatures and the first paragraph of each docstring; made by tools/genstubs.py from Python 3.11.7)."""

_defaultaction: str
def _filters_mutated(*args, **kwargs): ...
_onceregistry: dict
filters: list
def warn(message, category=None, stacklevel=1, source=None): """Issue a warning, or maybe ignore it or raise an exception."""
def warn_explicit(*args, **kwargs): """Low-level interface to warnings functionality."""
