"""Stub of the compiled module _stat for the analysis engine (names, signatures and the first paragraph of each docstring; made by tools/genstubs.py from Python 3.11.7)."""

SF_APPEND: int = 262144
SF_ARCHIVED: int = 65536
SF_IMMUTABLE: int = 131072
SF_NOUNLINK: int = 1048576
SF_SNAPSHOT: int = 2097152
ST_ATIME: int = 7
ST_CTIME: int = 9
ST_DEV: int = 2
ST_GID: int = 5
ST_INO: int = 1
ST_MODE: int = 0
ST_MTIME: int = 8
ST_NLINK: int = 3
ST_SIZE: int = 6
ST_UID: int = 4
S_ENFMT: int = 1024
S_IEXEC: int = 64
S_IFBLK: int = 24576
S_IFCHR: int = 8192
S_IFDIR: int = 16384
S_IFDOOR: int = 0
S_IFIFO: int = 4096
S_IFLNK: int = 40960
def S_IFMT(*args, **kwargs): """Return the portion of the file's mode that describes the file type."""
S_IFPORT: int = 0
S_IFREG: int = 32768
S_IFSOCK: int = 49152
S_IFWHT: int = 0
def S_IMODE(*args, **kwargs): """Return the portion of the file's mode that can be set by os.chmod()."""
S_IREAD: int = 256
S_IRGRP: int = 32
S_IROTH: int = 4
S_IRUSR: int = 256
S_IRWXG: int = 56
S_IRWXO: int = 7
S_IRWXU: int = 448
def S_ISBLK(*args, **kwargs): """S_ISBLK(mode) -> bool"""
def S_ISCHR(*args, **kwargs): """S_ISCHR(mode) -> bool"""
def S_ISDIR(*args, **kwargs): """S_ISDIR(mode) -> bool"""
def S_ISDOOR(*args, **kwargs): """S_ISDOOR(mode) -> bool"""
def S_ISFIFO(*args, **kwargs): """S_ISFIFO(mode) -> bool"""
S_ISGID: int = 1024
def S_ISLNK(*args, **kwargs): """S_ISLNK(mode) -> bool"""
def S_ISPORT(*args, **kwargs): """S_ISPORT(mode) -> bool"""
def S_ISREG(*args, **kwargs): """S_ISREG(mode) -> bool"""
def S_ISSOCK(*args, **kwargs): """S_ISSOCK(mode) -> bool"""
S_ISUID: int = 2048
S_ISVTX: int = 512
def S_ISWHT(*args, **kwargs): """S_ISWHT(mode) -> bool"""
S_IWGRP: int = 16
S_IWOTH: int = 2
S_IWRITE: int = 128
S_IWUSR: int = 128
S_IXGRP: int = 8
S_IXOTH: int = 1
S_IXUSR: int = 64
UF_APPEND: int = 4
UF_COMPRESSED: int = 32
UF_HIDDEN: int = 32768
UF_IMMUTABLE: int = 2
UF_NODUMP: int = 1
UF_NOUNLINK: int = 16
UF_OPAQUE: int = 8
def filemode(*args, **kwargs): """Convert a file's mode to a string of the form '-rwxrwxrwx'"""
