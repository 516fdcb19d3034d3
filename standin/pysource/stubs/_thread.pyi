"""Stub of the compiled module _thread for the analysis engine (names, signatures and the first paragraph of each docstring; made by tools/genstubs.py from Python 3.11.7)."""



class LockType:
    """A lock object is a synchronization primitive.  To create a lock,
call threading.Lock().  Methods are:"""
    def __enter__(self, *args, **kwargs):
        """acquire(blocking=True, timeout=-1) -> bool
(acquire_lock() is an obsolete synonym)"""
    def __exit__(self, *args, **kwargs):
        """release()
(release_lock() is an obsolete synonym)"""
    def _at_fork_reinit(self, *args, **kwargs): ...
    def acquire(self, *args, **kwargs):
        """acquire(blocking=True, timeout=-1) -> bool
(acquire_lock() is an obsolete synonym)"""
    def acquire_lock(self, *args, **kwargs):
        """acquire(blocking=True, timeout=-1) -> bool
(acquire_lock() is an obsolete synonym)"""
    def locked(self, *args, **kwargs):
        """locked() -> bool
(locked_lock() is an obsolete synonym)"""
    def locked_lock(self, *args, **kwargs):
        """locked() -> bool
(locked_lock() is an obsolete synonym)"""
    def release(self, *args, **kwargs):
        """release()
(release_lock() is an obsolete synonym)"""
    def release_lock(self, *args, **kwargs):
        """release()
(release_lock() is an obsolete synonym)"""


class RLock:
    def __enter__(self, *args, **kwargs): """acquire(blocking=True) -> bool"""
    def __exit__(self, *args, **kwargs): """release()"""
    def _acquire_restore(self, *args, **kwargs): """_acquire_restore(state) -> None"""
    def _at_fork_reinit(self, *args, **kwargs): ...
    def _is_owned(self, *args, **kwargs): """_is_owned() -> bool"""
    def _recursion_count(self, *args, **kwargs): """_recursion_count() -> int"""
    def _release_save(self, *args, **kwargs): """_release_save() -> tuple"""
    def acquire(self, *args, **kwargs): """acquire(blocking=True) -> bool"""
    def release(self, *args, **kwargs): """release()"""


class _ExceptHookArgs(tuple):
    """ExceptHookArgs"""
    @property
    def exc_traceback(self): """Exception traceback"""
    @property
    def exc_type(self): """Exception type"""
    @property
    def exc_value(self): """Exception value"""
    n_fields: int = 4
    n_sequence_fields: int = 4
    n_unnamed_fields: int = 0
    @property
    def thread(self): """Thread"""


class _local:
    """Thread-local data"""


class error(Exception):
    """Unspecified run-time error."""
    def __init__(self, /, *args, **kwargs): ...
TIMEOUT_MAX: float = 9223372036.0
def _count(*args, **kwargs): """_count() -> integer"""
def _excepthook(*args, **kwargs): """excepthook(exc_type, exc_value, exc_traceback, thread)"""
def _set_sentinel(*args, **kwargs): """_set_sentinel() -> lock"""
def allocate(*args, **kwargs):
    """allocate_lock() -> lock object
(allocate() is an obsolete synonym)"""
def allocate_lock(*args, **kwargs):
    """allocate_lock() -> lock object
(allocate() is an obsolete synonym)"""
def exit(*args, **kwargs):
    """exit()
(exit_thread() is an obsolete synonym)"""
def exit_thread(*args, **kwargs):
    """exit()
(exit_thread() is an obsolete synonym)"""
def get_ident(*args, **kwargs): """get_ident() -> integer"""
def get_native_id(*args, **kwargs): """get_native_id() -> integer"""
def interrupt_main(*args, **kwargs): """interrupt_main(signum=signal.SIGINT, /)"""
def stack_size(*args, **kwargs): """stack_size([size]) -> size"""
def start_new(*args, **kwargs):
    """start_new_thread(function, args[, kwargs])
(start_new() is an obsolete synonym)"""
def start_new_thread(*args, **kwargs):
    """start_new_thread(function, args[, kwargs])
(start_new() is an obsolete synonym)"""
