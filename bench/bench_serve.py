"""First answers of the language server after didOpen, on a cold and a warm database.

    ./run bench serve [--tree DIR] [--file NAME] [--repeat N] [--debug-checks]

Starts the server (``python -m pysource_lsp``) through a real LSP client on a copy of DIR (default:
the standard library's asyncio package), opens FILE and times, from didOpen,
documentSymbol and then a hover on the first class name; first on a new
database (the background queue has only just started), then on the database
the first server wrote.  Prints medians over the repetitions.  The server runs
optimised, as ``./run serve`` runs it; ``--debug-checks`` runs it without ``-O``
(the coordinator's slices are then twice as long).
"""
import argparse
import asyncio
import os
import shutil
import statistics
import sysconfig
import tempfile
import time
from pathlib import Path

from lsprotocol import types as lsp
from pysource_devkit import lspclient
from pytest_lsp import make_test_lsp_client

ROOT = Path(__file__).resolve().parent.parent


async def Once(root: Path, db: Path, name: str, flags: list[str]) -> tuple[float, float]:
    client = make_test_lsp_client()
    exe, *cmd = lspclient.ServeCommand('--db', str(db))
    await client.start_io(exe, *flags, *cmd, env=lspclient.ServeEnv())
    await client.initialize_session(lspclient.InitializeParams(root))
    path = root / name
    text = path.read_text()
    line = next(i for i, t in enumerate(text.splitlines()) if t.startswith('class '))
    doc = lsp.TextDocumentIdentifier(uri=path.as_uri())
    await asyncio.sleep(float(os.environ.get("BENCH_PAUSE", "0")))
    started = time.perf_counter()
    client.text_document_did_open(lsp.DidOpenTextDocumentParams(
        lsp.TextDocumentItem(uri=doc.uri, language_id='python', version=1, text=text)))
    await client.text_document_document_symbol_async(lsp.DocumentSymbolParams(doc))
    symbols = time.perf_counter() - started
    await client.text_document_hover_async(lsp.HoverParams(doc, lsp.Position(line, 7)))
    hover = time.perf_counter() - started
    await client.shutdown_session()
    return symbols, hover


def main() -> None:
    parser = argparse.ArgumentParser(prog='./run bench serve')
    parser.add_argument('--tree', default=os.path.join(sysconfig.get_paths()['stdlib'],
                                                       'asyncio'))
    parser.add_argument('--file', default='base_events.py')
    parser.add_argument('--repeat', type=int, default=3)
    parser.add_argument('--debug-checks', action='store_true')
    args = parser.parse_args()
    flags = [] if args.debug_checks else ['-O']
    rows: dict[str, list[tuple[float, float]]] = {'cold': [], 'warm': []}
    for _ in range(args.repeat):
        with tempfile.TemporaryDirectory() as tmp:
            root = Path(tmp) / 'tree'
            shutil.copytree(args.tree, root)
            db = Path(tmp) / 'db.sqlite'
            for kind in ('cold', 'warm'):
                rows[kind].append(asyncio.run(Once(root, db, args.file, flags)))
    files = sum(1 for _ in Path(args.tree).rglob('*.py'))
    print(f'{args.file} in {args.tree} ({files} .py files), {args.repeat} runs, medians:')
    for kind, values in rows.items():
        sym = statistics.median(v[0] for v in values) * 1000
        hov = statistics.median(v[1] for v in values) * 1000
        print(f'  {kind:5} database: documentSymbol {sym:6.0f} ms after didOpen, '
              f'hover {hov:6.0f} ms after didOpen')


if __name__ == '__main__':
    main()
