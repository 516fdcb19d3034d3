"""What the server lists of a root, and a root too big to scan without a word:
end to end through a real LSP client."""
import asyncio

from lsp_session import Doc, Ended, Logged, Open, Polled, Pos, Start
from lsprotocol import types as lsp

MAIN = '''\
from build.generated import gen_thing
from vendor.lib import vendored_thing
from thirdparty.lib import third_thing


def main_thing():
    return gen_thing() + vendored_thing() + third_thing()
'''


def Tree(root, files):
    for rel, text in files.items():
        path = root / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)


async def Symbols(client, query):
    found = await client.workspace_symbol_async(lsp.WorkspaceSymbolParams(query=query))
    return sorted((s.name, s.location.uri.split('/proj/', 1)[1]) for s in found)


def test_excluded_folders_stay_out_of_workspace_symbols(tmp_path):
    """Left out by default, by an initialization option and by the project's
    table, even when the project imports them (their modules are scanned for
    the imports' sake, but their names are not the project's)."""
    root = tmp_path / 'proj'
    Tree(root, {
        'main.py': MAIN,
        'build/generated.py': 'def gen_thing():\n    return 1\n',
        'vendor/lib.py': 'def vendored_thing():\n    return 2\n',
        'thirdparty/lib.py': 'def third_thing():\n    return 3\n',
        'node_modules/pkg/thing.py': 'def node_thing():\n    return 4\n',
        'pyproject.toml': '[tool.pysource]\nexclude = ["thirdparty/*"]\n',
    })
    db = tmp_path / 'db.sqlite'

    async def session():
        # Without the option: vendor/ is the project's.
        client = await Start(root, db)
        await Ended(client, 60.0)
        assert await Symbols(client, '_thing') == [
            ('main_thing', 'main.py'), ('vendored_thing', 'vendor/lib.py')]
        await client.shutdown_session()
        # With it, on the same database: what was indexed of vendor/ is gone, and
        # what it defines is still found through the imports.
        client = await Start(root, db, options={'exclude': ['vendor']})
        await Ended(client, 60.0)
        assert await Symbols(client, '_thing') == [('main_thing', 'main.py')]
        main = Open(client, root / 'main.py', MAIN)
        found = await client.text_document_definition_async(lsp.DefinitionParams(
            main, Pos(6, 30)))
        assert found.uri == (root / 'vendor/lib.py').as_uri()
        # An excluded file opened: answered, not indexed, and said so.
        vendored = (root / 'vendor/lib.py')
        Open(client, vendored, vendored.read_text() + 'def opened_thing():\n    pass\n')
        syms = await client.text_document_document_symbol_async(lsp.DocumentSymbolParams(
            Doc(vendored)))
        assert [s.name for s in syms] == ['vendored_thing', 'opened_thing']
        assert await Symbols(client, '_thing') == [('main_thing', 'main.py')]
        assert Logged(client, 'left out of the project')
        await client.shutdown_session()
    asyncio.run(session())


def test_progress_names_the_files_queued_and_wrong_options_are_told_once(tmp_path):
    root = tmp_path / 'proj'
    Tree(root, {f'm{i}.py': f'def f{i}():\n    return {i}\n' for i in range(12)})
    Tree(root, {'.venv/pyvenv.cfg': '', '.venv/lib/x.py': 'def venv_thing():\n    pass\n',
                'notes.txt': 'not Python\n'})

    async def session():
        client = await Start(root, tmp_path / 'db.sqlite',
                             options={'exclude': 'm1*.py', 'include': [1], 'maxFiles': '5'})
        reports = await Ended(client, 60.0)
        messages = [r.message for r in reports if isinstance(r, lsp.WorkDoneProgressReport)]
        listed = [m for m in messages if m.startswith('listing:')]
        assert listed and listed[-1] == 'listing: 13 files queued', messages
        # the scan's own progress after the listing's
        assert messages.index(listed[-1]) < len(messages) - 1, messages
        assert not messages[-1].startswith('listing:'), messages
        # The wrong options: one line naming them, the defaults used instead.
        told = Logged(client, 'initializationOptions')
        assert len(told) == 1 and told[0].type == lsp.MessageType.Warning, told
        for name in ('exclude', 'include', 'maxFiles'):
            assert name in told[0].message
        assert not Logged(client, 'more than')   # 13 files are not more than 50,000
        assert await Symbols(client, 'f1') == [('f1', 'm1.py'), ('f10', 'm10.py'),
                                               ('f11', 'm11.py')]
        assert await Symbols(client, 'venv_thing') == []
        await client.shutdown_session()
    asyncio.run(session())


def test_a_root_over_max_files_is_told_once_and_served(tmp_path):
    root = tmp_path / 'proj'
    Tree(root, {f'm{i}.py': f'def f{i}():\n    return {i}\n' for i in range(7)})
    # No dynamic registration of file watchers: the server lists the root
    # again once it watches it.
    caps = lsp.ClientCapabilities(window=lsp.WindowClientCapabilities(work_done_progress=True))

    async def session():
        client = await Start(root, tmp_path / 'db.sqlite', options={'maxFiles': 5}, caps=caps)
        await Ended(client, 60.0)
        (root / 'late.py').write_text('def late_thing():\n    pass\n')
        assert await Polled(lambda: Symbols(client, 'late_thing')) == [('late_thing', 'late.py')]
        assert await Symbols(client, 'f6') == [('f6', 'm6.py')]
        [told] = Logged(client, 'more than 5')
        line = told.message
        assert told.type == lsp.MessageType.Warning and '\n' not in line and '7 files' in line
        for how in ('"exclude"', str(root / 'pyproject.toml'), 'maxFiles'):
            assert how in line, line
        await client.shutdown_session()
    asyncio.run(session())
