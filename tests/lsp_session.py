"""What the end-to-end tests of the language server share: a real client
(pytest-lsp) on ``python -m pysource_lsp``, and the steps every session takes."""
import asyncio
import inspect

from lsprotocol import types as lsp
from pysource_devkit import lspclient
from pytest_lsp import make_test_lsp_client

ENV = lspclient.ServeEnv()


async def Start(root, db, *args, options=None, caps=None, params=None):
    """A client on our server (``--db db`` and ``args``), initialized with
    ``params``, by default an editor's on the one folder ``root``; the
    answer to ``initialize`` is the client's ``initialized``."""
    client = make_test_lsp_client()
    await client.start_io(*lspclient.ServeCommand('--db', str(db), *args), env=ENV)
    if params is None:
        more = {} if options is None else {'initialization_options': options}
        if caps is not None:
            more['capabilities'] = caps
        params = lspclient.InitializeParams(root, **more)
    client.initialized = await client.initialize_session(params)
    return client


async def Polled(ask, done=bool, tries=400):
    """What ``ask()`` gives (awaited when it is awaitable) once ``done`` holds
    for it, asked every 50 ms; an AssertionError naming the last if it never does."""
    for _ in range(tries):
        got = ask()
        got = await got if inspect.isawaitable(got) else got
        if done(got):
            return got
        await asyncio.sleep(0.05)
    raise AssertionError(f'never done: {got!r}')


async def Ended(client, timeout=30.0, title=None):
    """The progress reports of a run (titled ``title``, when given) once it has ended."""
    def ended():
        return next((r for r in client.progress_reports.values() if r and isinstance(
            r[-1], lsp.WorkDoneProgressEnd) and title in (None, getattr(r[0], 'title', None))), None)
    return await Polled(ended, tries=int(timeout * 20))


async def Complete(client, timeout=30.0):
    """Once the scans queued by what the client has sent so far are done: a
    request answered first (the server reads its input in order, so the
    notifications sent before it have been handled and their scans' progress
    begun), then every "Scanning" progress ended."""
    await client.workspace_symbol_async(lsp.WorkspaceSymbolParams(query='_'))

    def ended():
        runs = [r for r in client.progress_reports.values()
                if r and getattr(r[0], 'title', None) == 'Scanning']
        return bool(runs) and all(isinstance(r[-1], lsp.WorkDoneProgressEnd) for r in runs)
    return await Polled(ended, tries=int(timeout * 20))


def Pos(line, col):
    return lsp.Position(line=line, character=col)


def Doc(path):
    return lsp.TextDocumentIdentifier(uri=path.as_uri())


def Open(client, path, text):
    """``path`` (or a URI) opened with ``text``; its identifier."""
    uri = path if isinstance(path, str) else path.as_uri()
    client.text_document_did_open(lsp.DidOpenTextDocumentParams(lsp.TextDocumentItem(
        uri=uri, language_id='python', version=1, text=text)))
    return lsp.TextDocumentIdentifier(uri=uri)


def Change(client, doc, version, text):
    """The whole text of ``doc`` replaced."""
    client.text_document_did_change(lsp.DidChangeTextDocumentParams(
        lsp.VersionedTextDocumentIdentifier(uri=doc.uri, version=version),
        [lsp.TextDocumentContentChangeWholeDocument(text=text)]))


async def Error(awaitable):
    """The error response an awaited request got (an AssertionError if none)."""
    try:
        await awaitable
    except Exception as exc:  # noqa: BLE001 - the client's error type
        return exc
    raise AssertionError('no error response')


def Logged(client, text):
    return [m for m in client.log_messages if text in m.message]


async def Symbols(client, query):
    """The workspace's symbols for ``query``: (name, file name)."""
    found = await client.workspace_symbol_async(lsp.WorkspaceSymbolParams(query=query))
    return sorted((s.name, s.location.uri.rsplit('/', 1)[1]) for s in found)


async def Until(client, query, want):
    """Once the workspace's symbols for ``query`` are ``want``."""
    await Polled(lambda: Symbols(client, query), lambda got: got == want)
