"""The language server end to end: a real LSP client drives ``python -m pysource_lsp``."""
import asyncio
import concurrent.futures
import signal
from types import SimpleNamespace

from lsp_session import Change, Doc, Ended, Error, Logged, Open, Polled, Pos, Start, Symbols, Until
from lsprotocol import types as lsp
from pysource_devkit import lspclient
from pytest_lsp import make_test_lsp_client

SHAPES = '''\
from helper import make


class Shape:
    sides = [1, 2]

    def area(self):
        return self.sides


def build():
    s = Shape()
    return s
'''


def Project(tmp_path):
    root = tmp_path / 'proj'
    root.mkdir()
    (root / 'shapes.py').write_text(SHAPES)
    (root / 'helper.py').write_text('def make(s):\n    """Make one.\n\n    Not this."""\n'
                                    '    return s\n')
    return root


SURROGATE = 'class Sur:\n    def go(self):\n        return "\ud800" + self.go()\n'
USES = 'from lonely import LonelyThing\nLonelyThing\n'


def test_session_answers_edits_and_restart(tmp_path):
    root, db = Project(tmp_path), tmp_path / 'db.sqlite'
    uri = (root / 'shapes.py').as_uri()
    doc = lsp.TextDocumentIdentifier(uri=uri)

    async def session():
        client = await Start(root, db)
        Open(client, uri, SHAPES)
        hover = await client.text_document_hover_async(lsp.HoverParams(doc, Pos(11, 9)))
        assert hover.contents.value == '```python\nclass Shape\n```\n\nDefined in shapes.py, line 4'
        reports = await Ended(client)
        assert isinstance(reports[0], lsp.WorkDoneProgressBegin)
        assert ': 0 scans' not in reports[-1].message
        items = await client.text_document_completion_async(lsp.CompletionParams(doc, Pos(11, 8)))
        # Kinds, signatures and order; the docstring on resolve.
        got = {i.label: i for i in items.items}
        assert [(got[n].kind, got[n].detail) for n in ('Shape', 'make', 's', 'return')] == [
            (lsp.CompletionItemKind.Class, 'class Shape'),
            (lsp.CompletionItemKind.Function, 'def make(s)'),
            (lsp.CompletionItemKind.Variable, '(variable) s: Shape'),
            (lsp.CompletionItemKind.Keyword, None)]
        assert sorted(['return', 'len', 'Shape', 's'], key=lambda n: got[n].sort_text) == [
            's', 'Shape', 'len', 'return']
        resolved = await client.completion_item_resolve_async(got['make'])
        assert resolved.documentation.value == 'Make one.'
        assert (await client.completion_item_resolve_async(got['s'])).documentation is None
        # A save: the editor's text is the disk's; its scans are recorded as such.
        saved = SHAPES + 'def saved_name():\n    pass\n'
        Change(client, doc, 4, saved)
        (root / 'shapes.py').write_text(saved)
        client.text_document_did_save(lsp.DidSaveTextDocumentParams(doc))
        await Until(client, 'saved_name', [('saved_name', 'shapes.py')])
        # A request on a document that is no file: an error, and serving goes on.
        exc = await Error(client.text_document_hover_async(lsp.HoverParams(
            lsp.TextDocumentIdentifier(uri='untitled:x'), Pos(0, 0))))
        assert 'not a file' in str(exc) or 'not open' in str(exc)
        client.text_document_did_close(lsp.DidCloseTextDocumentParams(doc))
        # A module imported before it exists: found once it is created.
        (root / 'uses.py').write_text(USES)
        uses = Open(client, root / 'uses.py', USES)
        lonely = 'class LonelyThing\n```\n\nDefined in lonely.py, line 1'

        async def hover_text():
            found = await client.text_document_hover_async(lsp.HoverParams(uses, Pos(1, 3)))
            return found.contents.value if found else ''
        assert lonely not in await hover_text()
        (root / 'lonely.py').write_text('class LonelyThing:\n    pass\n')
        client.workspace_did_change_watched_files(lsp.DidChangeWatchedFilesParams(
            [lsp.FileEvent(uri=(root / 'lonely.py').as_uri(), type=lsp.FileChangeType.Created)]))
        await Until(client, 'LonelyThing', [('LonelyThing', 'lonely.py')])
        await Polled(hover_text, lambda text: lonely in text, 100)
        await client.shutdown_session()
        assert client._server.returncode == 0
        # A restart on the same database: nothing is scanned again, and a file
        # deleted meanwhile is gone from the index.
        (root / 'lonely.py').unlink()
        (root / 'uses.py').unlink()  # (which would be redone: it used lonely.py)
        client = await Start(root, db)
        reports = await Ended(client)
        assert reports[-1].message.endswith(': 0 scans since the server started')
        assert await Symbols(client, 'LonelyThing') == []
        await client.shutdown_session()
    asyncio.run(session())


def DbIsValid(db):
    import sqlite3
    with sqlite3.connect(db) as conn:
        return conn.execute('PRAGMA integrity_check').fetchone()[0] == 'ok'


def test_a_database_damaged_after_a_clean_end_is_moved_aside_and_rebuilt(tmp_path):
    """The clean end's mark spares the next start its check only while the
    file stays as it was: damage written since, times put back, is found on
    open, said in one line, and the answers come from a new database."""
    import os
    import random

    root, db = Project(tmp_path), tmp_path / 'db.sqlite'
    for i in range(40):   # (a database of many pages: the damage lands inside it)
        (root / f'm{i:02d}.py').write_text(''.join(
            f'class C{i}_{j}:\n    def m(self, a):\n        return a\n\n\n' for j in range(20)))
    doc = lsp.TextDocumentIdentifier(uri=(root / 'shapes.py').as_uri())

    async def session():
        client = await Start(root, db)
        await Ended(client)
        await client.shutdown_session()
        before = db.stat()
        data = bytearray(db.read_bytes())
        middle = len(data) // 2
        data[middle:middle + 8192] = random.Random(8192).randbytes(8192)
        db.write_bytes(bytes(data))
        os.utime(db, ns=(before.st_atime_ns, before.st_mtime_ns))
        client = await Start(root, db)
        Open(client, doc.uri, SHAPES)
        syms = await client.text_document_document_symbol_async(lsp.DocumentSymbolParams(doc))
        assert [s.name for s in syms] == ['Shape', 'build']
        reports = await Ended(client)
        assert ': 0 scans' not in reports[-1].message   # (scanned again)
        damaged = [m.message for m in Logged(client, 'is damaged')]
        assert len(damaged) == 1 and 'moved aside to' in damaged[0], damaged
        await client.shutdown_session()
        moved = damaged[0].split('moved aside to ')[1].split(';')[0]
        return moved, bytes(data)
    moved, damaged = asyncio.run(session())
    with open(moved, 'rb') as f:
        assert f.read() == damaged and DbIsValid(db)


def test_bad_input_is_answered_or_logged_and_serving_goes_on(tmp_path):
    root, db = Project(tmp_path), tmp_path / 'db.sqlite'
    (root / 'bad.py').write_bytes(b'# -*- coding: utf-8 -*-\nx = "\xff\xfe"\n')
    (root / 'gone.py').write_text('class Gone:\n    pass\n')
    outside = tmp_path / 'outside.py'
    outside.write_text('def far():\n    return 1\n')
    uri = (root / 'shapes.py').as_uri()
    doc = lsp.TextDocumentIdentifier(uri=uri)

    async def session():
        client = make_test_lsp_client()
        await client.start_io(*lspclient.ServeCommand('--db', str(db)), env=lspclient.ServeEnv())
        # Before initialize: an error response, a notification logged.
        client.capabilities = lsp.ClientCapabilities()  # the test client's own check
        exc = await Error(client.protocol.send_request_async(
            lsp.TEXT_DOCUMENT_HOVER, lsp.HoverParams(doc, Pos(0, 0))))
        assert 'before initialize' in str(exc)
        client.protocol.notify(lsp.TEXT_DOCUMENT_DID_OPEN, lsp.DidOpenTextDocumentParams(
            lsp.TextDocumentItem(uri=uri, language_id='python', version=1, text=SHAPES)))
        caps = lsp.ClientCapabilities()
        exc = await Error(client.initialize_async(lsp.InitializeParams(
            capabilities=caps, workspace_folders=[
                lsp.WorkspaceFolder(uri=(tmp_path / 'nowhere').as_uri(), name='x')])))
        assert 'no such directory' in str(exc)
        await client.initialize_session(lsp.InitializeParams(
            capabilities=caps, workspace_folders=[lsp.WorkspaceFolder(uri=root.as_uri(),
                                                                      name='proj')]))
        assert Logged(client, 'before initialize') or Logged(client, 'not available')
        # Malformed JSON-RPC (an id that can be read: a parse error answers it),
        # unknown methods.
        client.protocol.writer.write(b'Content-Length: 9\r\n\r\n{"jsonrp:')
        answer = client.protocol._request_futures[77] = concurrent.futures.Future()
        client.protocol.writer.write(
            b'Content-Length: 60\r\n\r\n{"jsonrpc": "2.0", "id": 77, "method": "textDocument/hover",')
        exc = await Error(asyncio.wait_for(asyncio.wrap_future(answer), 10))
        assert '-32700' in repr(exc) or 'parse error' in str(exc), repr(exc)
        client.protocol.notify('custom/nothing', {})
        exc = await Error(client.protocol.send_request_async('custom/what', {}))
        assert 'custom/what' in str(exc)
        # Parameters that do not fit the request's type: an answer saying what.
        exc = await Error(client.text_document_hover_async(lsp.HoverParams(
            doc, SimpleNamespace(line='top', character=0))))  # sent as {"line": "top"}
        assert 'invalid params' in str(exc) and 'position.line' in str(exc)
        assert 'Traceback' not in str(exc)
        # Documents the server cannot take, or takes with a line in the log.
        Open(client, 'untitled:Untitled-1', 'x = 1\n')
        Open(client, outside.as_uri(), outside.read_text())
        Open(client, (root / 'nul.py').as_uri(), 'a = 1\x00\nb = "\ud800"\ndef f():\n  pass\n')
        sur = Open(client, root / 'sur.py', SURROGATE)
        Open(client, uri, SHAPES)
        Open(client, (root / 'gone.py').as_uri(), 'class Gone:\n    pass\n')
        Change(client, Doc(root / 'never.py'), 2, '')
        for _ in range(2):
            client.text_document_did_close(lsp.DidCloseTextDocumentParams(Doc(outside)))
        found = await client.text_document_definition_async(lsp.DefinitionParams(
            doc, Pos(11, 9)))
        assert (found.range.start.line, found.range.start.character) == (3, 6)
        for text in ('not a file: URI', 'outside the workspace', 'closed without being open',
                     'unknown notification', 'ignored'):
            assert Logged(client, text), (text, "\n".join(m.message for m in client.log_messages))
        assert [m.message for m in Logged(client, 'never.py')] == [
            f'textDocument/didChange: changed without being opened: {Doc(root / "never.py").uri}']
        assert not Logged(client, 'KeyError')
        # Answers at odd positions and in odd documents.
        assert await client.text_document_hover_async(lsp.HoverParams(doc, Pos(500, 3))) is None
        items = await client.text_document_completion_async(lsp.CompletionParams(doc, Pos(0, 999)))
        assert [i.label for i in items.items] == ['make']  # the end of the line
        nul = lsp.TextDocumentIdentifier(uri=(root / 'nul.py').as_uri())
        await client.text_document_document_symbol_async(lsp.DocumentSymbolParams(nul))
        await client.text_document_hover_async(lsp.HoverParams(nul, Pos(1, 7)))
        hover = await client.text_document_hover_async(lsp.HoverParams(sur, Pos(2, 26)))
        assert hover is not None and 'def go(self' in hover.contents.value   # (a lone surrogate)
        # A file deleted while open: still answered from its buffer, gone once closed.
        gone = lsp.TextDocumentIdentifier(uri=(root / 'gone.py').as_uri())
        (root / 'gone.py').unlink()
        client.workspace_did_change_watched_files(lsp.DidChangeWatchedFilesParams(
            [lsp.FileEvent(uri=gone.uri, type=lsp.FileChangeType.Deleted)]))
        syms = await client.text_document_document_symbol_async(lsp.DocumentSymbolParams(gone))
        assert [s.name for s in syms] == ['Gone']
        client.text_document_did_close(lsp.DidCloseTextDocumentParams(gone))
        assert await client.workspace_symbol_async(lsp.WorkspaceSymbolParams('Gone')) == []
        # shutdown and exit in one write, the exit not waiting for the answer: it ends
        client.protocol.writer.write(b''.join(
            b'Content-Length: %d\r\n\r\n%s' % (len(body), body) for body in (
                b'{"jsonrpc": "2.0", "id": 99, "method": "shutdown"}',
                b'{"jsonrpc": "2.0", "method": "exit"}')))
        assert await asyncio.wait_for(client._server.wait(), 10) == 0
    asyncio.run(session())
    assert DbIsValid(db)


def test_promotion_watcher_cancel_second_server_and_sigterm(tmp_path, capfd):
    root, db, log = tmp_path / 'proj', tmp_path / 'db.sqlite', tmp_path / 'serve.log'
    root.mkdir()
    body = ''.join(f'def f{i}(a, b):\n    c = a + b\n    return [c, a, b]\n\n\n'
                   for i in range(150))
    for i in range(8):
        (root / f'a{i}.py').write_text(body)
    (root / 'zz.py').write_text('class Last:\n    def go(self):\n        return self\n')
    zz = lsp.TextDocumentIdentifier(uri=(root / 'zz.py').as_uri())
    folders = [lsp.WorkspaceFolder(uri=root.as_uri(), name='proj')]

    async def Serve(*args):
        # No dynamic registration of file watchers: the server watches the project.
        client = await Start(root, db, *args, params=lsp.InitializeParams(
            capabilities=lsp.ClientCapabilities(
                window=lsp.WindowClientCapabilities(work_done_progress=True)),
            workspace_folders=folders))
        Open(client, zz.uri, (root / 'zz.py').read_text())
        return client

    async def session():
        # (no worker processes: the order checked is the local queue's, which
        # worker processes would scan beside)
        client = await Serve('--log', str(log), '--workers', '0')
        # A request cancelled right after it was sent, while the queue is busy.
        hover = lsp.HoverParams(zz, Pos(0, 7))
        pending = client.protocol.send_request(lsp.TEXT_DOCUMENT_HOVER, hover, msg_id='gone')
        client.protocol.notify(lsp.CANCEL_REQUEST, lsp.CancelParams(id='gone'))
        exc = await Error(asyncio.wrap_future(pending))
        assert 'cancel' in str(exc).lower()
        assert (await client.text_document_hover_async(hover)) is not None
        await Ended(client)
        # The opened document's scans came before those of files queued ahead of it.
        order = []
        for line in log.read_text().splitlines():
            if 'scan done:' in line and root.as_uri() in line:
                name = line.split(root.as_uri() + '/')[1].split()[0]
                if name not in order:
                    order.append(name)
        assert len(order) == 9 and order.index('zz.py') < 4, order
        # Files created and renamed outside the editor (changed: test_lsp_bulk_changes).
        (root / 'added.py').write_text('def fresh_name():\n    pass\n')
        await Until(client, 'fresh_name', [('fresh_name', 'added.py')])
        (root / 'added.py').rename(root / 'moved.py')
        await Until(client, 'fresh_name', [('fresh_name', 'moved.py')])
        # A second server on the same database: told of the lock, serves from memory.
        second = await Serve()
        await Ended(second)
        assert Logged(second, 'locked by another process')
        found = await second.text_document_definition_async(lsp.DefinitionParams(zz, Pos(1, 8)))
        assert (found.range.start.line, found.range.start.character) == (1, 8)
        await second.shutdown_session()
        assert second._server.returncode == 0
        # SIGTERM: a clean stop with the database written.
        client._server.terminate()
        assert await client._server.wait() == 128 + signal.SIGTERM
        third = await Serve()
        reports = await Ended(third)
        assert reports[-1].message.endswith(': 0 scans since the server started')
        await third.shutdown_session()
    asyncio.run(session())
    assert 'Unexpected' not in capfd.readouterr().err
    assert DbIsValid(db)
