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
"""
import argparse
import ast
import asyncio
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


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument('--repeat', type=int, default=15)
    ap.add_argument('--show', action='store_true', help='list the uses missed and the extra')
    args = ap.parse_args()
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
