"""Stub of the compiled module mmap for the analysis engine (names, signatures and the first paragraph of each docstring; made by tools/genstubs.py from Python 3.11.7)."""



class error(Exception):
    """Base class for I/O related errors."""
    def __init__(self, /, *args, **kwargs): ...
    @property
    def characters_written(self): ...
    @property
    def errno(self): """POSIX exception code"""
    @property
    def filename(self): """exception filename"""
    @property
    def filename2(self): """second exception filename"""
    @property
    def strerror(self): """exception strerror"""


class mmap:
    """Windows: mmap(fileno, length[, tagname[, access[, offset]]])"""
    def __enter__(self, *args, **kwargs): ...
    def __exit__(self, *args, **kwargs): ...
    def close(self, *args, **kwargs): ...
    @property
    def closed(self): ...
    def find(self, *args, **kwargs): ...
    def flush(self, *args, **kwargs): ...
    def madvise(self, *args, **kwargs): ...
    def move(self, *args, **kwargs): ...
    def read(self, *args, **kwargs): ...
    def read_byte(self, *args, **kwargs): ...
    def readline(self, *args, **kwargs): ...
    def resize(self, *args, **kwargs): ...
    def rfind(self, *args, **kwargs): ...
    def seek(self, *args, **kwargs): ...
    def size(self, *args, **kwargs): ...
    def tell(self, *args, **kwargs): ...
    def write(self, *args, **kwargs): ...
    def write_byte(self, *args, **kwargs): ...
ACCESS_COPY: int = 3
ACCESS_DEFAULT: int = 0
ACCESS_READ: int = 1
ACCESS_WRITE: int = 2
ALLOCATIONGRANULARITY: int = 4096
MADV_DODUMP: int = 17
MADV_DOFORK: int = 11
MADV_DONTDUMP: int = 16
MADV_DONTFORK: int = 10
MADV_DONTNEED: int = 4
MADV_FREE: int = 8
MADV_HUGEPAGE: int = 14
MADV_HWPOISON: int = 100
MADV_MERGEABLE: int = 12
MADV_NOHUGEPAGE: int = 15
MADV_NORMAL: int = 0
MADV_RANDOM: int = 1
MADV_REMOVE: int = 9
MADV_SEQUENTIAL: int = 2
MADV_UNMERGEABLE: int = 13
MADV_WILLNEED: int = 3
MAP_ANON: int = 32
MAP_ANONYMOUS: int = 32
MAP_DENYWRITE: int = 2048
MAP_EXECUTABLE: int = 4096
MAP_POPULATE: int = 32768
MAP_PRIVATE: int = 2
MAP_SHARED: int = 1
MAP_STACK: int = 131072
PAGESIZE: int = 4096
PROT_EXEC: int = 4
PROT_READ: int = 1
PROT_WRITE: int = 2
