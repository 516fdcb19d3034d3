"""Stub of the compiled module _blake2 for the analysis engine (names, signatures and the first paragraph of each docstring; made by tools/genstubs.py from Python 3.11.7)."""



class blake2b:
    """Return a new BLAKE2b hash object."""
    MAX_DIGEST_SIZE: int = 64
    MAX_KEY_SIZE: int = 64
    PERSON_SIZE: int = 16
    SALT_SIZE: int = 16
    @property
    def block_size(self): ...
    def copy(self, /): """Return a copy of the hash object."""
    def digest(self, /): """Return the digest value as a bytes object."""
    @property
    def digest_size(self): ...
    def hexdigest(self, /): """Return the digest value as a string of hexadecimal digits."""
    @property
    def name(self): ...
    def update(self, data, /): """Update this hash object's state with the provided bytes-like object."""


class blake2s:
    """Return a new BLAKE2s hash object."""
    MAX_DIGEST_SIZE: int = 32
    MAX_KEY_SIZE: int = 32
    PERSON_SIZE: int = 8
    SALT_SIZE: int = 8
    @property
    def block_size(self): ...
    def copy(self, /): """Return a copy of the hash object."""
    def digest(self, /): """Return the digest value as a bytes object."""
    @property
    def digest_size(self): ...
    def hexdigest(self, /): """Return the digest value as a string of hexadecimal digits."""
    @property
    def name(self): ...
    def update(self, data, /): """Update this hash object's state with the provided bytes-like object."""
BLAKE2B_MAX_DIGEST_SIZE: int = 64
BLAKE2B_MAX_KEY_SIZE: int = 64
BLAKE2B_PERSON_SIZE: int = 16
BLAKE2B_SALT_SIZE: int = 16
BLAKE2S_MAX_DIGEST_SIZE: int = 32
BLAKE2S_MAX_KEY_SIZE: int = 32
BLAKE2S_PERSON_SIZE: int = 8
BLAKE2S_SALT_SIZE: int = 8
