"""Full scans with and without worker processes: medians of repeated runs.

    ./run bench helper [--repeat N] [--workers N] [DIR ...]

Each run is a fresh `./run scan DIR --quiet --json` (new database, so every file
is scanned) in its own process; the runs with `--workers 0` and with `--workers
N` (default: one per core, the scan's own default) alternate so that both see
the same machine load.  Prints, per DIR, the median wall time of each mode,
their ratio, the median processor time (user + system, the workers' included)
and how many files the workers scanned (median).  Wall time
gains need a free core: on a machine busy with other work the helper only adds
its own processor time.
"""
import argparse
import json
import os
import resource
import statistics
import subprocess
import tempfile
import time
from pathlib import Path

from pysource_cli import scan
from pysource_devkit.projectenv import ROOT, SCAN

STDLIB = Path(os.__file__).parent
DEFAULT_DIRS = [str(ROOT / 'standin'), str(STDLIB / 'asyncio'), str(STDLIB / 'email')]


def one_run(directory: str, workers: int, workdir: str) -> dict:
    db = os.path.join(workdir, 'db.sqlite')
    out = os.path.join(workdir, 'summary.json')
    for path in (db, out):
        if os.path.exists(path):
            os.remove(path)
    cmd = [*SCAN, directory, '--db', db, '--quiet', '--json', out, '--workers', str(workers)]
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    started = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    elapsed = time.perf_counter() - started
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime + after.ru_stime) - (before.ru_utime + before.ru_stime)
    summary = json.loads(Path(out).read_text())
    return {'elapsed': elapsed, 'cpu': cpu, 'wall': summary['time']['wall'],
            'files': summary['database'].get('files', 0),
            'helper_files': (summary['helper'] or {}).get('files_scanned', 0)}


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument('--repeat', type=int, default=5)
    parser.add_argument('--workers', type=int, default=scan.CoreCount(),
                        help='worker processes of the runs with workers (default: one per core)')
    parser.add_argument('dirs', nargs='*', default=DEFAULT_DIRS)
    args = parser.parse_args()
    print(f'{os.cpu_count()} CPUs, load average {os.getloadavg()[0]:.2f} at start; '
          f'{args.repeat} runs per mode, alternating; --workers 0 against --workers {args.workers}')
    print(f"{'directory':<12} {'files':>6} {'local s':>8} {'workers s':>9} {'ratio':>6} "
          f"{'local cpu s':>12} {'workers cpu s':>13} {'by workers':>10}")
    with tempfile.TemporaryDirectory() as workdir:
        for directory in args.dirs:
            runs: dict[bool, list[dict]] = {False: [], True: []}
            for _ in range(args.repeat):
                for with_workers in (False, True):
                    runs[with_workers].append(
                        one_run(directory, args.workers if with_workers else 0, workdir))
            local = statistics.median(r['elapsed'] for r in runs[False])
            with_helper = statistics.median(r['elapsed'] for r in runs[True])
            by_helper = statistics.median(r['helper_files'] for r in runs[True])
            cpu = [statistics.median(r['cpu'] for r in runs[h]) for h in (False, True)]
            files = runs[False][0]['files']
            print(f'{Path(directory).name:<12} {files:>6} {local:>8.2f} {with_helper:>9.2f} '
                  f'{with_helper / local:>6.2f} {cpu[0]:>12.2f} {cpu[1]:>13.2f} '
                  f'{by_helper:>10.0f}', flush=True)
            for mode, name in ((False, 'local'), (True, 'workers')):
                print(f'  {name}: ' + ', '.join(f"{r['elapsed']:.1f}" for r in runs[mode]))
    print(f'load average {os.getloadavg()[0]:.2f} at the end')


if __name__ == '__main__':
    main()
