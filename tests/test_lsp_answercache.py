"""Answers remembered, and never stale: the cache on its own, then end to end
once the project is indexed (edits of the file asked about, of a file its names
resolve into, a rescan, a document closed and opened again)."""
import asyncio
import json

from lsp_session import Change, Open, Polled, Start
from lsprotocol import types as lsp
from ostrelbase import location
from pygls.protocol import default_converter
from pysource_lsp.answers.completion import CItem
from pysource_lsp.answers.outline import CSymbol
from pysource_lsp.answers.resolve import CHover
from pysource_lsp.server import convert
from pysource_lsp.server.answercache import CAnswerCache, CAnswerText


def test_an_answer_is_kept_while_the_stamp_stays_and_only_if_making_it_changed_nothing():
    stamp = [0]

    def make(value, moves=False):
        def made():
            stamp[0] += moves
            return value
        return made
    cache = CAnswerCache(lambda: stamp[0])
    assert cache.Answer('a', make(1)) == 1
    assert cache.Answer('a', make(2)) == 1   # remembered
    stamp[0] += 1
    assert cache.Answer('a', make(3)) == 3   # something changed: made again
    assert cache.Answer('b', make(4, moves=True)) == 4   # its making changed something:
    assert cache.Answer('b', make(5)) == 5               # made again, then kept
    assert cache.Answer('b', make(6)) == 5
    assert cache.Answer('a', make(7)) == 7   # (emptied when the stamp moved)
    # Kept as the JSON text sent, made once per answer made.
    encoded = []
    cache = CAnswerCache(lambda: stamp[0], lambda answer: encoded.append(answer) or f'[{answer}]')
    first = cache.Answer('a', make(8))
    assert isinstance(first, CAnswerText) and first.fText == '[8]'
    assert cache.Answer('a', make(9)) is first and encoded == [8]
    # One made as its text already is kept as it is.
    text = CAnswerText('[10]')
    assert cache.Answer('c', make(text)) is text and encoded == [8]


def test_a_completion_list_written_as_text_is_what_the_protocols_converter_writes():
    """The list is written without the protocol's objects: the same JSON as
    they give, field for field (none left out that is set, none written that
    is not), for every kind of item."""
    items = [CItem('load', 'function', '(fp, *, cls=None)', 0, 'file:///p/m.py', 'load'),
             CItem('JSONDecoder', 'class', '', 1, 'file:///p/d.py', ''),
             CItem('_private', 'variable', 'int', 2),
             CItem('__init__', 'method', '(self)', 12, 'file:///p/d.py', 'C.__init__'),
             CItem('os', 'module', url='file:///lib/os.py', scope=''),
             CItem('prop', 'property', '', 0, 'file:///p/q.py', 'C.prop'),
             CItem('lambda', 'keyword')]
    converter = default_converter()
    want = converter.unstructure(convert.CompletionList(items))
    assert json.loads(convert.CompletionListText(items).fText) == want
    assert len({item['kind'] for item in want['items']}) == 7
    assert json.loads(convert.CompletionListText([]).fText) == \
        converter.unstructure(convert.CompletionList([]))


def test_an_outline_written_as_text_is_what_the_protocols_converter_writes():
    """Byte for byte: the outline's text is sent as it is, and remembered."""
    text = ('@deco\nclass Ünï:  # (non-ASCII: columns in UTF-16 units)\n'
            '    def 𝔣(self):\n        pass\n\n    async def g(self): pass\n\n'
            'def h():\n    pass\n')
    lines = convert.Lines(text)
    method = CSymbol('𝔣', 'method', 'Ünï.𝔣', 2, 2, column=8)
    syms = [CSymbol('Ünï', 'class', 'Ünï', 0, 5, column=6, name_line=1,
                    children=[method, CSymbol('g', 'method', 'Ünï.g', 5, 5, column=14)]),
            CSymbol('h', 'function', 'h', 7, 8, column=4),
            CSymbol('gone', 'function', 'gone', 30, 31)]   # (past the end of the text)
    converter = default_converter()
    want = json.dumps(converter.unstructure([convert.DocumentSymbol(lines, s) for s in syms]))
    assert convert.DocumentSymbolsText(lines, syms).fText == want
    assert '{"line": 2, "character": 17}' in want   # (its line's end in UTF-16 units: 16 code points)
    assert convert.DocumentSymbolsText(lines, []).fText == '[]'


def test_a_hover_and_a_definition_written_as_text_are_what_the_protocols_converter_writes():
    converter = default_converter()
    found = CHover('𝔣', 'function', 'a def', signature='def 𝔣(ä: "x") -> None', doc='Dö "it"\\.',
                   written='self.v = 1', written_in='Ünï.go', where='`m.py`')
    hover = lsp.Hover(contents=lsp.MarkupContent(kind=lsp.MarkupKind.Markdown,
                                                 value=convert._HoverValue(found)))
    assert convert.HoverText(found).fText == json.dumps(converter.unstructure(hover))
    assert convert.HoverText(None).fText == 'null'
    # a definition in an open document: its column in UTF-16 units of the client's line
    target = location.CLocalFileLocation('/nowhere/ünï.py')
    text = {target.fUrl: 'x = 1\ns = "𝔣𝔣"; y = 2\n'}.get
    for line, col in ((1, 10), (0, 0), (5, 3)):   # (the last past the end of the text)
        want = json.dumps(converter.unstructure(convert.Target(None, target, line, col,
                                                               client_text=text)))
        assert convert.TargetText(None, target, line, col, client_text=text).fText == want
    assert '"character": 12' in convert.TargetText(None, target, 1, 10, client_text=text).fText


MAIN = 'from helper import make\n\n\ndef build():\n    return make(1)\n'


async def HoverAt(client, doc):
    hover = await client.text_document_hover_async(lsp.HoverParams(doc, lsp.Position(4, 12)))
    return hover.contents.value


async def Until(client, doc, want):
    """The hover of ``make`` once it holds ``want`` (the background may have to
    scan first)."""
    return await Polled(lambda: HoverAt(client, doc), lambda found: want in found)


async def Outline(client, doc):
    found = await client.text_document_document_symbol_async(
        lsp.DocumentSymbolParams(text_document=doc))
    return [s.name for s in found]


def test_answers_asked_again_follow_edits_rescans_and_a_reopened_document(tmp_path):
    root = tmp_path / 'proj'
    root.mkdir()
    (root / 'main.py').write_text(MAIN)
    (root / 'helper.py').write_text('def make(s):\n    return s\n')
    (root / 'other.py').write_text('def make(a, b):\n    return a\n')
    main = root / 'main.py'

    async def session():
        client = await Start(root, tmp_path / 'db')
        doc = Open(client, main, MAIN)
        # the index complete: asked twice, the second answer is the cache's
        assert 'def make(s)' in await Until(client, doc, 'Defined in helper.py')
        await Polled(lambda: list(client.progress_reports.values()), lambda reports: reports and all(
            r and isinstance(r[-1], lsp.WorkDoneProgressEnd) for r in reports), 600)
        assert 'def make(s)' in await HoverAt(client, doc)
        assert 'def make(s)' in await HoverAt(client, doc)
        definition = await client.text_document_definition_async(
            lsp.DefinitionParams(doc, lsp.Position(4, 12)))
        assert definition.uri == (root / 'helper.py').as_uri()
        # the file asked about edited, not saved: the same position, the new answer
        Change(client, doc, 2, MAIN.replace('helper', 'other') + 'def extra():\n    pass\n')
        assert 'def make(a, b)' in await Until(client, doc, 'def make(a, b)')
        definition = await client.text_document_definition_async(
            lsp.DefinitionParams(doc, lsp.Position(4, 12)))
        assert definition.uri == (root / 'other.py').as_uri()
        assert await Outline(client, doc) == ['build', 'extra']
        # back to the text of the first answers, while a file it uses changes on
        # disk: rescanned, the answer follows it
        Change(client, doc, 3, MAIN)
        (root / 'helper.py').write_text('def make(s, t=2):\n    return s\n')
        client.workspace_did_change_watched_files(lsp.DidChangeWatchedFilesParams(changes=[
            lsp.FileEvent(uri=(root / 'helper.py').as_uri(), type=lsp.FileChangeType.Changed)]))
        assert 'def make(s, t=2)' in await Until(client, doc, 'def make(s, t=2)')
        # edited unsaved, closed, opened again from the disk (its versions start
        # again at 1): the disk's text is what is answered
        Change(client, doc, 4, MAIN.replace('helper', 'other') + 'def extra():\n    pass\n')
        assert await Outline(client, doc) == ['build', 'extra']
        assert 'def make(a, b)' in await Until(client, doc, 'def make(a, b)')
        client.text_document_did_close(lsp.DidCloseTextDocumentParams(doc))
        Open(client, main, main.read_text())
        assert await Outline(client, doc) == ['build']
        assert 'def make(s, t=2)' in await Until(client, doc, 'def make(s, t=2)')
        await client.shutdown_session()

    asyncio.run(asyncio.wait_for(session(), 120))
