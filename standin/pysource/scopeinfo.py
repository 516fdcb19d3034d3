"""The information cache's store: scope information of scanned files.

A little over 600 lines: the store's tables and every method that reads or
writes them stay together, so that the invariants below are checked in one place
(persistence and the stored format live in ``infopersist`` and ``infoformat``).

Design note
-----------
``CInfoCache`` holds, per location:

- ``_fInfos[loc][scope_name]``: the ``CScopeInfo`` built by the primary scan of
  that scope (names mapped to equivalents, see ``symbolinfo``);
- ``_fSecondary[loc][scope_name]``: the information of the secondary scan (name
  -> description of what it resolves to; ``GetDerivedInfo``);
- ``_fScansDone[loc][scan_name]``: the file modification time for which that scan
  covered the whole file.  ``GetScansDoneForMultipleFiles`` answers with the scan
  names whose recorded time equals the time asked about, so a changed file counts
  as not scanned;
- ``_fDependents[url]``: files whose secondary information used ``url`` (and
  ``_fDepsOf[loc]``, the other way round); when a whole-file save or one
  scope's scan changes ``loc`` they are reported as needing a secondary rescan,
  and their secondary scan stops counting as done (in memory and so at the next
  write: a run stopped before the rescan leaves it to the next run).  A
  dependency may be a file not scanned yet or one that does not exist (see
  ``inferencer``), so the result is the same whatever was scanned first.  Both
  hold the files not written since: once a file's dependencies are written,
  the database's reverse index answers for them (``GetDependents`` reads both).

- ``_fRefs[loc]``: the file's references (``refscan``'s rows: what each use
  of a name refers to, where), made by its whole-file secondary scan and kept
  here until written; the database's reverse index (target -> uses) holds them
  after that, and ``GetReferences`` answers from both.

Every change marks the location dirty (``_fDirty``).  The database side is
``infopersist.CInfoPersistence`` (held as ``fPersistence``): it writes dirty
files, in checkpoints while the application runs, and keeps written files within
a memory budget.  ``LoadFromDatabase`` reads only the database's index of files:
which scans are done for which modification time, which is all a session needs
to skip unchanged files.  A stored file's scopes, secondary information and
dependencies are read when the file is first asked about or changed, and the
whole-file check's ``GetAllImports`` answers unread files from the database's
import index.  Every answer is the same as if everything had been read at start.
Once written, a file keeps in memory only its module scope: that is what other
files' secondary scans look up; any other question or change reads the file back
whole first.

Parse trees of files being scanned are shared between scanners through
``GetParsedSource`` (``tolerantparse.CParseTreeCache``); ``FinishedWithScans``
and ``Trim`` release them.

The cache emits "needs-scan-added" (cache, list of (loc, scope, scan name),
priority or None) when stored information makes other information stale.

(A little over 600 lines: ``CInfoCache`` is the host's one interface to the
information cache, so the persistence's entry points stay here as one-line
delegations.)
"""
from __future__ import annotations

from collections.abc import Iterable, Iterator
from typing import Any, NamedTuple

import singleton
from guiutils import ostrelgtk
from ostrelbase import destroyable, location

from pysource import infopersist, symbolinfo, tolerantparse, utils

refscan = utils.LazyModule('pysource.refscan')

# Files whose stored reference rows are kept after a read (see ``_fStoredRefs``).
kRecentStoredRefs = 4
_kNoInfos: dict[str, Any] = {}   # (``ScopeInfosOf`` of a file with none: never changed)


class CScopeInfoKey(NamedTuple):
    """Which information this is: for (loc, scope_name) by ``scan_name``, defined
    at (def_loc, def_scope_name) (different for an instance scope, defined by its
    class)."""

    loc: Any
    scope_name: str
    scan_name: str
    def_loc: Any
    def_scope_name: str


class CScopeInfo:
    """The primary information of one scope.

    ``def_info`` is the packed definition info of the scope's class or def (empty
    for the module scope), ``disk_mtime`` the file time it was built from,
    ``incomplete`` whether the source had errors in the scope, ``does_not_exist``
    whether the scope is known not to exist, ``type_equivs`` name -> equivalents.
    """

    __slots__ = (
        'def_info',
        'disk_mtime',
        'does_not_exist',
        'incomplete',
        'key',
        'type_equivs',
    )

    def __init__(self, key: CScopeInfoKey, def_info: bytes | str, disk_mtime: float,
                 incomplete: bool = False, does_not_exist: bool = False,
                 type_equivs: dict[str, bytes] | None = None) -> None:
        self.key = key
        self.def_info = def_info.encode('utf-8') if isinstance(def_info, str) else def_info
        self.disk_mtime = disk_mtime
        self.incomplete = bool(incomplete)
        self.does_not_exist = bool(does_not_exist)
        self.type_equivs: dict[str, bytes] = dict(type_equivs or {})

    @property
    def loc(self) -> Any:
        return self.key.loc

    @property
    def scope_name(self) -> str:
        return self.key.scope_name

    def GetDefInfo(self) -> symbolinfo.CDefInfo | None:
        return symbolinfo.UnpackDefInfoStr(self.def_info) if self.def_info else None

    def SameContent(self, other: CScopeInfo | None) -> bool:
        """Equal apart from the file time (which changes on every save)."""
        return (other is not None and self.key == other.key
                and self.def_info == other.def_info
                and self.incomplete == other.incomplete
                and self.does_not_exist == other.does_not_exist
                and self.type_equivs == other.type_equivs)

    def __repr__(self) -> str:
        flags = ' missing' if self.does_not_exist else ''
        flags += ' incomplete' if self.incomplete else ''
        return (f'<CScopeInfo {self.key.scope_name!r} of {self.key.loc!r}{flags}: '
                f'{len(self.type_equivs)} names>')


class CLocCache:
    """What the engine wants to know about locations.

    Secondary information is wanted for files under the project directories (for
    every file when no project directory is given); library files get only the
    primary scan.
    """

    def __init__(self, project_dirs: Iterable[Any] = ()) -> None:
        self.fProjectDirs = [d for d in project_dirs]
        self.fBuiltinLoc: Any = None

    def GetBuiltinLoc(self) -> Any:
        """The location of the builtins module (None until it is known)."""
        return self.fBuiltinLoc

    def WantDerivedInfo(self, loc: Any) -> bool:
        if not self.fProjectDirs:
            return True
        url = getattr(loc, 'fUrl', '')
        return any(url == d.fUrl or url.startswith(d.fUrl.rstrip('/') + '/')
                   for d in self.fProjectDirs)



def _Persisted(name: str) -> property:
    """An attribute of the cache's persistence, read through the cache."""
    return property(lambda self: getattr(self.fPersistence, name),
                    doc=f'``fPersistence.{name}``')


class CInfoCache(destroyable.CDestroyable):
    """Scope information of scanned files; see the module note.

    Signals: "needs-scan-added" (see the module note); "scans-finished"
    (cache, loc, scope, scan name) after a scan of a file completed."""

    kSignals = ('needs-scan-added', 'scans-finished')

    def __init__(self, primary_scan_name: str, secondary_scan_name: str,
                 db_path: str | None = None, loc_cache: CLocCache | None = None) -> None:
        super().__init__(self.kSignals)
        self.fPrimaryScanName = primary_scan_name
        self.fDerivedScanName = secondary_scan_name
        self.fLocCache = loc_cache if loc_cache is not None else CLocCache()
        self._fInfos: dict[Any, dict[str, CScopeInfo]] = {}
        self._fSecondary: dict[Any, dict[str, dict[str, str]]] = {}
        self._fRefs: dict[Any, list[tuple[str, str, int, int, int, int]]] = {}
        # The last files' reference rows read from the database (by URL): an
        # editor asks for the highlights of one file at every move of the caret.
        # Dropped whenever the file's references change here (``_fRefs``).
        self._fStoredRefs: dict[str, list[tuple]] = {}
        self._fScansDone: dict[Any, dict[str, float]] = {}
        # URL of a file used -> the file that used it, or a set of them (most files
        # are used by one or two: a set each took 24 MB on a 20,000-file tree).
        self._fDependents: dict[str, Any] = {}
        self._fDepsOf: dict[Any, set[Any]] = {}
        self._fDirty: set[Any] = set()
        # Dirty files whose secondary scan stopped counting as done because a file
        # they used changed: a chunked write takes them first (see infopersist).
        self._fStaleFirst: set[Any] = set()
        self.fParseTrees = tolerantparse.CParseTreeCache()
        # (the files' times read in the current callback: ``GetDiskMTime``)
        self._fMTimes: dict[Any, float] = {}
        self._fMTimesSerial: int | None = None
        # What the secondary scan needs of each scope of a file, walked by its
        # primary scan (in a worker process, sent with the result).
        self.fWalkedUses = tolerantparse.CDrawnFromParse()
        self.fKeepWalkedUses = True
        self.fFinishedScanCount = 0
        # scan name -> [whole-file scans, single-scope scans] completed
        self.fFinishedScans: dict[str, list[int]] = {}
        self.fLastFinished: Any = None
        # One location object per URL for the files that depend on others (held
        # the whole run): the database hands out new ones each time.
        self._fLocs: dict[str, Any] = {}
        # Whole-file changes this session: a serial, and the serial of each file's
        # last change (see ChangedSince).
        self.fChangeSerial = 0
        self._fChangedAt: dict[Any, int] = {}
        self.fPersistence = infopersist.CInfoPersistence(self, db_path)

    def _destroy_impl(self) -> None:
        self.fPersistence.Close()
        self.fWalkedUses.Close()

    # The persistence's state, as the host and its tools read it.
    fDatabasePath = _Persisted('fDatabasePath')
    fDatabaseError = _Persisted('fDatabaseError')
    fDatabaseFailure = _Persisted('fDatabaseFailure')
    fDatabaseDamaged = _Persisted('fDatabaseDamaged')
    fDatabaseMovedTo = _Persisted('fDatabaseMovedTo')
    fLastWriteCount = _Persisted('fLastWriteCount')
    fCheckpoints = _Persisted('fCheckpoints')
    fCheckpointSeconds = _Persisted('fCheckpointSeconds')
    fCheckpointMaxSeconds = _Persisted('fCheckpointMaxSeconds')
    fMemoryBudget = _Persisted('fMemoryBudget')
    fEvictions = _Persisted('fEvictions')
    fReads = _Persisted('fReads')
    fPeakLoadedBytes = _Persisted('fPeakLoadedBytes')

    # -- reading -----------------------------------------------------------------

    def GetScopeInfo(self, loc: Any, scope_name: str) -> CScopeInfo | None:
        infos = self._fInfos.get(loc)
        persist = self.fPersistence
        if infos is None:
            if not persist.fUnread or getattr(loc, 'fUrl', None) not in persist.fUnread:
                return None
            infos = persist.Read(loc, scope_name == symbolinfo.kModuleScope)
        elif scope_name != symbolinfo.kModuleScope and loc in persist.fPartial:
            infos = persist.Read(loc)
        return infos.get(scope_name)

    # The same for the scanners' own lookups (a million in a scan of the
    # standard library): the host times the coordinator's calls of
    # ``GetScopeInfo`` by wrapping it, and this name is not wrapped.
    ScopeInfo = GetScopeInfo

    def GetScopeInfos(self, loc: Any) -> dict[str, CScopeInfo]:
        """A copy of every scope's information of ``loc``."""
        return dict(self.ScopeInfosOf(loc))

    def ScopeInfosOf(self, loc: Any) -> dict[str, CScopeInfo]:
        """Every scope's information of ``loc`` as the cache holds it: to be read
        at once, not kept or changed (a scan changes it)."""
        self.fPersistence.ReadIfStored(loc)
        return self._fInfos.get(loc, _kNoInfos)

    def GetScopeCount(self, loc: Any) -> int:
        """How many scopes ``loc`` has (without reading them from the database)."""
        infos = self._fInfos.get(loc)
        if infos is not None and loc not in self.fPersistence.fPartial:
            return len(infos)
        return self.fPersistence.StoredScopeCount(getattr(loc, 'fUrl', None))

    def GetDerivedInfo(self, loc: Any, scope_name: str) -> dict[str, str] | None:
        self.fPersistence.ReadIfStored(loc)
        self.fPersistence.ReadSecondaryIfStored(loc)
        return self._fSecondary.get(loc, {}).get(scope_name)

    def GetReferences(self, target: str) -> list[tuple[Any, tuple]]:
        """(file, reference row) of every recorded use of ``target``
        (``refscan``'s ``<url>#<scope>``): the files not written yet from
        memory, the others from the database's reverse index."""
        pending = self._fRefs
        found = [(loc, row) for loc, rows in pending.items() for row in rows
                 if row[0] == target]
        held = {loc.fUrl for loc in pending}
        locs: dict[str, Any] = {}   # (a file's rows come together: one location each)
        for url, row in self.fPersistence.StoredReferences('target', target):
            if url not in held:
                loc = locs.get(url)
                if loc is None:
                    loc = locs[url] = self._Loc(url)
                found.append((loc, row))
        return found

    def GetFileReferences(self, loc: Any, problems: bool = False) -> list[tuple]:
        """The reference rows of the uses in ``loc`` (with ``problems``, its
        problem rows instead: ``refscan.kProblem``)."""
        rows = self._fRefs.get(loc)
        if rows is None:
            kept = self._fStoredRefs
            rows = kept.pop(loc.fUrl, None)
            if rows is None:
                rows = [row for _url, row in self.fPersistence.StoredReferences('url', loc.fUrl)]
                if len(kept) >= kRecentStoredRefs:
                    del kept[next(iter(kept))]
            kept[loc.fUrl] = rows
        return [row for row in rows if row[0].startswith('?') == problems]

    def GetProblems(self, prefix: str = '?') -> dict[str, list[tuple]]:
        """URL -> problem rows (``refscan.kProblem``; those whose target starts
        with ``prefix``) of every file: the files not written yet from memory,
        the others from the database."""
        found = {loc.fUrl: [row for row in rows if row[0].startswith(prefix)]
                 for loc, rows in self._fRefs.items()}
        held = set(found)
        for url, row in self.fPersistence.StoredReferences('problems', prefix):
            if url not in held:
                found.setdefault(url, []).append(row)
        return found

    def SetFileReferences(self, loc: Any, rows: list[tuple]) -> None:
        """The references of ``loc`` as its whole-file secondary scan found them
        (replacing the last scan's, here and at the next write)."""
        self.fPersistence.ReadIfStored(loc)
        self._fRefs[loc] = list(rows)
        self._fStoredRefs.pop(loc.fUrl, None)
        self.fPersistence.ReferencesChanged(loc)
        self._fDirty.add(loc)

    def GetKnownLocations(self) -> list[Any]:
        """Files with scope information, in memory or in the database."""
        known = list(self._fInfos)
        seen = {loc.fUrl for loc in known}
        known.extend(self._Loc(url) for url in self.fPersistence.UnreadUrls()
                     if url not in seen)
        return known

    def ReadStoredDefsTables(self, prefix: str = '', chunk: int = 0
                             ) -> Iterator[dict[str, bytes]]:
        """URL -> packed definitions table (``infodb.Unpack`` makes the
        ``infoformat.DefsTable``) of the files whose URL starts with ``prefix``
        and whose stored scopes nothing in memory has replaced yet (files stored
        without one are left out), read ``chunk`` files at a time (0: all at
        once), a dictionary per chunk."""
        return self.fPersistence.ReadStoredDefsTables(prefix, chunk)

    def StoredDefsTablesOf(self, urls: Iterable[str]) -> dict[str, bytes]:
        """URL -> packed definitions table (as ``ReadStoredDefsTables``) of the
        files among ``urls`` that the database answers for: read without
        reading their scopes into memory."""
        return self.fPersistence.StoredDefsTablesOf(urls)

    def GetKnownUrls(self) -> list[str]:
        """The URLs of ``GetKnownLocations`` (no location made for each)."""
        known = [loc.fUrl for loc in self._fInfos]
        seen = set(known)
        known.extend(url for url in self.fPersistence.UnreadUrls() if url not in seen)
        return known

    def GetAllImports(self, loc_list: Iterable[Any]) -> list[tuple[Any, str, bytes]]:
        """(loc, scope name, import equivalent) for every import recorded in the files.

        Files not read from the database yet answer from its import index, so a
        whole-file check of unchanged files reads nothing else."""
        loc_list = list(loc_list)
        stored = self.fPersistence.StoredImports(loc_list)
        result = []
        for loc in loc_list:
            found = stored.get(loc)
            if found is not None:
                result.extend((loc, scope_name, eq) for scope_name, eq in found)
            else:
                result.extend(self._Imports(loc, self._fInfos.get(loc, {})))
        return result

    @staticmethod
    def _Imports(loc: Any, infos: dict[str, CScopeInfo]) -> list[tuple[Any, str, bytes]]:
        result = []
        prefixes = (symbolinfo.kImportPrefix, symbolinfo.kFromImportPrefix)
        for scope_name, info in infos.items():
            for value in info.type_equivs.values():
                if prefixes[0] not in value and prefixes[1] not in value:
                    continue  # (no part of it can start with either)
                for eq in symbolinfo.NonNestedSplit(value, symbolinfo.kEquivSeparator):
                    if eq.startswith(prefixes):
                        result.append((loc, scope_name, eq))
        return result

    def GetScansDoneForMultipleFiles(self, mtime_dict: dict[Any, float]) -> dict[Any, str]:
        """loc -> space-separated names of the scans done for the file at that time."""
        result = {}
        for loc, mtime in mtime_dict.items():
            done = self._ScansOf(loc)
            result[loc] = ' '.join(name for name, t in done.items() if t == mtime)
        return result

    def _ScansOf(self, loc: Any) -> dict[str, float]:
        done = self._fScansDone.get(loc)
        if done is None:
            return self.fPersistence.StoredScans(getattr(loc, 'fUrl', None))
        return done

    def GetDiskMTime(self, loc: Any) -> float:
        """The file's modification time on disk; 0.0 when it does not exist.

        Within one callback of the main loop a file's time is read once (the
        coordinator asks for a file imported from a hundred others a hundred
        times in a slice); the next callback reads it anew.  A file changed
        meanwhile was read before the change: a scan of its new text is stored
        under the old time, and found out of date by the next check."""
        serial = ostrelgtk.dispatch_serial()
        if serial is None:
            return float(loc.GetMTime())
        if serial != self._fMTimesSerial:
            self._fMTimes.clear()
            self._fMTimesSerial = serial
        mtime = self._fMTimes.get(loc)
        if mtime is None:
            mtime = self._fMTimes[loc] = float(loc.GetMTime())
        return mtime

    # -- storing -----------------------------------------------------------------

    def AddScopeInfo(self, info: CScopeInfo) -> bool:
        """Store information built without scanning; returns whether it changed."""
        return self._Store(info)

    def StoreScopeInfo(self, info: CScopeInfo, notify: bool = True) -> bool:
        """Store one scope's primary information.

        When it changed, the file's secondary scan is no longer current; with
        ``notify`` the secondary rescan of the scope is reported through
        "needs-scan-added".  Returns whether the information changed.
        """
        changed = self._Store(info)
        if changed:
            loc = info.key.loc
            self._fScansDone.get(loc, {}).pop(self.fDerivedScanName, None)
            if notify and self.fLocCache.WantDerivedInfo(loc):
                self.NoteNeedsScan([(loc, info.key.scope_name, self.fDerivedScanName)])
            # Files that used ``loc`` are stale as after a whole-file change: the
            # whole-file scan that follows finds this scope unchanged.
            self._DependentsChanged(loc)
        return changed

    def RemoveScopeInfo(self, loc: Any, scope_name: str) -> bool:
        self.fPersistence.ReadIfStored(loc)
        infos = self._fInfos.get(loc)
        if not infos or scope_name not in infos:
            return False
        del infos[scope_name]
        self.fPersistence.ScopesChanged(loc)
        self._fDirty.add(loc)
        return True

    def ReplaceFileInfos(self, loc: Any, infos: dict[str, CScopeInfo], scan_name: str,
                         mtime: float | None) -> set[str]:
        """Replace every scope of ``loc`` by the result of a whole-file scan.

        Records the scan as done for ``mtime`` (any file time, before 1970 or
        in the future too; not when None or a marker such as the unsaved
        buffer's, ``location.IsFileTime``).  Returns the names of the scopes that changed, appeared
        or disappeared; files that depend on ``loc`` are reported as needing a
        secondary rescan when anything changed.
        """
        self.fPersistence.ReadIfStored(loc)
        old = self._fInfos.get(loc, {})
        changed = {name for name, info in infos.items() if not info.SameContent(old.get(name))}
        changed.update(set(old) - set(infos))
        self._fInfos[loc] = dict(infos)
        self.fPersistence.ScopesChanged(loc)
        done = self._fScansDone.setdefault(loc, {})
        if changed:
            done.pop(self.fDerivedScanName, None)
            gone = set(old) - set(infos)
            if gone:
                self.fPersistence.ReadSecondaryIfStored(loc)
                secondary = self._fSecondary.get(loc, {})
                for name in gone:
                    if secondary.pop(name, None) is not None:
                        self.fPersistence.SecondaryChanged(loc)
        if location.IsFileTime(mtime):
            done[scan_name] = mtime
        else:
            done.pop(scan_name, None)
        self._fDirty.add(loc)
        if changed:
            self._DependentsChanged(loc)
        return changed

    def _DependentsChanged(self, loc: Any) -> None:
        """``loc``'s information changed: the files whose secondary information used
        it stop counting as scanned by the secondary scan (see ``_DropSecondaryDone``) and are reported
        as needing a secondary rescan."""
        self.fChangeSerial += 1
        self._fChangedAt[loc] = self.fChangeSerial
        dependents = [d for d in self.GetDependents(loc) if d != loc]
        for dep in dependents:
            self._DropSecondaryDone(dep)
        triples = [(d, symbolinfo.kWildcardScope, self.fDerivedScanName)
                   for d in sorted(dependents) if self.fLocCache.WantDerivedInfo(d)]
        if triples:
            # The coordinator does not repeat a scan completed in the last few
            # seconds; this one is needed because what it used changed, so the
            # files' "completed" entries go (as an edit's rescan drops them).
            coord = getattr(singleton.GetSingletons().fAnalysisMgr, 'fScanCoordinator', None)
            recent = getattr(coord, '_fLastScanCompleted', None)
            if recent is not None:
                for t in triples:
                    recent.pop(t[0], None)
            self.NoteNeedsScan(triples)

    def _DropSecondaryDone(self, loc: Any) -> None:
        """The secondary information of ``loc`` is stale: it no longer counts as done,
        in memory and at the next write, so a run stopped before the rescan leaves
        it to be redone."""
        self.fPersistence.ReadIfStored(loc)
        done = self._fScansDone.get(loc)
        if done is not None and done.pop(self.fDerivedScanName, None) is not None:
            self._fDirty.add(loc)
            self._fStaleFirst.add(loc)

    def ChangedSince(self, locs: Iterable[Any], serial: int) -> bool:
        """Whether a whole-file scan changed any of ``locs`` after ``fChangeSerial``
        was ``serial`` (a secondary scan that used them is then out of date)."""
        return any(self._fChangedAt.get(loc, 0) > serial for loc in locs)

    def GetDependencies(self, loc: Any) -> set[Any]:
        """The files the secondary information of ``loc`` used."""
        self.fPersistence.ReadIfStored(loc)
        return set(self._fDepsOf.get(loc, ()))

    def ForgetFile(self, loc: Any) -> None:
        """Drop everything known about ``loc`` (the file is gone)."""
        if self._ScansOf(loc) or self._fInfos.get(loc):
            self._DependentsChanged(loc)  # what used it now finds it missing
        self._DropFromMemory(loc)
        self._fRefs[loc] = []   # (its stored references go at the next write)
        self._fStoredRefs.pop(loc.fUrl, None)
        self.fPersistence.Forget(loc)
        self.fParseTrees.Release(loc)
        self.fWalkedUses.Release(loc)
        self._fDirty.add(loc)

    def SetDerivedInfo(self, loc: Any, scope_name: str, derived: dict[str, str],
                       dependencies: Iterable[Any] = ()) -> None:
        self.fPersistence.ReadIfStored(loc)
        self.fPersistence.ReadSecondaryIfStored(loc)
        self._fSecondary.setdefault(loc, {})[scope_name] = dict(derived)
        self.fPersistence.SecondaryChanged(loc)
        deps = self._fDepsOf.setdefault(loc, set())
        loc = self._Intern(loc)
        dependents = self._fDependents
        for dep in dependencies:
            deps.add(dep)
            url = dep.fUrl
            users = dependents.get(url)
            if users is None:
                dependents[url] = loc
            elif isinstance(users, set):
                users.add(loc)
            elif users != loc:
                dependents[url] = {users, loc}
        self._fDirty.add(loc)

    def ResetDependencies(self, loc: Any) -> None:
        """The file's secondary information is being rebuilt from scratch: forget
        which files the old one used."""
        self.fPersistence.ReadIfStored(loc)
        self._fDepsOf[loc] = set()
        self._fDirty.add(loc)

    def _DependenciesStored(self, loc: Any, deps: Iterable[Any]) -> None:
        """The database holds now that ``loc`` used ``deps``: ``loc`` leaves
        their entries in ``_fDependents`` (``GetDependents`` finds it in the
        database's).  Kept for the whole run, they took about 0.8 KB a file."""
        dependents = self._fDependents
        for dep in deps:
            url = dep.fUrl
            users = dependents.get(url)
            if isinstance(users, set):
                users.discard(loc)
                if len(users) <= 1:
                    if users:
                        dependents[url] = users.pop()
                    else:
                        del dependents[url]
            elif users is not None and users == loc:
                del dependents[url]

    def GetDependents(self, loc: Any) -> set[Any]:
        """Files whose secondary information used ``loc`` (this session's and the
        database's)."""
        url = getattr(loc, 'fUrl', None)
        users = self._fDependents.get(url)
        result = set() if users is None else set(users) if isinstance(users, set) else {users}
        result.update(self._Loc(u) for u in self.fPersistence.StoredDependents(url))
        return result

    def RecordScanDone(self, loc: Any, scan_name: str, mtime: float | None) -> None:
        if location.IsFileTime(mtime):
            self.fPersistence.ReadIfStored(loc)
            self._fScansDone.setdefault(loc, {})[scan_name] = mtime
            self._fDirty.add(loc)

    def GetScanDoneTime(self, loc: Any, scan_name: str) -> float | None:
        return self._ScansOf(loc).get(scan_name)

    def NoteNeedsScan(self, triples: Iterable[tuple[Any, str, str]],
                      priority: int | None = None) -> None:
        """Report scans that other information now needs."""
        triples = list(triples)
        if triples:
            self.emit('needs-scan-added', self, triples, priority)

    def _Store(self, info: CScopeInfo) -> bool:
        loc = info.key.loc
        self.fPersistence.ReadIfStored(loc)
        infos = self._fInfos.setdefault(loc, {})
        old = infos.get(info.key.scope_name)
        infos[info.key.scope_name] = info
        self.fPersistence.ScopesChanged(loc)
        self._fDirty.add(loc)
        return not info.SameContent(old)


    # -- scan-time data ------------------------------------------------------------

    def CachedParse(self, loc: Any, text: str) -> tolerantparse.CParsedSource | None:
        """The cached parse of ``text`` for ``loc``, or None."""
        return self.fParseTrees.Cached(loc, text)

    def GetParsedSource(self, loc: Any, text: str, mtime: float,
                        parse_fn: Any) -> tolerantparse.CParsedSource:
        """The shared parse of ``text``; ``parse_fn(text)`` -> (tree, patched, failed)
        runs only when no parse of the same text is cached."""
        return self.fParseTrees.Get(loc, text, mtime, parse_fn)

    def WantsWalkedUses(self, loc: Any) -> bool:
        """Whether a whole-file primary scan of ``loc`` should walk its scopes'
        uses for the secondary scan to come (``KeepWalkedUses``)."""
        return self.fKeepWalkedUses and self.fLocCache.WantDerivedInfo(loc)

    def KeepWalkedUses(self, loc: Any, text: str, packed: bytes) -> None:
        self.fWalkedUses.Keep(loc, text, packed)

    def TakeWalkedUses(self, loc: Any, text: str) -> refscan.Walked | None:
        """What the primary scan of ``text`` walked (``refscan.WalkScope`` by
        scope, and the file's facts); None when it kept nothing for that text."""
        packed = self.fWalkedUses.Take(loc, text)
        return None if packed is None else refscan.UnpackWalked(packed)

    def FinishedWithScans(self, loc: Any, scope_name: str | None,
                          scan_name: str | None) -> None:
        """A scan completed: the parse of a file is released after its secondary scan."""
        self.fFinishedScanCount += 1
        self.fLastFinished = loc
        counts = self.fFinishedScans.get(scan_name)
        if counts is None:
            counts = self.fFinishedScans[scan_name] = [0, 0]
        counts[scope_name != symbolinfo.kWildcardScope] += 1
        if scan_name == self.fDerivedScanName and scope_name == symbolinfo.kWildcardScope:
            self.fParseTrees.Release(loc)
        self.emit('scans-finished', self, loc, scope_name, scan_name)

    def Trim(self) -> None:
        self.fParseTrees.Trim()

    def Clear(self) -> None:
        """Forget everything in memory; what the database holds stays readable."""
        for table in (self._fInfos, self._fSecondary, self._fScansDone, self._fDependents,
                      self._fDepsOf, self._fRefs, self._fStoredRefs):
            table.clear()
        self._fDirty.clear()
        self._fStaleFirst.clear()
        self.fParseTrees.Clear()
        self.fWalkedUses.Clear()
        self.fPersistence.Clear()

    def _Intern(self, loc: Any) -> Any:
        return self._fLocs.setdefault(loc.fUrl, loc)

    def _Loc(self, url: str) -> Any:
        loc = self._fLocs.get(url)
        if loc is None:
            loc = self._fLocs[url] = location.CreateFromName(url)
        return loc

    def _DropFromMemory(self, loc: Any) -> None:
        """Forget the tables' entries of ``loc`` (the database may still have them)."""
        for table in (self._fInfos, self._fSecondary, self._fScansDone, self._fDepsOf,
                      self._fRefs):
            table.pop(loc, None)

    # -- the database (see infopersist) -------------------------------------------------

    def WriteToDatabase(self, limit: int | None = None) -> int | None:
        """Write the files changed since the last write (at most ``limit`` of
        them), in one transaction; returns how many, or None when no database is
        configured or the write failed.

        A failed write leaves the database as it was and the files still to be
        written; the reason is kept in ``fDatabaseError`` (the caller of this, the
        scan coordinator, does not look at results, so it is not raised)."""
        return self.fPersistence.Write(limit)

    def LoadFromDatabase(self, compact: bool = False) -> int:
        """Read the database's index of files (which scans are done for which
        modification time); each file's scopes are read when first asked for.
        Returns the number of files with recorded scans (``compact``: of files).
        In-memory information of a file wins over the database's.  Raises
        ``infodb.CDatabaseError`` when the database cannot be used.  ``compact``:
        a few bytes a file, its row read when the file is asked about, for a
        cache that looks files up and writes nothing (``storedindex``)."""
        self._fStoredRefs.clear()
        return self.fPersistence.LoadFromDatabase(compact)

    def OpenDatabase(self, lock: str | None = None, check: bool = False) -> None:
        """Open the database (creating it when missing); ``lock`` and ``check`` as
        for ``infodb.CInfoDatabase.Open``.  Raises ``infodb.CDatabaseError``."""
        self.fPersistence.OpenDatabase(lock, check)

    def RebuildDatabase(self) -> None:
        """The database was found damaged: move it aside and start a new one
        (before anything was read from it)."""
        self.fPersistence.RebuildDatabase()

    def DatabaseMovedTo(self) -> str | None:
        """Where a damaged database was moved to (None when it was not)."""
        return self.fPersistence.DatabaseMovedTo()

    def IsDatabaseDamaged(self) -> bool:
        """Whether the database opened read-only was found damaged (and is read
        as empty, since it cannot be moved aside)."""
        return self.fPersistence.IsDatabaseDamaged()

    def DatabaseCheckSeconds(self) -> float:
        """What the integrity check on open took."""
        return self.fPersistence.DatabaseCheckSeconds()

    def DatabaseCheckSkipped(self) -> bool:
        """Whether that check was not needed: the file is as a clean close left it."""
        return self.fPersistence.DatabaseCheckSkipped()

    def IsDatabaseReadOnly(self) -> bool:
        """Whether nothing is written by this process: another one holds the
        database's writer lock, or it was opened read-only."""
        return self.fPersistence.IsDatabaseReadOnly()

    def DatabaseWasRebuilt(self) -> bool:
        """Whether the database on disk was of another format and was emptied."""
        return self.fPersistence.DatabaseWasRebuilt()

    def GetDatabaseStats(self) -> dict[str, int] | None:
        """Files and scopes in the database and its size in bytes (None without one)."""
        return self.fPersistence.GetDatabaseStats()

    def StartCheckpoints(self, seconds: float = infopersist.kCheckpointSeconds) -> None:
        """Write what changed every ``seconds`` while the main loop runs (see
        ``infopersist``)."""
        self.fPersistence.StartCheckpoints(seconds)

    def StopCheckpoints(self) -> None:
        self.fPersistence.StopCheckpoints()

    def SetMemoryBudget(self, nbytes: int) -> None:
        """Keep the information of written files in about ``nbytes`` (estimated)."""
        self.fPersistence.SetMemoryBudget(nbytes)
