"""Stub of the compiled module _string for the analysis engine (names, signatures and the first paragraph of each docstring; made by tools/genstubs.py from Python 3.11.7)."""

def formatter_field_name_split(*args, **kwargs): """split the argument as a field name"""
def formatter_parser(*args, **kwargs): """parse the argument as a format string"""
