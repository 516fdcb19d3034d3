"""Assembly of a working application around a project directory.

``CreateApplication(project_dir)`` builds the application singletons (preference,
cache, savable, file attribute and GUI managers) and the analysis manager of
the project, and returns a ``CApplication`` that holds them.  The main loop is
``guiutils.ostrelgtk``; run it with ``app.RunUntilIdle()`` or ``ostrelgtk.run()``.

The scan coordinator is attached by ``CreateScanCoordinator(app)``, kept apart so
that an application can be built (and tested) without the compiled module.

``CHostTiming`` measures where the time goes (``ostrelutils.timeaccount``): it
times the entry points of the collaborators that the coordinator calls, and the
coordinator's own callbacks run by the main loop, so that the coordinator's
self time can be told apart from the scanners', the information cache's and the
other host services'.

The cyclic collector: a run creates a parse tree per file (many short-lived
container objects) while it holds the index (many long-lived ones), so with the
interpreter's default thresholds a full collection, which walks every tracked
object, runs about every 7,000 allocations' worth of young collections: a
quarter of a standard-library scan's time, in pauses of up to 130 ms in the
middle of a slice.  Measured with collector callbacks over a standard-library
scan, full collections freed nothing at all (the young collections free the
cycles that are made) and each paused the slice it fell in for 70 to 150 ms,
eight times in 15 s.  ``TuneCollector`` leaves full collections to be asked
for (a long-running front end does, when its queue has drained and one is
due: ``CollectIfDue``) and moves what start-up built out of the collector's
reach (``gc.freeze``).

A full collection still walks every object made since, the whole index a
session built: on a 22,366-file project the one when the server's queue first
drained took 425 and 476 ms (two runs) and freed 101 objects while 356,215
stayed; on 111,830 files it is the likeliest cause of a request's 1.5 s wait.
So what a full collection leaves is moved out of reach after it, and while a
front end's scans go on, ``FreezeIfDue`` does the same once every
``kFreezeSeconds`` after a young collection: a full collection then walks only
what came since.  The price is that a cycle among frozen objects that becomes
garbage is never freed, which the count above puts at about three objects in
ten thousand.
"""
from __future__ import annotations

import errno
import fnmatch
import functools
import gc
import itertools
import os
import re
import signal
import stat
import time
from collections.abc import Callable, Iterable, Iterator, Mapping
from typing import Any

import singleton
from cache import cachemgr, fileattribs, prefmgr, savable
from edit import editor
from guiutils import ostrelgtk
from ostrelbase import location
from ostrelutils import timeaccount

from pysource import (
    analysis,
    analysismgr,
    inferenceengine,
    infodb,
    infopersist,
    scopeinfo,
    scopescanner,
    utils,
)

kDefaultIdlePriority = ostrelgtk.PRIORITY_DEFAULT_IDLE
kCacheName = 'pysource'  # the tools' directory in the user's cache directory
kScanTimesKeptSeconds = 60.0   # last-scan times kept (the coordinator looks 5 s back)
kScanTimesPiece = 4096   # of them looked at per ForgetOldScanTimes
kCompletionsKept = 4096   # completed scans recorded, for a session that never reads them


class CApplication:
    """A running application: the singletons plus the project's analysis manager."""

    def __init__(self, project_dir: str, ana_mgr: analysismgr.CAnalysisManager) -> None:
        self.fProjectDir = location.CLocalFileLocation(project_dir)
        self.fSingletons = singleton.GetSingletons()
        self.fAnaMgr = ana_mgr
        self.fCoordinator: Any = None
        self.fSkippedEntries: list[tuple[str, str]] = []
        self.fRemote: Any = None  # remoteproject.CRemoteProject when files are remote
        self.fHelper: Any = None  # helperproc.CHelperProcessSupport when a helper runs
        self._fScanTimesPass: Iterator[Any] | None = None   # see ForgetOldScanTimes
        self._fScanTimesDue = 0.0

    def ProjectFiles(self, exclude: Iterable[str] = (), rules: CListingRules | None = None
                     ) -> list[location.CLocation]:
        """The project's files (recursively, what ``rules`` exclude skipped, by
        default ``ListingRules(project_dir, exclude)``), in directory order, each
        sorted; files the database knows that are gone are forgotten
        (``ForgetVanishedFiles``).  Entries that are not followed (links to
        directories, broken links and link loops, pipes and other special files,
        unreadable directories) are listed in ``fSkippedEntries`` as (path, reason).
        All at once: ``CProjectListing`` lists them a step at a time."""
        listing = CProjectListing(self, exclude, rules)
        listing.Step()
        listing.Finish()
        return [location.CLocalFileLocation(path) for path in listing.fFiles]

    def ForgetOldScanTimes(self) -> int:
        """A piece of a pass, begun once every ``kScanTimesKeptSeconds``, over the
        coordinator's last-scan times that drops the files' whose every time is
        older than that; how many went.  The coordinator reads a time only to
        skip a scan completed in the last few seconds, and kept one a file
        scanned for as long as it ran (about 300 bytes a file).  For a
        callback that comes while the scans go on (one a second)."""
        recent = getattr(self.fCoordinator, '_fLastScanCompleted', None)
        if not recent:
            return 0
        if self._fScanTimesPass is None:
            now = time.monotonic()
            if now < self._fScanTimesDue:
                return 0
            self._fScanTimesDue = now + kScanTimesKeptSeconds
            self._fScanTimesPass = iter(list(recent))
        piece = list(itertools.islice(self._fScanTimesPass, kScanTimesPiece))
        if len(piece) < kScanTimesPiece:
            self._fScanTimesPass = None
        before = time.time() - kScanTimesKeptSeconds
        gone = 0
        for loc in piece:
            times = recent.get(loc)
            if times is not None and max(times.values(), default=before) <= before:
                del recent[loc]
                gone += 1
        return gone

    def ForgetCompletions(self, keep: Callable[[Mapping[Any, int]], None] | None = None
                          ) -> int:
        """Empties the coordinator's records of completed scans (the counts per
        scan, the counts of its queue's scans, the files whose secondary scan
        completed) once one of them holds more than ``kCompletionsKept``
        entries; how many entries went.  The coordinator only adds to them, an
        entry a file and scan name for as long as it runs, and decides nothing
        by them (its queue's ``GetScanCount`` tells one, asked by nothing of
        ours): a session that never asks about them (the language server)
        calls this as it goes, and one that reports the counts per scan (the
        scan command) folds them into its own figures first (``keep``, given
        them before they go)."""
        coord = self.fCoordinator
        triples = getattr(coord, '_fScanTripleCompletedCount', None)
        tables = [t for t in (triples,
                              getattr(getattr(coord, '_fScanQueue', None), '_fCompletedCount', None),
                              getattr(coord, '_CScanCoordinator__fCompletedLocs', None))
                  if t is not None]
        if not any(len(t) > kCompletionsKept for t in tables):
            return 0
        if keep is not None and triples is not None:
            keep(triples)
        gone = sum(len(t) for t in tables)
        for table in tables:
            table.clear()
        return gone

    def RunUntilIdle(self, max_iterations: int = 1_000_000) -> bool:
        return ostrelgtk.run_until_idle(max_iterations)

    def Shutdown(self) -> None:
        """Destroy the analysis manager (and coordinator) and drop the singletons."""
        if self.fCoordinator is not None:
            self.fCoordinator.destroy()
            self.fCoordinator = None
            self.fAnaMgr.fScanCoordinator = None
        cache = self.fAnaMgr.fInfoCache
        cache.StopCheckpoints()  # what is left is written now, whole
        if cache.fDatabaseError is None:  # a failed write was reported already
            cache.WriteToDatabase()
        self.fAnaMgr.destroy()
        for name in ('fGuiMgr', 'fCacheMgr', 'fSavableMgr', 'fPrefMgr'):
            obj = getattr(self.fSingletons, name)
            if obj is not None:
                obj.destroy()
        singleton.ResetSingletons()


# -- what the project's listing leaves out --------------------------------------------

# Directories left out unless the project includes them: hidden ones, virtual
# environments, installed packages, caches and build outputs.  A directory holding
# a ``pyvenv.cfg`` is a virtual environment whatever its name.
kDefaultExcludedDirs = ('.*', '__pycache__', 'node_modules', 'venv', '.venv', 'env',
                        'build', 'dist', '*.egg-info', 'site-packages')
kVirtualEnvMarker = 'pyvenv.cfg'
kDefaultMaxFiles = 50_000
kConfigFile = 'pyproject.toml'
kConfigTable = ('tool', 'pysource')


class CListingRules:
    """What the listing of a project leaves out (``ListingRules`` builds them).

    Patterns are globs (``fnmatch``, case-sensitive): one without ``/`` matches a
    file or directory name at any depth, one with ``/`` the path relative to the
    project (``tests/data/*``).  ``fInclude`` wins over every exclusion.
    ``fMaxFiles``: a listing of more files than this is worth narrowing
    (``LargeRootLine``).  ``fProblem``: one line on a configuration that could not
    be used (the defaults are then in force), or None."""

    def __init__(self, root: str, exclude: Iterable[str] = (), include: Iterable[str] = (),
                 default_dirs: Iterable[str] = kDefaultExcludedDirs,
                 max_files: int = kDefaultMaxFiles, config_file: str | None = None,
                 problem: str | None = None) -> None:
        self.fRoot = root.rstrip('/') or '/'
        self.fExclude = tuple(p.rstrip('/') for p in exclude if p.strip('/'))
        self.fInclude = tuple(p.rstrip('/') for p in include if p.strip('/'))
        self.fDefaultDirs = tuple(default_dirs)
        self.fMaxFiles = max_files
        self.fConfigFile = config_file
        self.fProblem = problem

    @staticmethod
    def _Matches(patterns: tuple[str, ...], rel: str, name: str) -> bool:
        return any(fnmatch.fnmatchcase(rel, p.lstrip('/')) if '/' in p
                   else fnmatch.fnmatchcase(name, p) for p in patterns)

    def Excludes(self, path: str, is_dir: bool) -> bool:
        """Whether the listing leaves out ``path`` (under the root; a directory's
        contents go with it)."""
        root = self.fRoot
        rel = path[len(root) + 1:] if path.startswith(root + '/') else \
            os.path.relpath(path, root).replace(os.sep, '/')
        name = rel.rpartition('/')[2]
        if self._Matches(self.fInclude, rel, name):
            return False
        if is_dir and (self._Matches(self.fDefaultDirs, rel, name)
                       or os.path.isfile(os.path.join(path, kVirtualEnvMarker))):
            return True
        return self._Matches(self.fExclude, rel, name)


def ListingRules(project_dir: str, extra_excludes: Iterable[str] = (),
                 extra_includes: Iterable[str] = (), max_files: int | None = None
                 ) -> CListingRules:
    """The listing rules of the project at ``project_dir``: the defaults
    (``kDefaultExcludedDirs``, virtual environments), then the project's own from the
    ``[tool.pysource]`` table of its ``pyproject.toml`` (``exclude`` and ``include``:
    lists of globs; ``max-files``: a number), then those given here (a front end's
    options).  A configuration that cannot be read or has the wrong types is left
    out as a whole, with one line in ``fProblem``."""
    root = os.path.abspath(project_dir)
    config = os.path.join(root, kConfigFile)
    exclude: list[str] = []
    include: list[str] = []
    limit = kDefaultMaxFiles
    used: str | None = None
    problem: str | None = None
    try:
        with open(config, 'rb') as f:
            import tomllib  # (only for a project that has the file: 7 ms of a start)

            table: Any = tomllib.load(f)
        for key in kConfigTable:
            table = table.get(key, {}) if isinstance(table, dict) else {}
        if table:
            exclude, include, limit = _ConfigValues(table)
            used = config
    except FileNotFoundError:
        pass
    except (OSError, UnicodeDecodeError, ValueError) as exc:  # (a TOMLDecodeError is one)
        exclude, include, limit = [], [], kDefaultMaxFiles
        problem = f'{config}: {getattr(exc, "strerror", None) or exc}; its [tool.pysource] ' \
                  'settings are not used'
    return CListingRules(root, [*exclude, *extra_excludes], [*include, *extra_includes],
                         max_files=limit if max_files is None else max_files,
                         config_file=used, problem=problem)


def _ConfigValues(table: dict[str, Any]) -> tuple[list[str], list[str], int]:
    """(exclude, include, max-files) of a ``[tool.pysource]`` table; ValueError on
    a value of the wrong type."""
    lists = []
    for key in ('exclude', 'include'):
        value = table.get(key, [])
        if not isinstance(value, list) or not all(isinstance(v, str) for v in value):
            raise ValueError(f'[tool.pysource] {key} must be a list of strings')
        lists.append(value)
    limit = table.get('max-files', kDefaultMaxFiles)
    if not isinstance(limit, int) or isinstance(limit, bool) or limit < 1:
        raise ValueError('[tool.pysource] max-files must be a positive whole number')
    return lists[0], lists[1], limit


def LargeRootLine(rules: CListingRules, count: int) -> str | None:
    """One line telling how to narrow a project of ``count`` files when that is more
    than the rules allow without a word, else None."""
    if count <= rules.fMaxFiles:
        return None
    where = rules.fConfigFile or os.path.join(rules.fRoot, kConfigFile)
    return (f'{count:,} files under {rules.fRoot} (more than {rules.fMaxFiles:,}): leave out '
            f'what is not the project\'s with exclude = ["dir", "path/*"] under '
            f'[tool.pysource] in {where}')


def IsProjectPath(root: str, path: str, exclude: Iterable[str] = (),
                  rules: CListingRules | None = None) -> bool:
    """Whether ``path`` lies where the project's listing (``CProjectListing``) looks:
    under ``root``, with nothing the rules exclude on the way (by default
    ``ListingRules(root, exclude)``, read once per root)."""
    prefix = root.rstrip('/') + '/'
    if not path.startswith(prefix):
        return False
    if rules is None:
        rules = _CachedRules(root, tuple(exclude))
    parts = path[len(prefix):].split('/')
    for i in range(1, len(parts)):
        if rules.Excludes(prefix + '/'.join(parts[:i]), is_dir=True):
            return False
    return not rules.Excludes(path, is_dir=False)


@functools.lru_cache(maxsize=16)
def _CachedRules(root: str, exclude: tuple[str, ...]) -> CListingRules:
    return ListingRules(root, exclude)


class CProjectListing:
    """The project's files listed a step at a time (see ``CApplication.ProjectFiles``),
    so that a caller on the main loop can spread the listing over its turns:
    ``fFiles`` the paths of the regular files found so far, ``fSkipped`` (path,
    reason) of the entries not followed.  Links to files are followed; links to
    directories are not, so a link loop cannot make the walk endless.  ``fRules``:
    what is left out (``ListingRules``)."""

    def __init__(self, app: CApplication, exclude: Iterable[str] = (),
                 rules: CListingRules | None = None) -> None:
        self.fApp = app
        self.fFiles: list[str] = []
        self.fSkipped: list[tuple[str, str]] = []
        root = app.fProjectDir.fPath
        self.fRules = rules if rules is not None else ListingRules(root, exclude)
        self._fWalk = _Walk(root, self.fRules, self.fFiles, self.fSkipped)

    def Step(self, deadline: float | None = None) -> bool:
        """List a directory at a time until ``deadline`` (a ``time.perf_counter()``;
        None: to the end); whether the listing is complete."""
        while deadline is None or time.perf_counter() < deadline:
            if next(self._fWalk, True):
                return True
        return False

    def Finish(self) -> list[location.CLocation]:
        """Once complete: the entries not followed become the application's
        ``fSkippedEntries``, and the files the database knows that the listing no
        longer has are forgotten (``ForgetVanishedFiles``; returned)."""
        self.fApp.fSkippedEntries = self.fSkipped
        return ForgetVanishedFiles(self.fApp, self.fFiles)


def _Walk(root: str, rules: CListingRules, files: list[str],
          skipped: list[tuple[str, str]]) -> Iterator[None]:
    """The listing's walk: each directory's files are appended to ``files`` (its
    entries not followed to ``skipped``), then the walk yields."""
    pending = [root]
    while pending:
        directory = pending.pop()
        try:
            with os.scandir(directory) as it:
                entries = sorted(it, key=lambda e: e.name)
        except OSError as exc:
            skipped.append((directory, f'directory not readable: {exc.strerror or exc}'))
            yield
            continue
        subdirs = []
        for entry in entries:
            try:
                if entry.is_dir(follow_symlinks=False):
                    if not rules.Excludes(entry.path, is_dir=True):
                        subdirs.append(entry.path)
                    continue
                if rules.Excludes(entry.path, is_dir=False):
                    continue
                if entry.is_symlink():
                    try:
                        st = os.stat(entry.path)
                    except OSError as exc:
                        reason = ('symbolic link loop' if exc.errno == errno.ELOOP
                                  else 'broken symbolic link')
                        skipped.append((entry.path, reason))
                        continue
                    if stat.S_ISDIR(st.st_mode):
                        skipped.append((entry.path, 'symbolic link to a directory (not followed)'))
                    elif stat.S_ISREG(st.st_mode):
                        files.append(entry.path)
                    else:
                        skipped.append((entry.path, 'not a regular file'))
                elif entry.is_file(follow_symlinks=False):
                    files.append(entry.path)
                else:
                    skipped.append((entry.path, 'not a regular file'))
            except OSError as exc:
                skipped.append((entry.path, exc.strerror or str(exc)))
        # Depth first, in name order: files of a directory before its subdirectories'.
        pending.extend(reversed(subdirs))
        yield


def DefaultPythonPath(project_dir: str) -> list[location.CLocation]:
    """The project directory, then the standard library."""
    return [location.CLocalFileLocation(project_dir),
            location.CLocalFileLocation(analysismgr.StdlibDir())]


def CreateApplication(project_dir: str, db_path: str | None = None,
                      python_path: Iterable[str | location.CLocation] | None = None,
                      load_database: bool = True) -> CApplication:
    """Build the singletons and the analysis manager for ``project_dir``.

    ``db_path``: the sqlite file the information cache writes to (None: no
    database).  ``python_path``: directories (paths or locations) searched for
    imported modules; by default the project directory and the standard library.
    Secondary information is built for the project's own files only.
    """
    project_dir = os.path.abspath(project_dir)
    if python_path is None:
        path_locs = DefaultPythonPath(project_dir)
    else:
        path_locs = [p if isinstance(p, location.CLocation) else location.CreateFromName(p)
                     for p in python_path]
    singleton.ResetSingletons()
    sing = singleton.GetSingletons()
    sing.Set('fPrefMgr', prefmgr.CPreferenceManager())
    sing.Set('fCacheMgr', cachemgr.CCacheManager())
    sing.Set('fSavableMgr', savable.CSavableManager())
    sing.Set('fFileAttribMgr', fileattribs.CFileAttributeManager())
    sing.Set('fGuiMgr', editor.CGuiManager())
    ana_mgr = analysismgr.CAnalysisManager(
        path_locs, project_dirs=[location.CLocalFileLocation(project_dir)], db_path=db_path)
    sing.Set('fAnalysisMgr', ana_mgr)
    if load_database:
        ana_mgr.fInfoCache.LoadFromDatabase()
    return CApplication(project_dir, ana_mgr)


# -- command-line set-up shared by the tools -----------------------------------------

class CUsageError(Exception):
    """Bad input that stops the job before it starts; the message is one line."""


def CacheDirectory() -> str:
    """Where the databases of projects live: ``pysource`` in the user's cache
    directory (``$XDG_CACHE_HOME``, or ``~/.cache`` when it is unset or not an
    absolute path)."""
    base = os.environ.get('XDG_CACHE_HOME', '')
    if not os.path.isabs(base):
        base = os.path.join(os.path.expanduser('~'), '.cache')
    return os.path.join(base, kCacheName)


def DefaultDatabase(root: str) -> str:
    """The database of the project at ``root`` when none is given: in
    ``CacheDirectory()``, named after the project's directory and a short hash of
    its real path (two projects of one name keep apart; the checkout is left
    alone).  The directory is created; ``CUsageError`` (one line) when it cannot be
    or cannot be written."""
    real = os.path.realpath(root)
    name = re.sub(r'[^\w.-]+', '_', os.path.basename(real)).strip('._') or 'root'
    import hashlib  # (only here: 3 ms of a start that is given its database)

    digest = hashlib.sha256(os.fsencode(real)).hexdigest()[:12]
    directory = CacheDirectory()
    try:
        os.makedirs(directory, mode=0o700, exist_ok=True)
        if not os.access(directory, os.W_OK | os.X_OK):
            raise PermissionError(errno.EACCES, os.strerror(errno.EACCES))
    except OSError as exc:
        raise CUsageError(f'cache directory {directory} cannot be written '
                          f'({exc.strerror or exc}): set XDG_CACHE_HOME to another '
                          'directory or give a database with --db') from None
    return os.path.join(directory, f'{name}-{digest}.sqlite')


def CheckDirectory(path: str) -> str:
    """The real path of the directory ``path`` (``~`` expanded); ``CUsageError``
    (one line) when it is not a directory that can be read."""
    root = os.path.abspath(os.path.expanduser(path))
    if not os.path.exists(root):
        raise CUsageError(f'no such directory: {path}')
    if not os.path.isdir(root):
        raise CUsageError(f'not a directory: {path}')
    try:
        with os.scandir(root):
            pass
    except OSError as exc:
        raise CUsageError(f'cannot read directory {path}: {exc.strerror or exc}') from None
    return os.path.realpath(root)


def CheckDatabasePath(db: str) -> None:
    """Refuse what cannot work before any scanning is done."""
    if os.path.isdir(db):
        raise CUsageError(f'database path is a directory: {db}')
    directory = os.path.dirname(os.path.abspath(db))
    if os.path.exists(db):
        # Honour a read-only marking even where the file system would not (root).
        if not os.stat(db).st_mode & 0o222 or not os.access(db, os.W_OK):
            raise CUsageError(f'database is read-only: {db} (give another file with --db)')
        if not os.access(directory, os.W_OK):
            raise CUsageError(f'database directory is not writable: {directory}')
    elif os.path.isdir(directory) and not os.access(directory, os.W_OK):
        raise CUsageError(f'database directory is not writable: {directory}')


class CStopRequest:
    """Set by SIGINT or SIGTERM; the main loop stops before its next callback.

    The handler only records the signal (it may run between any two bytecodes)
    and gives the signal back its default action, so a second one ends the
    process at once; the database stays valid either way (sqlite's journal)."""

    def __init__(self) -> None:
        self.fSignal: int | None = None
        self._fPrevious: dict[int, object] = {}

    def Install(self) -> None:
        for signum in (signal.SIGINT, signal.SIGTERM):
            self._fPrevious[signum] = signal.signal(signum, self._Handle)

    def Uninstall(self) -> None:
        for signum, previous in self._fPrevious.items():
            signal.signal(signum, previous)
        self._fPrevious.clear()

    def _Handle(self, signum: int, _frame: object) -> None:
        if self.fSignal is None:
            self.fSignal = signum
        signal.signal(signum, signal.SIG_DFL)

    def __call__(self) -> bool:
        return self.fSignal is not None


kCollectorThresholds = (700, 10, 100_000)


kFullCollectionSeconds = 300.0
kFreezeSeconds = 60.0
_gLastFullCollection = [0.0]
_gLastFreeze = [0.0]


def TuneCollector() -> None:
    """Collector settings of a long run (see the module note).  What start-up
    built is moved out of reach after a young collection: a full one here
    freed nothing more in a run that had just read the index of a standard
    library's scan (the young one freed 58 objects in 0.2 ms; the full one after
    it none, in 5 ms).  A collector held while the process started (the
    command-line tools do) is resumed, and what start-up built is moved out of
    reach as it is: the young collection would walk all of it, to free those
    few dozen."""
    gc.set_threshold(*kCollectorThresholds)
    if gc.isenabled():
        gc.collect(1)
    gc.freeze()
    gc.enable()
    _gLastFullCollection[0] = _gLastFreeze[0] = time.monotonic()


def CollectIfDue() -> bool:
    """A full collection if none ran for ``kFullCollectionSeconds``: for a
    moment when nothing waits (the queue has just drained); whether it ran.
    What it leaves is out of the next one's reach (see the module note)."""
    if time.monotonic() - _gLastFullCollection[0] < kFullCollectionSeconds:
        return False
    gc.collect()
    gc.freeze()
    _gLastFullCollection[0] = _gLastFreeze[0] = time.monotonic()
    return True


def FreezeIfDue() -> bool:
    """While a long run's scans go on: once every ``kFreezeSeconds``, a young
    collection and what survives it out of the collector's reach (see the
    module note); whether it ran."""
    if time.monotonic() - _gLastFreeze[0] < kFreezeSeconds:
        return False
    gc.collect(1)
    gc.freeze()
    _gLastFreeze[0] = time.monotonic()
    return True


def OpenProject(root: str, db: str, python_path: Iterable[str | location.CLocation] | None
                = None, lock: str = infodb.kLockFail,
                checkpoint_seconds: float = infopersist.kCheckpointSeconds) -> CApplication:
    """The application of the project at ``root`` with its database ``db`` (whose
    index is read): what every tool starts from.

    The database is checked on open; a damaged one of ours is moved aside and
    rebuilt (``DatabaseMovedTo`` of the cache says where it went).  ``lock``: what
    a second writer of the same database does (``infodb.kLockFail``, ``kLockWait``
    or ``kLockTry``: go on without writing).  The information cache writes what
    changed every ``checkpoint_seconds`` while the main loop runs (0: only when
    asked to).
    Raises ``CUsageError`` with one line when the database cannot be used."""
    app = CreateApplication(root, db_path=db, python_path=python_path, load_database=False)
    cache = app.fAnaMgr.fInfoCache
    try:
        cache.OpenDatabase(lock, check=True)
        try:
            cache.LoadFromDatabase()
        except infodb.CDatabaseDamaged:
            cache.RebuildDatabase()
            cache.LoadFromDatabase()
    except infodb.CDatabaseError as exc:
        app.Shutdown()
        raise CUsageError(str(exc)) from None
    if checkpoint_seconds > 0 and not cache.IsDatabaseReadOnly():
        cache.StartCheckpoints(checkpoint_seconds)
    TuneCollector()
    return app


def ForgetVanishedFiles(app: CApplication, listed: Iterable[str] = ()
                        ) -> list[location.CLocation]:
    """Files the database has information about that no longer exist (deleted
    between two runs) are forgotten, so what used them is redone as a run that
    never saw them does; their locations.  ``listed``: paths known to exist (the
    project listing), not looked up again."""
    cache = app.fAnaMgr.fInfoCache
    present = set(listed)
    prefix = location.kLocalScheme
    gone = [url for url in cache.GetKnownUrls() if url.startswith(prefix)
            and url[len(prefix):] not in present and not os.path.lexists(url[len(prefix):])]
    locs = [location.CreateFromName(url) for url in gone]
    for loc in locs:
        cache.ForgetFile(loc)
    if locs and app.fCoordinator is not None:
        # (forgetting one made what used it stale, and another gone file may be one)
        app.fCoordinator.RemoveLocationsFromQueue(locs)
    return locs


def CreateScanCoordinator(app: CApplication,
                          idle_priority: int = kDefaultIdlePriority) -> Any:
    """Create the scan coordinator of ``app`` and order its two scans.

    This is where the application creates the compiled
    ``pysource.scancoordinator.CScanCoordinator(idle_priority, ana_mgr)``; the
    primary scan runs before the secondary one among scans of equal priority, so
    the scan queue gets distinct orders for the two scan names.  CreateApplication
    does not call it: the caller attaches the coordinator once the compiled
    module is available.
    """
    from pysource import scancoordinator

    ana_mgr = app.fAnaMgr
    coordinator = scancoordinator.CScanCoordinator(idle_priority, ana_mgr)
    coordinator._fScanQueue.SetScansToOrder({ana_mgr.fPrimaryScanName: 0,
                                             ana_mgr.fDerivedScanName: 1})
    ana_mgr.fScanCoordinator = coordinator
    app.fCoordinator = coordinator
    # The scan queue follows the GUI manager's active document from the moment
    # the singletons announce a GUI manager; in this application the GUI exists
    # before the coordinator, so announce it again (as an application whose GUI
    # comes up after its analysis engine does).
    sing = app.fSingletons
    if sing.fGuiMgr is not None:
        sing.Set('fGuiMgr', sing.fGuiMgr)
    return coordinator


# -- timing --------------------------------------------------------------------------

kCoordinatorTime = 'coordinator'
kScannerTime = 'scanners'
kInfoCacheTime = 'information cache'
kHostTime = 'other host services'
kDisplayTime = 'display'

_kScannerClasses = ('CWholeFilePrimaryScanner', 'CSingleScopePrimaryScanner',
                    'CWholeFileSecondaryScanner', 'CSingleScopeSecondaryScanner')
_kScannerMethods = ('__init__', 'Scan', 'SaveToInfoCache', 'FilterNeedsScan', 'destroy')


def _TimedEntryPoints() -> list[tuple[Any, tuple[str, ...], str]]:
    """(class or module, names, category) of what the coordinator calls on the host."""
    entries: list[tuple[Any, tuple[str, ...], str]] = [
        (getattr(scopescanner, name), _kScannerMethods, kScannerTime)
        for name in _kScannerClasses]
    entries += [
        (scopescanner, ('CreateClassInstInfo',), kScannerTime),
        (scopeinfo.CInfoCache, ('GetScopeInfo', 'AddScopeInfo', 'GetAllImports',
                                'GetScansDoneForMultipleFiles', 'FinishedWithScans', 'Trim',
                                'WriteToDatabase', 'GetDiskMTime'), kInfoCacheTime),
        (scopeinfo.CLocCache, ('GetBuiltinLoc', 'WantDerivedInfo'), kInfoCacheTime),
        # Its handlers are the coordinator's ("needs-scan-added").
        (scopeinfo.CInfoCache, ('NoteNeedsScan',), kCoordinatorTime),
        # (A location's parent and kind, and whether a file has an open buffer,
        # are answered from memory in well under a microsecond, ten thousand
        # times in a run that finds nothing to do: timing them would cost more
        # than they do.  Their time is the coordinator's, as its tables' hashing
        # of locations is.)
        (location, ('_WaitForInspectMultiple',), kHostTime),
        (analysismgr.CLocationDataCache, ('TreeBranchReady',), kHostTime),
        (analysismgr.CAnalysisFactory, ('FindBuiltinMod', 'GetAllLocsForName',
                                        'GetTypingLocations', 'GetSecondaryLocations',
                                        '_FindPrimaryLocsForNames'), kHostTime),
        (cachemgr.CCacheManager, ('GetAnalysis', '_ClearEOLBlindCacheAndScans'), kHostTime),
        (fileattribs.CFileAttributeManager, ('GetMultipleProbableMimeTypes',), kHostTime),
        (utils, ('IsPythonSource',), kHostTime),
        (analysis.CPySourceAnalysis, ('UpdateFromCache', 'FindScopeContainingLine'), kHostTime),
        (editor.CGuiManager, ('GetActiveDocument', 'GetDocuments'), kHostTime),
        (inferenceengine.CInferenceEngine, ('NewContext', 'GetScopeInfo'), kHostTime),
        (singleton, ('GetSingletons',), kHostTime),
    ]
    return entries


def _IsCoordinatorCallback(callback: Any) -> bool:
    owner = getattr(callback, '__self__', None)
    return type(owner).__module__ == 'pysource.scancoordinator'


class CHostTiming:
    """Time accounting of one run (see the module note).

    ``fAccount`` holds self times per category: ``kCoordinatorTime`` is the
    time inside the coordinator's own code (its idle, timeout and signal
    callbacks, and the calls the application makes on it through ``Call``) minus
    the time of the host calls it makes, which are charged to
    ``kScannerTime``, ``kInfoCacheTime`` or ``kHostTime`` (the host's calls of
    the same entry points from its own code are its caller's time).  The hashing and
    comparing of locations that the coordinator's tables do, and the few host
    calls answered from memory (a location's parent and kind, whether a buffer is
    open), are not timed separately: they count as coordinator time.  ``fCallbackCalls`` counts the
    coordinator's callbacks by name (``_CB_DoIdleAnalysis``: the slices run).
    """

    def __init__(self) -> None:
        self.fAccount = timeaccount.CTimeAccount()
        self.fCallbackCalls: dict[str, int] = {}
        self.fCallbackMaxSeconds = 0.0  # the longest single callback
        self._fInstalled = False

    def Install(self) -> None:
        if self._fInstalled:
            return
        self._fInstalled = True
        account = self.fAccount
        for owner, names, category in _TimedEntryPoints():
            # Timed when the coordinator calls them (or the program, outside any
            # callback); the scanners' own calls of the same methods, a million
            # in a standard-library scan, are the scanners' time, at the cost of
            # one test each.  The coordinator's handlers run whoever calls.
            within = None if category == kCoordinatorTime else (kCoordinatorTime,)
            account.TimeMethods(owner, names, category, within)
        # The coordinator's callbacks are timed where the main loop gets them.
        for name in ('idle_add', 'idle_add_while_alive', 'timeout_add_while_alive'):
            account.Replace(ostrelgtk, name, self._WrapScheduler(getattr(ostrelgtk, name)))
        for name in ('NoArgCallback', 'NoObjCallback'):
            account.Replace(ostrelgtk, name, self._WrapAdapter(getattr(ostrelgtk, name)))

    def Uninstall(self) -> None:
        if self._fInstalled:
            self.fAccount.Restore()
            self._fInstalled = False

    def Call(self, fn: Any, *args: Any, **kwargs: Any) -> Any:
        """Call one of the coordinator's operations, timed as coordinator time."""
        return self.fAccount.Wrap(fn, kCoordinatorTime)(*args, **kwargs)

    def _TimedCallback(self, callback: Any) -> Any:
        name = getattr(callback, '__name__', repr(callback))
        counts = self.fCallbackCalls
        timed = self.fAccount.Wrap(callback, kCoordinatorTime)

        def counted(*args: Any) -> Any:
            counts[name] = counts.get(name, 0) + 1
            started = time.perf_counter()
            try:
                return timed(*args)
            finally:
                self.fCallbackMaxSeconds = max(self.fCallbackMaxSeconds,
                                               time.perf_counter() - started)
        return counted

    def _WrapScheduler(self, schedule: Any) -> Any:
        def scheduled(*args: Any, **kwargs: Any) -> Any:
            args = tuple(self._TimedCallback(a) if _IsCoordinatorCallback(a) else a
                         for a in args)
            return schedule(*args, **kwargs)
        return scheduled

    def _WrapAdapter(self, adapter: Any) -> Any:
        def adapted(fn: Any) -> Any:
            return adapter(self._TimedCallback(fn) if _IsCoordinatorCallback(fn) else fn)
        return adapted
