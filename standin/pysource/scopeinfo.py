"""The information cache: scope information of scanned files, in memory and on disk.

Design note
-----------
``CInfoCache`` holds, per location:

- ``_fInfos[loc][scope_name]``: the ``CScopeInfo`` built by the primary scan of
  that scope (names mapped to equivalents, see ``symbolinfo``);
- ``_fDerived[loc][scope_name]``: the derived information of the secondary scan
  (name -> description of what it resolves to);
- ``_fScansDone[loc][scan_name]``: the file modification time for which that scan
  covered the whole file.  ``GetScansDoneForMultipleFiles`` answers with the scan
  names whose recorded time equals the time asked about, so a changed file counts
  as not scanned;
- ``_fDependents[url]``: files whose derived information used ``url`` (and
  ``_fDepsOf[loc]``, the other way round); when a whole-file save or one
  scope's scan changes ``loc`` they are reported as needing a derived rescan,
  and their derived scan stops counting as done (in memory and so at the next write: a run stopped before
  the rescan leaves it to the next run).  A dependency may be a file not
  scanned yet or one that does not exist (see ``inferencer``), so the result
  is the same whatever was scanned first.

Every change marks the location dirty; ``WriteToDatabase`` writes dirty files to
a sqlite database (``infodb``) in one transaction.  While the application runs,
``StartCheckpoints`` makes that write happen every ``kCheckpointSeconds`` too
(a main-loop timeout between two slices), so a process killed at any moment
loses at most that interval's scans.  A file is written whole or not at all,
with the scans recorded for it, so what a checkpoint leaves is a state the next
run can go on from: a scan not recorded is done again.

A database error is sticky (``fDatabaseFailure``): once a read finds the file
damaged or a write fails, nothing more is written, reads answer as if nothing
were stored, and the tools stop the run (the last checkpoint stays as it was).

``LoadFromDatabase`` reads only the database's index of files: which scans are
done for which modification time, which is all a session needs to skip
unchanged files.  A stored file's scopes, derived information and dependencies are read when the file is first
asked about or changed (``_Read``; ``_fUnread`` holds the URLs not read yet),
and the whole-file check's ``GetAllImports`` answers unread files from the
database's import index.  Every answer is the same as if everything had been
read at start.

Once written, a file keeps in memory only its module scope (``_fPartial``): that
is what other files' derived scans look up.  Its other scopes, derived
information, dependencies and scans done are in the database (the scans also in
the index), and any other question or change reads the file back whole first.
Read-back files are kept within a memory budget (``SetMemoryBudget``), least
recently used first out.  The second write of a file, after its derived scan,
writes only what changed (``infodb.kKeep`` for the rest).

Parse trees of files being scanned are shared between scanners through
``GetParsedSource`` (an LRU of ``kMaxParseTrees``); ``FinishedWithScans`` and
``Trim`` release them.

The cache emits "needs-scan-added" (cache, list of (loc, scope, scan name),
priority or None) when stored information makes other information stale.
"""
from __future__ import annotations

import collections
import json
import os
import sys
import time
from collections.abc import Iterable
from typing import Any, NamedTuple

import singleton
from guiutils import ostrelgtk
from ostrelbase import destroyable, location

from pysource import infodb, symbolinfo

kMaxParseTrees = 4
# ... and of at most this much source text, the newest apart: a tree takes tens
# of times its text (16 trees kept took 36 MB on the standard library).
kMaxParseTreeChars = 256 * 1024
kCheckpointSeconds = 2.0
kCheckpointChunkSeconds = 0.025
kDefaultMemoryBudget = 32 * 1024 * 1024
# What the objects of scope information take in memory (see EstimateBytes):
# bytes per scope, per name and per character of names, values and definitions
# (fitted with tracemalloc on the standard library's 74,000 scopes, within 2%
# for small and large files alike).
kBytesPerScope = 240
kBytesPerName = 72
kBytesPerChar = 0.6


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

    Derived information is wanted for files under the project directories (for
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


class CParsedSource(NamedTuple):
    """A parse shared by the scanners of one file."""

    text: str
    mtime: float
    tree: Any
    patched_lines: frozenset[int]
    parse_failed: bool


class CInfoCache(destroyable.CDestroyable):
    """Scope information of scanned files; see the module note.

    Signals: "needs-scan-added" (see the module note); "scans-finished"
    (cache, loc, scope, scan name) after a scan of a file completed."""

    kSignals = ('needs-scan-added', 'scans-finished')

    def __init__(self, primary_scan_name: str, derived_scan_name: str,
                 db_path: str | None = None, loc_cache: CLocCache | None = None) -> None:
        super().__init__(self.kSignals)
        self.fPrimaryScanName = primary_scan_name
        self.fDerivedScanName = derived_scan_name
        self.fDatabasePath = db_path
        self.fLocCache = loc_cache if loc_cache is not None else CLocCache()
        self._fInfos: dict[Any, dict[str, CScopeInfo]] = {}
        self._fDerived: dict[Any, dict[str, dict[str, str]]] = {}
        self._fScansDone: dict[Any, dict[str, float]] = {}
        # URL of a file used -> the file that used it, or a set of them (most files
        # are used by one or two: a set each took 24 MB on a 20,000-file tree).
        self._fDependents: dict[str, Any] = {}
        self._fDepsOf: dict[Any, set[Any]] = {}
        self._fDirty: set[Any] = set()
        # Dirty files whose derived scan stopped counting as done because a file
        # they used changed: a chunked write takes them first (see WriteToDatabase).
        self._fStaleFirst: set[Any] = set()
        self._fParseTrees: collections.OrderedDict[Any, CParsedSource] = \
            collections.OrderedDict()
        self.fFinishedScanCount = 0
        # scan name -> [whole-file scans, single-scope scans] completed
        self.fFinishedScans: dict[str, list[int]] = {}
        self.fLastFinished: Any = None
        # The database side (see infodb): the stored files' index by URL, the URLs
        # whose contents are not read yet, and who depends on whom (built on use).
        self._fDatabase: infodb.CInfoDatabase | None = None
        self._fStored: dict[str, tuple[int, dict[str, float], int]] = {}
        self._fIds: dict[str, int] = {}
        self._fUnread: set[str] = set()
        self._fStoredDependents: dict[str, set[str]] | None = None
        self._fUrlsById: dict[int, str] | None = None
        self.fDatabaseError: str | None = None
        # The first database error of the session (sticky, see the module note)
        # and whether it was damage (the file is then moved aside at the end).
        self.fDatabaseFailure: str | None = None
        self.fDatabaseDamaged = False
        self.fDatabaseMovedTo: str | None = None
        self.fLastWriteCount = 0
        self.fCheckpoints = 0
        self.fCheckpointSeconds = 0.0
        self.fCheckpointMaxSeconds = 0.0
        self._fCheckpointId: Any = None
        self._fChunkId: Any = None
        # Files whose information is in memory and written, least recent first,
        # with their estimated size (see SetMemoryBudget).
        self._fLoaded: collections.OrderedDict[Any, int] = collections.OrderedDict()
        self._fLoadedBytes = 0
        # Which parts of a file in memory are the database's too (see _WriteFiles):
        # its scopes, its derived information, and the files whose derived
        # information is in the database only (not read, or dropped once written).
        self._fScopesClean: set[Any] = set()
        self._fDerivedClean: set[Any] = set()
        self._fDerivedOnDisk: set[Any] = set()
        # Written files of which only the module scope is in memory (what other
        # files' derived scans look up); the rest is read back when asked for.
        self._fPartial: set[Any] = set()
        # One location object per URL for the files that depend on others (held
        # the whole run): the database hands out new ones each time.
        self._fLocs: dict[str, Any] = {}
        self.fMemoryBudget = kDefaultMemoryBudget
        self.fEvictions = 0
        self.fReads = 0  # files read back from the database (whole or module scope)
        self.fPeakLoadedBytes = 0
        # What writing costs per unit of ``_WriteCost``, measured as it goes.
        self._fSecondsPerUnit = 0.00005
        # Whole-file changes this session: a serial, and the serial of each file's
        # last change (see ChangedSince).
        self.fChangeSerial = 0
        self._fChangedAt: dict[Any, int] = {}

    def _destroy_impl(self) -> None:
        self.StopCheckpoints()
        if self._fDatabase is not None:
            self._fDatabase.Close()
            if self.fDatabaseDamaged and self._fDatabase.fLockMode != infodb.kReadOnly:
                # Found damaged while in use: the next session starts a new one.
                try:
                    self.fDatabaseMovedTo = self._fDatabase.MoveAside()
                except OSError:
                    pass
            self._fDatabase = None

    # -- reading -----------------------------------------------------------------

    def GetScopeInfo(self, loc: Any, scope_name: str) -> CScopeInfo | None:
        infos = self._fInfos.get(loc)
        if infos is None:
            if not self._fUnread or getattr(loc, 'fUrl', None) not in self._fUnread:
                return None
            infos = self._Read(loc, scope_name == symbolinfo.kModuleScope)
        elif scope_name != symbolinfo.kModuleScope and loc in self._fPartial:
            infos = self._Read(loc)
        return infos.get(scope_name)

    def GetScopeInfos(self, loc: Any) -> dict[str, CScopeInfo]:
        """A copy of every scope's information of ``loc``."""
        self._ReadIfStored(loc)
        return dict(self._fInfos.get(loc, {}))

    def GetScopeCount(self, loc: Any) -> int:
        """How many scopes ``loc`` has (without reading them from the database)."""
        infos = self._fInfos.get(loc)
        if infos is not None and loc not in self._fPartial:
            return len(infos)
        stored = self._fStored.get(getattr(loc, 'fUrl', None))
        return stored[2] if stored is not None else 0

    def GetDerivedInfo(self, loc: Any, scope_name: str) -> dict[str, str] | None:
        self._ReadIfStored(loc)
        self._ReadDerivedIfStored(loc)
        return self._fDerived.get(loc, {}).get(scope_name)

    def GetKnownLocations(self) -> list[Any]:
        """Files with scope information, in memory or in the database."""
        known = list(self._fInfos)
        seen = {loc.fUrl for loc in known}
        known.extend(self._Loc(url) for url, (_id, _s, n) in self._fStored.items()
                     if n and url not in seen and url in self._fUnread)
        return known

    def ReadStoredDefsTables(self, prefix: str = '') -> dict[str, dict[str, Any]]:
        """URL -> definitions table (``DefsTable``) of the files whose URL starts
        with ``prefix`` and whose stored scopes nothing in memory has replaced
        yet; files stored without one are left out."""
        if not self._fUnread:
            return {}
        urls = self._UrlsById()
        found = {}
        for fid, blob in self._Guarded(self._Db().ReadDefsTables, []):
            url = urls.get(fid)
            if url is not None and url.startswith(prefix) and url in self._fUnread:
                found[url] = infodb.Unpack(blob)
        return found

    def GetKnownUrls(self) -> list[str]:
        """The URLs of ``GetKnownLocations`` (no location made for each)."""
        known = [loc.fUrl for loc in self._fInfos]
        seen = set(known)
        known.extend(url for url, (_id, _s, n) in self._fStored.items()
                     if n and url not in seen and url in self._fUnread)
        return known

    def GetAllImports(self, loc_list: Iterable[Any]) -> list[tuple[Any, str, bytes]]:
        """(loc, scope name, import equivalent) for every import recorded in the files.

        Files not read from the database yet answer from its import index, so a
        whole-file check of unchanged files reads nothing else."""
        loc_list = list(loc_list)
        unread = {}
        if self._fUnread or self._fPartial:
            unread = {loc.fUrl: self._fStored[loc.fUrl][0] for loc in loc_list
                      if loc in self._fPartial or (loc not in self._fInfos and getattr(
                          loc, 'fUrl', None) in self._fUnread)}
        stored = self._Guarded(self._Db().ReadImports, {}, list(unread.values())) \
            if unread else {}
        result = []
        for loc in loc_list:
            fid = unread.get(getattr(loc, 'fUrl', None))
            if fid is not None:
                for scope_name, eq in stored.get(fid, ()):
                    result.append((loc, scope_name, eq.encode('utf-8', 'surrogateescape')))
            else:
                result.extend(self._Imports(loc, self._fInfos.get(loc, {})))
        return result

    @staticmethod
    def _Imports(loc: Any, infos: dict[str, CScopeInfo]) -> list[tuple[Any, str, bytes]]:
        result = []
        prefixes = (symbolinfo.kImportPrefix, symbolinfo.kFromImportPrefix)
        for scope_name, info in infos.items():
            for value in info.type_equivs.values():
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
            stored = self._fStored.get(getattr(loc, 'fUrl', None))
            if stored is None or stored[1] is None:
                return {}
            return stored[1]
        return done

    def GetDiskMTime(self, loc: Any) -> float:
        """The file's modification time on disk; 0.0 when it does not exist."""
        return float(loc.GetMTime())

    # -- storing -----------------------------------------------------------------

    def AddScopeInfo(self, info: CScopeInfo) -> bool:
        """Store information built without scanning; returns whether it changed."""
        return self._Store(info)

    def StoreScopeInfo(self, info: CScopeInfo, notify: bool = True) -> bool:
        """Store one scope's primary information.

        When it changed, the file's derived scan is no longer current; with
        ``notify`` the derived rescan of the scope is reported through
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
        self._ReadIfStored(loc)
        infos = self._fInfos.get(loc)
        if not infos or scope_name not in infos:
            return False
        del infos[scope_name]
        self._fScopesClean.discard(loc)
        self._fDirty.add(loc)
        return True

    def ReplaceFileInfos(self, loc: Any, infos: dict[str, CScopeInfo], scan_name: str,
                         mtime: float | None) -> set[str]:
        """Replace every scope of ``loc`` by the result of a whole-file scan.

        Records the scan as done for ``mtime`` (not when None: the source was an
        unsaved buffer).  Returns the names of the scopes that changed, appeared
        or disappeared; files that depend on ``loc`` are reported as needing a
        derived rescan when anything changed.
        """
        self._ReadIfStored(loc)
        old = self._fInfos.get(loc, {})
        changed = {name for name, info in infos.items() if not info.SameContent(old.get(name))}
        changed.update(set(old) - set(infos))
        self._fInfos[loc] = dict(infos)
        self._fScopesClean.discard(loc)
        done = self._fScansDone.setdefault(loc, {})
        if changed:
            done.pop(self.fDerivedScanName, None)
            gone = set(old) - set(infos)
            if gone:
                self._ReadDerivedIfStored(loc)
                derived = self._fDerived.get(loc, {})
                for name in gone:
                    if derived.pop(name, None) is not None:
                        self._fDerivedClean.discard(loc)
        if mtime is not None and mtime > 0:
            done[scan_name] = mtime
        else:
            done.pop(scan_name, None)
        self._fDirty.add(loc)
        if changed:
            self._DependentsChanged(loc)
        return changed

    def _DependentsChanged(self, loc: Any) -> None:
        """``loc``'s information changed: the files whose derived information used
        it stop counting as derived (see ``_DropDerivedDone``) and are reported
        as needing a derived rescan."""
        self.fChangeSerial += 1
        self._fChangedAt[loc] = self.fChangeSerial
        dependents = [d for d in self.GetDependents(loc) if d != loc]
        for dep in dependents:
            self._DropDerivedDone(dep)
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

    def _DropDerivedDone(self, loc: Any) -> None:
        """The derived information of ``loc`` is stale: it no longer counts as done,
        in memory and at the next write, so a run stopped before the rescan leaves
        it to be redone."""
        self._ReadIfStored(loc)
        done = self._fScansDone.get(loc)
        if done is not None and done.pop(self.fDerivedScanName, None) is not None:
            self._fDirty.add(loc)
            self._fStaleFirst.add(loc)

    def ChangedSince(self, locs: Iterable[Any], serial: int) -> bool:
        """Whether a whole-file scan changed any of ``locs`` after ``fChangeSerial``
        was ``serial`` (a derived scan that used them is then out of date)."""
        return any(self._fChangedAt.get(loc, 0) > serial for loc in locs)

    def GetDependencies(self, loc: Any) -> set[Any]:
        """The files the derived information of ``loc`` used."""
        self._ReadIfStored(loc)
        return set(self._fDepsOf.get(loc, ()))

    def ForgetFile(self, loc: Any) -> None:
        """Drop everything known about ``loc`` (the file is gone)."""
        if self._ScansOf(loc) or self._fInfos.get(loc):
            self._DependentsChanged(loc)  # what used it now finds it missing
        self._ForgetInMemory(loc)
        self._fUnread.discard(getattr(loc, 'fUrl', None))
        self._fParseTrees.pop(loc, None)
        self._fLoadedBytes -= self._fLoaded.pop(loc, 0)
        self._fDirty.add(loc)

    def SetDerivedInfo(self, loc: Any, scope_name: str, derived: dict[str, str],
                       dependencies: Iterable[Any] = ()) -> None:
        self._ReadIfStored(loc)
        self._ReadDerivedIfStored(loc)
        self._fDerived.setdefault(loc, {})[scope_name] = dict(derived)
        self._fDerivedClean.discard(loc)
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
        """The file's derived information is being rebuilt from scratch: forget
        which files the old one used."""
        self._ReadIfStored(loc)
        self._fDepsOf[loc] = set()
        self._fDirty.add(loc)

    def GetDependents(self, loc: Any) -> set[Any]:
        """Files whose derived information used ``loc`` (this session's and the
        database's)."""
        url = getattr(loc, 'fUrl', None)
        users = self._fDependents.get(url)
        result = set() if users is None else set(users) if isinstance(users, set) else {users}
        if self._fDatabase is not None and url in self._fIds:
            if self._fStoredDependents is None:
                self._fStoredDependents = self._ReadStoredDependents()
            result.update(self._Loc(u)
                          for u in self._fStoredDependents.get(url, ()))
        return result

    def _UrlsById(self) -> dict[int, str]:
        if self._fUrlsById is None:
            self._fUrlsById = {fid: url for url, fid in self._fIds.items()}
        return self._fUrlsById

    def _ReadStoredDependents(self) -> dict[str, set[str]]:
        urls = self._UrlsById()
        reverse: dict[str, set[str]] = collections.defaultdict(set)
        for fid, deps in self._Guarded(self._Db().ReadAllDeps, []):
            url = urls.get(fid)
            if url is None:
                continue
            for dep in deps:
                dep_url = urls.get(dep)
                if dep_url is not None:
                    reverse[dep_url].add(url)
        return reverse

    def RecordScanDone(self, loc: Any, scan_name: str, mtime: float | None) -> None:
        if mtime is not None and mtime > 0:
            self._ReadIfStored(loc)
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
        self._ReadIfStored(loc)
        infos = self._fInfos.setdefault(loc, {})
        old = infos.get(info.key.scope_name)
        infos[info.key.scope_name] = info
        self._fScopesClean.discard(loc)
        self._fDirty.add(loc)
        return not info.SameContent(old)

    # -- scan-time data ------------------------------------------------------------

    def CachedParse(self, loc: Any, text: str) -> CParsedSource | None:
        """The cached parse of ``text`` for ``loc``, or None."""
        cached = self._fParseTrees.get(loc)
        if cached is None or cached.text != text:
            return None
        self._fParseTrees.move_to_end(loc)
        return cached

    def GetParsedSource(self, loc: Any, text: str, mtime: float,
                        parse_fn: Any) -> CParsedSource:
        """The shared parse of ``text``; ``parse_fn(text)`` -> (tree, patched, failed)
        runs only when no parse of the same text is cached."""
        cached = self.CachedParse(loc, text)
        if cached is not None:
            return cached
        tree, patched, failed = parse_fn(text)
        parsed = CParsedSource(text, mtime, tree, frozenset(patched), failed)
        self._fParseTrees[loc] = parsed
        self.Trim()
        return parsed

    def FinishedWithScans(self, loc: Any, scope_name: str | None,
                          scan_name: str | None) -> None:
        """A scan completed: the parse of a file is released after its derived scan."""
        self.fFinishedScanCount += 1
        self.fLastFinished = loc
        counts = self.fFinishedScans.get(scan_name)
        if counts is None:
            counts = self.fFinishedScans[scan_name] = [0, 0]
        counts[scope_name != symbolinfo.kWildcardScope] += 1
        if scan_name == self.fDerivedScanName and scope_name == symbolinfo.kWildcardScope:
            self._fParseTrees.pop(loc, None)
        self.emit('scans-finished', self, loc, scope_name, scan_name)

    def Trim(self) -> None:
        trees = self._fParseTrees
        while len(trees) > kMaxParseTrees or (
                len(trees) > 1 and sum(len(p.text) for p in trees.values()) > kMaxParseTreeChars):
            trees.popitem(last=False)

    def Clear(self) -> None:
        """Forget everything in memory; what the database holds stays readable."""
        for table in (self._fInfos, self._fDerived, self._fScansDone, self._fDependents,
                      self._fDepsOf, self._fParseTrees):
            table.clear()
        for table in (self._fDirty, self._fStaleFirst, self._fScopesClean,
                      self._fDerivedClean, self._fDerivedOnDisk, self._fPartial):
            table.clear()
        self._fLoaded.clear()
        self._fLoadedBytes = 0
        self._fUnread = {url for url, (_id, _s, n) in self._fStored.items()}

    # -- database --------------------------------------------------------------------

    def _Db(self) -> infodb.CInfoDatabase:
        if self._fDatabase is None:
            self.OpenDatabase()
        assert self._fDatabase is not None
        return self._fDatabase

    def OpenDatabase(self, lock: str | None = None, check: bool = False) -> None:
        """Open the database (creating it when missing); ``lock`` and ``check`` as
        for ``infodb.CInfoDatabase.Open``.  Raises ``infodb.CDatabaseError``."""
        assert self.fDatabasePath
        if self._fDatabase is not None:
            return
        db = infodb.CInfoDatabase(self.fDatabasePath)
        db.Open(lock, check)
        self._fDatabase = db

    def RebuildDatabase(self) -> None:
        """The database was found damaged: move it aside and start a new one
        (before anything was read from it)."""
        db = self._Db()
        if db.fLockMode == infodb.kReadOnly:
            db.fDamaged = db.fEmpty = True  # not ours to move: read as empty
            return
        lock = db.fLockMode
        db.Close()
        db.MoveAside()
        db.Open(lock)

    def DatabaseMovedTo(self) -> str | None:
        """Where a damaged database was moved to (None when it was not)."""
        if self._fDatabase is not None and self._fDatabase.fMovedTo:
            return self._fDatabase.fMovedTo
        return self.fDatabaseMovedTo

    def IsDatabaseDamaged(self) -> bool:
        """Whether the database opened read-only was found damaged (and is read
        as empty, since it cannot be moved aside)."""
        return self._fDatabase is not None and self._fDatabase.fDamaged

    def DatabaseCheckSeconds(self) -> float:
        """What the integrity check on open took."""
        return self._fDatabase.fQuickCheckSeconds if self._fDatabase is not None else 0.0

    def IsDatabaseReadOnly(self) -> bool:
        """Whether nothing is written by this process: another one holds the
        database's writer lock, or it was opened read-only."""
        return self._fDatabase is not None and self._fDatabase.fReadOnly

    def _Guarded(self, read: Any, empty: Any, *args: Any) -> Any:
        """A read whose failure stops the use of the database rather than the
        caller (see the module note)."""
        if self.fDatabaseFailure is not None:
            return empty
        try:
            return read(*args)
        except infodb.CDatabaseError as exc:
            self._NoteFailure(exc)
            return empty

    def _NoteFailure(self, exc: infodb.CDatabaseError) -> None:
        if self.fDatabaseFailure is None:
            self.fDatabaseFailure = str(exc)
            self.fDatabaseDamaged = isinstance(exc, infodb.CDatabaseDamaged)
        self.fDatabaseError = str(exc)
        self.StopCheckpoints()

    def StartCheckpoints(self, seconds: float = kCheckpointSeconds) -> None:
        """Write what changed every ``seconds`` while the main loop runs.

        A checkpoint packs and commits the changed files in chunks of about
        ``kCheckpointChunkSeconds`` each, one chunk per main-loop callback (an
        idle ahead of the scans' until the backlog is written), so that it never
        holds up the loop for longer than one scan slice does."""
        if self._fCheckpointId is None and self.fDatabasePath:
            self._fCheckpointId = ostrelgtk.timeout_add_while_alive(
                seconds * 1000.0, self._CB_Checkpoint, self)

    def StopCheckpoints(self) -> None:
        if self._fCheckpointId is not None:
            ostrelgtk.timeout_remove(self._fCheckpointId)
            self._fCheckpointId = None
        if self._fChunkId is not None:
            ostrelgtk.idle_remove(self._fChunkId)
            self._fChunkId = None

    def _CB_Checkpoint(self) -> bool:
        if self.fDatabaseFailure is not None:
            self._fCheckpointId = None
            return False
        self._StartChunks()
        if self.fDatabaseFailure is not None:
            self._fCheckpointId = None
            return False
        self.fCheckpoints += 1
        return True

    def _StartChunks(self) -> None:
        """Write a chunk of the changed files now and the rest a chunk per
        main-loop callback (unless such writing is under way)."""
        if self._fDirty and self._fChunkId is None and self._WriteChunk():
            self._fChunkId = ostrelgtk.idle_add_while_alive(
                self._CB_CheckpointChunk, self, priority=ostrelgtk.PRIORITY_HIGH_IDLE)

    def _CB_CheckpointChunk(self) -> bool:
        more = self.fDatabaseFailure is None and self._WriteChunk()
        if not more:
            self._fChunkId = None
        return more

    def _WriteChunk(self) -> bool:
        """Write one chunk of the changed files; returns whether more are left."""
        # As many files as fit in the chunk's time by what they hold (at least one).
        allowed = kCheckpointChunkSeconds / self._fSecondsPerUnit
        limit = cost = 0
        for loc in self._WriteOrder():
            unit = self._WriteCost(loc)
            if limit and cost + unit > allowed:
                break
            limit += 1
            cost += unit
        started = time.perf_counter()
        written = self.WriteToDatabase(limit)
        spent = time.perf_counter() - started
        self.fCheckpointSeconds += spent
        self.fCheckpointMaxSeconds = max(self.fCheckpointMaxSeconds, spent)
        if written:
            self._fSecondsPerUnit = 0.5 * self._fSecondsPerUnit + 0.5 * spent / max(cost, 1)
        return bool(written) and len(self._fDirty) > 0 and written >= limit

    def _WriteCost(self, loc: Any) -> int:
        """What writing ``loc`` costs, about: its scopes and derived entries that
        are to be packed, and a file's own share."""
        cost = 8
        if loc not in self._fScopesClean:
            cost += len(self._fInfos.get(loc, ()))
        if loc not in self._fDerivedOnDisk and loc not in self._fDerivedClean:
            cost += len(self._fDerived.get(loc, ()))
        return cost

    def _WriteOrder(self) -> list[Any]:
        """The changed files in the order a write takes them: a file made stale
        by another's change is never committed after that change (the change
        would then be stored, and the next run would not see it again to redo
        the stale file)."""
        first = [loc for loc in self._fStaleFirst if loc in self._fDirty]
        return first + [loc for loc in self._fDirty if loc not in self._fStaleFirst]

    def LoadFromDatabase(self) -> int:
        """Read the database's index of files (which scans are done for which
        modification time); each file's scopes are read when first asked for.
        Returns the number of files with recorded scans.  In-memory information of
        a file wins over the database's.  Raises ``infodb.CDatabaseError`` when the
        database cannot be used."""
        if not self.fDatabasePath or not os.path.exists(self.fDatabasePath):
            return 0
        index = self._Db().LoadIndex()
        self._fStored = index
        self._fIds = {url: entry[0] for url, entry in index.items()}
        in_memory = {loc.fUrl for loc in (*self._fInfos, *self._fScansDone)}
        self._fUnread = {url for url in index if url not in in_memory}
        self._fStoredDependents = None
        self._fUrlsById = None
        return sum(1 for url in self._fUnread if index[url][1])

    def _ReadIfStored(self, loc: Any) -> None:
        if (self._fUnread and getattr(loc, 'fUrl', None) in self._fUnread) or \
                loc in self._fPartial:
            self._Read(loc)

    def _ReadDerivedIfStored(self, loc: Any) -> None:
        """Bring the derived information of ``loc`` back from the database when
        only the database has it."""
        if loc not in self._fDerivedOnDisk:
            return
        self._fDerivedOnDisk.discard(loc)
        stored = self._fStored.get(loc.fUrl)
        derived = self._Guarded(self._Db().ReadDerived, {}, stored[0]) if stored else {}
        if derived:
            self._fDerived[loc] = derived
        self._fDerivedClean.add(loc)

    def _Intern(self, loc: Any) -> Any:
        return self._fLocs.setdefault(loc.fUrl, loc)

    def _Loc(self, url: str) -> Any:
        loc = self._fLocs.get(url)
        if loc is None:
            loc = self._fLocs[url] = location.CreateFromName(url)
        return loc

    def _ForgetInMemory(self, loc: Any) -> None:
        for table in (self._fInfos, self._fDerived, self._fScansDone, self._fDepsOf):
            table.pop(loc, None)
        for table in (self._fScopesClean, self._fDerivedClean, self._fDerivedOnDisk,
                      self._fPartial):
            table.discard(loc)

    def _Read(self, loc: Any, module_only: bool = False) -> dict[str, CScopeInfo]:
        """Bring one stored file into memory (its scopes, or with ``module_only``
        only its module scope, and its scans done and dependencies).  The
        derived information is read only when asked for: another file's derived
        scan, the usual reason to read this one, needs only its module scope."""
        url = loc.fUrl
        self.fReads += 1
        self._fUnread.discard(url)
        fid, scans, _n = self._fStored[url]
        data, dep_ids = self._Guarded(self._Db().ReadData, (None, []), fid, False)
        if data and module_only:
            data = {'t': data['t'], 's': [rec for rec in data['s']
                                          if rec[0] == symbolinfo.kModuleScope]}
        infos = DecodeFileData(loc, data, self.fPrimaryScanName)[0] if data else {}
        self._fScopesClean.add(loc)
        self._fDerivedOnDisk.add(loc)
        if module_only:
            self._fPartial.add(loc)
        else:
            self._fPartial.discard(loc)
        if dep_ids:
            urls = self._UrlsById()
            self._fDepsOf.setdefault(loc, set()).update(
                location.CreateFromName(urls[i]) for i in dep_ids if i in urls)
        if scans:
            self._fScansDone[loc] = dict(scans)
        if infos:
            self._fInfos[loc] = infos
        self._NoteLoaded(loc, EstimateBytes(infos))
        infos = self._fInfos.get(loc, {})
        if self._fLoadedBytes > self.fMemoryBudget:
            self._EvictWritten()
        return infos

    def WriteToDatabase(self, limit: int | None = None) -> int | None:
        """Write the files changed since the last write (at most ``limit`` of
        them), in one transaction; returns how many, or None when no database is
        configured or the write failed.

        A failed write leaves the database as it was and the files still to be
        written; the reason is kept in ``fDatabaseError`` (the caller of this, the
        scan coordinator, does not look at results, so it is not raised)."""
        if not self.fDatabasePath or self.fDatabaseFailure is not None:
            return None
        if limit is None and ostrelgtk.dispatching():
            # Asked by a main-loop callback (the scan coordinator's, when its
            # queues run dry): written as a checkpoint is, a chunk per callback,
            # so that the loop is never held up by the write.  (Outside the loop,
            # at the end of a run, everything is written at once.)
            before = len(self._fDirty)
            self._StartChunks()
            return None if self.fDatabaseFailure is not None else before - len(self._fDirty)
        dirty = list(self._fDirty) if limit is None else self._WriteOrder()[:limit]
        if not dirty or self.IsDatabaseReadOnly():
            return 0
        try:
            self._WriteFiles(dirty)
        except infodb.CDatabaseError as exc:
            self._NoteFailure(exc)
            return None
        self.fDatabaseError = None
        self._fDirty.difference_update(dirty)
        self._fStaleFirst.difference_update(dirty)
        self.fLastWriteCount = len(dirty)
        return len(dirty)

    def _WriteFiles(self, dirty: list[Any]) -> None:
        db = self._Db()
        rows = []
        deleted = []
        emptied: list[str] = []
        needed: list[str] = []
        for loc in dirty:
            url = loc.fUrl
            infos = self._fInfos.get(loc, {})
            scans = self._fScansDone.get(loc, {})
            derived = self._fDerived.get(loc, {})
            if not infos and not scans and not derived:
                if url in self._fIds:
                    if self.GetDependents(loc):
                        # Gone, but others depend on it (on its absence now): keep
                        # its id, as a dependency that was never scanned has one.
                        emptied.append(url)
                    else:
                        deleted.append(self._fIds[url])
                continue
            needed.append(url)
            deps = self._fDepsOf.get(loc)
            if deps is not None:
                needed.extend(d.fUrl for d in deps)
            rows.append((loc, infos, scans, derived, deps))
        new_urls = list(dict.fromkeys(u for u in needed if u not in self._fIds))
        written: list[tuple[str, dict[str, float], int]] = []

        def encoded():  # one file at a time: the write never holds them all
            for url in emptied:
                written.append((url, {}, 0))
                yield (url, '{}', 0, None, None, None, None, None)
            for loc, infos, scans, derived, deps in rows:
                # What the database holds already is not packed again: the second
                # write of a file (after its derived scan) packs only that part.
                if loc in self._fScopesClean:
                    imports = packed = table = infodb.kKeep
                else:
                    imports = infodb.Pack([[scope, eq.decode('utf-8', 'surrogateescape')]
                                           for _loc, scope, eq in self._Imports(loc, infos)])
                    packed = infodb.Pack(EncodeFileData(loc, infos, self.fPrimaryScanName))
                    table = infodb.Pack(DefsTable(FileDefs(infos.values())))
                if loc in self._fDerivedOnDisk or loc in self._fDerivedClean:
                    packed_derived = infodb.kKeep
                else:
                    packed_derived = infodb.Pack(derived) if derived else None
                written.append((loc.fUrl, dict(scans), len(infos)))
                yield (loc.fUrl, json.dumps(scans), len(infos), imports, packed, packed_derived,
                       None if deps is None else sorted(d.fUrl for d in deps), table)
        ids = self._fIds
        db.Write(new_urls, encoded(), deleted, ids)
        if deleted:
            gone = set(deleted)
            for url in [u for u, fid in ids.items() if fid in gone]:
                del ids[url]
                self._fStored.pop(url, None)
        for url, scans, nscopes in written:
            self._fStored[url] = (ids[url], scans, nscopes)
        self._fStoredDependents = None
        self._fUrlsById = None
        for loc, infos, *_rest in rows:
            # Once written, a file keeps in memory what other files' derived scans
            # look up, its module scope; the rest (its other scopes, its derived
            # information) is read back when asked for (an answer, a rescan).
            self._fScopesClean.add(loc)
            self._fDerived.pop(loc, None)
            self._fDerivedClean.discard(loc)
            self._fDerivedOnDisk.add(loc)
            # (Its scans done are in the index, its dependencies in the database.)
            module = infos.get(symbolinfo.kModuleScope)
            if loc in self._fInfos:
                infos = self._fInfos[loc] = {} if module is None else \
                    {symbolinfo.kModuleScope: module}
            self._fDepsOf.pop(loc, None)
            self._fScansDone.pop(loc, None)
            self._fPartial.add(loc)
            self._NoteLoaded(loc, EstimateBytes(infos))
        self._EvictWritten()

    # -- the bounded memory of written files ----------------------------------------

    def SetMemoryBudget(self, nbytes: int) -> None:
        """Keep the information of written files in about ``nbytes`` (estimated)."""
        self.fMemoryBudget = nbytes
        self._EvictWritten()

    def _NoteLoaded(self, loc: Any, estimate: int) -> None:
        old = self._fLoaded.pop(loc, None)
        if old is not None:
            self._fLoadedBytes -= old
        self._fLoaded[loc] = estimate
        self._fLoadedBytes += estimate
        self.fPeakLoadedBytes = max(self.fPeakLoadedBytes, self._fLoadedBytes)

    def _EvictWritten(self) -> None:
        """Drop the least recently loaded or written files beyond the budget: the
        database has them (``_Read`` brings one back when it is asked about)."""
        loaded, dirty = self._fLoaded, self._fDirty
        if self._fLoadedBytes <= self.fMemoryBudget or self._fDatabase is None:
            return
        for _i in range(len(loaded)):
            if self._fLoadedBytes <= self.fMemoryBudget:
                break
            loc, size = loaded.popitem(last=False)
            url = getattr(loc, 'fUrl', None)
            if loc in dirty or url not in self._fStored:
                loaded[loc] = size  # not written yet: it stays (its write notes it again)
                continue
            self._fLoadedBytes -= size
            self._ForgetInMemory(loc)
            self._fUnread.add(url)
            self.fEvictions += 1

    def DatabaseWasRebuilt(self) -> bool:
        """Whether the database on disk was of another format and was emptied."""
        return self._fDatabase is not None and self._fDatabase.fRebuilt

    def GetDatabaseStats(self) -> dict[str, int] | None:
        """Files and scopes in the database and its size in bytes (None without one)."""
        if not self.fDatabasePath or not os.path.exists(self.fDatabasePath):
            return None
        return self._Db().Stats()


def EstimateBytes(infos: dict[str, CScopeInfo]) -> int:
    """What the objects of ``infos`` take in memory, about."""
    scopes = names = chars = 0
    for name, info in infos.items():
        scopes += 1
        names += len(info.type_equivs)
        chars += len(name) + len(info.def_info) + sum(
            len(n) + len(v) for n, v in info.type_equivs.items())
    return int(kBytesPerScope * scopes + kBytesPerName * names + kBytesPerChar * chars)


# -- a file's definitions table --------------------------------------------------
#
# What a workspace-wide symbol search needs of a file, without reading its
# scopes back: its classes and defs in source order, stored beside its scopes
# (``infodb``'s ``symbols`` table) whenever they are written.
#
# {'n': their names joined by newlines, 's': their scope names so joined,
#  'k': their kinds (one definition-prefix letter each), 'l': [first line, last
#  line, ...] (1-based, two per definition)}


def FileDefs(infos: Iterable[CScopeInfo]) -> list[tuple[str, symbolinfo.CDefInfo]]:
    """(scope, definition info) of the classes and defs among a file's scope
    infos, in source order (a scope's definition info is in its parent's record)."""
    defs = {}
    for info in infos:
        if info.does_not_exist:
            continue
        for value in info.type_equivs.values():
            if b'|' not in value:  # every definition info has its fields so separated
                continue
            for part in symbolinfo.NonNestedSplit(value, symbolinfo.kEquivSeparator):
                if part.startswith(symbolinfo.kDefPrefixes):
                    d = symbolinfo.UnpackDefInfoStr(part)
                    if symbolinfo.ParentScopeName(d.scope_name) == info.scope_name:
                        defs[d.scope_name] = d
    return sorted(defs.items(), key=lambda d: (d[1].lineno, -d[1].end_lineno))


def DefsTable(defs: list[tuple[str, symbolinfo.CDefInfo]]) -> dict[str, Any]:
    mark = symbolinfo.kRedefinitionMark
    return {'n': '\n'.join(symbolinfo.LeafScopeName(s).partition(mark)[0] for s, _d in defs),
            's': '\n'.join(s for s, _d in defs),
            'k': ''.join(d.prefix[1:].decode() for _s, d in defs),
            'l': [n for _s, d in defs for n in (d.lineno, d.end_lineno)]}


# -- the stored form of a file's information ---------------------------------------
#
# {'t': the most common file time of the scopes,
#  's': [[scope name, flags, {name: equivalents}, {extras}?], ...]}
#
# and apart from it (``infodb``'s ``derived`` column, given back as 'd' when read
# with it) {scope name: {name: derived description}}.
#
# Extras hold only what differs from what can be worked out: 'i' the packed
# definition info when it is not the one the parent scope records for the scope
# (or, for an instance scope, its class's), 't' another file time, 'k' another
# scan name, 'u' and 'n' the definition's location and scope when they are not
# the scope's own.  Equivalents are bytes; they are stored decoded with surrogate
# escapes, which gives them back byte for byte.

_kIncomplete = 1
_kDoesNotExist = 2


def _DefInfoFromParent(infos: dict[str, Any], name: str) -> bytes | None:
    """The packed definition of scope ``name`` as its parent scope records it."""
    if name == symbolinfo.kModuleScope:
        return b''
    if symbolinfo.IsInstanceScope(name):
        cls = infos.get(symbolinfo.GetClassForInstanceName(name))
        return cls.def_info if cls is not None else None
    parent = infos.get(symbolinfo.ParentScopeName(name))
    if parent is None:
        return None
    leaf = symbolinfo.LeafScopeName(name)
    value = parent.type_equivs.get(leaf.partition(symbolinfo.kRedefinitionMark)[0])
    if not value:
        return None
    body = name.encode('utf-8', 'surrogateescape') + b'|'
    for part in value.split(symbolinfo.kEquivSeparator):
        if part[:symbolinfo.kPrefixLen] in symbolinfo.kDefPrefixes and \
                part.startswith(body, symbolinfo.kPrefixLen):
            return part
    return None


def _Order(name: str) -> int:
    """Instance scopes after the others: theirs is worked out from their class."""
    return 1 if symbolinfo.IsInstanceScope(name) else 0


def EncodeFileData(loc: Any, infos: dict[str, CScopeInfo],
                   primary_scan_name: str) -> dict[str, Any]:
    times = collections.Counter(info.disk_mtime for info in infos.values())
    default_time = times.most_common(1)[0][0] if times else 0.0
    scopes = []
    for name, info in infos.items():
        k = info.key
        flags = (_kIncomplete if info.incomplete else 0) | \
            (_kDoesNotExist if info.does_not_exist else 0)
        equivs = {n: v.decode('utf-8', 'surrogateescape') for n, v in info.type_equivs.items()}
        extras: dict[str, Any] = {}
        if _DefInfoFromParent(infos, name) != info.def_info:
            extras['i'] = info.def_info.decode('utf-8', 'surrogateescape')
        if info.disk_mtime != default_time:
            extras['t'] = info.disk_mtime
        if k.scan_name != primary_scan_name:
            extras['k'] = k.scan_name
        if k.def_loc != loc:
            extras['u'] = k.def_loc.fUrl
        if k.def_scope_name != name:
            extras['n'] = k.def_scope_name
        if k.scope_name != name or k.loc != loc:
            raise ValueError(f'scope information of {k.loc!r} {k.scope_name!r} stored '
                             f'as {loc!r} {name!r}')
        scopes.append([name, flags, equivs, extras] if extras else [name, flags, equivs])
    return {'t': default_time, 's': scopes}


def DecodeFileData(loc: Any, data: dict[str, Any], primary_scan_name: str
                   ) -> tuple[dict[str, CScopeInfo], dict[str, dict[str, str]]]:
    default_time = data['t']
    infos: dict[str, CScopeInfo] = {}
    unresolved = []
    for rec in data['s']:
        name, flags, equivs = rec[0], rec[1], rec[2]
        extras = rec[3] if len(rec) > 3 else {}
        def_loc = location.CreateFromName(extras['u']) if 'u' in extras else loc
        key = CScopeInfoKey(loc, name, extras.get('k', primary_scan_name), def_loc,
                            extras.get('n', name))
        info = CScopeInfo.__new__(CScopeInfo)
        info.key = key
        info.disk_mtime = extras.get('t', default_time)
        info.incomplete = bool(flags & _kIncomplete)
        info.does_not_exist = bool(flags & _kDoesNotExist)
        info.type_equivs = {sys.intern(n): v.encode('utf-8', 'surrogateescape')
                            for n, v in equivs.items()}
        if 'i' in extras:
            info.def_info = extras['i'].encode('utf-8', 'surrogateescape')
        else:
            info.def_info = b''
            unresolved.append(name)
        infos[name] = info
    for name in sorted(unresolved, key=_Order):
        found = _DefInfoFromParent(infos, name)
        if found is None:
            raise ValueError(f'stored definition of {name!r} in {loc!r} cannot be found')
        infos[name].def_info = found
    return infos, data.get('d', {})
