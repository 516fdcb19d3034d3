"""Stub of the compiled module resource for the analysis engine (names, signatures and the first paragraph of each docstring; made by tools/genstubs.py from Python 3.11.7)."""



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


class struct_rusage(tuple):
    """struct_rusage: Result from getrusage."""
    n_fields: int = 16
    n_sequence_fields: int = 16
    n_unnamed_fields: int = 0
    @property
    def ru_idrss(self): """unshared data size"""
    @property
    def ru_inblock(self): """block input operations"""
    @property
    def ru_isrss(self): """unshared stack size"""
    @property
    def ru_ixrss(self): """shared memory size"""
    @property
    def ru_majflt(self): """page faults requiring I/O"""
    @property
    def ru_maxrss(self): """max. resident set size"""
    @property
    def ru_minflt(self): """page faults not requiring I/O"""
    @property
    def ru_msgrcv(self): """IPC messages received"""
    @property
    def ru_msgsnd(self): """IPC messages sent"""
    @property
    def ru_nivcsw(self): """involuntary context switches"""
    @property
    def ru_nsignals(self): """signals received"""
    @property
    def ru_nswap(self): """number of swap outs"""
    @property
    def ru_nvcsw(self): """voluntary context switches"""
    @property
    def ru_oublock(self): """block output operations"""
    @property
    def ru_stime(self): """system time used"""
    @property
    def ru_utime(self): """user time used"""
RLIMIT_AS: int = 9
RLIMIT_CORE: int = 4
RLIMIT_CPU: int = 0
RLIMIT_DATA: int = 2
RLIMIT_FSIZE: int = 1
RLIMIT_MEMLOCK: int = 8
RLIMIT_MSGQUEUE: int = 12
RLIMIT_NICE: int = 13
RLIMIT_NOFILE: int = 7
RLIMIT_NPROC: int = 6
RLIMIT_OFILE: int = 7
RLIMIT_RSS: int = 5
RLIMIT_RTPRIO: int = 14
RLIMIT_RTTIME: int = 15
RLIMIT_SIGPENDING: int = 11
RLIMIT_STACK: int = 3
RLIM_INFINITY: int = -1
RUSAGE_CHILDREN: int = -1
RUSAGE_SELF: int = 0
RUSAGE_THREAD: int = 1
def getpagesize(): ...
def getrlimit(resource, /): ...
def getrusage(who, /): ...
def prlimit(*args, **kwargs): """prlimit(pid, resource, [limits])"""
def setrlimit(resource, limits, /): ...
