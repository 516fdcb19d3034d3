"""The main job: scan a directory of Python files through the scan coordinator,
driven by the stand-in host application's main loop.

    ./run scan [DIR] [--db FILE] [--exclude GLOB]... [--include GLOB]... [--no-follow-stdlib]
               [--plain | --quiet] [--json FILE] [--workers [N]] [--remote-latency SECONDS]

The host application is assembled for DIR (singletons, analysis manager,
information cache, location data cache), the coordinator is created, every
file under DIR is reported as parseable (AddParseablesToQueue), and the main
loop runs until the coordinator's idle callback ends with empty queues: whole
files are checked against their modification times, primary and derived scans
run in time slices, imported modules are followed, a status report arrives
every second (shown as progress), and the information cache writes its
database at the end.  A summary table follows (``--json`` writes the same
figures for scripts).

Running it again over the same DIR reuses its database (kept in the user's
cache directory, $XDG_CACHE_HOME/pysource or ~/.cache/pysource, keyed by DIR's
real path) and skips files that have not changed.  Ctrl-C or SIGTERM stops
between two main-loop callbacks: the coordinator is told it is quitting, what
was scanned so far is written in one transaction, and the next run goes on
from there.

A database that cannot be written (marked read-only, an immutable file, a
read-only mount or directory) is read as it is and nothing is written: the
run says so in one line and in its summary.

Exit status: 0 when the scan completed (files that could not be read are
listed, not fatal), 1 when the results could not be written, 2 for an
unusable DIR or database, 3 when Python files of DIR were not reached for
another reason (the summary says which, and why, one line per reason), 128 +
the signal number when interrupted.
"""
import time

_kStarted = time.perf_counter()  # the job's start: its start-up and wall time count from here

if __name__ == '__main__':
    from pysource_cli import earlystop

    earlystop.Install('scan')

import argparse
import json
import os
import resource
import sys
from collections.abc import Mapping

import hostapp
import remoteproject
import scanloop
from guiutils import ostrelgtk
from ostrelbase import location, mime
from rich.console import Console

from pysource import helperproc, infodb, infopersist, tolerantparse
from pysource_cli import argtypes, scanreport

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
kExitWriteFailed = 1
kExitUsage = 2
kExitIncomplete = 3

# Why a Python file of the project was neither scanned, up to date nor failed to be
# read: (kind, what the summary says of them).
kNotReachedReasons = {
    'interrupted': 'the run was interrupted before them',
    'write-failed': 'the run stopped when its results could not be written',
    'stopped': 'the run stopped with their scans still queued',
    'taken-as-missing': 'their time stamp was read as "no such file"',
    'not-queued': 'no scan of them was queued, or it was dropped unfinished',
}


def Elapsed() -> float:
    """Seconds since this module started running: the job's own time."""
    return time.perf_counter() - _kStarted


def SecondsBeforeStart() -> float:
    """Seconds between the start of this process and that of this module (from
    /proc where there is one, else 0): under ``./run`` the process is the runner's,
    which sets up the virtual environment and builds before it becomes the scan,
    so that is not the scan's start-up."""
    try:
        with open('/proc/self/stat', 'rb') as f:
            fields = f.read().rpartition(b')')[2].split()
        start_ticks = int(fields[19])
        with open('/proc/uptime', 'rb') as f:
            uptime = float(f.read().split()[0])
        age = uptime - start_ticks / os.sysconf('SC_CLK_TCK')
    except (OSError, ValueError, IndexError):
        return 0.0
    return max(0.0, age - Elapsed())


CoreCount = helperproc.CoreCount


def DefaultWorkers() -> int:
    """The number of worker processes of a run without ``--workers``: one per core."""
    return CoreCount()


def WorkersArg(text: str) -> int | str:
    """``--workers``: a number of local worker processes, or the address of a Dask
    scheduler (``tcp://HOST:PORT``)."""
    if '://' in text:
        scheme, _, rest = text.partition('://')
        host, _, port = rest.rpartition(':')
        if scheme not in ('tcp', 'tls') or not host or not port.isdigit():
            raise argparse.ArgumentTypeError(
                f'{text!r} is not a scheduler address: give tcp://HOST:PORT')
        return text
    try:
        return int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(
            f'{text!r}: give a number of worker processes or tcp://HOST:PORT') from None


def PositiveInt(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        value = 0
    if value < 1:
        raise argparse.ArgumentTypeError(f'{text!r}: give a whole number of at least 1')
    return value


def ParseArgs(argv: list[str]) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        prog='./run scan', description='Scan DIR through the scan coordinator and store what '
        'was found in a database; a second run skips unchanged files.')
    parser.add_argument('dir', nargs='?', default=os.path.join(ROOT, 'standin'),
                        help='directory to scan (default: the stand-in host)')
    parser.add_argument('--db', help='database file (default: <name of DIR>-<hash of its '
                        'path>.sqlite in $XDG_CACHE_HOME/pysource or ~/.cache/pysource)')
    parser.add_argument('--exclude', action='append', default=[], metavar='GLOB',
                        help='leave out files and directories matching this name, or '
                        'path relative to DIR when it has a "/" (repeatable; added to '
                        '[tool.pysource] exclude of DIR/pyproject.toml)')
    parser.add_argument('--include', action='append', default=[], metavar='GLOB',
                        help='list what matches even where it would be left out, as a '
                        'build or env directory is by default (repeatable)')
    parser.add_argument('--no-follow-stdlib', action='store_true',
                        help='put only DIR on the Python path (imports into the standard '
                        'library are not followed)')
    parser.add_argument('--idle-priority', type=int, default=ostrelgtk.PRIORITY_DEFAULT_IDLE,
                        help=argparse.SUPPRESS)
    shown = parser.add_mutually_exclusive_group()
    shown.add_argument('--plain', action='store_true',
                       help='one progress line per second instead of the live display')
    shown.add_argument('--quiet', action='store_true', help='print only the summary')
    parser.add_argument('--json', metavar='FILE',
                        help="write the summary's figures as JSON to FILE ('-': standard "
                        'output, instead of the table)')
    parser.add_argument('--workers', type=WorkersArg, metavar='N|tcp://HOST:PORT', nargs='?',
                        const=CoreCount(),
                        help='scan whole files in N worker processes as well (default and '
                        f'without N: one per core, {CoreCount()} here; 0: none), '
                        'or on the workers of the Dask cluster whose scheduler is at that '
                        'address (they read the files at the same paths)')
    parser.add_argument('--helper', action='store_true', help='the same as --workers 1')
    parser.add_argument('--workers-after', type=PositiveInt, default=helperproc.kLaunchAfter,
                        metavar='N', help='start the worker processes once N files need a '
                        f'scan; fewer are scanned here, sooner (default {helperproc.kLaunchAfter})')
    parser.add_argument('--wait', action='store_true',
                        help='when another scan is writing the same database, wait for it '
                        'instead of stopping')
    parser.add_argument('--checkpoint-seconds', type=argtypes.Number(0, 86400, 'seconds'),
                        default=infopersist.kCheckpointSeconds, metavar='S',
                        help='write what was scanned every S seconds (default '
                        f'{infopersist.kCheckpointSeconds:g}; 0: only at the end)')
    parser.add_argument('--cache-mb', type=argtypes.Number(0, 1e6, 'megabytes'),
                        default=infopersist.kDefaultMemoryBudget / 2**20,
                        metavar='MB', help='memory for the information of files already '
                        'written (default %(default)g; the rest is read back when needed)')
    parser.add_argument('--remote-latency', type=argtypes.Number(0, 60, 'seconds'),
                        metavar='SECONDS',
                        help="reach DIR's files through a remote agent answering after "
                        'SECONDS')
    parser.add_argument('--max-file-mb', type=argtypes.Number(0, 1e6, 'megabytes'), metavar='MB',
                        help='files larger than this have their long literals left out of '
                        'the parse (default: 2)')
    args = parser.parse_args(argv)
    args.cluster = args.workers if isinstance(args.workers, str) else None
    if args.cluster is not None:
        if args.helper:
            parser.error('--helper is --workers 1: give one or the other')
        if args.remote_latency is not None:
            parser.error('--workers with a cluster address scans local files only: '
                         'not with --remote-latency')
        args.workers = 0
    if args.workers is not None and args.workers < 0:
        parser.error('--workers: give a number of worker processes, 0 for none')
    if args.helper and args.workers not in (None, 1):
        parser.error('--helper is --workers 1: give one or the other')
    args.workers = 1 if args.helper else \
        DefaultWorkers() if args.workers is None else args.workers
    if args.max_file_mb is not None:
        os.environ['PYSOURCE_MAX_FILE_MB'] = str(args.max_file_mb)  # the helper's too
    return args


def main(argv: list[str]) -> int:
    args = ParseArgs(argv)
    try:
        root = hostapp.CheckDirectory(args.dir)
        db = os.path.abspath(args.db) if args.db else hostapp.DefaultDatabase(root)
        read_only = ReadOnlyReason(db)
        if read_only is None:
            hostapp.CheckDatabasePath(db)
        if args.json not in (None, '-'):
            CheckSummaryPath(args.json)
        python_path = [root] if args.no_follow_stdlib else None
        remote = None
        if args.remote_latency is not None:
            remote = remoteproject.CRemoteProject(root, args.remote_latency)
            python_path = remote.PythonPath(not args.no_follow_stdlib)
        lock = infodb.kReadOnly if read_only else \
            infodb.kLockWait if args.wait else infodb.kLockFail
        app = hostapp.OpenProject(root, db, python_path, lock=lock,
                                  checkpoint_seconds=args.checkpoint_seconds)
        app.fRemote = remote
        app.fReadOnlyReason = read_only
        app.fAnaMgr.fInfoCache.SetMemoryBudget(int(args.cache_mb * 2**20))
    except hostapp.CUsageError as exc:
        Error(str(exc))
        return kExitUsage
    return Run(app, root, db, args)


def CheckSummaryPath(path: str) -> None:
    """Refuse a ``--json`` file that cannot be written before any scanning is done."""
    if os.path.isdir(path):
        raise hostapp.CUsageError(f'--json: {path} is a directory')
    directory = os.path.dirname(os.path.abspath(path))
    if not os.path.isdir(directory):
        raise hostapp.CUsageError(f'--json: no such directory: {directory}')
    if not os.access(path if os.path.exists(path) else directory, os.W_OK):
        raise hostapp.CUsageError(f'--json: {path} cannot be written')


def ReadOnlyReason(db: str) -> str | None:
    """Why the database may not be written (the scan then reads it as it is and
    writes nothing), or None.  Tried, not inferred from permission bits, which
    do not stop root: a read-only mount or an immutable file refuses the write.
    A file marked read-only is honoured even where it could be written."""
    if os.path.isdir(db):
        return None  # refused as a usage error
    if os.path.exists(db):
        if not os.stat(db).st_mode & 0o222:
            return 'the file is marked read-only'
        try:
            os.close(os.open(db, os.O_RDWR | os.O_CLOEXEC))
        except OSError as exc:
            return f'the file cannot be written: {exc.strerror}'
    directory = os.path.dirname(db)
    while not os.path.isdir(directory) and os.path.dirname(directory) != directory:
        directory = os.path.dirname(directory)  # where the missing directories would go
    probe = os.path.join(directory, f'.{os.path.basename(db)}.{os.getpid()}.probe')
    try:
        os.close(os.open(probe, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o600))
    except OSError as exc:
        return f'its directory cannot be written: {exc.strerror}'
    os.unlink(probe)
    return None


def Error(message: str) -> None:
    """One line on standard error (never wrapped: scripts match on it)."""
    print(f'scan: {scanreport.DisplayPath(message)}', file=sys.stderr, flush=True)


def Run(app: hostapp.CApplication, root: str, db: str, args: argparse.Namespace) -> int:
    json_to_stdout = args.json == '-'
    # (What is printed holds paths and names as they are: no markup, no emoji codes.)
    console = Console(highlight=False, markup=False, emoji=False, stderr=json_to_stdout)
    if not console.is_terminal and 'COLUMNS' not in os.environ:
        console.width = 110  # a log file or pipe: not the 80 columns of a terminal
    cache = app.fAnaMgr.fInfoCache
    read_only = getattr(app, 'fReadOnlyReason', None)
    if read_only:
        if not os.path.exists(db):
            Error(f'no database {db} and it cannot be created ({read_only}): read-only, '
                  'scanning with an empty index and writing nothing')
        elif cache.IsDatabaseDamaged():
            Error(f'{db} is damaged and cannot be moved aside ({read_only}): read-only, '
                  'scanning with an empty index and writing nothing')
        else:
            Error(f'{db} cannot be written ({read_only}): read-only, answering from the '
                  'stored index and writing nothing')
    elif cache.DatabaseMovedTo():
        Error(f'{db} is damaged: moved aside to {cache.DatabaseMovedTo()}; rebuilt from scratch')
    elif cache.DatabaseWasRebuilt():
        Error(f'{db} was written by another version; it is rebuilt')
    timing = hostapp.CHostTiming()
    timing.Install()
    stop = hostapp.CStopRequest()
    stop.Install()
    try:
        coord = hostapp.CreateScanCoordinator(app, args.idle_priority)
        rules = hostapp.ListingRules(root, args.exclude, args.include)
        if rules.fProblem:
            Error(rules.fProblem)
        files = app.ProjectFiles(rules=rules)
        large = hostapp.LargeRootLine(rules, len(files))
        if large:
            Error(large)
        outstanding = []
        if app.fRemote is not None:
            files = app.fRemote.Locations(files)
            app.fRemote.Adopt(app.fAnaMgr)
            outstanding.append(app.fRemote.Busy)
        if args.cluster:
            from pysource import daskpool  # (its imports cost a run without a cluster 8 ms)

            app.fHelper = daskpool.CDaskPoolSupport(app.fAnaMgr, root, args.cluster)
            try:
                app.fHelper.Start()
            except daskpool.CDaskUnreachable as exc:
                Error(f'{exc} (nothing scanned; --workers 0 scans here alone)')
                return kExitUsage
        elif args.workers:
            app.fHelper = helperproc.CHelperProcessSupport(app.fAnaMgr, root,
                                                           workers=args.workers,
                                                           launch_after=args.workers_after,
                                                           derive=True)
            app.fHelper.Start()
        if app.fHelper is not None:
            coord._UpdateForHelperProcess()
            outstanding.append(app.fHelper.Busy)
        progress = scanreport.MakeProgress(console, args.plain, args.quiet or json_to_stdout)
        tracker = scanreport.CProgressTracker(app, coord, root, time.perf_counter())

        def on_status(_coord: object, status: object) -> None:
            progress.Update(tracker.Snapshot(status))

        coord.connect('scan-status-update',
                      timing.fAccount.Wrap(on_status, hostapp.kDisplayTime))
        tally = CScanTally(app.fAnaMgr)

        def forget(*_args: object) -> None:
            app.ForgetOldScanTimes()
            app.ForgetCompletions(tally.Add)
        coord.connect('scan-status-update', timing.fAccount.Wrap(forget, hostapp.kHostTime))
        progress.Start(f'Scanning {scanreport.DisplayPath(root)} '
                       f'({len(files):,} files)')
        timing.Call(coord.AddParseablesToQueue, files)
        startup = Elapsed()
        loop_started = time.perf_counter()
        finished = scanloop.RunUntilDone(
            outstanding, lambda: stop() or cache.fDatabaseFailure is not None)
        loop_seconds = time.perf_counter() - loop_started
        progress.Stop()
        if stop() or cache.fDatabaseFailure is not None:
            coord.Quitting()
        cache.StopCheckpoints()  # what is left is written now, whole
        cache.WriteToDatabase()
        tally.Add(coord._fScanTripleCompletedCount)   # (what was not folded yet)
        summary = CollectSummary(app, coord, tally, timing, root, files, db,
                                 startup, loop_seconds, stop.fSignal, finished)
        summary['listing'] = {'config': rules.fConfigFile, 'problem': rules.fProblem,
                              'exclude': list(rules.fExclude), 'include': list(rules.fInclude),
                              'max_files': rules.fMaxFiles, 'large': large}
    finally:
        timing.Uninstall()
        if app.fHelper is not None:
            app.fHelper.destroy()
        app.Shutdown()
        if app.fRemote is not None:
            app.fRemote.Close()
        stop.Uninstall()
    status = ExitStatus(summary)
    summary['exit_status'] = status
    unwritten = None
    if args.json:
        text = json.dumps(summary, indent=2, ensure_ascii=False)
        if json_to_stdout:
            print(text)
        else:
            try:
                with open(args.json, 'w', encoding='utf-8') as out:
                    out.write(text + '\n')
            except OSError as exc:
                unwritten = f'{exc.strerror or exc}'
    if not json_to_stdout:
        scanreport.PrintSummary(console, summary)
    if unwritten is not None:
        Error(f'the summary could not be written to {args.json}: {unwritten}')
        status = status or kExitWriteFailed
    if cache.fDatabaseDamaged:
        Error(f'database damaged during the run ({cache.fDatabaseFailure}); moved aside to '
              f'{cache.fDatabaseMovedTo}, the next run rebuilds it')
    elif summary['database'].get('error'):
        Error(f"results not saved: {summary['database']['error']}")
    elif status == kExitIncomplete:
        Error(scanreport.NotReachedLine(summary))
    cluster = (summary.get('helper') or {}).get('cluster')
    if cluster and summary['helper']['gone']:
        Error(f"the Dask cluster at {cluster} was given up mid-scan: {summary['helper']['gone']}; "
              'its unfinished files were scanned here')
    return status


def FileSize(loc: object) -> int:
    try:
        return os.path.getsize(getattr(loc, 'fPath', None) or '')
    except OSError:
        return 0


def ExitStatus(summary: dict) -> int:
    if summary['database'].get('error'):
        return kExitWriteFailed
    if summary['signal']:
        return 128 + summary['signal']
    if summary['outcome'] in ('incomplete', 'stopped'):
        return kExitIncomplete
    return 0


class CScanTally:
    """The scans the coordinator counted, by kind, and the files whose primary
    scan it ran, added up as its counts are emptied (``ForgetCompletions``):
    they are only what the summary reports, and kept whole they took some 0.2
    KB a file."""

    def __init__(self, ana_mgr: object) -> None:
        self._fKinds = {ana_mgr.fPrimaryScanName: 'primary', ana_mgr.fDerivedScanName: 'derived'}
        self.fScans = {'primary_whole_file': 0, 'primary_single_scope': 0,
                       'derived_whole_file': 0, 'derived_single_scope': 0}
        self.fScanned: set = set()   # the files of the primary scans counted

    def Add(self, counts: Mapping) -> None:
        """Adds the coordinator's counts per (location, scope, scan name)."""
        for (loc, scope, scan_name), n in counts.items():
            kind = self._fKinds.get(scan_name)
            if kind is None:
                continue
            self.fScans[f"{kind}_{'whole_file' if scope == '*' else 'single_scope'}"] += n
            if kind == 'primary':
                self.fScanned.add(loc)


def CollectSummary(app: hostapp.CApplication, coord: object, tally: CScanTally,
                   timing: hostapp.CHostTiming,
                   root: str, files: list, db: str, startup: float, loop_seconds: float,
                   signum: int | None, finished: bool = True) -> dict:
    """The figures of the run (see scanreport.PrintSummary for their meaning)."""
    ana_mgr = app.fAnaMgr
    cache = ana_mgr.fInfoCache
    primary = ana_mgr.fPrimaryScanName
    root_prefix = root.rstrip(os.sep) + os.sep

    remote = getattr(app, 'fRemote', None)

    def in_project(loc: object) -> bool:
        return (getattr(loc, 'fPath', '').startswith(root_prefix)
                and (remote is None or isinstance(loc, location.CRemoteFileLocation)))

    def name(loc: object) -> str:
        return scanreport.DisplayPath(getattr(loc, 'fPath', None) or loc.fUrl, root)

    scans = dict(tally.fScans)
    helper = getattr(app, 'fHelper', None)
    scanned = set(helper.fScanned) if helper is not None else set()
    scanned |= tally.fScanned
    if helper is not None:
        scans['primary_whole_file'] += len(helper.fScanned)
    scans['total'] = sum(scans.values())
    problems = app.fSingletons.fCacheMgr.fReadProblems
    scanned.difference_update(problems)  # abandoned: the coordinator counts them as done
    up_to_date = {loc for loc, mtime in coord._fMTimeAtLastWholeFileCheck.items()
                  if loc not in scanned and loc not in problems and mtime
                  and cache.GetScanDoneTime(loc, primary) == mtime}
    mime_of = app.fSingletons.fFileAttribMgr.GetProbableMimeType
    python = [loc for loc in files if mime_of(loc) in mime.kAnalyzableMimeTypes]
    failed = [{'path': name(loc), 'kind': kind, 'detail': detail}
              for loc, (kind, detail) in problems.items()]
    inspect_failed = remote.fInspectFailed if remote is not None else set()
    failed += [{'path': name(loc), 'kind': 'inspect-failed',
                'detail': 'the remote agent could not inspect it; its scans stay parked'}
               for loc in inspect_failed]
    error = cache.fDatabaseFailure or cache.fDatabaseError
    queue = coord._fScanQueue
    last_check = coord._fMTimeAtLastWholeFileCheck

    def not_reached_kind(loc: object) -> str:
        if signum:
            return 'interrupted'
        if error:
            return 'write-failed'
        if not finished or queue.LocationInQueue(loc, primary):
            return 'stopped'
        if loc in last_check and not location.IsFileTime(last_check[loc]):
            return 'taken-as-missing'
        return 'not-queued'

    not_reached: dict[str, list[str]] = {}
    for loc in python:
        if loc in scanned or loc in up_to_date or loc in problems or loc in inspect_failed:
            continue
        if not loc.GetStat().exists:
            failed.append({'path': name(loc), 'kind': 'vanished',
                           'detail': 'gone before it was scanned'})
        else:
            not_reached.setdefault(not_reached_kind(loc), []).append(name(loc))
    failed.sort(key=lambda f: f['path'])
    incomplete = coord._fIncompleteScansByLoc
    syntax_errors = sorted(name(loc) for loc in scanned if incomplete.get(loc))
    outside = [loc for loc in scanned | up_to_date if not in_project(loc)]
    t_wall = Elapsed()
    account = timing.fAccount
    categories = (hostapp.kCoordinatorTime, hostapp.kScannerTime, hostapp.kInfoCacheTime,
                  hostapp.kHostTime, hostapp.kDisplayTime)
    seconds = {c: account.Seconds(c) for c in categories}
    seconds['main loop and the rest'] = max(0.0, t_wall - sum(seconds.values()))
    db_figures: dict = {
        'path': db, 'error': error, 'written_files': cache.fLastWriteCount,
        'read_only': getattr(app, 'fReadOnlyReason', None),
        'rebuilt': ('damaged' if cache.DatabaseMovedTo() else 'other version')
        if cache.DatabaseWasRebuilt() else None,
        'moved_aside_to': cache.DatabaseMovedTo(),
    }
    if not error:
        stats = cache.GetDatabaseStats() or {'files': 0, 'scopes': 0, 'bytes': 0}
        db_figures.update(stats)
        db_figures['bytes_per_file'] = stats['bytes'] / stats['files'] if stats['files'] else 0
        db_figures['bytes_per_scope'] = stats['bytes'] / stats['scopes'] if stats['scopes'] else 0
    outcome = 'interrupted' if signum else 'complete'
    if error:
        outcome = 'results not saved'
    elif outcome == 'complete' and not finished:
        outcome = 'stopped'
    elif outcome == 'complete' and not_reached:
        outcome = 'incomplete'
    return {
        'project': scanreport.DisplayPath(root),
        'outcome': outcome,
        'signal': signum,
        'files': {
            'in_project': len(files),
            'python': len(python),
            'scanned': sum(1 for loc in scanned if in_project(loc)),
            'up_to_date': sum(1 for loc in up_to_date if in_project(loc)),
            'failed': len(failed),
            'not_reached': sum(len(v) for v in not_reached.values()),
            'with_syntax_errors': len(syntax_errors),
            'not_followed': len(app.fSkippedEntries),
        },
        'failed': failed,
        'not_reached': [{'kind': kind, 'reason': kNotReachedReasons[kind], 'count': len(paths),
                         'paths': sorted(paths)} for kind, paths in sorted(not_reached.items())],
        'syntax_errors': syntax_errors,
        'skipped_entries': [{'path': scanreport.DisplayPath(p, root), 'reason': r}
                            for p, r in app.fSkippedEntries],
        'imported_modules': {
            'followed': len(outside),
            'scanned': sum(1 for loc in outside if loc in scanned),
            'up_to_date': sum(1 for loc in outside if loc in up_to_date),
        },
        'large_files': sorted(name(loc) for loc in scanned
                              if FileSize(loc) > tolerantparse.MaxFileChars()),
        'scopes_recorded': sum(cache.GetScopeCount(loc) for loc in scanned),
        'scans': scans,
        'slices': timing.fCallbackCalls.get('_CB_DoIdleAnalysis', 0),
        'longest_callback_ms': max(timing.fCallbackMaxSeconds,
                                   cache.fCheckpointMaxSeconds) * 1000.0,
        'time': {
            'wall': t_wall,
            'startup': startup,
            'before_start': SecondsBeforeStart(),
            'main_loop': loop_seconds,
            'seconds': seconds,
            'shares': {c: (s / t_wall if t_wall else 0.0) for c, s in seconds.items()},
            'coordinator_share': seconds[hostapp.kCoordinatorTime] / t_wall if t_wall else 0.0,
        },
        'database': db_figures,
        'checkpoints': {
            'count': cache.fCheckpoints,
            'max_ms': cache.fCheckpointMaxSeconds * 1000.0,
            'total_seconds': cache.fCheckpointSeconds,
            'quick_check_seconds': cache.DatabaseCheckSeconds(),
            'quick_check_skipped': cache.DatabaseCheckSkipped(),
        },
        'cache': {  # the information of written files kept in memory (--cache-mb)
            'budget_bytes': cache.fMemoryBudget,
            'peak_estimated_bytes': cache.fPeakLoadedBytes,
            'files_read_back': cache.fReads,
            'files_dropped': cache.fEvictions,
        },
        'helper': None if helper is None else {
            'files_scanned': len(helper.fScanned),
            'scopes': sum(helper.fScanned.values()),
            'up_to_date_sent_back': helper.fSentBackUpToDate,
            'sent_back_busy': helper.fSentBackBusy,
            'taken_from_local': helper.fTakenFromLocal,
            'kept_before_launch': getattr(helper, 'fKeptBeforeLaunch', 0),
            'taken_back': helper.fHandedBack,
            'gone': helper.fGoneReason,
            'workers': helper.fWorkerCount,
            'replaced': list(helper.fReplaced),
            'recycled': helper.fRecycled,
            'rescanned': helper.fRescanned,
            'derived': {'sent': helper.fDeriveSent, 'taken': helper.fDeriveTaken,
                        'stale': helper.fDeriveStale, 'dropped': helper.fDeriveDropped,
                        'waited_seconds': helper.fDeriveWaitSeconds},
            'cluster': getattr(helper, 'fAddress', None),
            'failed_on_cluster': list(getattr(helper, 'fFailed', [])),
            'unreadable_there': getattr(helper, 'fUnreadableThere', 0),
            'timed_out_on_cluster': getattr(helper, 'fTimedOut', 0),
            'fetched_again_from_cluster': getattr(helper, 'fTrackedAgain', 0),
        },
        'remote': None if remote is None else {
            'latency': remote.fLatency,
            'inspect_failed': len(inspect_failed),
            'parked_scans': coord._fScanQueue.GetWaitingCount(),
        },
        'peak_rss_bytes': resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024,
    }


if __name__ == '__main__':
    code = main(sys.argv[1:])
    # Everything is done (the database closed, the workers ended, the summary
    # written): the process ends without the interpreter freeing every object
    # of the index one by one.  Output that cannot be flushed takes the usual way.
    try:
        for stream in (sys.stdout, sys.stderr):
            if stream is not None:   # (None: started with the stream closed)
                stream.flush()
    except OSError:
        sys.exit(code)
    os._exit(code)
