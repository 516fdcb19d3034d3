"""References on the standard library's json, email and logging packages,
copied into a project of their own: how long the server takes to answer, and
how many of the uses a syntax-tree count finds it answers with.

    ./run bench refs [--repeat N]

The project is scanned first (``./run scan``'s database), then a server is
started on it and, for each symbol, ``textDocument/references`` is asked
``--repeat`` times from a use of it (the median and the slowest are printed).
The count: every ``Name``, attribute, imported name and definition spelt as
the symbol in the project's files (``ast``), which is what a rename would
have to find; recall is the share of those the answer holds, extra what the
answer holds that the count has not.

    ./run bench refs --tree DIR --db FILE [--top N] [--sample N] [--repeat N]

At scale, on a tree already scanned into FILE (``./run scan DIR --db FILE``;
scanned here first when FILE does not exist): the N most used targets of the
reverse index and a seeded sample of the others, each asked from one of its
uses, ``--repeat`` times.  In-process first (the answering layer alone, then
with the conversion and the JSON a response is), then through a server
(``./run serve`` on FILE, driven by the benchmark's client once its warm
analysis has ended): references, documentHighlight and incoming calls,
measured client-side.  Percentiles p50 / p95 / p99 of every request, for the
most used targets and for the sample apart.
"""
import argparse
import ast
import asyncio
import os
import random
import shutil
import sqlite3
import statistics
import sys
import sysconfig
import tempfile
import time
from pathlib import Path

import hostapp
from lsprotocol import types as lsp
from ostrelbase import location
from pygls.lsp.client import LanguageClient
from pysource_devkit import lspclient
from rich.console import Console
from rich.table import Table

from pysource import infoformat

console = Console(width=150)

# (the file defining it, symbol): asked from its definition's name
kSymbols = [
    ('json/decoder.py', 'JSONDecodeError'),
    ('json/decoder.py', 'JSONDecoder'),
    ('json/__init__.py', 'loads'),
    ('email/utils.py', 'formatdate'),
    ('email/message.py', 'Message'),
    ('email/_header_value_parser.py', 'get_phrase'),
    ('logging/__init__.py', 'getLogger'),
    ('logging/__init__.py', 'StreamHandler'),
    ('logging/__init__.py', 'Formatter'),
    ('logging/handlers.py', 'BaseRotatingHandler'),
    # methods, called through self and through other objects
    ('logging/__init__.py', 'callHandlers'),
    ('email/message.py', 'get_content_type'),
]


def Spots(root: Path, name: str) -> set[tuple[str, int, int]]:
    """(file, line, code-point column) of every place ``name`` is spelt as a
    name in the project's files."""
    found = set()
    for path in sorted(root.rglob('*.py')):
        text = path.read_text(encoding='utf-8', errors='replace')
        lines = text.split('\n')
        rel = path.relative_to(root).as_posix()

        def at(line: int, byte_col: int, rel=rel, lines=lines) -> tuple[str, int, int]:
            row = lines[line - 1]
            return rel, line - 1, len(row.encode()[:byte_col].decode('utf-8', 'replace'))
        for node in ast.walk(ast.parse(text)):
            if isinstance(node, ast.Name) and node.id == name:
                found.add(at(node.lineno, node.col_offset))
            elif isinstance(node, ast.Attribute) and node.attr == name:
                found.add(at(node.end_lineno, node.end_col_offset - len(name)))
            elif isinstance(node, ast.alias) and node.name.rpartition('.')[2] == name:
                found.add(at(node.lineno, node.col_offset + len(node.name) - len(name)))
            elif isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)) \
                    and node.name == name:
                row = lines[node.lineno - 1]
                found.add((rel, node.lineno - 1, row.index(name, row.index(
                    'class' if isinstance(node, ast.ClassDef) else 'def'))))
    return found


def FirstUse(root: Path, rel: str, name: str) -> tuple[int, int]:
    """Where ``name`` is defined in ``rel`` (a top-level def or class before
    a method of that name)."""
    lines = (root / rel).read_text().split('\n')
    for top in (True, False):
        for n, line in enumerate(lines):
            for word in ('def ', 'class '):
                at = line.find(word + name)
                if at >= 0 and (at == 0 or not top) and \
                        not line[at + len(word) + len(name)].isidentifier():
                    return n, at + len(word)
    raise SystemExit(f'{name} is not defined in {rel}')


async def Ask(root: Path, db: Path, repeat: int) -> list[tuple]:
    client = LanguageClient('bench-refs', '1')

    @client.feature(lsp.WINDOW_WORK_DONE_PROGRESS_CREATE)
    def _create(_ls: object, _params: object) -> None:
        return None

    @client.feature(lsp.PROGRESS)
    def _progress(_ls: object, _params: object) -> None:
        return None
    await client.start_io(*lspclient.ServeCommand('--db', str(db)), env=lspclient.ServeEnv())
    await client.initialize_async(lspclient.InitializeParams(root))
    client.initialized(lsp.InitializedParams())
    rows = []
    for rel, name in kSymbols:
        uri = (root / rel).as_uri()
        client.text_document_did_open(lsp.DidOpenTextDocumentParams(lsp.TextDocumentItem(
            uri=uri, language_id='python', version=1, text=(root / rel).read_text())))
        line, col = FirstUse(root, rel, name)
        times, found = [], []
        for _ in range(repeat):
            started = time.perf_counter()
            found = await client.text_document_references_async(lsp.ReferenceParams(
                text_document=lsp.TextDocumentIdentifier(uri=uri),
                position=lsp.Position(line, col + 1),
                context=lsp.ReferenceContext(include_declaration=True)))
            times.append(time.perf_counter() - started)
        got = {(Path(f.uri.removeprefix('file://')).relative_to(root).as_posix(),
                f.range.start.line, f.range.start.character) for f in found or []}
        rows.append((rel, name, times, got))
    await client.shutdown_async(None)
    client.exit(None)
    await client._server.wait()
    await client.stop()
    return rows


# -- at scale -------------------------------------------------------------------------

def Pct(values: list[float], q: float) -> float:
    s = sorted(values)
    return s[min(len(s) - 1, round(q / 100 * (len(s) - 1)))] if s else float('nan')


def Cell(values: list[float]) -> str:
    ms = [v * 1000 for v in values]
    return ' / '.join(f'{Pct(ms, q):.1f}' for q in (50, 95, 99)) if ms else '-'


def PickTargets(db: Path, tree: Path, top: int, sample: int, seed: int) -> list[dict]:
    """The ``top`` most used targets and ``sample`` others, each with a use to
    ask from (a file of the tree, line, code-point column) and its row count."""
    conn = sqlite3.connect(f'file:{db}?mode=ro', uri=True)
    counts = conn.execute(   # (five numbers a use)
        "SELECT tid, SUM(length(uses) - length(replace(uses, ' ', '')) + 1) / 5 FROM refs"
        ' GROUP BY tid ORDER BY 2 DESC').fetchall()
    prefix = tree.resolve().as_uri().encode() + b'/'
    rng = random.Random(seed)
    chosen = [(tid, n, 'top') for tid, n in counts[:top]]
    rest = counts[top:]
    chosen += [(tid, n, 'sample') for tid, n in rng.sample(rest, min(sample, len(rest)))]
    picked = []
    for tid, n, group in chosen:
        target, = conn.execute('SELECT target FROM targets WHERE tid = ?', (tid,)).fetchone()
        uses = [(url, use[0], use[1], use[5]) for url, names, packed in conn.execute(
            'SELECT f.url, s.names, r.uses FROM refs r JOIN files f ON f.id = r.id'
            ' JOIN refscopes s ON s.id = r.id WHERE r.tid = ? ORDER BY r.id', (tid,))
            if bytes(url).startswith(prefix)
            for use in sorted(infoformat.UnpackUses(target, names.split('\n'), packed))]
        if not uses:
            continue
        url, line, col, length = rng.choice(uses)
        path = Path(bytes(url).decode('utf-8', 'surrogateescape').removeprefix('file://'))
        picked.append({'target': target, 'rows': n, 'group': group, 'path': path,
                       'line': line, 'col': col, 'len': length})
    conn.close()
    return picked


def InProcess(tree: Path, db: Path, picked: list[dict], repeat: int) -> dict[str, list]:
    """Seconds of each answer in-process: the answering layer alone
    ('answer'), and with the result's JSON as the server writes it ('sent')."""
    from pysource_lsp.answers import callhierarchy, references
    from pysource_lsp.server import convert
    app = hostapp.OpenProject(str(tree), str(db))
    hostapp.CreateScanCoordinator(app)
    out: dict[str, list] = {'answer': [], 'sent': [], 'highlight': [], 'incoming': []}
    try:
        for p in picked:
            loc = location.CLocalFileLocation(str(p['path']))
            text = p['path'].read_text(encoding='utf-8', errors='replace')
            for _ in range(repeat):
                t0 = time.perf_counter()
                found = references.TargetAt(app, loc, text, p['line'], p['col'])
                refs = references.References(app, found.target) if found else []
                t1 = time.perf_counter()
                body = convert.LocationsText(convert.CLineReader(app), refs).fText
                t2 = time.perf_counter()
                hl = references.Highlights(app, loc, text, p['line'], p['col'])
                t3 = time.perf_counter()
                calls = callhierarchy.Incoming(app, found.target) if found else []
                t4 = time.perf_counter()
                out['answer'].append((p, t1 - t0, len(refs)))
                out['sent'].append((p, t2 - t0, len(body)))
                out['highlight'].append((p, t3 - t2, len(hl)))
                out['incoming'].append((p, t4 - t3, len(calls)))
    finally:
        app.Shutdown()
    return out


async def ThroughServer(tree: Path, db: Path, picked: list[dict], repeat: int,
                        log: Path, include: list[str]) -> dict[str, list]:
    """Seconds of each answer measured by the client: from the request sent to
    its response read (before the client makes objects of it)."""
    sess = lspclient.CSession('ours', lspclient.ServeCommand('--db', str(db)),
                              lspclient.ServeEnv(), {}, log)
    out: dict[str, list] = {'references': [], 'highlight': [], 'incoming': [], 'faults': []}
    await sess.Start()
    try:
        status, _, _ = await sess.Request('initialize', lspclient.InitializeParams(
            tree, initialization_options={'include': include}), 120)
        if status != 'ok':
            out['faults'].append(f'initialize: {status}')
            return out
        sess.Notify('initialized', lsp.InitializedParams())
        started = time.perf_counter()
        while time.perf_counter() - started < 3600:   # the warm analysis
            await asyncio.sleep(0.5)
            if sess.fBegun and not sess.fActive:
                break
        out['analysis'] = time.perf_counter() - started
        opened = set()
        for p in picked:
            uri = p['path'].as_uri()
            text = p['path'].read_text(encoding='utf-8', errors='replace')
            if uri not in opened:
                opened.add(uri)
                sess.Notify('textDocument/didOpen', lsp.DidOpenTextDocumentParams(
                    lsp.TextDocumentItem(uri=uri, language_id='python', version=1, text=text)))
            row = text.split('\n')[p['line']] if p['line'] < text.count('\n') + 1 else ''
            pos = lsp.Position(p['line'], len(row[:p['col']].encode('utf-16-le')) // 2 + 1)
            doc = lsp.TextDocumentIdentifier(uri=uri)
            for _ in range(repeat):
                status, result, took = await sess.Request('textDocument/references',
                                                          lsp.ReferenceParams(
                    text_document=doc, position=pos,
                    context=lsp.ReferenceContext(include_declaration=True)), 120)
                out['references'].append((p, took, len(result or [])))
                if status != 'ok':
                    out['faults'].append(f'references: {status} {result}')
                status, result, took = await sess.Request('textDocument/documentHighlight',
                                                          lsp.DocumentHighlightParams(doc, pos), 120)
                out['highlight'].append((p, took, len(result or [])))
                _status, items, _took = await sess.Request(
                    'textDocument/prepareCallHierarchy', lsp.CallHierarchyPrepareParams(doc, pos),
                    120)
                if items:
                    item = sess.fClient.protocol._converter.structure(items[0],
                                                                      lsp.CallHierarchyItem)
                    status, calls, took = await sess.Request(
                        'callHierarchy/incomingCalls', lsp.CallHierarchyIncomingCallsParams(item),
                        120)
                    out['incoming'].append((p, took, len(calls or [])))
    finally:
        await sess.Stop()
    return out


def Scale(args: argparse.Namespace) -> int:
    tree, db = Path(args.tree).resolve(), Path(args.db).resolve()
    if not tree.is_dir():
        console.print(f'bench refs: {tree} is not a directory')
        return 2
    if not db.exists():
        started = time.perf_counter()
        console.print(f'scanning {tree} into {db}: ./run scan {tree} --db {db} is the same')
        app = hostapp.OpenProject(str(tree), str(db))
        hostapp.CreateScanCoordinator(app)
        app.fCoordinator.AddParseablesToQueue(app.ProjectFiles(rules=hostapp.ListingRules(
            str(tree), extra_includes=args.include)))
        app.RunUntilIdle()
        app.Shutdown()
        console.print(f'scanned {tree} into {db} in {time.perf_counter() - started:.0f} s')
    picked = PickTargets(db, tree, args.top, args.sample, args.seed)
    files = sum(1 for _ in tree.rglob('*.py'))
    console.print(f'{time.strftime("%Y-%m-%d %H:%M:%S")} tree {tree} ({files:,} .py files), '
                  f'{len(picked)} targets ({args.top} most used, {args.sample} sampled, seed '
                  f'{args.seed}) x {args.repeat}; load {os.getloadavg()}')
    results: dict[str, dict[str, list]] = {}
    if 'process' in args.modes:
        results['in-process'] = InProcess(tree, db, picked, args.repeat)
        console.print(f'{time.strftime("%H:%M:%S")} in-process done; load {os.getloadavg()}')
    if 'server' in args.modes:
        log = Path(hostapp.__file__).resolve().parents[1] / 'build' / 'bench-refs-serve.stderr'
        results['server'] = asyncio.run(ThroughServer(tree, db, picked, args.repeat, log,
                                                          args.include))
        console.print(f'{time.strftime("%H:%M:%S")} server done (warm analysis '
                      f'{results["server"].get("analysis", float("nan")):.1f} s); '
                      f'load {os.getloadavg()}')
        for fault in results['server']['faults'][:5]:
            console.print(f'[red]fault[/]: {fault}')
    table = Table(title='ms p50 / p95 / p99 (requests)')
    for col in ('where', 'request', 'most used', 'sample', 'all'):
        table.add_column(col, justify='right' if col not in ('where', 'request') else 'left')
    for where, got in results.items():
        for kind, recs in got.items():
            if kind in ('faults', 'analysis'):
                continue
            times = {g: [t for p, t, _ in recs if p['group'] == g] for g in ('top', 'sample')}
            table.add_row(where, kind, f'{Cell(times["top"])} ({len(times["top"])})',
                          f'{Cell(times["sample"])} ({len(times["sample"])})',
                          Cell(times['top'] + times['sample']))
    console.print(table)
    slow = Table(title='the most used targets: median ms (answer size)')
    for col in ('target', 'rows', *[f'{w} {k}' for w, got in results.items() for k in got
                                    if k not in ('faults', 'analysis')]):
        slow.add_column(col, justify='left' if col == 'target' else 'right')
    for p in [p for p in picked if p['group'] == 'top']:
        cells = []
        for got in results.values():
            for kind, recs in got.items():
                if kind in ('faults', 'analysis'):
                    continue
                mine = [(t, n) for q, t, n in recs if q is p]
                cells.append(f'{statistics.median(t for t, _ in mine) * 1000:.0f} ({mine[0][1]:,})'
                             if mine else '-')
        name = p['target'].rsplit('/', 1)[-1]
        slow.add_row(name, f'{p["rows"]:,}', *cells)
    console.print(slow)
    return 0


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument('--repeat', type=int, default=None,
                    help='requests per symbol (15; at scale 3)')
    ap.add_argument('--show', action='store_true', help='list the uses missed and the extra')
    ap.add_argument('--tree', help='at scale: a tree scanned into --db (see above)')
    ap.add_argument('--db', help='at scale: its database')
    ap.add_argument('--top', type=int, default=10, help='at scale: the most used targets')
    ap.add_argument('--sample', type=int, default=100, help='at scale: other targets sampled')
    ap.add_argument('--seed', type=int, default=1)
    ap.add_argument('--modes', default='process,server', help='at scale: process, server')
    ap.add_argument('--include', action='append', default=[], metavar='GLOB',
                    help="at scale: listed though left out by default (as ./run scan's)")
    args = ap.parse_args()
    if args.tree:
        if not args.db:
            ap.error('--tree needs --db')
        args.repeat = args.repeat or 3
        return Scale(args)
    args.repeat = args.repeat or 15
    work = Path(tempfile.mkdtemp(prefix='bench-refs-'))
    try:
        root, db = work / 'stdpart', work / 'db.sqlite'
        stdlib = Path(sysconfig.get_paths()['stdlib'])
        for package in ('json', 'email', 'logging'):
            shutil.copytree(stdlib / package, root / package,
                            ignore=shutil.ignore_patterns('__pycache__'))
        started = time.perf_counter()
        app = hostapp.OpenProject(str(root), str(db))
        hostapp.CreateScanCoordinator(app)
        app.fCoordinator.AddParseablesToQueue(app.ProjectFiles())
        app.RunUntilIdle()
        app.Shutdown()
        files = len(list(root.rglob('*.py')))
        print(f'scan of {files} files: {time.perf_counter() - started:.1f} s')
        rows = asyncio.run(Ask(root, db, args.repeat))
        print(f'{"symbol":<34} {"median ms":>9} {"max ms":>7} {"answer":>6} {"ast":>5} '
              f'{"recall":>7} {"extra":>5}')
        for rel, name, times, got in rows:
            truth = Spots(root, name)
            hit = len(got & truth)
            print(f'{rel.split("/")[0] + ":" + name:<34} {statistics.median(times) * 1000:9.1f} '
                  f'{max(times) * 1000:7.1f} {len(got):6} {len(truth):5} '
                  f'{hit / max(len(truth), 1):7.0%} {len(got - truth):5}')
            if args.show:
                for what, spots in (('missed', truth - got), ('extra', got - truth)):
                    for rel2, line, col in sorted(spots):
                        text = (root / rel2).read_text().split('\n')[line].strip()
                        print(f'    {what} {rel2}:{line + 1}:{col}  {text[:70]}')
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main())
