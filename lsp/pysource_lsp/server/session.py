"""The server's state: the host application it opened, its workspace, symbol
index and scheduler, progress reports, and stopping.

- ``Open`` (at ``initialize``): the workspace folder is the project
  (``hostapp.OpenProject`` with the database ``./run scan`` uses), the
  coordinator is created; a second server on the same database serves from
  memory without writing.
- ``Start`` (at ``initialized``): every project file is listed and queued at
  background priority and the project is watched: file watchers registered with
  the client when it offers dynamic registration, else a watchdog observer
  (``workspace.CWorkspace.WatchHere``).
- ``Stop`` (at ``shutdown``, ``exit``, a signal or the end of input):
  ``Quitting()`` and the database written, once.
"""
from __future__ import annotations

import asyncio
import json
import logging
import os
import re
import time
import uuid
from collections.abc import Callable
from concurrent.futures import Future
from typing import Any
from urllib.parse import unquote

import hostapp
from cattrs import transform_error
from lsprotocol import types as lsp
from ostrelbase import location
from pygls.exceptions import FeatureRequestError, JsonRpcInternalError, JsonRpcInvalidParams
from pygls.lsp.server import LanguageServer
from pygls.protocol import LanguageServerProtocol

from pysource import helperproc, infodb

from .. import answers
from . import convert
from .answercache import CAnswerCache, CAnswerText
from .diagnostics import CDiagnostics
from .scheduler import CScheduler, Event
from .stdio import CInput
from .workspace import BufferOf, CWorkspace

kWatchId = 'pysource-project-files'
kQueryIndexSeconds = 0.02    # indexing at most before a workspace/symbol answer
kListingReportSeconds = 0.25   # between progress reports of a listing under way
kIndexPollSeconds = 0.005   # while a request waits for the index to be complete
kEndRecheckSeconds = 0.25   # while the worker processes hold files, before the progress's end
# The scan's worker processes yield to the server: its answers come first; and
# they start no sooner than this after the session (the first answers are due).
kWorkerNice = 10
kWorkerDelay = 1.0
# What is written while it indexes, a chunk per loop callback: a request that
# comes meanwhile waits for the chunk's end (a scan's are 25 ms).
kWriteChunkSeconds = 0.01
_kLog = logging.getLogger('pysource.serve')


def _Invalid(exc: Exception) -> str:
    """One line saying what in a message's parameters did not fit its type."""
    cause = exc.__cause__
    try:
        found = transform_error(cause) if cause is not None else []
    except Exception:  # noqa: BLE001  (not a structuring error)
        found = []
    return '; '.join(found[:3]) or str(cause or exc).splitlines()[0] or 'invalid params'


_kAnswered = object()   # a request answered with an error while it was read
_kJsonToken = re.compile(r'"(?:[^"\\]|\\.)*"|[{}\[\]]')
_kIdValue = re.compile(r'\s*:\s*(-?\d+|"(?:[^"\\]|\\.)*")')


def RecoveredId(body: str) -> int | str | None:
    """The top-level ``"id"`` of a message that is not valid JSON, when it can
    be read before the fault; else None."""
    depth = 0
    for m in _kJsonToken.finditer(body):
        token = m.group()
        if token in ('{', '['):
            depth += 1
        elif token in ('}', ']'):
            depth -= 1
        elif depth == 1 and token == '"id"':
            value = _kIdValue.match(body, m.end())
            if value is None:
                return None
            try:
                return json.loads(value.group(1))
            except ValueError:
                return None
    return None


class CEngineProtocol(LanguageServerProtocol):
    def __init__(self, *args: Any, **kwargs: Any) -> None:
        super().__init__(*args, **kwargs)
        self.fFirstStepsDue = 0   # see ``_FirstStepsTaken``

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
                self._server.Log(why)
            return _kAnswered

    def handle_message(self, message: Any) -> None:
        """Notifications nobody handles are logged to the client (pygls only
        logs them to the server log).  A message counts as in hand for the next
        two loop turns, by which time its handler has started and counts it
        itself (``protocol.Guarded``): every count has its own end.  A request
        the server answers at once (``AnswerAtOnce``) is answered here when it
        can be."""
        if message is _kAnswered:
            return
        if self.AnswerAtOnce(message):
            return
        server = self._server
        method = getattr(message, 'method', None)
        server.fScheduler.Received()
        server.fScheduler.Answered()
        if method == lsp.TEXT_DOCUMENT_DID_CHANGE and self._workspace is not None:
            uri = message.params.text_document.uri
            if unquote(uri) not in self._workspace.text_documents:
                # (pygls applies the change to its copy before any handler runs)
                server.Log(f'{method}: changed without being opened: {uri}')
                return
        if (method and not hasattr(message, 'id') and not method.startswith('$/')
                and method not in self.fm.features and method not in self.fm.builtin_features):
            server.Log(f'unknown notification ignored: {method}')
            return
        super().handle_message(message)
        self.fFirstStepsDue += 1
        asyncio.get_running_loop().call_soon(self._FirstStepsTaken)

    def _FirstStepsTaken(self) -> None:
        """The handlers of the messages handed to pygls before this was
        arranged have taken their first step (a task's first step is arranged
        when it is made, before this)."""
        self.fFirstStepsDue -= 1

    def AnswerAtOnce(self, message: Any) -> bool:
        """A request the server can answer at once (``fAtOnce``: its handler
        awaits nothing but ``Settled``) is answered while its message is
        handled, without a task and the two loop turns it takes, when nothing
        can come before it: no input waiting unread, no handler of an earlier
        message still to take its first step (a ``didChange`` read with it).
        The answer or error is the one the task would send; False when it is
        left to pygls."""
        server = self._server
        handler = server.fAtOnce.get(getattr(message, 'method', None))
        if (handler is None or self.fFirstStepsDue or not hasattr(message, 'id')
                or message.jsonrpc != self.VERSION or self._shutdown
                or server.fInput.Pending()):
            return False
        answer: Future = Future()
        step = handler(server, message.params)
        server.fSettledNow = True
        try:
            step.send(None)
        except StopIteration as done:
            answer.set_result(done.value)
        except Exception as exc:  # noqa: BLE001  (sent as the task's would be)
            answer.set_exception(exc)
        else:
            step.close()
            answer.set_exception(RuntimeError(f'{message.method} waited while answered at once'))
        finally:
            server.fSettledNow = False
        self._send_handler_result(answer, msg_id=message.id)
        return True

    def _send_data(self, data: Any) -> None:
        """A response whose result is an answer's JSON text already
        (``answercache``) is written with it as it is; anything else as pygls
        writes it."""
        result = getattr(data, 'result', None)
        if not isinstance(result, CAnswerText) or self.writer is None:
            super()._send_data(data)
            return
        body = f'{{"id": {json.dumps(data.id)}, "jsonrpc": "2.0", "result": {result.fText}}}'
        header = (f'Content-Length: {len(body)}\r\n'
                  f'Content-Type: {self.CONTENT_TYPE}; charset={self.CHARSET}\r\n\r\n'
                  if self._include_headers else '')
        self.writer.write((header + body).encode(self.CHARSET))


class CSymbolIndex(answers.CSymbolIndex):
    """The symbol index of the project and of the other workspace folders: of
    the files their listings have (``fListed``: a path's test), not of those
    they leave out that were scanned all the same (imported, open, known from
    an earlier run)."""

    def __init__(self, app: Any) -> None:
        super().__init__(app)
        self.fOtherRoots: list[str] = []   # URL prefixes of the other folders
        self.fListed: Any = lambda _path: True

    def _Listed(self, loc: Any) -> bool:
        path = getattr(loc, 'fPath', None)
        return path is None or self.fListed(path)

    def MarkChanged(self, loc: Any, stored: bool = False) -> None:
        super().MarkChanged(loc, stored)
        if not self._Listed(loc):
            self.fDirty.pop(loc, None)
            self._fStored.pop(loc.fUrl, None)
        elif any(loc.fUrl.startswith(root) for root in self.fOtherRoots):
            self.fDirty[loc] = None

    def IndexNow(self, loc: Any) -> None:
        if self._Listed(loc):
            super().IndexNow(loc)


def _Left(status: Any, helper: Any) -> int:
    """Files queued or waiting for their data, by the coordinator's status, and
    those out with the worker processes (``helper``, None without them)."""
    out = helper.PendingCount() if helper is not None else 0
    return sum(q.file_count for q in status.queue_status_list) + status.waiting_count + out


def _Nothing() -> None:
    pass


class CEngineServer(LanguageServer):
    def __init__(self) -> None:
        super().__init__('pysource-engine', '0.1', protocol_cls=CEngineProtocol,
                         text_document_sync_kind=lsp.TextDocumentSyncKind.Incremental)
        self.fApp: Any = None
        self.fWorkspace: CWorkspace | None = None
        self.fIndex: CSymbolIndex | None = None
        self.fBudget = answers.kDefaultBudget   # seconds a request may scan for
        self.fInput = CInput()
        self.fScheduler = CScheduler(self.fInput.Pending)
        # Requests answered while their message is handled: method -> handler
        # (``protocol.AtOnce``); ``fSettledNow`` while one is.
        self.fAtOnce: dict[str, Callable[..., Any]] = {}
        self.fSettledNow = False
        self._fRefreshedAt = -1   # finished scans when the client was last asked to pull
        self._fEndRecheck: asyncio.TimerHandle | None = None   # (_EndProgress)
        self.fDiagnostics = CDiagnostics(self.fScheduler, self._PublishSyntaxErrors,
                                         self._CachedParse)
        self.fProgressToken: str | None = None
        self.fInitialized = False
        self.fShutdown = False
        self.fStopped = False
        self.fPendingLog: str | None = None
        self.fFoldersDue: list[str] = []   # the other folders given at initialize
        self.fSingleFiles = False   # no workspace folder: the first open file's directory
        self.fProjectArg: str | None = None
        self.fDbArg: str | None = None
        self.fWorkersArg = 0   # worker processes for whole-file scans (0: none)
        self.fWorkerDelay = kWorkerDelay  # seconds into the session before they may start
        self.fListingOptions: dict[str, Any] = {}   # (see ``workspace.ListingOptions``)
        self.fQueuedCount = 0   # files the listings queued
        self.fListingReported = 0.0   # when progress last told of the listing
        self.fExitCode = 0
        self.fMain: Any = None   # the serving task (ended by exit, signals)
        self.fAnswers = CAnswerCache(self.Stamp, self._Encoded)
        self.fNeedsScans = 0   # "needs-scan-added" signals of the information cache

    # -- the host --------------------------------------------------------------

    def Open(self, root: str, db: str | None) -> None:
        root_path = hostapp.CheckDirectory(root)
        db = db or hostapp.DefaultDatabase(root_path)
        hostapp.CheckDatabasePath(db)
        self.fApp = hostapp.OpenProject(str(root_path), db, lock=infodb.kLockTry)
        cache = self.fApp.fAnaMgr.fInfoCache
        cache.fPersistence.fChunkSeconds = kWriteChunkSeconds
        if cache.IsDatabaseReadOnly():
            self.fPendingLog = f'database is locked by another process: {db}; serving ' \
                'from memory, nothing is written'
        elif cache.DatabaseMovedTo():
            self.fPendingLog = f'database {db} is damaged: moved aside to ' \
                f'{cache.DatabaseMovedTo()}; the project is scanned again'
        coord = hostapp.CreateScanCoordinator(self.fApp)
        coord.connect('scheduled', self._OnScheduled)
        coord.connect('scan-status-update', self._OnStatus)
        coord.connect('end', self._OnEnd)
        if self.fWorkersArg:
            self.fApp.fHelper = helperproc.CHelperProcessSupport(
                self.fApp.fAnaMgr, str(root_path), workers=self.fWorkersArg,
                nice=kWorkerNice, launch_delay=self.fWorkerDelay, derive=True)
            self.fApp.fHelper.Start()
            coord._UpdateForHelperProcess()
        index = self.fIndex = CSymbolIndex(self.fApp)
        self.fWorkspace = CWorkspace(self.fApp, db, self.fScheduler, index,
                                     self.fListingOptions, self.Log)
        index.fListed = self.fWorkspace.InProject
        index.MarkAllKnown()  # indexed a step at a time (_IndexStep), not now
        self.fScheduler.Add(Event.LISTING, self._ListStep)
        self.fScheduler.Add(Event.INDEX, self._IndexStep)
        primary = self.fApp.fAnaMgr.fPrimaryScanName
        trace = _kLog.isEnabledFor(logging.INFO)

        def on_finished(_cache: Any, loc: Any, scope: Any, scan: Any) -> None:
            if trace:
                _kLog.info('scan done: %s %s %r', scan, loc.fUrl, scope)
            if scan == primary:  # a file's classes and defs come from its primary scan
                index.MarkChanged(loc)
                self.fScheduler.handle_event(Event.INDEX)
        cache.connect('scans-finished', on_finished)

        def on_needs_scan(*_args: Any) -> None:
            self.fNeedsScans += 1
        cache.connect('needs-scan-added', on_needs_scan)
        self.fScheduler.handle_event(Event.INDEX)

    def OpenForFile(self, path: str) -> None:
        """With no workspace folder: the host opened on the directory of the first
        file opened (its imports' first place to look), neither listed nor watched."""
        try:
            self.Open(os.path.dirname(path), self.fDbArg)
        except hostapp.CUsageError as exc:
            raise JsonRpcInvalidParams(str(exc)) from None
        if self.fPendingLog is not None:
            self.Log(self.fPendingLog)
            self.fPendingLog = None

    def AddFolder(self, uri: str) -> None:
        """A workspace folder besides the project's: its files are the project's
        too (listed, indexed, watched, their imports looked for there)."""
        try:
            root = str(hostapp.CheckDirectory(convert.PathOfUri(uri)))
        except (hostapp.CUsageError, JsonRpcInvalidParams) as exc:
            self.Log(f'workspace folder not served: {exc}')
            return
        if self.fApp is None:  # (no folder at initialize, nothing opened since)
            try:
                self.Open(root, self.fDbArg)
            except hostapp.CUsageError as exc:
                self.Log(f'workspace folder not served: {exc}')
                return
            self.fSingleFiles = False
            self.Start()
            return
        if root in self.fWorkspace.Roots():
            return
        folder = location.CLocalFileLocation(root)
        mgr = self.fApp.fAnaMgr
        mgr.fLocCache.fProjectDirs.append(folder)
        path = list(mgr.fAnalysisFactory.fPyConfig.python_path_locs)
        path.insert(len(self.fWorkspace.Roots()), folder)  # before the standard library
        mgr.fAnalysisFactory.SetPythonPath(path)
        self.fIndex.fOtherRoots.append(folder.fUrl.rstrip('/') + '/')
        self.fWorkspace.AddFolder(root)

    def RemoveFolder(self, uri: str) -> None:
        """A workspace folder removed: no longer listed, its changes no longer
        followed (what was scanned of it stays known)."""
        try:
            root = convert.PathOfUri(uri)
        except JsonRpcInvalidParams:
            return
        if self.fWorkspace is not None and root in self.fWorkspace.fFolders:
            self.fWorkspace.fFolders.remove(root)
            self.fWorkspace.fEvents += 1
            self.fIndex.fOtherRoots.remove(location.CLocalFileLocation(root).fUrl.rstrip('/') + '/')

    def Start(self) -> None:
        """Queue the project and watch it (at ``initialized``)."""
        caps = self.client_capabilities.workspace
        watched = caps.did_change_watched_files if caps else None
        here = watched is None or not watched.dynamic_registration
        self.fWorkspace.StartListing(watch_here=here)
        if here:
            self.fWorkspace.WatchLater()
            return
        future = self.client_register_capability(lsp.RegistrationParams(registrations=[
            lsp.Registration(id=kWatchId, method=lsp.WORKSPACE_DID_CHANGE_WATCHED_FILES,
                             register_options=lsp.DidChangeWatchedFilesRegistrationOptions(
                                 watchers=[lsp.FileSystemWatcher(glob_pattern='**/*')]))]))

        def registered(done: Any) -> None:
            if done.exception() is not None and not self.fStopped:
                self.Log('the client did not register file watchers: watching the '
                         'project here', lsp.MessageType.Info)
                self.fWorkspace.WatchHere()
        future.add_done_callback(registered)

    def _ListStep(self, deadline: float) -> bool:
        """The listing's step (see ``workspace.CProjectListing``); once complete,
        what vanished leaves the index and the queue may have drained already."""
        listing = self.fWorkspace.fListing
        if listing is None:
            return False
        queued = listing.fQueued
        complete = listing.Step(deadline)
        if listing.fBefore is None:
            self.fQueuedCount += listing.fQueued - queued
            self._ReportListing(complete)
        if not complete:
            return True
        if listing.fBefore is None:
            large = hostapp.LargeRootLine(listing.fRules, len(listing.fFiles))
            if large:
                self.Log(f'{large}, or with the "exclude" initialization option (a list of '
                         'globs); "maxFiles" raises the limit')
        if listing.fMain:
            for loc in listing.Finish():
                self.fIndex.Forget(loc)
        self.fWorkspace.Listed(listing)
        if self.fWorkspace.NextListing() is not None:
            return True
        self.fScheduler.handle_event(Event.HOST)
        if self.fApp.fCoordinator.QueuesEmpty(True):
            self._OnEnd()  # the queue drained while the listing went on
        return False

    def _IndexStep(self, deadline: float) -> bool:
        """Index changed files until ``deadline``; whether some are left."""
        return not self.fIndex.Refresh(deadline)

    def Stop(self) -> None:
        """Tell the coordinator, write the database, drop the host (once)."""
        if self.fStopped:
            return
        self.fStopped = True
        self.fScheduler.Stop()
        self.fDiagnostics.Stop()
        if self.fWorkspace is not None:
            self.fWorkspace.Stop()
        if self.fApp is None:
            return
        if self.fApp.fCoordinator is not None:
            self.fApp.fCoordinator.Quitting()
        if self.fApp.fHelper is not None:
            self.fApp.fHelper.destroy()
            self.fApp.fHelper = None
        self.fApp.Shutdown()

    def Document(self, uri: str) -> tuple[Any, str]:
        """(location, text) of an open document; an error response otherwise."""
        if self.fApp is None and not self.fSingleFiles:
            raise JsonRpcInvalidParams('no workspace folder was given at initialize')
        try:
            if self.fWorkspace is None:
                raise KeyError(uri)
            doc = self.fWorkspace.Buffer(uri)
        except KeyError:
            raise JsonRpcInvalidParams(f'document not open: {uri}') from None
        return doc.GetLocation(), BufferOf(doc).GetText()

    def ClientText(self, uri: str) -> str:
        """An open document's text as the client has it (the engine's is
        ``convert.EngineText`` of it)."""
        return self.workspace.get_text_document(uri).source

    def OpenText(self, uri: str) -> str | None:
        """The client's text of ``uri`` when it is open, else None."""
        if self.fWorkspace is None or uri not in self.fWorkspace.fBuffers:
            return None
        return self.ClientText(uri)

    def At(self, params: Any) -> tuple[Any, str, int, int]:
        """(location, text, line, column) of a request's document and position."""
        uri = params.text_document.uri
        loc, text = self.Document(uri)
        return (loc, text, *convert.Position(self.ClientText(uri), params.position))

    def Stamp(self) -> tuple[int, ...]:
        """What every answer depends on, summed up (see ``answercache``)."""
        if self.fApp is None or self.fWorkspace is None:
            return ()
        cache = self.fApp.fAnaMgr.fInfoCache
        return (self.fWorkspace.fEvents, self.fNeedsScans, cache.fFinishedScanCount,
                cache.fChangeSerial)

    def _Encoded(self, answer: Any) -> str:
        """The JSON text of an answer's result, as pygls would write it."""
        return json.dumps(self.protocol._converter.unstructure(answer))

    def Remembered(self, params: Any, make: Any, at: tuple | None = None) -> Any:
        """The answer to a request about an open document, remembered while
        nothing changed (``answercache``); else ``make()``.  Which answer: the
        request's type and document, and ``at`` (``At``: the text the request
        was read against and the position in it), or without a position the
        document's text now (not its version: a document reopened starts again
        at the client's first number).  Each file is read once while it is
        made (``answers.OneAnswer``)."""
        uri = params.text_document.uri
        key = (type(params), uri, *(at[1:] if at is not None else (self.ClientText(uri),)))
        with answers.OneAnswer():
            return self.fAnswers.Answer(key, make)

    def Deadline(self) -> float:
        """The deadline of a request answered now (``time.time()``'s clock)."""
        return time.time() + self.fBudget

    async def Settled(self) -> None:
        """Once the input that has arrived is read (see ``scheduler``); an error
        response if the server stopped meanwhile.  A request answered at once
        was handled with no input unread (``CEngineProtocol.AnswerAtOnce``)."""
        if not self.fSettledNow:
            await self.fScheduler.Settle()
        if self.fStopped:
            raise JsonRpcInvalidParams('the server has shut down')

    def IndexingLeft(self) -> str | None:
        """What the index has still to take in before it holds every use in the
        project (files queued or waiting for their data, or a listing still
        going on), in words; None once it is complete."""
        app = self.fApp
        coord = getattr(app, 'fCoordinator', None) if app is not None else None
        if coord is None:
            return None
        workspace = self.fWorkspace
        if workspace is not None and workspace.fListing is not None:
            return 'the project is still being listed'
        left = _Left(coord.GetStatus(), app.fHelper)
        if not left:
            return None
        return f'{left:,} {"file is" if left == 1 else "files are"} still to be scanned'

    async def Indexed(self, seconds: float) -> str | None:
        """``IndexingLeft()`` once the index is complete or ``seconds`` have
        passed; the background work goes on meanwhile (``scheduler``: a step
        between the turns a waiting request leaves it)."""
        end = time.monotonic() + seconds
        left = self.IndexingLeft()
        while left is not None and not self.fStopped and time.monotonic() < end:
            await asyncio.sleep(kIndexPollSeconds)
            left = self.IndexingLeft()
        return left

    def TellPartial(self, token: Any, title: str, what: str) -> Callable[[], None]:
        """While the index is not complete, a work-done progress telling the
        client that an answer made from it now (``what``: "the references") may
        grow: begun at once on the request's own ``token``; without one, on a
        token made here when the client shows progress, begun once the client
        has accepted it.  Returns what to call once the answer is made (it ends
        the progress); once the index is complete, nothing is sent."""
        left = self.IndexingLeft()
        if left is None:
            return _Nothing
        message = f'{left}: {what} may grow'
        progress = self.work_done_progress
        begin = lsp.WorkDoneProgressBegin(title=title, message=message)
        end = lsp.WorkDoneProgressEnd(message=message)

        def finish(token: Any) -> None:
            progress.end(token, end)
            progress.tokens.pop(token, None)   # (pygls keeps every token it saw)
        if token is not None:
            progress.begin(token, begin)
            return lambda: finish(token)
        window = self.client_capabilities.window
        if not (window and window.work_done_progress):
            return _Nothing
        made = f'partial-{uuid.uuid4().hex[:8]}'
        state = {'created': False, 'answered': False}

        def created(future: Any) -> None:
            if future.cancelled() or future.exception() is not None or self.fStopped:
                return   # declined, or an answer due at shutdown: nothing shown
            progress.begin(made, begin)
            if state['answered']:
                finish(made)
            state['created'] = True

        def answered() -> None:
            if state['created']:
                finish(made)
            state['answered'] = True
        progress.create(made).add_done_callback(created)
        return answered

    def Symbols(self, query: str) -> list[tuple[Any, answers.CSymbol]]:
        """The workspace's symbols matching ``query``: every open document as its
        text is now (unsaved edits, a save not scanned yet) indexed first, from
        its parse, then what the deadline allows of the rest (the rest is indexed
        in the background)."""
        index = self.SymbolIndex()
        return [] if index is None else index.Query(query)

    def SymbolIndex(self) -> CSymbolIndex | None:
        """The symbol index for a query now: every open document as its text is
        now, then what the deadline allows of the rest."""
        if self.fIndex is None:
            return None
        for loc in self.fWorkspace.OpenLocations():
            self.fIndex.IndexNow(loc)
        self.fIndex.Refresh(time.perf_counter() + kQueryIndexSeconds)
        return self.fIndex

    def _CachedParse(self, uri: str, text: str) -> Any:
        """The parse of an open document's ``text`` made already, or None."""
        try:
            loc = self.fWorkspace.Buffer(uri).GetLocation()
        except (AttributeError, KeyError):  # no workspace, or closed meanwhile
            return None
        return self.fApp.fAnaMgr.fInfoCache.CachedParse(loc, text)

    def _PublishSyntaxErrors(self, uri: str, version: int | None, text: str,
                             problems: list[Any]) -> None:
        """Push an open document's problems, to a client that does not ask for
        them itself (one that pulls shows what it pulled and what was pushed
        side by side: each problem twice)."""
        if not self.fStopped and not self.ClientPulls():
            self.text_document_publish_diagnostics(lsp.PublishDiagnosticsParams(
                uri=uri, diagnostics=convert.Diagnostics(text, problems), version=version))

    def _AskToRefresh(self) -> None:
        """Ask the client to ask again for what it keeps of the project's
        answers when scans finished since it was last asked: the diagnostics
        it pulled, the tokens it colours open documents with and the hints
        it shows in their lines, which it
        asked for while the project was indexed, or before files changed,
        are out of date.  Only what the client says it can be asked again;
        its answer is not waited for, and an error in it changes nothing."""
        workspace = self.client_capabilities.workspace
        if workspace is None or self.fApp is None:
            return
        finished = self.fApp.fAnaMgr.fInfoCache.fFinishedScanCount
        if finished == self._fRefreshedAt:
            return
        self._fRefreshedAt = finished
        for can, ask in ((workspace.diagnostics, self.workspace_diagnostic_refresh),
                         (workspace.semantic_tokens, self.workspace_semantic_tokens_refresh),
                         (workspace.inlay_hint, self.workspace_inlay_hint_refresh)):
            if can is not None and can.refresh_support:
                ask(None).add_done_callback(lambda future: future.cancelled() or future.exception())

    def ClientPulls(self) -> bool:
        """Whether the client asks for documents' diagnostics itself."""
        text_document = self.client_capabilities.text_document
        return text_document is not None and text_document.diagnostic is not None

    def Log(self, message: str, kind: lsp.MessageType = lsp.MessageType.Warning) -> None:
        _kLog.warning('%s', message)
        self.window_log_message(lsp.LogMessageParams(type=kind, message=message))

    def report_server_error(self, error: Exception, source: Any) -> None:
        """Errors outside a request (a message that cannot be parsed, a
        notification that failed) are logged to the client, not shown; a
        request's error is its response."""
        if source is FeatureRequestError:
            return
        if isinstance(error, (json.JSONDecodeError, UnicodeDecodeError)):
            body = error.doc if isinstance(error, json.JSONDecodeError) \
                else error.object.decode('utf-8', 'replace')
            msg_id = RecoveredId(body)
            why = f'parse error: {error}'
            if isinstance(msg_id, (int, str)) and not isinstance(msg_id, bool):
                # pygls answers nothing to a message it cannot parse: the error
                # response is made here.
                self.protocol._send_response(msg_id, error=lsp.ResponseError(
                    code=lsp.ErrorCodes.ParseError, message=why))
            self.Log(f'ignored: {why}')
            return
        self.Log(f'ignored: {error or type(error).__name__}')

    # -- progress -------------------------------------------------------------

    def _Counts(self, status: Any) -> tuple[int, int]:
        finished = self.fApp.fAnaMgr.fInfoCache.fFinishedScans
        done = sum(sum(v) for v in finished.values())
        return done, _Left(status, self.fApp.fHelper)

    def _OnScheduled(self, *_args: Any) -> None:
        window = self.client_capabilities.window
        if self.fProgressToken is not None or self.fStopped \
                or not (window and window.work_done_progress):
            return  # progress only to a client that says it shows it
        token = self.fProgressToken = f'scan-{uuid.uuid4().hex[:8]}'
        # An answer still due at shutdown is dropped quietly.
        self.work_done_progress.create(token)
        self.work_done_progress.begin(token, lsp.WorkDoneProgressBegin(
            title='Scanning', message='queued', percentage=0))

    def _ReportListing(self, complete: bool) -> None:
        """Progress of a listing under way: the files queued so far, at most
        every ``kListingReportSeconds``, and once it is complete."""
        now = time.monotonic()
        if self.fProgressToken is None or (
                not complete and now - self.fListingReported < kListingReportSeconds):
            return
        self.fListingReported = now
        self.work_done_progress.report(self.fProgressToken, lsp.WorkDoneProgressReport(
            message=f'listing: {self.fQueuedCount:,} files queued'))

    def _OnStatus(self, _coord: Any, status: Any) -> None:
        hostapp.FreezeIfDue()  # (once a minute while it scans: see hostapp)
        self.fApp.ForgetOldScanTimes()
        self.fApp.ForgetCompletions()   # (nothing here reads them)
        if self.fProgressToken is None:
            return
        if self.fWorkspace is not None and self.fWorkspace.fListing is not None \
                and self.fWorkspace.fListing.fBefore is None:
            return  # the listing's progress is told (_ReportListing)
        done, left = self._Counts(status)
        pct = int(100 * done / (done + left)) if done + left else 100
        self.work_done_progress.report(self.fProgressToken, lsp.WorkDoneProgressReport(
            message=f'{done} done, {left} left', percentage=pct))

    def _OnEnd(self, *_args: Any) -> None:
        workspace = self.fWorkspace
        if workspace is not None and workspace.fListing is not None:
            return  # more of the project is still to be queued
        if workspace is not None:
            workspace.WatchIfDue()
        if not self.fStopped:
            hostapp.CollectIfDue()
            self.fScheduler.handle_event(Event.INDEX)  # (ready for queries: see _IndexStep)
            self._AskToRefresh()
        self._EndProgress()

    def _EndProgress(self) -> None:
        """The indexing progress ended, once the worker processes hold no file:
        the local queues can run dry while they still scan (the coordinator
        says "end" again once their last result is back; looked at again
        meanwhile, should that result queue nothing)."""
        if self.fProgressToken is None:
            return
        helper = self.fApp.fHelper
        if helper is not None and helper.Busy():
            if self._fEndRecheck is None:
                self._fEndRecheck = asyncio.get_event_loop().call_later(
                    kEndRecheckSeconds, self._RecheckEnd)
            return
        token, self.fProgressToken = self.fProgressToken, None
        finished = self.fApp.fAnaMgr.fInfoCache.fFinishedScans
        done = sum(sum(v) for v in finished.values())
        helper = self.fApp.fHelper
        taken = helper.fDeriveTaken if helper is not None else 0
        self.work_done_progress.end(token, lsp.WorkDoneProgressEnd(
            message=f'up to date: {done} scans since the server started'
            + (f'; {taken} secondary scans done by the worker processes' if taken else '')))

    def _RecheckEnd(self) -> None:
        self._fEndRecheck = None
        if not self.fStopped and self.fApp is not None \
                and self.fApp.fCoordinator.QueuesEmpty(True):   # (else its "end" comes)
            self._EndProgress()
