"""``./run bench scan --vs-checkers``: our index of a tree side by side with
the time two type checkers take to check it.

    ./run bench scan --vs-checkers [--tree DIR] [--repeat N] [--touched N]
                     [--baseline CHECKOUT] [--workers N] [--markdown FILE]

The tree (default: the standard library without its top-level ``test/``,
``idlelib/``, ``tkinter/`` and ``site-packages/``) is copied to a temporary
directory.  Each repetition runs, one after the other, each a process of its own:

  full index        ``./run scan`` into a new database (imports followed into
                    the standard library, as a user's scan does)
  unchanged         the same command again: every file is up to date
  touched, again    N files (default 3) get a new top-level def; the command
                    again (their scans and their dependents' secondary ones);
                    the files are then put back as they were
  baseline          with --baseline: the full index by another checkout of the
                    project (its own ``run``), for a before/after in one run
  workers           with --workers N: the full index with ``--workers N``
  ty check          of the same copy
  pyrefly check     of the same copy

The checkers are installed from PyPI into a virtual environment of the
benchmark's own (``build/bench-checkers-venv``), never into the project's; their
versions are printed.  Wall time and peak resident memory come from ``wait4``
(a checker's threads are one process); the processor time is user + system.
Medians of the repetitions, with their ranges.  Not a test: the machine may be
shared, so compare the figures of one run with each other, not across runs.
"""
from __future__ import annotations

import json
import os
import shutil
import statistics
import subprocess
import sys
import sysconfig
import tempfile
import time
from pathlib import Path

from pysource_devkit.projectenv import SCAN
from rich.console import Console
from rich.table import Table

ROOT = Path(__file__).resolve().parents[1]
kVenv = ROOT / 'build' / 'bench-checkers-venv'
kCheckers = ('ty', 'pyrefly')
kLeftOut = ('test', 'idlelib', 'tkinter', 'site-packages')


def InstallCheckers() -> dict[str, str]:
    """The checkers' versions (installing them first when missing)."""
    py = kVenv / 'bin' / 'python'
    if not py.exists():
        subprocess.run([shutil.which('python3.11') or sys.executable, '-m', 'venv', str(kVenv)],
                       check=True, capture_output=True)
    missing = [c for c in kCheckers if not (kVenv / 'bin' / c).exists()]
    if missing:
        r = subprocess.run([str(py), '-m', 'pip', '-q', '--disable-pip-version-check', 'install',
                            *missing], capture_output=True, text=True, check=False)
        if r.returncode:
            sys.exit('bench scan: could not install ' + ', '.join(missing) + ': '
                     + (r.stderr.strip().splitlines() or ['?'])[-1])
    versions = {}
    for c in kCheckers:
        out = subprocess.run([str(kVenv / 'bin' / c), '--version'], capture_output=True,
                             text=True, check=False).stdout.strip()
        versions[c] = out or 'unknown'
    return versions


def CopyStdlib(src: Path, dst: Path) -> None:
    def LeftOut(directory: str, names: list[str]) -> set[str]:
        out = {n for n in names if n == '__pycache__' or n.endswith('.pyc')}
        if Path(directory) == src:
            out |= {n for n in names if n in kLeftOut}
        return out
    shutil.copytree(src, dst, symlinks=True, ignore=LeftOut)


def Run(cmd: list[str], cwd: Path | None = None) -> tuple[float, float, float, int]:
    """(wall seconds, processor seconds, peak RSS in MB, exit status) of ``cmd``."""
    started = time.perf_counter()
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=cwd)
    _pid, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - started
    return (wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024,
            os.waitstatus_to_exitcode(status))


def Scan(tree: Path, db: Path, *extra: str, command: list[str] | None = None
         ) -> tuple[tuple[float, float, float], dict]:
    out = db.with_suffix('.json')
    cmd = [*(command or SCAN), str(tree), '--db', str(db), '--quiet', '--json', str(out), *extra]
    wall, cpu, rss, code = Run(cmd)
    if code != 0:
        sys.exit(f'bench scan: {" ".join(cmd[:3])} ... failed with status {code}')
    with open(out) as f:
        return (wall, cpu, rss), json.load(f)


def NewDatabase(work: Path, name: str) -> Path:
    for old in work.glob(name + '*'):
        old.unlink()
    return work / name


def Scanned(summary: dict) -> int:
    return summary['files']['scanned'] + summary['imported_modules']['scanned']


def OneRepetition(tree: Path, work: Path, touch: list[Path], baseline: Path | None,
                  workers: str | None) -> dict[str, tuple[float, float, float] | int]:
    figures: dict[str, tuple[float, float, float] | int] = {}
    db = NewDatabase(work, 'ours.sqlite')
    figures['full index'], full = Scan(tree, db)
    figures['files indexed'] = Scanned(full)
    figures['unchanged'], again = Scan(tree, db)
    if Scanned(again):
        sys.exit(f'bench scan: the unchanged run scanned {Scanned(again)} files again')
    originals = [p.read_text(encoding='utf-8') for p in touch]
    try:
        for p in touch:
            with open(p, 'a', encoding='utf-8') as f:
                f.write('\n\ndef _bench_touched():\n    return 1\n')
        figures[f'{len(touch)} touched, complete again'], touched = Scan(tree, db)
        figures['touched: files scanned'] = Scanned(touched)
    finally:
        for p, text in zip(touch, originals):
            p.write_text(text, encoding='utf-8')
    if baseline is not None:
        figures['baseline: full index'], _summary = Scan(
            tree, NewDatabase(work, 'baseline.sqlite'),
            command=[str(baseline / 'run'), 'scan'])
    if workers is not None:
        figures[f'full index, --workers {workers}'], _summary = Scan(
            tree, NewDatabase(work, 'workers.sqlite'), '--workers', workers)
    for c in kCheckers:
        wall, cpu, rss, code = Run([str(kVenv / 'bin' / c), 'check', str(tree)], cwd=work)
        if code not in (0, 1):   # 1: it found something to report
            sys.exit(f'bench scan: {c} check failed with status {code}')
        figures[f'{c} check'] = (wall, cpu, rss)
    return figures


def Median(runs: list[dict], name: str, i: int) -> tuple[float, float, float]:
    values = [r[name][i] for r in runs]
    return statistics.median(values), min(values), max(values)


def Report(runs: list[dict], header: list[str], markdown: str | None) -> None:
    timed = [n for n, v in runs[0].items() if isinstance(v, tuple)]
    counts = [n for n, v in runs[0].items() if not isinstance(v, tuple)]
    full = statistics.median(r['full index'][0] for r in runs)
    rows = []
    for name in timed:
        wall, lo, hi = Median(runs, name, 0)
        cpu = Median(runs, name, 1)[0]
        rss = Median(runs, name, 2)[0]
        # (three digits under a second, a share to two places: the unchanged run's
        # goal is a share of 2%, a hair's breadth from what one decimal shows)
        digits = 3 if wall < 1 else 2
        rows.append((name, f'{wall:.{digits}f} s', f'{lo:.{digits}f} to {hi:.{digits}f}',
                     f'{cpu:.{digits}f} s', f'{rss:.0f} MB', f'{100 * wall / full:.2f}%'))
    n = len(runs)
    table = Table(title=f'medians of {n}' if n > 1 else 'one run: not a median')
    for col in ('', 'wall', f'range (of {n})', 'processor', 'peak RSS', 'of our full index'):
        table.add_column(col, justify='left' if not col else 'right')
    for row in rows:
        table.add_row(*row)
    console = Console()
    for line in header:
        console.print(line, highlight=False)
    console.print(table)
    for name in counts:
        console.print(f'{name}: {statistics.median(r[name] for r in runs):,.0f}', highlight=False)
    ratios = {c: statistics.median(r['full index'][0] / r[f'{c} check'][0] for r in runs)
              for c in kCheckers}
    lines = [f'our full index / {c} check, wall time (median of the ratios): {v:.2f}'
             for c, v in ratios.items()]
    if 'baseline: full index' in runs[0]:
        ratios['baseline'] = statistics.median(r['full index'][0] / r['baseline: full index'][0]
                                               for r in runs)
        lines.append(f'our full index / baseline full index, wall time: {ratios["baseline"]:.2f}')
    for line in lines:
        console.print(line, highlight=False)
    if markdown:
        with open(markdown, 'w', encoding='utf-8') as f:
            f.write('\n'.join(header) + '\n\n')
            f.write('| | wall | range | processor | peak RSS | of our full index |\n')
            f.write('|---|---|---|---|---|---|\n')
            for row in rows:
                f.write('| ' + ' | '.join(row) + ' |\n')
            f.write('\n' + '\n'.join(f'{name}: {statistics.median(r[name] for r in runs):,.0f}'
                                     for name in counts) + '\n')
            f.write('\n'.join(lines) + '\n')


def Load() -> str:
    return ', '.join(f'{x:.2f}' for x in os.getloadavg())


def Main(args) -> int:
    versions = InstallCheckers()
    default = Path(sysconfig.get_paths()['stdlib']).resolve()
    src = Path(args.tree).resolve() if args.tree else default
    baseline = Path(args.baseline).resolve() if args.baseline else None
    if baseline is not None and not (baseline / 'run').is_file():
        sys.exit(f'bench scan: no ./run in {baseline}')
    with tempfile.TemporaryDirectory(prefix='bench-scanvs-') as tmp:
        work = Path(tmp)
        tree = work / 'tree'
        if src == default:
            CopyStdlib(src, tree)
        else:
            shutil.copytree(src, tree, symlinks=True,
                            ignore=shutil.ignore_patterns('__pycache__', '*.pyc'))
        py_files = sorted(tree.rglob('*.py'))
        touch = [p for p in py_files if p.stat().st_size > 2000][:: max(1, len(py_files) // 7)]
        touch = touch[:args.touched]
        commit = subprocess.run(['git', 'rev-parse', '--short', 'HEAD'], cwd=ROOT,
                                capture_output=True, text=True, check=False).stdout.strip()
        header = [f'tree: copy of {src}' + (' without ' + ', '.join(f'{d}/' for d in kLeftOut)
                                            if src == default else '')
                  + f' ({len(py_files):,} .py files); {args.repeat} repetition(s)',
                  f'ours: {commit}' + (f'; baseline: {baseline}' if baseline else ''),
                  'checkers: ' + ', '.join(versions.values()),
                  'touched: ' + ', '.join(str(p.relative_to(tree)) for p in touch),
                  f'load average before: {Load()} ({os.cpu_count()} CPUs)']
        print('\n'.join(header), flush=True)
        runs = []
        for i in range(args.repeat):
            runs.append(OneRepetition(tree, work, touch, baseline, args.workers))
            r = runs[-1]
            print(f'  repetition {i + 1}: ours {r["full index"][0]:.1f} s, '
                  + ', '.join(f'{c} {r[c + " check"][0]:.1f} s' for c in kCheckers)
                  + f' (load {Load()})', flush=True)
    header.append(f'load average after: {Load()}')
    Report(runs, header, args.markdown)
    return 0
