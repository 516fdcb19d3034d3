"""The editor's events onto the host: open documents become buffers, changes
on disk go through the host's external-change path, and the project is listed
and watched.  Each root is listed with the scan's rules (``hostapp.ListingRules``:
the defaults, its ``[tool.pysource]`` table) and the initialization options'
(``ListingOptions``); what they leave out is neither followed nor indexed.

- ``OpenBuffer``: the GUI manager opens the file as the active document (the
  other open ones stay visible), and the editor's text becomes its buffer.
- ``ChangeBuffer``: the buffer gets the new text (the buffer-change path); the
  first changed line becomes the caret line (the edit-line signal).
- ``SaveBuffer``: the buffer is the disk's text again (not modified, the file's
  time); the external-change path, and the file queued so its scans are
  recorded with that time.
- ``ApplyFileChanges`` (the client's watchers or ours): files changed go through
  the external-change path and are queued, created ones are queued, deleted
  ones leave the queue and the information cache (``Forget``), renamed =
  deleted + created; files open with an editor buffer are left to the buffer.
- ``CloseBuffer``: the document closes and its buffer is dropped; a file with
  unsaved edits is queued, so the disk's text counts again; one deleted
  meanwhile is forgotten.

Paths are real OS paths (``convert.PathOfUri``); a change is 'created',
'changed' or 'deleted'.
"""
from __future__ import annotations

import asyncio
import os
from typing import Any

import hostapp
from ostrelbase import location

from .scheduler import CScheduler, Event

kWatchDelaySeconds = 1.0    # until the project is watched here (see WatchHere)


def BufferOf(doc: Any) -> Any:
    """An open document's buffer (its text cache; the host's editor keeps it as
    ``fCache``, the name the compiled module looks up)."""
    return doc.fCache


def FirstDifferentLine(old: str, new: str) -> int:
    """The 0-based line where ``new`` first differs from ``old``."""
    n = len(os.path.commonprefix([old, new]))
    return new.count('\n', 0, n)


def _Globs(value: Any) -> bool:
    return isinstance(value, list) and all(isinstance(v, str) for v in value)


def _Count(value: Any) -> bool:
    return isinstance(value, int) and not isinstance(value, bool) and value > 0


# initialization option: (``ListingRules``' argument, its test, what it must be)
kListingOptions = {'exclude': ('extra_excludes', _Globs, 'a list of globs'),
                   'include': ('extra_includes', _Globs, 'a list of globs'),
                   'maxFiles': ('max_files', _Count, 'a positive whole number')}


def ListingOptions(options: Any) -> tuple[dict[str, Any], str | None]:
    """The listing's settings among the initialization options (``exclude``,
    ``include``: lists of globs; ``maxFiles``: a number) as ``ListingRules``'
    keyword arguments, and one line naming those of the wrong type (left out:
    their defaults are used), or None."""
    given = options if isinstance(options, dict) else {}
    found: dict[str, Any] = {}
    wrong = []
    for name, (arg, fits, kind) in kListingOptions.items():
        value = given.get(name)
        if value is None:
            continue
        if fits(value):
            found[arg] = value
        else:
            wrong.append(f'{name} must be {kind}')
    if not wrong:
        return found, None
    return found, f'initializationOptions: {"; ".join(wrong)}; the defaults are used instead'


class CProjectListing(hostapp.CProjectListing):
    """The project's listing, its files queued as they are found: a step at a
    time, driven by the scheduler (on 21,467 files, listing and queueing them at
    once kept the first didOpen and requests waiting 0.3 s).  ``rules``: what it
    leaves out (the root's ``CWorkspace.Rules``)."""

    fQueued = 0   # the first so many of fFiles are queued

    def __init__(self, app: Any, rules: hostapp.CListingRules, seen: dict[str, int] | None
                 = None, root: str | None = None, before: dict[str, int] | None = None
                 ) -> None:
        super().__init__(app if root is None else _CFolderApp(app, root), rules=rules)
        self.fApp = app
        self.fMain = root is None   # (else another workspace folder's)
        self.fRoot = root or app.fProjectDir.fPath
        self.fSeen = seen   # path -> modification time (ns) of each file as listed
        # a listing made to compare with what earlier listings saw (``before``):
        # nothing queued, its differences applied once complete (CWorkspace.Listed)
        self.fBefore = before

    def Step(self, deadline: float | None = None) -> bool:
        done = super().Step(deadline)
        if len(self.fFiles) > self.fQueued:
            new = self.fFiles[self.fQueued:]
            if self.fSeen is not None:
                self.fSeen.update((path, _MTime(path)) for path in new)
            if self.fBefore is None:
                self.fApp.fCoordinator.AddParseablesToQueue(
                    [location.CLocalFileLocation(path) for path in new])
            self.fQueued = len(self.fFiles)
        return done


class _CFolderApp:
    """The application as the listing of another workspace folder than the
    project's sees it: that folder is the directory listed."""

    def __init__(self, app: Any, root: str) -> None:
        self._fApp = app
        self.fProjectDir = location.CLocalFileLocation(root)

    def __getattr__(self, name: str) -> Any:
        return getattr(self._fApp, name)


def _MTime(path: str) -> int:
    try:
        return os.stat(path).st_mtime_ns
    except OSError:
        return -1


def ChangesSince(before: dict[str, int], now: dict[str, int]) -> list[tuple[str, str]]:
    """(path, 'created' / 'changed' / 'deleted') of the files listed ``now``
    against those listed ``before`` (path -> modification time)."""
    changes = [(path, 'created') for path in now if path not in before]
    changes.extend((path, 'changed') for path, mtime in now.items()
                   if path in before and before[path] != mtime)
    changes.extend((path, 'deleted') for path in before if path not in now)
    return changes


class CWatchHandler:
    """Watchdog events, handed from the observer's thread to the loop's."""

    def __init__(self, loop: asyncio.AbstractEventLoop, deliver: Any) -> None:
        self.fLoop = loop
        self.fDeliver = deliver

    def dispatch(self, event: Any) -> None:
        if event.is_directory or event.event_type not in ('created', 'modified', 'deleted',
                                                           'moved'):
            return
        dest = os.fsdecode(getattr(event, 'dest_path', '') or '')
        try:
            self.fLoop.call_soon_threadsafe(self.fDeliver, event.event_type,
                                            os.fsdecode(event.src_path), dest)
        except RuntimeError:  # the loop has closed: the server is stopping
            pass


class CWorkspace:
    """The project's files as the editor sees them: its buffers (uri -> the GUI
    manager's document), changes on disk, the listing and the watcher."""

    def __init__(self, app: Any, db: str, scheduler: CScheduler, index: Any,
                 options: dict[str, Any] | None = None, log: Any = None) -> None:
        self.fApp = app
        self.fOptions = options or {}   # ``ListingRules``' arguments besides the root
        self.fLog = log   # (a line) for a root's configuration that cannot be used
        self._fRules: dict[str, hostapp.CListingRules] = {}
        self._fDirOut: dict[tuple[str, str], bool] = {}   # whether a directory is left out
        self.fScheduler = scheduler
        self.fIndex = index
        self.fBuffers: dict[str, Any] = {}
        self.fListing: CProjectListing | None = None
        self.fFolders: list[str] = []   # the other workspace folders than the project's
        self.fListingsDue: list[CProjectListing] = []   # (after fListing)
        self.fObserver: Any = None
        self.fWatchDue: asyncio.TimerHandle | None = None
        self.fSeen: dict[str, int] | None = None   # the listing's, until watched here
        self.fStopped = False
        self.fEvents = 0   # editor and disk events applied (see ``answercache``)
        self._fIgnored = {os.path.realpath(db) + sfx for sfx in ('', '-journal', '-wal', '-shm')}

    def Roots(self) -> list[str]:
        return [self.fApp.fProjectDir.fPath, *self.fFolders]

    def Rules(self, root: str) -> hostapp.CListingRules:
        """What the listing of ``root`` leaves out: the scan's rules (the
        defaults, the root's ``[tool.pysource]`` table) with the initialization
        options'; read once, a table that cannot be used told once."""
        rules = self._fRules.get(root)
        if rules is None:
            rules = self._fRules[root] = hostapp.ListingRules(root, **self.fOptions)
            if rules.fProblem and self.fLog is not None:
                self.fLog(rules.fProblem)
        return rules

    def InProject(self, path: str) -> bool:
        """Whether ``path`` is a file a listing of the roots has (or would have)."""
        return path not in self._fIgnored and any(
            self._Listed(root, path) for root in self.Roots())

    def LeftOut(self, path: str) -> bool:
        """Whether ``path`` is under a root, but left out of its listing."""
        return any(path.startswith(root.rstrip('/') + '/') for root in self.Roots()) \
            and not self.InProject(path)

    def _Listed(self, root: str, path: str) -> bool:
        prefix = root.rstrip('/') + '/'
        if not path.startswith(prefix):
            return False
        rules = self.Rules(root)
        # (only the exclude patterns leave a file out, directories aside)
        return not self._DirLeftOut(rules, prefix, path.rpartition('/')[0]) \
            and not (rules.fExclude and rules.Excludes(path, is_dir=False))

    def _DirLeftOut(self, rules: hostapp.CListingRules, prefix: str, directory: str) -> bool:
        """Whether ``directory`` (under ``prefix``, a root's) or one on its way is
        left out (remembered: the symbol index asks of every file it is told of)."""
        if len(directory) < len(prefix):
            return False
        out = self._fDirOut.get((prefix, directory))
        if out is None:
            out = self._DirLeftOut(rules, prefix, directory.rpartition('/')[0]) \
                or rules.Excludes(directory, is_dir=True)
            self._fDirOut[prefix, directory] = out
        return out

    # -- buffers ---------------------------------------------------------------

    def Buffer(self, uri: str) -> Any:
        """The open document of ``uri``; KeyError when it is not open."""
        return self.fBuffers[uri]

    def OpenLocations(self) -> list[Any]:
        """The files open in the editor."""
        return [doc.GetLocation() for doc in self.fBuffers.values()]

    def OpenBuffer(self, uri: str, path: str, text: str) -> None:
        self.fEvents += 1
        loc = location.CLocalFileLocation(path)
        doc = self.fApp.fSingletons.fGuiMgr.OpenDocument(loc, visible=True, activate=True)
        BufferOf(doc).SetText(text)
        self.fBuffers[uri] = doc
        self.fApp.fCoordinator.AddParseablesToQueue([loc])

    def ChangeBuffer(self, uri: str, text: str, line: int | None) -> None:
        """The buffer of ``uri`` is ``text`` now, changed from ``line`` on (None:
        from where it first differs)."""
        self.fEvents += 1
        doc = self.fBuffers[uri]
        if line is None:
            line = FirstDifferentLine(BufferOf(doc).GetText(), text)
        BufferOf(doc).SetText(text)
        doc.SetCaretLine(line + 1)

    def SaveBuffer(self, uri: str, text: str | None) -> None:
        self.fEvents += 1
        doc = self.fBuffers[uri]
        buf = BufferOf(doc)
        if text is not None:
            buf.SetText(text)
        loc = doc.GetLocation()
        if loc.Exists():
            buf.fModified = False
            buf.fLastKnownModTime = loc.GetMTime()
        self.fApp.fSingletons.fSavableMgr.ReportExternalChanges([loc])
        self.fApp.fCoordinator.AddParseablesToQueue([loc])

    def CloseBuffer(self, uri: str) -> Any:
        """The document's buffer dropped; the file's location when the disk's
        text counts again (the buffer held unsaved changes), else None."""
        self.fEvents += 1
        doc = self.fBuffers.pop(uri)
        loc = doc.GetLocation()
        modified = BufferOf(doc).IsModified()
        self.fApp.fSingletons.fGuiMgr.CloseDocument(doc)
        if not loc.Exists():  # deleted while open
            self.Forget([loc])
        elif modified:  # the disk's text counts again
            self.fApp.fSingletons.fSavableMgr.ReportExternalChanges([loc])
            self.fApp.fCoordinator.AddParseablesToQueue([loc])
            return loc
        return None

    # -- files changed outside the editor ---------------------------------------

    def ApplyFileChanges(self, changes: list[tuple[str, str]]) -> None:
        """(path, 'created' / 'changed' / 'deleted') of files changed on disk."""
        if self.fStopped:
            return
        self.fEvents += 1
        cache_mgr = self.fApp.fSingletons.fCacheMgr
        changed, queued, gone = [], [], []
        for path, kind in changes:
            if not self.InProject(path):
                continue
            loc = location.CLocalFileLocation(path)
            if cache_mgr.DoesCacheBufferExist(loc) is not None:
                continue  # the editor's buffer is what is scanned
            if kind != 'created':
                changed.append(loc)
            if kind == 'deleted' and not loc.Exists():
                gone.append(loc)
            else:
                queued.append(loc)
        if any(kind != 'changed' for _path, kind in changes):
            self.fApp.fAnaMgr.fAnalysisFactory.FilesCreatedOrDeleted()
        if changed:
            self.fApp.fSingletons.fSavableMgr.ReportExternalChanges(changed)
        self.Forget(gone)
        if queued:
            self.fApp.fCoordinator.AddParseablesToQueue(queued)
        self.fScheduler.handle_event(Event.HOST)

    def Forget(self, gone: list[Any]) -> None:
        """Files deleted: out of the queue and the information cache (what used
        them is made stale by the cache), and out of the symbol index.  (Queued
        as parseable, a deleted file's whole-file check keeps its old scopes.)"""
        if not gone:
            return
        self.fApp.fCoordinator.RemoveLocationsFromQueue(gone)
        cache = self.fApp.fAnaMgr.fInfoCache
        for loc in gone:
            cache.ForgetFile(loc)
            self.fIndex.Forget(loc)

    # -- the listing and the watcher ----------------------------------------------

    def StartListing(self, watch_here: bool = False) -> None:
        """List and queue the project; ``watch_here``: the project will be watched
        from here (``WatchLater``), the listing's files and times are kept till then."""
        self.fSeen = {} if watch_here else None
        self.fListing = CProjectListing(self.fApp, self.Rules(self.fApp.fProjectDir.fPath),
                                        self.fSeen)
        self.fScheduler.handle_event(Event.LISTING)

    def AddFolder(self, root: str) -> None:
        """Another workspace folder: listed and queued after what is being
        listed, watched (from here, when the project is)."""
        self.fEvents += 1
        self.fFolders.append(root)
        self._List(CProjectListing(self.fApp, self.Rules(root), self.fSeen, root))
        if self.fObserver is not None:
            self._Watch(self.fObserver, root)

    def _List(self, listing: CProjectListing) -> None:
        """``listing`` made a step at a time (after those under way)."""
        if self.fListing is None:
            self.fListing = listing
            self.fScheduler.handle_event(Event.LISTING)
        else:
            self.fListingsDue.append(listing)

    def Listed(self, listing: CProjectListing) -> None:
        """``listing`` is complete: a comparing one's differences applied."""
        if listing.fBefore is None or self.fStopped:
            return
        root = listing.fRoot
        before = {path: mtime for path, mtime in listing.fBefore.items()
                  if self._Listed(root, path)}
        now = {path: mtime for path, mtime in listing.fSeen.items() if self.InProject(path)}
        changes = ChangesSince(before, now)
        if changes:
            self.ApplyFileChanges(changes)

    def NextListing(self) -> CProjectListing | None:
        self.fListing = self.fListingsDue.pop(0) if self.fListingsDue else None
        return self.fListing

    def _OnWatchEvent(self, kind: str, path: str, dest: str) -> None:
        kinds = {'created': [(path, 'created')], 'modified': [(path, 'changed')],
                 'deleted': [(path, 'deleted')],
                 'moved': [(path, 'deleted'), (dest, 'created')]}
        self.ApplyFileChanges(kinds[kind])

    def WatchLater(self) -> None:
        """Watch the project from here ``kWatchDelaySeconds`` from now, or once
        the queue first drains (``WatchIfDue``), whichever comes first."""
        self.fWatchDue = asyncio.get_running_loop().call_later(kWatchDelaySeconds,
                                                                self.WatchHere)

    def WatchIfDue(self) -> None:
        if self.fWatchDue is not None:
            self.WatchHere()

    def WatchHere(self) -> None:
        """Watch the project from here.  The observer's thread lists the whole tree
        as it starts (a quarter of a second on 20,000 files, the main thread's
        time halved meanwhile), so it starts once the queue first drains or
        ``kWatchDelaySeconds`` after ``initialized``, not in the way of the first
        answers; a file changed before then is scanned as it is when its turn
        comes."""
        if self.fWatchDue is not None:
            self.fWatchDue.cancel()
            self.fWatchDue = None
        if self.fObserver is not None or self.fStopped:
            return
        from watchdog.observers import Observer
        observer = Observer()
        for root in self.Roots():
            self._Watch(observer, root)
        observer.daemon = True
        observer.start()
        self.fObserver = observer
        self._CatchUp()

    def _Watch(self, observer: Any, root: str) -> None:
        from watchdog import events
        # Only the kinds the handler acts on: by default the kernel also reports
        # every open, read and close, the server's own reads too, and the
        # observer's thread took the interpreter from the answers for each.
        observer.schedule(CWatchHandler(asyncio.get_running_loop(), self._OnWatchEvent),
                          root, recursive=True,
                          event_filter=[events.FileCreatedEvent, events.FileModifiedEvent,
                                        events.FileDeletedEvent, events.FileMovedEvent])

    def _CatchUp(self) -> None:
        """What changed on disk between the listing and the watcher's start (which
        the watcher did not see): the project listed again, a step at a time
        like the first listing, and compared with what that one saw."""
        seen, self.fSeen = self.fSeen, None
        if seen is None:
            return
        for root in self.Roots():
            self._List(CProjectListing(self.fApp, self.Rules(root), {}, root, before=seen))

    def Stop(self) -> None:
        self.fStopped = True
        self.fListing = None
        if self.fWatchDue is not None:
            self.fWatchDue.cancel()
            self.fWatchDue = None
        if self.fObserver is not None:
            self.fObserver.stop()
            self.fObserver.join(2.0)
            self.fObserver = None
