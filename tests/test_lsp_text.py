"""Positions in any text, any folder, odd input: end to end through a real LSP client."""
import asyncio

import pytest
from lsp_session import Logged, Open, Polled, Start, Until
from lsprotocol import types as lsp
from pysource_lsp.answers import positions
from pysource_lsp.server import convert

# A BOM, CRLF line ends, tabs, accented letters (some as a letter and a combining
# accent), CJK and emoji (two UTF-16 units).
TEXT = ('\ufeffclass Bee:\r\n'
        '\tdef bar(self):\r\n'
        '\t\treturn 1\r\n'
        '\r\n'
        '\tdef bee(self):\r\n'
        '\t\treturn "éée\u0301e\u0301é" + self.bee()\r\n'
        '\r\n'
        '\r\n'
        'def build():\r\n'
        '\ts = "漢字😀"; emo = Bee()\r\n'
        '\tprint(s + "😀😀" + emo.bee())\r\n'
        '\treturn "😀" + emo.be\r\n')
LINES = TEXT.split('\r\n')
UNITS = {'utf-8': lambda s: len(s.encode('utf-8')),
         'utf-16': lambda s: len(s.encode('utf-16-le')) // 2,
         'utf-32': len}


def At(enc, line, word, nth=0, shift=0):
    """The position of the ``nth`` ``word`` on ``line`` (plus ``shift`` code
    points) in the units of ``enc``."""
    text = LINES[line]
    col = -1
    for _ in range(nth + 1):
        col = text.index(word, col + 1)
    return lsp.Position(line=line, character=UNITS[enc](text[:col + shift]))


@pytest.mark.parametrize('offered', [['utf-8'], ['utf-16'], ['utf-32'], None, ['latin-1']])
def test_positions_in_the_units_the_client_got(tmp_path, offered):
    root = tmp_path / 'proj'
    root.mkdir()
    (root / 'bee.py').write_bytes(TEXT.encode('utf-8'))
    uri = (root / 'bee.py').as_uri()
    doc = lsp.TextDocumentIdentifier(uri=uri)
    want = offered[0] if offered and offered != ['latin-1'] else 'utf-16'

    async def session():
        caps = lsp.ClientCapabilities(general=lsp.GeneralClientCapabilities(
            position_encodings=offered) if offered else None)
        client = await Start(root, tmp_path / 'db.sqlite', caps=caps)
        result = client.initialized
        got = result.capabilities.position_encoding
        assert got == want
        assert result.capabilities.completion_provider.resolve_provider
        Open(client, uri, TEXT)
        # The method after the accented letters, at its first and last letters.
        for shift in (0, 2):
            hover = await client.text_document_hover_async(
                lsp.HoverParams(doc, At(got, 5, 'bee', shift=shift)))
            assert hover is not None and 'def bee(self)' in hover.contents.value, shift
            found = await client.text_document_definition_async(
                lsp.DefinitionParams(doc, At(got, 5, 'bee', shift=shift)))
            assert (found.range.start.line, found.range.start.character) == (
                4, UNITS[got]('\tdef ')), shift
        # After CJK and emoji, both ways: the name and where it is defined.
        found = await client.text_document_definition_async(
            lsp.DefinitionParams(doc, At(got, 10, "emo", shift=2)))
        assert found.range.start == At(got, 0, 'Bee')
        hover = await client.text_document_hover_async(
            lsp.HoverParams(doc, At(got, 9, 'Bee', shift=2)))
        assert hover is not None and 'class Bee' in hover.contents.value
        # Past the end of a line: its end.
        items = await client.text_document_completion_async(
            lsp.CompletionParams(doc, lsp.Position(line=11, character=999)))
        assert [i.label for i in items.items] == ['bee']
        # The outline's name positions, the first after the BOM, and its ends.
        syms = await client.text_document_document_symbol_async(
            lsp.DocumentSymbolParams(text_document=doc))
        assert [(s.name, s.selection_range.start, s.range.end) for s in syms] == [
            ('Bee', At(got, 0, 'Bee'), lsp.Position(5, UNITS[got](LINES[5]))),
            ('build', At(got, 8, 'build'), lsp.Position(11, UNITS[got](LINES[11])))]
        found = await Polled(lambda: client.workspace_symbol_async(   # (indexed in the background)
            lsp.WorkspaceSymbolParams(query='Bee')), tries=600)
        assert ('Bee', At(got, 0, 'Bee')) in [(s.name, s.location.range.start) for s in found]
        # An edit after an emoji, in the client's units: the text is the one meant.
        client.text_document_did_change(lsp.DidChangeTextDocumentParams(
            lsp.VersionedTextDocumentIdentifier(uri=uri, version=2),
            [lsp.TextDocumentContentChangePartial(
                range=lsp.Range(At(got, 11, 'be', nth=0), At(got, 11, 'be', shift=2)),
                text='ba')]))
        items = await client.text_document_completion_async(
            lsp.CompletionParams(doc, At(got, 11, 'be', shift=2)))
        assert [i.label for i in items.items] == ['bar']
        await client.shutdown_session()
    asyncio.run(session())


async def Resolved(client, doc, line, col):
    """The hover at (line, col) once the imported module is scanned."""
    return await Polled(lambda: client.text_document_hover_async(lsp.HoverParams(
        doc, lsp.Position(line, col))), lambda hover: 'unresolved' not in hover.contents.value)


def test_a_column_past_a_lines_end_is_its_end_the_bom_not_counted():
    assert [convert.ToColumn(line, 99) for line in ('\ufeffab', 'ab', '')] == [2, 2, 0]


@pytest.mark.parametrize('encoding', ['utf-8', 'utf-16', 'utf-32'])
def test_columns_of_ascii_lines_are_counted_as_of_any_other_line(encoding):
    """Lines of ASCII take a short way: the same columns as the general one
    (the line with one wider character after them), at every column, past the
    end too, in each encoding."""
    convert.UseEncoding(encoding)
    try:
        for line in ('', 'x', 'def f(a, b):  # c', '\tclass K:'):
            wider = line + '\U0001f600'
            for col in range(len(line) + 3):
                want = convert.ToColumn(wider, col) if col <= len(line) else len(line)
                assert convert.ToColumn(line, col) == want, (line, col)
                want = convert.FromColumn(wider, col) if col <= len(line) else len(line)
                assert convert.FromColumn(line, col) == want, (line, col)
    finally:
        convert.UseEncoding('utf-16')


def test_changes_before_the_watcher_starts_are_seen(tmp_path):
    """A client without file watching: the server's watcher starts late."""
    root = tmp_path / 'proj'
    root.mkdir()
    body = ''.join(f'def f{i}(a, b):\n    return [a, b]\n\n\n' for i in range(300))
    for i in range(6):
        (root / f'a{i}.py').write_text(body)
    (root / 'old.py').write_text('def old_name():\n    pass\n')
    (root / 'gone.py').write_text('def gone_name():\n    pass\n')

    async def session():
        client = await Start(root, tmp_path / 'db.sqlite', caps=lsp.ClientCapabilities())
        await asyncio.sleep(0.1)
        (root / 'gone.py').unlink()
        (root / 'old.py').write_text('def new_name():\n    pass\n')
        (root / 'made.py').write_text('def made_name():\n    pass\n')
        await Until(client, 'made_name', [('made_name', 'made.py')])
        await Until(client, 'new_name', [('new_name', 'old.py')])
        await Until(client, 'gone_name', [])
        await Until(client, 'old_name', [])
        await client.shutdown_session()
    asyncio.run(session())


def test_any_file_in_any_folder(tmp_path):
    """No workspace folder, no root: the open files are served."""
    here = tmp_path / 'loose'
    here.mkdir()
    (here / 'sib.py').write_text('class Thing:\n    def go(self):\n        return 1\n')
    text = 'import textwrap\nfrom sib import Thing\n\nThing.go\ntextwrap.dedent\n'
    (here / 'main.py').write_text(text)
    doc = lsp.TextDocumentIdentifier(uri=(here / 'main.py').as_uri())

    async def session():
        client = await Start(here, tmp_path / 'db.sqlite', params=lsp.InitializeParams(
            capabilities=lsp.ClientCapabilities()))
        Open(client, doc.uri, text)
        hover = await Resolved(client, doc, 3, 2)
        assert hover is not None and 'class Thing\n```\n\nDefined in sib.py, line 1' in \
            hover.contents.value, hover
        hover = await Resolved(client, doc, 4, 9)
        assert 'def dedent(text)' in hover.contents.value, hover
        assert 'Defined in textwrap (standard library), line' in hover.contents.value, hover
        syms = await client.text_document_document_symbol_async(lsp.DocumentSymbolParams(doc))
        assert syms == []
        [told] = Logged(client, 'no workspace folder')
        assert 'serving the open files' in told.message, told
        await client.shutdown_session()
    asyncio.run(session())


def test_several_workspace_folders(tmp_path):
    folders = {}
    for name, body in (('one', 'def first_name():\n    pass\n'),
                       ('two', 'class Second:\n    pass\n'),
                       ('three', 'def third_name():\n    pass\n')):
        folders[name] = tmp_path / name
        folders[name].mkdir()
        (folders[name] / f'{name}_mod.py').write_text(body)
    uses = 'from two_mod import Second\nSecond\nfrom three_mod import third_name\nthird_name\n'
    (folders['two'] / 'uses.py').write_text(uses)
    doc = lsp.TextDocumentIdentifier(uri=(folders['two'] / 'uses.py').as_uri())

    async def session():
        client = await Start(None, tmp_path / 'db.sqlite', params=lsp.InitializeParams(
            capabilities=lsp.ClientCapabilities(), workspace_folders=[
                lsp.WorkspaceFolder(folders[n].as_uri(), n) for n in ('one', 'two')]))
        # Each folder's files are indexed, and import from their own folder.
        await Until(client, 'first_name', [('first_name', 'one_mod.py')])
        await Until(client, 'Second', [('Second', 'two_mod.py')])
        Open(client, doc.uri, uses)
        hover = await client.text_document_hover_async(lsp.HoverParams(doc, lsp.Position(1, 2)))
        assert 'class Second\n```\n\nDefined in two/two_mod.py, line 1' in \
            hover.contents.value, hover
        assert not Logged(client, 'outside the workspace')
        # A folder added later: listed and indexed.
        client.workspace_did_change_workspace_folders(lsp.DidChangeWorkspaceFoldersParams(
            lsp.WorkspaceFoldersChangeEvent(
                added=[lsp.WorkspaceFolder(folders['three'].as_uri(), 'three')], removed=[])))
        await Until(client, 'third_name', [('third_name', 'three_mod.py')])
        # ... and its modules can be imported from the other folders'.
        hover = await Resolved(client, doc, 3, 2)
        assert 'def third_name()\n```\n\nDefined in three/three_mod.py, line 1' in \
            hover.contents.value, hover
        await client.shutdown_session()
    asyncio.run(session())


def test_a_texts_lines_are_split_once_and_again_for_any_other_text():
    """An open document's lines are kept for its text object; a text edited to
    one of the same length (a name retyped) is split anew."""
    before = 'x = 1\nname = old\n'
    after = 'x = 1\nname = new\n'
    assert positions.Lines(before) is positions.Lines(before) == ['x = 1', 'name = old']
    assert positions.Lines(after) == ['x = 1', 'name = new']
    assert positions.Expression(before, 1, 8) == ('old', 7)
    assert positions.Expression(after, 1, 8) == ('new', 7)
