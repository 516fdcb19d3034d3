"""Stub of the compiled module _signal for the analysis engine (names, signatures and the first paragraph of each docstring; made by tools/genstubs.py from Python 3.11.7)."""



class ItimerError(OSError):
    """Base class for I/O related errors."""


class struct_siginfo(tuple):
    """struct_siginfo: Result from sigwaitinfo or sigtimedwait."""
    n_fields: int = 7
    n_sequence_fields: int = 7
    n_unnamed_fields: int = 0
    @property
    def si_band(self): """band event for SIGPOLL"""
    @property
    def si_code(self): """signal code"""
    @property
    def si_errno(self): """errno associated with this signal"""
    @property
    def si_pid(self): """sending process ID"""
    @property
    def si_signo(self): """signal number"""
    @property
    def si_status(self): """exit value or signal"""
    @property
    def si_uid(self): """real user ID of sending process"""
ITIMER_PROF: int = 2
ITIMER_REAL: int = 0
ITIMER_VIRTUAL: int = 1
NSIG: int = 65
SIGABRT: int = 6
SIGALRM: int = 14
SIGBUS: int = 7
SIGCHLD: int = 17
SIGCLD: int = 17
SIGCONT: int = 18
SIGFPE: int = 8
SIGHUP: int = 1
SIGILL: int = 4
SIGINT: int = 2
SIGIO: int = 29
SIGIOT: int = 6
SIGKILL: int = 9
SIGPIPE: int = 13
SIGPOLL: int = 29
SIGPROF: int = 27
SIGPWR: int = 30
SIGQUIT: int = 3
SIGRTMAX: int = 64
SIGRTMIN: int = 34
SIGSEGV: int = 11
SIGSTKFLT: int = 16
SIGSTOP: int = 19
SIGSYS: int = 31
SIGTERM: int = 15
SIGTRAP: int = 5
SIGTSTP: int = 20
SIGTTIN: int = 21
SIGTTOU: int = 22
SIGURG: int = 23
SIGUSR1: int = 10
SIGUSR2: int = 12
SIGVTALRM: int = 26
SIGWINCH: int = 28
SIGXCPU: int = 24
SIGXFSZ: int = 25
SIG_BLOCK: int = 0
SIG_DFL: int = 0
SIG_IGN: int = 1
SIG_SETMASK: int = 2
SIG_UNBLOCK: int = 1
def alarm(seconds, /): """Arrange for SIGALRM to arrive after the given number of seconds."""
def default_int_handler(signalnum, frame, /): """The default handler for SIGINT installed by Python."""
def getitimer(which, /): """Returns current value of given itimer."""
def getsignal(signalnum, /): """Return the current action for the given signal."""
def pause(): """Wait until a signal arrives."""
def pidfd_send_signal(pidfd, signalnum, siginfo=None, flags=0, /): """Send a signal to a process referred to by a pid file descriptor."""
def pthread_kill(thread_id, signalnum, /): """Send a signal to a thread."""
def pthread_sigmask(how, mask, /): """Fetch and/or change the signal mask of the calling thread."""
def raise_signal(signalnum, /): """Send a signal to the executing process."""
def set_wakeup_fd(*args, **kwargs): """set_wakeup_fd(fd, *, warn_on_full_buffer=True) -> fd"""
def setitimer(which, seconds, interval=0.0, /): """Sets given itimer (one of ITIMER_REAL, ITIMER_VIRTUAL or ITIMER_PROF)."""
def siginterrupt(signalnum, flag, /): """Change system call restart behaviour."""
def signal(signalnum, handler, /): """Set the action for the given signal."""
def sigpending(): """Examine pending signals."""
def sigtimedwait(sigset, timeout, /): """Like sigwaitinfo(), but with a timeout."""
def sigwait(sigset, /): """Wait for a signal."""
def sigwaitinfo(sigset, /): """Wait synchronously until one of the signals in *sigset* is delivered."""
def strsignal(signalnum, /): """Return the system description of the given signal."""
def valid_signals(): """Return a set of valid signal numbers on this platform."""
