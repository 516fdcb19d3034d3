"""Idle-loop benchmark: the coordinator's own cost per scan, next to its collaborators' floor.

    ./run bench idle [--repeat N] [--files N] [--workload NAME] [--gc] [--clock wall|cpu]
                     [--no-optimize]

The interpreter runs with -O, as in a user's session (the script re-executes itself
under -O unless --no-optimize is given).  The collaborators are lean doubles that do
nothing: scanners whose `Scan` reports finished at once, an information cache that
answers from constants, a logger with logging off (they and the coordinator over them
are in idlehost.py).

Workloads, each over FILES local files:
  primary+secondary  whole-file primary scans queued with AddPairsToPrimaryQueue: the
                     drain checks every file (none recorded as scanned), runs its primary
                     scan and the secondary scan that it queues (2 x FILES scans)
  secondary          whole-file secondary scans queued with AddPairsToSecondaryQueue
                     (FILES scans)
  up-to-date         whole-file primary scans of files that the information cache reports
                     as scanned already (primary and derived): the whole-file check drops
                     every file and no scan runs (the common case of a re-run); figures are
                     per file skipped
Queueing is not timed.  The drain calls `_CB_DoIdleAnalysis()` until it returns False, as
the main loop would.

Columns, medians over the repetitions:
  total  wall time of the drain per completed scan (per file skipped for up-to-date)
  floor  the same collaborators driven by a do-nothing Python driver that makes exactly
         the collaborator calls the coordinator makes (same calls, same arguments, files
         in the same order, the same per-slice calls for the slices the drain took)
  own    total - floor, per repetition: the coordinator's own cost
Before timing, both paths run once on a few hundred files with every collaborator call
recorded (callee, arguments); the benchmark stops unless the two records are equal.

For secondary it also times the queue's share of the own cost: First() and
ScanCompleted(item) per scan on the same queued state, from a Python loop (an upper
bound: two calls from Python per scan), and prints the rest, the coordinator's steps.

For primary+secondary it also reports the latest a scanner's Scan was called relative to
the slice's end_time, and the latest a slice returned relative to it.  The cyclic GC is
off while timing (as timeit does) unless --gc.  --clock cpu times with the
thread's CPU time instead of wall time (for a machine shared with other load).
"""
import argparse
import collections
import gc
import os
import statistics
import sys
import time

from guiutils import ostrelgtk
from idlehost import (
    BenchLoc,
    CacheMgr,
    Factory,
    Host,
    InfoCache,
    LocCache,
    NullLog,
    Overrun,
    Setup,
    WholeFilePrimaryScanner,
    WholeFileSecondaryScanner,
    kDerived,
    kPrimary,
)
from ostrelbase import destroyable, location

from pysource import scopescanner

kBatch = 26  # files per whole-file check: the queue hands out max_files + 1
kVerifyFiles = 150
kTargets = {'primary+secondary': 1.5, 'secondary': 1.5, 'up-to-date': 1.0}
kUnits = {'primary+secondary': 'us/scan', 'secondary': 'us/scan', 'up-to-date': 'us/file'}

# Log texts of the idle loop and of the whole-file scans.
kEntering = 'Entering _CB_DoIdleAnalysis()'
kEmpty = ('Returning False from _CB_DoIdleAnalysis() because scan queue is empty '
          '(not including waiting)')
kNotEmpty = 'Returning True from _CB_DoIdleAnalysis() because scan queue is not empty'
kOutOfTime = 'Out of time after whole file check'
kLocIsNone = 'loc is None in scan_item'
kChecking = 'Checking whole files: %r'
kScansDone = '__CheckWholeFiles scans_done_dict: %r'
kStartPrimary = 'Starting primary whole file scan: %r'
kFinishPrimary = 'Finished primary whole file scan: %r'
kStartSecondary = 'Starting secondary whole file scan: %r'
kFinishSecondary = 'Finished secondary whole file scan: %r'

_now = time.time
# The timer of the timed regions: wall time, or with --clock cpu the thread's
# CPU time, which leaves out the time other processes on a shared machine
# hold the core.
_clock = time.perf_counter


def check(condition, what):
    if not condition:
        raise SystemExit(f'bench_idle: check failed: {what}')


def drain(host):
    """Calls the idle callback until it returns False.  Returns (seconds, slices), with
    slices a list of (scans run, returned) per call, and the deadline figures."""
    Overrun.worst_call = float('-inf')
    Overrun.scans = 0
    worst_return = float('-inf')
    slices = []
    callback = host.fCoord._CB_DoIdleAnalysis
    t0 = _clock()
    while True:
        Overrun.last_end = None
        before = Overrun.scans
        more = callback()
        returned = _now()
        slices.append((Overrun.scans - before, bool(more)))
        if Overrun.last_end is not None:
            worst_return = max(worst_return, returned - Overrun.last_end)
        if not more:
            break
    return _clock() - t0, slices, Overrun.worst_call, worst_return


# ---- the floor: the same collaborator calls, made by a do-nothing driver ------------------

class FloorArgs:
    """The arguments of the driver's calls, built before it runs: building them is the
    coordinator's work, not its collaborators'."""

    def __init__(self, workload, locs):
        self.fLocs = locs
        self.fBatches = []
        if workload != 'secondary':
            # The whole files to check come out last added first, kBatch at a time.
            pending = list(locs)
            while pending:
                batch = [(loc, 2) for loc in reversed(pending[-kBatch:])]
                del pending[-kBatch:]
                self.fBatches.append((batch, [loc for loc, _ in batch]))
        self.fOneLists = [[loc] for loc in locs]
        self.fSets = [set() for _ in locs]


def slice_calls(host, slices):
    """The calls the idle callback makes per slice, apart from the scans and checks."""
    log, factory, emitter = host.fLog, host.fAnaMgr.fAnalysisFactory, host.fEmitter
    for i, (scans, more) in enumerate(slices):
        log(kEntering)
        if i == 0:
            ostrelgtk.timeout_add_while_alive(1000, host.fCoord._CB_UpdateStatus, emitter)
        factory.FindBuiltinMod()
        if more:
            if scans == 0:
                log(kOutOfTime)
            log(kNotEmpty)
        else:
            log(kLocIsNone)
            emitter.emit('end')
            ostrelgtk.idle_add_while_alive(host.fCoord._CB_WriteToDatabase, emitter)
            log(kEmpty)


def floor(host, workload, args, slices):
    """Makes the collaborator calls of one drain; returns the seconds taken."""
    info, loc_cache, factory = host.fInfo, host.fInfo.fLocCache, host.fAnaMgr.fAnalysisFactory
    cache_mgr, log, emitter = host.fCacheMgr, host.fLog, host.fEmitter
    primary_cls = scopescanner.CWholeFilePrimaryScanner
    secondary_cls = scopescanner.CWholeFileSecondaryScanner
    is_async = location.IsAsyncInspectLocation
    end_time = _now() + 1000.0
    t0 = _clock()
    slice_calls(host, slices)
    for batch, keys in args.fBatches:
        log(kChecking, batch)
        for loc in keys:
            cache_mgr.DoesCacheBufferExist(loc, True)
        mtimes = {loc: info.GetDiskMTime(loc) for loc in keys}
        emitter.emit('modtimes-updated', mtimes)
        done = info.GetScansDoneForMultipleFiles(mtimes)
        log(kScansDone, done)
        info.GetAllImports(list(done))
    if workload == 'primary+secondary':
        for loc, one, incomplete in zip(args.fLocs, args.fOneLists, args.fSets):
            scanner = primary_cls(loc, kPrimary, incomplete_scope_set=incomplete, log=log)
            log(kStartPrimary, loc)
            scanner.Scan(end_time)
            log(kFinishPrimary, loc)
            scanner.destroy()
            info.GetAllImports(one)
            loc.GetParentDir()
            factory.GetSecondaryLocations(loc)
            loc_cache.WantDerivedInfo(loc)
            is_async(loc)
            info.FinishedWithScans(loc, '*', kPrimary)
            info.Trim()
    if workload != 'up-to-date':
        for loc in args.fLocs:
            loc_cache.GetBuiltinLoc()
            loc_cache.WantDerivedInfo(loc)
            scanner = secondary_cls(loc, kDerived, log)
            log(kStartSecondary, loc)
            scanner.Scan(end_time)
            log(kFinishSecondary, loc)
            scanner.destroy()
            info.FinishedWithScans(loc, '*', kDerived)
            info.Trim()
    return _clock() - t0


def units(workload, n_files):
    return 2 * n_files if workload == 'primary+secondary' else n_files


def check_drained(host, workload, n_files):
    coord = host.fCoord
    completed = sum(coord._fScanTripleCompletedCount.values())
    expected = 0 if workload == 'up-to-date' else units(workload, n_files)
    check(completed == expected, f'{workload}: {completed} scans completed, {expected} expected')
    check(coord.QueuesEmpty(), f'{workload}: queues not empty after the drain')


# ---- verification: both paths make the same calls ---------------------------------------

def normal(v):
    """A comparable form of a call argument."""
    if isinstance(v, BenchLoc):
        return ('loc', str(v))
    if v is None or isinstance(v, (bool, int, str)):
        return v
    if isinstance(v, float):
        return 'float'
    if isinstance(v, (list, tuple)):
        return (type(v).__name__, tuple(normal(x) for x in v))
    if isinstance(v, dict):
        return ('dict', tuple((normal(k), normal(x)) for k, x in v.items()))
    if isinstance(v, (set, frozenset)):
        return ('set', frozenset(normal(x) for x in v))
    if isinstance(v, NullLog):
        return 'log'
    if isinstance(v, destroyable.CDestroyable):
        return 'owner'
    if callable(v):
        return 'callable'
    return type(v).__name__


class Recorder:
    """Records every collaborator call (callee, normalised arguments) while installed."""

    def __init__(self):
        self.fCalls = collections.Counter()
        self.fPatched = []

    def _Wrap(self, label, fn, method):
        calls = self.fCalls

        if method:
            def wrapper(obj, *args, **kwargs):
                calls[(label, normal(args), normal(sorted(kwargs.items())))] += 1
                return fn(obj, *args, **kwargs)
        else:
            def wrapper(*args, **kwargs):
                calls[(label, normal(args), normal(sorted(kwargs.items())))] += 1
                return fn(*args, **kwargs)
        return wrapper

    def Install(self):
        methods = [(NullLog, '__call__'), (LocCache, 'GetBuiltinLoc'),
                   (LocCache, 'WantDerivedInfo'), (Factory, 'FindBuiltinMod'),
                   (Factory, 'GetSecondaryLocations'), (CacheMgr, 'DoesCacheBufferExist'),
                   (CacheMgr, 'GetAnalysis'), (BenchLoc, 'GetParentDir'),
                   (WholeFilePrimaryScanner, '__init__'), (WholeFilePrimaryScanner, 'Scan'),
                   (WholeFileSecondaryScanner, '__init__'), (WholeFileSecondaryScanner, 'Scan')]
        methods += [(InfoCache, name) for name in (
            'GetDiskMTime', 'GetScansDoneForMultipleFiles', 'GetAllImports', 'FinishedWithScans',
            'Trim', 'WriteToDatabase')]
        for cls, name in methods:
            old = cls.__dict__[name]
            setattr(cls, name, self._Wrap(f'{cls.__name__}.{name}', old, True))
            self.fPatched.append((cls, name, old))
        # Destroying a scanner: a recorded override of destroy().
        for cls in (WholeFilePrimaryScanner, WholeFileSecondaryScanner):
            cls.destroy = self._Wrap(f'{cls.__name__}.destroy', destroyable.CDestroyable.destroy,
                                     True)
            self.fPatched.append((cls, 'destroy', None))
        funcs = [(location, 'IsAsyncInspectLocation')]
        funcs += [(ostrelgtk, name) for name in ('idle_add', 'idle_add_while_alive',
                                                 'idle_remove', 'timeout_add_while_alive',
                                                 'timeout_remove')]
        for module, name in funcs:
            old = getattr(module, name)
            setattr(module, name, self._Wrap(f'{module.__name__}.{name}', old, False))
            self.fPatched.append((module, name, old))

    def Watch(self, emitter):
        """Records the signals the coordinator (or the driver in its place) emits."""
        calls = self.fCalls
        for signal in ('end', 'modtimes-updated'):
            def record(*args, signal=signal):
                calls[(f'emit {signal}', normal(args), ())] += 1
            emitter.connect(signal, record)

    def Restore(self):
        for owner, name, old in reversed(self.fPatched):
            if old is None:
                delattr(owner, name)
            else:
                setattr(owner, name, old)
        self.fPatched = []


def record_calls(workload, locs):
    """Both paths on `locs` with every call recorded: (coordinator calls, driver calls)."""
    records = []
    for path in ('coordinator', 'floor'):
        host = Host(workload, locs)
        rec = Recorder()
        rec.Install()
        try:
            if path == 'coordinator':
                rec.Watch(host.fCoord)
                _, slices, _, _ = drain(host)
                check_drained(host, workload, len(locs))
            else:
                rec.Watch(host.fEmitter)
                floor(host, workload, FloorArgs(workload, locs), slices)
        finally:
            rec.Restore()
            host.Close()
        records.append(rec.fCalls)
    return records


def verify(workload, locs):
    """Returns the collaborator calls per unit; stops when the two paths differ.  A drain
    whose last whole-file batch ends exactly at a slice's deadline logs differently
    than the per-slice model assumes, so a mismatch is retried twice."""
    for _ in range(3):
        coordinator, driver = record_calls(workload, locs)
        if coordinator == driver:
            return sum(coordinator.values()) / units(workload, len(locs))
    only_coord = coordinator - driver
    only_driver = driver - coordinator
    lines = [f'bench_idle: {workload}: the driver does not make the coordinator\'s calls']
    lines += [f'  coordinator only: {k} x{n}' for k, n in list(only_coord.items())[:10]]
    lines += [f'  driver only: {k} x{n}' for k, n in list(only_driver.items())[:10]]
    raise SystemExit('\n'.join(lines))


# ---- timing -------------------------------------------------------------------------------

def on_fresh_host(workload, locs, keep_gc, run, after=None):
    """run(host) on a new Host with the workload queued, after a collection and with the
    cyclic GC off while it runs unless keep_gc; then after(host), if given.  Returns what
    run returned."""
    host = Host(workload, locs)
    try:
        gc.collect()
        if not keep_gc:
            gc.disable()
        try:
            result = run(host)
        finally:
            gc.enable()
        if after is not None:
            after(host)
    finally:
        host.Close()
    return result


def run_once(workload, locs, args, keep_gc):
    """One timed drain and one timed floor run; returns the figures of this repetition."""
    n = units(workload, len(locs))
    seconds, slices, scan_late, return_late = on_fresh_host(
        workload, locs, keep_gc, drain,
        after=lambda host: check_drained(host, workload, len(locs)))
    floor_seconds = on_fresh_host(workload, locs, keep_gc,
                                  lambda host: floor(host, workload, args, slices))
    total, base = seconds / n * 1e6, floor_seconds / n * 1e6
    figures = {'total': total, 'floor': base, 'own': total - base, 'slices': len(slices),
               'scan_late_ms': scan_late * 1e3, 'return_late_ms': return_late * 1e3}
    if workload == 'secondary':
        figures['queue'] = on_fresh_host(
            workload, locs, keep_gc, queue_alone,
            after=lambda host: check(host.fCoord._fScanQueue.Empty(),
                                     'the queue drained by First/ScanCompleted')) / n * 1e6
    return figures


def queue_alone(host):
    """The queue's part of a secondary drain: First() and ScanCompleted(item) per scan, on
    the same queued state, called from a Python loop (so it includes two calls from
    Python per scan).  Returns the seconds taken."""
    queue = host.fCoord._fScanQueue
    first, completed = queue.First, queue.ScanCompleted
    t0 = _clock()
    while True:
        item = first()
        if item.loc is None:
            break
        completed(item)
    return _clock() - t0


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--repeat', type=int, default=5, help='repetitions (default 5)')
    parser.add_argument('--files', type=int, default=20000, help='number of files (default 20000)')
    parser.add_argument('--workload', choices=list(kTargets), action='append',
                        help='run one workload only (default: all)')
    parser.add_argument('--gc', action='store_true', help='keep the cyclic GC on while timing')
    parser.add_argument('--clock', choices=['wall', 'cpu'], default='wall',
                        help='time with wall time (default) or the thread\'s CPU time')
    parser.add_argument('--no-optimize', action='store_true',
                        help='run without -O (invariant checks of the module stay on)')
    args = parser.parse_args(argv)
    if args.repeat < 1 or args.files < 1:
        parser.error('--repeat and --files must be at least 1')
    if not args.no_optimize and not sys.flags.optimize:
        os.execv(sys.executable, [sys.executable, '-O', __file__, *argv])
    workloads = args.workload or list(kTargets)
    global _clock
    if args.clock == 'cpu':
        _clock = time.thread_time

    locs = [BenchLoc(f'/home/dev/project/pkg{i // 200}/module{i}.py')
            for i in range(args.files)]
    setup = Setup()
    results, calls = {}, {}
    try:
        for workload in workloads:
            calls[workload] = verify(workload, locs[:kVerifyFiles])
            floor_args = FloorArgs(workload, locs)
            results[workload] = [run_once(workload, locs, floor_args, args.gc)
                                 for _ in range(args.repeat)]
    finally:
        setup.Restore()

    print(f'idle loop: {args.files} files per workload; python{" -O" if sys.flags.optimize else ""}; '
          f'median of {args.repeat} runs; GC {"on" if args.gc else "off"} while timed; '
          f'{args.clock} time')
    header = ('workload', 'unit', 'total', 'floor', 'own', 'own range', 'own target', 'calls/unit')
    rows = []
    missed = []
    for workload in workloads:
        runs = results[workload]
        med = {k: statistics.median(r[k] for r in runs) for k in ('total', 'floor', 'own')}
        lo, hi = min(r['own'] for r in runs), max(r['own'] for r in runs)
        if med['own'] > kTargets[workload]:
            missed.append(workload)
        rows.append((workload, kUnits[workload], f'{med["total"]:.2f}', f'{med["floor"]:.2f}',
                     f'{med["own"]:.2f}', f'{lo:.2f} to {hi:.2f}', f'<= {kTargets[workload]}',
                     f'{calls[workload]:.2f}'))
    widths = [max(len(str(row[i])) for row in [header, *rows]) for i in range(len(header))]
    for row in [header, tuple('-' * w for w in widths), *rows]:
        print('  '.join(str(cell).rjust(w) if i else str(cell).ljust(w)
                        for i, (cell, w) in enumerate(zip(row, widths))))
    print('calls/unit: collaborator calls per unit, recorded on both paths and found equal.')
    for workload in workloads:
        runs = results[workload]
        print(f'  {workload} per run (total/floor/own): ' + ', '.join(
            f'{r["total"]:.2f}/{r["floor"]:.2f}/{r["own"]:.2f}' for r in runs))
    if 'primary+secondary' in results:
        runs = results['primary+secondary']
        print('  primary+secondary: {:.0f} slices; Scan call past deadline (worst) {:+.3f} ms; '
              'slice return past deadline (worst) {:+.3f} ms'.format(
                  statistics.median(r['slices'] for r in runs),
                  statistics.median(r['scan_late_ms'] for r in runs),
                  statistics.median(r['return_late_ms'] for r in runs)))
    if 'secondary' in results:
        runs = results['secondary']
        queue = statistics.median(r['queue'] for r in runs)
        own = statistics.median(r['own'] for r in runs)
        print(f'  secondary: of the own cost, the queue\'s First() + ScanCompleted() alone '
              f'{queue:.2f} us/scan (median; called from Python), the rest {own - queue:.2f}')
    print('own cost misses target: ' + (', '.join(missed) if missed else 'none'))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
