"""Stub of the compiled module _sqlite3 for the analysis engine (names, signatures and the first paragraph of each docstring; made by tools/genstubs.py from Python 3.11.7)."""



class Blob:
    def __enter__(self, /): """Blob context manager enter."""
    def __exit__(self, type, val, tb, /): """Blob context manager exit."""
    def close(self, /): """Close the blob."""
    def read(self, length=-1, /): """Read data at the current offset position."""
    def seek(self, offset, origin=0, /): """Set the current access position to offset."""
    def tell(self, /): """Return the current access position for the blob."""
    def write(self, data, /): """Write data at the current offset."""


class Connection:
    """SQLite database connection object."""
    @property
    def DataError(self): ...
    @property
    def DatabaseError(self): ...
    @property
    def Error(self): ...
    @property
    def IntegrityError(self): ...
    @property
    def InterfaceError(self): ...
    @property
    def InternalError(self): ...
    @property
    def NotSupportedError(self): ...
    @property
    def OperationalError(self): ...
    @property
    def ProgrammingError(self): ...
    @property
    def Warning(self): ...
    def __call__(self, /, *args, **kwargs): """Call self as a function."""
    def __enter__(self, /): """Called when the connection is used as a context manager."""
    def __exit__(self, type, value, traceback, /): """Called when the connection is used as a context manager."""
    def __init__(self, /, *args, **kwargs): ...
    def backup(self, /, target, *, pages=-1, progress=None, name='main', sleep=0.25): """Makes a backup of the database."""
    def blobopen(self, table, column, row, /, *, readonly=False, name='main'): """Open and return a BLOB object."""
    def close(self, /): """Close the database connection."""
    def commit(self, /): """Commit any pending transaction to the database."""
    def create_aggregate(self, /, name, n_arg, aggregate_class): """Creates a new aggregate."""
    def create_collation(self, name, callback, /): """Creates a collation function."""
    def create_function(self, /, name, narg, func, *, deterministic=False): """Creates a new function."""
    def create_window_function(self, name, num_params, aggregate_class, /): """Creates or redefines an aggregate window function. Non-standard."""
    def cursor(self, *args, **kwargs): """Return a cursor for the connection."""
    def deserialize(self, data, /, *, name='main'): """Load a serialized database."""
    def execute(self, *args, **kwargs): """Executes an SQL statement."""
    def executemany(self, sql, parameters, /): """Repeatedly executes an SQL statement."""
    def executescript(self, sql_script, /): """Executes multiple SQL statements at once."""
    def getlimit(self, category, /): """Get connection run-time limits."""
    @property
    def in_transaction(self): ...
    def interrupt(self, /): """Abort any pending database operation."""
    @property
    def isolation_level(self): ...
    def iterdump(self, /): """Returns iterator to the dump of the database in an SQL text format."""
    def rollback(self, /): """Roll back to the start of any pending transaction."""
    @property
    def row_factory(self): ...
    def serialize(self, /, *, name='main'): """Serialize a database into a byte string."""
    def set_authorizer(self, /, authorizer_callback): """Sets authorizer callback."""
    def set_progress_handler(self, /, progress_handler, n): """Sets progress handler callback."""
    def set_trace_callback(self, /, trace_callback): """Sets a trace callback called for each SQL statement (passed as unicode)."""
    def setlimit(self, category, limit, /): """Set connection run-time limits."""
    @property
    def text_factory(self): ...
    @property
    def total_changes(self): ...


class Cursor:
    """SQLite database cursor class."""
    def __init__(self, /, *args, **kwargs): ...
    def __iter__(self, /): """Implement iter(self)."""
    def __next__(self, /): """Implement next(self)."""
    @property
    def arraysize(self): ...
    def close(self, /): """Closes the cursor."""
    @property
    def connection(self): ...
    @property
    def description(self): ...
    def execute(self, sql, parameters=(), /): """Executes an SQL statement."""
    def executemany(self, sql, seq_of_parameters, /): """Repeatedly executes an SQL statement."""
    def executescript(self, sql_script, /): """Executes multiple SQL statements at once."""
    def fetchall(self, /): """Fetches all rows from the resultset."""
    def fetchmany(self, /, size=1): """Fetches several rows from the resultset."""
    def fetchone(self, /): """Fetches one row from the resultset."""
    @property
    def lastrowid(self): ...
    @property
    def row_factory(self): ...
    @property
    def rowcount(self): ...
    def setinputsizes(self, sizes, /): """Required by DB-API. Does nothing in sqlite3."""
    def setoutputsize(self, size, column=None, /): """Required by DB-API. Does nothing in sqlite3."""


class DataError(DatabaseError):
    """Common base class for all non-exit exceptions."""


class DatabaseError(Error):
    """Common base class for all non-exit exceptions."""


class Error(Exception):
    """Common base class for all non-exit exceptions."""


class IntegrityError(DatabaseError):
    """Common base class for all non-exit exceptions."""


class InterfaceError(Error):
    """Common base class for all non-exit exceptions."""


class InternalError(DatabaseError):
    """Common base class for all non-exit exceptions."""


class NotSupportedError(DatabaseError):
    """Common base class for all non-exit exceptions."""


class OperationalError(DatabaseError):
    """Common base class for all non-exit exceptions."""


class PrepareProtocol:
    """PEP 246 style object adaption protocol type."""
    def __init__(self, /, *args, **kwargs): ...


class ProgrammingError(DatabaseError):
    """Common base class for all non-exit exceptions."""


class Row:
    def __iter__(self, /): """Implement iter(self)."""
    def keys(self, /): """Returns the keys of the row."""


class Warning(Exception):
    """Common base class for all non-exit exceptions."""
PARSE_COLNAMES: int = 2
PARSE_DECLTYPES: int = 1
SQLITE_ABORT: int = 4
SQLITE_ABORT_ROLLBACK: int = 516
SQLITE_ALTER_TABLE: int = 26
SQLITE_ANALYZE: int = 28
SQLITE_ATTACH: int = 24
SQLITE_AUTH: int = 23
SQLITE_AUTH_USER: int = 279
SQLITE_BUSY: int = 5
SQLITE_BUSY_RECOVERY: int = 261
SQLITE_BUSY_SNAPSHOT: int = 517
SQLITE_BUSY_TIMEOUT: int = 773
SQLITE_CANTOPEN: int = 14
SQLITE_CANTOPEN_CONVPATH: int = 1038
SQLITE_CANTOPEN_DIRTYWAL: int = 1294
SQLITE_CANTOPEN_FULLPATH: int = 782
SQLITE_CANTOPEN_ISDIR: int = 526
SQLITE_CANTOPEN_NOTEMPDIR: int = 270
SQLITE_CANTOPEN_SYMLINK: int = 1550
SQLITE_CONSTRAINT: int = 19
SQLITE_CONSTRAINT_CHECK: int = 275
SQLITE_CONSTRAINT_COMMITHOOK: int = 531
SQLITE_CONSTRAINT_FOREIGNKEY: int = 787
SQLITE_CONSTRAINT_FUNCTION: int = 1043
SQLITE_CONSTRAINT_NOTNULL: int = 1299
SQLITE_CONSTRAINT_PINNED: int = 2835
SQLITE_CONSTRAINT_PRIMARYKEY: int = 1555
SQLITE_CONSTRAINT_ROWID: int = 2579
SQLITE_CONSTRAINT_TRIGGER: int = 1811
SQLITE_CONSTRAINT_UNIQUE: int = 2067
SQLITE_CONSTRAINT_VTAB: int = 2323
SQLITE_CORRUPT: int = 11
SQLITE_CORRUPT_INDEX: int = 779
SQLITE_CORRUPT_SEQUENCE: int = 523
SQLITE_CORRUPT_VTAB: int = 267
SQLITE_CREATE_INDEX: int = 1
SQLITE_CREATE_TABLE: int = 2
SQLITE_CREATE_TEMP_INDEX: int = 3
SQLITE_CREATE_TEMP_TABLE: int = 4
SQLITE_CREATE_TEMP_TRIGGER: int = 5
SQLITE_CREATE_TEMP_VIEW: int = 6
SQLITE_CREATE_TRIGGER: int = 7
SQLITE_CREATE_VIEW: int = 8
SQLITE_CREATE_VTABLE: int = 29
SQLITE_DELETE: int = 9
SQLITE_DENY: int = 1
SQLITE_DETACH: int = 25
SQLITE_DONE: int = 101
SQLITE_DROP_INDEX: int = 10
SQLITE_DROP_TABLE: int = 11
SQLITE_DROP_TEMP_INDEX: int = 12
SQLITE_DROP_TEMP_TABLE: int = 13
SQLITE_DROP_TEMP_TRIGGER: int = 14
SQLITE_DROP_TEMP_VIEW: int = 15
SQLITE_DROP_TRIGGER: int = 16
SQLITE_DROP_VIEW: int = 17
SQLITE_DROP_VTABLE: int = 30
SQLITE_EMPTY: int = 16
SQLITE_ERROR: int = 1
SQLITE_ERROR_MISSING_COLLSEQ: int = 257
SQLITE_ERROR_RETRY: int = 513
SQLITE_ERROR_SNAPSHOT: int = 769
SQLITE_FORMAT: int = 24
SQLITE_FULL: int = 13
SQLITE_FUNCTION: int = 31
SQLITE_IGNORE: int = 2
SQLITE_INSERT: int = 18
SQLITE_INTERNAL: int = 2
SQLITE_INTERRUPT: int = 9
SQLITE_IOERR: int = 10
SQLITE_IOERR_ACCESS: int = 3338
SQLITE_IOERR_AUTH: int = 7178
SQLITE_IOERR_BEGIN_ATOMIC: int = 7434
SQLITE_IOERR_BLOCKED: int = 2826
SQLITE_IOERR_CHECKRESERVEDLOCK: int = 3594
SQLITE_IOERR_CLOSE: int = 4106
SQLITE_IOERR_COMMIT_ATOMIC: int = 7690
SQLITE_IOERR_CONVPATH: int = 6666
SQLITE_IOERR_CORRUPTFS: int = 8458
SQLITE_IOERR_DATA: int = 8202
SQLITE_IOERR_DELETE: int = 2570
SQLITE_IOERR_DELETE_NOENT: int = 5898
SQLITE_IOERR_DIR_CLOSE: int = 4362
SQLITE_IOERR_DIR_FSYNC: int = 1290
SQLITE_IOERR_FSTAT: int = 1802
SQLITE_IOERR_FSYNC: int = 1034
SQLITE_IOERR_GETTEMPPATH: int = 6410
SQLITE_IOERR_LOCK: int = 3850
SQLITE_IOERR_MMAP: int = 6154
SQLITE_IOERR_NOMEM: int = 3082
SQLITE_IOERR_RDLOCK: int = 2314
SQLITE_IOERR_READ: int = 266
SQLITE_IOERR_ROLLBACK_ATOMIC: int = 7946
SQLITE_IOERR_SEEK: int = 5642
SQLITE_IOERR_SHMLOCK: int = 5130
SQLITE_IOERR_SHMMAP: int = 5386
SQLITE_IOERR_SHMOPEN: int = 4618
SQLITE_IOERR_SHMSIZE: int = 4874
SQLITE_IOERR_SHORT_READ: int = 522
SQLITE_IOERR_TRUNCATE: int = 1546
SQLITE_IOERR_UNLOCK: int = 2058
SQLITE_IOERR_VNODE: int = 6922
SQLITE_IOERR_WRITE: int = 778
SQLITE_LIMIT_ATTACHED: int = 7
SQLITE_LIMIT_COLUMN: int = 2
SQLITE_LIMIT_COMPOUND_SELECT: int = 4
SQLITE_LIMIT_EXPR_DEPTH: int = 3
SQLITE_LIMIT_FUNCTION_ARG: int = 6
SQLITE_LIMIT_LENGTH: int = 0
SQLITE_LIMIT_LIKE_PATTERN_LENGTH: int = 8
SQLITE_LIMIT_SQL_LENGTH: int = 1
SQLITE_LIMIT_TRIGGER_DEPTH: int = 10
SQLITE_LIMIT_VARIABLE_NUMBER: int = 9
SQLITE_LIMIT_VDBE_OP: int = 5
SQLITE_LIMIT_WORKER_THREADS: int = 11
SQLITE_LOCKED: int = 6
SQLITE_LOCKED_SHAREDCACHE: int = 262
SQLITE_LOCKED_VTAB: int = 518
SQLITE_MISMATCH: int = 20
SQLITE_MISUSE: int = 21
SQLITE_NOLFS: int = 22
SQLITE_NOMEM: int = 7
SQLITE_NOTADB: int = 26
SQLITE_NOTFOUND: int = 12
SQLITE_NOTICE: int = 27
SQLITE_NOTICE_RECOVER_ROLLBACK: int = 539
SQLITE_NOTICE_RECOVER_WAL: int = 283
SQLITE_OK: int = 0
SQLITE_OK_LOAD_PERMANENTLY: int = 256
SQLITE_OK_SYMLINK: int = 512
SQLITE_PERM: int = 3
SQLITE_PRAGMA: int = 19
SQLITE_PROTOCOL: int = 15
SQLITE_RANGE: int = 25
SQLITE_READ: int = 20
SQLITE_READONLY: int = 8
SQLITE_READONLY_CANTINIT: int = 1288
SQLITE_READONLY_CANTLOCK: int = 520
SQLITE_READONLY_DBMOVED: int = 1032
SQLITE_READONLY_DIRECTORY: int = 1544
SQLITE_READONLY_RECOVERY: int = 264
SQLITE_READONLY_ROLLBACK: int = 776
SQLITE_RECURSIVE: int = 33
SQLITE_REINDEX: int = 27
SQLITE_ROW: int = 100
SQLITE_SAVEPOINT: int = 32
SQLITE_SCHEMA: int = 17
SQLITE_SELECT: int = 21
SQLITE_TOOBIG: int = 18
SQLITE_TRANSACTION: int = 22
SQLITE_UPDATE: int = 23
SQLITE_WARNING: int = 28
SQLITE_WARNING_AUTOINDEX: int = 284
def adapt(*args, **kwargs): """Adapt given object to given protocol."""
adapters: dict
def complete_statement(statement): """Checks if a string contains a complete SQL statement."""
def connect(*args, **kwargs): """Opens a connection to the SQLite database file database."""
converters: dict
def enable_callback_tracebacks(enable, /): """Enable or disable callback functions throwing errors to stderr."""
def enable_shared_cache(do_enable): """Enable or disable shared cache mode for the calling thread."""
def register_adapter(type, adapter, /): """Register a function to adapt Python objects to SQLite values."""
def register_converter(typename, converter, /): """Register a function to convert SQLite values to Python objects."""
sqlite_version: str
threadsafety: int = 3
version: str
