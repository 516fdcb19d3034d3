"""Stub of the compiled module select for the analysis engine (names, signatures and the first paragraph of each docstring; made by tools/genstubs.py from Python 3.11.7)."""



class epoll:
    """select.epoll(sizehint=-1, flags=0)"""
    def __enter__(self, /): ...
    def __exit__(self, exc_type=None, exc_value=None, exc_tb=None, /): ...
    def close(self, /): """Close the epoll control file descriptor."""
    @property
    def closed(self): """True if the epoll handler is closed"""
    def fileno(self, /): """Return the epoll control file descriptor."""
    @classmethod
    def fromfd(self, type, fd, /): """Create an epoll object from a given control fd."""
    def modify(self, /, fd, eventmask): """Modify event mask for a registered file descriptor."""
    def poll(self, /, timeout=None, maxevents=-1): """Wait for events on the epoll file descriptor."""
    def register(self, /, fd, eventmask=7): """Registers a new fd or raises an OSError if the fd is already registered."""
    def unregister(self, /, fd): """Remove a registered file descriptor from the epoll object."""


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
EPOLLERR: int = 8
EPOLLET: int = 2147483648
EPOLLEXCLUSIVE: int = 268435456
EPOLLHUP: int = 16
EPOLLIN: int = 1
EPOLLMSG: int = 1024
EPOLLONESHOT: int = 1073741824
EPOLLOUT: int = 4
EPOLLPRI: int = 2
EPOLLRDBAND: int = 128
EPOLLRDHUP: int = 8192
EPOLLRDNORM: int = 64
EPOLLWRBAND: int = 512
EPOLLWRNORM: int = 256
EPOLL_CLOEXEC: int = 524288
PIPE_BUF: int = 4096
POLLERR: int = 8
POLLHUP: int = 16
POLLIN: int = 1
POLLMSG: int = 1024
POLLNVAL: int = 32
POLLOUT: int = 4
POLLPRI: int = 2
POLLRDBAND: int = 128
POLLRDHUP: int = 8192
POLLRDNORM: int = 64
POLLWRBAND: int = 512
POLLWRNORM: int = 256
def poll(): """Returns a polling object."""
def select(rlist, wlist, xlist, timeout=None, /): """Wait until one or more file descriptors are ready for some kind of I/O."""
