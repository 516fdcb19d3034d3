"""The language server side by side with the Python language servers users run.

    ./run bench lsp [--tree DIR] [--servers ours,jedi-ls,pylsp,basedpyright]
                    [--files M] [--sites K] [--repeat N] [--json FILE]
    ./run bench lsp --quality [--tree DIR ...] [--per-kind K] [--refs N] [--misses]

A thin entry: how it works is told in ``bench/lspbench/__init__.py``.
"""
from __future__ import annotations

import argparse
import asyncio
import contextlib
import json
import logging
import os
import shutil
import sys
import sysconfig
import tempfile
import time
from pathlib import Path

from lspbench import sites as qsites
from lspbench.first import FirstAnswers, PrintFirst
from lspbench.peers import InstallPeers, Specs
from lspbench.quality import Rows as QualityRows
from lspbench.quality import RunQuality, kBadFiles
from lspbench.report import Figures, Report, console
from lspbench.workload import CNormaliser, CopyTree, RunServer, Sample
from pysource_devkit.lspclient import KillSession, kLive
from rich.table import Table

ROOT = Path(__file__).resolve().parent.parent


async def Repetition(specs, tree, files, args, logdir, rep) -> dict[str, tuple[dict, dict]]:
    out = {}
    for spec in specs:
        if spec.get('failed'):
            out[spec['name']] = ({'fault': spec['failed']}, {'fault': spec['failed']})
            continue
        console.print(f'[dim]{time.strftime("%H:%M:%S")} {spec["name"]}: cold[/]')
        cold = await RunServer(spec, tree, files, args, False,
                               logdir / f'{spec["name"]}.{rep + 1}.cold')
        console.print(f'[dim]{time.strftime("%H:%M:%S")} {spec["name"]}: warm[/]')
        warm = await RunServer(spec, tree, files, args, True,
                               logdir / f'{spec["name"]}.{rep + 1}.warm')
        out[spec['name']] = (cold, warm)
    return out


kQualityServers = 'ours,jedi-ls,pylsp,basedpyright,ty,pyrefly,zuban'


def Quality(args) -> int:
    """Every server on each tree in turn; one table per tree, every server a column."""
    logging.getLogger('pygls').setLevel(logging.ERROR)
    servers = args.servers if args.servers != parser_default() else kQualityServers
    names = [n.strip() for n in servers.split(',') if n.strip()]
    # a tree: (its name, [(directory, where it goes in the copy)]); a package keeps its name
    trees = [(Path(t).name, [(Path(t).resolve(), Path(t).name)]) for t in args.tree or []]
    if args.stdlib_packages:
        stdlib = Path(sysconfig.get_paths()['stdlib'])
        trees.append((f'stdlib {args.stdlib_packages}',
                      [(stdlib / p, p) for p in args.stdlib_packages.split(',')]))
    for _, parts in trees:
        for t, _ in parts:
            if not t.is_dir():
                console.print(f'bench lsp: {t} is not a directory')
                return 2
    if not trees:
        console.print('bench lsp: --quality needs --tree DIR or --stdlib-packages A,B')
        return 2
    versions, failures = InstallPeers(set(names))
    md = []
    load = [os.getloadavg()]
    with contextlib.ExitStack() as stack:
        prepared = []   # every tree copied first: then each server runs on all in turn
        for original, parts in trees:
            tmp = Path(stack.enter_context(tempfile.TemporaryDirectory(prefix='bench-lsp-q-')))
            tree = tmp / 'tree'
            count = CopyTree(parts, tree)
            index = qsites.Index(tree)
            defsites = qsites.Sample(qsites.DefinitionSites(tree, index), args.per_kind,
                                     args.seed)
            refs = qsites.ReferenceTargets(tree, index, args.refs, args.seed)
            for name, text in kBadFiles.values():
                (tree / name).write_text(text)
            console.print(f'tree {original}: {count} files, {len(defsites)} definition sites, '
                          f'{len(refs)} defs for references')
            # basedpyright: open files only; every tree its own databases and caches
            specs = [s for s in Specs(names, tmp, args.node_heap_mb)
                     if not s['name'].endswith('-ws')]
            for spec in specs:   # ours started afresh, never forked from a warm factory
                if spec['peer'] == 'ours':   # that imported the code of some earlier time
                    spec['env'] = dict(spec['env'], PYSOURCE_SERVE_FACTORY='0')
            if args.ours_before:   # ours from another copy of the Python code, first
                specs.insert(0, OursFrom(Path(args.ours_before), tmp))
            prepared.append((original, specs, tree, count, index, defsites, refs, {}))
        for i in range(len(prepared[0][1])):
            for original, specs, tree, count, index, defsites, refs, results in prepared:
                spec = specs[i]
                tmp = tree.parent
                if spec['peer'] in failures:
                    results[spec['name']] = {'fault': failures[spec['peer']]}
                    continue
                console.print(f'[dim]{time.strftime("%H:%M:%S")} {spec["name"]} on '
                              f'{original}[/]')
                results[spec['name']] = r = asyncio.run(RunQuality(
                    spec, tree, index, defsites, refs, args, tmp / spec['name']))
                if args.misses_for and spec['name'] in args.misses_for.split(','):
                    PrintMisses(r)
            load.append(os.getloadavg())
    cols = [s['name'] for s in prepared[0][1]]
    for original, _, tree, count, index, defsites, refs, results in prepared:
        rows = QualityRows(results, cols)
        title = (f'bench lsp --quality: {original} ({count} files), '
                 f'{time.strftime("%Y-%m-%d")}')
        table = Table(title=title)
        table.add_column('figure')
        for c in cols:
            table.add_column(c)
        for key, cells in rows:
            table.add_row(key, *cells)
        console.print(table)
        md += [f'{title}', '', '| figure | ' + ' | '.join(cols) + ' |',
               '|---' * (len(cols) + 1) + '|']
        md += ['| ' + ' | '.join([key, *cells]) + ' |' for key, cells in rows] + ['']
        if args.json:
            Path(args.json).with_suffix(f'.{original.split()[0]}.json').write_text(json.dumps(
                results, indent=1, default=str))
    console.print('versions: ' + ', '.join(f'{k} {v}' for k, v in versions.items()))
    console.print('load average: ' + ' / '.join(' '.join(f'{x:.2f}' for x in la) for la in load))
    if args.markdown:
        Path(args.markdown).write_text('\n'.join(md) + '\n')
    return 0


def OursFrom(code: Path, tmp: Path) -> dict:
    """Our server as the Python code of ``code`` (its ``standin``, ``cli`` and ``lsp``; a
    checkout's, or ``git archive REV standin cli lsp``) makes it, with this build's
    compiled modules: the column ``ours-before``."""
    from pysource_devkit import projectenv
    path = [str(code / d) for d in ('standin', 'cli', 'lsp')] + \
        [str(ROOT / 'devkit'), projectenv.EXT_DIR]
    return {'name': 'ours-before', 'peer': 'ours', 'progress': True, 'settings': {},
            'env': dict(os.environ, PYTHONPATH=os.pathsep.join(path)),
            'cmd': [sys.executable, '-O', '-P', '-m', 'pysource_lsp', '--db',
                    str(tmp / 'ours-before.db')]}


def PrintMisses(r: dict) -> None:
    for x in r.get('sites', []):
        if not x['right']:
            console.print(f"  miss {x['kind']}: {x['site']} want {x['want']} got {x['answer']}",
                          markup=False, highlight=False)
    for x in r.get('sites', []):
        if not x['hover']:
            console.print(f"  hover {x['kind']}: {x['site']}: {x['hover_text']!r}",
                          markup=False, highlight=False)
    for x in r.get('refs', []):
        if x['hit'] < x['want'] or x['hit'] < x['got']:
            console.print(f"  refs {x['name']}: {x['hit']}/{x['want']} right of {x['got']}; "
                          f"missed {x['missed']} extra {x['extra']}", markup=False,
                          highlight=False)


def parser_default() -> str:
    return 'ours,jedi-ls,pylsp,basedpyright'


def Main() -> int:
    parser = argparse.ArgumentParser(prog='./run bench lsp')
    parser.add_argument('--tree', action='append',
                        help='tree to copy (default: the stdlib and site-packages)')
    parser.add_argument('--stdlib-only', action='store_true',
                        help='the standard library without any site-packages as the tree')
    parser.add_argument('--servers', default=parser_default())
    parser.add_argument('--files', type=int, default=10)
    parser.add_argument('--sites', type=int, default=5)
    parser.add_argument('--repeat', type=int, default=3)
    parser.add_argument('--json')
    parser.add_argument('--markdown', help='write the table as Markdown to this file')
    parser.add_argument('--seed', type=int, default=20)
    parser.add_argument('--rate', type=float, default=20.0, help='requests per second')
    parser.add_argument('--request-timeout', type=float, default=30.0)
    parser.add_argument('--start-timeout', type=float, default=120.0)
    parser.add_argument('--analysis-timeout', type=float, default=600.0)
    parser.add_argument('--progress-grace', type=float, default=120.0,
                        help='seconds a progress server may take to announce its analysis')
    parser.add_argument('--node-heap-mb', type=int, default=12288,
                        help="basedpyright's Node heap limit (0: Node's default)")
    parser.add_argument('--profile', action='store_true',
                        help="sample ours with py-spy into build/bench-lsp-logs/ours.N.*.pyspy.txt")
    parser.add_argument('--first', type=int, metavar='N',
                        help='only the first answer of ours from its process start, N starts each')
    parser.add_argument('--ours-args', action='append', metavar='ARGS',
                        help="with --first: more arguments of ./run serve; given more than "
                        "once, each a row group of its own, alternated")
    parser.add_argument('--trace', action='store_true',
                        help='log every message to build/bench-lsp-logs/SERVER.N.{cold,warm}.jsonl')
    parser.add_argument('--quality', action='store_true',
                        help='right answers by category, references, diagnostics, capabilities')
    parser.add_argument('--stdlib-packages', metavar='A,B',
                        help='--quality: a tree of these standard-library packages')
    parser.add_argument('--per-kind', type=int, default=25,
                        help='--quality: definition sites asked per category and tree')
    parser.add_argument('--refs', type=int, default=20,
                        help='--quality: defs whose references are asked, per tree')
    parser.add_argument('--ours-before', metavar='DIR',
                        help='--quality: also ours as the Python code in DIR makes it '
                             '(standin/, cli/, lsp/), as the column ours-before')
    parser.add_argument('--settle', type=float, default=20.0,
                        help='--quality: seconds given to a server that reports no progress')
    parser.add_argument('--misses', nargs='?', const='ours', dest='misses_for',
                        help='--quality: print the sites these servers got wrong (default ours)')
    args = parser.parse_args()
    if args.quality:
        return Quality(args)
    # late answers to cancelled requests are expected here, not worth a line each
    logging.getLogger('pygls').setLevel(logging.ERROR)
    names = [n.strip() for n in args.servers.split(',') if n.strip()]
    if args.tree:
        originals = [(Path(t).resolve(), Path(t).name if len(args.tree) > 1 else '')
                     for t in args.tree]
    elif args.stdlib_only:
        originals = [(Path(sysconfig.get_paths()['stdlib']), '')]
    else:
        originals = [(Path(sysconfig.get_paths()['stdlib']), ''),
                     (Path(sysconfig.get_paths()['purelib']), 'venv-site-packages')]
    for p, _ in originals:
        if not p.is_dir():
            console.print(f'bench lsp: {p} is not a directory')
            return 2
    versions, failures = ({}, {}) if args.first else InstallPeers(set(names))
    with tempfile.TemporaryDirectory(prefix='bench-lsp-') as tmpname:
        tmp = Path(tmpname)
        tree = tmp / 'tree'
        count = CopyTree(originals, tree, ('site-packages',) if args.stdlib_only else ())
        files = Sample(tree, args.files, args.sites, args.seed)
        console.print(f'tree: {count} files copied to {tree}; {len(files)} files x '
                      f'{args.sites} sites sampled (seed {args.seed})')
        if not files:
            console.print('bench lsp: no file with enough name sites in the tree')
            return 2
        if args.first:
            console.print(f'{time.strftime("%H:%M:%S")} first answers, load {os.getloadavg()}')
            PrintFirst(asyncio.run(FirstAnswers(tree, files, tmp, args.first, args.ours_args)),
                       console)
            console.print(f'{time.strftime("%H:%M:%S")} load {os.getloadavg()}')
            return 0
        norm = CNormaliser(tree, originals)
        load = [os.getloadavg()]
        shutil.rmtree(ROOT / 'build' / 'bench-lsp-logs', ignore_errors=True)
        raw: dict[str, list[dict]] = {}
        extra: dict[str, list] = {}
        for rep in range(args.repeat):
            for spec_dir in tmp.glob('cache-*'):
                shutil.rmtree(spec_dir, ignore_errors=True)
            for db in tmp.glob('ours*.db*'):
                db.unlink()
            specs = Specs(names, tmp, args.node_heap_mb)
            for s in specs:
                if s['peer'] in failures:
                    s['failed'] = failures[s['peer']]
                elif s['peer'] != 'ours' and not Path(s['cmd'][0]).exists():
                    s['failed'] = f'not installed ({Path(s["cmd"][0]).name} missing)'
            console.print(f'[bold]repetition {rep + 1}/{args.repeat}[/]')
            result = asyncio.run(Repetition(specs, tree, files, args, tmp, rep))
            for name, (cold, warm) in result.items():
                fig = Figures(cold, warm, files, norm)
                raw.setdefault(name, []).append(fig)
                extra.setdefault(name, []).append(fig.pop('_definitions'))
            shutil.copytree(tmp, ROOT / 'build' / 'bench-lsp-logs', dirs_exist_ok=True,
                            ignore=shutil.ignore_patterns('tree', 'cache-*', '*.db*'))
        load.append(os.getloadavg())
    Report(raw, extra, files, versions, load, args, count, norm)
    return 0


if __name__ == '__main__':
    try:
        sys.exit(Main())
    except KeyboardInterrupt:
        console.print('bench lsp: interrupted; servers ended')
        sys.exit(130)
    finally:
        for sid in list(kLive):
            KillSession(sid)
