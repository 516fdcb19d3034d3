"""Stub of the compiled module _bz2 for the analysis engine (names, signatures and the first paragraph of each docstring; made by tools/genstubs.py from Python 3.11.7)."""



class BZ2Compressor:
    """Create a compressor object for compressing data incrementally."""
    def __init__(self, /, *args, **kwargs): ...
    def compress(self, data, /): """Provide data to the compressor object."""
    def flush(self, /): """Finish the compression process."""


class BZ2Decompressor:
    """Create a decompressor object for decompressing data incrementally."""
    def __init__(self, /, *args, **kwargs): ...
    def decompress(self, /, data, max_length=-1): """Decompress *data*, returning uncompressed data as bytes."""
    @property
    def eof(self): """True if the end-of-stream marker has been reached."""
    @property
    def needs_input(self): """True if more input is needed before more decompressed data can be produced."""
    @property
    def unused_data(self): """Data found after the end of the compressed stream."""
