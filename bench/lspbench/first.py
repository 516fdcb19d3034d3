"""The first answer: from the server's process starting to the first
``documentSymbol`` and ``definition`` answers about the file opened
(``./run bench lsp --first N``).

As an editor starts a server: the process (``./run serve``, through the warm
factory when one runs), ``initialize``, ``initialized``, ``didOpen`` of one
sampled file, then at once its ``documentSymbol`` and a ``definition`` at its
first site.  Cold: a new database; warm: the database the cold run left.  The
factory of the benchmark's own runtime directory is started before the first
timed run (and ended after the last), so every timed start is a fork; the
in-process start (no factory) is timed as its own row.
"""
from __future__ import annotations

import asyncio
import os
import signal
import statistics
import time
from pathlib import Path

from lsprotocol import types as lsp
from pysource_devkit.lspclient import CSession
from pytest_lsp import client_capabilities

ROOT = Path(__file__).resolve().parents[2]


async def OneStart(cmd: list[str], env: dict, tree: Path, site_file: dict, log: Path) -> dict:
    """Seconds from the process's start to initialize answered and to the two answers."""
    sess = CSession('ours', cmd, env, {}, log)
    origin = time.perf_counter()
    await sess.Start()
    out: dict = {}
    try:
        await sess.Request('initialize', lsp.InitializeParams(
            capabilities=client_capabilities('visual-studio-code'), process_id=os.getpid(),
            root_uri=tree.as_uri(),
            workspace_folders=[lsp.WorkspaceFolder(uri=tree.as_uri(), name='tree')]), 60)
        out['initialize'] = time.perf_counter() - origin
        sess.Notify('initialized', lsp.InitializedParams())
        path = Path(site_file['path'])
        doc = lsp.TextDocumentIdentifier(uri=path.as_uri())
        sess.Notify('textDocument/didOpen', lsp.DidOpenTextDocumentParams(lsp.TextDocumentItem(
            uri=doc.uri, language_id='python', version=1, text=path.read_text(encoding='utf-8'))))
        site = site_file['sites'][0]
        pos = lsp.Position(line=site['line'], character=site['col'])

        async def Timed(method: str, params) -> float | None:
            status, result, _ = await sess.Request(method, params, 60)
            return time.perf_counter() - origin if status == 'ok' and result else None
        out['documentSymbol'], out['definition'] = await asyncio.gather(
            Timed('textDocument/documentSymbol', lsp.DocumentSymbolParams(doc)),
            Timed('textDocument/definition', lsp.DefinitionParams(doc, pos)))
    finally:
        await sess.Stop()
    return out


def StopFactory(runtime: Path) -> None:
    """End the factories started under ``runtime`` (their pid files)."""
    for pid_file in runtime.glob('*.sock.pid'):
        try:
            os.kill(int(pid_file.read_text().split()[0]), signal.SIGTERM)
        except (ValueError, OSError):
            pass


async def FirstAnswers(tree: Path, files: list[dict], tmp: Path, repeat: int,
                       variants: list[str] | None = None) -> dict:
    """Medians (ms) over ``repeat`` starts of each row: {row: {figure: (median, min, max)}}.
    ``variants``: more arguments of ``./run serve``, each a row group of its own,
    alternated within each repetition."""
    runtime = tmp / 'runtime'
    runtime.mkdir(exist_ok=True)
    runtime.chmod(0o700)
    env = dict(os.environ, XDG_RUNTIME_DIR=str(runtime))
    variants = variants or ['']
    rows: dict[str, list[dict]] = {}
    try:
        for rep in range(repeat):
            for variant in variants:
                cmd = [str(ROOT / 'run'), 'serve', *variant.split()]
                tag = f' [{variant}]' if len(variants) > 1 else ''
                db = tmp / f'first-{rep}-{variants.index(variant)}.db'
                in_process = dict(env, PYSOURCE_SERVE_FACTORY='0')
                rows.setdefault(f'in-process, cold project{tag}', []).append(await OneStart(
                    [*cmd, '--db', str(db) + '.ip'], in_process, tree, files[0],
                    tmp / 'first.err'))
                if not list(runtime.glob('*.sock')):  # the factory for the rows below
                    await OneStart([*cmd, '--db', str(db) + '.w'], env, tree, files[0],
                                   tmp / 'first.err')
                    for _ in range(100):
                        if list(runtime.glob('*.sock')):
                            break
                        await asyncio.sleep(0.1)
                for row in ('cold project', 'warm project'):   # (the cold one leaves the db)
                    rows.setdefault(row + tag, []).append(await OneStart(
                        [*cmd, '--db', str(db)], env, tree, files[0], tmp / 'first.err'))
    finally:
        StopFactory(runtime)
    out = {}
    for row, runs in rows.items():
        figures = {}
        for key in ('initialize', 'documentSymbol', 'definition'):
            got = [r[key] * 1000 for r in runs if r.get(key) is not None]
            if got:
                figures[key] = (statistics.median(got), min(got), max(got), len(got))
        out[row] = figures
    return out


def PrintFirst(results: dict, console) -> None:
    console.print('ms from the process starting: median \\[min–max] (answered runs)')
    for row, figures in results.items():
        cells = '; '.join(f'{k} {m:.0f} [{lo:.0f}–{hi:.0f}] ({n})'
                          for k, (m, lo, hi, n) in figures.items())
        console.print(f'  {row}: {cells}')
