"""Stub of the compiled module _sha256 for the analysis engine (names, signatures and the first paragraph of each docstring; made by tools/genstubs.py from Python 3.11.7)."""



class SHA224Type:
    @property
    def block_size(self): ...
    def copy(self, /): """Return a copy of the hash object."""
    def digest(self, /): """Return the digest value as a bytes object."""
    @property
    def digest_size(self): ...
    def hexdigest(self, /): """Return the digest value as a string of hexadecimal digits."""
    @property
    def name(self): ...
    def update(self, obj, /): """Update this hash object's state with the provided string."""


class SHA256Type:
    @property
    def block_size(self): ...
    def copy(self, /): """Return a copy of the hash object."""
    def digest(self, /): """Return the digest value as a bytes object."""
    @property
    def digest_size(self): ...
    def hexdigest(self, /): """Return the digest value as a string of hexadecimal digits."""
    @property
    def name(self): ...
    def update(self, obj, /): """Update this hash object's state with the provided string."""
def sha224(string=b'', *, usedforsecurity=True): """Return a new SHA-224 hash object; optionally initialized with a string."""
def sha256(string=b'', *, usedforsecurity=True): """Return a new SHA-256 hash object; optionally initialized with a string."""
