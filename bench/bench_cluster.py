"""What a scan through a Dask cluster can do, and where the single writer stops it.

    ./run bench cluster rates [--repeat N] [DIR]   # one worker's scan rate; the main process's store rate
    ./run bench cluster scans [--repeat N] [DIR]   # ./run scan DIR: --workers 0, 2, and a local cluster of 2

``rates`` scans every Python file under DIR (default: the standard library) in
this process with the cluster's task itself (``daskpool.ScanOnWorker``: a
worker's host, the whole-file scan, the pickled result), then stores those
results the way the main process stores a cluster's (unpickle, the information
cache's ``ReplaceFileInfos`` and ``FinishedWithScans``) and writes them to a
fresh database in 200-file transactions.  Prints files per second of each, the
medians of N rounds.

``scans`` runs fresh ``./run scan DIR --quiet --json`` (new database each time)
with ``--workers 0``, ``--workers 2`` and ``--workers tcp://...`` (a scheduler
and two single-threaded workers started here on loopback and ended at exit),
alternating, N runs of each; prints the median wall time, the files the
workers scanned, the main process's measured work (the summary's time in
scanners, information cache, coordinator, host services and display), the
processor time of the scan process (with its local workers for ``--workers 2``;
the main process alone with the cluster) and the database's size per file.
"""
import argparse
import json
import os
import pickle
import resource
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from pysource_devkit.projectenv import ENV, SCAN

STDLIB = Path(os.__file__).parent


def python_files(directory: str) -> list[str]:
    found = []
    for base, dirs, files in os.walk(directory):
        dirs[:] = sorted(d for d in dirs if not d.startswith('.') and d != '__pycache__')
        found += [os.path.join(base, f) for f in sorted(files) if f.endswith('.py')]
    return found


def rates(directory: str, repeat: int) -> None:
    import hostapp
    from ostrelbase import location

    from pysource import daskpool

    files = python_files(directory)
    app = hostapp.CreateApplication(directory, db_path=None, load_database=False)
    config = {'project_dir': directory, 'scan_name': app.fAnaMgr.fPrimaryScanName,
              'python_path': [loc.fUrl for loc in app.fAnaMgr.fPyConfig.python_path_locs],
              'max_file_mb': None}
    scan_rates, store_rates, write_rates, sizes = [], [], [], []
    for _round in range(repeat):
        daskpool._gHost = None  # each round builds the worker's host again
        started = time.perf_counter()
        packed = [daskpool.ScanOnWorker(location.CLocalFileLocation(f).fUrl, config)
                  for f in files]
        scan_rates.append(len(files) / (time.perf_counter() - started))
        sizes.append(statistics.mean(len(p) for p in packed))
        with tempfile.TemporaryDirectory() as tmp:
            writer = hostapp.CreateApplication(directory, db_path=os.path.join(tmp, 'db.sqlite'),
                                               load_database=False)
            cache, primary = writer.fAnaMgr.fInfoCache, writer.fAnaMgr.fPrimaryScanName
            started = time.perf_counter()
            for data in packed:
                message = pickle.loads(data)
                if message[0] != 'done':
                    continue
                loc = location.CreateFromName(message[1])
                cache.ReplaceFileInfos(loc, message[3], primary, float(message[2]))
                cache.FinishedWithScans(loc, '*', primary)
            store_rates.append(len(packed) / (time.perf_counter() - started))
            started = time.perf_counter()
            while cache.WriteToDatabase(200):
                pass
            write_rates.append(len(packed) / (time.perf_counter() - started))
            writer.Shutdown()
    print(f'{len(files)} files under {directory}; {os.cpu_count()} CPUs, load average '
          f'{os.getloadavg()[0]:.2f}; medians of {repeat}')
    print(f'one worker scans        {statistics.median(scan_rates):8.1f} files/s '
          f'({", ".join(f"{r:.1f}" for r in scan_rates)})')
    print(f'main process stores     {statistics.median(store_rates):8.1f} files/s '
          f'({", ".join(f"{r:.1f}" for r in store_rates)}): unpickle and information cache')
    print(f'main process writes     {statistics.median(write_rates):8.1f} files/s '
          f'({", ".join(f"{r:.1f}" for r in write_rates)}): SQLite, 200 files a transaction')
    print(f'packed result           {statistics.median(sizes) / 1024:8.1f} KB per file')


def free_port() -> int:
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def start_cluster(logdir: str, procs: list[subprocess.Popen]) -> str:
    """A scheduler and two workers on loopback; their processes go into ``procs``
    as they start (the caller ends them, also when this fails)."""
    import distributed

    address = f'tcp://127.0.0.1:{free_port()}'

    def start(name: str, *args: str) -> None:
        log = open(os.path.join(logdir, name + '.log'), 'wb')  # noqa: SIM115 - for the process's life
        procs.append(subprocess.Popen([sys.executable, '-m', *args], env=ENV, stdout=log,
                                      stderr=log, start_new_session=True))

    start('scheduler', 'distributed.cli.dask_scheduler', '--host', '127.0.0.1',
          '--port', address.rpartition(':')[2], '--no-dashboard')
    for i in range(2):
        start(f'worker{i}', 'distributed.cli.dask_worker', address, '--nthreads', '1',
              '--no-dashboard')
    with distributed.Client(address, timeout=120, set_as_default=False) as client:
        client.wait_for_workers(2, timeout=120)
    return address


def one_scan(directory: str, workers: str, workdir: str) -> dict:
    db, out = os.path.join(workdir, 'db.sqlite'), os.path.join(workdir, 'summary.json')
    for path in (db, db + '-wal', db + '-shm', out):
        if os.path.exists(path):
            os.remove(path)
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run([*SCAN, directory, '--db', db, '--quiet', '--json', out,
                    '--workers', workers], check=True, stdout=subprocess.DEVNULL, env=ENV)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    summary = json.loads(Path(out).read_text())
    return {'wall': summary['time']['wall'], 'files': summary['database']['files'],
            'per_file': summary['database']['bytes_per_file'],
            'by_workers': (summary['helper'] or {}).get('files_scanned', 0),
            # processor time of the scan process and the processes it waited for: its
            # local workers with --workers N, the main process alone with a cluster
            'cpu': (after.ru_utime + after.ru_stime) - (before.ru_utime + before.ru_stime),
            # the main process's measured work: scanners, information cache, coordinator,
            # host services and display (not the main loop's waits)
            'busy': sum(v for k, v in summary['time']['seconds'].items()
                        if k != 'main loop and the rest')}


def scans(directory: str, repeat: int) -> None:
    with tempfile.TemporaryDirectory() as workdir:
        procs: list[subprocess.Popen] = []
        try:
            address = start_cluster(workdir, procs)
            modes = {'--workers 0': '0', '--workers 2': '2', 'cluster of 2': address}
            runs: dict[str, list[dict]] = {m: [] for m in modes}
            print(f'{os.cpu_count()} CPUs, load average {os.getloadavg()[0]:.2f} at start; '
                  f'{repeat} runs per mode, alternating')
            for _ in range(repeat):
                for mode, value in modes.items():
                    runs[mode].append(one_scan(directory, value, workdir))
            print(f'load average {os.getloadavg()[0]:.2f} at the end')
            print(f"{'mode':<14} {'files':>6} {'median s':>9} {'runs s':<24} "
                  f"{'by workers':>10} {'main busy s':>12} {'cpu s':>6} {'DB per file':>12}")
            for mode, rs in runs.items():
                walls = [r['wall'] for r in rs]
                print(f"{mode:<14} {rs[0]['files']:>6} {statistics.median(walls):>9.1f} "
                      f"{', '.join(f'{w:.1f}' for w in walls):<24} "
                      f"{statistics.median(r['by_workers'] for r in rs):>10.0f} "
                      f"{statistics.median(r['busy'] for r in rs):>12.1f} "
                      f"{statistics.median(r['cpu'] for r in rs):>6.1f} "
                      f"{statistics.median(r['per_file'] for r in rs) / 1024:>9.2f} KB")
        finally:
            for proc in procs:
                if proc.poll() is None:
                    os.killpg(proc.pid, signal.SIGTERM)
            for proc in procs:
                try:
                    proc.wait(10)
                except subprocess.TimeoutExpired:
                    os.killpg(proc.pid, signal.SIGKILL)
                    proc.wait()


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument('what', choices=('rates', 'scans'))
    parser.add_argument('--repeat', type=int, default=3)
    parser.add_argument('dir', nargs='?', default=str(STDLIB))
    args = parser.parse_intermixed_args()
    directory = os.path.realpath(args.dir)
    (rates if args.what == 'rates' else scans)(directory, args.repeat)


if __name__ == '__main__':
    main()
