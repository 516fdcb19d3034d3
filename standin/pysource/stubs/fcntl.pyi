"""Stub of the compiled module fcntl for the analysis engine (names, signatures and the first paragraph of each docstring; made by tools/genstubs.py from Python 3.11.7)."""

DN_ACCESS: int = 1
DN_ATTRIB: int = 32
DN_CREATE: int = 4
DN_DELETE: int = 8
DN_MODIFY: int = 2
DN_MULTISHOT: int = 2147483648
DN_RENAME: int = 16
FASYNC: int = 8192
FD_CLOEXEC: int = 1
F_ADD_SEALS: int = 1033
F_DUPFD: int = 0
F_DUPFD_CLOEXEC: int = 1030
F_EXLCK: int = 4
F_GETFD: int = 1
F_GETFL: int = 3
F_GETLEASE: int = 1025
F_GETLK: int = 5
F_GETLK64: int = 5
F_GETOWN: int = 9
F_GETPIPE_SZ: int = 1032
F_GETSIG: int = 11
F_GET_SEALS: int = 1034
F_NOTIFY: int = 1026
F_OFD_GETLK: int = 36
F_OFD_SETLK: int = 37
F_OFD_SETLKW: int = 38
F_RDLCK: int = 0
F_SEAL_GROW: int = 4
F_SEAL_SEAL: int = 1
F_SEAL_SHRINK: int = 2
F_SEAL_WRITE: int = 8
F_SETFD: int = 2
F_SETFL: int = 4
F_SETLEASE: int = 1024
F_SETLK: int = 6
F_SETLK64: int = 6
F_SETLKW: int = 7
F_SETLKW64: int = 7
F_SETOWN: int = 8
F_SETPIPE_SZ: int = 1031
F_SETSIG: int = 10
F_SHLCK: int = 8
F_UNLCK: int = 2
F_WRLCK: int = 1
LOCK_EX: int = 2
LOCK_MAND: int = 32
LOCK_NB: int = 4
LOCK_READ: int = 64
LOCK_RW: int = 192
LOCK_SH: int = 1
LOCK_UN: int = 8
LOCK_WRITE: int = 128
def fcntl(fd, cmd, arg=0, /): """Perform the operation `cmd` on file descriptor fd."""
def flock(fd, operation, /): """Perform the lock operation `operation` on file descriptor `fd`."""
def ioctl(fd, request, arg=0, mutate_flag=True, /): """Perform the operation `request` on file descriptor `fd`."""
def lockf(fd, cmd, len=0, start=0, whence=0, /): """A wrapper around the fcntl() locking calls."""
