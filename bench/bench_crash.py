"""Crash benchmark: kill -9 during a scan, restart, and check the end result.

    ./run bench crash [--tree DIR] [--kills N] [--seed S] [--interval SECONDS]

The tree (default: the standard library without site-packages) is copied to a
temporary directory and scanned once without interruption: its wall time T and
its database are the reference.  Then, into a second database, N runs are each
killed with SIGKILL at a random moment (seeded: uniform between 1 s and 90% of
what is left of T, by the share of the reference's scans not stored yet), and each kill is followed by the next run, which goes on
from what the database holds; a last run completes.

Per kill it reports the scans the killed run had done (its last progress line,
one a second) and how many scans the database gained (primary and derived
recorded per file; it can exceed the progress count, which misses the last
second and counts a file's scans once per kind): the difference is lost, to be
set against the checkpoint interval's bound (the scans of one interval plus
one progress line, at the run's own rate).  Then the total time of all runs
against T, and whether the final database equals the reference file by file
(``pysource_devkit.dbcompare``): it must, every time.  Not a test: figures depend
on the machine's load, so say what else ran.
"""
import argparse
import random
import re
import selectors
import shutil
import statistics
import subprocess
import sys
import sysconfig
import tempfile
import time
from pathlib import Path

from pysource_devkit import dbcompare
from pysource_devkit.projectenv import SCAN
from rich import box
from rich.console import Console
from rich.table import Table

from pysource import infodb

kProgress = re.compile(r'primary (\d+) done.*?derived (\d+) done')


def StoredScans(db: Path) -> int:
    """Scans recorded in the database (one per scan name per file)."""
    if not db.exists():
        return 0
    conn = infodb.CInfoDatabase(str(db))
    try:
        return sum(len(scans) for _fid, scans, _n in conn.LoadIndex().values())
    except infodb.CDatabaseError:
        return 0
    finally:
        conn.Close()


def Run(tree: Path, db: Path, kill_after: float | None = None) -> dict:
    """One run of the scan command; killed with SIGKILL after ``kill_after``
    seconds when given.  Returns its wall time, exit status and the scans its
    last progress line counted, with the time of that line."""
    cmd = [*SCAN, str(tree), '--db', str(db), '--plain']
    started = time.monotonic()
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                            bufsize=1)
    done, line_at = 0, 0.0
    deadline = None if kill_after is None else started + kill_after
    sel = selectors.DefaultSelector()
    sel.register(proc.stdout, selectors.EVENT_READ)
    while True:
        timeout = None if deadline is None else max(0.0, deadline - time.monotonic())
        if deadline is not None and timeout == 0.0:
            proc.kill()
            break
        if not sel.select(timeout):
            continue
        line = proc.stdout.readline()
        if not line:
            break
        found = kProgress.search(line)
        if found:
            done = int(found.group(1)) + int(found.group(2))
            line_at = time.monotonic() - started
    proc.wait()
    sel.close()
    proc.stdout.close()
    return {'wall': time.monotonic() - started, 'status': proc.returncode, 'done': done,
            'line_at': line_at}


def main(argv: list[str]) -> int:
    parser = argparse.ArgumentParser(prog='./run bench crash', description=__doc__.split('\n')[0])
    parser.add_argument('--tree', type=Path,
                        default=Path(sysconfig.get_paths()['stdlib']))
    parser.add_argument('--kills', type=int, default=5)
    parser.add_argument('--seed', type=int, default=1)
    parser.add_argument('--interval', type=float, default=2.0,
                        help='the checkpoint interval the bound is worked out from')
    args = parser.parse_args(argv)
    console = Console(highlight=False)
    rng = random.Random(args.seed)
    with tempfile.TemporaryDirectory(prefix='bench-crash-') as tmp:
        work = Path(tmp)
        tree = work / 'tree'
        shutil.copytree(args.tree, tree, symlinks=True,
                        ignore=shutil.ignore_patterns('site-packages', '__pycache__', '*.pyc'))
        ref_db, db = work / 'reference.sqlite', work / 'crashed.sqlite'
        console.print(f'reference run over {args.tree} ...')
        ref = Run(tree, ref_db)
        if ref['status'] != 0:
            console.print(f'the reference run failed (status {ref["status"]})', style='red')
            return 1
        rate = ref['done'] / ref['line_at'] if ref['line_at'] else 0.0
        ref_scans = StoredScans(ref_db)
        table = Table(box=box.SIMPLE_HEAVY, title=f'{args.kills} kill -9, seed {args.seed}')
        for col in ('kill', 'at', 'scans done', 'kept', 'lost', 'bound'):
            table.add_column(col, justify='right')
        total, lost_all = 0.0, []
        for k in range(args.kills):
            before = StoredScans(db)
            # Within what is left to do, so that later kills still land mid-run.
            left = max(0.05, 1.0 - before / max(1, ref_scans))
            at = rng.uniform(1.0, max(1.5, 0.9 * ref['wall'] * left))
            run = Run(tree, db, at)
            total += run['wall']
            kept = StoredScans(db) - before
            # Scans counted by the last progress line but not kept; the scans after
            # that line are unknown (at most a second's worth).
            lost = max(0, run['done'] - kept)
            run_rate = run['done'] / run['line_at'] if run['line_at'] else rate
            bound = int(run_rate * (args.interval + 1.0)) + 1
            lost_all.append(lost)
            table.add_row(str(k + 1), f"{at:.1f} s", f"{run['done']:,}", f'{kept:,}',
                          f'{lost:,}', f'{bound:,}', style=None if lost <= bound else 'red')
            if run['status'] == 0:
                table.add_row('', 'finished before the kill', '', '', '', '')
        last = Run(tree, db)
        total += last['wall']
        differences = dbcompare.Compare(str(ref_db), str(db))
    console.print(table)
    console.print(f"uninterrupted run: {ref['wall']:.1f} s; {args.kills} killed runs and "
                  f"the completing run: {total:.1f} s ({total / ref['wall']:.2f} x)")
    console.print(f'scans lost per kill: median {statistics.median(lost_all):,.0f}, '
                  f'max {max(lost_all):,}' if lost_all else 'no kills')
    if differences:
        console.print(f'final database differs from the uninterrupted one: '
                      f'{len(differences)} differences, first: {differences[0]}', style='red',
                      markup=False)
        return 1
    console.print('final database equals the uninterrupted one file by file', style='green')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
