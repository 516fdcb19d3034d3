"""The main process's peak memory per file written: ./run scan of a tree of
copies of the standard library at two sizes, and the slope between them.

    ./run bench memslope [--copies 2,6] [--workers 0,default] [--dir DIR] [--code DIR] [--keep]

The tree is the interpreter's standard library without site-packages (about
1,800 .py files), copied under top-level names of its own (copy0/, copy1/,
...), a tree of its own for each size.  Each run scans into a new database;
the main process's peak resident memory is its ``VmHWM``, read from /proc
every 0.1 s until it exits (the scan command's process is the one started:
``./run`` becomes it).  Printed per worker setting: files written (the
database's at the end), wall time and peak at each size, and the slope (peak2
- peak1) / (files2 - files1) in KB per file.

--code DIR runs the sources of another checkout (DIR/standin, DIR/cli, ...:
e.g. an export of an older commit) with this checkout's built extensions, to
put two versions side by side.  --db-dir keeps the databases (one per run,
named after the run) for ``pysource_devkit.dbcompare``.
"""
from __future__ import annotations

import argparse
import json
import os
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]


def BuildTree(dest: Path, copies: int) -> None:
    src = Path(sysconfig.get_paths()['stdlib'])
    for i in range(copies):
        target = dest / f'copy{i}'
        if not target.exists():
            shutil.copytree(src, target, symlinks=True, ignore=shutil.ignore_patterns(
                'site-packages', '__pycache__', '*.pyc'))


def Command(code: Path | None) -> tuple[list[str], dict[str, str]]:
    env = dict(os.environ)
    if code is None:
        return [str(ROOT / 'run'), 'scan'], env
    ext = os.environ['PYSOURCE_EXT_DIR']
    env['PYTHONPATH'] = os.pathsep.join(
        [str(code / d) for d in ('standin', 'cli', 'lsp', 'devkit')] + [ext])
    return [sys.executable, '-P', '-m', 'pysource_cli.scan'], env


def PeakOf(pid: int) -> int:
    try:
        with open(f'/proc/{pid}/status') as f:
            for line in f:
                if line.startswith('VmHWM:'):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return 0


def RunScan(tree: Path, db: Path, workers: str, code: Path | None) -> tuple[float, int, int]:
    """(wall seconds, main process's peak bytes, files scanned) of one run."""
    for old in db.parent.glob(db.name + '*'):
        old.unlink()
    out = db.with_suffix('.json')
    cmd, env = Command(code)
    cmd += [str(tree), '--db', str(db), '--quiet', '--json', str(out)]
    if workers != 'default':
        cmd += ['--workers', workers]
    started = time.perf_counter()
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, env=env)
    peak = 0
    while proc.poll() is None:
        peak = max(peak, PeakOf(proc.pid))
        time.sleep(0.1)
    wall = time.perf_counter() - started
    if proc.returncode != 0:
        sys.exit(f'bench memslope: the scan failed with status {proc.returncode}')
    with open(out) as f:
        summary = json.load(f)
    files = summary['database'].get('files') or summary['files']['scanned']
    return wall, peak, files


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--copies', default='2,6')
    parser.add_argument('--workers', default='0,default')
    parser.add_argument('--dir', type=Path)
    parser.add_argument('--code', type=Path)
    parser.add_argument('--db-dir', type=Path)
    parser.add_argument('--keep', action='store_true')
    args = parser.parse_args()
    small, large = (int(c) for c in args.copies.split(','))
    base = args.dir or Path(tempfile.mkdtemp(prefix='memslope-'))
    trees = {}
    for n in (small, large):
        trees[n] = base / f'tree{n}'
        BuildTree(trees[n], n)
    dbs = args.db_dir or base
    dbs.mkdir(parents=True, exist_ok=True)
    print(f'load average before: {os.getloadavg()[0]:.2f} {os.getloadavg()[1]:.2f}; '
          f'code: {args.code or ROOT}', flush=True)
    for workers in args.workers.split(','):
        rows = []
        for n in (small, large):
            wall, peak, files = RunScan(trees[n], dbs / f'w{workers}-c{n}.sqlite', workers, args.code)
            rows.append((files, peak))
            print(f'workers {workers}, {n} copies: {files:,} files, {wall:.1f} s, '
                  f'peak {peak / 2**20:.1f} MB', flush=True)
        (f1, p1), (f2, p2) = rows
        print(f'workers {workers}: slope {(p2 - p1) / max(1, f2 - f1) / 1024:.2f} KB/file', flush=True)
    print(f'load average after: {os.getloadavg()[0]:.2f} {os.getloadavg()[1]:.2f}')
    if not args.keep and args.dir is None:
        shutil.rmtree(base)


if __name__ == '__main__':
    main()
