"""Stub of the compiled module _json for the analysis engine (names, signatures and the first paragraph of each docstring; made by tools/genstubs.py from Python 3.11.7)."""



class make_encoder:
    """_iterencode(obj, _current_indent_level) -> iterable"""
    def __call__(self, /, *args, **kwargs): """Call self as a function."""
    @property
    def default(self): """default"""
    @property
    def encoder(self): """encoder"""
    @property
    def indent(self): """indent"""
    @property
    def item_separator(self): """item_separator"""
    @property
    def key_separator(self): """key_separator"""
    @property
    def markers(self): """markers"""
    @property
    def skipkeys(self): """skipkeys"""
    @property
    def sort_keys(self): """sort_keys"""


class make_scanner:
    """JSON scanner object"""
    def __call__(self, /, *args, **kwargs): """Call self as a function."""
    @property
    def object_hook(self): """object_hook"""
    @property
    def object_pairs_hook(self): ...
    @property
    def parse_constant(self): """parse_constant"""
    @property
    def parse_float(self): """parse_float"""
    @property
    def parse_int(self): """parse_int"""
    @property
    def strict(self): """strict"""
def encode_basestring(*args, **kwargs): """encode_basestring(string) -> string"""
def encode_basestring_ascii(*args, **kwargs): """encode_basestring_ascii(string) -> string"""
def scanstring(*args, **kwargs): """scanstring(string, end, strict=True) -> (string, end)"""
