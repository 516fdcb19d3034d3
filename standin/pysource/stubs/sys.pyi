"""Stub of the compiled module sys for the analysis engine (names, signatures and the first paragraph of each docstring; made by tools/genstubs.py from Python 3.11.7)."""

_base_executable: str
def _clear_type_cache(): """Clear the internal type lookup cache."""
def _current_exceptions(): """Return a dict mapping each thread's identifier to its current raised exception."""
def _current_frames(): """Return a dict mapping each thread's thread id to its current stack frame."""
def _debugmallocstats(): """Print summary info to stderr about the state of pymalloc's structures."""
_framework: str
def _getframe(depth=0, /): """Return a frame object from the call stack."""
def _getquickenedcount(): ...
_git: tuple
_home: str
_stdlib_dir: str
_xoptions: dict
abiflags: str
def addaudithook(hook): """Adds a new audit hook callback."""
api_version: int
argv: list
def audit(*args, **kwargs): """audit(event, *args)"""
base_exec_prefix: str
base_prefix: str
def breakpointhook(*args, **kwargs): """breakpointhook(*args, **kws)"""
builtin_module_names: tuple
byteorder: str
def call_tracing(func, args, /): """Call func(*args), while tracing is enabled."""
copyright: str
def displayhook(object, /): """Print an object to sys.stdout and also save it in builtins._"""
dont_write_bytecode: bool
def exc_info(): """Return current exception information: (type, value, traceback)."""
def excepthook(exctype, value, traceback, /): """Handle an exception by displaying it with a traceback on sys.stderr."""
def exception(): """Return the current exception."""
exec_prefix: str
executable: str
def exit(status=None, /): """Exit the interpreter by raising SystemExit(status)."""
flags: object
float_info: object
float_repr_style: str
def get_asyncgen_hooks(): """Return the installed asynchronous generators hooks."""
def get_coroutine_origin_tracking_depth(): """Check status of origin tracking for coroutine objects in this thread."""
def get_int_max_str_digits(): """Return the maximum string digits limit for non-binary int<->str conversions."""
def getallocatedblocks(): """Return the number of memory blocks currently allocated."""
def getdefaultencoding(): """Return the current default encoding used by the Unicode implementation."""
def getdlopenflags(): """Return the current value of the flags that are used for dlopen calls."""
def getfilesystemencodeerrors(): """Return the error mode used Unicode to OS filename conversion."""
def getfilesystemencoding(): """Return the encoding used to convert Unicode filenames to OS filenames."""
def getprofile(): """Return the profiling function set with sys.setprofile."""
def getrecursionlimit(): """Return the current value of the recursion limit."""
def getrefcount(object, /): """Return the reference count of object."""
def getsizeof(*args, **kwargs): """getsizeof(object [, default]) -> int"""
def getswitchinterval(): """Return the current thread switch interval; see sys.setswitchinterval()."""
def gettrace(): """Return the global debug tracing function set with sys.settrace."""
hash_info: object
hexversion: int
implementation: object
int_info: object
def intern(string, /): """``Intern'' the given string."""
def is_finalizing(): """Return True if Python is exiting."""
maxsize: int
maxunicode: int
meta_path: list
modules: dict
orig_argv: list
path: list
path_hooks: list
path_importer_cache: dict
platform: str
platlibdir: str
prefix: str
pycache_prefix: object
def set_asyncgen_hooks(*args, **kwargs): """set_asyncgen_hooks(* [, firstiter] [, finalizer])"""
def set_coroutine_origin_tracking_depth(depth): """Enable or disable origin tracking for coroutine objects in this thread."""
def set_int_max_str_digits(maxdigits): """Set the maximum string digits limit for non-binary int<->str conversions."""
def setdlopenflags(flags, /): """Set the flags used by the interpreter for dlopen calls."""
def setprofile(*args, **kwargs): """setprofile(function)"""
def setrecursionlimit(limit, /): """Set the maximum depth of the Python interpreter stack to n."""
def setswitchinterval(interval, /): """Set the ideal thread switching delay inside the Python interpreter."""
def settrace(*args, **kwargs): """settrace(function)"""
stderr: object
stdin: object
stdlib_module_names: frozenset
stdout: object
thread_info: object
def unraisablehook(unraisable, /): """Handle an unraisable exception."""
version: str
version_info: object
warnoptions: list
