"""Stub of the compiled module _csv for the analysis engine (names, signatures and the first paragraph of each docstring; made by tools/genstubs.py from Python 3.11.7)."""



class Dialect:
    """CSV dialect"""
    @property
    def delimiter(self): ...
    @property
    def doublequote(self): ...
    @property
    def escapechar(self): ...
    @property
    def lineterminator(self): ...
    @property
    def quotechar(self): ...
    @property
    def quoting(self): ...
    @property
    def skipinitialspace(self): ...
    @property
    def strict(self): ...


class Error(Exception):
    """Common base class for all non-exit exceptions."""


class Reader:
    """CSV reader"""
    def __iter__(self, /): """Implement iter(self)."""
    def __next__(self, /): """Implement next(self)."""
    @property
    def dialect(self): ...
    @property
    def line_num(self): ...


class Writer:
    """CSV writer"""
    @property
    def dialect(self): ...
    def writerow(self, *args, **kwargs): """writerow(iterable)"""
    def writerows(self, *args, **kwargs): """writerows(iterable of iterables)"""
QUOTE_ALL: int = 1
QUOTE_MINIMAL: int = 0
QUOTE_NONE: int = 3
QUOTE_NONNUMERIC: int = 2
_dialects: dict
def field_size_limit(*args, **kwargs): """Sets an upper limit on parsed fields."""
def get_dialect(name): """Return the dialect instance associated with name."""
def list_dialects(): """Return a list of all known dialect names."""
def reader(*args, **kwargs):
    """csv_reader = reader(iterable [, dialect='excel']
                        [optional keyword args])
    for row in csv_reader:
        process(row)"""
def register_dialect(*args, **kwargs):
    """Create a mapping from a string name to a dialect class.
dialect = csv.register_dialect(name[, dialect[, **fmtparams]])"""
def unregister_dialect(name): """Delete the name/dialect mapping associated with a string name."""
def writer(*args, **kwargs):
    """csv_writer = csv.writer(fileobj [, dialect='excel']
                            [optional keyword args])
    for row in sequence:
        csv_writer.writerow(row)"""
