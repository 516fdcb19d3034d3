"""Stub of the compiled module atexit for the analysis engine (names, signatures and the first paragraph of each docstring; made by tools/genstubs.py from Python 3.11.7)."""

def _clear(*args, **kwargs): """_clear() -> None"""
def _ncallbacks(*args, **kwargs): """_ncallbacks() -> int"""
def _run_exitfuncs(*args, **kwargs): """_run_exitfuncs() -> None"""
def register(*args, **kwargs): """register(func, *args, **kwargs) -> func"""
def unregister(*args, **kwargs): """unregister(func) -> None"""
