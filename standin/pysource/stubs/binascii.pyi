"""Stub of the compiled module binascii for the analysis engine (names, signatures and the first paragraph of each docstring; made by tools/genstubs.py from Python 3.11.7)."""



class Error(ValueError):
    """Inappropriate argument value (of correct type)."""


class Incomplete(Exception):
    """Common base class for all non-exit exceptions."""
def a2b_base64(data, /, *, strict_mode=False): """Decode a line of base64 data."""
def a2b_hex(hexstr, /): """Binary data of hexadecimal representation."""
def a2b_qp(data, header=False): """Decode a string of qp-encoded data."""
def a2b_uu(data, /): """Decode a line of uuencoded data."""
def b2a_base64(data, /, *, newline=True): """Base64-code line of data."""
def b2a_hex(*args, **kwargs): """Hexadecimal representation of binary data."""
def b2a_qp(data, quotetabs=False, istext=True, header=False): """Encode a string using quoted-printable encoding."""
def b2a_uu(data, /, *, backtick=False): """Uuencode line of data."""
def crc32(data, crc=0, /): """Compute CRC-32 incrementally."""
def crc_hqx(data, crc, /): """Compute CRC-CCITT incrementally."""
def hexlify(*args, **kwargs): """Hexadecimal representation of binary data."""
def unhexlify(hexstr, /): """Binary data of hexadecimal representation."""
