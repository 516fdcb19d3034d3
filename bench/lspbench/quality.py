"""Quality mode (``./run bench lsp --quality``): how often each server's answers are right.

Every server, one at a time, on the same copied tree; once its analysis is complete
(servers without progress: after ``--settle`` seconds) it is asked:

- definition and hover at sites of ``sites.kCategories`` (truth: ``ast``, never a server);
  right = a location in the def's file on the def's line (or its decorators', or for an
  attribute one of its assignments); hover useful = it names a signature or a type, or
  carries the docstring's first line;
- references with the declaration for defs whose every use ``ast`` lists: recall and
  precision by (file, line, column);
- diagnostics: seconds from ``didOpen`` to the first diagnostic of a file with a syntax
  error and of one with an unresolved import (pushed; pulled where only pulling works);
- capabilities: which of ``kCapabilities`` its ``initialize`` result (or a dynamic
  registration) offers.
"""
from __future__ import annotations

import asyncio
import os
import re
import time
from pathlib import Path
from typing import Any

from lsprotocol import types as lsp
from pysource_devkit.lspclient import CSession
from pytest_lsp import client_capabilities

from . import sites as S
from .workload import Locations, WaitAnalysis

kCapabilities = {
    'hover': 'hoverProvider', 'definition': 'definitionProvider',
    'declaration': 'declarationProvider', 'typeDefinition': 'typeDefinitionProvider',
    'implementation': 'implementationProvider', 'references': 'referencesProvider',
    'documentHighlight': 'documentHighlightProvider',
    'documentSymbol': 'documentSymbolProvider', 'workspaceSymbol': 'workspaceSymbolProvider',
    'completion': 'completionProvider', 'completionResolve': 'completionProvider.resolveProvider',
    'signatureHelp': 'signatureHelpProvider', 'rename': 'renameProvider',
    'prepareRename': 'renameProvider.prepareProvider', 'codeAction': 'codeActionProvider',
    'formatting': 'documentFormattingProvider', 'foldingRange': 'foldingRangeProvider',
    'selectionRange': 'selectionRangeProvider', 'semanticTokens': 'semanticTokensProvider',
    'inlayHint': 'inlayHintProvider', 'callHierarchy': 'callHierarchyProvider',
    'diagnostic/publish': 'diagnosticProvider'}
kRegistered = {'textDocument/hover': 'hover', 'textDocument/definition': 'definition',
               'textDocument/declaration': 'declaration',
               'textDocument/typeDefinition': 'typeDefinition',
               'textDocument/implementation': 'implementation',
               'textDocument/references': 'references',
               'textDocument/documentHighlight': 'documentHighlight',
               'textDocument/documentSymbol': 'documentSymbol', 'workspace/symbol': 'workspaceSymbol',
               'textDocument/completion': 'completion', 'textDocument/signatureHelp': 'signatureHelp',
               'textDocument/rename': 'rename', 'textDocument/codeAction': 'codeAction',
               'textDocument/formatting': 'formatting', 'textDocument/foldingRange': 'foldingRange',
               'textDocument/selectionRange': 'selectionRange',
               'textDocument/semanticTokens': 'semanticTokens',
               'textDocument/inlayHint': 'inlayHint',
               'textDocument/prepareCallHierarchy': 'callHierarchy',
               'textDocument/diagnostic': 'diagnostic/publish'}
kBadFiles = {'syntax': ('zz_bench_syntax_error.py', 'def broken(:\n    return 1\n'),
             'unresolved import': ('zz_bench_unresolved.py',
                                   'import zz_no_such_module_anywhere\n\nprint(1)\n')}


class CQualitySession(CSession):
    """A session that keeps the diagnostics pushed and the capabilities registered."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.fDiagnostics: list[tuple[float, str, list]] = []
        self.fRegistered: set[str] = set()
        proto = self.fClient.protocol
        structure = proto.structure_message

        def Structure(data):   # before pygls types them: the raw JSON
            if data.get('method') == 'textDocument/publishDiagnostics':
                p = data.get('params') or {}
                self.fDiagnostics.append((time.perf_counter(), p.get('uri', ''),
                                          p.get('diagnostics') or []))
            elif data.get('method') == 'client/registerCapability':
                for r in (data.get('params') or {}).get('registrations') or []:
                    self.fRegistered.add(r.get('method', ''))
            return structure(data)

        proto.structure_message = Structure


def Offered(caps: dict, registered: set[str], pushed: bool) -> set[str]:
    out = set()
    for name, path in kCapabilities.items():
        node: Any = caps
        for part in path.split('.'):
            node = node.get(part) if isinstance(node, dict) else None
        if node not in (None, False):
            out.add(name)
    out |= {kRegistered[m] for m in registered if m in kRegistered}
    if pushed:
        out.add('diagnostic/publish')
    return out


def HoverText(result: Any) -> str:
    if not isinstance(result, dict):
        return ''
    c = result.get('contents')
    parts = c if isinstance(c, list) else [c]
    return '\n'.join(p if isinstance(p, str) else (p or {}).get('value', '') for p in parts)


def Useful(text: str, doc_first: str) -> bool:
    """A signature (``def`` / ``class`` / parameters / ``->`` / ``name: type``) or the
    docstring's first line."""
    if not text.strip():
        return False
    if re.search(r'\b(def|class) \w|\w\(.*\)|->|\w: \w', text):
        return True
    return bool(doc_first) and doc_first in text


def DocFirst(index: dict, site: dict) -> str:
    f = index.get(site['target'])
    if f is None:
        return ''
    want = set(site['target_lines'])
    import ast
    for node in ast.walk(f.tree):
        if isinstance(node, (*S.kFunc, ast.ClassDef)) and node.lineno - 1 in want:
            doc = ast.get_docstring(node) or ''
            return doc.strip().splitlines()[0].strip() if doc.strip() else ''
    return ''


async def Ask(sess, method, params, timeout):
    status, result, took = await sess.Request(method, params, timeout)
    return (result if status in ('ok', 'malformed') else None), status, took


async def Diagnostics(sess: CQualitySession, tree: Path, caps: dict, timeout: float) -> dict:
    out = {}
    for what, (name, text) in kBadFiles.items():
        path = tree / name
        uri = path.as_uri()
        start = time.perf_counter()
        sess.Notify('textDocument/didOpen', lsp.DidOpenTextDocumentParams(lsp.TextDocumentItem(
            uri=uri, language_id='python', version=1, text=text)))
        got = None
        while time.perf_counter() - start < timeout and got is None:
            for t, u, diags in sess.fDiagnostics:
                if t >= start and S.SamePath(u, path) and any(
                        d.get('range', {}).get('start', {}).get('line', 99) <= 1 for d in diags):
                    got = ('push', t - start)
                    break
            await asyncio.sleep(0.02)
        if got is None and caps.get('diagnosticProvider'):
            result, _, _ = await Ask(sess, 'textDocument/diagnostic',
                                             lsp.DocumentDiagnosticParams(
                                                 lsp.TextDocumentIdentifier(uri)), timeout)
            items = (result or {}).get('items') or []
            if any(d.get('range', {}).get('start', {}).get('line', 99) <= 1 for d in items):
                got = ('pull', time.perf_counter() - start)
        out[what] = got
        sess.Notify('textDocument/didClose', lsp.DidCloseTextDocumentParams(
            lsp.TextDocumentIdentifier(uri)))
    return out


async def RunQuality(spec: dict, tree: Path, index: dict, defsites: list[dict],
                     refs: list[dict], args, stem: Path) -> dict:
    sess = CQualitySession(spec['name'], spec['cmd'], spec['env'], spec['settings'],
                           Path(f'{stem}.stderr'))
    out: dict[str, Any] = {'fault': None, 'sites': [], 'refs': [], 'diagnostics': {}}
    try:
        await sess.Start()
        origin = time.perf_counter()
        result, status, _ = await Ask(sess, 'initialize', lsp.InitializeParams(
            capabilities=client_capabilities('visual-studio-code'), process_id=os.getpid(),
            root_uri=tree.as_uri(),
            workspace_folders=[lsp.WorkspaceFolder(uri=tree.as_uri(), name='tree')]),
            args.start_timeout)
        if result is None:
            out['fault'] = f'initialize: {status}'
            return out
        caps = result.get('capabilities') or {}
        sess.Notify('initialized', lsp.InitializedParams())
        grace = args.progress_grace if spec['progress'] else args.settle
        out['analysis'] = await WaitAnalysis(sess, origin, args.analysis_timeout, grace)
        out['diagnostics'] = await Diagnostics(sess, tree, caps, args.request_timeout)
        by_file: dict[Path, list[dict]] = {}
        for s in defsites:
            by_file.setdefault(s['file'], []).append(s)
        for path, these in by_file.items():
            doc = lsp.TextDocumentIdentifier(path.as_uri())
            Open(sess, path)
            for s in these:
                pos = lsp.Position(line=s['line'], character=s['col'])
                res, status, _ = await Ask(sess, 'textDocument/definition',
                                           lsp.DefinitionParams(doc, pos), args.request_timeout)
                locs = Locations(res)
                right = any(S.SamePath(u, s['target']) and line in s['target_lines']
                            for u, line in locs)
                hov, _, _ = await Ask(sess, 'textDocument/hover', lsp.HoverParams(doc, pos),
                                      args.request_timeout)
                text = HoverText(hov)
                out['sites'].append({'kind': s['kind'], 'right': right, 'status': status,
                                     'answer': locs[:2],
                                     'hover': Useful(text, DocFirst(index, s)),
                                     'hover_text': ' '.join(text.split())[:100],
                                     'site': f"{s['file'].relative_to(tree)}:{s['line'] + 1}"
                                             f":{s['col'] + 1} {s['name']}",
                                     'want': f"{s['target'].relative_to(tree)}:"
                                             f"{min(s['target_lines']) + 1}"})
            sess.Notify('textDocument/didClose', lsp.DidCloseTextDocumentParams(doc))
        for r in refs:
            path, line, col = r['decl']
            Open(sess, path)
            res, status, _ = await Ask(sess, 'textDocument/references', lsp.ReferenceParams(
                text_document=lsp.TextDocumentIdentifier(path.as_uri()),
                position=lsp.Position(line=line, character=col),
                context=lsp.ReferenceContext(include_declaration=True)), args.request_timeout)
            sess.Notify('textDocument/didClose', lsp.DidCloseTextDocumentParams(
                lsp.TextDocumentIdentifier(path.as_uri())))
            got = set()
            for it in res if isinstance(res, list) else []:
                rng = it.get('range') or {}
                st = rng.get('start') or {}
                got.add((S.Normal(it.get('uri', '')), st.get('line'), st.get('character')))
            want = {(str(p.resolve()), ln, c) for p, ln, c in [r['decl'], *r['uses']]}
            out['refs'].append({'name': r['name'], 'kind': r['kind'], 'status': status,
                                'want': len(want), 'got': len(got), 'hit': len(got & want),
                                'missed': sorted(want - got)[:3], 'extra': sorted(got - want)[:3]})
        out['capabilities'] = sorted(Offered(caps, sess.fRegistered,
                                             any(d for _, _, d in sess.fDiagnostics)))
    except Exception as exc:  # noqa: BLE001 - a peer's failure is its column's, not the run's
        out['fault'] = f'{type(exc).__name__}: {exc}'.splitlines()[0]
    finally:
        if sess.fProc is not None:
            await sess.Stop()
    return out


def Open(sess, path: Path) -> None:
    sess.Notify('textDocument/didOpen', lsp.DidOpenTextDocumentParams(lsp.TextDocumentItem(
        uri=path.as_uri(), language_id='python', version=1,
        text=path.read_text(encoding='utf-8'))))


def Rows(results: dict[str, dict], names: list[str]) -> list[tuple[str, list[str]]]:
    rows = []

    def Cell(r, pick):
        if r.get('fault') and not r.get('sites'):
            return 'fault'
        got = [x for x in r['sites'] if pick(x)]
        if not got:
            return '-'
        right = sum(x['right'] for x in got)
        return f'{right / len(got):.0%} ({right}/{len(got)})'

    for kind in S.kCategories:
        if any(x['kind'] == kind for r in results.values() for x in r.get('sites', [])):
            rows.append((f'definition: {kind}',
                         [Cell(results[n], lambda x, k=kind: x['kind'] == k) for n in names]))
    rows.append(('definition: all sites', [Cell(results[n], lambda x: True) for n in names]))
    cells = []
    for n in names:
        s = results[n].get('sites', [])
        cells.append(f'{sum(x["hover"] for x in s) / len(s):.0%}' if s else '-')
    rows.append(('hover useful', cells))
    for label, num, den in (('references recall', 'hit', 'want'),
                            ('references precision', 'hit', 'got')):
        cells = []
        for n in names:
            rs = results[n].get('refs', [])
            d = sum(x[den] for x in rs)
            cells.append(f'{sum(x[num] for x in rs) / d:.2f}' if d else '-')
        rows.append((label, cells))
    for what in kBadFiles:
        cells = []
        for n in names:
            got = results[n].get('diagnostics', {}).get(what)
            cells.append(f'{got[1]:.2f} s{" (pull)" if got[0] == "pull" else ""}' if got
                         else 'none')
        rows.append((f'diagnostic: {what}', cells))
    rows.append((f'capabilities of {len(kCapabilities)}',
                 [str(len(results[n].get('capabilities', []))) for n in names]))
    rows.append(('analysis s', [(f'{a:.1f}' if isinstance(a := results[n].get('analysis'), float)
                                 else str(a or '-'))[:24] for n in names]))
    rows.append(('fault', [str(results[n].get('fault') or '')[:40] for n in names]))
    return rows
