"""A thousand files changed on disk at once during a server session: a real
LSP client drives ``python -m pysource_lsp`` over a project of 1,000 small
files, rewrites every one of them, and the server keeps answering while it
scans them again and ends with an index of the new contents only."""
import asyncio

import pytest
from lsp_session import Polled, Start
from lsprotocol import types as lsp
from pytest_lsp import client_capabilities

kFiles = 1000


def Write(root, generation):
    for i in range(kFiles):
        (root / f'pkg{i // 100}' / f'm{i}.py').write_text(
            f'def {generation}_fn_{i}(x):\n    return x + {i}\n\n\n'
            f'class {generation.title()}Holder{i}:\n    size = {i}\n')


def Runs(client):
    """(tokens whose progress began, tokens whose progress ended)."""
    begun = {t for t, r in client.progress_reports.items()
             if r and isinstance(r[0], lsp.WorkDoneProgressBegin)}
    ended = {t for t, r in client.progress_reports.items()
             if r and isinstance(r[-1], lsp.WorkDoneProgressEnd)}
    return begun, ended


def ScansDone(client):
    """The scans since the server started, as the last run that ended says."""
    ends = [r[-1].message for r in client.progress_reports.values()
            if r and isinstance(r[-1], lsp.WorkDoneProgressEnd)]
    return max((int(m.split()[3]) for m in ends if m.startswith('up to date: ')), default=0)


async def Names(client, query):
    found = await client.workspace_symbol_async(lsp.WorkspaceSymbolParams(query=query))
    return {(s.name, s.location.uri.rsplit('/', 1)[1]) for s in found}


@pytest.mark.parametrize('notified', ['client watchers', 'server watcher'])
def test_a_thousand_files_changed_at_once_are_all_rescanned_while_it_answers(
        tmp_path, notified):
    root = tmp_path / 'proj'
    for d in range(kFiles // 100):
        (root / f'pkg{d}').mkdir(parents=True)
        (root / f'pkg{d}' / '__init__.py').write_text('')
    Write(root, 'old')
    caps = client_capabilities('visual-studio-code')
    if notified == 'server watcher':  # no dynamic registration: the server watches
        caps.workspace.did_change_watched_files.dynamic_registration = False

    async def session():
        client = await Start(root, tmp_path / 'db.sqlite', caps=caps)
        await Polled(lambda: Runs(client)[1], tries=2400)   # the first indexing ended
        first, _ = Runs(client)
        before = ScansDone(client)
        for _ in range(200):  # the index takes in the scans after the run ended
            if ('old_fn_999', 'm999.py') in await Names(client, 'old_fn_999'):
                break
            await asyncio.sleep(0.1)
        assert ('OldHolder999', 'm999.py') in await Names(client, 'OldHolder999')

        Write(root, 'new')
        if notified == 'client watchers':
            client.workspace_did_change_watched_files(lsp.DidChangeWatchedFilesParams([
                lsp.FileEvent(uri=p.as_uri(), type=lsp.FileChangeType.Changed)
                for p in sorted(root.rglob('m*.py'))]))
        await Polled(lambda: Runs(client)[0] - first, tries=2400)   # a new run began
        # Requests while the run goes on: answered, each from the index as it is;
        # one is answered while a run that began has not ended.
        going_at_answers = []
        while True:
            # over once runs that ended have scanned every file again (a short run
            # of something else may begin and end first)
            rescan_over = ScansDone(client) >= before + kFiles
            names = await Names(client, 'Holder50')
            assert names and names <= {('OldHolder50', 'm50.py'), ('NewHolder50', 'm50.py')} | {
                (f'{g}Holder{i}', f'm{i}.py') for g in ('Old', 'New') for i in range(kFiles)}
            begun, ended = Runs(client)
            going_at_answers.append(bool(begun - ended))
            if rescan_over:
                break
        assert any(going_at_answers)
        # Then the index holds the new contents, every file of them, and no old name.
        for _ in range(200):
            if not await Names(client, 'old_fn_'):
                break
            await asyncio.sleep(0.1)
        assert await Names(client, 'old_fn_') == set()
        assert await Names(client, 'OldHolder') == set()
        found = await asyncio.gather(*(Names(client, f'new_fn_{i}') for i in range(kFiles)))
        missing = [i for i in range(kFiles) if (f'new_fn_{i}', f'm{i}.py') not in found[i]]
        assert missing == []
        await client.shutdown_session()
        assert client._server.returncode == 0

    asyncio.run(asyncio.wait_for(session(), 900))
