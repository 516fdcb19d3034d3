"""Pulled diagnostics through the real server (pytest-lsp): an open document's
as its push has them, the project's from the index, with result ids."""
import asyncio

from lsp_session import Ended, Polled
from lsprotocol import types as lsp
from pysource_devkit import lspclient
from pytest_lsp import make_test_lsp_client

ENV = lspclient.ServeEnv()

BASE = 'import builtins\nbuiltins.magic = 1\n\ndef helper():\n    return 1\n'
USER = '''\
import nosuchmod
from base import *
s = "\U0001f600"; print(helper(), magic, nowhere)
'''
CLEAN = 'import base\nprint(base.helper())\n'


async def Start(root, db, capabilities=None):
    client = make_test_lsp_client()
    partial = client.partial = {}

    def progress(params):   # partial results as well as work done progress
        value = params.value
        if isinstance(value, dict) and 'items' in value:
            partial.setdefault(params.token, []).append(value)
        elif params.token in client.progress_reports and value:
            client.progress_reports[params.token].append(client.protocol._converter.structure(
                value, {'begin': lsp.WorkDoneProgressBegin, 'report': lsp.WorkDoneProgressReport,
                        'end': lsp.WorkDoneProgressEnd}[value['kind']]))
    client.protocol.fm.features[lsp.PROGRESS] = progress
    client.refreshes = []
    for method in (lsp.WORKSPACE_DIAGNOSTIC_REFRESH, lsp.WORKSPACE_SEMANTIC_TOKENS_REFRESH,
                   lsp.WORKSPACE_INLAY_HINT_REFRESH):
        client.protocol.fm.features[method] = \
            lambda params, method=method: client.refreshes.append(method)
    await client.start_io(*lspclient.ServeCommand('--db', str(db)), env=ENV)
    more = {'capabilities': capabilities} if capabilities is not None else {}
    result = await client.initialize_session(lspclient.InitializeParams(root, **more))
    return client, result


def Summary(diagnostics):
    return [(d.range.start.line, d.range.start.character, d.range.end.character,
             d.severity, d.message) for d in diagnostics]


def test_pulled_diagnostics_of_a_document_and_of_the_project(tmp_path):
    root, db = tmp_path / 'proj', tmp_path / 'db.sqlite'
    root.mkdir()
    for name, text in (('base.py', BASE), ('user.py', USER), ('clean.py', CLEAN)):
        (root / name).write_text(text)
    user = (root / 'user.py').as_uri()
    warn = lsp.DiagnosticSeverity.Warning
    # UTF-16 columns: the emoji counts two
    want = [(0, 7, 16, warn, 'module not found: nosuchmod'),
            (2, 33, 40, warn, "undefined name 'nowhere'")]

    caps = lspclient.client_capabilities('visual-studio-code')
    caps.workspace.diagnostics = lsp.DiagnosticWorkspaceClientCapabilities(refresh_support=True)
    caps.workspace.semantic_tokens = lsp.SemanticTokensWorkspaceClientCapabilities(
        refresh_support=True)
    caps.workspace.inlay_hint = lsp.InlayHintWorkspaceClientCapabilities(refresh_support=True)

    async def session():
        client, result = await Start(root, db, caps)
        provider = result.capabilities.diagnostic_provider
        assert (provider.inter_file_dependencies, provider.workspace_diagnostics) == (True, True)
        await Ended(client)
        # asked to ask again once the index is complete, and not again while nothing changes
        await Polled(lambda: client.refreshes, tries=100)
        await asyncio.sleep(0.5)
        assert sorted(client.refreshes) == [lsp.WORKSPACE_DIAGNOSTIC_REFRESH,
                                            lsp.WORKSPACE_INLAY_HINT_REFRESH,
                                            lsp.WORKSPACE_SEMANTIC_TOKENS_REFRESH]

        # the project, from the index: only files with problems, each with a result id
        report = await client.workspace_diagnostic_async(lsp.WorkspaceDiagnosticParams(
            previous_result_ids=[]))
        [item] = report.items
        assert (item.uri, item.kind, Summary(item.items)) == (user, 'full', want)
        # again with the ids the client has: unchanged; a file it had that has none now: empty
        report = await client.workspace_diagnostic_async(lsp.WorkspaceDiagnosticParams(
            previous_result_ids=[lsp.PreviousResultId(user, item.result_id),
                                 lsp.PreviousResultId((root / 'clean.py').as_uri(), 'old')]))
        found = {i.uri.rsplit('/', 1)[1]: (i.kind, list(getattr(i, 'items', ['-'])))
                 for i in report.items}
        assert found == {'user.py': ('unchanged', ['-']), 'clean.py': ('full', [])}
        # as partial results: the items come as progress, the answer is empty
        report = await client.workspace_diagnostic_async(lsp.WorkspaceDiagnosticParams(
            previous_result_ids=[], partial_result_token='pull-1'))
        assert list(report.items) == []
        [[sent]] = [client.partial['pull-1']]
        assert [(i['uri'], len(i['items'])) for i in sent['items']] == [(user, 2)]

        # an open document: as its push has it, edits included
        text = USER + 'print(also_missing)\n'
        client.text_document_did_open(lsp.DidOpenTextDocumentParams(lsp.TextDocumentItem(
            uri=user, language_id='python', version=1, text=text)))
        doc = lsp.TextDocumentIdentifier(uri=user)
        pulled = await client.text_document_diagnostic_async(lsp.DocumentDiagnosticParams(doc))
        extra = (3, 6, 18, warn, "undefined name 'also_missing'")
        assert (pulled.kind, Summary(pulled.items)) == ('full', [*want, extra])
        again = await client.text_document_diagnostic_async(lsp.DocumentDiagnosticParams(
            doc, previous_result_id=pulled.result_id))
        assert (again.kind, again.result_id) == ('unchanged', pulled.result_id)
        await Polled(lambda: client.diagnostics.get(user, []), lambda d: len(d) == 3, 200)
        assert sorted(Summary(client.diagnostics[user])) == [*want, extra]
        # the project's while the document is open: its buffer's, with its version
        report = await client.workspace_diagnostic_async(lsp.WorkspaceDiagnosticParams(
            previous_result_ids=[]))
        [item] = report.items
        assert (item.uri, item.version, sorted(Summary(item.items))) == (user, 1, [*want, extra])
        # a file not open: from the index
        closed = await client.text_document_diagnostic_async(lsp.DocumentDiagnosticParams(
            lsp.TextDocumentIdentifier(uri=(root / 'clean.py').as_uri())))
        assert (closed.kind, list(closed.items)) == ('full', [])
        # a file that appears on disk is indexed, and the client asked to pull again
        await asyncio.sleep(0.5)
        asked = len(client.refreshes)
        (root / 'late.py').write_text('import gone\n')

        async def pulled_again():   # (once asked to)
            return len(client.refreshes) > asked and await client.workspace_diagnostic_async(
                lsp.WorkspaceDiagnosticParams(previous_result_ids=[]))
        report = await Polled(pulled_again, lambda r: r and 'late.py' in ' '.join(i.uri for i in r.items))
        assert 'module not found: gone' in [d.message for i in report.items for d in i.items]
        await client.shutdown_session()
    asyncio.run(session())


def test_a_client_that_pulls_is_not_pushed_the_same_problems(tmp_path):
    # an editor that pulls shows pulled and pushed problems side by side: each twice
    root, db = tmp_path / 'proj', tmp_path / 'db.sqlite'
    root.mkdir()
    for name, text in (('base.py', BASE), ('user.py', USER)):
        (root / name).write_text(text)
    user = (root / 'user.py').as_uri()
    pulls = lsp.ClientCapabilities(
        text_document=lsp.TextDocumentClientCapabilities(
            diagnostic=lsp.DiagnosticClientCapabilities()),
        window=lsp.WindowClientCapabilities(work_done_progress=True))

    async def session():
        client, _result = await Start(root, db, pulls)
        await Ended(client)
        client.text_document_did_open(lsp.DidOpenTextDocumentParams(
            lsp.TextDocumentItem(user, 'python', 1, USER)))
        report = await client.text_document_diagnostic_async(lsp.DocumentDiagnosticParams(
            lsp.TextDocumentIdentifier(user)))
        assert "undefined name 'nowhere'" in [d.message for d in report.items]
        await asyncio.sleep(2.0)   # (a push comes within a tenth of that)
        assert user not in client.diagnostics
        assert client.refreshes == []   # (it cannot be asked to pull again)
        await client.shutdown_session()

    asyncio.run(session())
