"""Diagnostics: the warnings the index holds for a tree, how long the server
takes to answer ``workspace/diagnostic`` on it, and how soon an open
document's problems are pushed after it is opened and after a change.

    ./run bench diag [--tree DIR] [--db FILE] [--repeat N] [--show FILE]

The trees (default: a copy of the standard library, and rich's source from the
project's environment) are scanned first (``./run scan``'s database; a
``--db`` already scanned is used as it is), then a server is started on each:
``workspace/diagnostic`` is asked ``--repeat`` times without result ids (every
file's problems sent) and as many times with the ids the first answer gave
(every file unchanged).  Then the tree's largest file and a small one are
opened with an undefined name appended, and changed ``--repeat`` times (a new
undefined name each time): the time from ``didOpen`` or ``didChange`` until
their diagnostics are published (a change is checked once it has settled,
``diagnostics.kSettleSeconds`` after it: that wait is in the time shown, and
shown apart).  ``--show FILE`` writes every warning to FILE.
"""
import argparse
import asyncio
import collections
import shutil
import statistics
import sys
import sysconfig
import tempfile
import time
from pathlib import Path

import hostapp
from lsprotocol import types as lsp
from pygls.lsp.client import LanguageClient
from pysource_devkit import lspclient
from pysource_lsp.server import diagnostics
from rich.console import Console
from rich.table import Table

kPushTimeout = 30.0


def Scan(root: Path, db: Path) -> float:
    started = time.perf_counter()
    app = hostapp.OpenProject(str(root), str(db))
    hostapp.CreateScanCoordinator(app)
    app.fCoordinator.AddParseablesToQueue(app.ProjectFiles())
    app.RunUntilIdle()
    app.Shutdown()
    return time.perf_counter() - started


class CClient:
    """A client that notes when each document's diagnostics are published."""

    def __init__(self) -> None:
        self.fClient = client = LanguageClient('bench-diag', '1')
        self.fPublished: dict[tuple[str, int | None], float] = {}
        self.fEnded = asyncio.Event()

        @client.feature(lsp.WINDOW_WORK_DONE_PROGRESS_CREATE)
        def _create(_ls: object, _params: object) -> None:
            return None

        @client.feature(lsp.PROGRESS)
        def _progress(_ls: object, params: lsp.ProgressParams) -> None:
            value = params.value
            if isinstance(value, dict) and value.get('kind') == 'end' or \
                    getattr(value, 'kind', None) == 'end':
                self.fEnded.set()

        @client.feature(lsp.TEXT_DOCUMENT_PUBLISH_DIAGNOSTICS)
        def _published(_ls: object, params: lsp.PublishDiagnosticsParams) -> None:
            self.fPublished[(params.uri, params.version)] = time.perf_counter()

    async def Start(self, root: Path, db: Path) -> None:
        await self.fClient.start_io(*lspclient.ServeCommand('--db', str(db)),
                                    env=lspclient.ServeEnv())
        await self.fClient.initialize_async(lspclient.InitializeParams(root))
        self.fClient.initialized(lsp.InitializedParams())
        await asyncio.wait_for(self.fEnded.wait(), 3600)

    async def Published(self, uri: str, version: int, since: float) -> float:
        deadline = time.perf_counter() + kPushTimeout
        while (uri, version) not in self.fPublished:
            if time.perf_counter() > deadline:
                raise SystemExit(f'no diagnostics published for {uri} version {version}')
            await asyncio.sleep(0.002)
        return self.fPublished[(uri, version)] - since

    async def Stop(self) -> None:
        client = self.fClient
        await client.shutdown_async(None)
        client.exit(None)
        await client._server.wait()
        await client.stop()


async def Ask(root: Path, db: Path, repeat: int) -> dict:
    c = CClient()
    await c.Start(root, db)
    client = c.fClient
    full, same, report = [], [], None
    for _ in range(repeat):
        started = time.perf_counter()
        report = await client.workspace_diagnostic_async(lsp.WorkspaceDiagnosticParams(
            previous_result_ids=[]))
        full.append(time.perf_counter() - started)
    ids = [lsp.PreviousResultId(i.uri, i.result_id) for i in report.items]
    for _ in range(repeat):
        started = time.perf_counter()
        again = await client.workspace_diagnostic_async(lsp.WorkspaceDiagnosticParams(
            previous_result_ids=ids))
        same.append(time.perf_counter() - started)
    unchanged = sum(i.kind == 'unchanged' for i in again.items)
    files = sorted(root.rglob('*.py'), key=lambda p: p.stat().st_size)
    pushes = {}
    for path in (files[-1], files[len(files) // 2]):
        uri, text = path.as_uri(), path.read_text(encoding='utf-8', errors='replace')
        started = time.perf_counter()
        client.text_document_did_open(lsp.DidOpenTextDocumentParams(lsp.TextDocumentItem(
            uri=uri, language_id='python', version=1,
            text=text + '\nprint(bench_undefined_1)\n')))
        opened = await c.Published(uri, 1, started)
        changed = []
        for version in range(2, repeat + 2):
            started = time.perf_counter()
            client.text_document_did_change(lsp.DidChangeTextDocumentParams(
                lsp.VersionedTextDocumentIdentifier(uri=uri, version=version),
                [lsp.TextDocumentContentChangeWholeDocument(
                    text=text + f'\nprint(bench_undefined_{version})\n')]))
            changed.append(await c.Published(uri, version, started))
        pushes[path.relative_to(root).as_posix()] = (len(text), opened, changed)
        client.text_document_did_close(lsp.DidCloseTextDocumentParams(
            lsp.TextDocumentIdentifier(uri=uri)))
    await c.Stop()
    return {'report': report, 'full': full, 'same': same, 'unchanged': unchanged,
            'pushes': pushes}


def Ms(seconds: float) -> str:
    return f'{seconds * 1000:,.1f}'


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument('--tree', action='append', help='a tree to scan (repeatable)')
    ap.add_argument('--db', help='the database of the one --tree (kept; scanned if empty)')
    ap.add_argument('--repeat', type=int, default=7)
    ap.add_argument('--show', help='write every warning to this file')
    args = ap.parse_args()
    if args.db and (not args.tree or len(args.tree) != 1):
        raise SystemExit('--db goes with exactly one --tree')
    console = Console()
    work = Path(tempfile.mkdtemp(prefix='bench-diag-'))
    shown = []
    try:
        trees = [Path(t).resolve() for t in args.tree or []]
        if not trees:
            stdlib = work / 'stdlib'
            shutil.copytree(sysconfig.get_paths()['stdlib'], stdlib, ignore=shutil.ignore_patterns(
                '__pycache__', 'site-packages'))
            rich_dir = Path(sysconfig.get_paths()['purelib']) / 'rich'
            trees = [stdlib, rich_dir]
        summary = Table(title='workspace/diagnostic once indexed (ms; medians of '
                        f'{args.repeat}, slowest)')
        for col in ('tree', 'files', 'scan s', 'warnings', 'undefined', 'not found',
                    'all sent', 'slowest', 'all unchanged', 'slowest'):
            summary.add_column(col, justify='left' if col == 'tree' else 'right')
        pushes = Table(title='push after open / change (ms; a change waits '
                       f'{Ms(diagnostics.kSettleSeconds)} ms to settle first)')
        for col in ('file', 'chars', 'open', 'change median', 'change slowest',
                    'change minus settle'):
            pushes.add_column(col, justify='left' if col == 'file' else 'right')
        for n, root in enumerate(trees):
            db = Path(args.db) if args.db else work / f'db{n}.sqlite'
            scan = Scan(root, db)
            found = asyncio.run(Ask(root, db, args.repeat))
            kinds, names = collections.Counter(), collections.Counter()
            for item in found['report'].items:
                for d in item.items:
                    kind = 'undefined' if d.message.startswith('undefined') else 'not found'
                    kinds[kind] += 1
                    names[d.message] += 1
                    shown.append(f'{item.uri.removeprefix("file://")}:{d.range.start.line + 1}:'
                                 f'{d.range.start.character}: {d.message}')
            summary.add_row(root.name, f'{len(list(root.rglob("*.py"))):,}', f'{scan:.1f}',
                            f'{sum(kinds.values()):,}', f'{kinds["undefined"]:,}',
                            f'{kinds["not found"]:,}', Ms(statistics.median(found['full'])),
                            Ms(max(found['full'])), Ms(statistics.median(found['same'])),
                            Ms(max(found['same'])))
            for rel, (chars, opened, changed) in found['pushes'].items():
                pushes.add_row(f'{root.name}/{rel}', f'{chars:,}', Ms(opened),
                               Ms(statistics.median(changed)), Ms(max(changed)),
                               Ms(statistics.median(changed) - diagnostics.kSettleSeconds))
            console.print(f'{root.name}: {found["unchanged"]} of '
                          f'{len(found["report"].items)} files unchanged on the second pull; '
                          f'most frequent: {names.most_common(8)}')
        console.print(summary)
        console.print(pushes)
        if args.show:
            Path(args.show).write_text('\n'.join(shown) + '\n')
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main())
