"""Stub of the compiled module posix for the analysis engine (names, signatures and the first paragraph of each docstring; made by tools/genstubs.py from Python 3.11.7)."""



class DirEntry:
    def inode(self, /): """Return inode of the entry; cached per entry."""
    def is_dir(self, /, *, follow_symlinks=True): """Return True if the entry is a directory; cached per entry."""
    def is_file(self, /, *, follow_symlinks=True): """Return True if the entry is a file; cached per entry."""
    def is_symlink(self, /): """Return True if the entry is a symbolic link; cached per entry."""
    @property
    def name(self): """the entry's base filename, relative to scandir() "path" argument"""
    @property
    def path(self): """the entry's full path name; equivalent to os.path.join(scandir_path, entry.name)"""
    def stat(self, /, *, follow_symlinks=True): """Return stat_result object for the entry; cached per entry."""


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


class sched_param(tuple):
    """Currently has only one field: sched_priority"""
    n_fields: int = 1
    n_sequence_fields: int = 1
    n_unnamed_fields: int = 0
    @property
    def sched_priority(self): """the scheduling priority"""


class stat_result(tuple):
    """stat_result: Result from stat, fstat, or lstat."""
    n_fields: int = 19
    n_sequence_fields: int = 10
    n_unnamed_fields: int = 3
    @property
    def st_atime(self): """time of last access"""
    @property
    def st_atime_ns(self): """time of last access in nanoseconds"""
    @property
    def st_blksize(self): """blocksize for filesystem I/O"""
    @property
    def st_blocks(self): """number of blocks allocated"""
    @property
    def st_ctime(self): """time of last change"""
    @property
    def st_ctime_ns(self): """time of last change in nanoseconds"""
    @property
    def st_dev(self): """device"""
    @property
    def st_gid(self): """group ID of owner"""
    @property
    def st_ino(self): """inode"""
    @property
    def st_mode(self): """protection bits"""
    @property
    def st_mtime(self): """time of last modification"""
    @property
    def st_mtime_ns(self): """time of last modification in nanoseconds"""
    @property
    def st_nlink(self): """number of hard links"""
    @property
    def st_rdev(self): """device type (if inode device)"""
    @property
    def st_size(self): """total size, in bytes"""
    @property
    def st_uid(self): """user ID of owner"""


class statvfs_result(tuple):
    """statvfs_result: Result from statvfs or fstatvfs."""
    @property
    def f_bavail(self): ...
    @property
    def f_bfree(self): ...
    @property
    def f_blocks(self): ...
    @property
    def f_bsize(self): ...
    @property
    def f_favail(self): ...
    @property
    def f_ffree(self): ...
    @property
    def f_files(self): ...
    @property
    def f_flag(self): ...
    @property
    def f_frsize(self): ...
    @property
    def f_fsid(self): ...
    @property
    def f_namemax(self): ...
    n_fields: int = 11
    n_sequence_fields: int = 10
    n_unnamed_fields: int = 0


class terminal_size(tuple):
    """A tuple of (columns, lines) for holding terminal window size"""
    @property
    def columns(self): """width of the terminal window in characters"""
    @property
    def lines(self): """height of the terminal window in characters"""
    n_fields: int = 2
    n_sequence_fields: int = 2
    n_unnamed_fields: int = 0


class times_result(tuple):
    """times_result: Result from os.times()."""
    @property
    def children_system(self): """system time of children"""
    @property
    def children_user(self): """user time of children"""
    @property
    def elapsed(self): """elapsed time since an arbitrary point in the past"""
    n_fields: int = 5
    n_sequence_fields: int = 5
    n_unnamed_fields: int = 0
    @property
    def system(self): """system time"""
    @property
    def user(self): """user time"""


class uname_result(tuple):
    """uname_result: Result from os.uname()."""
    @property
    def machine(self): """hardware identifier"""
    n_fields: int = 5
    n_sequence_fields: int = 5
    n_unnamed_fields: int = 0
    @property
    def nodename(self): """name of machine on network (implementation-defined)"""
    @property
    def release(self): """operating system release"""
    @property
    def sysname(self): """operating system name"""
    @property
    def version(self): """operating system version"""


class waitid_result(tuple):
    """waitid_result: Result from waitid."""
    n_fields: int = 5
    n_sequence_fields: int = 5
    n_unnamed_fields: int = 0
    @property
    def si_code(self): ...
    @property
    def si_pid(self): ...
    @property
    def si_signo(self): ...
    @property
    def si_status(self): ...
    @property
    def si_uid(self): ...
CLD_CONTINUED: int = 6
CLD_DUMPED: int = 3
CLD_EXITED: int = 1
CLD_KILLED: int = 2
CLD_STOPPED: int = 5
CLD_TRAPPED: int = 4
EFD_CLOEXEC: int = 524288
EFD_NONBLOCK: int = 2048
EFD_SEMAPHORE: int = 1
EX_CANTCREAT: int = 73
EX_CONFIG: int = 78
EX_DATAERR: int = 65
EX_IOERR: int = 74
EX_NOHOST: int = 68
EX_NOINPUT: int = 66
EX_NOPERM: int = 77
EX_NOUSER: int = 67
EX_OK: int = 0
EX_OSERR: int = 71
EX_OSFILE: int = 72
EX_PROTOCOL: int = 76
EX_SOFTWARE: int = 70
EX_TEMPFAIL: int = 75
EX_UNAVAILABLE: int = 69
EX_USAGE: int = 64
F_LOCK: int = 1
F_OK: int = 0
F_TEST: int = 3
F_TLOCK: int = 2
F_ULOCK: int = 0
GRND_NONBLOCK: int = 1
GRND_RANDOM: int = 2
MFD_ALLOW_SEALING: int = 2
MFD_CLOEXEC: int = 1
MFD_HUGETLB: int = 4
MFD_HUGE_16GB: int = 2281701376
MFD_HUGE_16MB: int = 1610612736
MFD_HUGE_1GB: int = 2013265920
MFD_HUGE_1MB: int = 1342177280
MFD_HUGE_256MB: int = 1879048192
MFD_HUGE_2GB: int = 2080374784
MFD_HUGE_2MB: int = 1409286144
MFD_HUGE_32MB: int = 1677721600
MFD_HUGE_512KB: int = 1275068416
MFD_HUGE_512MB: int = 1946157056
MFD_HUGE_64KB: int = 1073741824
MFD_HUGE_8MB: int = 1543503872
MFD_HUGE_MASK: int = 63
MFD_HUGE_SHIFT: int = 26
NGROUPS_MAX: int = 65536
O_ACCMODE: int = 3
O_APPEND: int = 1024
O_ASYNC: int = 8192
O_CLOEXEC: int = 524288
O_CREAT: int = 64
O_DIRECT: int = 16384
O_DIRECTORY: int = 65536
O_DSYNC: int = 4096
O_EXCL: int = 128
O_FSYNC: int = 1052672
O_LARGEFILE: int = 0
O_NDELAY: int = 2048
O_NOATIME: int = 262144
O_NOCTTY: int = 256
O_NOFOLLOW: int = 131072
O_NONBLOCK: int = 2048
O_PATH: int = 2097152
O_RDONLY: int = 0
O_RDWR: int = 2
O_RSYNC: int = 1052672
O_SYNC: int = 1052672
O_TMPFILE: int = 4259840
O_TRUNC: int = 512
O_WRONLY: int = 1
POSIX_FADV_DONTNEED: int = 4
POSIX_FADV_NOREUSE: int = 5
POSIX_FADV_NORMAL: int = 0
POSIX_FADV_RANDOM: int = 1
POSIX_FADV_SEQUENTIAL: int = 2
POSIX_FADV_WILLNEED: int = 3
POSIX_SPAWN_CLOSE: int = 1
POSIX_SPAWN_DUP2: int = 2
POSIX_SPAWN_OPEN: int = 0
PRIO_PGRP: int = 1
PRIO_PROCESS: int = 0
PRIO_USER: int = 2
P_ALL: int = 0
P_PGID: int = 2
P_PID: int = 1
P_PIDFD: int = 3
RTLD_DEEPBIND: int = 8
RTLD_GLOBAL: int = 256
RTLD_LAZY: int = 1
RTLD_LOCAL: int = 0
RTLD_NODELETE: int = 4096
RTLD_NOLOAD: int = 4
RTLD_NOW: int = 2
RWF_APPEND: int = 16
RWF_DSYNC: int = 2
RWF_HIPRI: int = 1
RWF_NOWAIT: int = 8
RWF_SYNC: int = 4
R_OK: int = 4
SCHED_BATCH: int = 3
SCHED_FIFO: int = 1
SCHED_IDLE: int = 5
SCHED_OTHER: int = 0
SCHED_RESET_ON_FORK: int = 1073741824
SCHED_RR: int = 2
SEEK_DATA: int = 3
SEEK_HOLE: int = 4
SPLICE_F_MORE: int = 4
SPLICE_F_MOVE: int = 1
SPLICE_F_NONBLOCK: int = 2
ST_APPEND: int = 256
ST_MANDLOCK: int = 64
ST_NOATIME: int = 1024
ST_NODEV: int = 4
ST_NODIRATIME: int = 2048
ST_NOEXEC: int = 8
ST_NOSUID: int = 2
ST_RDONLY: int = 1
ST_RELATIME: int = 4096
ST_SYNCHRONOUS: int = 16
ST_WRITE: int = 128
TMP_MAX: int = 238328
WCONTINUED: int = 8
def WCOREDUMP(status, /): """Return True if the process returning status was dumped to a core file."""
WEXITED: int = 4
def WEXITSTATUS(status): """Return the process return code from status."""
def WIFCONTINUED(status): """Return True if a particular process was continued from a job control stop."""
def WIFEXITED(status): """Return True if the process returning status exited via the exit() system call."""
def WIFSIGNALED(status): """Return True if the process returning status was terminated by a signal."""
def WIFSTOPPED(status): """Return True if the process returning status was stopped."""
WNOHANG: int = 1
WNOWAIT: int = 16777216
WSTOPPED: int = 2
def WSTOPSIG(status): """Return the signal that stopped the process that provided the status value."""
def WTERMSIG(status): """Return the signal that terminated the process that provided the status value."""
WUNTRACED: int = 2
W_OK: int = 2
XATTR_CREATE: int = 1
XATTR_REPLACE: int = 2
XATTR_SIZE_MAX: int = 65536
X_OK: int = 1
def _exit(status): """Exit to the system with specified status, without normal exit processing."""
_have_functions: list
def _path_normpath(path): """Basic path normalization."""
def abort(): """Abort the interpreter immediately."""
def access(path, mode, *, dir_fd=None, effective_ids=False, follow_symlinks=True): """Use the real uid/gid to test for access to a path."""
def chdir(path): """Change the current working directory to the specified path."""
def chmod(path, mode, *, dir_fd=None, follow_symlinks=True): """Change the access permissions of a file."""
def chown(path, uid, gid, *, dir_fd=None, follow_symlinks=True): """Change the owner and group id of path to the numeric uid and gid.\\"""
def chroot(path): """Change root directory to path."""
def close(fd): """Close a file descriptor."""
def closerange(fd_low, fd_high, /): """Closes all file descriptors in [fd_low, fd_high), ignoring errors."""
def confstr(name, /): """Return a string-valued system configuration variable."""
confstr_names: dict
def copy_file_range(src, dst, count, offset_src=None, offset_dst=None): """Copy count bytes from one file descriptor to another."""
def cpu_count(): """Return the number of CPUs in the system; return None if indeterminable."""
def ctermid(): """Return the name of the controlling terminal for this process."""
def device_encoding(fd): """Return a string describing the encoding of a terminal's file descriptor."""
def dup(fd, /): """Return a duplicate of a file descriptor."""
def dup2(fd, fd2, inheritable=True): """Duplicate file descriptor."""
environ: dict
def eventfd(initval, flags=524288): """Creates and returns an event notification file descriptor."""
def eventfd_read(fd): """Read eventfd value"""
def eventfd_write(fd, value): """Write eventfd value."""
def execv(path, argv, /): """Execute an executable path with arguments, replacing current process."""
def execve(path, argv, env): """Execute an executable path with arguments, replacing current process."""
def fchdir(fd): """Change to the directory of the given file descriptor."""
def fchmod(fd, mode): """Change the access permissions of the file given by file descriptor fd."""
def fchown(fd, uid, gid): """Change the owner and group id of the file specified by file descriptor."""
def fdatasync(fd): """Force write of fd to disk without forcing update of metadata."""
def fork(): """Fork a child process."""
def forkpty(): """Fork a new process with a new pseudo-terminal as controlling tty."""
def fpathconf(fd, name, /): """Return the configuration limit name for the file descriptor fd."""
def fspath(path): """Return the file system path representation of the object."""
def fstat(fd): """Perform a stat system call on the given file descriptor."""
def fstatvfs(fd, /): """Perform an fstatvfs system call on the given fd."""
def fsync(fd): """Force write of fd to disk."""
def ftruncate(fd, length, /): """Truncate a file, specified by file descriptor, to a specific length."""
def get_blocking(fd, /): """Get the blocking mode of the file descriptor."""
def get_inheritable(fd, /): """Get the close-on-exe flag of the specified file descriptor."""
def get_terminal_size(*args, **kwargs): """Return the size of the terminal window as (columns, lines)."""
def getcwd(): """Return a unicode string representing the current working directory."""
def getcwdb(): """Return a bytes string representing the current working directory."""
def getegid(): """Return the current process's effective group id."""
def geteuid(): """Return the current process's effective user id."""
def getgid(): """Return the current process's group id."""
def getgrouplist(user, group, /): """Returns a list of groups to which a user belongs."""
def getgroups(): """Return list of supplemental group IDs for the process."""
def getloadavg(): """Return average recent system load information."""
def getlogin(): """Return the actual login name."""
def getpgid(pid): """Call the system call getpgid(), and return the result."""
def getpgrp(): """Return the current process group id."""
def getpid(): """Return the current process id."""
def getppid(): """Return the parent's process id."""
def getpriority(which, who): """Return program scheduling priority."""
def getrandom(size, flags=0): """Obtain a series of random bytes."""
def getresgid(): """Return a tuple of the current process's real, effective, and saved group ids."""
def getresuid(): """Return a tuple of the current process's real, effective, and saved user ids."""
def getsid(pid, /): """Call the system call getsid(pid) and return the result."""
def getuid(): """Return the current process's user id."""
def getxattr(path, attribute, *, follow_symlinks=True): """Return the value of extended attribute attribute on path."""
def initgroups(username, gid, /): """Initialize the group access list."""
def isatty(fd, /): """Return True if the fd is connected to a terminal."""
def kill(pid, signal, /): """Kill a process with a signal."""
def killpg(pgid, signal, /): """Kill a process group with a signal."""
def lchown(path, uid, gid): """Change the owner and group id of path to the numeric uid and gid."""
def link(src, dst, *, src_dir_fd=None, dst_dir_fd=None, follow_symlinks=True): """Create a hard link to a file."""
def listdir(path=None): """Return a list containing the names of the files in the directory."""
def listxattr(path=None, *, follow_symlinks=True): """Return a list of extended attributes on path."""
def lockf(fd, command, length, /): """Apply, test or remove a POSIX lock on an open file descriptor."""
def login_tty(fd, /): """Prepare the tty of which fd is a file descriptor for a new login session."""
def lseek(fd, position, whence, /): """Set the position of a file descriptor.  Return the new position."""
def lstat(path, *, dir_fd=None): """Perform a stat system call on the given path, without following symbolic links."""
def major(device, /): """Extracts a device major number from a raw device number."""
def makedev(major, minor, /): """Composes a raw device number from the major and minor device numbers."""
def memfd_create(name, flags=1): ...
def minor(device, /): """Extracts a device minor number from a raw device number."""
def mkdir(path, mode=511, *, dir_fd=None): """Create a directory."""
def mkfifo(path, mode=438, *, dir_fd=None): """Create a "fifo" (a POSIX named pipe)."""
def mknod(path, mode=384, device=0, *, dir_fd=None): """Create a node in the file system."""
def nice(increment, /): """Add increment to the priority of process and return the new priority."""
def open(path, flags, mode=511, *, dir_fd=None): """Open a file for low level IO.  Returns a file descriptor (integer)."""
def openpty(): """Open a pseudo-terminal."""
def pathconf(path, name): """Return the configuration limit name for the file or directory path."""
pathconf_names: dict
def pidfd_open(pid, flags=0): """Return a file descriptor referring to the process *pid*."""
def pipe(): """Create a pipe."""
def pipe2(flags, /): """Create a pipe with flags set atomically."""
def posix_fadvise(fd, offset, length, advice, /): """Announce an intention to access data in a specific pattern."""
def posix_fallocate(fd, offset, length, /): """Ensure a file has allocated at least a particular number of bytes on disk."""
def posix_spawn(*args, **kwargs): """Execute the program specified by path in a new process."""
def posix_spawnp(*args, **kwargs): """Execute the program specified by path in a new process."""
def pread(fd, length, offset, /): """Read a number of bytes from a file descriptor starting at a particular offset."""
def preadv(fd, buffers, offset, flags=0, /): """Reads from a file descriptor into a number of mutable bytes-like objects."""
def putenv(name, value, /): """Change or add an environment variable."""
def pwrite(fd, buffer, offset, /): """Write bytes to a file descriptor starting at a particular offset."""
def pwritev(fd, buffers, offset, flags=0, /): """Writes the contents of bytes-like objects to a file descriptor at a given offset."""
def read(fd, length, /): """Read from a file descriptor.  Returns a bytes object."""
def readlink(path, *, dir_fd=None): """Return a string representing the path to which the symbolic link points."""
def readv(fd, buffers, /): """Read from a file descriptor fd into an iterable of buffers."""
def register_at_fork(*args, **kwargs): """Register callables to be called when forking a new process."""
def remove(path, *, dir_fd=None): """Remove a file (same as unlink())."""
def removexattr(path, attribute, *, follow_symlinks=True): """Remove extended attribute attribute on path."""
def rename(src, dst, *, src_dir_fd=None, dst_dir_fd=None): """Rename a file or directory."""
def replace(src, dst, *, src_dir_fd=None, dst_dir_fd=None): """Rename a file or directory, overwriting the destination."""
def rmdir(path, *, dir_fd=None): """Remove a directory."""
def scandir(path=None): """Return an iterator of DirEntry objects for given path."""
def sched_get_priority_max(policy): """Get the maximum scheduling priority for policy."""
def sched_get_priority_min(policy): """Get the minimum scheduling priority for policy."""
def sched_getaffinity(pid, /): """Return the affinity of the process identified by pid (or the current process if zero)."""
def sched_getparam(pid, /): """Returns scheduling parameters for the process identified by pid."""
def sched_getscheduler(pid, /): """Get the scheduling policy for the process identified by pid."""
def sched_rr_get_interval(pid, /): """Return the round-robin quantum for the process identified by pid, in seconds."""
def sched_setaffinity(pid, mask, /): """Set the CPU affinity of the process identified by pid to mask."""
def sched_setparam(pid, param, /): """Set scheduling parameters for the process identified by pid."""
def sched_setscheduler(pid, policy, param, /): """Set the scheduling policy for the process identified by pid."""
def sched_yield(): """Voluntarily relinquish the CPU."""
def sendfile(out_fd, in_fd, offset, count): """Copy count bytes from file descriptor in_fd to file descriptor out_fd."""
def set_blocking(fd, blocking, /): """Set the blocking mode of the specified file descriptor."""
def set_inheritable(fd, inheritable, /): """Set the inheritable flag of the specified file descriptor."""
def setegid(egid, /): """Set the current process's effective group id."""
def seteuid(euid, /): """Set the current process's effective user id."""
def setgid(gid, /): """Set the current process's group id."""
def setgroups(groups, /): """Set the groups of the current process to list."""
def setpgid(pid, pgrp, /): """Call the system call setpgid(pid, pgrp)."""
def setpgrp(): """Make the current process the leader of its process group."""
def setpriority(which, who, priority): """Set program scheduling priority."""
def setregid(rgid, egid, /): """Set the current process's real and effective group ids."""
def setresgid(rgid, egid, sgid, /): """Set the current process's real, effective, and saved group ids."""
def setresuid(ruid, euid, suid, /): """Set the current process's real, effective, and saved user ids."""
def setreuid(ruid, euid, /): """Set the current process's real and effective user ids."""
def setsid(): """Call the system call setsid()."""
def setuid(uid, /): """Set the current process's user id."""
def setxattr(path, attribute, value, flags=0, *, follow_symlinks=True): """Set extended attribute attribute on path to value."""
def splice(src, dst, count, offset_src=None, offset_dst=None, flags=0): """Transfer count bytes from one pipe to a descriptor or vice versa."""
def stat(path, *, dir_fd=None, follow_symlinks=True): """Perform a stat system call on the given path."""
def statvfs(path): """Perform a statvfs system call on the given path."""
def strerror(code, /): """Translate an error code to a message string."""
def symlink(src, dst, target_is_directory=False, *, dir_fd=None): """Create a symbolic link pointing to src named dst."""
def sync(): """Force write of everything to disk."""
def sysconf(name, /): """Return an integer-valued system configuration variable."""
sysconf_names: dict
def system(command): """Execute the command in a subshell."""
def tcgetpgrp(fd, /): """Return the process group associated with the terminal specified by fd."""
def tcsetpgrp(fd, pgid, /): """Set the process group associated with the terminal specified by fd."""
def times(): """Return a collection containing process timing information."""
def truncate(path, length): """Truncate a file, specified by path, to a specific length."""
def ttyname(fd, /): """Return the name of the terminal device connected to 'fd'."""
def umask(mask, /): """Set the current numeric umask and return the previous umask."""
def uname(): """Return an object identifying the current operating system."""
def unlink(path, *, dir_fd=None): """Remove a file (same as remove())."""
def unsetenv(name, /): """Delete an environment variable."""
def urandom(size, /): """Return a bytes object containing random bytes suitable for cryptographic use."""
def utime(*args, **kwargs): """Set the access and modified time of path."""
def wait(): """Wait for completion of a child process."""
def wait3(options): """Wait for completion of a child process."""
def wait4(pid, options): """Wait for completion of a specific child process."""
def waitid(idtype, id, options, /): """Returns the result of waiting for a process or processes."""
def waitpid(pid, options, /): """Wait for completion of a given child process."""
def waitstatus_to_exitcode(status): """Convert a wait status to an exit code."""
def write(fd, data, /): """Write a bytes object to a file descriptor."""
def writev(fd, buffers, /): """Iterate over buffers, and write the contents of each to a file descriptor."""
