"""End-to-end benchmark of the main job: ./run scan over a real tree.

    ./run bench scan [--tree DIR] [--repeat N] [--touch FILE] [--follow-stdlib]
                     [--checkpoint-pair] [--large-tree [DIR]]
    ./run bench scan --vs-checkers [--tree DIR] [--repeat N] [--touched N]
                     [--baseline CHECKOUT] [--workers N] [--markdown FILE]

With --vs-checkers: our index side by side with two type checkers (see
scanvs.py).

The tree (default: the interpreter's standard library without site-packages)
is copied to a temporary directory, so that a file can be changed.  Each
repetition runs the scan command as a separate process, three times:

  full scan        a new database
  unchanged        the same command again: every file is up to date
  touch one file   FILE (relative to the tree; default keyword.py) gets a new
                   top-level name, then the command again: that file is scanned
                   again, and the derived information of the files that use it

and then puts FILE back as it was.  The tree is scanned alone (the imports of
a tree other than the standard library are followed into the standard library
only with --follow-stdlib).  Peak resident memory is the scan process's own
(wait4); the other figures come from the command's --json summary: the
start-up is the time from the process's start to its main loop, the
coordinator's share is the measured self time of its own code (see
hostapp.CHostTiming) over the process's wall time.

With --checkpoint-pair, each full scan is followed at once by the same scan
with --checkpoint-seconds 0 (written only at the end): what the checkpoints
cost, as a ratio of two runs back to back.

With --large-tree (default DIR: the standard library directory with its
site-packages), that tree is copied whole as well and scanned fully once per
repetition, right after the first tree's full scan: its peak memory, and the
slope of the peak from the one tree to the other in KB per file scanned (the
memory that grows with the project, against what any run needs).

Reported: the median of the repetitions, and their range.  Not a test: the
machine may be shared, so compare medians and ratios taken in the same run.
"""
import argparse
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

kTargets = {'bytes per file': ('<', 5 * 1024), 'start-up, unchanged run (s)': ('<', 2.0),
            'unchanged / full wall time': ('<', 0.05), 'coordinator share': ('<', 0.02),
            'full scan: peak RSS (MB)': ('≤', 120), 'large tree: peak RSS (MB)': ('≤', 250),
            'with / without checkpoints, wall time': ('≤', 1.05)}


def CopyTree(src: Path, dst: Path, whole: bool = False) -> None:
    left_out = ('__pycache__', '*.pyc') if whole else ('site-packages', '__pycache__', '*.pyc')
    shutil.copytree(src, dst, symlinks=True, ignore=shutil.ignore_patterns(*left_out))


def RunScan(tree: Path, db: Path, follow: bool, *extra: str) -> tuple[float, int, dict]:
    """(wall seconds, peak RSS bytes, summary) of one run of the command."""
    out = db.with_suffix('.json')
    cmd = [*SCAN, str(tree), '--db', str(db), '--quiet', '--json', str(out), *extra]
    if not follow:
        cmd.append('--no-follow-stdlib')
    started = time.perf_counter()
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL)
    _pid, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - started
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        sys.exit(f'bench scan: the scan command failed with status {proc.returncode}')
    with open(out) as f:
        summary = json.load(f)
    return wall, usage.ru_maxrss * 1024, summary


def Touch(path: Path) -> str:
    original = path.read_text(encoding='utf-8')
    with open(path, 'a', encoding='utf-8') as f:
        f.write('\n\ndef _bench_touched():\n    return 1\n')
    return original


def NewDatabase(work: Path, name: str) -> Path:
    db = work / name
    for old in work.glob(name + '*'):
        old.unlink()
    return db


def OneRepetition(tree: Path, work: Path, touch: Path, follow: bool,
                  large: Path | None, pair: bool) -> dict:
    db = NewDatabase(work, 'bench.sqlite')
    figures = {}
    wall, rss, full = RunScan(tree, db, follow)
    scanned = full['files']['scanned'] + full['imported_modules']['scanned']
    figures['full scan: wall (s)'] = wall
    figures['full scan: files scanned (imports included)'] = scanned
    figures['full scan: files per second'] = scanned / wall
    figures['full scan: peak RSS (MB)'] = rss / 2**20
    figures['full scan: checkpoints, time writing (s)'] = full['checkpoints']['total_seconds']
    if pair:
        wall_n, _rss, _none = RunScan(tree, NewDatabase(work, 'pair.sqlite'), follow,
                                      '--checkpoint-seconds', '0')
        figures['full scan without checkpoints: wall (s)'] = wall_n
        figures['with / without checkpoints, wall time'] = wall / wall_n
    if large is not None:
        wall_l, rss_l, big = RunScan(large, NewDatabase(work, 'large.sqlite'), follow)
        scanned_l = big['files']['scanned'] + big['imported_modules']['scanned']
        figures['large tree: wall (s)'] = wall_l
        figures['large tree: files scanned'] = scanned_l
        figures['large tree: peak RSS (MB)'] = rss_l / 2**20
        figures['peak RSS slope (KB per file)'] = \
            (rss_l - rss) / 1024 / (scanned_l - scanned) if scanned_l > scanned else float('nan')
    figures['database size (MB)'] = full['database']['bytes'] / 2**20
    figures['bytes per file'] = full['database']['bytes_per_file']
    figures['bytes per scope'] = full['database']['bytes_per_scope']
    figures['coordinator share'] = full['time']['coordinator_share']
    figures['start-up, full run (s)'] = full['time']['startup']

    wall2, rss2, again = RunScan(tree, db, follow)
    # (Files that cannot be read are tried again each time, and fail again.)
    rescanned = again['files']['scanned'] + again['imported_modules']['scanned']
    if rescanned:
        sys.exit(f'bench scan: the unchanged run scanned {rescanned} files again')
    figures['unchanged: wall (s)'] = wall2
    figures['start-up, unchanged run (s)'] = again['time']['startup']
    figures['unchanged: main loop (s)'] = again['time']['main_loop']
    figures['unchanged: peak RSS (MB)'] = rss2 / 2**20
    figures['unchanged / full wall time'] = wall2 / wall

    original = Touch(touch)
    try:
        wall3, _rss3, touched = RunScan(tree, db, follow)
    finally:
        touch.write_text(original, encoding='utf-8')
    figures['touch one file: wall (s)'] = wall3
    figures['touch one file: files scanned'] = (touched['files']['scanned']
                                                + touched['imported_modules']['scanned'])
    figures['touch one file: derived scans (it and its dependents)'] = \
        touched['scans']['derived_whole_file']
    figures['touch one file: files up to date'] = touched['files']['up_to_date']
    return figures


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(prog='./run bench scan')
    parser.add_argument('--tree', default=sysconfig.get_paths()['stdlib'],
                        help='directory to scan (default: the standard library; '
                        'site-packages and __pycache__ are left out of the copy)')
    parser.add_argument('--repeat', type=int, default=3)
    parser.add_argument('--touch', default='keyword.py',
                        help='file (relative to the tree) changed for the third run')
    parser.add_argument('--follow-stdlib', action='store_true')
    parser.add_argument('--checkpoint-pair', action='store_true',
                        help='each full scan is followed by one that writes only at the end')
    parser.add_argument('--large-tree', nargs='?', const=sysconfig.get_paths()['stdlib'],
                        metavar='DIR', help='a second, larger tree, copied whole (default: '
                        'the standard library with its site-packages): its peak memory and '
                        'the slope from the first')
    parser.add_argument('--vs-checkers', action='store_true',
                        help='our index side by side with ty check and pyrefly check '
                        '(default tree: the standard library without test/, idlelib/, tkinter/)')
    parser.add_argument('--baseline', metavar='CHECKOUT',
                        help='with --vs-checkers: also the full index by this checkout')
    parser.add_argument('--workers', metavar='N',
                        help='with --vs-checkers: also the full index with --workers N')
    parser.add_argument('--markdown', metavar='FILE',
                        help='with --vs-checkers: the table as Markdown to FILE too')
    parser.add_argument('--touched', type=int, default=3, metavar='N',
                        help='with --vs-checkers: how many files are changed before '
                        'the index is completed again (default 3)')
    if '--vs-checkers' in argv:
        parser.set_defaults(tree=None)
        import scanvs
        return scanvs.Main(parser.parse_args(argv))
    args = parser.parse_args(argv)
    src = Path(args.tree).resolve()
    if not (src / args.touch).is_file():
        sys.exit(f'bench scan: no file {args.touch} in {src} (choose one with --touch)')
    with tempfile.TemporaryDirectory(prefix='bench-scan-') as tmp:
        work = Path(tmp)
        tree = work / 'tree'
        CopyTree(src, tree)
        py_files = sum(1 for _ in tree.rglob('*.py'))
        print(f'tree: copy of {src} ({py_files:,} .py files), {args.repeat} repetition(s); '
              f'changed file: {args.touch}; imports followed into the standard library: '
              f"{'yes' if args.follow_stdlib else 'no'}", flush=True)
        large = None
        if args.large_tree:
            large = work / 'large'
            CopyTree(Path(args.large_tree).resolve(), large, whole=True)
            print(f'large tree: whole copy of {Path(args.large_tree).resolve()} '
                  f"({sum(1 for _ in large.rglob('*.py')):,} .py files)", flush=True)
        print(f'load average before: {LoadAverage()} ({os.cpu_count()} CPUs)', flush=True)
        runs = []
        for i in range(args.repeat):
            runs.append(OneRepetition(tree, work, tree / args.touch, args.follow_stdlib, large,
                                      args.checkpoint_pair))
            print(f'  repetition {i + 1}: full {runs[-1]["full scan: wall (s)"]:.1f} s, '
                  f'unchanged {runs[-1]["unchanged: wall (s)"]:.2f} s', flush=True)
    print(f'load average after: {LoadAverage()}')
    if args.repeat == 1:
        print('a single repetition: the figures are one measurement each, not medians')
    print()
    print(f'| figure | median | range (of {args.repeat}) | target |')
    print('|---|---|---|---|')
    for name in runs[0]:
        values = [r[name] for r in runs]
        target = kTargets.get(name)
        target_text = f'{target[0]} {Format(name, target[1])}' if target else ''
        print(f'| {name} | {Format(name, statistics.median(values))} | '
              f'{Format(name, min(values))} to {Format(name, max(values))} | {target_text} |')
    return 0


def LoadAverage() -> str:
    return ', '.join(f'{x:.2f}' for x in os.getloadavg())


def Format(name: str, value: float) -> str:
    if 'share' in name or '/' in name:
        return f'{100 * value:.2f}%'
    if name.startswith('bytes per'):
        return f'{value:,.0f}'
    if isinstance(value, int) or float(value).is_integer():
        return f'{value:,.0f}'
    return f'{value:,.2f}'


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
