"""Stub of the compiled module _asyncio for the analysis engine (names, signatures and the first paragraph of each docstring; made by tools/genstubs.py from Python 3.11.7)."""



class Future:
    """This class is *almost* compatible with concurrent.futures.Future."""
    def __init__(self, /, *args, **kwargs): ...
    def __iter__(self, /): """Implement iter(self)."""
    @property
    def _asyncio_future_blocking(self): ...
    @property
    def _callbacks(self): ...
    @property
    def _cancel_message(self): ...
    @property
    def _exception(self): ...
    @property
    def _log_traceback(self): ...
    @property
    def _loop(self): ...
    def _make_cancelled_error(self, /): """Create the CancelledError to raise if the Future is cancelled."""
    @property
    def _result(self): ...
    @property
    def _source_traceback(self): ...
    @property
    def _state(self): ...
    def add_done_callback(self, *args, **kwargs): """Add a callback to be run when the future becomes done."""
    def cancel(self, /, msg=None): """Cancel the future and schedule callbacks."""
    def cancelled(self, /): """Return True if the future was cancelled."""
    def done(self, /): """Return True if the future is done."""
    def exception(self, /): """Return the exception that was set on this future."""
    def get_loop(self, /): """Return the event loop the Future is bound to."""
    def remove_done_callback(self, fn, /): """Remove all instances of a callback from the "call when done" list."""
    def result(self, /): """Return the result this future represents."""
    def set_exception(self, exception, /): """Mark the future done and set an exception."""
    def set_result(self, result, /): """Mark the future done and set its result."""


class Task(Future):
    """A coroutine wrapped in a Future."""
    def __init__(self, /, *args, **kwargs): ...
    def __iter__(self, /): """Implement iter(self)."""
    @property
    def _asyncio_future_blocking(self): ...
    @property
    def _callbacks(self): ...
    @property
    def _cancel_message(self): ...
    @property
    def _coro(self): ...
    @property
    def _exception(self): ...
    @property
    def _fut_waiter(self): ...
    @property
    def _log_destroy_pending(self): ...
    @property
    def _log_traceback(self): ...
    @property
    def _loop(self): ...
    def _make_cancelled_error(self, /): """Create the CancelledError to raise if the Task is cancelled."""
    @property
    def _must_cancel(self): ...
    @property
    def _result(self): ...
    @property
    def _source_traceback(self): ...
    @property
    def _state(self): ...
    def add_done_callback(self, *args, **kwargs): """Add a callback to be run when the future becomes done."""
    def cancel(self, /, msg=None): """Request that this task cancel itself."""
    def cancelled(self, /): """Return True if the future was cancelled."""
    def cancelling(self, /): """Return the count of the task's cancellation requests."""
    def done(self, /): """Return True if the future is done."""
    def exception(self, /): """Return the exception that was set on this future."""
    def get_coro(self, /): ...
    def get_name(self, /): ...
    def get_stack(self, /, *, limit=None): """Return the list of stack frames for this task's coroutine."""
    def print_stack(self, /, *, limit=None, file=None): """Print the stack or traceback for this task's coroutine."""
    def remove_done_callback(self, fn, /): """Remove all instances of a callback from the "call when done" list."""
    def result(self, /): """Return the result this future represents."""
    def set_exception(self, exception, /): """Mark the future done and set an exception."""
    def set_name(self, value, /): ...
    def set_result(self, result, /): """Mark the future done and set its result."""
    def uncancel(self, /): """Decrement the task's count of cancellation requests."""
_all_tasks: object
_current_tasks: dict
def _enter_task(loop, task): """Enter into task execution or resume suspended task."""
def _get_event_loop(stacklevel=3): ...
def _get_running_loop(): """Return the running event loop or None."""
def _leave_task(loop, task): """Leave task execution or suspend a task."""
def _register_task(task): """Register a new task in asyncio as executed by loop."""
def _set_running_loop(loop, /): """Set the running event loop."""
def _unregister_task(task): """Unregister a task."""
def get_event_loop(): """Return an asyncio event loop."""
def get_running_loop(): """Return the running event loop.  Raise a RuntimeError if there is none."""
