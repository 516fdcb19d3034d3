"""The protocol's messages, each handled in a few lines: find the document,
ask the answers (``pysource_lsp.answers``) or the workspace, convert
(``convert``).

Every handler is a coroutine (``Guarded``) that does its work in its first
step, so messages are applied in the order they came (asyncio runs first steps
in the order the tasks were made).  A request reads its document's text first,
then waits until the input that has arrived is read (``Settled``): a
``$/cancelRequest`` that came meanwhile cancels it before it is answered.  The
editor's quick requests (``AtOnce``) are answered while their message is
handled, without a task, when that changes nothing: no input is unread and no
earlier message's handler is still to take its first step.

A request that fails (before initialize, a document never opened, a URI that
is not a file) gets an error response; a notification that cannot be applied,
an unknown one or a message that cannot be parsed is logged to the client
(window/logMessage).  ``shutdown``: ``Quitting()`` and the database written;
``exit`` ends (0 after shutdown, 1 without).  SIGTERM, SIGINT and the end of
input stop the same way.
"""
from __future__ import annotations

import asyncio
import functools
import inspect
from typing import Any

import hostapp
from lsprotocol import types as lsp
from ostrelbase import location
from pygls.constants import ATTR_REGISTERED_NAME
from pygls.exceptions import (
    JsonRpcContentModified,
    JsonRpcInvalidParams,
    JsonRpcServerNotInitialized,
)

from .. import answers
from ..answers import (
    callhierarchy,
    diagnostics,
    formatting,
    implementations,
    importfix,
    imports,
    inlayhints,
    ranges,
    references,
    semantictokens,
    signaturehelp,
)
from . import convert
from .scheduler import Event
from .session import CEngineServer
from .stdio import ServeStdio
from .workspace import ListingOptions

kExitGraceSeconds = 0.2    # after exit, until the loop is ended here (see Exit)
kRenameWaitSeconds = 1.0   # a rename waits for the index's last files at most

server = CEngineServer()


def Guarded(fn: Any) -> Any:
    """A handler as a coroutine (applied under ``server.feature``): a request
    (``fn`` a coroutine itself) before initialize or after shutdown gets an
    error, a notification then is logged, as is one that cannot be applied; the
    message counts as in hand while it is handled (see ``scheduler``), and the
    host's work it added is scheduled after it."""
    request = inspect.iscoroutinefunction(fn)

    @functools.wraps(fn)
    async def guarded(ls: CEngineServer, params: Any) -> Any:
        method = getattr(guarded, ATTR_REGISTERED_NAME, fn.__name__)
        ls.fScheduler.Received()
        try:
            if not ls.fInitialized and method not in (lsp.INITIALIZE, lsp.EXIT):
                if request:
                    raise JsonRpcServerNotInitialized(f'{method} before initialize')
                ls.Log(f'{method} before initialize: ignored')
                return None
            if ls.fStopped and method not in (lsp.SHUTDOWN, lsp.EXIT):
                raise JsonRpcInvalidParams('the server has shut down')
            try:
                return await fn(ls, params) if request else fn(ls, params)
            except JsonRpcInvalidParams as exc:
                if request:
                    raise
                ls.Log(f'{method}: {exc}')
                return None
            finally:
                if ls.fApp is not None and not ls.fStopped:
                    ls.fScheduler.handle_event(Event.HOST)
        finally:
            ls.fScheduler.Answered()
    return guarded


_kAtOnce: list[Any] = []


def AtOnce(fn: Any) -> Any:
    """``Guarded``, for a request answered while its message is handled when
    nothing can come before it (``CEngineProtocol.AnswerAtOnce``): the editor's
    frequent, quick ones.  ``fn`` awaits nothing but ``ls.Settled()``."""
    guarded = Guarded(fn)
    _kAtOnce.append(guarded)
    return guarded


def OpenUri(ls: CEngineServer, params: Any, what: str) -> str:
    """The URI of the document a notification is about, when it is open; else
    an error saying it was ``what`` without that."""
    uri = params.text_document.uri
    if ls.fWorkspace is None or uri not in ls.fWorkspace.fBuffers:
        raise JsonRpcInvalidParams(f'{what}: {uri}')
    return uri


@server.feature(lsp.INITIALIZE)
@Guarded
async def Initialize(ls: CEngineServer, params: lsp.InitializeParams) -> None:
    convert.UseEncoding(ls.workspace.position_encoding)   # (pygls's choice)
    options = params.initialization_options or {}
    if isinstance(options, dict) and 'deadlineMs' in options:
        ls.fBudget = float(options['deadlineMs']) / 1000.0
    ls.fListingOptions, wrong = ListingOptions(options)
    if wrong:
        ls.Log(wrong)
    folders = params.workspace_folders or []
    uri = folders[0].uri if folders else params.root_uri
    if ls.fApp is not None:
        return
    root = convert.PathOfUri(uri) if uri else ls.fProjectArg
    if root is None:
        ls.fInitialized = True
        ls.fSingleFiles = True
        ls.Log('no workspace folder: serving the open files, their imports from their own '
               'directory and the standard library; nothing else is listed or watched',
               lsp.MessageType.Info)
        return
    try:
        ls.Open(root, ls.fDbArg)
    except hostapp.CUsageError as exc:
        raise JsonRpcInvalidParams(str(exc)) from None
    ls.fInitialized = True
    ls.fFoldersDue = [f.uri for f in folders[1:]]


@server.feature(lsp.INITIALIZED)
@Guarded
def Initialized(ls: CEngineServer, _params: Any) -> None:
    """Queue the project and watch it once the client can hear of progress."""
    if ls.fPendingLog is not None:
        ls.Log(ls.fPendingLog)
        ls.fPendingLog = None
    if ls.fApp is not None:
        ls.Start()
        for uri in ls.fFoldersDue:
            ls.AddFolder(uri)


@server.feature(lsp.TEXT_DOCUMENT_DID_OPEN)
@Guarded
def DidOpen(ls: CEngineServer, params: lsp.DidOpenTextDocumentParams) -> None:
    uri = params.text_document.uri
    path = convert.PathOfUri(uri)
    if ls.fApp is None and ls.fSingleFiles:
        ls.OpenForFile(path)
    if ls.fApp is None:
        raise JsonRpcInvalidParams('not initialized with a workspace folder')
    if ls.fWorkspace.LeftOut(path):
        ls.Log(f'left out of the project\'s listing: {uri} is answered but not indexed',
               lsp.MessageType.Info)
    elif not ls.fWorkspace.InProject(path):
        ls.Log(f'outside the workspace: {uri} is answered but not indexed',
               lsp.MessageType.Info)
    text = convert.EngineText(params.text_document.text)
    ls.fWorkspace.OpenBuffer(uri, path, text)
    if ls.fDiagnostics.fChecker is None:
        ls.fDiagnostics.fChecker = functools.partial(Checker, ls)
    ls.fDiagnostics.Changed(uri, text, params.text_document.version, settle=False)


def Checker(ls: CEngineServer, uri: str, tree: Any, text: str,
            clean: bool) -> diagnostics.CCheck | None:
    """The check of an open document's parse (None: the document is closed)."""
    try:
        loc = ls.fWorkspace.Buffer(uri).GetLocation()
    except (AttributeError, KeyError):
        return None
    return diagnostics.CCheck(ls.fApp, loc, tree, text, clean,
                              functools.partial(imports.ModuleFound, ls.fApp, loc))


@server.feature(lsp.TEXT_DOCUMENT_DID_CHANGE)
@Guarded
def DidChange(ls: CEngineServer, params: lsp.DidChangeTextDocumentParams) -> None:
    uri = OpenUri(ls, params, 'changed without being opened')
    first = params.content_changes[0] if params.content_changes else None
    text = convert.EngineText(ls.ClientText(uri))
    ls.fWorkspace.ChangeBuffer(uri, text, convert.ChangedLine(first))
    ls.fDiagnostics.Changed(uri, text, params.text_document.version)


@server.feature(lsp.TEXT_DOCUMENT_DID_SAVE)
@Guarded
def DidSave(ls: CEngineServer, params: lsp.DidSaveTextDocumentParams) -> None:
    uri = OpenUri(ls, params, 'saved without being opened')
    ls.fWorkspace.SaveBuffer(uri, None if params.text is None else convert.EngineText(params.text))


@server.feature(lsp.WORKSPACE_DID_CHANGE_WATCHED_FILES)
@Guarded
def DidChangeWatched(ls: CEngineServer, params: lsp.DidChangeWatchedFilesParams) -> None:
    changes = convert.FileChanges(params, ls.Log)
    if ls.fWorkspace is not None:
        ls.fWorkspace.ApplyFileChanges(changes)


@server.feature(lsp.WORKSPACE_DID_CHANGE_WORKSPACE_FOLDERS)
@Guarded
def DidChangeFolders(ls: CEngineServer, params: lsp.DidChangeWorkspaceFoldersParams) -> None:
    for folder in params.event.removed:
        ls.RemoveFolder(folder.uri)
    for folder in params.event.added:
        ls.AddFolder(folder.uri)


@server.feature(lsp.TEXT_DOCUMENT_DID_CLOSE)
@Guarded
def DidClose(ls: CEngineServer, params: lsp.DidCloseTextDocumentParams) -> None:
    uri = OpenUri(ls, params, 'closed without being open')
    reverted = ls.fWorkspace.CloseBuffer(uri)
    if reverted is not None and ls.fIndex is not None:
        # The workspace's symbols are the disk's at once: an answer may scan the
        # file before its queued rescan, which then finds nothing to redo.
        ls.fIndex.IndexNow(reverted)
    ls.fDiagnostics.Closed(uri)


kDiagnosticOptions = lsp.DiagnosticOptions(identifier=convert.kDiagnosticSource,
                                           inter_file_dependencies=True,
                                           workspace_diagnostics=True)
kPartialFiles = 200   # files per partial result of workspace/diagnostic


@server.feature(lsp.TEXT_DOCUMENT_DIAGNOSTIC, kDiagnosticOptions)
@AtOnce
async def DocumentDiagnostic(ls: CEngineServer,
                             params: lsp.DocumentDiagnosticParams) -> Any:
    """An open document's problems as its push finds them (its last check's
    for the same text, else checked now); another file's from the index."""
    uri = params.text_document.uri
    if ls.OpenText(uri) is None:
        if ls.fApp is None:
            raise JsonRpcInvalidParams(f'document not open: {uri}')
        loc = location.CLocalFileLocation(convert.PathOfUri(uri))
        await ls.Settled()
        problems = diagnostics.FileProblems(ls.fApp, loc)
        return convert.DocumentReport(
            diagnostics.ResultId(problems), params.previous_result_id,
            lambda: convert.FileDiagnostics(Reader(ls), loc, problems))
    _loc, text = ls.Document(uri)
    await ls.Settled()
    problems = ls.fDiagnostics.Problems(uri, text)
    return convert.DocumentReport(diagnostics.ResultId(problems), params.previous_result_id,
                                  lambda: convert.Diagnostics(text, problems))


@server.feature(lsp.WORKSPACE_DIAGNOSTIC)
@Guarded
async def WorkspaceDiagnostic(ls: CEngineServer,
                              params: lsp.WorkspaceDiagnosticParams) -> Any:
    """Every project file's problems as the index holds them (while it is
    built, what it holds so far): a file whose result id the client sent again
    is unchanged; one it had that has none now is given an empty list.  An open
    document's are its buffer's, with its version, as ``textDocument/diagnostic``
    gives them (the index holds the disk's text, which an edit has left)."""
    if ls.fApp is None:
        raise JsonRpcInvalidParams('no workspace folder was given at initialize')
    await ls.Settled()
    previous = {p.uri: p.value for p in params.previous_result_ids}
    workspace = ls.fWorkspace
    found = diagnostics.WorkspaceProblems(
        ls.fApp, lambda url: workspace.InProject(convert.PathOfUri(url)), previous)
    reader = Reader(ls)
    buffers = {}
    for uri in sorted(workspace.fBuffers):
        loc, text = ls.Document(uri)
        if workspace.InProject(convert.PathOfUri(uri)):
            buffers[loc.fUrl] = uri, text
    reports = [convert.WorkspaceReport(
        url, diagnostics.ResultId(problems), previous.get(url),
        functools.partial(convert.FileDiagnostics, reader, location.CreateFromName(url), problems))
        for url, problems in sorted(found.items()) if url not in buffers]
    for uri, text in buffers.values():
        problems = ls.fDiagnostics.Problems(uri, text)
        reports.append(convert.WorkspaceReport(
            uri, diagnostics.ResultId(problems), previous.get(uri),
            functools.partial(convert.Diagnostics, text, problems),
            ls.workspace.get_text_document(uri).version))
    token = params.partial_result_token
    if token is None:
        return lsp.WorkspaceDiagnosticReport(items=reports)
    # as partial results, a first report and then more, and an empty answer
    for start in range(0, len(reports), kPartialFiles):
        part = reports[start:start + kPartialFiles]
        ls.protocol.notify(lsp.PROGRESS, lsp.ProgressParams(
            token=token, value=lsp.WorkspaceDiagnosticReport(items=part) if not start
            else lsp.WorkspaceDiagnosticReportPartialResult(items=part)))
    return lsp.WorkspaceDiagnosticReport(items=[])


@server.feature(lsp.TEXT_DOCUMENT_DOCUMENT_SYMBOL)
@AtOnce
async def DocumentSymbol(ls: CEngineServer, params: lsp.DocumentSymbolParams) -> Any:
    loc, _text = ls.Document(params.text_document.uri)
    await ls.Settled()
    lines = convert.Lines(ls.ClientText(params.text_document.uri))
    return ls.Remembered(params, lambda: convert.DocumentSymbolsText(
        lines, answers.DocumentSymbols(ls.fApp, loc)))


@server.feature(lsp.TEXT_DOCUMENT_HOVER)
@AtOnce
async def Hover(ls: CEngineServer, params: lsp.HoverParams) -> Any:
    at = ls.At(params)
    await ls.Settled()
    return ls.Remembered(params, lambda: convert.HoverText(answers.Hover(ls.fApp, *at,
                                                                     ls.Deadline())), at)


@server.feature(lsp.TEXT_DOCUMENT_DEFINITION)
@AtOnce
async def Definition(ls: CEngineServer, params: lsp.DefinitionParams) -> Any:
    return await _DefinitionAt(ls, params)


async def _DefinitionAt(ls: CEngineServer, params: Any) -> Any:
    at = ls.At(params)
    await ls.Settled()

    def make() -> Any:
        found = answers.Definition(ls.fApp, *at, ls.Deadline())
        return convert.CAnswerText('null') if found is None else convert.TargetText(
            ls.fApp, *found, client_text=ls.OpenText)
    return ls.Remembered(params, make, at)


@server.feature(lsp.TEXT_DOCUMENT_DECLARATION)
@AtOnce
async def Declaration(ls: CEngineServer, params: lsp.DeclarationParams) -> Any:
    """Python declares a name where it binds it: the definition's place."""
    return await _DefinitionAt(ls, params)


@server.feature(lsp.TEXT_DOCUMENT_CODE_ACTION,
                lsp.CodeActionOptions(code_action_kinds=[lsp.CodeActionKind.QuickFix]))
@AtOnce
async def CodeAction(ls: CEngineServer, params: lsp.CodeActionParams) -> list[lsp.CodeAction]:
    """For each undefined-name warning sent: an import of each class, def or
    module of that name (``importfix``)."""
    uri = params.text_document.uri
    loc, _text = ls.Document(uri)
    await ls.Settled()
    kinds = params.context.only
    if kinds is not None and not any(lsp.CodeActionKind.QuickFix.startswith(k) for k in kinds):
        return []
    index = ls.SymbolIndex()
    text = ls.ClientText(uri)
    actions = []
    for diagnostic in params.context.diagnostics:
        name = importfix.UndefinedName(diagnostic.message)
        if name is None or index is None:
            continue
        fixes = importfix.ImportFixes(index, loc.fUrl, text, name)
        actions += [convert.ImportAction(text, uri, fix, diagnostic, first=k == 0)
                    for k, fix in enumerate(fixes)]
    return actions


@server.feature(lsp.TEXT_DOCUMENT_TYPE_DEFINITION)
@AtOnce
async def TypeDefinition(ls: CEngineServer, params: lsp.TypeDefinitionParams
                         ) -> list[lsp.Location] | None:
    at = ls.At(params)
    await ls.Settled()
    return ls.Remembered(params, lambda: convert.LocationsOrNone(Reader(ls), (
        implementations.TypeDefinition(ls.fApp, *at, ls.Deadline()))), at)


@server.feature(lsp.TEXT_DOCUMENT_COMPLETION,
                lsp.CompletionOptions(trigger_characters=['.'], resolve_provider=True))
@AtOnce
async def Completion(ls: CEngineServer, params: lsp.CompletionParams) -> lsp.CompletionList:
    at = ls.At(params)
    await ls.Settled()
    return ls.Remembered(params, lambda: convert.CompletionListText(
        answers.CompletionItems(ls.fApp, *at, ls.Deadline())), at)


@server.feature(lsp.COMPLETION_ITEM_RESOLVE)
@AtOnce
async def CompletionResolve(ls: CEngineServer, item: lsp.CompletionItem) -> lsp.CompletionItem:
    """The item's docstring (and signature, a builtin's): read now."""
    await ls.Settled()
    found = convert.ResolveData(item)
    if found is None or ls.fApp is None:
        return item
    return convert.ResolvedItem(item, *answers.ItemDoc(ls.fApp, *found))


@server.feature(lsp.WORKSPACE_SYMBOL)
@Guarded
async def WorkspaceSymbol(ls: CEngineServer, params: lsp.WorkspaceSymbolParams) -> list:
    await ls.Settled()
    return [convert.SymbolInformation(ls.fApp, loc, sym, ls.OpenText)
            for loc, sym in ls.Symbols(params.query)]


@server.feature(lsp.TEXT_DOCUMENT_SIGNATURE_HELP,
                lsp.SignatureHelpOptions(trigger_characters=['(', ','],
                                         retrigger_characters=[')']))
@AtOnce
async def SignatureHelp(ls: CEngineServer, params: lsp.SignatureHelpParams
                        ) -> lsp.SignatureHelp | None:
    at = ls.At(params)
    await ls.Settled()
    return convert.SignatureHelp(signaturehelp.SignatureAt(ls.fApp, *at, ls.Deadline()))


@server.feature(lsp.TEXT_DOCUMENT_FOLDING_RANGE)
@AtOnce
async def FoldingRange(ls: CEngineServer, params: lsp.FoldingRangeParams) -> list:
    loc, _text = ls.Document(params.text_document.uri)
    await ls.Settled()
    return convert.FoldingRanges(ranges.FoldingRanges(ls.fApp, loc))


@server.feature(lsp.TEXT_DOCUMENT_SELECTION_RANGE)
@AtOnce
async def SelectionRange(ls: CEngineServer, params: lsp.SelectionRangeParams) -> list:
    uri = params.text_document.uri
    loc, _text = ls.Document(uri)
    await ls.Settled()
    lines = convert.Lines(ls.ClientText(uri))
    found = []
    for pos in params.positions:
        line, col = convert.Position(ls.ClientText(uri), pos)
        found.append(convert.SelectionRange(lines, ranges.SelectionSpans(ls.fApp, loc, line, col),
                                            pos))
    return found


kSemanticLegend = lsp.SemanticTokensLegend(token_types=list(semantictokens.kKinds),
                                           token_modifiers=list(semantictokens.kModifiers))


@server.feature(lsp.TEXT_DOCUMENT_SEMANTIC_TOKENS_FULL, kSemanticLegend)
@AtOnce
async def SemanticTokens(ls: CEngineServer, params: lsp.SemanticTokensParams) -> Any:
    uri = params.text_document.uri
    loc, _text = ls.Document(uri)
    await ls.Settled()
    lines = convert.Lines(ls.ClientText(uri))
    return ls.Remembered(params, lambda: convert.SemanticTokens(
        lines, semantictokens.Tokens(ls.fApp, loc, ls.Deadline())))


@server.feature(lsp.TEXT_DOCUMENT_INLAY_HINT)
@AtOnce
async def InlayHint(ls: CEngineServer, params: lsp.InlayHintParams) -> Any:
    uri = params.text_document.uri
    loc, _text = ls.Document(uri)
    await ls.Settled()
    text = ls.ClientText(uri)
    lines = convert.Lines(text)
    first, last = params.range.start.line, params.range.end.line
    return ls.Remembered(params, lambda: convert.InlayHints(
        lines, inlayhints.Hints(ls.fApp, loc, first, last, ls.Deadline())),
        (None, text, first, last))


def Reader(ls: CEngineServer) -> convert.CLineReader:
    return convert.CLineReader(ls.fApp, ls.OpenText)


@server.feature(lsp.TEXT_DOCUMENT_REFERENCES, lsp.ReferenceOptions(work_done_progress=True))
@Guarded
async def References(ls: CEngineServer, params: lsp.ReferenceParams) -> list[lsp.Location]:
    at = ls.At(params)
    await ls.Settled()
    found = references.TargetAt(ls.fApp, *at, ls.Deadline())
    if found is None:
        return []
    told = ls.TellPartial(params.work_done_token, 'References', 'the references')
    try:
        return convert.LocationsText(Reader(ls), references.References(
            ls.fApp, found.target, params.context.include_declaration))
    finally:
        told()


@server.feature(lsp.TEXT_DOCUMENT_DOCUMENT_HIGHLIGHT)
@AtOnce
async def DocumentHighlight(ls: CEngineServer, params: lsp.DocumentHighlightParams) -> list:
    at = ls.At(params)
    await ls.Settled()
    return convert.Highlights(Reader(ls), references.Highlights(ls.fApp, *at, ls.Deadline()))


@server.feature(lsp.TEXT_DOCUMENT_FORMATTING)
@Guarded
async def Formatting(ls: CEngineServer, params: lsp.DocumentFormattingParams) -> list:
    uri = params.text_document.uri
    text = ls.ClientText(uri)
    try:   # (the formatter is a process of its own: the loop goes on meanwhile)
        formatted = await asyncio.to_thread(formatting.Format, text, convert.PathOfUri(uri))
    except answers.CRefusal as exc:
        raise convert.Refused(exc) from None
    if ls.ClientText(uri) != text:
        raise convert.Refused(RuntimeError('the document changed while it was formatted'))
    return convert.TextEdits(text, formatting.Edits(text, formatted))


async def IndexedAt(ls: CEngineServer, params: Any) -> tuple[Any, str, int, int]:
    """``ls.At(params)`` for a rename, which is made from the index: while the
    index is still being built it could leave uses of the old name behind.  Its
    last files are waited for (``kRenameWaitSeconds`` at most, scanned
    meanwhile); after that the rename is declined, and so is one whose document
    changed while it waited."""
    at = ls.At(params)
    await ls.Settled()
    if ls.IndexingLeft() is None:
        return at
    left = await ls.Indexed(kRenameWaitSeconds)
    if left is not None:
        raise convert.Refused(RuntimeError(
            f'the index is not complete yet ({left}): a rename now could miss uses; '
            'try again once scanning is done'))
    if ls.At(params)[1:] != at[1:]:
        raise JsonRpcContentModified('the document changed while the rename waited')
    return at


@server.feature(lsp.TEXT_DOCUMENT_PREPARE_RENAME)
@Guarded
async def PrepareRename(ls: CEngineServer, params: lsp.PrepareRenameParams) -> Any:
    at = await IndexedAt(ls, params)
    try:
        found = references.PrepareRename(ls.fApp, *at, ls.Deadline())
    except answers.CRefusal as exc:
        raise convert.Refused(exc) from None
    return convert.PrepareRename(Reader(ls), at[0], found)


@server.feature(lsp.TEXT_DOCUMENT_RENAME)
@Guarded
async def Rename(ls: CEngineServer, params: lsp.RenameParams) -> lsp.WorkspaceEdit:
    at = await IndexedAt(ls, params)
    try:
        edits = references.Rename(ls.fApp, *at, params.new_name, ls.Deadline())
    except answers.CRefusal as exc:
        raise convert.Refused(exc) from None
    return convert.WorkspaceEdit(Reader(ls), edits, params.new_name)


@server.feature(lsp.TEXT_DOCUMENT_IMPLEMENTATION,
                lsp.ImplementationOptions(work_done_progress=True))
@Guarded
async def Implementation(ls: CEngineServer, params: lsp.ImplementationParams
                         ) -> list[lsp.Location]:
    at = ls.At(params)
    await ls.Settled()
    told = ls.TellPartial(params.work_done_token, 'Implementations', 'the implementations')
    try:
        return convert.Locations(Reader(ls), implementations.Implementations(
            ls.fApp, *at, ls.Deadline()))
    finally:
        told()


@server.feature(lsp.TEXT_DOCUMENT_PREPARE_CALL_HIERARCHY,
                lsp.CallHierarchyOptions(work_done_progress=True))
@Guarded
async def PrepareCallHierarchy(ls: CEngineServer, params: lsp.CallHierarchyPrepareParams
                               ) -> list[lsp.CallHierarchyItem]:
    at = ls.At(params)
    await ls.Settled()
    reader = Reader(ls)
    return [convert.CallItem(reader, i)
            for i in callhierarchy.Prepare(ls.fApp, *at, ls.Deadline())]


@server.feature(lsp.CALL_HIERARCHY_INCOMING_CALLS)
@Guarded
async def IncomingCalls(ls: CEngineServer, params: lsp.CallHierarchyIncomingCallsParams
                        ) -> list[lsp.CallHierarchyIncomingCall]:
    await ls.Settled()
    target = convert.CallTarget(params.item)
    told = ls.TellPartial(params.work_done_token, 'Incoming calls', 'the callers')
    try:
        read: dict = {}
        items = callhierarchy.Incoming(ls.fApp, target, read)
        reader = Reader(ls)
        reader.Give(read)
        return convert.IncomingCalls(reader, items)
    finally:
        told()


@server.feature(lsp.CALL_HIERARCHY_OUTGOING_CALLS)
@Guarded
async def OutgoingCalls(ls: CEngineServer, params: lsp.CallHierarchyOutgoingCallsParams
                        ) -> list[lsp.CallHierarchyOutgoingCall]:
    await ls.Settled()
    target = convert.CallTarget(params.item)
    read: dict = {}
    items = callhierarchy.Outgoing(ls.fApp, target, read)
    reader = Reader(ls)
    reader.Give(read)
    return convert.OutgoingCalls(reader, items)


@server.feature(lsp.SHUTDOWN)
@Guarded
async def Shutdown(ls: CEngineServer, _params: Any) -> None:
    ls.fShutdown = True
    ls.Stop()


@server.feature(lsp.EXIT)
@Guarded
def Exit(ls: CEngineServer, _params: Any) -> None:
    ls.fExitCode = 0 if ls.fShutdown else 1
    ls.Stop()
    # pygls ends the process once this has run, but an exit read in the same loop
    # turn as the shutdown before it is dropped (its shutdown cancels every
    # handler that has not finished): the loop is ended from here too, a moment
    # later, once the shutdown's answer is out.
    if ls.fMain is not None:
        asyncio.get_running_loop().call_later(kExitGraceSeconds, ls.fMain.cancel)


server.fAtOnce = {getattr(f, ATTR_REGISTERED_NAME): f for f in _kAtOnce}


def Serve(project: str | None = None, db: str | None = None, workers: int = 0,
          worker_delay: float | None = None) -> int:
    """Serve over stdio until exit, the end of input or SIGTERM / SIGINT (the
    database written each time); the exit status."""
    server.fProjectArg = project
    server.fDbArg = db
    server.fWorkersArg = workers
    if worker_delay is not None:
        server.fWorkerDelay = worker_delay
    server.fExitCode = 0
    try:
        asyncio.run(ServeStdio(server, server.fInput))
    except (KeyboardInterrupt, SystemExit, BrokenPipeError, asyncio.CancelledError):
        pass
    finally:
        server.Stop()
    return server.fExitCode
