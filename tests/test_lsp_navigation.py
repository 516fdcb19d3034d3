"""References, rename, call hierarchy, signature help, declarations, type
definitions and implementations through the real server (pytest-lsp), in the
client's columns; answers while the index is still partial."""
import asyncio
import re
import time
import types

import pytest
import scanloop
from lsp_session import Complete, Doc, Ended, Error, Open, Polled, Pos, Start
from lsprotocol import types as lsp
from pygls.exceptions import JsonRpcContentModified, JsonRpcException
from pysource_lsp.answers import semantictokens
from pysource_lsp.server import protocol, session

UTIL = ('def clamp(v):\n    return v\n\n\ndef scale(v, factor=2):\n    return clamp(v) * factor\n'
        "n = len('x')\n")
SHAPES = '''\
from util import scale, clamp


def build(n):
    s = "\U0001f600"; t = scale(n)
    return clamp(t)
'''


async def Refs(client, path, line, col, declaration=True):
    found = await client.text_document_references_async(lsp.ReferenceParams(
        text_document=Doc(path), position=Pos(line, col),
        context=lsp.ReferenceContext(include_declaration=declaration)))
    return sorted((f.uri.rsplit('/', 1)[1], f.range.start.line, f.range.start.character,
                   f.range.end.character) for f in found)


KINDS = '''\
class Shape:
    def area(self):
        return 0


class Square(Shape):
    def area(self):
        return 1


def use(s: Shape, q):
    v = Square()
    return s, q, v
'''


def test_navigation_through_the_server(tmp_path):
    root, db = tmp_path / 'proj', tmp_path / 'db.sqlite'
    root.mkdir()
    (root / 'util.py').write_text(UTIL)
    (root / 'shapes.py').write_text(SHAPES)
    (root / 'kinds.py').write_text(KINDS)
    shapes, util, kinds = root / 'shapes.py', root / 'util.py', root / 'kinds.py'

    async def session():
        client = await Start(root, db)
        caps = client.initialized.capabilities
        assert caps.declaration_provider and caps.type_definition_provider
        assert caps.implementation_provider
        for path, text in ((shapes, SHAPES), (util, UTIL), (kinds, KINDS)):
            Open(client, path, text)
        await Complete(client)
        # UTF-16 columns: the emoji before the call counts two
        want = [('shapes.py', 0, 17, 22), ('shapes.py', 4, 18, 23), ('util.py', 4, 4, 9)]
        assert await Refs(client, util, 4, 6) == want
        assert await Refs(client, shapes, 4, 23, declaration=False) == want[:2]
        # rename: every use spelt as the name, and one clear line when it cannot be made
        edit = await client.text_document_rename_async(lsp.RenameParams(
            text_document=Doc(shapes), position=Pos(5, 12), new_name='bound'))
        assert {uri.rsplit('/', 1)[1]: sorted((e.range.start.line, e.range.start.character)
                                              for e in edits)
                for uri, edits in edit.changes.items()} == {
            'shapes.py': [(0, 24), (5, 11)], 'util.py': [(0, 4), (5, 11)]}
        assert {e.new_text for edits in edit.changes.values() for e in edits} == {'bound'}
        prepared = await client.text_document_prepare_rename_async(
            lsp.PrepareRenameParams(Doc(shapes), Pos(5, 12)))
        assert (prepared.placeholder, prepared.range.start.character) == ('clamp', 11)
        assert 'len is a builtin' in str(await Error(client.text_document_prepare_rename_async(
            lsp.PrepareRenameParams(Doc(util), Pos(6, 5)))))
        assert 'not a valid Python identifier' in str(await Error(
            client.text_document_rename_async(lsp.RenameParams(
                text_document=Doc(shapes), position=Pos(5, 12), new_name='a b'))))
        # asked right after a file is opened, a rename waits for its scan: its uses too
        (root / 'more.py').write_text('from util import clamp\nclamp(1)\n')
        Open(client, root / 'more.py', (root / 'more.py').read_text())
        edit = await client.text_document_rename_async(lsp.RenameParams(
            text_document=Doc(shapes), position=Pos(5, 12), new_name='bound'))
        assert sorted((e.range.start.line, e.range.start.character)
                      for e in edit.changes[(root / 'more.py').as_uri()]) == [(0, 17), (1, 0)]
        # calls in and out
        [item] = await client.text_document_prepare_call_hierarchy_async(
            lsp.CallHierarchyPrepareParams(Doc(util), Pos(4, 5)))
        assert (item.name, item.kind, item.selection_range.start) == (
            'scale', lsp.SymbolKind.Function, Pos(4, 4))
        incoming = await client.call_hierarchy_incoming_calls_async(
            lsp.CallHierarchyIncomingCallsParams(item))
        assert [(c.from_.name, [r.start for r in c.from_ranges]) for c in incoming] == [
            ('build', [Pos(4, 18)])]
        outgoing = await client.call_hierarchy_outgoing_calls_async(
            lsp.CallHierarchyOutgoingCallsParams(item))
        assert [(c.to.name, [r.start for r in c.from_ranges]) for c in outgoing] == [
            ('clamp', [Pos(5, 11)])]
        # signature help with the parameter being typed
        help_ = await client.text_document_signature_help_async(lsp.SignatureHelpParams(
            Doc(shapes), Pos(4, 24)))
        assert (help_.signatures[0].label, help_.active_parameter) == (
            'def scale(v, factor=2)', 0)
        # folding and selection ranges, in UTF-16 columns
        folds = await client.text_document_folding_range_async(lsp.FoldingRangeParams(Doc(util)))
        assert [(f.start_line, f.end_line) for f in folds] == [(0, 1), (4, 5)]
        [grown] = await client.text_document_selection_range_async(lsp.SelectionRangeParams(
            text_document=Doc(shapes), positions=[Pos(4, 20)]))
        assert (grown.range.start, grown.range.end) == (Pos(4, 18), Pos(4, 23))
        assert (grown.parent.range.start, grown.parent.range.end) == (Pos(4, 18), Pos(4, 26))
        # what each name is, for colours: relative positions in UTF-16 units
        tokens = await client.text_document_semantic_tokens_full_async(
            lsp.SemanticTokensParams(Doc(shapes)))
        line = start = 0
        decoded = []
        for i in range(0, len(tokens.data), 5):
            dline, dstart, length, kind, mods = tokens.data[i:i + 5]
            line, start = line + dline, (start if not dline else 0) + dstart
            decoded.append((line, start, length, semantictokens.kKinds[kind], mods))
        assert len(decoded) == 11 and decoded[0] == (0, 5, 4, 'namespace', 0)
        assert decoded[3:9] == [   # (which names are which: test_lsp_answers)
            (3, 4, 5, 'function', 1), (3, 10, 1, 'parameter', 1), (4, 4, 1, 'variable', 0),
            (4, 14, 1, 'variable', 0), (4, 18, 5, 'function', 0), (4, 24, 1, 'parameter', 0)]
        hints = await client.text_document_inlay_hint_async(lsp.InlayHintParams(
            Doc(shapes), lsp.Range(Pos(0, 0), Pos(6, 0))))
        assert [(h.position, h.label, h.kind) for h in hints] == [
            (Pos(4, 24), 'v=', lsp.InlayHintKind.Parameter),
            (Pos(5, 17), 'v=', lsp.InlayHintKind.Parameter)]
        # declaration: the imported name and its use go to the def in util.py, not
        # to the import
        async def where(line, col):
            found = await client.text_document_declaration_async(
                lsp.DeclarationParams(Doc(shapes), Pos(line, col)))
            return found and (found.uri.rsplit('/', 1)[1], found.range.start.line,
                              found.range.start.character)
        assert await where(0, 18) == ('util.py', 4, 4)            # scale in the import
        assert await where(3, 5) == ('shapes.py', 3, 4)            # build, at its def
        assert await where(1, 0) is None                             # a blank line

        async def typedef(line, col):
            found = await client.text_document_type_definition_async(
                lsp.TypeDefinitionParams(Doc(kinds), Pos(line, col)))
            return found and [(f.uri.rsplit('/', 1)[1], f.range.start, f.range.end)
                              for f in found]
        assert await typedef(12, 18) == [('kinds.py', Pos(5, 6), Pos(5, 12))]   # v
        assert await typedef(12, 14) is None                                   # q: unknown
        # implementations: the subclass (overrides: test_lsp_implementations)
        found = await client.text_document_implementation_async(
            lsp.ImplementationParams(Doc(kinds), Pos(0, 7)))
        assert [(f.uri.rsplit('/', 1)[1], f.range.start, f.range.end) for f in found] == [
            ('kinds.py', Pos(5, 6), Pos(5, 12))]
        # formatted by the project's formatter: only the lines it changes, UTF-16 columns
        messy = 'x = "\U0001f600"'
        Open(client, root / 'messy.py', 'import os\n' + messy)
        [edit] = await client.text_document_formatting_async(lsp.DocumentFormattingParams(
            Doc(root / 'messy.py'), lsp.FormattingOptions(tab_size=4, insert_spaces=True)))
        assert (edit.range.start, edit.range.end, edit.new_text) == (
            Pos(1, 0), Pos(1, 8), '\n' + messy + '\n')   # (the end of a last line unended)
        await client.shutdown_session()
    asyncio.run(session())


def test_a_rename_is_declined_until_the_index_holds_every_file(tmp_path, monkeypatch):
    """The rename's edit comes from the index: while files are still to be
    listed or scanned it is declined, and offered again once they are done;
    until then other answers from the index are said to be partial."""
    root = tmp_path / 'proj'
    root.mkdir()
    for i in range(3):
        (root / f'm{i}.py').write_text(f'from m{(i + 1) % 3} import f\ndef g{i}():\n    return f\n')
    loop = asyncio.new_event_loop()   # (pygls's server is made on the current loop)
    asyncio.set_event_loop(loop)
    ls = session.CEngineServer()
    ls.protocol.client_capabilities = lsp.ClientCapabilities()   # (no progress shown)
    ls.Open(str(root), str(tmp_path / 'db.sqlite'))
    try:
        sent = []
        ls.protocol._send_data = sent.append
        ls.fWorkspace.StartListing()
        assert ls.IndexingLeft() == 'the project is still being listed'
        while ls._ListStep(time.time() + 1):
            pass
        assert ls.IndexingLeft() == '3 files are still to be scanned'
        # An answer made now may grow: said on the request's token; without one, to a
        # client that shows no progress, nothing is sent (no token is made).
        ls.TellPartial(None, 'References', 'the references')()
        assert sent == []
        ls.TellPartial('t1', 'References', 'the references')()
        assert [(m.params.token, m.params.value.kind, m.params.value.message) for m in sent] == [
            ('t1', 'begin', '3 files are still to be scanned: the references may grow'),
            ('t1', 'end', '3 files are still to be scanned: the references may grow')]
        # A rename waits a while for the last files, declined in one line after
        # that; given the time, the files are scanned meanwhile (its edit from the
        # real server is tested above), but a document changed meanwhile declines it.
        texts = iter(['x = 1\n', 'x = 1\n', 'x = 2\n'])
        monkeypatch.setattr(ls, 'At', lambda params: (None, next(texts), 0, 0))
        rename = lsp.RenameParams(Doc(root / 'm0.py'), Pos(0, 0), 'h')
        monkeypatch.setattr(protocol, 'kRenameWaitSeconds', 0.0)
        with pytest.raises(JsonRpcException, match=r'^the index is not complete yet \(3 files '
                           r'are still to be scanned\): a rename now could miss uses; try again'):
            loop.run_until_complete(protocol.IndexedAt(ls, rename))
        monkeypatch.setattr(protocol, 'kRenameWaitSeconds', 60.0)
        with pytest.raises(JsonRpcContentModified):
            loop.run_until_complete(protocol.IndexedAt(ls, rename))
        assert ls.IndexingLeft() is None
        scanloop.RunUntilDone()
        sent.clear()
        ls.TellPartial('t2', 'References', 'the references')()
        assert sent == []
        # Files out with the worker processes are still to be scanned, and the
        # indexing progress stays open until they are back, though the queues ran dry.
        out = types.SimpleNamespace(Busy=lambda: True, PendingCount=lambda: 2, fDeriveTaken=0,
                                    destroy=lambda: None)
        monkeypatch.setattr(ls.fApp, 'fHelper', out)
        monkeypatch.setattr(session, 'kEndRecheckSeconds', 0.0)
        assert ls.IndexingLeft() == '2 files are still to be scanned'
        ls.fProgressToken = 'scan-t'

        def said():   # (the coordinator's status, once a second, may report meanwhile)
            return [m.params.value.kind for m in sent if m.params.value.kind != 'report']
        ls._OnEnd()
        loop.run_until_complete(asyncio.sleep(0.01))
        assert ls.fProgressToken == 'scan-t' and said() == []
        out.Busy, out.PendingCount = (lambda: False), (lambda: 0)
        loop.run_until_complete(asyncio.sleep(0.01))
        assert ls.fProgressToken is None and said() == ['end']
    finally:
        ls.Stop()
        asyncio.set_event_loop(None)
        loop.close()


def test_references_while_indexing_say_they_may_grow_then_hold_every_use(tmp_path):
    """Asked before the project is indexed, references and incoming calls are
    answered from what is indexed, with a progress report saying the answer may
    grow (on the request's token, or on one the server makes); once indexing is
    complete, the whole set and nothing more said."""
    root, kUsers = tmp_path / 'proj', 16
    root.mkdir()
    (root / 'core.py').write_text('def target():\n    return 1\n')
    filler = ''.join(f'def f{i}(a, b):\n    c = a + b\n    return [c, a, b]\n\n\n'
                     for i in range(20))
    full = {('core.py', 0, 4)}
    for i in range(kUsers):
        text = f'from core import target\n{filler}def user{i}():\n    return target()\n'
        (root / f'u{i:02}.py').write_text(text)
        full |= {(f'u{i:02}.py', 0, 17), (f'u{i:02}.py', text.count('\n') - 1, 11)}
    core = root / 'core.py'

    def Said(client, token):
        return [(type(r).__name__, r.message) for r in client.progress_reports.get(token, [])]

    def Growing(said, what):
        assert [kind for kind, _ in said] == ['WorkDoneProgressBegin', 'WorkDoneProgressEnd']
        assert said[0][1] == said[1][1] and re.fullmatch(
            rf'((1 file is|[0-9,]+ files are) still to be scanned|the project is still being listed): '
            rf'the {what} may grow', said[0][1]), said

    def Spots(found):
        return {(f.uri.rsplit('/', 1)[1], f.range.start.line, f.range.start.character)
                for f in found}

    async def session():
        client = await Start(root, tmp_path / 'db.sqlite')
        Open(client, core, core.read_text())
        # Incoming calls without a token: the server makes one, this client showing
        # progress, and begins it once the client has accepted it.
        item, = await client.text_document_prepare_call_hierarchy_async(
            lsp.CallHierarchyPrepareParams(Doc(core), Pos(0, 5)))
        callers = await client.call_hierarchy_incoming_calls_async(
            lsp.CallHierarchyIncomingCallsParams(item))
        client.progress_reports['refs-1'] = []   # (the client's own token)
        found = await client.text_document_references_async(lsp.ReferenceParams(
            text_document=Doc(core), position=Pos(0, 5), work_done_token='refs-1',
            context=lsp.ReferenceContext(include_declaration=True)))
        Growing(Said(client, 'refs-1'), 'references')
        # (the definition from its file's parse when that file is not scanned yet)
        assert ('core.py', 0, 4) in Spots(found) <= full and len(callers) < kUsers
        made = [t for t in client.progress_reports if t.startswith('partial-')]
        assert len(made) == 1
        await Polled(lambda: len(Said(client, made[0])), lambda n: n == 2)
        Growing(Said(client, made[0]), 'callers')
        # Once indexing is complete: every use, and nothing said.
        await Ended(client, 120.0, 'Scanning')
        client.progress_reports['refs-2'] = []
        found = await client.text_document_references_async(lsp.ReferenceParams(
            text_document=Doc(core), position=Pos(0, 5), work_done_token='refs-2',
            context=lsp.ReferenceContext(include_declaration=True)))
        assert Spots(found) == full and Said(client, 'refs-2') == []
        callers = await client.call_hierarchy_incoming_calls_async(
            lsp.CallHierarchyIncomingCallsParams(item))
        assert sorted(c.from_.name for c in callers) == sorted(f'user{i}' for i in range(kUsers))
        assert [t for t in client.progress_reports if t.startswith('partial-')] == made
        await client.shutdown_session()
    asyncio.run(session())
