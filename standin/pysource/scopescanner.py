"""Scanners: build scope information from Python source, in time slices.

Design note
-----------
A scanner does one scan of one file or one scope.  ``Scan(end_time)`` works until
about ``end_time`` and returns its state; an unfinished scan keeps its progress
for the next call.  Each call makes progress (at least one unit of work) even when
called past its deadline, so repeated calls always finish.  A host that has
something more urgent than the deadline (a language server whose client has sent
a message) says so with ``Interruptible``: while it is in force the scanners stop
at the next unit of work whenever its check is true, as they do at the deadline.

Primary scanners read the source (an open buffer's text, else the file), parse it
(``tolerantparse``, a piece per unit of work) and record, per scope, what each
name is equivalent to (``scopebuild``, in the format of ``symbolinfo``).  The
parse tolerates syntax errors: the offending lines are replaced by ``pass`` until
the source parses, and the scopes holding replaced lines are reported incomplete
(added to the caller's ``incomplete_scope_set``).
A whole-file primary scan processes one scope per unit and stores all of the
file's scopes at the end; a single-scope scan stores only when asked
(``SaveToInfoCache``).

Secondary scanners derive information from what the primary scan stored: what
each name resolves to (``inferencer``).  They store their results themselves.

Remote files: a scanner whose location's contents are not at hand asks for them
(inspecting the location first if needed), returns ``kWaitingForData`` and, when
the data arrives (or the agent gives up), emits "scan-state-changed" with itself
as argument.  A scan whose data could not be had is abandoned and the file is
listed among the cache manager's read problems.
"""
from __future__ import annotations

import collections
import contextlib
import time
from collections.abc import Callable, Iterable, Iterator
from typing import Any

import singleton
from ostrelbase import destroyable, location

from pysource import scopeinfo, symbolinfo, tolerantparse, utils

# Loaded when a file is first scanned (see utils.LazyModule).
refscan = utils.LazyModule('pysource.refscan')
scopebuild = utils.LazyModule('pysource.scopebuild')


def CreateClassInstInfo(class_info: Any, methods: Any, scan_name: str) -> Any:
    """``scopebuild.CreateClassInstInfo``: the compiled module looks it up here
    (and it is timed here: hostapp)."""
    return scopebuild.CreateClassInstInfo(class_info, methods, scan_name)


kReadyToScan = 0
kWaitingForData = 1
kFinishedScanning = 2
kTimedOut = 3
kScanAbandoned = 4

kStateNames = {kReadyToScan: 'ready', kWaitingForData: 'waiting-for-data',
               kFinishedScanning: 'finished', kTimedOut: 'timed-out',
               kScanAbandoned: 'abandoned'}

kUnsavedMTime = location.kUnsavedBufferTime

# What the helper's ``DerivedFor`` says of a file a worker process is deriving
# and has not finished within the slice.
kDerivedElsewhere = 'derived-elsewhere'

# -- scanners ------------------------------------------------------------------------


def _NoLog(*_args: Any) -> None:
    return None


_gInterrupt: Callable[[], bool] | None = None


@contextlib.contextmanager
def Interruptible(check: Callable[[], bool]) -> Iterator[None]:
    """Within this, a unit of work whose ``check()`` is true is the scan's last
    until its next ``Scan`` call (background slices; not an immediate scan)."""
    global _gInterrupt
    outer, _gInterrupt = _gInterrupt, check
    try:
        yield
    finally:
        _gInterrupt = outer


def _OutOfTime(end_time: float) -> bool:
    return time.time() >= end_time or Interrupted()


def Interrupted() -> bool:
    """Whether the work under way is to stop now (``Interruptible``)."""
    return _gInterrupt is not None and _gInterrupt()


class CScanner(destroyable.CDestroyable):
    """Base class of scanners.

    Subclasses implement ``_Step(end_time)``, called by ``Scan`` while the scan is
    not waiting, finished or abandoned.
    """

    def __init__(self, loc: Any, scope_name: str, scan_name: str, log: Any = None,
                 ana_mgr: Any = None) -> None:
        super().__init__(('scan-state-changed',))
        self.fLocation = loc
        self.fScopeName = scope_name
        self.fScanName = scan_name
        self.fLog = log if log is not None else _NoLog
        self.fAnaMgr = ana_mgr if ana_mgr is not None else singleton.GetSingletons().fAnalysisMgr
        self.fState = kReadyToScan
        self.fFileDoesntExist = False
        self.fInfo: scopeinfo.CScopeInfo | None = None
        self.fScopeDef: scopebuild.CScopeDef | None = None
        self.fContainingClassDef: scopebuild.CScopeDef | None = None
        self.fStepCount = 0
        self._fDestroyed = False
        self._fWaitAborted = False

    def __repr__(self) -> str:
        return (f'<{type(self).__name__} {self.fScopeName!r} of {self.fLocation!r} '
                f'({kStateNames.get(self.fState, self.fState)})>')

    @property
    def fInfoCache(self) -> scopeinfo.CInfoCache:
        return self.fAnaMgr.fInfoCache

    def Scan(self, end_time: float) -> int:
        """Work until about ``end_time``; returns the scan state."""
        if self._fDestroyed:
            raise RuntimeError('scanner used after destroy()')
        if self.fState in (kFinishedScanning, kScanAbandoned, kWaitingForData):
            return self.fState
        if self._fWaitAborted:
            self.fState = kScanAbandoned
            return self.fState
        self.fStepCount += 1
        self.fState = self._Step(end_time)
        return self.fState

    def _Step(self, end_time: float) -> int:
        raise NotImplementedError

    def FilterNeedsScan(self, triples: Iterable[tuple[Any, str, str]]
                        ) -> list[tuple[Any, str, str]]:
        """The triples this scanner does not already cover while it runs (a
        finished scanner covers nothing: what it stored is what is now stale)."""
        if self.fState in (kFinishedScanning, kScanAbandoned):
            return list(triples)
        return [t for t in triples if not self._Covers(t)]

    def _Covers(self, triple: tuple[Any, str, str]) -> bool:
        loc, scope_name, scan_name = triple
        return (loc == self.fLocation and scan_name == self.fScanName
                and self.fScopeName in (symbolinfo.kWildcardScope, scope_name))

    def SaveToInfoCache(self, notify: bool = True) -> bool:
        """Store the results; returns whether the stored information changed."""
        return False

    def _destroy_impl(self) -> None:
        self._fDestroyed = True
        self.fInfo = None

    # -- data of remote files ----------------------------------------------------------

    def _NeedsData(self) -> bool:
        """Whether the location's data must first arrive; starts waiting for it."""
        loc = self.fLocation
        if not location.IsAsyncInspectLocation(loc) or location.HasData(loc):
            return False
        if loc.IsReady() and not loc.GetStat().is_file:
            return False  # nothing to fetch; reading it reports why
        if singleton.GetSingletons().fCacheMgr.DoesCacheBufferExist(loc, True) is not None:
            return False  # scanned from its open buffer
        location._WaitForData(loc, self._CB_DataArrived)
        if location.HasData(loc):  # answered at once
            return False
        self.fState = kWaitingForData
        return True

    def _CB_DataArrived(self, abort: bool) -> None:
        if self._fDestroyed or self.fState != kWaitingForData:
            return
        if abort:
            problems = singleton.GetSingletons().fCacheMgr.fReadProblems
            problems[self.fLocation] = ('unreadable', 'remote data could not be had')
        self._fWaitAborted = bool(abort)
        self.fState = kScanAbandoned if abort else kReadyToScan
        self.emit('scan-state-changed', self)

    def _ReadSource(self) -> tuple[str, float | None] | None:
        """(text, modification time or None for an unsaved buffer), or None when the
        file does not exist."""
        return singleton.GetSingletons().fCacheMgr.GetSourceForScan(self.fLocation)


class _CPrimaryScanner(CScanner):
    """Shared set-up of the primary scanners."""

    def __init__(self, loc: Any, scope_name: str, scan_name: str,
                 incomplete_scope_set: set[str] | None, log: Any, ana_mgr: Any) -> None:
        super().__init__(loc, scope_name, scan_name, log, ana_mgr)
        self.fIncompleteScopes = incomplete_scope_set if incomplete_scope_set is not None \
            else set()
        self.fMTime: float | None = None
        self._fRecords: collections.deque[scopebuild.CScopeRecord] | None = None
        self._fSegments: scopebuild.CSegments | None = None
        self._fParsed: tolerantparse.CParsedSource | None = None
        self._fPieces: tolerantparse.CPieceParse | None = None

    def _Prepare(self, end_time: float) -> int | None:
        """Read and parse; returns a final or waiting state when it cannot go on
        (``kTimedOut`` while the parse goes on)."""
        pieces = self._fPieces
        if pieces is None:
            if self._NeedsData():
                return kWaitingForData
            source = self._ReadSource()
            if source is None:
                self.fFileDoesntExist = True
                return kScanAbandoned
            text, self.fMTime = source
            if len(text) > tolerantparse.MaxFileChars():
                self._Collect(self.fInfoCache.GetParsedSource(
                    self.fLocation, text, self._DiskMTime(), tolerantparse.ParseLarge))
                return None
            cached = self.fInfoCache.CachedParse(self.fLocation, text)
            if cached is not None:
                self._Collect(cached)
                return None
            pieces = self._fPieces = tolerantparse.CPieceParse(text)
        while not pieces.Step():
            if _OutOfTime(end_time):
                return kTimedOut
        self._fPieces = None
        result = pieces.fResult
        self._Collect(self.fInfoCache.GetParsedSource(
            self.fLocation, pieces.fText, self._DiskMTime(), lambda _text: result))
        return None

    def _Collect(self, parsed: tolerantparse.CParsedSource) -> None:
        self._fParsed = parsed
        self._fSegments = scopebuild.CSegments(parsed.text)
        self._fRecords = collections.deque(
            scopebuild.CollectScopes(parsed.tree, parsed.patched_lines, parsed.parse_failed))

    def _DiskMTime(self) -> float:
        return kUnsavedMTime if self.fMTime is None else self.fMTime

    def _NoteCompleteness(self, info: scopeinfo.CScopeInfo) -> None:
        if info.incomplete:
            self.fIncompleteScopes.add(info.key.scope_name)
        else:
            self.fIncompleteScopes.discard(info.key.scope_name)


class CWholeFilePrimaryScanner(_CPrimaryScanner):
    """Builds the information of every scope of a file and stores it when done."""

    def __init__(self, loc: Any, scan_name: str, incomplete_scope_set: set[str] | None = None,
                 log: Any = None, ana_mgr: Any = None) -> None:
        super().__init__(loc, symbolinfo.kWildcardScope, scan_name, incomplete_scope_set,
                         log, ana_mgr)
        self._fInfos: dict[str, scopeinfo.CScopeInfo] = {}
        self.fChangedScopes: set[str] = set()
        # What the secondary scan needs of each scope (``refscan.WalkScope``),
        # the lines of the text they are walked in and the file's names and
        # facts (``refscan.FileNames``); None: not walked.
        self._fWalked: dict[str, refscan.ScopeUses] | None = None
        self._fLines: list[str] = []
        self._fNames: Any = None
        self._fFacts: refscan.FileFacts = refscan.kNoFacts

    def _Step(self, end_time: float) -> int:
        if self._fRecords is None:
            state = self._Prepare(end_time)
            if state is not None:
                if self.fFileDoesntExist:
                    self.fInfoCache.ForgetFile(self.fLocation)
                    self.fIncompleteScopes.clear()
                return state
            if self.fInfoCache.WantsWalkedUses(self.fLocation):
                assert self._fParsed is not None
                self._fWalked = {}
                self._fLines = self._fParsed.text.split('\n')
                self._fNames, self._fFacts = refscan.FileNames(
                    self._fParsed, self.fLocation.fUrl.endswith('/__init__.py'))
        records = self._fRecords
        assert records is not None and self._fSegments is not None and self._fParsed is not None
        walked = None if self._fParsed.parse_failed else self._fWalked
        while records:
            rec = records.popleft()
            info = scopebuild.BuildScopeInfo(rec, self.fLocation, self.fScanName,
                                             self._DiskMTime(), self._fSegments)
            self._fInfos[rec.fName] = info
            if walked is not None:
                walked[rec.fName] = refscan.WalkScope(rec, self._fLines, self._fNames)
            if records and _OutOfTime(end_time):
                return kTimedOut
        if self._fWalked is not None:
            self.fInfoCache.KeepWalkedUses(self.fLocation, self._fParsed.text,
                                           refscan.PackWalked((self._fWalked, self._fFacts)))
            self._fWalked = None
            self._fLines = []
            self._fNames = None
        self._fParsed = None
        self.fChangedScopes = self.fInfoCache.ReplaceFileInfos(
            self.fLocation, self._fInfos, self.fScanName, self.fMTime)
        self.fIncompleteScopes.clear()
        self.fIncompleteScopes.update(name for name, info in self._fInfos.items()
                                      if info.incomplete)
        self.fInfo = self._fInfos.get(symbolinfo.kModuleScope)
        return kFinishedScanning

    def GetScopeInfos(self) -> dict[str, scopeinfo.CScopeInfo]:
        """The scopes built so far (all of them once finished)."""
        return dict(self._fInfos)


class CSingleScopePrimaryScanner(_CPrimaryScanner):
    """Builds the information of one scope; ``SaveToInfoCache`` stores it."""

    def __init__(self, loc: Any, scope_name: str, incomplete_scope_set: set[str] | None = None,
                 log: Any = None, ana_mgr: Any = None) -> None:
        ana_mgr = ana_mgr if ana_mgr is not None else singleton.GetSingletons().fAnalysisMgr
        super().__init__(loc, scope_name, ana_mgr.fPrimaryScanName, incomplete_scope_set,
                         log, ana_mgr)

    def _Step(self, end_time: float) -> int:
        # Two units of work: reading and parsing, then building the scope's
        # information; a deadline that passes in between ends the first call.
        if self._fRecords is None:
            state = self._Prepare(end_time)
            if state is not None:
                return state
            if _OutOfTime(end_time):
                return kTimedOut
        assert self._fRecords is not None and self._fSegments is not None
        by_name = {rec.fName: rec for rec in self._fRecords}
        rec = by_name.get(self.fScopeName)
        if rec is None:
            key = scopeinfo.CScopeInfoKey(self.fLocation, self.fScopeName, self.fScanName,
                                          self.fLocation, self.fScopeName)
            self.fInfo = scopeinfo.CScopeInfo(key, b'', self._DiskMTime(), False, True)
            self.fIncompleteScopes.discard(self.fScopeName)
            return kFinishedScanning
        self.fInfo = scopebuild.BuildScopeInfo(rec, self.fLocation, self.fScanName,
                                               self._DiskMTime(), self._fSegments)
        self.fScopeDef = rec.GetScopeDef()
        if rec.InClass():
            assert rec.fParent is not None
            self.fContainingClassDef = rec.fParent.GetScopeDef()
        self._NoteCompleteness(self.fInfo)
        return kFinishedScanning

    def SaveToInfoCache(self, notify: bool = True) -> bool:
        """Store the scope's information.  With ``notify`` a change is reported as
        needing a secondary rescan; returns whether the stored information changed."""
        if self.fInfo is None:
            if self.fFileDoesntExist:
                return self.fInfoCache.RemoveScopeInfo(self.fLocation, self.fScopeName)
            return False
        return self.fInfoCache.StoreScopeInfo(self.fInfo, notify)


class CWholeFileSecondaryScanner(CScanner):
    """Derives the information of every scope of a file that the primary scan stored."""

    def __init__(self, loc: Any, scan_name: str, log: Any = None, ana_mgr: Any = None) -> None:
        super().__init__(loc, symbolinfo.kWildcardScope, scan_name, log, ana_mgr)
        self._fPending: collections.deque[scopeinfo.CScopeInfo] | None = None
        self._fStartSerial = 0
        self.fSecondaryScopeCount = 0
        self._fUses: refscan.CFileUses | None = None   # the file's references, as derived

    def _Step(self, end_time: float) -> int:
        from pysource import inferencer
        cache = self.fInfoCache
        if self._fPending is None:
            # (a worker process may have derived the file: see helperderive)
            derived_for = getattr(self.fAnaMgr._fHelperProcessSupport, 'DerivedFor', None)
            derived = None if derived_for is None else derived_for(self.fLocation, end_time)
            if derived == kDerivedElsewhere:
                return kTimedOut   # (a worker is at it: its result is taken next slice)
            if derived is not None:
                self._StoreDerived(*derived)
                return kFinishedScanning
            cache.ResetDependencies(self.fLocation)
            infos = cache.GetScopeInfos(self.fLocation)
            self._fPending = collections.deque(infos[name] for name in sorted(infos))
            self._fStartSerial = cache.fChangeSerial
            self._fUses = refscan.CFileUses(cache, self.fLocation, self._ReadSource())
        while not self._fUses.Step():   # (a piece of the parse per unit, when not cached)
            if _OutOfTime(end_time):
                return kTimedOut
        engine = inferencer.CInferencer(self.fAnaMgr, remember=True)
        while self._fPending:
            info = self._fPending.popleft()
            if not info.does_not_exist:
                secondary, deps = engine.DeriveScope(info)
                self._fUses.Resolve(engine, info, secondary, deps)
                cache.SetDerivedInfo(self.fLocation, info.key.scope_name, secondary, deps)
                self.fSecondaryScopeCount += 1
            if self._fPending and _OutOfTime(end_time):
                return kTimedOut
        if cache.ChangedSince(cache.GetDependencies(self.fLocation) | {self.fLocation},
                              self._fStartSerial):
            # A file used (or found missing) by the scopes done in an earlier
            # slice was scanned since: those results are stale, and the rescan
            # this reports is taken as covered by this scan.  Start again.
            self._fPending = None
            return kTimedOut
        self._RecordDone(self._fUses.fRefs)
        return kFinishedScanning

    def _StoreDerived(self, scopes: list[tuple[str, dict[str, str], list[Any]]],
               refs: list[Any]) -> None:
        """Store what a worker process derived (``DeriveWholeFile``), as this
        scan would have stored it."""
        cache = self.fInfoCache
        cache.ResetDependencies(self.fLocation)
        for scope_name, secondary, deps in scopes:
            cache.SetDerivedInfo(self.fLocation, scope_name, secondary, deps)
            self.fSecondaryScopeCount += 1
        self._RecordDone(refs)

    def _RecordDone(self, refs: list[Any]) -> None:
        cache = self.fInfoCache
        primary_time = cache.GetScanDoneTime(self.fLocation, self.fAnaMgr.fPrimaryScanName)
        cache.RecordScanDone(self.fLocation, self.fScanName, primary_time)
        cache.SetFileReferences(self.fLocation, refs)


def DeriveWholeFile(ana_mgr: Any, loc: Any) -> tuple[list[tuple[str, dict[str, str], list[str]]],
                                                     list[Any]]:
    """What the whole-file secondary scan of ``loc`` derives, at once and
    without storing it: (scope, its secondary information, the URLs of the files
    it used) of each scope in order, and the file's reference rows.  A worker
    process runs this for the main process's secondary scan."""
    from pysource import inferencer
    cache = ana_mgr.fInfoCache
    infos = cache.GetScopeInfos(loc)
    uses = refscan.CFileUses(cache, loc,
                             singleton.GetSingletons().fCacheMgr.GetSourceForScan(loc))
    while not uses.Step():
        pass
    engine = inferencer.CInferencer(ana_mgr, remember=True)
    scopes = []
    for name in sorted(infos):
        info = infos[name]
        if not info.does_not_exist:
            secondary, deps = engine.DeriveScope(info)
            uses.Resolve(engine, info, secondary, deps)
            scopes.append((name, secondary, sorted(dep.fUrl for dep in deps)))
    return scopes, uses.fRefs


class CSingleScopeSecondaryScanner(CScanner):
    """Derives the information of one scope from its primary information."""

    def __init__(self, scope_info: scopeinfo.CScopeInfo, log: Any = None, ctx: Any = None,
                 ana_mgr: Any = None) -> None:
        ana_mgr = ana_mgr if ana_mgr is not None else singleton.GetSingletons().fAnalysisMgr
        super().__init__(scope_info.key.loc, scope_info.key.scope_name,
                         ana_mgr.fDerivedScanName, log, ana_mgr)
        self.fScopeInfo = scope_info
        self.fContext = ctx
        self.fSecondary: dict[str, str] | None = None

    def _Step(self, end_time: float) -> int:
        from pysource import inferencer
        if self.fScopeInfo.does_not_exist:
            return kScanAbandoned
        secondary, deps = inferencer.CInferencer(self.fAnaMgr).DeriveScope(self.fScopeInfo)
        self.fSecondary = secondary
        self.fInfoCache.SetDerivedInfo(self.fLocation, self.fScopeName, secondary, deps)
        return kFinishedScanning
