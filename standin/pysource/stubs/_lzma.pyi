"""Stub of the compiled module _lzma for the analysis engine (names, signatures and the first paragraph of each docstring; made by tools/genstubs.py from Python 3.11.7)."""



class LZMACompressor:
    """LZMACompressor(format=FORMAT_XZ, check=-1, preset=None, filters=None)"""
    def __init__(self, /, *args, **kwargs): ...
    def compress(self, data, /): """Provide data to the compressor object."""
    def flush(self, /): """Finish the compression process."""


class LZMADecompressor:
    """Create a decompressor object for decompressing data incrementally."""
    def __init__(self, /, *args, **kwargs): ...
    @property
    def check(self): """ID of the integrity check used by the input stream."""
    def decompress(self, /, data, max_length=-1): """Decompress *data*, returning uncompressed data as bytes."""
    @property
    def eof(self): """True if the end-of-stream marker has been reached."""
    @property
    def needs_input(self): """True if more input is needed before more decompressed data can be produced."""
    @property
    def unused_data(self): """Data found after the end of the compressed stream."""


class LZMAError(Exception):
    """Call to liblzma failed."""
CHECK_CRC32: int = 1
CHECK_CRC64: int = 4
CHECK_ID_MAX: int = 15
CHECK_NONE: int = 0
CHECK_SHA256: int = 10
CHECK_UNKNOWN: int = 16
FILTER_ARM: int = 7
FILTER_ARMTHUMB: int = 8
FILTER_DELTA: int = 3
FILTER_IA64: int = 6
FILTER_LZMA1: int = 4611686018427387905
FILTER_LZMA2: int = 33
FILTER_POWERPC: int = 5
FILTER_SPARC: int = 9
FILTER_X86: int = 4
FORMAT_ALONE: int = 2
FORMAT_AUTO: int = 0
FORMAT_RAW: int = 3
FORMAT_XZ: int = 1
MF_BT2: int = 18
MF_BT3: int = 19
MF_BT4: int = 20
MF_HC3: int = 3
MF_HC4: int = 4
MODE_FAST: int = 1
MODE_NORMAL: int = 2
PRESET_DEFAULT: int = 6
PRESET_EXTREME: int = 2147483648
def _decode_filter_properties(filter_id, encoded_props, /): """Return a bytes object encoding the options (properties) of the filter specified by *filter* (a dict)."""
def _encode_filter_properties(filter, /): """Return a bytes object encoding the options (properties) of the filter specified by *filter* (a dict)."""
def is_check_supported(check_id, /): """Test whether the given integrity check is supported."""
