"""The information cache's persistence: the database, checkpoints and the memory
budget of written files.

Design note
-----------
``CInfoPersistence`` is held by one ``scopeinfo.CInfoCache`` (its store) and works
on the store's tables: it writes the files the store marked dirty, reads stored
files back into the store's tables when they are asked about, and drops written
files from them when the memory budget is exceeded.  Everything the store knows
is either in its tables or in the database; what is in which is kept here:

- ``_fStored[url]``: the database's index of files, one flat tuple a file (see
  ``_Record``: id, number of scopes, then the scans done as name, time, ...),
  read at start (``LoadFromDatabase``) and kept up to date by writes; a
  worker's cache, which only looks files up, reads it compact instead
  (``storedindex``: the same answers, each file's row read when asked about);
- ``fUnread``: stored URLs whose contents are not in memory (not read yet, or
  dropped once written);
- ``fPartial``: written files of which only the module scope is in memory (what
  other files' secondary scans look up);
- ``_fRefsChanged``: files whose references in memory (``_fRefs``) are to
  replace the database's at the next write (written, they leave memory: the
  database's reverse index answers for them);
- ``_fScopesClean`` / ``_fSecondaryClean``: files whose scopes / secondary
  information in memory are the database's too (not packed again on the next
  write); ``_fSecondaryOnDisk``: files whose secondary information is in the
  database only.

Every change marks the location dirty; ``Write`` writes dirty files to a sqlite
database (``infodb``) in one transaction.  While the application runs,
``StartCheckpoints`` makes that write happen every ``kCheckpointSeconds`` too
(a main-loop timeout between two slices), so a process killed at any moment
loses at most that interval's scans.  A file is written whole or not at all,
with the scans recorded for it, so what a checkpoint leaves is a state the next
run can go on from: a scan not recorded is done again.

A database error is sticky (``fDatabaseFailure``): once a read finds the file
damaged or a write fails, nothing more is written, reads answer as if nothing
were stored, and the tools stop the run (the last checkpoint stays as it was).

Read-back files are kept within a memory budget (``SetMemoryBudget``), least
recently used first out.  The second write of a file, after its secondary scan,
writes only what changed (``infodb.kKeep`` for the rest).  The stored format is
``infoformat``'s.
"""
from __future__ import annotations

import collections
import json
import os
import sys
import time
from collections.abc import Iterable, Iterator, Mapping
from typing import TYPE_CHECKING, Any

import singleton
from guiutils import ostrelgtk
from ostrelbase import location

from pysource import infodb, infoformat, storedindex, symbolinfo

if TYPE_CHECKING:
    from pysource.scopeinfo import CInfoCache, CScopeInfo

kCheckpointSeconds = 2.0
kCheckpointChunkSeconds = 0.025
kChunkWindow = 1024  # changed files a chunk chooses from (it writes far fewer)
kDefaultMemoryBudget = 32 * 1024 * 1024
# What the objects of scope information take in memory (see EstimateBytes):
# bytes per scope, per name and per character of names, values and definitions
# (fitted with tracemalloc on the standard library's 74,000 scopes, within 2%
# for small and large files alike).
kBytesPerScope = 240
kBytesPerName = 72
kBytesPerChar = 0.6


def _Url(loc: Any) -> str:
    return loc.fUrl


# The index holds an entry for every stored file for the whole run: one flat
# tuple each, (id, number of scopes, scan name, time, scan name, time, ...), with
# the scan names interned (a tuple of an id and a dict of the scans took 440 bytes
# a file, the flat tuple 200).
def _Record(fid: int, scans: dict[str, float] | None, nscopes: int) -> tuple:
    flat: list[Any] = [fid, nscopes]
    for name, mtime in (scans or {}).items():
        flat.append(sys.intern(name))
        flat.append(mtime)
    return tuple(flat)


def _RecordScans(record: tuple) -> dict[str, float]:
    return dict(zip(record[2::2], record[3::2]))


def EstimateBytes(infos: dict[str, CScopeInfo]) -> int:
    """What the objects of ``infos`` take in memory, about."""
    scopes = names = chars = 0
    for name, info in infos.items():
        scopes += 1
        names += len(info.type_equivs)
        chars += len(name) + len(info.def_info) + sum(
            len(n) + len(v) for n, v in info.type_equivs.items())
    return int(kBytesPerScope * scopes + kBytesPerName * names + kBytesPerChar * chars)


def _NotOpen(_loc: Any) -> bool:
    """No editor's buffers (no cache manager): no file is open."""
    return False


class CInfoPersistence:
    """The database side of one information cache; see the module note."""

    def __init__(self, cache: CInfoCache, db_path: str | None) -> None:
        self._fCache = cache
        self.fDatabasePath = db_path
        self._fDatabase: infodb.CInfoDatabase | None = None
        # a checkpoint chunk's time (None: ``kCheckpointChunkSeconds``); a front
        # end answering requests meanwhile makes it shorter
        self.fChunkSeconds: float | None = None
        # The stored files' index by URL, the URLs whose contents are not read
        # yet, and who depends on whom (built on use).
        self._fStored: dict[str, tuple] = {}  # url -> _Record
        self._fIds: dict[str, int] = {}
        self.fUnread: set[str] = set()
        self._fStoredDependents: dict[str, set[str]] | None = None
        self._fUrlsById: Mapping[int, str] | None = None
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
        self._fScopesClean: set[Any] = set()
        self._fSecondaryClean: set[Any] = set()
        self._fSecondaryOnDisk: set[Any] = set()
        self._fRefsChanged: set[Any] = set()
        self.fPartial: set[Any] = set()
        self.fMemoryBudget = kDefaultMemoryBudget
        self.fEvictions = 0
        self.fReads = 0  # files read back from the database (whole or module scope)
        self.fPeakLoadedBytes = 0
        # What writing costs per unit of ``_WriteCost``, measured as it goes.
        self._fSecondsPerUnit = 0.00005
        self._fOrder: list[Any] = []  # the changed files sorted for chunks, and how far
        self._fOrderAt = 0            # the chunks are along it (see _WriteOrder)

    def Close(self) -> None:
        self.StopCheckpoints()
        if self._fDatabase is not None:
            self._fDatabase.Close(clean=self.fDatabaseFailure is None
                                  and self.fDatabaseError is None)
            if self.fDatabaseDamaged and self._fDatabase.fLockMode != infodb.kReadOnly:
                # Found damaged while in use: the next session starts a new one.
                try:
                    self.fDatabaseMovedTo = self._fDatabase.MoveAside()
                except OSError:
                    pass
            self._fDatabase = None

    # -- what the store asks about stored files ----------------------------------------

    def IsStored(self, loc: Any) -> bool:
        """Whether ``loc`` has an id in the database."""
        return getattr(loc, 'fUrl', None) in self._fIds

    def StoredScans(self, url: str | None) -> dict[str, float]:
        stored = self._fStored.get(url)
        if stored is None or len(stored) == 2:
            return {}
        return _RecordScans(stored)

    def StoredScopeCount(self, url: str | None) -> int:
        stored = self._fStored.get(url)
        return stored[1] if stored is not None else 0

    def UnreadUrls(self) -> Iterable[str]:
        """Stored files with scopes that nothing in memory holds."""
        unread = self.fUnread
        return (url for url, record in self._fStored.items() if record[1] and url in unread)

    def StoredDependents(self, url: str) -> set[str]:
        """URLs of the stored files whose secondary information used ``url``."""
        if self._fDatabase is None or url not in self._fIds:
            return set()
        if self._fStoredDependents is None:
            self._fStoredDependents = self._ReadStoredDependents()
        return self._fStoredDependents.get(url, set())

    def StoredImports(self, locs: list[Any]) -> dict[Any, list[tuple[str, bytes]]]:
        """loc -> (scope name, import equivalent) of the files among ``locs`` that
        the database answers for (not read, or only their module scope)."""
        cache_infos = self._fCache._fInfos
        partial, unread = self.fPartial, self.fUnread
        if not unread and not partial:
            return {}
        ids = {loc: self._fStored[loc.fUrl][0] for loc in locs
               if loc in partial or (loc not in cache_infos and getattr(
                   loc, 'fUrl', None) in unread)}
        if not ids:
            return {}
        stored = self._Guarded(self._Db().ReadImports, {}, list(ids.values()))
        return {loc: [(scope, infoformat.DecodeImport(eq)) for scope, eq in stored.get(fid, ())]
                for loc, fid in ids.items()}

    def ReadStoredDefsTables(self, prefix: str = '', chunk: int = 0
                             ) -> Iterator[dict[str, bytes]]:
        """See ``CInfoCache.ReadStoredDefsTables``."""
        if not self.fUnread:
            return
        urls = self._UrlsById()
        after = 0
        while True:
            rows = self._Guarded(self._Db().ReadDefsTables, [], after, chunk or -1)
            found = {}
            for fid, blob in rows:
                url = urls.get(fid)
                if url is not None and url.startswith(prefix) and url in self.fUnread:
                    found[url] = blob
            yield found
            if not chunk or len(rows) < chunk:
                return
            after = rows[-1][0]

    def StoredDefsTablesOf(self, urls: Iterable[str]) -> dict[str, bytes]:
        """URL -> packed definitions table of the files among ``urls`` whose
        stored scopes nothing in memory has replaced (and stored with one)."""
        unread, stored = self.fUnread, self._fStored
        ids = {stored[url][0]: url for url in urls if url in unread and url in stored}
        if not ids:
            return {}
        found = self._Guarded(self._Db().ReadDefsTablesOf, {}, list(ids))
        return {ids[fid]: blob for fid, blob in found.items()}

    def StoredReferences(self, column: str, value: str) -> list[tuple[str, tuple]]:
        """(URL, reference row) of the stored references of a target
        (``column`` 'target') or of a file ('url')."""
        if self._fDatabase is None and not (self.fDatabasePath and self._fStored):
            return []
        return self._Guarded(self._Db().ReadReferences, [], column, value)

    # -- what the store tells of its changes ---------------------------------------------

    def ReferencesChanged(self, loc: Any) -> None:
        self._fRefsChanged.add(loc)

    def ScopesChanged(self, loc: Any) -> None:
        self._fScopesClean.discard(loc)

    def SecondaryChanged(self, loc: Any) -> None:
        self._fSecondaryClean.discard(loc)

    def Forget(self, loc: Any) -> None:
        """``loc`` is gone: nothing of it is to be read back."""
        self._ForgetMarks(loc)
        self.fUnread.discard(getattr(loc, 'fUrl', None))
        self._fLoadedBytes -= self._fLoaded.pop(loc, 0)

    def Clear(self) -> None:
        """The store forgot everything in memory: every stored file is unread."""
        for table in (self._fScopesClean, self._fSecondaryClean, self._fSecondaryOnDisk,
                      self.fPartial, self._fRefsChanged):
            table.clear()
        self._fLoaded.clear()
        self._fLoadedBytes = 0
        self.fUnread = self._NewUnread()

    def _ForgetMarks(self, loc: Any) -> None:
        for table in (self._fScopesClean, self._fSecondaryClean, self._fSecondaryOnDisk,
                      self.fPartial):
            table.discard(loc)

    # -- reading -------------------------------------------------------------------------

    def LoadFromDatabase(self, compact: bool = False) -> int:
        """See ``CInfoCache.LoadFromDatabase``."""
        if not self.fDatabasePath or not os.path.exists(self.fDatabasePath):
            return 0
        # (a read again: the old tables go first, not once the new ones are made)
        self._fStored, self._fIds, self.fUnread = {}, {}, set()
        self._fStoredDependents = None
        self._fUrlsById = None
        cache = self._fCache
        in_memory = {loc.fUrl for loc in (*cache._fInfos, *cache._fScansDone)}
        if compact:
            try:
                index = storedindex.CCompactIndex(self._Db(), _Record)
            except storedindex.CIndexTooLarge:
                return self.LoadFromDatabase()
            self._fStored, self._fIds = index, storedindex.CIds(index)
            self.fUnread = self._NewUnread(in_memory)
            return len(index)
        index = self._fStored = {url: _Record(fid, scans, nscopes)
                                 for fid, url, scans, nscopes in self._Db().IndexRows()}
        self._fIds = {url: record[0] for url, record in index.items()}
        self.fUnread = self._NewUnread(in_memory)
        return sum(1 for url in self.fUnread if len(index[url]) > 2)

    def _IsCompact(self) -> bool:
        return isinstance(self._fStored, storedindex.CCompactIndex)

    def _NewUnread(self, in_memory: frozenset[str] | set[str] = frozenset()) -> Any:
        """The stored URLs but ``in_memory``, as the index holds them."""
        if self._IsCompact():
            unread = storedindex.CUnread(self._fStored)
            for url in in_memory:
                unread.discard(url)
            return unread
        return {url for url in self._fStored if url not in in_memory}

    def ReadIfStored(self, loc: Any) -> None:
        if (self.fUnread and getattr(loc, 'fUrl', None) in self.fUnread) or \
                loc in self.fPartial:
            self.Read(loc)

    def ReadSecondaryIfStored(self, loc: Any) -> None:
        """Bring the secondary information of ``loc`` back from the database when
        only the database has it."""
        if loc not in self._fSecondaryOnDisk:
            return
        self._fSecondaryOnDisk.discard(loc)
        stored = self._fStored.get(loc.fUrl)
        secondary = self._Guarded(self._Db().ReadDerived, {}, stored[0]) if stored else {}
        if secondary:
            self._fCache._fSecondary[loc] = secondary
        self._fSecondaryClean.add(loc)

    def Read(self, loc: Any, module_only: bool = False) -> dict[str, CScopeInfo]:
        """Bring one stored file into the store's memory (its scopes, or with
        ``module_only`` only its module scope, and its scans done and
        dependencies).  The secondary information is read only when asked for:
        another file's secondary scan, the usual reason to read this one, needs
        only its module scope."""
        cache = self._fCache
        url = loc.fUrl
        self.fReads += 1
        self.fUnread.discard(url)
        record = self._fStored[url]
        fid, scans = record[0], _RecordScans(record)
        data, dep_ids = self._Guarded(self._Db().ReadData, (None, []), fid, False)
        if data and module_only:
            data = {'t': data['t'], 's': [rec for rec in data['s']
                                          if rec[0] == symbolinfo.kModuleScope]}
        infos = infoformat.DecodeFileData(loc, data, cache.fPrimaryScanName)[0] if data else {}
        self._fScopesClean.add(loc)
        self._fSecondaryOnDisk.add(loc)
        if module_only:
            self.fPartial.add(loc)
        else:
            self.fPartial.discard(loc)
        if dep_ids:
            urls = self._UrlsById()
            cache._fDepsOf.setdefault(loc, set()).update(
                location.CreateFromName(urls[i]) for i in dep_ids if i in urls)
        if scans:
            cache._fScansDone[loc] = scans
        if infos:
            cache._fInfos[loc] = infos
        self._NoteLoaded(loc, EstimateBytes(infos))
        infos = cache._fInfos.get(loc, {})
        if self._fLoadedBytes > self.fMemoryBudget:
            self._EvictWritten(keep=loc)  # (its reader looks at it next)
        return infos

    def _UrlsById(self) -> Mapping[int, str]:
        if self._fUrlsById is None:
            if self._IsCompact():
                self._fUrlsById = storedindex.CUrlsById(self._fStored)
            else:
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

    # -- writing -------------------------------------------------------------------------

    def Write(self, limit: int | None = None) -> int | None:
        """See ``CInfoCache.WriteToDatabase``."""
        if not self.fDatabasePath or self.fDatabaseFailure is not None:
            return None
        cache = self._fCache
        if limit is None and ostrelgtk.dispatching():
            # Asked by a main-loop callback (the scan coordinator's, when its
            # queues run dry): written as a checkpoint is, a chunk per callback,
            # so that the loop is never held up by the write.  (Outside the loop,
            # at the end of a run, everything is written at once.)
            before = len(cache._fDirty)
            self._StartChunks()
            return None if self.fDatabaseFailure is not None else before - len(cache._fDirty)
        return self._WriteNow(self._WriteOrder(limit is not None)[:limit])

    def WriteScopes(self, limit: int) -> bool:
        """Write up to ``limit`` of the files whose scopes changed since they
        were written (with the stale files, first: see ``_WriteOrder``); returns
        whether such files are left (all of them when the write failed)."""
        if not self.fDatabasePath or self.fDatabaseFailure is not None:
            return True
        cache = self._fCache
        stale = cache._fStaleFirst
        first = sorted((loc for loc in stale if loc in cache._fDirty), key=_Url)
        rest = sorted((loc for loc in cache._fDirty
                       if loc not in self._fScopesClean and loc not in stale), key=_Url)
        written = self._WriteNow(first + rest[:limit])
        return not written or len(rest) > limit

    def UnwrittenScopes(self) -> bool:
        """Whether a file's scopes changed since it was written."""
        clean = self._fScopesClean
        return any(loc not in clean for loc in self._fCache._fDirty)

    def _WriteNow(self, dirty: list[Any]) -> int | None:
        cache = self._fCache
        if not dirty or self.IsDatabaseReadOnly():
            return 0
        try:
            self._WriteFiles(dirty)
        except infodb.CDatabaseError as exc:
            self._NoteFailure(exc)
            return None
        self.fDatabaseError = None
        cache._fDirty.difference_update(dirty)
        cache._fStaleFirst.difference_update(dirty)
        self.fLastWriteCount = len(dirty)
        return len(dirty)

    def _WriteFiles(self, dirty: list[Any]) -> None:
        if self._IsCompact():
            raise RuntimeError('a compact index is for reading: nothing is written through it')
        cache = self._fCache
        db = self._Db()
        rows = []
        deleted = []
        emptied: list[str] = []
        needed: list[str] = []
        for loc in dirty:
            url = loc.fUrl
            infos = cache._fInfos.get(loc, {})
            scans = cache._fScansDone.get(loc, {})
            secondary = cache._fSecondary.get(loc, {})
            if not infos and not scans and not secondary:
                if url in self._fIds:
                    if cache.GetDependents(loc):
                        # Gone, but others depend on it (on its absence now): keep
                        # its id, as a dependency that was never scanned has one.
                        emptied.append(url)
                    else:
                        deleted.append(self._fIds[url])
                continue
            needed.append(url)
            deps = cache._fDepsOf.get(loc)
            if deps is not None:
                needed.extend(d.fUrl for d in deps)
            rows.append((loc, infos, scans, secondary, deps))
        new_urls = list(dict.fromkeys(u for u in needed if u not in self._fIds))
        written: list[tuple[str, dict[str, float], int]] = []

        def encoded():  # one file at a time: the write never holds them all
            for url in emptied:
                written.append((url, {}, 0))
                yield (url, '{}', 0, None, None, None, None, None, [])
            for loc, infos, scans, secondary, deps in rows:
                # What the database holds already is not packed again: the second
                # write of a file (after its secondary scan) packs only that part.
                if loc in self._fScopesClean:
                    imports = packed = table = infodb.kKeep
                else:
                    imports = infodb.Pack(infoformat.EncodeImports(cache._Imports(loc, infos)))
                    packed = infodb.Pack(infoformat.EncodeFileData(loc, infos,
                                                                   cache.fPrimaryScanName))
                    table = infodb.Pack(infoformat.DefsTable(infoformat.FileDefs(infos.values())))
                if loc in self._fSecondaryOnDisk or loc in self._fSecondaryClean:
                    packed_secondary = infodb.kKeep
                else:
                    packed_secondary = infodb.Pack(secondary) if secondary else None
                refs = cache._fRefs.get(loc, []) if loc in self._fRefsChanged else infodb.kKeep
                written.append((loc.fUrl, dict(scans), len(infos)))
                yield (loc.fUrl, json.dumps(scans), len(infos), imports, packed, packed_secondary,
                       None if deps is None else sorted(d.fUrl for d in deps), table, refs)
        ids = self._fIds
        db.Write(new_urls, encoded(), deleted, ids)
        if deleted:
            gone = set(deleted)
            for url in [u for u, fid in ids.items() if fid in gone]:
                del ids[url]
                self._fStored.pop(url, None)
        for url, scans, nscopes in written:
            self._fStored[url] = _Record(ids[url], scans, nscopes)
        self._fStoredDependents = None
        self._fUrlsById = None
        for loc, infos, _scans, _secondary, deps in rows:
            # Once written, a file keeps in memory what other files' secondary
            # scans look up, its module scope; the rest (its other scopes, its
            # secondary information) is read back when asked for (an answer, a
            # rescan).  Which files it used is the database's to tell.
            self._fScopesClean.add(loc)
            cache._fSecondary.pop(loc, None)
            self._fSecondaryClean.discard(loc)
            self._fSecondaryOnDisk.add(loc)
            if loc in self._fRefsChanged:
                self._fRefsChanged.discard(loc)
                cache._fRefs.pop(loc, None)
            # (Its scans done are in the index, its dependencies in the database.)
            module = infos.get(symbolinfo.kModuleScope)
            if loc in cache._fInfos:
                infos = cache._fInfos[loc] = {} if module is None else \
                    {symbolinfo.kModuleScope: module}
            if deps is not None:
                cache._DependenciesStored(loc, deps)
            cache._fDepsOf.pop(loc, None)
            cache._fScansDone.pop(loc, None)
            self.fPartial.add(loc)
            self._NoteLoaded(loc, EstimateBytes(infos))
        self._EvictWritten()

    def _WriteCost(self, loc: Any) -> int:
        """What writing ``loc`` costs, about: its scopes and secondary entries that
        are to be packed, and a file's own share."""
        cache = self._fCache
        cost = 8
        if loc not in self._fScopesClean:
            cost += len(cache._fInfos.get(loc, ()))
        if loc not in self._fSecondaryOnDisk and loc not in self._fSecondaryClean:
            cost += len(cache._fSecondary.get(loc, ()))
        if loc in self._fRefsChanged:
            cost += len(cache._fRefs.get(loc, ())) // 8
        return cost

    def _WriteOrder(self, chunk: bool = False) -> list[Any]:
        """The changed files in the order a write takes them: a file made stale
        by another's change is never committed after that change (the change
        would then be stored, and the next run would not see it again to redo
        the stale file).  By URL within each group: the same changes give the
        same writes, whatever order the sets hold.

        ``chunk``: the head of that order, enough for a chunk: the stale files,
        then the next ``kChunkWindow`` of the others from an order sorted once
        and followed until it runs out (files changed after it was made wait
        for the next one).  Sorting every changed file for every chunk made
        writing quadratic in the backlog (30,000 files waiting, at 100,000)."""
        dirty, stale = self._fCache._fDirty, self._fCache._fStaleFirst
        first = sorted((loc for loc in stale if loc in dirty), key=_Url)
        if not chunk:
            self._fOrder, self._fOrderAt = [], 0
            return first + sorted((loc for loc in dirty if loc not in stale), key=_Url)
        head: list[Any] = []
        for attempt in range(2):
            order, at = self._fOrder, self._fOrderAt
            while at < len(order) and len(head) < kChunkWindow:
                loc = order[at]
                if loc in dirty and loc not in stale:
                    if not head:  # what was passed over is written or stale: not again
                        self._fOrderAt = at
                    head.append(loc)
                at += 1
            if head or attempt:
                break
            self._fOrder = sorted((loc for loc in dirty if loc not in stale), key=_Url)
            self._fOrderAt = 0
        return first + head

    # -- checkpoints ---------------------------------------------------------------------

    def StartCheckpoints(self, seconds: float = kCheckpointSeconds) -> None:
        """Write what changed every ``seconds`` while the main loop runs.

        A checkpoint packs and commits the changed files in chunks of about
        ``kCheckpointChunkSeconds`` each, one chunk per main-loop callback (an
        idle ahead of the scans' until the backlog is written), so that it never
        holds up the loop for longer than one scan slice does."""
        if self._fCheckpointId is None and self.fDatabasePath:
            self._fCheckpointId = ostrelgtk.timeout_add_while_alive(
                seconds * 1000.0, self._CB_Checkpoint, self._fCache)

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
        if self._fCache._fDirty and self._fChunkId is None and self._WriteChunk():
            self._fChunkId = ostrelgtk.idle_add_while_alive(
                self._CB_CheckpointChunk, self._fCache, priority=ostrelgtk.PRIORITY_HIGH_IDLE)

    def _CB_CheckpointChunk(self) -> bool:
        more = self.fDatabaseFailure is None and self._WriteChunk()
        if not more:
            self._fChunkId = None
        return more

    def _WriteChunk(self) -> bool:
        """Write one chunk of the changed files; returns whether more are left."""
        # As many files as fit in the chunk's time by what they hold (at least one).
        chunk = kCheckpointChunkSeconds if self.fChunkSeconds is None else self.fChunkSeconds
        allowed = chunk / self._fSecondsPerUnit
        limit = cost = 0
        for loc in self._WriteOrder(True):
            unit = self._WriteCost(loc)
            if limit and cost + unit > allowed:
                break
            limit += 1
            cost += unit
        started = time.perf_counter()
        # Through the cache: its entry point is the one the host times.
        written = self._fCache.WriteToDatabase(limit)
        spent = time.perf_counter() - started
        self.fCheckpointSeconds += spent
        self.fCheckpointMaxSeconds = max(self.fCheckpointMaxSeconds, spent)
        if written:
            self._fSecondsPerUnit = 0.5 * self._fSecondsPerUnit + 0.5 * spent / max(cost, 1)
        return bool(written) and len(self._fCache._fDirty) > 0 and written >= limit

    # -- the bounded memory of written files ---------------------------------------------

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

    def _EvictWritten(self, keep: Any = None) -> None:
        """Drop the least recently loaded or written files beyond the budget, but
        ``keep`` and the files open in the editor (asked about again and again):
        the database has them (``Read`` brings one back when it is asked
        about)."""
        loaded, dirty = self._fLoaded, self._fCache._fDirty
        if self._fLoadedBytes <= self.fMemoryBudget or self._fDatabase is None:
            return
        buffers = singleton.GetSingletons().fCacheMgr
        is_open = buffers.DoesCacheBufferExist if buffers is not None else _NotOpen
        for _i in range(len(loaded)):
            if self._fLoadedBytes <= self.fMemoryBudget:
                break
            loc, size = loaded.popitem(last=False)
            url = getattr(loc, 'fUrl', None)
            if loc in dirty or url not in self._fStored or loc is keep or is_open(loc):
                loaded[loc] = size  # not written yet (its write notes it again), or open
                continue
            self._fLoadedBytes -= size
            self._fCache._DropFromMemory(loc)
            self._ForgetMarks(loc)
            self.fUnread.add(url)
            self.fEvictions += 1

    # -- the database --------------------------------------------------------------------

    def _Db(self) -> infodb.CInfoDatabase:
        if self._fDatabase is None:
            self.OpenDatabase()
        assert self._fDatabase is not None
        return self._fDatabase

    def OpenDatabase(self, lock: str | None = None, check: bool = False) -> None:
        """See ``CInfoCache.OpenDatabase``."""
        assert self.fDatabasePath
        if self._fDatabase is not None:
            return
        db = infodb.CInfoDatabase(self.fDatabasePath)
        db.Open(lock, check)
        self._fDatabase = db

    def RebuildDatabase(self) -> None:
        """See ``CInfoCache.RebuildDatabase``."""
        db = self._Db()
        if db.fLockMode == infodb.kReadOnly:
            db.fDamaged = db.fEmpty = True  # not ours to move: read as empty
            return
        lock = db.fLockMode
        db.Close()
        db.MoveAside()
        db.Open(lock)

    def DatabaseMovedTo(self) -> str | None:
        if self._fDatabase is not None and self._fDatabase.fMovedTo:
            return self._fDatabase.fMovedTo
        return self.fDatabaseMovedTo

    def IsDatabaseDamaged(self) -> bool:
        return self._fDatabase is not None and self._fDatabase.fDamaged

    def DatabaseCheckSeconds(self) -> float:
        return self._fDatabase.fQuickCheckSeconds if self._fDatabase is not None else 0.0

    def DatabaseCheckSkipped(self) -> bool:
        return self._fDatabase is not None and self._fDatabase.fCheckSkipped

    def IsDatabaseReadOnly(self) -> bool:
        return self._fDatabase is not None and self._fDatabase.fReadOnly

    def DatabaseWasRebuilt(self) -> bool:
        return self._fDatabase is not None and self._fDatabase.fRebuilt

    def GetDatabaseStats(self) -> dict[str, int] | None:
        if not self.fDatabasePath or not os.path.exists(self.fDatabasePath):
            return None
        return self._Db().Stats()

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
