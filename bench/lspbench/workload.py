"""The workload: the tree copied, name sites sampled where ``ast`` knows the
definition, and one cold or warm run of one server over them (``RunServer``)."""
from __future__ import annotations

import ast
import asyncio
import os
import random
import re
import shutil
import tempfile
import time
from pathlib import Path
from typing import Any

from lsprotocol import types as lsp
from pytest_lsp import client_capabilities

from .memory import CSampledSession
from .peers import kVenv

kKinds = ('hover', 'definition', 'completion', 'documentSymbol')
kSymbolQueries = ('Path', 'HTTPServer', 'TestCase', 'getLogger', 'Decoder', 'ThreadPool',
                  'parse_args', 'Enum')
kQuietS = 3.0


# -- the tree and the sites -----------------------------------------------------------

def CopyTree(sources: list[tuple[Path, str]], dest: Path, skip: tuple[str, ...] = ()) -> int:
    count = 0
    for src, sub in sources:
        for dirpath, dirnames, filenames in os.walk(src):
            dirnames[:] = [d for d in dirnames if d != '__pycache__' and d not in skip]
            rel = Path(dirpath).relative_to(src)
            for name in filenames:
                if name.endswith(('.py', '.pyi')):
                    target = dest / sub / rel / name
                    target.parent.mkdir(parents=True, exist_ok=True)
                    shutil.copyfile(os.path.join(dirpath, name), target)
                    count += 1
    return count


def ModulePath(roots: list[Path], here: Path, module: str | None, level: int) -> Path | None:
    if level:
        base = here.parent
        for _ in range(level - 1):
            base = base.parent
        bases = [base]
    else:  # the tree the importing file is in first (its own copy of a package)
        bases = sorted(roots, key=lambda r: (not here.is_relative_to(r), -len(r.parts)))
    parts = module.split('.') if module else []
    for base in bases:
        stem = base.joinpath(*parts)
        for cand in (stem.with_suffix('.py') if parts else None, stem / '__init__.py'):
            if cand is not None and cand.is_file():
                return cand
    return None


def TopLevelDefs(tree: ast.Module) -> dict[str, int]:
    """Names bound exactly once in the module, by a module-level def or class."""
    counts: dict[str, int] = {}
    for node in ast.walk(tree):
        names = []
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)):
            names = [node.name]
        elif isinstance(node, ast.Name) and not isinstance(node.ctx, ast.Load):
            names = [node.id]
        elif isinstance(node, ast.alias):
            names = [(node.asname or node.name).split('.')[0]]
        elif isinstance(node, ast.arg):
            names = [node.arg]
        for n in names:
            counts[n] = counts.get(n, 0) + 1
    return {n.name: n.lineno - 1 for n in tree.body
            if isinstance(n, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef))
            and counts.get(n.name) == 1}


def LocallyBound(tree: ast.Module) -> set[int]:
    """The ids of the names read in a function (or lambda) that binds the same
    name anywhere in it (a parameter, an assignment, a loop or ``with`` target,
    an import, a nested def or class): such a read may be the local, not the
    module-level name, so it is no site whose answer ``ast`` knows."""
    shadowed: set[int] = set()
    for fn in ast.walk(tree):
        if not isinstance(fn, (ast.FunctionDef, ast.AsyncFunctionDef, ast.Lambda)):
            continue
        a = fn.args
        bound = {x.arg for x in (*a.posonlyargs, *a.args, *a.kwonlyargs, a.vararg, a.kwarg)
                 if x is not None}
        for n in ast.walk(fn):
            if isinstance(n, ast.Name) and not isinstance(n.ctx, ast.Load):
                bound.add(n.id)
            elif isinstance(n, (ast.Import, ast.ImportFrom)):
                bound.update((al.asname or al.name).split('.')[0] for al in n.names)
            elif isinstance(n, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)) \
                    and n is not fn:
                bound.add(n.name)
        shadowed.update(id(n) for n in ast.walk(fn)
                        if isinstance(n, ast.Name) and isinstance(n.ctx, ast.Load)
                        and n.id in bound)
    return shadowed


def Sites(path: Path, roots: list[Path], rng: random.Random, k: int) -> list[dict]:
    text = path.read_text(encoding='utf-8')
    tree = ast.parse(text)
    known: dict[str, tuple[Path, int]] = {n: (path, line) for n, line in TopLevelDefs(tree).items()}
    for node in tree.body:
        if isinstance(node, ast.ImportFrom):
            mod = ModulePath(roots, path, node.module, node.level)
            if mod is None:
                continue
            try:
                defs = TopLevelDefs(ast.parse(mod.read_text(encoding='utf-8')))
            except (SyntaxError, UnicodeDecodeError, ValueError):
                continue
            for alias in node.names:
                if alias.asname is None and alias.name in defs:
                    known.setdefault(alias.name, (mod, defs[alias.name]))
    lines = text.splitlines()
    shadowed = LocallyBound(tree)
    uses = [n for n in ast.walk(tree) if isinstance(n, ast.Name) and isinstance(n.ctx, ast.Load)
            and n.id in known and n.lineno - 1 < len(lines) and id(n) not in shadowed]
    rng.shuffle(uses)
    sites, seen = [], set()
    for n in uses:
        if (n.lineno, n.col_offset) in seen:
            continue
        seen.add((n.lineno, n.col_offset))
        line = lines[n.lineno - 1].encode('utf-8')
        col = len(line[:n.col_offset].decode('utf-8').encode('utf-16-le')) // 2
        target, tline = known[n.id]
        sites.append({'line': n.lineno - 1, 'col': col + 1, 'name': n.id,
                      'target': str(target), 'target_line': tline})
        if len(sites) == k:
            break
    return sites


def Sample(root: Path, m: int, k: int, seed: int) -> list[dict]:
    roots = [root, root / 'site-packages', root / 'venv-site-packages']
    files = sorted(p for p in root.rglob('*.py') if 2_000 <= p.stat().st_size <= 100_000
                   and '/test' not in str(p.relative_to(root)))
    rng = random.Random(seed)
    rng.shuffle(files)
    chosen = []
    for f in files:
        try:
            sites = Sites(f, roots, rng, k)
        except (SyntaxError, UnicodeDecodeError, ValueError):
            continue
        if len(sites) == k:
            chosen.append({'path': str(f), 'sites': sites})
        if len(chosen) == m:
            break
    return chosen

# -- answers ----------------------------------------------------------------------------

def Empty(kind: str, result: Any) -> bool:
    if result in (None, [], {}):
        return True
    if kind == 'hover' and isinstance(result, dict):
        c = result.get('contents')
        if isinstance(c, dict):
            return not c.get('value')
        return not c
    if kind == 'completion':
        items = result.get('items') if isinstance(result, dict) else result
        return not items
    return False


def Locations(result: Any) -> list[tuple[str, int]]:
    items = result if isinstance(result, list) else [result] if result else []
    out = []
    for it in items:
        if not isinstance(it, dict):
            continue
        uri = it.get('uri') or it.get('targetUri')
        rng = it.get('range') or it.get('targetSelectionRange') or it.get('targetRange')
        if uri and rng:
            out.append((uri, rng['start']['line']))
    return out


class CNormaliser:
    """A file of the copy, or of the originals it came from, as one relative name."""

    def __init__(self, tree: Path, originals: list[tuple[Path, str]]):
        self.fBases = [(str(tree.resolve()), '')] + [(str(p.resolve()), s) for p, s in originals]

    def __call__(self, path_or_uri: str) -> str:
        from urllib.parse import unquote, urlparse
        path = unquote(urlparse(path_or_uri).path) if path_or_uri.startswith('file:') \
            else path_or_uri
        path = os.path.realpath(path)
        for base, sub in self.fBases:
            if path.startswith(base + os.sep):
                rel = os.path.join(sub, path[len(base) + 1:])
                return rel[:-1] if rel.endswith('.pyi') else rel
        return path

# -- one run of one server --------------------------------------------------------------


async def Workload(sess: CSampledSession, files: list[dict], rate: float, timeout: float,
                   opened: set[str], origin: float, npass: int) -> list[dict]:
    """Open loop: one message every 1/rate s; the answers as records.

    A record's ``sent`` and ``answered`` are seconds from ``initialize``; which phase of the
    background analysis it belongs to is decided afterwards, from when the analysis ended."""
    plan: list[tuple[str, Any, dict]] = []
    for fi, f in enumerate(files):
        uri = Path(f['path']).as_uri()
        doc = lsp.TextDocumentIdentifier(uri=uri)
        if uri not in opened:
            plan.append(('didOpen', lsp.DidOpenTextDocumentParams(lsp.TextDocumentItem(
                uri=uri, language_id='python', version=1,
                text=Path(f['path']).read_text(encoding='utf-8'))), {'file': fi}))
            opened.add(uri)
        for si, s in enumerate(f['sites']):
            pos = lsp.Position(line=s['line'], character=s['col'])
            meta = {'file': fi, 'site': si}
            plan.append(('hover', lsp.HoverParams(doc, pos), meta))
            plan.append(('definition', lsp.DefinitionParams(doc, pos), meta))
            plan.append(('completion', lsp.CompletionParams(doc, pos), meta))
            plan.append(('documentSymbol', lsp.DocumentSymbolParams(doc), meta))
    for q in kSymbolQueries:
        plan.append(('workspaceSymbol', lsp.WorkspaceSymbolParams(query=q), {}))
    methods = {'hover': 'textDocument/hover', 'definition': 'textDocument/definition',
               'completion': 'textDocument/completion',
               'documentSymbol': 'textDocument/documentSymbol',
               'workspaceSymbol': 'workspace/symbol'}
    records: list[dict] = []
    start = time.perf_counter()

    async def One(kind: str, params: Any, meta: dict) -> None:
        sent = time.perf_counter() - origin
        status, result, took = await sess.Request(methods[kind], params, timeout)
        empty = status not in ('ok', 'malformed') or Empty(kind, result)
        rec = {'kind': kind, 'status': status, 'ms': took * 1000, 'empty': empty,
               'sent': sent, 'answered': sent + took, 'pass': npass, **meta}
        if kind == 'definition':
            rec['locations'] = Locations(result)
        if kind == 'workspaceSymbol':
            rec['count'] = len(result) if isinstance(result, list) else 0
        if status == 'error':
            rec['error'] = str(result)[:200]
        records.append(rec)

    tasks = []
    for i, (kind, params, meta) in enumerate(plan):
        await asyncio.sleep(max(0.0, start + i / rate - time.perf_counter()))
        if kind == 'didOpen':
            sess.Notify('textDocument/didOpen', params)
            records.append({'kind': 'didOpen', 'sent': time.perf_counter() - origin,
                            'pass': npass, **meta})
        else:
            tasks.append(asyncio.create_task(One(kind, params, meta)))
    await asyncio.gather(*tasks)
    return records


async def WaitAnalysis(sess: CSampledSession, origin: float, bound: float, grace: float) -> str | float:
    """Seconds from initialize to analysis complete, 'none reported' or 'not complete'.

    Complete: some progress began, every token created or begun has ended, and nothing was
    reported for kQuietS s.  A token created but not yet begun counts as running (a server
    that enumerates the tree first creates its token long before it begins)."""
    while True:
        now = time.perf_counter()
        if sess.fProc.returncode is not None:
            return f'server exited ({sess.fProc.returncode})'
        if sess.fBegun == 0 and not sess.fActive and now - origin > grace:
            return f'none reported within {grace:.0f} s'
        if sess.fBegun and not sess.fActive and now - sess.fLastProgress >= kQuietS:
            return sess.fLastProgress - origin
        if now - origin > bound:
            return f'not complete within {bound:.0f} s'
        await asyncio.sleep(0.2)


def LastError(log: Path) -> str:
    """The line of a server's stderr that says why it ended, as far as one does."""
    try:
        lines = [ln.strip() for ln in log.read_text(errors='replace').splitlines() if ln.strip()]
    except OSError:
        return 'no stderr'
    said = [ln for ln in lines if re.search(r'fatal|error|killed|memory', ln, re.IGNORECASE)]
    return (said or lines or ['nothing on stderr'])[-1][:160]


def FirstAnswer(recs: list[dict]) -> tuple[float | None, float | None]:
    """(s from initialize, s from its didOpen) to the first non-empty answer on file 0."""
    opened = next((r['sent'] for r in recs if r['kind'] == 'didOpen' and r['file'] == 0), None)
    done = [r['answered'] for r in recs if r.get('file') == 0 and r['kind'] != 'didOpen'
            and not r['empty']]
    if not done:
        return None, None
    first = min(done)
    return first, (first - opened if opened is not None else None)


async def RunServer(spec: dict, tree: Path, files: list[dict], args, warm: bool,
                    stem: Path) -> dict:
    """One cold or warm run; ``stem``.stderr (and .jsonl, .serve.log) are its logs."""
    log = Path(f'{stem}.stderr')
    trace = Path(f'{stem}.jsonl') if args.trace else None
    cmd = spec['cmd']
    if spec['peer'] == 'ours':  # its log: a line per scan done, to see where the time went
        cmd = [*cmd, '--log', f'{stem}.serve.log']
    cancel_dir = None
    if spec['peer'] == 'basedpyright':  # as its editor extension starts it
        cancel_dir = Path(tempfile.gettempdir(), 'python-languageserver-cancellation',
                          f'bench-{os.getpid()}-{stem.name}')
        cmd = [*cmd, f'--cancellationReceive=file:{cancel_dir.name}']
    sess = CSampledSession(spec['name'], cmd, spec['env'], spec['settings'], log, trace, cancel_dir)
    out: dict[str, Any] = {'fault': None}
    spy_proc = None
    try:
        await sess.Start()
        origin = time.perf_counter()
        status, _, _ = await sess.Request('initialize', lsp.InitializeParams(
            capabilities=client_capabilities('visual-studio-code'),
            process_id=os.getpid(), root_uri=tree.as_uri(),
            workspace_folders=[lsp.WorkspaceFolder(uri=tree.as_uri(), name='tree')],
            initialization_options=spec.get('init')), args.start_timeout)
        if status not in ('ok', 'malformed'):
            out['fault'] = f'initialize: {status}'
            return out
        out['initialize'] = status
        if args.profile and spec['peer'] == 'ours':
            spy = kVenv / 'bin' / 'py-spy'
            if not spy.exists():
                raise RuntimeError('--profile needs py-spy in build/bench-lsp-venv')
            # attached once it answers (./run has exec'd the server by then), sampled from
            # outside, native frames too (the coordinator's C++, the scanners); ends with it
            spy_proc = await asyncio.create_subprocess_exec(
                str(spy), 'record', '--native', '-r', '50', '--format', 'raw',
                '-o', f'{stem}.pyspy.txt', '-p', str(sess.fProc.pid),
                stdout=asyncio.subprocess.DEVNULL, stderr=asyncio.subprocess.DEVNULL)
        sess.fClient.protocol.fOrigin = origin
        # settings reach the server through its workspace/configuration requests only: a
        # didChangeConfiguration on top makes a pulling server read them (and its tree) again
        sess.Notify('initialized', lsp.InitializedParams())
        opened: set[str] = set()
        grace = args.progress_grace if spec['progress'] else 0.0
        recs = await Workload(sess, files[:1] if warm else files, args.rate,
                              args.request_timeout, opened, origin, 1)
        out['analysis'] = await WaitAnalysis(sess, origin, args.analysis_timeout, grace) \
            if spec['progress'] else 'n/a'
        if not warm and (not isinstance(out['analysis'], str)
                         or out['analysis'] == 'n/a' or out['analysis'].startswith('none')):
            recs += await Workload(sess, files, args.rate, args.request_timeout, opened,
                                   origin, 2)
        out['records'] = recs
        out['first'], out['first after open'] = FirstAnswer(recs)
    except Exception as exc:  # noqa: BLE001 - a peer's failure is its row's, not the run's
        out['fault'] = f'{type(exc).__name__}: {exc}'.splitlines()[0]
    finally:
        if sess.fProc is not None:
            if sess.fProc.returncode is not None and not out['fault']:
                out['fault'] = f'exited ({sess.fProc.returncode}): ' + LastError(log)
            out['ended'], out['exit s'] = await sess.Stop()
            out['peak'] = sess.Peak()
        if spy_proc is not None:  # it writes its samples once the server has ended
            try:
                await asyncio.wait_for(spy_proc.wait(), 30)
            except TimeoutError:
                spy_proc.kill()
    return out
