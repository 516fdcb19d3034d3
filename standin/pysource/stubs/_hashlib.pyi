"""Stub of the compiled module _hashlib for the analysis engine (names, signatures and the first paragraph of each docstring; made by tools/genstubs.py from Python 3.11.7)."""



class HASH:
    """A hash is an object used to calculate a checksum of a string of information."""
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


class HASHXOF(HASH):
    """A hash is an object used to calculate a checksum of a string of information."""
    def digest(self, /, length): """Return the digest value as a bytes object."""
    @property
    def digest_size(self): ...
    def hexdigest(self, /, length): """Return the digest value as a string of hexadecimal digits."""


class HMAC:
    """The object used to calculate HMAC of a message."""
    @property
    def block_size(self): ...
    def copy(self, /): """Return a copy ("clone") of the HMAC object."""
    def digest(self, /): """Return the digest of the bytes passed to the update() method so far."""
    @property
    def digest_size(self): ...
    def hexdigest(self, /): """Return hexadecimal digest of the bytes passed to the update() method so far."""
    @property
    def name(self): ...
    def update(self, /, msg): """Update the HMAC object with msg."""


class UnsupportedDigestmodError(ValueError):
    """Inappropriate argument value (of correct type)."""
_constructors: object
def compare_digest(a, b, /): """Return 'a == b'."""
def get_fips_mode(): """Determine the OpenSSL FIPS mode of operation."""
def hmac_digest(key, msg, digest): """Single-shot HMAC."""
def hmac_new(key, msg=b'', digestmod=None): """Return a new hmac object."""
def new(name, string=b'', *, usedforsecurity=True): """Return a new hash object using the named algorithm."""
def openssl_md5(string=b'', *, usedforsecurity=True): """Returns a md5 hash object; optionally initialized with a string"""
openssl_md_meth_names: frozenset
def openssl_sha1(string=b'', *, usedforsecurity=True): """Returns a sha1 hash object; optionally initialized with a string"""
def openssl_sha224(string=b'', *, usedforsecurity=True): """Returns a sha224 hash object; optionally initialized with a string"""
def openssl_sha256(string=b'', *, usedforsecurity=True): """Returns a sha256 hash object; optionally initialized with a string"""
def openssl_sha384(string=b'', *, usedforsecurity=True): """Returns a sha384 hash object; optionally initialized with a string"""
def openssl_sha3_224(string=b'', *, usedforsecurity=True): """Returns a sha3-224 hash object; optionally initialized with a string"""
def openssl_sha3_256(string=b'', *, usedforsecurity=True): """Returns a sha3-256 hash object; optionally initialized with a string"""
def openssl_sha3_384(string=b'', *, usedforsecurity=True): """Returns a sha3-384 hash object; optionally initialized with a string"""
def openssl_sha3_512(string=b'', *, usedforsecurity=True): """Returns a sha3-512 hash object; optionally initialized with a string"""
def openssl_sha512(string=b'', *, usedforsecurity=True): """Returns a sha512 hash object; optionally initialized with a string"""
def openssl_shake_128(string=b'', *, usedforsecurity=True): """Returns a shake-128 variable hash object; optionally initialized with a string"""
def openssl_shake_256(string=b'', *, usedforsecurity=True): """Returns a shake-256 variable hash object; optionally initialized with a string"""
def pbkdf2_hmac(hash_name, password, salt, iterations, dklen=None): """Password based key derivation function 2 (PKCS #5 v2.0) with HMAC as pseudorandom function."""
def scrypt(password, *, salt=None, n=None, r=None, p=None, maxmem=0, dklen=64): """scrypt password-based key derivation function."""
