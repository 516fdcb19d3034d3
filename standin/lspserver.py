"""The engine as a language server: editor events become the host's own events.

One thread holds everything: pygls runs the asyncio loop, and the host main
loop (``guiutils.ostrelgtk``) is pumped from it (``CHostPump``): while host
sources are ready, one host iteration (at most one coordinator slice) runs per
asyncio callback, so every LSP message that arrives is handled after the
current slice (a message that arrives during a slice ends it at its next unit
of work), and none runs while a message is being read or answered; when
none is ready the pump sleeps until the host's next timeout is due, and with
no timeout at all until a handler adds work.  The workspace-symbol index is
brought up to date a few milliseconds per loop turn (``_IndexStep``).

Every handler is a coroutine that does its work in its first step, so the
messages are applied in the order they came (asyncio runs first steps in the
order the tasks were made).  A request first waits until the input that has
arrived is read (``Settle``): a ``$/cancelRequest`` that came in meanwhile,
even during a host slice, cancels it before it is answered (RequestCancelled).
The document's text is taken when the request arrives, before that wait.

What the editor's events become:

- ``initialize``: the workspace folder is the project (``hostapp.OpenProject``
  with the database ``./run scan`` uses), the coordinator is created;
  ``initialized`` reports every project file parseable at background priority
  and starts watching the project: file watchers registered with the client
  when it offers dynamic registration, else a watchdog observer whose thread
  only hands events to the loop (``call_soon_threadsafe``).
- ``didOpen``: the GUI manager opens the file as the active document (the other
  open ones stay visible), and the editor's text becomes the file's buffer.
- ``didChange``: the buffer gets the new text (the buffer-change path); the
  first changed line becomes the caret line (the edit-line signal).
- ``didSave``: the buffer is the disk's text again (not modified, the file's
  time); the external-change path, and the file queued so its scans are
  recorded with that time.
- ``didChangeWatchedFiles`` and watcher events: files changed go through the
  external-change path and are queued, created ones are queued, deleted ones
  leave the queue and the information cache (``ForgetFile``), renamed =
  deleted + created; files open with an editor buffer are left to the buffer.
- ``didClose``: the document closes and its buffer is dropped; a file with
  unsaved edits is queued, so the disk's text counts again; one deleted
  meanwhile is forgotten.
- ``shutdown``: ``Quitting()`` and the database written; ``exit`` ends (0 after
  shutdown, 1 without).  SIGTERM, SIGINT and the end of input stop the same way.

The answers are ``pysource.answers``; positions cross between LSP's UTF-16
columns and code points only in ``ToColumn`` / ``FromColumn``.  A request that
fails (before initialize, a document never opened, a URI that is not a file)
gets an error response; a notification that cannot be applied, an unknown one
or a message that cannot be parsed is logged to the client (window/logMessage).
"""
from __future__ import annotations

import asyncio
import functools
import logging
import os
import select
import signal
import sys
import threading
import time
import uuid
from typing import Any
from urllib.parse import unquote, urlparse

import hostapp
from cattrs import transform_error
from guiutils import ostrelgtk
from lsprotocol import types as lsp
from ostrelbase import location
from pygls.exceptions import (
    FeatureRequestError,
    JsonRpcInternalError,
    JsonRpcInvalidParams,
    JsonRpcServerNotInitialized,
)
from pygls.io_ import StdoutWriter, run_async
from pygls.lsp.server import LanguageServer
from pygls.protocol import LanguageServerProtocol

from pysource import answers, helperproc, infodb, scopescanner

kSymbolKinds = {'class': lsp.SymbolKind.Class, 'function': lsp.SymbolKind.Function,
                'method': lsp.SymbolKind.Method}
kCompletionKind = lsp.CompletionItemKind.Variable
kSettleTurns = 20   # loop turns a request waits at most for input that has arrived
kHeldTurns = 50     # loop turns host iterations wait at most for messages in hand
kWatchId = 'pysource-project-files'
kWatchDelaySeconds = 1.0    # until the project is watched here (see WatchHere)
kExitGraceSeconds = 0.2    # after exit, until the loop is ended here (see Exit)
kIndexStepSeconds = 0.01     # symbol indexing per loop turn, in the background
kListStepSeconds = 0.01      # the project's listing per loop turn, at the start
kIndexHeldTurns = 5          # index steps put off in a row while messages are in hand
kQueryIndexSeconds = 0.02    # and at most before a workspace/symbol answer
_kLog = logging.getLogger('pysource.serve')


def ToColumn(line_text: str, utf16_col: int) -> int:
    """The code-point column of an LSP (UTF-16) column of ``line_text``."""
    units = 0
    for i, ch in enumerate(line_text):
        if units >= utf16_col:
            return i
        units += 2 if ord(ch) > 0xFFFF else 1
    return len(line_text)


def FromColumn(line_text: str, col: int) -> int:
    """The LSP (UTF-16) column of a code-point column of ``line_text``."""
    return sum(2 if ord(ch) > 0xFFFF else 1 for ch in line_text[:col])


def PathOfUri(uri: str) -> str:
    parsed = urlparse(uri)
    if parsed.scheme != 'file':
        raise JsonRpcInvalidParams(f'not a file: URI: {uri}')
    return os.path.realpath(unquote(parsed.path))


class CHostPump:
    """Runs the host main loop's sources from the asyncio loop (see the module
    note).  While ``hold()`` says a message is being read or answered, host
    iterations wait (for at most ``kHeldTurns`` loop turns in a row): a
    request's way from the input to its answer takes a few loop turns, and a
    host slice in each of them would add a slice per turn to its latency.  And
    while ``arrived()`` says input has come, the slice running ends at its next
    unit of work, so a request waits for one unit rather than the rest of the
    slice."""

    def __init__(self, hold: Any = None, arrived: Any = None) -> None:
        self._fHandle: asyncio.Handle | None = None
        self._fDue: float | None = None
        self._fHold = hold
        self._fArrived = arrived
        self._fHeld = 0

    def Schedule(self) -> None:
        loop = asyncio.get_event_loop()
        if ostrelgtk.pending():
            delay = 0.0
        else:
            due_ms = ostrelgtk.next_due_ms()
            if due_ms is None:
                return
            delay = max(0.0, (due_ms - ostrelgtk.GetMainLoop().now_ms()) / 1000.0)
        due = loop.time() + delay
        if self._fHandle is not None:
            if self._fDue is not None and self._fDue <= due:
                return
            self._fHandle.cancel()
        self._fDue = due
        self._fHandle = (loop.call_soon(self._Run) if delay == 0.0
                         else loop.call_later(delay, self._Run))

    def _Run(self) -> None:
        self._fHandle = self._fDue = None
        if self._fHold is not None and self._fHeld < kHeldTurns and self._fHold():
            self._fHeld += 1
            loop = asyncio.get_event_loop()
            self._fDue, self._fHandle = loop.time(), loop.call_soon(self._Run)
            return
        self._fHeld = 0
        if self._fArrived is None:
            ostrelgtk.iteration(False)
        else:  # a message that arrives ends the slice at its next unit of work
            with scopescanner.Interruptible(self._fArrived):
                ostrelgtk.iteration(False)
        self.Schedule()

    def Stop(self) -> None:
        if self._fHandle is not None:
            self._fHandle.cancel()
        self._fHandle = None


class CInput(asyncio.Protocol):
    """Standard input as an asyncio stream whose unread bytes can be seen: a
    message that has arrived is parsed at once (pygls's own reader asks a thread
    for each line), and ``Pending`` tells a request whether input is waiting."""

    def __init__(self) -> None:
        self.fBuffer = bytearray()
        self.fEnded = False
        self._fWaiter: asyncio.Future | None = None
        self._fFd: int | None = None

    def connection_made(self, transport: Any) -> None:
        self._fFd = transport.get_extra_info('pipe').fileno()

    def data_received(self, data: bytes) -> None:
        self.fBuffer += data
        self._Wake()

    def eof_received(self) -> bool:
        self.fEnded = True
        self._Wake()
        return False

    def connection_lost(self, _exc: Exception | None) -> None:
        self.fEnded = True
        self._Wake()

    def _Wake(self) -> None:
        if self._fWaiter is not None and not self._fWaiter.done():
            self._fWaiter.set_result(None)

    async def _Wait(self) -> None:
        self._fWaiter = asyncio.get_running_loop().create_future()
        await self._fWaiter

    def Pending(self) -> bool:
        if self.fBuffer:
            return True
        if self._fFd is None or self.fEnded:
            return False
        try:
            return bool(select.select([self._fFd], [], [], 0)[0])
        except (OSError, ValueError):
            return False

    async def readline(self) -> bytes:
        while True:
            i = self.fBuffer.find(b'\n')
            if i >= 0:
                line = bytes(self.fBuffer[:i + 1])
                del self.fBuffer[:i + 1]
                return line
            if self.fEnded:
                return b''
            await self._Wait()

    async def readexactly(self, n: int) -> bytes:
        while len(self.fBuffer) < n:
            if self.fEnded:
                return b''
            await self._Wait()
        data = bytes(self.fBuffer[:n])
        del self.fBuffer[:n]
        return data


def _Invalid(exc: Exception) -> str:
    """One line saying what in a message's parameters did not fit its type."""
    cause = exc.__cause__
    try:
        found = transform_error(cause) if cause is not None else []
    except Exception:  # noqa: BLE001  (not a structuring error)
        found = []
    return '; '.join(found[:3]) or str(cause or exc).splitlines()[0] or 'invalid params'


_kAnswered = object()   # a request answered with an error while it was read


class CEngineProtocol(LanguageServerProtocol):
    def structure_message(self, data: Any) -> Any:
        """A request whose parameters do not fit its type gets an error response
        saying what did not fit (pygls would log it and answer nothing, leaving
        the client waiting); a notification like that is logged to the client."""
        try:
            return super().structure_message(data)
        except (JsonRpcInvalidParams, JsonRpcInternalError) as exc:
            method = data.get('method') if isinstance(data, dict) else None
            if not isinstance(method, str):
                raise
            why = f'{method}: invalid params: {_Invalid(exc)}'
            msg_id = data.get('id')
            if isinstance(msg_id, (int, str)) and not isinstance(msg_id, bool):
                self._send_response(msg_id, error=lsp.ResponseError(
                    code=lsp.ErrorCodes.InvalidParams, message=why))
            else:
                server.Log(why)
            return _kAnswered

    def handle_message(self, message: Any) -> None:
        """Notifications nobody handles are logged to the client (pygls only
        logs them to the server log).  A message counts as being answered for
        the next two loop turns, by which time its handler has started and
        counts it itself (``Handler``): every count has its own end."""
        if message is _kAnswered:
            return
        method = getattr(message, 'method', None)
        server.fAnswering += 1
        server.Answered()
        if (method and not hasattr(message, 'id') and not method.startswith('$/')
                and method not in self.fm.features and method not in self.fm.builtin_features):
            server.Log(f'unknown notification ignored: {method}')
            return
        super().handle_message(message)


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


class CEngineServer(LanguageServer):
    def __init__(self) -> None:
        super().__init__('pysource-engine', '0.1', protocol_cls=CEngineProtocol,
                         text_document_sync_kind=lsp.TextDocumentSyncKind.Incremental)
        self.fApp: Any = None
        self.fIndex: answers.CSymbolIndex | None = None
        self.fDeadline = answers.kDefaultDeadline
        self.fPump = CHostPump(self._Answering, self._Arrived)
        self.fAnswering = 0   # messages read and not yet answered (see CHostPump)
        self.fDocs: dict[str, Any] = {}   # uri -> the GUI manager's document
        self.fProgressToken: str | None = None
        self.fInitialized = False
        self.fShutdown = False
        self.fStopped = False
        self.fPendingLog: str | None = None
        self.fInput: CInput | None = None
        self.fObserver: Any = None
        self.fProjectArg: str | None = None
        self.fDbArg: str | None = None
        self.fHelperArg = False
        self.fExitCode = 0
        self._fIgnored: set[str] = set()
        self._fIndexing: asyncio.Handle | None = None
        self._fHeld: dict[str, int] = {}   # background step -> turns put off in a row
        self.fWatchDue: asyncio.TimerHandle | None = None
        self.fMain: asyncio.Task | None = None   # the serving task (ended by exit, signals)
        self._fListing: Any = None   # the project's listing while it goes on (StartListing)
        self._fListed: list[str] = []   # the files it found, the first _fQueued of them queued
        self._fListSkipped: list[tuple[str, str]] = []
        self._fQueued = 0
        self._fListStep: asyncio.Handle | None = None

    # -- the host --------------------------------------------------------------

    def Open(self, root: str, db: str | None) -> None:
        root_path = hostapp.CheckDirectory(root)
        db = db or hostapp.DefaultDatabase(root_path)
        hostapp.CheckDatabasePath(db)
        # A second server on the same database serves from memory without writing.
        self.fApp = hostapp.OpenProject(str(root_path), db, lock=infodb.kLockTry)
        cache = self.fApp.fAnaMgr.fInfoCache
        if cache.IsDatabaseReadOnly():
            self.fPendingLog = f'database is locked by another process: {db}; serving ' \
                'from memory, nothing is written'
        self._fIgnored = {os.path.realpath(db) + sfx for sfx in ('', '-journal', '-wal', '-shm')}
        coord = hostapp.CreateScanCoordinator(self.fApp)
        coord.connect('scheduled', self._OnScheduled)
        coord.connect('scan-status-update', self._OnStatus)
        coord.connect('end', self._OnEnd)
        if self.fHelperArg:
            self.fApp.fHelper = helperproc.CHelperProcessSupport(self.fApp.fAnaMgr,
                                                                 str(root_path))
            self.fApp.fHelper.Start()
            coord._UpdateForHelperProcess()
        index = self.fIndex = answers.CSymbolIndex(self.fApp)
        index.MarkAllKnown()  # indexed a step at a time (_IndexStep), not now
        primary = self.fApp.fAnaMgr.fPrimaryScanName
        trace = _kLog.isEnabledFor(logging.INFO)

        def on_finished(_cache: Any, loc: Any, scope: Any, scan: Any) -> None:
            if trace:
                _kLog.info('scan done: %s %s %r', scan, loc.fUrl, scope)
            if scan == primary:  # a file's classes and defs come from its primary scan
                index.MarkChanged(loc)
                self._ScheduleIndexing()
        cache.connect('scans-finished', on_finished)
        self._ScheduleIndexing()

    def StartListing(self) -> None:
        """List the project and queue its files, a few milliseconds a loop turn
        and out of the way of messages, as ``_IndexStep`` does: on 21,467 files
        listing and queueing them at once kept the first didOpen and requests
        waiting 0.3 s."""
        self._fListed, self._fListSkipped, self._fQueued = [], [], 0
        self._fListing = hostapp.WalkProjectFiles(self.fApp.fProjectDir.fPath, (),
                                                  self._fListed, self._fListSkipped)
        self._fListStep = asyncio.get_event_loop().call_soon(self._ListStep)

    def _PutOff(self, step: str) -> bool:
        """Whether background ``step`` waits this turn, out of a message's way as
        host iterations are, but not for good: at most ``kIndexHeldTurns`` turns
        in a row, or a steady stream of requests would leave it behind."""
        held = self._fHeld.get(step, 0)
        put_off = self._Answering() and held < kIndexHeldTurns
        self._fHeld[step] = held + 1 if put_off else 0
        return put_off

    def _ListStep(self) -> None:
        self._fListStep = None
        if self._fListing is None or self.fStopped:
            return
        loop = asyncio.get_event_loop()
        if self._PutOff('list'):
            self._fListStep = loop.call_later(0.002, self._ListStep)
            return
        files = self._fListed
        end = time.perf_counter() + kListStepSeconds
        done = False
        while time.perf_counter() < end:
            if next(self._fListing, True):
                done = True
                break
        if len(files) > self._fQueued:
            self.fApp.fCoordinator.AddParseablesToQueue(
                [location.CLocalFileLocation(path) for path in files[self._fQueued:]])
            self._fQueued = len(files)
        if not done:
            self._fListStep = loop.call_soon(self._ListStep)
            return
        self._fListing = None
        self.fApp.fSkippedEntries = self._fListSkipped
        # What the database knows and the listing no longer has is gone.
        for loc in hostapp.ForgetVanishedFiles(self.fApp, files):
            self.fIndex.Forget(loc)
        self.fPump.Schedule()
        if self.fApp.fCoordinator.QueuesEmpty(True):
            self._OnEnd()  # the queue drained while the listing went on

    def _ScheduleIndexing(self) -> None:
        if self._fIndexing is None and not self.fStopped:
            self._fIndexing = asyncio.get_event_loop().call_soon(self._IndexStep)

    def _IndexStep(self) -> None:
        """Index changed files for a few milliseconds, between host iterations and
        messages, until none is left."""
        self._fIndexing = None
        if self.fIndex is None or self.fStopped:
            return
        if self._PutOff('index'):
            self._fIndexing = asyncio.get_event_loop().call_later(0.002, self._IndexStep)
            return
        if not self.fIndex.Refresh(kIndexStepSeconds):
            self._ScheduleIndexing()
        elif self.fApp.fCoordinator.QueuesEmpty(True):
            self.fIndex.Prepare()  # nothing is being scanned: the index stays as it is

    def Stop(self) -> None:
        """Tell the coordinator, write the database, drop the host (once)."""
        if self.fStopped:
            return
        self.fStopped = True
        self.fPump.Stop()
        if self.fWatchDue is not None:
            self.fWatchDue.cancel()
        if self._fIndexing is not None:
            self._fIndexing.cancel()
        if self._fListStep is not None:
            self._fListStep.cancel()
        if self.fObserver is not None:
            self.fObserver.stop()
            self.fObserver.join(2.0)
            self.fObserver = None
        if self.fApp is None:
            return
        if self.fApp.fCoordinator is not None:
            self.fApp.fCoordinator.Quitting()
        if self.fApp.fHelper is not None:
            self.fApp.fHelper.destroy()
            self.fApp.fHelper = None
        self.fApp.Shutdown()

    def Location(self, uri: str) -> Any:
        return location.CLocalFileLocation(PathOfUri(uri))

    def Document(self, uri: str) -> tuple[Any, str]:
        """(location, text) of an open document; an error response otherwise."""
        if self.fApp is None:
            raise JsonRpcInvalidParams('no workspace folder was given at initialize')
        if uri not in self.fDocs:
            raise JsonRpcInvalidParams(f'document not open: {uri}')
        return self.fDocs[uri].GetLocation(), self.fDocs[uri].fCache.GetText()

    def InProject(self, path: str) -> bool:
        return path not in self._fIgnored and hostapp.IsProjectPath(
            self.fApp.fProjectDir.fPath, path)

    def Log(self, message: str, kind: lsp.MessageType = lsp.MessageType.Warning) -> None:
        _kLog.warning('%s', message)
        self.window_log_message(lsp.LogMessageParams(type=kind, message=message))

    def report_server_error(self, error: Exception, source: Any) -> None:
        """Errors outside a request (a message that cannot be parsed, a
        notification that failed) are logged to the client, not shown; a
        request's error is its response."""
        if source is not FeatureRequestError:
            self.Log(f'ignored: {error or type(error).__name__}')

    def _Answering(self) -> bool:
        return self.fAnswering > 0 or (self.fInput is not None and self.fInput.Pending())

    def _Arrived(self) -> bool:
        return self.fInput is not None and self.fInput.Pending()

    def Answered(self) -> None:
        """A message is handled; its answer goes out in the next loop turn."""
        loop = asyncio.get_event_loop()
        loop.call_soon(loop.call_soon, self._Done)

    def _Done(self) -> None:
        self.fAnswering -= 1

    async def Settle(self) -> None:
        """Let the input that has arrived be read first (see the module note)."""
        for _ in range(kSettleTurns):
            if self.fInput is None or not self.fInput.Pending():
                return
            await asyncio.sleep(0)

    # -- files changed outside the editor -------------------------------------

    def ApplyFileChanges(self, changes: list[tuple[str, lsp.FileChangeType]]) -> None:
        if self.fApp is None or self.fStopped:
            return
        cache_mgr = self.fApp.fSingletons.fCacheMgr
        changed, queued, gone = [], [], []
        for path, kind in changes:
            if not self.InProject(path):
                continue
            loc = location.CLocalFileLocation(path)
            if cache_mgr.DoesCacheBufferExist(loc) is not None:
                continue  # the editor's buffer is what is scanned
            if kind != lsp.FileChangeType.Created:
                changed.append(loc)
            if kind == lsp.FileChangeType.Deleted and not loc.Exists():
                gone.append(loc)
            else:
                queued.append(loc)
        if any(kind != lsp.FileChangeType.Changed for _path, kind in changes):
            self.fApp.fAnaMgr.fAnalysisFactory.FilesCreatedOrDeleted()
        if changed:
            self.fApp.fSingletons.fSavableMgr.ReportExternalChanges(changed)
        self.Forget(gone)
        if queued:
            self.fApp.fCoordinator.AddParseablesToQueue(queued)
        self.fPump.Schedule()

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
            if self.fIndex is not None:
                self.fIndex.Forget(loc)

    def _OnWatchEvent(self, kind: str, path: str, dest: str) -> None:
        types = {'created': [(path, lsp.FileChangeType.Created)],
                 'modified': [(path, lsp.FileChangeType.Changed)],
                 'deleted': [(path, lsp.FileChangeType.Deleted)],
                 'moved': [(path, lsp.FileChangeType.Deleted), (dest, lsp.FileChangeType.Created)]}
        self.ApplyFileChanges(types[kind])

    def Watch(self) -> None:
        caps = self.client_capabilities.workspace
        watched = caps.did_change_watched_files if caps else None
        if watched is not None and watched.dynamic_registration:
            future = self.client_register_capability(lsp.RegistrationParams(registrations=[
                lsp.Registration(id=kWatchId, method=lsp.WORKSPACE_DID_CHANGE_WATCHED_FILES,
                                 register_options=lsp.DidChangeWatchedFilesRegistrationOptions(
                                     watchers=[lsp.FileSystemWatcher(glob_pattern='**/*')]))]))

            def registered(done: Any) -> None:
                if done.exception() is not None and not self.fStopped:
                    self.Log('the client did not register file watchers: watching the '
                             'project here', lsp.MessageType.Info)
                    self.WatchHere()
            future.add_done_callback(registered)
        else:
            self.fWatchDue = asyncio.get_running_loop().call_later(kWatchDelaySeconds,
                                                                    self.WatchHere)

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
        from watchdog import events
        from watchdog.observers import Observer
        observer = Observer()
        # Only the kinds the handler acts on: by default the kernel also reports
        # every open, read and close, the server's own reads too, and the
        # observer's thread took the interpreter from the answers for each.
        observer.schedule(CWatchHandler(asyncio.get_running_loop(), self._OnWatchEvent),
                          self.fApp.fProjectDir.fPath, recursive=True,
                          event_filter=[events.FileCreatedEvent, events.FileModifiedEvent,
                                        events.FileDeletedEvent, events.FileMovedEvent])
        observer.daemon = True
        observer.start()
        self.fObserver = observer

    # -- progress -------------------------------------------------------------

    def _Counts(self, status: Any) -> tuple[int, int]:
        finished = self.fApp.fAnaMgr.fInfoCache.fFinishedScans
        done = sum(sum(v) for v in finished.values())
        left = sum(q.file_count for q in status.queue_status_list) + status.waiting_count
        return done, left

    def _OnScheduled(self, *_args: Any) -> None:
        window = self.client_capabilities.window
        if self.fProgressToken is not None or self.fStopped \
                or not (window and window.work_done_progress):
            return  # progress only to a client that says it shows it
        token = self.fProgressToken = f'scan-{uuid.uuid4().hex[:8]}'
        # No callback: an answer still due at shutdown is dropped quietly.
        self.protocol.send_request(lsp.WINDOW_WORK_DONE_PROGRESS_CREATE,
                                   lsp.WorkDoneProgressCreateParams(token=token))
        self.work_done_progress.begin(token, lsp.WorkDoneProgressBegin(
            title='Scanning', message='queued', percentage=0))

    def _OnStatus(self, _coord: Any, status: Any) -> None:
        if self.fProgressToken is None:
            return
        done, left = self._Counts(status)
        pct = int(100 * done / (done + left)) if done + left else 100
        self.work_done_progress.report(self.fProgressToken, lsp.WorkDoneProgressReport(
            message=f'{done} done, {left} left', percentage=pct))

    def _OnEnd(self, *_args: Any) -> None:
        if self._fListing is not None:
            return  # more of the project is still to be queued
        if self.fWatchDue is not None:
            self.WatchHere()
        if not self.fStopped:
            hostapp.CollectIfDue()
            self._ScheduleIndexing()  # (ready for queries: see _IndexStep)
        if self.fProgressToken is None:
            return
        token, self.fProgressToken = self.fProgressToken, None
        finished = self.fApp.fAnaMgr.fInfoCache.fFinishedScans
        done = sum(sum(v) for v in finished.values())
        self.work_done_progress.end(token, lsp.WorkDoneProgressEnd(
            message=f'up to date: {done} scans since the server started'))


server = CEngineServer()


def Handler(method: str, options: Any = None, request: bool = False) -> Any:
    """Register a feature as a coroutine (see the module note).  ``request``:
    ``fn(ls, params)`` returns an answering function, called once the input
    that arrived is read.  The host loop is rescheduled after each; a
    notification that fails is logged instead of ending the server."""
    def register(fn: Any) -> Any:
        def guarded(ls: CEngineServer, call: Any) -> Any:
            try:
                return call()
            except JsonRpcInvalidParams as exc:
                if not request:
                    ls.Log(f'{method}: {exc}')
                    return None
                raise
            finally:
                if ls.fApp is not None and not ls.fStopped:
                    ls.fPump.Schedule()

        @functools.wraps(fn)
        async def wrapped(ls: CEngineServer, params: Any) -> Any:
            ls.fAnswering += 1
            try:
                return await answered(ls, params)
            finally:
                ls.Answered()

        async def answered(ls: CEngineServer, params: Any) -> Any:
            if not ls.fInitialized and method not in (lsp.INITIALIZE, lsp.EXIT):
                if request:
                    raise JsonRpcServerNotInitialized(f'{method} before initialize')
                ls.Log(f'{method} before initialize: ignored')
                return None
            if ls.fStopped and method not in (lsp.SHUTDOWN, lsp.EXIT):
                raise JsonRpcInvalidParams('the server has shut down')
            answer = guarded(ls, lambda: fn(ls, params))  # reads the document now
            if not request or not callable(answer):
                return answer
            await ls.Settle()
            if ls.fStopped:
                raise JsonRpcInvalidParams('the server has shut down')
            return guarded(ls, answer)
        return server.feature(method, options)(wrapped) if options else \
            server.feature(method)(wrapped)
    return register


@Handler(lsp.INITIALIZE, request=True)
def Initialize(ls: CEngineServer, params: lsp.InitializeParams) -> None:
    options = params.initialization_options or {}
    if isinstance(options, dict) and 'deadlineMs' in options:
        ls.fDeadline = float(options['deadlineMs']) / 1000.0
    folders = params.workspace_folders or []
    uri = folders[0].uri if folders else params.root_uri
    if ls.fApp is not None:
        return
    root = PathOfUri(uri) if uri else ls.fProjectArg
    if root is None:
        ls.fInitialized = True
        ls.Log('no workspace folder: nothing is scanned')
        return
    try:
        ls.Open(root, ls.fDbArg)
    except hostapp.CUsageError as exc:
        raise JsonRpcInvalidParams(str(exc)) from None
    ls.fInitialized = True


@Handler(lsp.INITIALIZED)
def Initialized(ls: CEngineServer, _params: Any) -> None:
    """Queue the project and watch it once the client can hear of progress."""
    if ls.fPendingLog is not None:
        ls.Log(ls.fPendingLog)
        ls.fPendingLog = None
    if ls.fApp is not None:
        ls.StartListing()
        ls.Watch()


@Handler(lsp.TEXT_DOCUMENT_DID_OPEN)
def DidOpen(ls: CEngineServer, params: lsp.DidOpenTextDocumentParams) -> None:
    uri = params.text_document.uri
    if ls.fApp is None:
        raise JsonRpcInvalidParams('not initialized with a workspace folder')
    loc = ls.Location(uri)
    if not ls.InProject(loc.fPath):
        ls.Log(f'outside the workspace: {uri} is answered but not indexed',
               lsp.MessageType.Info)
    gui = ls.fApp.fSingletons.fGuiMgr
    doc = gui.OpenDocument(loc, visible=True, activate=True)
    doc.fCache.SetText(params.text_document.text)
    ls.fDocs[uri] = doc
    ls.fApp.fCoordinator.AddParseablesToQueue([loc])


@Handler(lsp.TEXT_DOCUMENT_DID_CHANGE)
def DidChange(ls: CEngineServer, params: lsp.DidChangeTextDocumentParams) -> None:
    uri = params.text_document.uri
    if uri not in ls.fDocs:
        raise JsonRpcInvalidParams(f'changed without being opened: {uri}')
    doc = ls.fDocs[uri]
    first = params.content_changes[0] if params.content_changes else None
    text = ls.workspace.get_text_document(uri).source
    if isinstance(first, lsp.TextDocumentContentChangePartial):
        line = first.range.start.line
    else:  # the whole text: the edit is where it first differs from the last
        line = _FirstDifferentLine(doc.fCache.GetText(), text)
    doc.fCache.SetText(text)
    doc.SetCaretLine(line + 1)


def _FirstDifferentLine(old: str, new: str) -> int:
    """The 0-based line where ``new`` first differs from ``old``."""
    n = len(os.path.commonprefix([old, new]))
    return new.count('\n', 0, n)


@Handler(lsp.TEXT_DOCUMENT_DID_SAVE)
def DidSave(ls: CEngineServer, params: lsp.DidSaveTextDocumentParams) -> None:
    uri = params.text_document.uri
    if uri not in ls.fDocs:
        raise JsonRpcInvalidParams(f'saved without being opened: {uri}')
    buf = ls.fDocs[uri].fCache
    if params.text is not None:
        buf.SetText(params.text)
    loc = ls.fDocs[uri].GetLocation()
    if loc.Exists():
        buf.fModified = False
        buf.fLastKnownModTime = loc.GetMTime()
    ls.fApp.fSingletons.fSavableMgr.ReportExternalChanges([loc])
    ls.fApp.fCoordinator.AddParseablesToQueue([loc])


@Handler(lsp.WORKSPACE_DID_CHANGE_WATCHED_FILES)
def DidChangeWatched(ls: CEngineServer, params: lsp.DidChangeWatchedFilesParams) -> None:
    changes = []
    for change in params.changes:
        try:
            changes.append((PathOfUri(change.uri), change.type))
        except JsonRpcInvalidParams as exc:
            ls.Log(f'{lsp.WORKSPACE_DID_CHANGE_WATCHED_FILES}: {exc}')
    ls.ApplyFileChanges(changes)


@Handler(lsp.TEXT_DOCUMENT_DID_CLOSE)
def DidClose(ls: CEngineServer, params: lsp.DidCloseTextDocumentParams) -> None:
    doc = ls.fDocs.pop(params.text_document.uri, None)
    if doc is None:
        raise JsonRpcInvalidParams(f'closed without being open: {params.text_document.uri}')
    loc = doc.GetLocation()
    modified = doc.fCache.IsModified()
    ls.fApp.fSingletons.fGuiMgr.CloseDocument(doc)
    if not loc.Exists():  # deleted while open
        ls.Forget([loc])
    elif modified:  # the disk's text counts again
        ls.fApp.fSingletons.fSavableMgr.ReportExternalChanges([loc])
        ls.fApp.fCoordinator.AddParseablesToQueue([loc])


def _Range(text_lines: list[str], first: int, last: int) -> lsp.Range:
    end_col = FromColumn(text_lines[last], len(text_lines[last])) if last < len(text_lines) else 0
    return lsp.Range(lsp.Position(first, 0), lsp.Position(last, end_col))


def _Symbol(lines: list[str], sym: answers.CSymbol) -> lsp.DocumentSymbol:
    rng = _Range(lines, sym.first_line, sym.last_line)
    at = sym.definition_line
    name = lsp.Position(at, FromColumn(lines[at], sym.column) if at < len(lines) else 0)
    return lsp.DocumentSymbol(name=sym.name, kind=kSymbolKinds[sym.kind], range=rng,
                              selection_range=lsp.Range(name, name),
                              children=[_Symbol(lines, c) for c in sym.children])


@Handler(lsp.TEXT_DOCUMENT_DOCUMENT_SYMBOL, request=True)
def DocumentSymbol(ls: CEngineServer, params: lsp.DocumentSymbolParams) -> Any:
    loc, text = ls.Document(params.text_document.uri)
    lines = text.splitlines()
    return lambda: [_Symbol(lines, s)
                    for s in answers.DocumentSymbols(ls.fApp, loc, ls.fDeadline)]


def _Position(text: str, pos: lsp.Position) -> tuple[int, int]:
    lines = text.splitlines()
    if pos.line >= len(lines):
        return pos.line, 0
    return pos.line, ToColumn(lines[pos.line], pos.character)


def _At(ls: CEngineServer, params: Any) -> tuple[Any, str, int, int]:
    loc, text = ls.Document(params.text_document.uri)
    return (loc, text, *_Position(text, params.position))


def _Target(app: Any, target: Any, line: int, col: int,
            line_text: str | None = None) -> lsp.Location:
    """An LSP location of a code-point position in ``target``'s source (whose
    line ``line`` is ``line_text`` when the caller has it)."""
    if col and line_text is not None:
        col = FromColumn(line_text, col)
    elif col:
        lines = answers.SourceLines(app, target)
        col = FromColumn(lines[line], col) if line < len(lines) else col
    start = lsp.Position(line, col)
    return lsp.Location(uri=target.fUrl, range=lsp.Range(start, start))


@Handler(lsp.TEXT_DOCUMENT_HOVER, request=True)
def Hover(ls: CEngineServer, params: lsp.HoverParams) -> Any:
    at = _At(ls, params)

    def answer() -> lsp.Hover | None:
        found = answers.Hover(ls.fApp, *at, ls.fDeadline)
        if found is None:
            return None
        value = f'`{found.name}`: {found.kind}\n\nresolves to `{found.resolves_to}`'
        return lsp.Hover(contents=lsp.MarkupContent(kind=lsp.MarkupKind.Markdown, value=value))
    return answer


@Handler(lsp.TEXT_DOCUMENT_DEFINITION, request=True)
def Definition(ls: CEngineServer, params: lsp.DefinitionParams) -> Any:
    at = _At(ls, params)

    def answer() -> lsp.Location | None:
        found = answers.Definition(ls.fApp, *at, ls.fDeadline)
        return None if found is None else _Target(ls.fApp, *found)
    return answer


@Handler(lsp.TEXT_DOCUMENT_COMPLETION, lsp.CompletionOptions(trigger_characters=['.']),
         request=True)
def Completion(ls: CEngineServer, params: lsp.CompletionParams) -> Any:
    at = _At(ls, params)

    def answer() -> lsp.CompletionList:
        names = answers.Completion(ls.fApp, *at, ls.fDeadline)
        return lsp.CompletionList(is_incomplete=False, items=[
            lsp.CompletionItem(label=n, kind=kCompletionKind) for n in names])
    return answer


@Handler(lsp.WORKSPACE_SYMBOL, request=True)
def WorkspaceSymbol(ls: CEngineServer, params: lsp.WorkspaceSymbolParams) -> Any:
    def answer() -> list:
        if ls.fIndex is None:
            return []
        # The open documents' unsaved edits first (their top level scanned now if
        # it is stale: the caret's scope waits for the caret to leave otherwise),
        # then what the budget allows (the rest is indexed in the background).
        end = time.time() + ls.fDeadline
        edited = [doc.GetLocation() for doc in ls.fDocs.values() if doc.fCache.IsModified()]
        for loc in edited:
            if time.time() < end:
                answers.ScanNow(ls.fApp, loc, '', end - time.time())
            ls.fIndex.MarkChanged(loc)
        ls.fIndex.Refresh(kQueryIndexSeconds, edited)
        result = []
        for loc, sym in ls.fIndex.Query(params.query):
            start = _Target(ls.fApp, loc, sym.definition_line, sym.column,
                            sym.line_text).range.start
            result.append(lsp.SymbolInformation(
                name=sym.name, kind=kSymbolKinds[sym.kind], container_name=sym.scope,
                location=lsp.Location(uri=loc.fUrl, range=lsp.Range(start, start))))
        return result
    return answer


@Handler(lsp.SHUTDOWN, request=True)
def Shutdown(ls: CEngineServer, _params: Any) -> None:
    ls.fShutdown = True
    ls.Stop()


@Handler(lsp.EXIT)
def Exit(ls: CEngineServer, _params: Any) -> None:
    ls.fExitCode = 0 if ls.fShutdown else 1
    ls.Stop()
    # pygls ends the process once this has run, but an exit read in the same loop
    # turn as the shutdown before it is dropped (its shutdown cancels every
    # handler that has not finished): the loop is ended from here too, a moment
    # later, once the shutdown's answer is out.
    if ls.fMain is not None:
        asyncio.get_running_loop().call_later(kExitGraceSeconds, ls.fMain.cancel)


def Serve(project: str | None = None, db: str | None = None, helper: bool = False) -> int:
    """Serve over stdio until exit, the end of input or SIGTERM / SIGINT (the
    database written each time); the exit status."""
    server.fProjectArg = project
    server.fDbArg = db
    server.fHelperArg = helper
    server.fExitCode = 0
    try:
        asyncio.run(_ServeStdio())
    except (KeyboardInterrupt, SystemExit, BrokenPipeError, asyncio.CancelledError):
        pass
    finally:
        server.Stop()
    return server.fExitCode


async def _ServeStdio() -> None:
    """pygls's message loop over our reader (``CInput``)."""
    loop = asyncio.get_running_loop()
    main = server.fMain = asyncio.current_task()

    def on_signal(signum: int) -> None:
        server.fExitCode = 128 + signum
        main.cancel()
    for signum in (signal.SIGINT, signal.SIGTERM):
        loop.add_signal_handler(signum, on_signal, signum)
    server.fInput = CInput()
    await loop.connect_read_pipe(lambda: server.fInput, sys.stdin.buffer)
    server.protocol.set_writer(StdoutWriter(sys.stdout.buffer))
    await run_async(stop_event=threading.Event(), reader=server.fInput,
                    protocol=server.protocol, logger=logging.getLogger('pygls'),
                    error_handler=server.report_server_error)
