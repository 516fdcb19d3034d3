"""Peak memory of a large project: ./run scan and ./run serve over about
100,000 files.

    ./run bench memory [--copies 5] [--modes scan,serve] [--workers N] [--dir DIR] [--keep]

The tree is the interpreter's standard library plus the site-packages of the
interpreter and of the project's environment (as ``./run bench lsp`` copies
them; here under names the listing does not leave out), copied COPIES times under top-level names of
their own (copy0/, copy1/, ...), built under DIR (default build/bench-memory)
and removed at the end unless --keep.  Each mode runs once on a new database:

  scan    ./run scan TREE --plain (workers: the default unless --workers): the
          resident memory of its whole process session (the worker processes
          included) is sampled twice a second, and each progress line gives the
          primary scans done, so one run gives the memory at ~20k, ~50k and
          ~100k files as well as its peak
  serve   ./run serve with TREE as its one workspace folder, through a client
          that waits for the server's indexing progress to end (never forked
          by a warm factory, so that its process is the session's); the same
          sampling, and a workspace/symbol request every half second while it
          indexes (how long each waited)

Reported: the peak of the session's total and of its largest process, the
total at each mark the run passed and the slope between the first and the last
(KB per file), the wall time and the load average.  Not a test: one run per
mode, on a machine that may be shared.
"""
from __future__ import annotations

import argparse
import asyncio
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import sysconfig
import threading
import time
from pathlib import Path

from lspbench.workload import CopyTree
from lsprotocol import types as lsp
from pysource_devkit import lspclient
from pysource_devkit.projectenv import SCAN
from rich.console import Console
from rich.table import Table

ROOT = Path(__file__).resolve().parents[1]
console = Console()
kMarks = (20_000, 50_000, 100_000)
kTargetMB = 400
kPrimary = re.compile(r'primary ([\d,]+) done')


def SessionRss(sid: int) -> tuple[int, int]:
    """(total, largest process) resident bytes of session ``sid``."""
    total = largest = 0
    for pid in lspclient.SessionPids(sid):
        try:
            with open(f'/proc/{pid}/status') as f:
                rss = next((int(line.split()[1]) * 1024 for line in f
                            if line.startswith('VmRSS:')), 0)
        except (OSError, ValueError):
            continue
        total += rss
        largest = max(largest, rss)
    return total, largest


class CSampler(threading.Thread):
    """Samples a session's memory twice a second; ``fProgress`` (files done,
    set by whoever reads the progress) is recorded with each sample."""

    def __init__(self, sid: int):
        super().__init__(daemon=True)
        self.fSid, self.fStop = sid, threading.Event()
        self.fPeak = self.fPeakOne = 0
        self.fProgress = 0
        self.fSamples: list[tuple[float, int, int]] = []  # (seconds, files done, total)
        self.fStart = time.perf_counter()

    def run(self) -> None:
        while not self.fStop.wait(0.5):
            total, largest = SessionRss(self.fSid)
            self.fPeak, self.fPeakOne = max(self.fPeak, total), max(self.fPeakOne, largest)
            self.fSamples.append((time.perf_counter() - self.fStart, self.fProgress, total))


def BuildTree(dest: Path, copies: int) -> int:
    stdlib = Path(sysconfig.get_paths()['stdlib'])
    purelib = Path(sysconfig.get_paths()['purelib'])
    count = 0
    # the listing leaves out directories named site-packages: theirs get other names
    sources = [(stdlib, ''), (stdlib / 'site-packages', 'lib-packages'),
               (purelib, 'venv-packages')]
    for k in range(copies):
        count += CopyTree(sources, dest / f'copy{k}', ('site-packages',))
    return count


def RunScan(tree: Path, work: Path, workers: str | None) -> dict:
    cmd = [*SCAN, str(tree), '--db', str(work / 'scan.sqlite'), '--plain',
           '--json', str(work / 'scan.json')]
    if workers is not None:
        cmd += ['--workers', workers]
    started = time.perf_counter()
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                            start_new_session=True)
    sampler = CSampler(proc.pid)
    sampler.start()
    try:
        for line in proc.stdout:
            m = kPrimary.search(line)
            if m:
                sampler.fProgress = int(m.group(1).replace(',', ''))
        proc.wait()
    finally:
        sampler.fStop.set()
        lspclient.KillSession(proc.pid)
    sampler.join()
    out = {'wall': time.perf_counter() - started, 'status': proc.returncode,
           'peak': sampler.fPeak, 'peak_one': sampler.fPeakOne, 'samples': sampler.fSamples}
    try:
        summary = json.loads((work / 'scan.json').read_text())
        out['files'] = summary.get('scanned')
        out['outcome'] = summary.get('outcome')
    except (OSError, ValueError):
        out['outcome'] = 'no summary'
    return out


async def RunServe(tree: Path, work: Path, bound: float, extra: list[str]) -> dict:
    log = work / 'serve.stderr'
    sess = lspclient.CSession('ours', [str(ROOT / 'run'), 'serve', '--db',
                                       str(work / 'serve.sqlite'), *extra],
                              {**os.environ, 'PYSOURCE_SERVE_FACTORY': '0'}, {}, log)
    started = time.perf_counter()
    await sess.Start()
    sampler = CSampler(sess.fProc.pid)
    sampler.start()
    out: dict = {}
    try:
        status, _, _ = await sess.Request('initialize', lspclient.InitializeParams(
            tree, process_id=os.getpid(), root_uri=tree.as_uri()), 120.0)
        if status not in ('ok', 'malformed'):
            out['outcome'] = f'initialize: {status}'
            return out
        sess.Notify('initialized', lsp.InitializedParams())
        latencies = out['latencies'] = []
        while True:  # indexing: progress begun, every token ended, nothing for 3 s
            await asyncio.sleep(0.5)
            if sess.fActive:  # a request while it indexes: how long it waits
                status, _, took = await sess.Request(
                    'workspace/symbol', lsp.WorkspaceSymbolParams(query='Holder'), 60.0)
                latencies.append(took if status == 'ok' else float('inf'))
            now = time.perf_counter()
            if sess.fProc.returncode is not None:
                out['outcome'] = f'server exited ({sess.fProc.returncode})'
                break
            if sess.fBegun and not sess.fActive and now - sess.fLastProgress >= 3.0:
                out['outcome'] = 'indexed'
                break
            if now - started > bound:
                out['outcome'] = f'not indexed within {bound:.0f} s'
                break
        out['wall'] = sess.fLastProgress - started
    finally:
        sampler.fStop.set()
        await sess.Stop()
    sampler.join()
    out.update(status=0, peak=sampler.fPeak, peak_one=sampler.fPeakOne,
               samples=sampler.fSamples)
    return out


def AtMarks(samples: list[tuple[float, int, int]]) -> list[tuple[int, int]]:
    """(mark, total resident bytes when the files done first reached it)."""
    found = []
    for mark in kMarks:
        hit = next((s for s in samples if s[1] >= mark), None)
        if hit is not None:
            found.append((mark, hit[2]))
    return found


def MB(n: int) -> str:
    return f'{n / 2**20:,.0f} MB'


def Latency(r: dict) -> str:
    lat = sorted(r.get('latencies') or [])
    if not lat:
        return '-'
    return f'{1000 * statistics.median(lat):,.0f} / {1000 * lat[-1]:,.0f} ms ({len(lat)})'


def Report(results: dict[str, dict], count: int, loads: list) -> None:
    table = Table(title=f'{count:,} files in the tree; load {loads[0]} at start, '
                  f'{loads[-1]} at end')
    for col in ('mode', 'outcome', 'wall', 'peak, all processes', 'largest process',
                'at marks (files done: total)', 'slope',
                'requests while indexing: median / max'):
        table.add_column(col)
    for mode, r in results.items():
        marks = AtMarks(r.get('samples', []))
        slope = '-'
        if len(marks) >= 2:
            (m0, r0), (m1, r1) = marks[0], marks[-1]
            slope = f'{(r1 - r0) / (m1 - m0) / 1024:.2f} KB/file'
        verdict = '' if not r.get('peak') else \
            (' ✓' if r['peak'] < kTargetMB * 2**20 else f' ✗ (target < {kTargetMB} MB)')
        table.add_row(mode, str(r.get('outcome')), f'{r.get("wall", 0):,.0f} s',
                      MB(r.get('peak', 0)) + verdict, MB(r.get('peak_one', 0)),
                      ', '.join(f'{m:,}: {MB(v)}' for m, v in marks) or '-', slope, Latency(r))
    console.print(table)


def Main() -> int:
    parser = argparse.ArgumentParser(prog='./run bench memory')
    parser.add_argument('--copies', type=int, default=5)
    parser.add_argument('--modes', default='scan,serve')
    parser.add_argument('--workers', help="the scan's --workers (default: its own default)")
    parser.add_argument('--dir', type=Path, default=ROOT / 'build' / 'bench-memory')
    parser.add_argument('--keep', action='store_true', help='leave the tree and databases')
    parser.add_argument('--bound', type=float, default=4 * 3600.0,
                        help="seconds to wait for the server's indexing")
    parser.add_argument('--json', type=Path, help='write the samples to this file')
    parser.add_argument('--tree', type=Path, help='an existing tree instead of the copies '
                        '(left as it is)')
    parser.add_argument('--serve-args', default='', help="more arguments of ./run serve "
                        "(e.g. '--helper')")
    parser.add_argument('--repeat', type=int, default=1, help='runs of each mode, alternating')
    args = parser.parse_args()
    modes = [m.strip() for m in args.modes.split(',') if m.strip()]
    if not set(modes) <= {'scan', 'serve'}:
        console.print('bench memory: --modes takes scan and serve')
        return 2
    tree = args.tree.resolve() if args.tree else args.dir / 'tree'
    loads = [os.getloadavg()]
    try:
        if args.tree is None and not tree.is_dir():
            count = BuildTree(tree, args.copies)
        else:
            count = sum(1 for _ in tree.rglob('*.py*'))
        console.print(f'{time.strftime("%H:%M:%S")} tree: {count:,} files in {tree}')
        results = {}
        for rep in range(args.repeat):
            for mode in modes:
                work = args.dir / mode
                shutil.rmtree(work, ignore_errors=True)
                work.mkdir(parents=True)
                console.print(f'{time.strftime("%H:%M:%S")} {mode}, load {os.getloadavg()}')
                name = f'{mode} {rep + 1}' if args.repeat > 1 else mode
                results[name] = RunScan(tree, work, args.workers) if mode == 'scan' else \
                    asyncio.run(RunServe(tree, work, args.bound, args.serve_args.split()))
                loads.append(os.getloadavg())
                if args.json:
                    args.json.write_text(json.dumps(results))
        Report(results, count, loads)
    finally:
        if not args.keep:
            shutil.rmtree(args.dir if args.tree is None else args.dir / 'serve',
                          ignore_errors=True)
            shutil.rmtree(args.dir / 'scan', ignore_errors=True)
    return 0


if __name__ == '__main__':
    try:
        sys.exit(Main())
    except KeyboardInterrupt:
        console.print('bench memory: interrupted')
        sys.exit(130)
