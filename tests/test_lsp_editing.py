"""Text as it is being typed, end to end through a real LSP client: a broken
statement, big unsaved buffers, names not saved yet.  One server serves the
module's tests (its client's loop runs in a thread of its own)."""
import asyncio
import concurrent.futures
import threading
from types import SimpleNamespace

import pytest
from lsp_session import Change, Open, Polled, Start, Symbols
from lsprotocol import types as lsp
from test_lsp_start import Framed

THING = '''\
import os


class Thing:
    def __init__(self):
        self.value = 1

    def ok_method(self):
        return self.value
{broken}
    def other(self):
        def inner():
            return 1
        return self.ok_method()


def helper():
    t = Thing()
    return t
'''
OUTLINE = ['Thing', 'Thing.__init__', 'Thing.ok_method', 'Thing.other', 'Thing.other.inner',
           'helper']
# one broken statement each, in the class's body
BROKEN = {
    'unclosed parenthesis': '    x = foo(1,',
    'def': '    def broken(:\n        return 1',
    'class': 'class Broken(',
    'lone if': '    if x ==',
    'unterminated string': "    s = 'abc",
    'stray indent': '            y = 2',
}


@pytest.fixture(scope='module')
def served(tmp_path_factory):
    """A server on a project of its own; ``run(coroutine)`` runs on its client's loop."""
    tmp = tmp_path_factory.mktemp('editing')
    root = tmp / 'proj'
    root.mkdir()
    (root / 'seed.py').write_text('def seeded():\n    pass\n')
    loop = asyncio.new_event_loop()
    thread = threading.Thread(target=loop.run_forever, daemon=True)
    thread.start()

    def run(coro, timeout=120):
        return asyncio.run_coroutine_threadsafe(coro, loop).result(timeout)

    client = run(Start(root, tmp / 'db.sqlite'))
    yield SimpleNamespace(client=client, root=root, run=run)
    run(client.shutdown_session())
    loop.call_soon_threadsafe(loop.stop)
    thread.join(10)


def Dotted(symbols, prefix=''):
    """The outline's names, dotted, in order."""
    names = []
    for s in symbols:
        names.append(prefix + s.name)
        names += Dotted(s.children or [], prefix + s.name + '.')
    return names


async def Outline(client, doc):
    return await client.text_document_document_symbol_async(
        lsp.DocumentSymbolParams(text_document=doc))


async def Published(client, uri, want):
    """The diagnostics last published for ``uri`` once ``want(them)`` holds."""
    return await Polled(lambda: client.diagnostics.get(uri),
                        lambda found: found is not None and want(found), 600)


@pytest.mark.parametrize('kind', BROKEN)
def test_one_broken_statement_keeps_the_outline_and_the_answers(served, kind):
    client = served.client
    clean = THING.format(broken='')
    text = THING.format(broken=BROKEN[kind])
    path = served.root / f'broken_{list(BROKEN).index(kind)}.py'
    path.write_text(clean)   # the editor's text is not saved
    lines = text.split('\n')
    broken_line = lines.index(BROKEN[kind].split('\n')[0])
    use = next(n for n, line in enumerate(lines) if 'return self.ok_method()' in line)
    at = lsp.Position(use, lines[use].index('ok_method') + 2)
    after_dot = lsp.Position(use, lines[use].index('ok_method'))
    defined = next(n for n, line in enumerate(lines) if 'def ok_method' in line)

    async def session():
        doc = Open(client, path, text)
        assert Dotted(await Outline(client, doc)) == OUTLINE
        hover = await client.text_document_hover_async(lsp.HoverParams(doc, at))
        assert 'def ok_method(self' in hover.contents.value
        found = await client.text_document_definition_async(lsp.DefinitionParams(doc, at))
        assert (found.uri, found.range.start.line) == (doc.uri, defined)
        items = await client.text_document_completion_async(lsp.CompletionParams(doc, after_dot))
        assert {'ok_method', 'other', 'value'} <= {i.label for i in items.items}
        # The error is published where it is; once fixed, the list is emptied.
        shown = await Published(client, doc.uri, bool)
        assert [(d.range.start.line, d.source, d.severity) for d in shown] == [
            (broken_line, 'pysource', lsp.DiagnosticSeverity.Error)]
        Change(client, doc, 2, clean)
        await Published(client, doc.uri, lambda d: not d)
        assert Dotted(await Outline(client, doc)) == OUTLINE
        client.text_document_did_close(lsp.DidCloseTextDocumentParams(doc))
    served.run(session())


def Generated(classes):
    """A long file: each class with a method holding a nested function."""
    return ''.join(f'class C{i}:\n    def m{i}(self):\n        def inner{i}():\n'
                   f'            return {i}\n        return inner{i}\n\n' for i in range(classes))


def test_the_first_outline_of_a_big_unsaved_buffer_is_whole(served):
    client = served.client
    classes = 1500
    path = served.root / 'generated.py'   # never saved: not on disk

    async def session():
        doc = Open(client, path, Generated(classes))
        names = Dotted(await Outline(client, doc))
        assert len(names) == 3 * classes
        assert names[-3:] == [f'C{classes - 1}', f'C{classes - 1}.m{classes - 1}',
                              f'C{classes - 1}.m{classes - 1}.inner{classes - 1}']
        # ... and after an edit, the edited text's whole outline at once
        Change(client, doc, 2, Generated(classes + 1))
        assert len(Dotted(await Outline(client, doc))) == 3 * (classes + 1)
        client.text_document_did_close(lsp.DidCloseTextDocumentParams(doc))
    served.run(session())


def test_workspace_symbols_are_the_open_documents_as_they_are_now(served):
    client = served.client
    path = served.root / 'typed.py'
    saved = 'class Holder:\n    def first(self):\n        pass\n'
    path.write_text(saved)

    async def session():
        doc = Open(client, path, saved)
        assert await Symbols(client, 'holder') == [('Holder', 'typed.py')]
        # typed, not saved: a method in the class (the caret's scope)
        typed = saved + '\n    def typed_unsaved_method(self):\n        pass\n'
        Change(client, doc, 2, typed)
        assert await Symbols(client, 'typed_unsaved_method') == [
            ('typed_unsaved_method', 'typed.py')]
        # saved with another function instead: found, the unsaved one gone
        text = saved + '\ndef saved_function():\n    pass\n'
        Change(client, doc, 3, text)
        path.write_text(text)
        client.text_document_did_save(lsp.DidSaveTextDocumentParams(doc))
        assert await Symbols(client, 'saved_function') == [('saved_function', 'typed.py')]
        assert await Symbols(client, 'typed_unsaved_method') == []
        client.text_document_did_close(lsp.DidCloseTextDocumentParams(doc))
        # A file there from the start edited and closed unsaved: the disk's text
        # counts again, for the index and for the answers in a file that imports it.
        seed = served.root / 'seed.py'
        doc = Open(client, seed, seed.read_text())
        Change(client, doc, 2, seed.read_text() + 'def unsaved_at_close():\n    pass\nseeded = 3\n')
        user = Open(client, served.root / 'seed_user.py',
                    'from seed import seeded, unsaved_at_close\nunsaved_at_close\nseeded\n')

        async def Hovers(until):
            async def both():
                return [(await client.text_document_hover_async(lsp.HoverParams(
                    user, lsp.Position(line, 3)))).contents.value for line in (1, 2)]
            return await Polled(both, lambda got: until(*got))
        unsaved, kept = await Hovers(lambda unsaved, _kept: 'def unsaved_at_close()' in unsaved)
        assert 'def unsaved_at_close()' in unsaved and 'Defined in seed.py, line 3' in unsaved
        assert await Symbols(client, 'unsaved_at_close') == [('unsaved_at_close', 'seed.py')]
        client.text_document_did_close(lsp.DidCloseTextDocumentParams(doc))
        unsaved, kept = await Hovers(lambda unsaved, _kept: 'def unsaved_at_close' not in unsaved)
        assert 'def unsaved_at_close' not in unsaved
        assert 'def seeded()' in kept and 'Defined in seed.py, line 1' in kept
        # The index takes the disk's text back at the close (an answer may have
        # scanned the file first, leaving its queued rescan nothing to redo).
        await Polled(lambda: Symbols(client, 'unsaved_at_close'), lambda found: found == [])
        assert await Symbols(client, 'seeded') == [('seeded', 'seed.py')]
        client.text_document_did_close(lsp.DidCloseTextDocumentParams(user))
    served.run(session())


def Awaited(client, *ids):
    """Futures of the answers to requests the test writes raw, by their ids."""
    return {i: client.protocol._request_futures.setdefault(i, concurrent.futures.Future())
            for i in ids}


def test_requests_written_with_the_change_before_them_are_answered_after_it(served):
    """An editor writes a change and the completion typed for it at once: the
    quick requests that follow a change in the same read are answered from the
    changed text, never before the change is applied."""
    client = served.client
    path = served.root / 'written_together.py'
    first = 'def first_one():\n    pass\n'

    async def session():
        doc = Open(client, path, first)
        assert [s.name for s in await Outline(client, doc)] == ['first_one']
        typed = first + '\n\ndef zz_fresh_name():\n    pass\n\n\nzz_fresh_name\nzz_'
        answers = Awaited(client, 'complete', 'hover')
        client.protocol.writer.write(
            Framed('textDocument/didChange', {'textDocument': {'uri': doc.uri, 'version': 2},
                                              'contentChanges': [{'text': typed}]})
            + Framed('textDocument/completion', {'textDocument': {'uri': doc.uri},
                                                 'position': {'line': 9, 'character': 3}}, 'complete')
            + Framed('textDocument/hover', {'textDocument': {'uri': doc.uri},
                                            'position': {'line': 8, 'character': 4}}, 'hover'))
        found = {k: await asyncio.wait_for(asyncio.wrap_future(f), 30) for k, f in answers.items()}
        items = found['complete']['items'] if isinstance(found['complete'], dict) \
            else found['complete'].items
        assert 'zz_fresh_name' in [i['label'] if isinstance(i, dict) else i.label for i in items]
        hover = found['hover']
        value = hover['contents']['value'] if isinstance(hover, dict) else hover.contents.value
        assert 'def zz_fresh_name()' in value
        client.text_document_did_close(lsp.DidCloseTextDocumentParams(doc))
    served.run(session())


def test_a_request_cancelled_in_the_same_write_is_cancelled_not_answered(served):
    """A quick request whose ``$/cancelRequest`` is read with it waits for the
    cancel (it is not answered at once) and gets the RequestCancelled error."""
    client = served.client
    path = served.root / 'cancelled_at_once.py'
    text = 'def here():\n    pass\n\n\nhere()\n'

    async def session():
        doc = Open(client, path, text)
        assert [s.name for s in await Outline(client, doc)] == ['here']
        answer = Awaited(client, 'asked')['asked']
        client.protocol.writer.write(
            Framed('textDocument/hover', {'textDocument': {'uri': doc.uri},
                                          'position': {'line': 4, 'character': 1}}, 'asked')
            + Framed('$/cancelRequest', {'id': 'asked'}))
        try:
            await asyncio.wait_for(asyncio.wrap_future(answer), 30)
        except Exception as exc:  # noqa: BLE001 - the client's error type
            assert 'cancel' in str(exc).lower(), exc
        else:
            raise AssertionError('answered, not cancelled')
        hover = await client.text_document_hover_async(lsp.HoverParams(doc, lsp.Position(4, 1)))
        assert 'def here()' in hover.contents.value
        client.text_document_did_close(lsp.DidCloseTextDocumentParams(doc))
    served.run(session())
