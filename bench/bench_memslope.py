"""The main process's peak memory per file written: ./run scan of a tree of
copies of the standard library at two sizes, and the slope between them.

    ./run bench memslope [--copies 2,6] [--workers 0,default] [--dir DIR] [--code DIR] [--keep]
    ./run bench memslope --queue-only N [--dir DIR] [--code DIR]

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

--queue-only N: no scan; a process lists a tree of N copies and reports its
files as parseable to a new coordinator (as the scan command does before its
main loop starts), and prints what that took per listed file: its resident
memory after the listing and after the queueing (after a full collection),
and the objects of the listing's locations (the location, the strings it
holds).  With --code, each version in turn.
"""
from __future__ import annotations

import argparse
import gc
import json
import os
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import time
from pathlib import Path

from rich.console import Console
from rich.table import Table

ROOT = Path(__file__).resolve().parents[1]
console = Console(highlight=False)


def LinkOrCopy(src: str, dst: str) -> None:
    try:
        os.link(src, dst)
    except OSError:
        shutil.copy2(src, dst)


def BuildTree(dest: Path, copies: int, link: bool = False) -> None:
    """``link``: the copies' files are hard links where they can be (a tree of
    many copies that is only listed)."""
    src = Path(sysconfig.get_paths()['stdlib'])
    for i in range(copies):
        target = dest / f'copy{i}'
        if not target.exists():
            shutil.copytree(src, target, symlinks=True, ignore=shutil.ignore_patterns(
                'site-packages', '__pycache__', '*.pyc'),
                copy_function=LinkOrCopy if link else shutil.copy2)


def CodeEnv(code: Path) -> dict[str, str]:
    """The environment that runs the sources under ``code`` with this
    checkout's built extensions."""
    env = dict(os.environ)
    ext = os.environ['PYSOURCE_EXT_DIR']
    env['PYTHONPATH'] = os.pathsep.join(
        [str(code / d) for d in ('standin', 'cli', 'lsp', 'devkit')] + [ext])
    return env


def Command(code: Path | None) -> tuple[list[str], dict[str, str]]:
    if code is None:
        return [str(ROOT / 'run'), 'scan'], dict(os.environ)
    return [sys.executable, '-P', '-m', 'pysource_cli.scan'], CodeEnv(code)


def Resident() -> int:
    with open('/proc/self/status') as f:
        return next(int(line.split()[1]) * 1024 for line in f if line.startswith('VmRSS:'))


def QueueChild(tree: Path, db: Path) -> None:
    """(In the child process) list ``tree`` and queue its files; print the
    figures as JSON."""
    import hostapp

    app = hostapp.OpenProject(str(tree), str(db), None, checkpoint_seconds=0)
    coord = hostapp.CreateScanCoordinator(app)
    gc.collect()
    before = Resident()
    files = app.ProjectFiles(rules=hostapp.ListingRules(str(tree)))
    gc.collect()
    listed = Resident()
    coord.AddParseablesToQueue(files)
    gc.collect()
    queued = Resident()
    held = sum(sys.getsizeof(loc) + sum(sys.getsizeof(r) for r in gc.get_referents(loc)
                                        if isinstance(r, str)) for loc in files)
    print(json.dumps({'files': len(files), 'listing': listed - before,
                      'queueing': queued - listed, 'locations': held}))
    coord.destroy()
    app.Shutdown()


def QueueOnly(tree: Path, db: Path, code: Path | None) -> dict[str, int]:
    env = CodeEnv(code or ROOT)
    for old in db.parent.glob(db.name + '*'):
        old.unlink()
    out = subprocess.run([sys.executable, '-P', __file__, '--queue-child', str(tree), str(db)],
                         env=env, check=True, capture_output=True, text=True).stdout
    return json.loads(out.strip().splitlines()[-1])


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


def Load() -> str:
    one, five, _fifteen = os.getloadavg()
    return f'{one:.2f} {five:.2f}'


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--copies', default='2,6')
    parser.add_argument('--workers', default='0,default')
    parser.add_argument('--dir', type=Path)
    parser.add_argument('--code', type=Path)
    parser.add_argument('--db-dir', type=Path)
    parser.add_argument('--keep', action='store_true')
    parser.add_argument('--queue-only', type=int, metavar='N')
    parser.add_argument('--queue-child', nargs=2, type=Path, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.queue_child:
        QueueChild(*args.queue_child)
        return
    base = args.dir or Path(tempfile.mkdtemp(prefix='memslope-'))
    dbs = args.db_dir or base
    dbs.mkdir(parents=True, exist_ok=True)
    console.print(f'load average before: {Load()}; code: {args.code or ROOT}')
    if args.queue_only:
        tree = base / f'tree{args.queue_only}'
        BuildTree(tree, args.queue_only, link=True)
        table = Table('code', 'files listed', 'listing', 'queueing', 'together',
                      'the locations\' objects', title='Listing and queueing, per listed file')
        for code in ([None, args.code] if args.code else [None]):
            r = QueueOnly(tree, dbs / 'queue-only.sqlite', code)
            n = r['files']
            table.add_row(str(code or ROOT), f'{n:,}', f"{r['listing'] / n:.0f} B",
                          f"{r['queueing'] / n:.0f} B",
                          f"{(r['listing'] + r['queueing']) / n:.0f} B "
                          f"({(r['listing'] + r['queueing']) / 2**20:.1f} MB)",
                          f"{r['locations'] / n:.0f} B")
        console.print(table)
    else:
        small, large = (int(c) for c in args.copies.split(','))
        trees = {}
        for n in (small, large):
            trees[n] = base / f'tree{n}'
            BuildTree(trees[n], n)
        table = Table('workers', 'copies', 'files', 'wall', 'peak', 'slope',
                      title='The main process\'s peak')
        for workers in args.workers.split(','):
            rows = []
            for n in (small, large):
                wall, peak, files = RunScan(trees[n], dbs / f'w{workers}-c{n}.sqlite', workers,
                                            args.code)
                rows.append((files, peak))
                console.print(f'workers {workers}, {n} copies: {files:,} files, {wall:.1f} s, '
                              f'peak {peak / 2**20:.1f} MB')
                table.add_row(workers, str(n), f'{files:,}', f'{wall:.1f} s',
                              f'{peak / 2**20:.1f} MB', '')
            (f1, p1), (f2, p2) = rows
            table.add_row(workers, '', '', '', '',
                          f'{(p2 - p1) / max(1, f2 - f1) / 1024:.2f} KB/file', end_section=True)
        console.print(table)
    console.print(f'load average after: {Load()}')
    if not args.keep and args.dir is None:
        shutil.rmtree(base)


if __name__ == '__main__':
    main()
