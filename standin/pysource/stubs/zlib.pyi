"""Stub of the compiled module zlib for the analysis engine (names, signatures and the first paragraph of each docstring; made by tools/genstubs.py from Python 3.11.7)."""



class error(Exception):
    """Common base class for all non-exit exceptions."""
DEFLATED: int = 8
DEF_BUF_SIZE: int = 16384
DEF_MEM_LEVEL: int = 8
MAX_WBITS: int = 15
ZLIB_RUNTIME_VERSION: str
ZLIB_VERSION: str
Z_BEST_COMPRESSION: int = 9
Z_BEST_SPEED: int = 1
Z_BLOCK: int = 5
Z_DEFAULT_COMPRESSION: int = -1
Z_DEFAULT_STRATEGY: int = 0
Z_FILTERED: int = 1
Z_FINISH: int = 4
Z_FIXED: int = 4
Z_FULL_FLUSH: int = 3
Z_HUFFMAN_ONLY: int = 2
Z_NO_COMPRESSION: int = 0
Z_NO_FLUSH: int = 0
Z_PARTIAL_FLUSH: int = 1
Z_RLE: int = 3
Z_SYNC_FLUSH: int = 2
Z_TREES: int = 6
def adler32(data, value=1, /): """Compute an Adler-32 checksum of data."""
def compress(data, /, level=-1, wbits=15): """Returns a bytes object containing compressed data."""
def compressobj(level=-1, method=8, wbits=15, memLevel=8, strategy=0, zdict=None): """Return a compressor object."""
def crc32(data, value=0, /): """Compute a CRC-32 checksum of data."""
def decompress(data, /, wbits=15, bufsize=16384): """Returns a bytes object containing the uncompressed data."""
def decompressobj(wbits=15, zdict=b''): """Return a decompressor object."""
