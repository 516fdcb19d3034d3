"""The information cache's database: one sqlite file per project.

Design note
-----------
What a session needs at start is small: which scans are recorded for which file
at which modification time.  What a file's scopes, imports and derived
information hold is needed only when that file is asked about.  The tables
follow that split:

- ``files (id, url, scans, nscopes)``: one short row per file, read whole at
  start (``LoadIndex``).  ``url`` is the location's URL as UTF-8 bytes (with
  surrogate escapes, so undecodable file names survive); ``scans`` is a JSON
  object scan name -> modification time; ``nscopes`` the number of scopes
  stored (for statistics only).
- ``contents (id, imports, data, deps, derived)``: the rest of a file, read per
  file on first use.  ``data`` is the zlib-compressed JSON of the file's scopes
  and ``derived`` that of its secondary information (their layout belongs to
  ``scopeinfo``), apart because they change apart: a file's secondary scan comes
  after its primary scan and rewrites only ``derived``, and a file read back for
  another's secondary scan needs only ``data``.  ``imports`` is the compressed
  JSON list of (scope name, import equivalent) pairs, kept apart so that the
  whole-file check of an unchanged file does not need ``data``; ``deps`` the
  comma-separated ids of the files its secondary information used.
  The reverse relation (who depends on a file) is built from ``deps`` only when
  a file's information actually changes (``ReadAllDeps``).
- ``symbols (id, size, data)``: the file's definitions table (compressed JSON,
  its layout ``scopeinfo``'s), written with ``data`` and so as current as it:
  what a search over every file's classes and defs reads at start, in one
  query, instead of every file's scopes.  ``size`` is the length of the
  ``data`` it was made from; a row whose ``data`` was since rewritten by a
  writer that did not know this table is not read.  A database written before
  this table existed gets it empty, and its files' rows as they are rewritten.
- ``refs (tid, id, uses)``: the reverse index, one row per target used in
  a file: what a "references" question reads, by target, without reading any
  file's scopes; a file's rows are replaced whenever its secondary scan is
  written, and go with the file.  ``uses`` holds the file's uses of the target
  (``refscan``'s rows less the target) as decimal numbers, five a use: the
  scope's place in the file's ``refscopes (id, names)`` (its scope names,
  one per line), line, column, length, flags.  A target (``URL#scope``) is
  written once, in ``targets (tid, target)``, and the rows name it by number.
  A row a use, each with its scope's name, took 76 bytes a use with the
  indexes (30 of a standard-library index's 44 MB); these take about 30.
  The same table holds a file's problem rows, whose targets start with ``?``
  (``refscan.kProblem``): a module not found, a name read where nothing
  defines it, a name assigned on the builtins module.
- ``meta (key, value)``: the format number.  A database of another format is
  emptied and rebuilt: it is a cache.

The file is in WAL mode with ``synchronous=NORMAL``: a commit appends to the
write-ahead log without waiting for the disk, readers (another tool asking
about the project) never wait for the writer, and a process killed at any
moment leaves the last commit (the log is replayed on the next open).  A power
loss may lose the last commits, never their order or wholeness.

The writer's connection makes no checkpoint of the log itself: a thread of its
own does (``dbcheckpoint``), started by the first write.

A write (``Write``) is one transaction (``BEGIN IMMEDIATE`` ... ``COMMIT``); on
any error it is rolled back, so the file is always in the state of the last
complete write.  Errors reach the caller as ``CDatabaseError`` with a one-line
message; ``CDatabaseDamaged`` when SQLite found the file corrupt.

Opening tells three kinds of files apart:

- ours and sound (our format row, ``PRAGMA quick_check`` says ok): used;
- ours but damaged (our schema is in the file, but the check or a read fails):
  ``MoveAside`` renames it with its log files to ``FILE.damaged-<time>`` and a
  new, empty database takes its place (``fMovedTo`` says where the old one went);
- not ours (no SQLite header, or tables without our format row): refused with
  ``CDatabaseError``, never written.

The check reads every page (a tenth of a second and more on a standard
library's index, growing with the project), so a writer skips it when the file
is exactly as the last writer left it at a clean close: ``Close(clean=True)``,
by a session that met no error, writes a *clean mark* into ``FILE.lock`` (the
file's device, inode, size, modification and change times in nanoseconds,
taken once no log is left), and ``Open`` skips the check when the file is
still as the mark says.  A session that ended otherwise (killed, a failed
write, a read that found damage) leaves no new mark, a log left beside the file
means a session did not end, and any write to the file by any hand changes its
change time (which no tool can set back): in each case the check runs.  What it does
not see is damage below the file system (the disk's own); a read that meets
it stops the session's use of the file, which leaves no mark.

One writer per database: ``Open(lock=...)`` takes an advisory lock on
``FILE.lock`` for the life of the connection, so a second writer is told at once
(or waits); readers take no lock.

A database that may not be written (``Open(kReadOnly)``: a file marked read-only,
a directory or file system that refuses writes) is opened for reading only and
nothing is ever written: no lock file, no log files, no journal-mode change.
SQLite's ``immutable`` mode reads the file as it is, unless a write-ahead log
left by a killed writer holds commits, which a plain read-only connection reads
when it can.  A missing file, one of another format and a damaged one read as
an empty index (``fEmpty``; ``fDamaged`` for the last), since nothing can
replace them.
"""
from __future__ import annotations

import fcntl
import json
import os
import sqlite3
import time
import urllib.parse
import zlib
from collections.abc import Iterable, Iterator
from typing import Any

from pysource import dbcheckpoint, infoformat

kFormat = '10'   # 4: annotations, bases, returns and decorators recorded; 5: the reverse index
#                (refs); 6: its rows flag the names of a class's bases; 7: targets by number;
#                8: problem rows (modules not found, undefined names) among the refs;
#                9: the compiled modules' stubs (an import of sys, math, _io... found);
#                10: a row per target and file, its uses packed (``refs``, ``refscopes``)
kBusyTimeout = 2.0
kCompressLevel = 6
kRowsFetched = 1024   # rows a query read one at a time fetches at once

_kSymbolsSchema = ('CREATE TABLE IF NOT EXISTS symbols (id INTEGER PRIMARY KEY,'
                   ' size INTEGER NOT NULL, data BLOB NOT NULL)')
_kRefsSchema = (
    ('CREATE TABLE IF NOT EXISTS targets (tid INTEGER PRIMARY KEY,'
     ' target TEXT NOT NULL UNIQUE)'),
    ('CREATE TABLE IF NOT EXISTS refs (tid INTEGER NOT NULL, id INTEGER NOT NULL,'
     ' uses TEXT NOT NULL, PRIMARY KEY (tid, id)) WITHOUT ROWID'),
    'CREATE INDEX IF NOT EXISTS refs_id ON refs (id)',
    'CREATE TABLE IF NOT EXISTS refscopes (id INTEGER PRIMARY KEY, names TEXT NOT NULL)',
)
_kSchema = (
    'CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT) WITHOUT ROWID',
    ('CREATE TABLE IF NOT EXISTS files (id INTEGER PRIMARY KEY, url BLOB NOT NULL,'
     ' scans TEXT NOT NULL, nscopes INTEGER NOT NULL)'),
    ('CREATE TABLE IF NOT EXISTS contents (id INTEGER PRIMARY KEY, imports BLOB,'
     ' data BLOB, deps TEXT, derived BLOB)'),
    _kSymbolsSchema,
    *_kRefsSchema,
)


kSqliteMagic = b'SQLite format 3\x00'
# Our schema as SQLite keeps it in the file: found in a file whose pages cannot
# be read any more, it tells our damaged cache from somebody else's file.
_kSchemaMark = b'contents (id INTEGER PRIMARY KEY, imports BLOB'

# In a row given to ``Write``: this column keeps what the database holds.
kKeep = object()

kLockFail = 'fail'    # a second writer is refused
kLockWait = 'wait'    # a second writer waits for the first
kLockTry = 'try'      # a second writer goes on without writing (read-only)
kReadOnly = 'read-only'  # a file we may not write: read as stored, nothing written

_kCleanMark = 'closed cleanly'


def _CleanMark(path: str) -> bytes:
    """The clean mark of the file at ``path`` as it is now (see the module note)."""
    st = os.stat(path)
    return (f'{_kCleanMark} {st.st_dev} {st.st_ino} {st.st_size} {st.st_mtime_ns} '
            f'{st.st_ctime_ns}\n').encode()


class CDatabaseError(Exception):
    """A database that cannot be used; ``str()`` is a one-line message."""


class CDatabaseDamaged(CDatabaseError):
    """SQLite found the file corrupt."""


def _TargetIds(conn: sqlite3.Connection, targets: set[str]) -> dict[str, int]:
    """The numbers of ``targets`` in the targets table, added where new."""
    if not targets:
        return {}
    ordered = sorted(targets)
    conn.executemany('INSERT OR IGNORE INTO targets (target) VALUES (?)',
                     [(t,) for t in ordered])
    ids: dict[str, int] = {}
    for start in range(0, len(ordered), 500):   # (within SQLite's limit on parameters)
        chunk = ordered[start:start + 500]
        marks = ','.join('?' * len(chunk))
        ids.update(conn.execute(f'SELECT target, tid FROM targets WHERE target IN ({marks})',
                                chunk).fetchall())
    return ids


def _IsDamage(exc: BaseException) -> bool:
    """Whether SQLite's error says the file's contents are wrong.  A record
    whose length field was overwritten reads as too big for a value (TOOBIG):
    nothing we write comes near that limit, so it is damage too."""
    if not isinstance(exc, sqlite3.DatabaseError):
        return False
    name = getattr(exc, 'sqlite_errorname', '') or ''
    if name.startswith(('SQLITE_CORRUPT', 'SQLITE_NOTADB', 'SQLITE_TOOBIG')):
        return True
    text = str(exc)
    return 'malformed' in text or 'not a database' in text or 'file is encrypted' in text


def LooksOurs(path: str) -> bool:
    """Whether the file holds our schema (read as bytes: it may be damaged)."""
    try:
        with open(path, 'rb') as f:
            head = f.read(1 << 16)
    except OSError:
        return False
    return head.startswith(kSqliteMagic) and _kSchemaMark in head


def UrlToBlob(url: str) -> bytes:
    return url.encode('utf-8', 'surrogateescape')


def BlobToUrl(blob: bytes) -> str:
    return bytes(blob).decode('utf-8', 'surrogateescape')


def Pack(obj: Any) -> bytes:
    """Compressed JSON; strings may hold surrogate escapes (undecodable names)."""
    text = json.dumps(obj, ensure_ascii=False, separators=(',', ':'))
    return zlib.compress(text.encode('utf-8', 'surrogatepass'), kCompressLevel)


_kJson = json.JSONDecoder()


def Unpack(blob: bytes) -> Any:
    return LoadJson(zlib.decompress(blob).decode('utf-8', 'surrogatepass'))


def LoadJson(text: str) -> Any:
    """``json.loads`` of a value written by ``json.dumps`` (no blank before or
    after it), in half the time for a small one: its look for blanks around
    the value costs as much as decoding a file's import list."""
    value, end = _kJson.raw_decode(text)
    if end != len(text):
        raise ValueError(f'extra data after a JSON value at {end}')
    return value


def _Describe(exc: BaseException, path: str) -> str:
    text = str(exc)
    if 'locked' in text or 'busy' in text:
        return f'database is locked by another process: {path}'
    if 'readonly' in text or 'read-only' in text:
        return f'database is read-only: {path}'
    if 'not a database' in text or 'malformed' in text or 'file is encrypted' in text:
        return f'not a database written by this tool: {path}'
    if 'disk is full' in text or 'disk I/O error' in text or 'too large' in text:
        return f'cannot write the database ({text}): {path}'
    if isinstance(exc, OSError):
        return f'cannot use the database {path}: {exc.strerror or exc}'
    return f'database error ({text}): {path}'


def _UpsertSql(scopes: bool, derived: bool) -> str:
    """The statement writing a ``contents`` row's deps and the columns given."""
    columns = ['id', 'deps'] + (['imports', 'data'] if scopes else []) + \
        (['derived'] if derived else [])
    return (f"INSERT INTO contents ({', '.join(columns)}) "
            f"VALUES ({', '.join('?' * len(columns))}) ON CONFLICT(id) DO UPDATE SET "
            + ', '.join(f'{c} = excluded.{c}' for c in columns[1:]))


_kUpsertSql = {(s, d): _UpsertSql(s, d) for s in (False, True) for d in (False, True)}


class CInfoDatabase:
    """One open database file (see the module note)."""

    def __init__(self, path: str) -> None:
        self.fPath = path
        self.fRebuilt = False
        self.fMovedTo: str | None = None  # where a damaged file was moved
        self.fReadOnly = False  # another writer holds the lock (kLockTry)
        self.fQuickCheckSeconds = 0.0
        self.fCheckSkipped = False  # asked for, not needed: closed cleanly, unchanged since
        self._fConn: sqlite3.Connection | None = None
        self._fLockFd: int | None = None
        self.fEmpty = False  # read-only and nothing stored yet
        self.fDamaged = False  # read-only and found damaged (read as empty)
        self.fLockMode: str | None = None
        self._fOpenedReadOnly = False
        self._fCheckpointer: dbcheckpoint.CCheckpointer | None = None

    # -- opening -------------------------------------------------------------------

    def Open(self, lock: str | None = None, check: bool = False) -> None:
        """Open (creating when missing) and check the format; idempotent.

        ``lock``: take the writer lock (``kLockFail``, ``kLockWait`` or
        ``kLockTry``, see the module note); None takes none (a reader).  With
        ``check`` the file is verified (``quick_check``) unless the writer's
        lock file holds its clean mark, and a damaged file of ours is moved
        aside and replaced by an empty database."""
        if self._fConn is not None or self._fOpenedReadOnly:
            return
        self.fLockMode = lock
        if os.path.exists(self.fPath) and os.path.getsize(self.fPath) > 0:
            try:
                with open(self.fPath, 'rb') as f:
                    head = f.read(len(kSqliteMagic))
            except OSError as exc:
                raise CDatabaseError(_Describe(exc, self.fPath)) from None
            if head != kSqliteMagic:
                raise CDatabaseError(_Describe(Exception('not a database'), self.fPath))
        if lock == kReadOnly:
            self._OpenReadOnly(check)
            return
        try:
            directory = os.path.dirname(os.path.abspath(self.fPath))
            os.makedirs(directory, exist_ok=True)
            if lock is not None:
                self._Lock(lock)
            unchanged = self._HasCleanMark()
            conn = self._Connect()
        except (OSError, sqlite3.Error) as exc:
            self._Unlock()
            raise CDatabaseError(_Describe(exc, self.fPath)) from None
        self.fCheckSkipped = check and unchanged
        try:
            try:
                self._CheckFormat(conn, check and not unchanged)
            except sqlite3.DatabaseError as exc:
                if not (_IsDamage(exc) and LooksOurs(self.fPath)):
                    raise
                conn = self._Rebuild(conn)
        except (sqlite3.Error, OSError) as exc:
            conn.close()
            self._Unlock()
            raise CDatabaseError(_Describe(exc, self.fPath)) from None
        self._fConn = conn

    def _Connect(self) -> sqlite3.Connection:
        return sqlite3.connect(self.fPath, timeout=kBusyTimeout, isolation_level=None)

    def _OpenReadOnly(self, check: bool) -> None:
        self.fReadOnly = True
        self._fOpenedReadOnly = True
        if not os.path.exists(self.fPath) or os.path.getsize(self.fPath) == 0:
            self.fEmpty = True
            return
        conn = None
        try:
            conn = self._ConnectReadOnly()
            try:
                self._CheckFormat(conn, check)
            except sqlite3.DatabaseError as exc:
                if not (_IsDamage(exc) and LooksOurs(self.fPath)):
                    raise
                conn.close()
                conn = None
                self.fDamaged = self.fEmpty = True
        except (sqlite3.Error, OSError) as exc:
            if conn is not None:
                conn.close()
            self._fOpenedReadOnly = False
            raise CDatabaseError(_Describe(exc, self.fPath)) from None
        self._fConn = conn

    def _ConnectReadOnly(self) -> sqlite3.Connection:
        uri = 'file:' + urllib.parse.quote(os.path.abspath(self.fPath))
        wal = self.fPath + '-wal'
        if os.path.exists(wal) and os.path.getsize(wal) > 0:
            conn = sqlite3.connect(uri + '?mode=ro', uri=True, isolation_level=None)
            try:
                conn.execute('SELECT COUNT(*) FROM sqlite_master').fetchall()
                return conn
            except sqlite3.Error:
                conn.close()  # the log cannot be read without writing: the file as it is
        return sqlite3.connect(uri + '?mode=ro&immutable=1', uri=True, isolation_level=None)

    def _Lock(self, mode: str) -> None:
        fd = os.open(self.fPath + '.lock', os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o644)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | (0 if mode == kLockWait else fcntl.LOCK_NB))
        except BlockingIOError:
            os.close(fd)
            if mode == kLockTry:
                self.fReadOnly = True
                return
            raise sqlite3.OperationalError('database is locked') from None
        self._fLockFd = fd

    def _HasCleanMark(self) -> bool:
        """Whether the writer's lock file holds the clean mark of the file as it
        is now, with no log beside it (see the module note).  The mark stays:
        the session's first write makes it stale."""
        fd = self._fLockFd
        if fd is None:
            return False
        mark = os.pread(fd, 512, 0)
        if not mark:
            return False
        try:
            if os.path.getsize(self.fPath + '-wal') > 0:
                return False  # a session that did not end
        except FileNotFoundError:
            pass
        try:
            return mark == _CleanMark(self.fPath)
        except FileNotFoundError:
            return False

    def _MarkClean(self) -> None:
        """The clean mark of the file as it is now into the lock file (held),
        once the connection is closed; none while a log is left (another
        connection still open) or when it cannot be written."""
        try:
            if os.path.exists(self.fPath + '-wal'):
                return
            mark = _CleanMark(self.fPath)
            os.ftruncate(self._fLockFd, 0)
            os.pwrite(self._fLockFd, mark, 0)
        except OSError:
            pass

    def _Unlock(self) -> None:
        if self._fLockFd is not None:
            os.close(self._fLockFd)
            self._fLockFd = None

    def _Rebuild(self, conn: sqlite3.Connection) -> sqlite3.Connection:
        """Move the damaged file aside and start a new one in its place."""
        conn.close()
        self.MoveAside()
        conn = self._Connect()
        self._CheckFormat(conn, False)
        return conn

    def MoveAside(self) -> str:
        """Rename the file and its log files to ``FILE.damaged-<time>``; returns
        the new name.  The connection must be closed."""
        stamp = time.strftime('%Y%m%d-%H%M%S')
        target = f'{self.fPath}.damaged-{stamp}'
        n = 1
        while os.path.exists(target):
            n += 1
            target = f'{self.fPath}.damaged-{stamp}-{n}'
        os.rename(self.fPath, target)
        for suffix in ('-wal', '-shm'):
            if os.path.exists(self.fPath + suffix):
                os.rename(self.fPath + suffix, target + suffix)
        self.fMovedTo = target
        self.fRebuilt = True
        return target

    def _CheckFormat(self, conn: sqlite3.Connection, check: bool) -> None:
        tables = {row[0] for row in conn.execute(
            "SELECT name FROM sqlite_master WHERE type = 'table'")}
        fmt = None
        if 'meta' in tables:
            row = conn.execute("SELECT value FROM meta WHERE key = 'format'").fetchone()
            fmt = row[0] if row else None
        if tables and fmt is None:
            # Somebody else's database: never ours to empty.
            raise sqlite3.DatabaseError('not a database')
        if check and fmt == kFormat:
            started = time.perf_counter()
            result = conn.execute('PRAGMA quick_check').fetchall()
            self.fQuickCheckSeconds = time.perf_counter() - started
            if result != [('ok',)]:
                raise sqlite3.DatabaseError('database disk image is malformed')
        if self.fReadOnly:
            self.fEmpty = not tables or fmt != kFormat
            return
        self.fEmpty = False
        # Only once the file is known to be ours: the mode is kept in the file.
        conn.execute('PRAGMA journal_mode=WAL')
        conn.execute('PRAGMA synchronous=NORMAL')
        if tables and fmt != kFormat:
            # Written by another version: start again (the scans are redone).
            conn.execute('BEGIN IMMEDIATE')
            for name in tables:
                if not name.startswith('sqlite_'):
                    conn.execute(f'DROP TABLE "{name}"')
            conn.execute('COMMIT')
            conn.execute('VACUUM')
            self.fRebuilt = True
            tables = set()
        if not tables:
            conn.execute('BEGIN IMMEDIATE')
            for stmt in _kSchema:
                conn.execute(stmt)
            conn.execute("INSERT OR REPLACE INTO meta VALUES ('format', ?)", (kFormat,))
            conn.execute('COMMIT')
        else:
            if 'symbols' not in tables:  # written before the table was added
                conn.execute(_kSymbolsSchema)
            if self._fLockFd is not None:
                # Another process writing without our lock (an older tool, a
                # person with a shell): found now rather than at the first write.
                conn.execute('BEGIN IMMEDIATE')
                conn.execute('ROLLBACK')

    def Close(self, clean: bool = False) -> None:
        """Close the file; ``clean``: the session met no error, so the writer
        leaves the clean mark and the next writer's check is skipped while the
        file stays as it is now."""
        writer = self._fConn is not None and self._fLockFd is not None
        self._StopCheckpoints()
        if self._fConn is not None:
            self._fConn.close()
            self._fConn = None
        if clean and writer and not self._fOpenedReadOnly:
            self._MarkClean()
        self._fOpenedReadOnly = False
        self._Unlock()

    def _StopCheckpoints(self) -> None:
        """Once a checkpoint under way is done; the next write starts them again."""
        if self._fCheckpointer is not None:
            self._fCheckpointer.Stop()
            self._fCheckpointer = None

    def _Conn(self) -> sqlite3.Connection:
        self.Open()
        assert self._fConn is not None
        return self._fConn

    def _Query(self, sql: str, args: Iterable[Any] = ()) -> list[tuple]:
        return list(self._Rows(sql, args))

    def _Rows(self, sql: str, args: Iterable[Any] = ()) -> Iterator[tuple]:
        """The rows of a query, fetched a batch at a time; an error is the
        database's (``CDatabaseDamaged`` or ``CDatabaseError``)."""
        if self.fEmpty:
            return
        cursor = None
        try:
            cursor = self._Conn().execute(sql, tuple(args))
            while rows := cursor.fetchmany(kRowsFetched):
                yield from rows
        except sqlite3.Error as exc:
            kind = CDatabaseDamaged if _IsDamage(exc) else CDatabaseError
            raise kind(_Describe(exc, self.fPath)) from None
        finally:
            if cursor is not None:
                cursor.close()   # (its read ends here, read to the end or not)

    # -- reading -------------------------------------------------------------------

    def LoadIndex(self) -> dict[str, tuple[int, dict[str, float], int]]:
        """url -> (id, scans done (name -> modification time), number of scopes)."""
        return {url: (fid, scans, nscopes) for fid, url, scans, nscopes in self.IndexRows()}

    def IndexRows(self) -> Iterator[tuple[int, str, dict[str, float], int]]:
        """(id, url, scans done, number of scopes) of every file, one at a time:
        the caller's tables are made as they come.  (A list of every row first
        left twice the memory the tables need: its objects, freed afterwards,
        were interleaved with the tables' in memory the process kept.)"""
        self.Open()
        if self.fEmpty:
            return
        for fid, url, scans, nscopes in self._Rows('SELECT id, url, scans, nscopes FROM files'):
            yield fid, BlobToUrl(url), self._Scans(scans), nscopes

    def IdRows(self) -> Iterator[tuple[int, bytes]]:
        """(id, URL as stored) of every file, one at a time."""
        self.Open()
        yield from self._Rows('SELECT id, url FROM files')

    def ReadIndexRow(self, fid: int) -> tuple[str, dict[str, float], int] | None:
        """(URL, scans done, number of scopes) of the file of id ``fid``."""
        rows = self._Query('SELECT url, scans, nscopes FROM files WHERE id = ?', (fid,))
        if not rows:
            return None
        url, scans, nscopes = rows[0]
        return BlobToUrl(url), self._Scans(scans), nscopes

    def _Scans(self, text: Any) -> Any:
        """A file row's scans done, decoded; a value that is no JSON text is damage."""
        try:
            return LoadJson(text)
        except (ValueError, TypeError):
            raise CDatabaseDamaged(f'not a database written by this tool (a file row\'s '
                                   f'scans cannot be read): {self.fPath}') from None

    def ReadData(self, fid: int, derived: bool = True) -> tuple[Any, list[int]]:
        """The unpacked ``data`` of one file (None when there is none), with its
        secondary information under ``'d'`` unless ``derived`` is false, and the ids
        of the files it depends on."""
        columns = 'data, deps, derived' if derived else 'data, deps, NULL'
        rows = self._Query(f'SELECT {columns} FROM contents WHERE id = ?', (fid,))
        if not rows:
            return None, []
        data, deps, packed_derived = rows[0]
        result = Unpack(data) if data is not None else None
        if result is not None and packed_derived is not None:
            result['d'] = Unpack(packed_derived)
        return result, [int(d) for d in deps.split(',')] if deps else []

    def ReadDerived(self, fid: int) -> dict:
        """The unpacked secondary information of one file ({} when there is none)."""
        rows = self._Query('SELECT derived FROM contents WHERE id = ?', (fid,))
        return Unpack(rows[0][0]) if rows and rows[0][0] is not None else {}

    def ReadImports(self, fids: list[int]) -> dict[int, list]:
        """id -> list of [scope name, import equivalent] for the files asked."""
        result: dict[int, list] = {}
        for start in range(0, len(fids), 500):
            chunk = fids[start:start + 500]
            marks = ','.join('?' * len(chunk))
            for fid, imports in self._Query(
                    f'SELECT id, imports FROM contents WHERE id IN ({marks})', chunk):
                result[fid] = Unpack(imports) if imports is not None else []
        return result

    def ReadAllDeps(self) -> list[tuple[int, list[int]]]:
        """(id, ids of the files its secondary information used) for every file."""
        return [(fid, [int(d) for d in deps.split(',')])
                for fid, deps in self._Query(
                    "SELECT id, deps FROM contents WHERE deps IS NOT NULL AND deps != ''")]

    def ReadDefsTables(self, after: int = 0, limit: int = -1) -> list[tuple[int, bytes]]:
        """(id, packed definitions table) of every file stored with a current one,
        by id: of ids after ``after``, ``limit`` of them at most (-1: all)."""
        if not self._Query("SELECT 1 FROM sqlite_master WHERE type = 'table'"
                           " AND name = 'symbols'"):
            return []  # read-only, written before the table was added
        return self._Query('SELECT s.id, s.data FROM symbols s JOIN contents c ON c.id = s.id'
                           ' WHERE s.id > ? AND s.size = length(c.data) ORDER BY s.id LIMIT ?',
                           (after, limit))

    def ReadDefsTablesOf(self, fids: list[int]) -> dict[int, bytes]:
        """id -> packed definitions table of the files asked that are stored
        with a current one."""
        if not self._Query("SELECT 1 FROM sqlite_master WHERE type = 'table'"
                           " AND name = 'symbols'"):
            return {}
        result: dict[int, bytes] = {}
        for start in range(0, len(fids), 500):
            chunk = fids[start:start + 500]
            marks = ','.join('?' * len(chunk))
            result.update(self._Query(
                'SELECT s.id, s.data FROM symbols s JOIN contents c ON c.id = s.id'
                f' WHERE s.id IN ({marks}) AND s.size = length(c.data)', chunk))
        return result

    def ReadReferences(self, column: str, value: str) -> list[tuple[str, tuple]]:
        """(URL, (target, scope, line, col, len, flags)) of the stored uses of
        a target (``column`` 'target'), in a file ('url') or of every target
        that starts with ``value`` ('problems'); by file, then line and column."""
        if column == 'url':   # (the file's number first: a join on the URL went through every row)
            fid = self._Query('SELECT id FROM files WHERE url = ?', (UrlToBlob(value),))
            if not fid:
                return []
            named = self._Query('SELECT names FROM refscopes WHERE id = ?', (fid[0][0],))
            names = named[0][0].split('\n') if named else []
            rows = []
            for target, uses in self._Query(
                    'SELECT t.target, r.uses FROM refs r JOIN targets t ON t.tid = r.tid'
                    ' WHERE r.id = ?', (fid[0][0],)):
                rows += infoformat.UnpackUses(target, names, uses)
            return [(value, row) for row in infoformat.ByPlace(rows)]
        if column == 'problems':   # the targets that start with ``value``
            query = ('SELECT r.id, f.url, s.names, t.target, r.uses FROM targets t'
                     ' JOIN refs r ON r.tid = t.tid JOIN files f ON f.id = r.id'
                     ' JOIN refscopes s ON s.id = r.id'
                     ' WHERE t.target >= ? AND t.target < ?')
            args: tuple = (value, value[:-1] + chr(ord(value[-1]) + 1))
        else:   # one target: its text once
            query = ('SELECT r.id, f.url, s.names, ?, r.uses FROM refs r'
                     ' JOIN files f ON f.id = r.id JOIN refscopes s ON s.id = r.id'
                     ' WHERE r.tid = (SELECT tid FROM targets WHERE target = ?)')
            args = (value, value)
        # fid -> (its URL, its scope names, its uses read): each file's read once
        by_file: dict[int, tuple[str, list[str], list[tuple]]] = {}
        for fid, blob, names, target, uses in self._Query(query, args):
            kept = by_file.get(fid)
            if kept is None:
                kept = by_file[fid] = (BlobToUrl(blob), names.split('\n'), [])
            kept[2].extend(infoformat.UnpackUses(target, kept[1], uses))
        return [(url, row) for _fid, (url, _names, rows) in sorted(by_file.items())
                for row in infoformat.ByPlace(rows)]

    def Stats(self) -> dict[str, int]:
        """Files and scopes stored, and the file's size in bytes."""
        self.Open()
        if self.fEmpty:
            return {'files': 0, 'scopes': 0, 'bytes': 0}
        if not self.fReadOnly:
            # (one under way on its thread would make this one give up at once,
            # and the size would leave out what is still in the log)
            self._StopCheckpoints()
            try:  # the log's pages into the file, so that its size says it all
                self._Conn().execute('PRAGMA wal_checkpoint(TRUNCATE)').fetchall()
            except sqlite3.Error:
                pass
        files, scopes = self._Query('SELECT COUNT(*), COALESCE(SUM(nscopes), 0) FROM files'
                                    ' WHERE nscopes > 0 OR scans != ?', ('{}',))[0]
        size = os.path.getsize(self.fPath) if os.path.exists(self.fPath) else 0
        return {'files': files, 'scopes': scopes, 'bytes': size}

    # -- writing -------------------------------------------------------------------

    def Write(self, new_urls: list[str], rows: Iterable[tuple], deleted: list[int],
              known_ids: dict[str, int]) -> None:
        """One transaction: add ``new_urls`` to ``files`` (their ids are stored in
        ``known_ids``), then write ``rows`` of (url, scans JSON, nscopes, imports,
        data, derived, URLs of the files it depends on or None, definitions
        table, reference rows) and delete the files of ids ``deleted``; ``kKeep`` for imports,
        data or derived leaves that column as stored (imports, data and the
        table go together).  Nothing of it stays when
        any statement fails."""
        if self.fReadOnly:
            return
        conn = self._Conn()
        added: list[str] = []
        try:
            if self._fCheckpointer is None:  # checkpoints on a thread of their own from now on
                conn.execute('PRAGMA wal_autocheckpoint=0')
                self._fCheckpointer = dbcheckpoint.CCheckpointer(self.fPath, kBusyTimeout)
            conn.execute('BEGIN IMMEDIATE')
            for url in new_urls:
                cur = conn.execute("INSERT INTO files (url, scans, nscopes) VALUES (?, '{}', 0)",
                                   (UrlToBlob(url),))
                known_ids[url] = cur.lastrowid
                added.append(url)
            for url, scans, nscopes, imports, data, derived, deps, table, refs in rows:
                fid = known_ids[url]
                if deps is not None:
                    deps = ','.join(str(known_ids[d]) for d in deps)
                conn.execute('UPDATE files SET scans = ?, nscopes = ? WHERE id = ?',
                             (scans, nscopes, fid))
                conn.execute(_kUpsertSql[data is not kKeep, derived is not kKeep],
                             [fid, deps] + ([imports, data] if data is not kKeep else [])
                             + ([derived] if derived is not kKeep else []))
                if data is not kKeep:
                    if data is None or table is None:
                        conn.execute('DELETE FROM symbols WHERE id = ?', (fid,))
                    else:
                        conn.execute('INSERT OR REPLACE INTO symbols VALUES (?, ?, ?)',
                                     (fid, len(data), table))
                if refs is not kKeep:
                    conn.execute('DELETE FROM refs WHERE id = ?', (fid,))
                    names, by_target = infoformat.PackUses(refs)
                    if by_target:
                        tids = _TargetIds(conn, set(by_target))
                        conn.executemany('INSERT INTO refs VALUES (?, ?, ?)',
                                         [(tids[t], fid, uses) for t, uses in by_target.items()])
                        conn.execute('INSERT OR REPLACE INTO refscopes VALUES (?, ?)',
                                     (fid, names))
                    else:
                        conn.execute('DELETE FROM refscopes WHERE id = ?', (fid,))
            for fid in deleted:
                conn.execute('DELETE FROM files WHERE id = ?', (fid,))
                conn.execute('DELETE FROM contents WHERE id = ?', (fid,))
                conn.execute('DELETE FROM symbols WHERE id = ?', (fid,))
                conn.execute('DELETE FROM refs WHERE id = ?', (fid,))
                conn.execute('DELETE FROM refscopes WHERE id = ?', (fid,))
            conn.execute('COMMIT')
            self._fCheckpointer.Wake()
        except BaseException as exc:
            for url in added:
                known_ids.pop(url, None)
            if conn.in_transaction:
                try:
                    conn.execute('ROLLBACK')
                except sqlite3.Error:
                    pass
            if isinstance(exc, (sqlite3.Error, OSError)):
                kind = CDatabaseDamaged if _IsDamage(exc) else CDatabaseError
                raise kind(_Describe(exc, self.fPath)) from None
            raise
