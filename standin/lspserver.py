"""The engine as a language server: editor events become the host's own events.

One thread holds everything: pygls runs the asyncio loop, and the host main
loop (``guiutils.ostrelgtk``) is pumped from it (``CHostPump``): while host
sources are ready, one host iteration (at most one coordinator slice) runs per
asyncio callback, so every LSP message that arrives is handled after the
current slice; when none is ready the pump sleeps until the host's next
timeout is due, and with no timeout at all until a handler adds work.

What the editor's events become:

- ``initialize``: the workspace folder is the project (``hostapp.OpenProject``
  with the database ``./run scan`` uses), the coordinator is created and every
  project file is reported parseable at background priority.
- ``didOpen``: the GUI manager opens the file as the active document (the other
  open ones stay visible), and the editor's text becomes the file's buffer.
- ``didChange``: the buffer gets the new text (the buffer-change path); the
  first changed line becomes the caret line (the edit-line signal).
- ``didSave`` / ``didChangeWatchedFiles``: the external-change path of the
  savable manager; created files are queued as parseable.
- ``didClose``: the document closes and its buffer is dropped.
- ``shutdown``: ``Quitting()`` and the database written; ``exit`` ends.

The answers are ``pysource.answers``; positions cross between LSP's UTF-16
columns and code points only in ``ToColumn`` / ``FromColumn``.  A request that
fails (a document never opened, a URI that is not a file) gets an error
response; a notification that cannot be applied is logged to the client.
"""
from __future__ import annotations

import asyncio
import functools
import logging
import os
import signal
import sys
import threading
import uuid
from typing import Any
from urllib.parse import unquote, urlparse

import hostapp
from guiutils import ostrelgtk
from lsprotocol import types as lsp
from ostrelbase import location
from pygls.exceptions import JsonRpcInvalidParams
from pygls.io_ import StdoutWriter, run_async
from pygls.lsp.server import LanguageServer

from pysource import answers, infodb

kSymbolKinds = {'class': lsp.SymbolKind.Class, 'function': lsp.SymbolKind.Function,
                'method': lsp.SymbolKind.Method}
kCompletionKind = lsp.CompletionItemKind.Variable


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
    """Runs the host main loop's sources from the asyncio loop (see the module note)."""

    def __init__(self) -> None:
        self._fHandle: asyncio.Handle | None = None
        self._fDue: float | None = None

    def Schedule(self) -> None:
        loop = asyncio.get_event_loop()
        main = ostrelgtk.GetMainLoop()
        if ostrelgtk.pending():
            delay = 0.0
        elif main._fTimers:
            delay = max(0.0, (main._fTimers[0][0] - main.now_ms()) / 1000.0)
        else:
            return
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
        ostrelgtk.iteration(False)
        self.Schedule()

    def Stop(self) -> None:
        if self._fHandle is not None:
            self._fHandle.cancel()
        self._fHandle = None


class CEngineServer(LanguageServer):
    def __init__(self) -> None:
        super().__init__('pysource-engine', '0.1',
                         text_document_sync_kind=lsp.TextDocumentSyncKind.Incremental)
        self.fApp: Any = None
        self.fIndex: answers.CSymbolIndex | None = None
        self.fDeadline = answers.kDefaultDeadline
        self.fPump = CHostPump()
        self.fDocs: dict[str, Any] = {}   # uri -> the GUI manager's document
        self.fProgressToken: str | None = None
        self.fStopped = False
        self.fPendingLog: str | None = None

    # -- the host --------------------------------------------------------------

    def Open(self, root: str, db: str | None) -> None:
        root_path = hostapp.CheckDirectory(root)
        db = db or hostapp.DefaultDatabase(root_path)
        hostapp.CheckDatabasePath(db)
        # A second server on the same database serves from memory without writing.
        self.fApp = hostapp.OpenProject(str(root_path), db, lock=infodb.kLockTry)
        if self.fApp.fAnaMgr.fInfoCache.IsDatabaseReadOnly():
            self.fPendingLog = f'database is locked by another process: {db}; serving ' \
                'from memory, nothing is written'
        coord = hostapp.CreateScanCoordinator(self.fApp)
        coord.connect('scheduled', self._OnScheduled)
        coord.connect('scan-status-update', self._OnStatus)
        coord.connect('end', self._OnEnd)
        self.fIndex = answers.CSymbolIndex(self.fApp)
        self.fIndex.Refresh()

    def Stop(self) -> None:
        """Tell the coordinator, write the database, drop the host (once)."""
        if self.fStopped or self.fApp is None:
            return
        self.fStopped = True
        self.fPump.Stop()
        if self.fApp.fCoordinator is not None:
            self.fApp.fCoordinator.Quitting()
        self.fApp.Shutdown()

    def Location(self, uri: str) -> Any:
        return location.CLocalFileLocation(PathOfUri(uri))

    def Document(self, uri: str) -> tuple[Any, str]:
        """(location, text) of an open document; an error response otherwise."""
        if self.fApp is None:
            raise JsonRpcInvalidParams('no workspace folder was given at initialize')
        if uri not in self.fDocs:
            raise JsonRpcInvalidParams(f'document not open: {uri}')
        return self.fDocs[uri].GetLocation(), self.workspace.get_text_document(uri).source

    def Log(self, message: str, kind: lsp.MessageType = lsp.MessageType.Warning) -> None:
        self.window_log_message(lsp.LogMessageParams(type=kind, message=message))

    # -- progress -------------------------------------------------------------

    def _Counts(self, status: Any) -> tuple[int, int]:
        finished = self.fApp.fAnaMgr.fInfoCache.fFinishedScans
        done = sum(sum(v) for v in finished.values())
        left = sum(q.file_count for q in status.queue_status_list) + status.waiting_count
        return done, left

    def _OnScheduled(self, *_args: Any) -> None:
        if self.fProgressToken is not None or self.fStopped:
            return
        token = self.fProgressToken = f'scan-{uuid.uuid4().hex[:8]}'
        self.work_done_progress.create(token)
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
        if self.fIndex is not None:
            self.fIndex.Refresh()
        if self.fProgressToken is None:
            return
        token, self.fProgressToken = self.fProgressToken, None
        finished = self.fApp.fAnaMgr.fInfoCache.fFinishedScans
        done = sum(sum(v) for v in finished.values())
        self.work_done_progress.end(token, lsp.WorkDoneProgressEnd(
            message=f'up to date: {done} scans since the server started'))


server = CEngineServer()


def Handler(method: str, options: Any = None) -> Any:
    """Register a feature; the host loop is rescheduled after it, and a
    notification that fails is logged instead of ending the server."""
    def register(fn: Any) -> Any:
        @functools.wraps(fn)
        def wrapped(ls: CEngineServer, params: Any) -> Any:
            try:
                return fn(ls, params)
            except JsonRpcInvalidParams as exc:
                if method.startswith(('textDocument/did', 'workspace/did')):
                    ls.Log(f'{method}: {exc}')
                    return None
                raise
            finally:
                if ls.fApp is not None and not ls.fStopped:
                    ls.fPump.Schedule()
        return server.feature(method, options)(wrapped) if options else \
            server.feature(method)(wrapped)
    return register


@Handler(lsp.INITIALIZE)
def Initialize(ls: CEngineServer, params: lsp.InitializeParams) -> None:
    options = params.initialization_options or {}
    if isinstance(options, dict) and 'deadlineMs' in options:
        ls.fDeadline = float(options['deadlineMs']) / 1000.0
    folders = params.workspace_folders or []
    uri = folders[0].uri if folders else params.root_uri
    if ls.fApp is not None:
        return
    root = PathOfUri(uri) if uri else getattr(ls, 'fProjectArg', None)
    if root is None:
        ls.Log('no workspace folder: nothing is scanned')
        return
    try:
        ls.Open(root, getattr(ls, 'fDbArg', None))
    except hostapp.CUsageError as exc:
        raise JsonRpcInvalidParams(str(exc)) from None


@Handler(lsp.INITIALIZED)
def Initialized(ls: CEngineServer, _params: Any) -> None:
    """Queue the project once the client can hear of progress."""
    if ls.fPendingLog is not None:
        ls.Log(ls.fPendingLog)
        ls.fPendingLog = None
    if ls.fApp is not None:
        ls.fApp.fCoordinator.AddParseablesToQueue(ls.fApp.ProjectFiles())


@Handler(lsp.TEXT_DOCUMENT_DID_OPEN)
def DidOpen(ls: CEngineServer, params: lsp.DidOpenTextDocumentParams) -> None:
    uri = params.text_document.uri
    if ls.fApp is None:
        raise JsonRpcInvalidParams('not initialized with a workspace folder')
    loc = ls.Location(uri)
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
    line = first.range.start.line if isinstance(
        first, lsp.TextDocumentContentChangePartial) else 0
    doc.fCache.SetText(ls.workspace.get_text_document(uri).source)
    doc.SetCaretLine(line + 1)


@Handler(lsp.TEXT_DOCUMENT_DID_SAVE)
def DidSave(ls: CEngineServer, params: lsp.DidSaveTextDocumentParams) -> None:
    uri = params.text_document.uri
    if uri not in ls.fDocs:
        raise JsonRpcInvalidParams(f'saved without being opened: {uri}')
    buf = ls.fDocs[uri].fCache
    buf.fModified = False
    loc = ls.fDocs[uri].GetLocation()
    if loc.Exists():
        buf.fLastKnownModTime = loc.GetMTime()
    ls.fApp.fSingletons.fSavableMgr.ReportExternalChanges([loc])


@Handler(lsp.WORKSPACE_DID_CHANGE_WATCHED_FILES)
def DidChangeWatched(ls: CEngineServer, params: lsp.DidChangeWatchedFilesParams) -> None:
    if ls.fApp is None:
        return
    created = [ls.Location(c.uri) for c in params.changes
               if c.type == lsp.FileChangeType.Created]
    changed = [ls.Location(c.uri) for c in params.changes
               if c.type != lsp.FileChangeType.Created]
    if created:
        ls.fApp.fCoordinator.AddParseablesToQueue(created)
    ls.fApp.fSingletons.fSavableMgr.ReportExternalChanges(changed)


@Handler(lsp.TEXT_DOCUMENT_DID_CLOSE)
def DidClose(ls: CEngineServer, params: lsp.DidCloseTextDocumentParams) -> None:
    doc = ls.fDocs.pop(params.text_document.uri, None)
    if doc is None:
        raise JsonRpcInvalidParams(f'closed without being open: {params.text_document.uri}')
    ls.fApp.fSingletons.fGuiMgr.CloseDocument(doc)


def _Range(text_lines: list[str], first: int, last: int) -> lsp.Range:
    end_col = FromColumn(text_lines[last], len(text_lines[last])) if last < len(text_lines) else 0
    return lsp.Range(lsp.Position(first, 0), lsp.Position(last, end_col))


def _Symbol(lines: list[str], sym: answers.CSymbol) -> lsp.DocumentSymbol:
    rng = _Range(lines, sym.first_line, sym.last_line)
    return lsp.DocumentSymbol(name=sym.name, kind=kSymbolKinds[sym.kind], range=rng,
                              selection_range=lsp.Range(rng.start, rng.start),
                              children=[_Symbol(lines, c) for c in sym.children])


@Handler(lsp.TEXT_DOCUMENT_DOCUMENT_SYMBOL)
def DocumentSymbol(ls: CEngineServer, params: lsp.DocumentSymbolParams) -> list:
    loc, text = ls.Document(params.text_document.uri)
    lines = text.splitlines()
    return [_Symbol(lines, s) for s in answers.DocumentSymbols(ls.fApp, loc, ls.fDeadline)]


def _Position(text: str, pos: lsp.Position) -> tuple[int, int]:
    lines = text.splitlines()
    if pos.line >= len(lines):
        return pos.line, 0
    return pos.line, ToColumn(lines[pos.line], pos.character)


@Handler(lsp.TEXT_DOCUMENT_HOVER)
def Hover(ls: CEngineServer, params: lsp.HoverParams) -> lsp.Hover | None:
    loc, text = ls.Document(params.text_document.uri)
    found = answers.Hover(ls.fApp, loc, text, *_Position(text, params.position), ls.fDeadline)
    if found is None:
        return None
    value = f'`{found.name}`: {found.kind}\n\nresolves to `{found.resolves_to}`'
    return lsp.Hover(contents=lsp.MarkupContent(kind=lsp.MarkupKind.Markdown, value=value))


@Handler(lsp.TEXT_DOCUMENT_DEFINITION)
def Definition(ls: CEngineServer, params: lsp.DefinitionParams) -> lsp.Location | None:
    loc, text = ls.Document(params.text_document.uri)
    found = answers.Definition(ls.fApp, loc, text, *_Position(text, params.position),
                               ls.fDeadline)
    if found is None:
        return None
    target, line = found
    start = lsp.Position(line, 0)
    return lsp.Location(uri=target.fUrl, range=lsp.Range(start, start))


@Handler(lsp.TEXT_DOCUMENT_COMPLETION, lsp.CompletionOptions(trigger_characters=['.']))
def Completion(ls: CEngineServer, params: lsp.CompletionParams) -> lsp.CompletionList:
    loc, text = ls.Document(params.text_document.uri)
    names = answers.Completion(ls.fApp, loc, text, *_Position(text, params.position),
                               ls.fDeadline)
    return lsp.CompletionList(is_incomplete=False, items=[
        lsp.CompletionItem(label=n, kind=kCompletionKind) for n in names])


@Handler(lsp.WORKSPACE_SYMBOL)
def WorkspaceSymbol(ls: CEngineServer, params: lsp.WorkspaceSymbolParams) -> list:
    if ls.fIndex is None:
        return []
    ls.fIndex.Refresh(loc for loc in ls.fApp.fAnaMgr.fInfoCache.GetKnownLocations()
                      if loc not in ls.fIndex.fByFile)
    result = []
    for loc, sym in ls.fIndex.Query(params.query):
        start = lsp.Position(sym.first_line, 0)
        result.append(lsp.SymbolInformation(
            name=sym.name, kind=kSymbolKinds[sym.kind], container_name=sym.scope,
            location=lsp.Location(uri=loc.fUrl, range=lsp.Range(start, start))))
    return result


@Handler(lsp.SHUTDOWN)
def Shutdown(ls: CEngineServer, _params: Any) -> None:
    ls.Stop()


@Handler(lsp.EXIT)
def Exit(ls: CEngineServer, _params: Any) -> None:
    ls.fExitCode = 0 if ls.protocol._shutdown else 1
    ls.Stop()


def Serve(project: str | None = None, db: str | None = None) -> int:
    """Serve over stdio until exit or the end of input; the exit status."""
    server.fProjectArg = project
    server.fDbArg = db
    server.fExitCode = 0

    def on_signal(signum: int, _frame: Any) -> None:
        server.fExitCode = 128 + signum
        raise SystemExit(server.fExitCode)
    for signum in (signal.SIGINT, signal.SIGTERM):
        signal.signal(signum, on_signal)
    try:
        asyncio.run(_ServeStdio())
    except (KeyboardInterrupt, SystemExit, BrokenPipeError):
        pass
    finally:
        server.Stop()
    return server.fExitCode


async def _ServeStdio() -> None:
    """pygls's stdio loop, reading through an asyncio stream: a message that has
    arrived is parsed at once, not one header line per loop turn (pygls's own
    reader asks a thread for each line, and each turn may run a host slice)."""
    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin.buffer)
    server._stop_event = threading.Event()
    server.protocol.set_writer(StdoutWriter(sys.stdout.buffer))
    await run_async(stop_event=server._stop_event, reader=reader, protocol=server.protocol,
                    logger=logging.getLogger('pygls'), error_handler=server.report_server_error)
