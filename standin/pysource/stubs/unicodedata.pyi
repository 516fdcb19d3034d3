"""Stub of the compiled module unicodedata for the analysis engine (names, signatures and the first paragraph of each docstring; made by tools/genstubs.py from Python 3.11.7)."""



class UCD:
    def bidirectional(self, chr, /): """Returns the bidirectional class assigned to the character chr as string."""
    def category(self, chr, /): """Returns the general category assigned to the character chr as string."""
    def combining(self, chr, /): """Returns the canonical combining class assigned to the character chr as integer."""
    def decimal(self, *args, **kwargs): """Converts a Unicode character into its equivalent decimal value."""
    def decomposition(self, chr, /): """Returns the character decomposition mapping assigned to the character chr as string."""
    def digit(self, *args, **kwargs): """Converts a Unicode character into its equivalent digit value."""
    def east_asian_width(self, chr, /): """Returns the east asian width assigned to the character chr as string."""
    def is_normalized(self, form, unistr, /): """Return whether the Unicode string unistr is in the normal form 'form'."""
    def lookup(self, name, /): """Look up character by name."""
    def mirrored(self, chr, /): """Returns the mirrored property assigned to the character chr as integer."""
    def name(self, *args, **kwargs): """Returns the name assigned to the character chr as a string."""
    def normalize(self, form, unistr, /): """Return the normal form 'form' for the Unicode string unistr."""
    def numeric(self, *args, **kwargs): """Converts a Unicode character into its equivalent numeric value."""
    @property
    def unidata_version(self): ...
_ucnhash_CAPI: object
def bidirectional(chr, /): """Returns the bidirectional class assigned to the character chr as string."""
def category(chr, /): """Returns the general category assigned to the character chr as string."""
def combining(chr, /): """Returns the canonical combining class assigned to the character chr as integer."""
def decimal(*args, **kwargs): """Converts a Unicode character into its equivalent decimal value."""
def decomposition(chr, /): """Returns the character decomposition mapping assigned to the character chr as string."""
def digit(*args, **kwargs): """Converts a Unicode character into its equivalent digit value."""
def east_asian_width(chr, /): """Returns the east asian width assigned to the character chr as string."""
def is_normalized(form, unistr, /): """Return whether the Unicode string unistr is in the normal form 'form'."""
def lookup(name, /): """Look up character by name."""
def mirrored(chr, /): """Returns the mirrored property assigned to the character chr as integer."""
def name(*args, **kwargs): """Returns the name assigned to the character chr as a string."""
def normalize(form, unistr, /): """Return the normal form 'form' for the Unicode string unistr."""
def numeric(*args, **kwargs): """Converts a Unicode character into its equivalent numeric value."""
ucd_3_2_0: object
unidata_version: str
