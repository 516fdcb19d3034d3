"""Remote project files and the helper process, through the main loop and the scan job."""
import json
import os
import signal
import time

import hostapp
import pytest
import remoteproject
import scanloop
from guiutils import ostrelgtk
from ostrelbase import location
from pysource_cli import scan
from pysource_devkit import dbcompare

from pysource import helperproc, helperworker, scopescanner, tolerantparse


@pytest.fixture
def pool(fresh_loop):
    """``make(root, more_path=(), db_path=None, **options)``: an application on
    ``root`` (and ``more_path`` on its Python path), its coordinator and a
    worker pool (``options``, not started); all ended after the test."""
    made = []

    def make(root, more_path=(), db_path=None, **options):
        app = hostapp.CreateApplication(str(root), python_path=[str(root), *map(str, more_path)],
                                        db_path=db_path)
        coord = hostapp.CreateScanCoordinator(app)
        made.append((app, coord, helperproc.CHelperProcessSupport(app.fAnaMgr, str(root),
                                                                  **options)))
        return made[-1]
    yield make
    for app, coord, helper in made:
        helper.destroy()
        coord.destroy()
        app.Shutdown()

def make_tree(root, n=3, big=None):
    """A package and n modules, each importing the one before it; module ``big``
    is long (slow to scan)."""
    (root / 'pkg').mkdir(parents=True)
    (root / 'pkg' / '__init__.py').write_text('from .base import Base\n')
    (root / 'pkg' / 'base.py').write_text('class Base:\n    def run(self):\n        return 1\n')
    for i in range(n):
        body = f'from pkg import Base\nimport m{i - 1}\n' if i else 'from pkg import Base\n'
        body += f'\n\nclass C{i}(Base):\n    def run(self):\n        return {i}\n'
        functions = 3000 if i == big else 20
        body += ''.join(f'\n\ndef f{j}(x):\n    return C{i}().run() + x\n'
                        for j in range(functions))
        (root / f'm{i}.py').write_text(body)
    return root


def run_job(root, db, *extra):
    """The scan job in this process; returns its JSON summary."""
    out = db.with_suffix('.json')
    started = time.monotonic()
    if not any(a.startswith(('--workers', '--helper')) for a in extra):
        extra = ('--workers', '0', *extra)  # one process unless the test says otherwise
    elif '--workers-after' not in extra:
        extra = (*extra, '--workers-after', '1')  # these trees are small: workers all the same
    status = scan.main([str(root), '--db', str(db), '--no-follow-stdlib', '--quiet',
                        '--json', str(out), *extra])
    summary = json.loads(out.read_text())
    assert status == 0 and summary['outcome'] == 'complete'
    assert time.monotonic() - started < 60
    return summary


# -- remote files ------------------------------------------------------------------------


def test_remote_scan_parks_waits_and_stores_what_a_local_scan_stores(
        tmp_path, fresh_loop, monkeypatch):
    root = make_tree(tmp_path / 'proj')
    local = run_job(root, tmp_path / 'local.sqlite')
    released, resumed, finished = [], [], []
    watch = remoteproject.CRemoteProject.Adopt

    def adopt(self, ana_mgr):
        watch(self, ana_mgr)
        ana_mgr.fLocationDataCache.connect('now-tree-branch-ready',
                                           lambda _c, locs: released.extend(locs))
        finish = ana_mgr.fInfoCache.FinishedWithScans

        def finished_with(loc, scope, scan_name):
            if scan_name == ana_mgr.fPrimaryScanName:
                finished.append(loc.GetBaseName())
            return finish(loc, scope, scan_name)
        monkeypatch.setattr(ana_mgr.fInfoCache, 'FinishedWithScans', finished_with)

    data_arrived = scopescanner.CScanner._CB_DataArrived

    def on_data(scanner, abort):
        resumed.append(scanner.fLocation.GetBaseName())
        data_arrived(scanner, abort)

    monkeypatch.setattr(remoteproject.CRemoteProject, 'Adopt', adopt)
    monkeypatch.setattr(scopescanner.CScanner, '_CB_DataArrived', on_data)
    remote = run_job(root, tmp_path / 'remote.sqlite', '--remote-latency', '0.05')

    names = ['base.py', '__init__.py', 'm0.py', 'm1.py', 'm2.py']
    # Every file's work was parked, released when its inspection arrived, and its
    # scanner waited for the contents; released files are scanned in queued order.
    assert sorted(loc.GetBaseName() for loc in released) == sorted(names)
    assert sorted(resumed) == sorted(names)
    queued = [n for n in ['m0.py', 'm1.py', 'm2.py'] if n in finished]
    assert queued == ['m0.py', 'm1.py', 'm2.py']
    assert remote['remote']['parked_scans'] == 0 and remote['failed'] == []
    assert remote['files'] == local['files']
    assert (remoteproject.DatabaseContents(str(tmp_path / 'remote.sqlite'))
            == remoteproject.DatabaseContents(str(tmp_path / 'local.sqlite')))


def test_failed_inspection_leaves_the_work_parked_and_reported(tmp_path, fresh_loop):
    root = make_tree(tmp_path / 'proj')
    os.chmod(root / 'm1.py', 0)
    summary = run_job(root, tmp_path / 'remote.sqlite', '--remote-latency', '0.02')
    assert [(f['path'], f['kind']) for f in summary['failed']] == [('m1.py', 'inspect-failed')]
    assert summary['remote']['inspect_failed'] == 1
    assert summary['remote']['parked_scans'] == 1
    assert summary['files']['scanned'] == 4 and summary['files']['not_reached'] == 0


def test_completed_scan_of_a_remote_file_with_parked_work_is_not_run_again(
        tmp_path, fresh_loop):
    (tmp_path / 'x.py').write_text('def f():\n    return 1\n')
    remote = remoteproject.CRemoteProject(str(tmp_path), 0.02)
    app = hostapp.CreateApplication(str(tmp_path), python_path=remote.PythonPath(False))
    try:
        remote.Adopt(app.fAnaMgr)
        coord = hostapp.CreateScanCoordinator(app)
        ana_mgr = app.fAnaMgr
        x = remote.Location(str(tmp_path / 'x.py'))
        coord.AddPairsToPrimaryQueue([(x, '*')], False)
        assert x in coord._fScanQueue._fWaitingForInspectByLoc
        # The data cache drops its request: x gets inspected, its parked work is
        # not released (nothing reports it ready).
        ana_mgr.fLocationDataCache.Clear()
        assert scanloop.RunUntilDone([remote.Busy], max_iterations=10_000)
        assert x.IsReady() and x in coord._fScanQueue._fWaitingForInspectByLoc
        coord.AddPairsToSecondaryQueue([(x, '*')], False, 1)
        # The secondary scan runs once and leaves the queue; the parked scan stays.
        assert ostrelgtk.run_until_idle(200)
        triple = (x, '*', ana_mgr.fDerivedScanName)
        assert coord._fScanTripleCompletedCount[triple] == 1
        assert not coord.LocationInScanQueues(x)
        assert coord._fScanQueue.GetWaitingCount() == 1
    finally:
        coord.destroy()
        app.Shutdown()
        remote.Close()


# -- the helper process --------------------------------------------------------------------


class _FaultyConn:
    """The worker's end of the pipe, misbehaving after its first result (or, for
    'startup', at once)."""

    def __init__(self, conn, fault):
        self.fConn, self.fFault, self.fSent = conn, fault, 0

    def recv(self):
        return self.fConn.recv()

    def send(self, message):
        self.fSent += 1
        if self.fFault == 'startup':
            os._exit(3)
        if self.fSent == 3:  # after 'ready' and one result
            if self.fFault == 'garbage':
                message = ('done', message[1], 'not a time', None, None)
            elif self.fFault == 'hang':
                time.sleep(600)
            elif self.fFault == 'exit':
                os._exit(3)
        self.fConn.send(message)


def faulty_worker(conn, config, fault):
    helperworker.WorkerMain(_FaultyConn(conn, fault), config)


def changing_worker(conn, config, path):
    """A worker that, after reading ``path`` for its first scan, changes the file
    (new contents, a later time) before its scan is done."""
    from cache import cachemgr
    read = cachemgr.CCacheManager.GetSourceForScan

    def read_then_change(self, loc):
        source = read(self, loc)
        if getattr(loc, 'fPath', None) == path and not os.path.exists(path + '.changed'):
            with open(path, 'a') as f:
                f.write('\n\ndef added_while_scanned():\n    return 2\n')
            st = os.stat(path)
            os.utime(path, (st.st_atime, st.st_mtime + 5))
            open(path + '.changed', 'w').close()
        return source

    cachemgr.CCacheManager.GetSourceForScan = read_then_change
    helperworker.WorkerMain(conn, config)


def assert_same_database(a, b):
    assert dbcompare.Compare(str(a), str(b)) == []


@pytest.mark.parametrize('workers', ['--helper', '--workers=2'])
def test_a_pool_stores_what_a_run_without_workers_stores(tmp_path, fresh_loop, workers):
    root = make_tree(tmp_path / 'proj', n=12)
    local = run_job(root, tmp_path / 'local.sqlite', '--workers', '0')
    assert local['helper'] is None
    pool = run_job(root, tmp_path / 'pool.sqlite', workers)
    helper = pool['helper']
    assert helper['workers'] == (1 if workers == '--helper' else 2)
    assert helper['files_scanned'] >= 1 and helper['replaced'] == [] and not helper['gone']
    assert pool['files'] == local['files']
    assert_same_database(tmp_path / 'pool.sqlite', tmp_path / 'local.sqlite')


def test_the_main_process_parses_no_file_a_worker_scanned(tmp_path, fresh_loop, monkeypatch):
    """A worker sends what the secondary scan needs of the parse with its result:
    the main process stores the same as a run without workers, parsing none of
    the files."""
    root = make_tree(tmp_path / 'proj', n=6)
    start = helperproc.CHelperProcessSupport.Start

    def start_taking_all(self):
        self.fMaxBacklog = 100  # every file to the worker: the local queue scans none
        start(self)

    monkeypatch.setattr(helperproc.CHelperProcessSupport, 'Start', start_taking_all)
    parsed = []
    piece_parse = tolerantparse.CPieceParse.__init__

    def counted(self, text, *args, **kwargs):
        parsed.extend(p.name for p in root.rglob('*.py') if p.read_text() == text)
        piece_parse(self, text, *args, **kwargs)

    monkeypatch.setattr(tolerantparse.CPieceParse, '__init__', counted)
    summary = run_job(root, tmp_path / 'pool.sqlite', '--helper')
    assert summary['files']['scanned'] == 8 and summary['helper']['files_scanned'] >= 8
    assert parsed == []
    monkeypatch.undo()
    run_job(root, tmp_path / 'local.sqlite', '--workers', '0')
    assert_same_database(tmp_path / 'pool.sqlite', tmp_path / 'local.sqlite')


def test_workers_start_only_for_enough_files_to_scan(tmp_path, fresh_loop, monkeypatch):
    """Fewer files to scan than ``--workers-after`` are scanned here, sooner than
    a worker would be ready: no worker is started, none is taken over from the
    local queue, each is counted once, and the database is the same; a run with
    every file up to date starts none whatever the number."""
    root = make_tree(tmp_path / 'proj', n=6)
    db = tmp_path / 'pool.sqlite'
    start = helperproc.CHelperProcessSupport._StartWorker
    started = []

    def record(self, slot):
        started.append(slot)
        return start(self, slot)

    monkeypatch.setattr(helperproc.CHelperProcessSupport, '_StartWorker', record)
    cold = run_job(root, db, '--workers=2', '--workers-after', '10')   # 9 with the builtins' stub
    helper = cold['helper']
    assert started == [] and helper['files_scanned'] == 0 and helper['taken_from_local'] == 0
    assert helper['kept_before_launch'] == 9 and cold['files']['scanned'] == 8
    run_job(root, tmp_path / 'local.sqlite', '--workers', '0')
    assert_same_database(db, tmp_path / 'local.sqlite')
    again = run_job(root, db, '--workers=2', '--workers-after', '1')   # all up to date
    assert started == [] and again['helper']['files_scanned'] == 0

    def touch(*names):
        for name in names:
            (root / name).write_text((root / name).read_text() + '\nLATE = 1\n')

    touch('m1.py', 'm2.py')
    few = run_job(root, db, '--workers=2', '--workers-after', '3')
    assert started == [] and few['files']['scanned'] == 2
    assert few['helper']['kept_before_launch'] == 2 and few['helper']['taken_from_local'] == 0
    touch('m1.py', 'm2.py', 'm3.py')
    enough = run_job(root, db, '--workers=2', '--workers-after', '3')
    assert sorted(started) == [0, 1] and enough['helper']['files_scanned'] == 3
    assert enough['helper']['kept_before_launch'] == 0


def test_a_main_process_behind_with_writing_sends_the_workers_nothing(tmp_path, fresh_loop,
                                                                       monkeypatch):
    # As if more files than the limit were always stored and not yet written:
    # neither the hand-over nor the poll's look at the local queue sends any.
    root = make_tree(tmp_path / 'proj', n=12)
    run_job(root, tmp_path / 'local.sqlite', '--workers', '0')
    monkeypatch.setattr(helperproc, 'kMaxUnwritten', -1)
    pool = run_job(root, tmp_path / 'pool.sqlite', '--workers=2')
    assert pool['helper']['files_scanned'] == 0 and pool['helper']['sent_back_busy'] >= 1
    assert_same_database(tmp_path / 'pool.sqlite', tmp_path / 'local.sqlite')


def test_a_workers_file_fails_and_follows_imports_as_in_a_local_run(tmp_path, fresh_loop,
                                                                    monkeypatch):
    root = make_tree(tmp_path / 'proj', n=2)
    (root / 'latin.py').write_bytes(b'# -*- coding: utf-8 -*-\nS = "caf\xe9"\n')
    (root / 'build').mkdir()  # not the project's, but imported from it
    (root / 'build' / 'gen.py').write_text('G = 1\n')
    with open(root / 'm0.py', 'a') as f:
        f.write('from build import gen\n')
    local = run_job(root, tmp_path / 'local.sqlite', '--workers', '0')
    start = helperproc.CHelperProcessSupport.Start

    def start_taking_all(self):
        self.fMaxBacklog = 100  # every file to the worker: the local queue scans none
        start(self)

    monkeypatch.setattr(helperproc.CHelperProcessSupport, 'Start', start_taking_all)
    pool = run_job(root, tmp_path / 'pool.sqlite', '--helper')
    assert [(f['path'], f['kind']) for f in pool['failed']] == [('latin.py', 'undecodable')]
    assert pool['files']['failed'] == 1 and pool['helper']['taken_back'] == 0
    assert_same_database(tmp_path / 'pool.sqlite', tmp_path / 'local.sqlite')  # build/gen.py too
    assert local['failed'] == pool['failed']


@pytest.mark.parametrize('fault, workers, reason', [
    ('kill', 2, 'exited'), ('kill', 1, 'exited'), ('exit', 2, 'exited'),
    ('garbage', 1, 'not a result'), ('hang', 2, 'no answer for 2 s')])
def test_a_lost_worker_is_replaced_and_its_files_taken_back(tmp_path, fresh_loop, monkeypatch,
                                                            fault, workers, reason):
    # The workers get m0, m1, ... first; m1 is long, so it is being scanned when a
    # worker is killed after m0.  A faulty worker's replacement is faulty too: each
    # returns one result, then fails.
    root = make_tree(tmp_path / 'proj', n=8, big=1)
    local = run_job(root, tmp_path / 'local.sqlite', '--workers', '0')
    start = helperproc.CHelperProcessSupport.Start
    start_worker = helperproc.CHelperProcessSupport._StartWorker
    started = []

    def start_faulty(self):
        if fault == 'hang':  # else a worker slowed by the machine's other work counts as hung
            self.fStallSeconds = 2.0
        if fault != 'kill':
            self._fWorker, self._fWorkerArgs = faulty_worker, (fault,)
        start(self)

    def record_worker(self, slot):
        worker = start_worker(self, slot)
        started.append(worker.fProcess.pid)
        return worker

    store = helperproc.CHelperProcessSupport._Store
    killed = []

    def store_then_kill(self, loc, *args):
        store(self, loc, *args)
        if fault == 'kill' and not killed:
            victim = max(self.fWorkers, key=lambda w: len(w.fPending))
            killed.append(victim.fProcess.pid)
            os.kill(victim.fProcess.pid, signal.SIGKILL)

    monkeypatch.setattr(helperproc.CHelperProcessSupport, 'Start', start_faulty)
    monkeypatch.setattr(helperproc.CHelperProcessSupport, '_StartWorker', record_worker)
    monkeypatch.setattr(helperproc.CHelperProcessSupport, '_Store', store_then_kill)
    summary = run_job(root, tmp_path / 'pool.sqlite', f'--workers={workers}')
    helper = summary['helper']
    assert helper['files_scanned'] >= 1 and reason in helper['replaced'][0]
    assert helper['gone'] is None and helper['taken_back'] >= 1
    # Every lost worker had a successor.
    assert len(started) == workers + len(helper['replaced'])
    if fault == 'kill':
        assert len(helper['replaced']) == 1 and killed[0] in started[:workers]
    assert summary['files'] == local['files']
    assert_same_database(tmp_path / 'pool.sqlite', tmp_path / 'local.sqlite')


def test_workers_that_keep_dying_at_start_give_the_pool_up(tmp_path, fresh_loop, monkeypatch):
    root = make_tree(tmp_path / 'proj', n=4)
    local = run_job(root, tmp_path / 'local.sqlite', '--workers', '0')
    start = helperproc.CHelperProcessSupport.Start

    def start_faulty(self):
        self._fWorker, self._fWorkerArgs = faulty_worker, ('startup',)
        start(self)

    monkeypatch.setattr(helperproc.CHelperProcessSupport, 'Start', start_faulty)
    summary = run_job(root, tmp_path / 'pool.sqlite', '--workers=2')
    helper = summary['helper']
    assert helper['files_scanned'] == 0 and 'workers lost in a row' in helper['gone']
    assert len(helper['replaced']) == helperproc.kMaxLostInARow
    assert summary['files'] == local['files']
    assert_same_database(tmp_path / 'pool.sqlite', tmp_path / 'local.sqlite')


def test_a_file_changed_while_a_worker_scans_it_is_scanned_again(tmp_path, fresh_loop,
                                                                   monkeypatch):
    root = make_tree(tmp_path / 'proj', n=4)
    target = str(root / 'm2.py')
    start = helperproc.CHelperProcessSupport.Start

    def start_changing(self):
        self._fWorker, self._fWorkerArgs = changing_worker, (target,)
        self.fMaxBacklog = 100  # every file to the worker: the local queue scans none
        start(self)

    monkeypatch.setattr(helperproc.CHelperProcessSupport, 'Start', start_changing)
    summary = run_job(root, tmp_path / 'pool.sqlite', '--helper')
    assert os.path.exists(target + '.changed')
    os.unlink(target + '.changed')
    # What is stored is the new contents under the new time: a fresh run over the
    # changed tree stores the same.
    run_job(root, tmp_path / 'fresh.sqlite', '--workers', '0')
    assert_same_database(tmp_path / 'pool.sqlite', tmp_path / 'fresh.sqlite')
    assert summary['helper']['rescanned'] == 1


def test_helper_scans_and_flush_reaches_it(tmp_path, pool):
    root = make_tree(tmp_path / 'proj', n=6)
    app, coord, helper = pool(root, max_backlog=100, launch_after=1)
    helper.Start()
    coord._UpdateForHelperProcess()
    files = app.ProjectFiles()
    added, removed = [], []
    cb = helper.fHelperCallbackObj
    cb.connect('scan-queue-locs-added', lambda _o, locs: added.extend(locs))
    cb.connect('scan-queue-locs-removed', lambda _o, locs: removed.extend(locs))
    coord.AddParseablesToQueue(files)
    assert set(coord._fLocsQueuedInHelper) == set(files) and coord._fScanQueue.Empty()
    coord.FlushQueue()
    assert not helper.Busy() and not coord._fLocsQueuedInHelper
    # The worker dropped what it had; what it is sent now comes back.
    m0 = app.fProjectDir.Join('m0.py')
    coord.AddPairsToPrimaryQueue([(m0, '*')], False)
    assert scanloop.RunUntilDone([helper.Busy], max_iterations=100_000)
    # Flushed files are neither announced nor taken in; m0's imports follow it.
    assert helper.fGoneReason is None and added[0] == m0 and m0 in removed
    assert m0 in helper.fScanned and set(helper.fScanned) <= set(added)
    flushed = {app.fProjectDir.Join(f'm{i}.py') for i in range(1, 6)}
    assert not flushed & set(helper.fScanned)
    assert 'C0' in app.fAnaMgr.fInfoCache.GetScopeInfos(m0)
    assert coord.QueuesEmpty(True)
    # With nothing out with a worker the pool polls slowly; a file sent
    # makes it quick again, and its result comes back.
    for _turn in range(3):
        helper._CB_Poll()
    assert helper.fPollMs == helperproc.kIdlePollMs
    m1 = app.fProjectDir.Join('m1.py')
    coord.AddPairsToPrimaryQueue([(m1, '*')], False)
    assert helper.fPollMs == helperproc.kPollMs
    assert scanloop.RunUntilDone([helper.Busy], max_iterations=100_000)
    assert m1 in helper.fScanned


def test_a_workers_result_is_stored_under_the_location_it_was_sent_as(tmp_path, pool):
    """The main process keeps one location object per file: a result (which
    names its file by URL, its scopes' keys by locations of their own) is stored
    under the object the file was sent as."""
    root = make_tree(tmp_path / 'proj', n=4)
    app, coord, helper = pool(root, max_backlog=100, launch_after=1)
    helper.Start()
    coord._UpdateForHelperProcess()
    files = app.ProjectFiles()
    coord.AddParseablesToQueue(files)
    assert scanloop.RunUntilDone([helper.Busy], max_iterations=100_000)
    assert helper.fGoneReason is None and not helper._fPending
    listed = {loc.fUrl: loc for loc in files}
    cache = app.fAnaMgr.fInfoCache
    # (and the builtins' stub, queued by the coordinator)
    assert set(listed) < {loc.fUrl for loc in helper.fScanned}
    for loc in helper.fScanned:
        assert listed.get(loc.fUrl, loc) is loc
        infos = cache._fInfos[loc]
        assert infos and next(k for k in cache._fInfos if k == loc) is loc
        for info in infos.values():
            assert info.key.loc is loc
            assert info.key.def_loc is loc or info.key.def_loc != loc


def test_up_to_date_queued_files_are_compared_once_not_at_every_poll(tmp_path, pool,
                                                                      monkeypatch):
    root = make_tree(tmp_path / 'proj', n=6)
    app, coord, helper = pool(root)
    files = app.ProjectFiles()
    coord.AddParseablesToQueue(files)
    app.RunUntilIdle()
    coord.AddParseablesToQueue(files)  # a warm start: every file queued, all up to date
    app.fAnaMgr.fHelperProcessProxy = helper.fProxy
    stats = []
    real = location.CLocalFileLocation.GetMTime
    monkeypatch.setattr(location.CLocalFileLocation, 'GetMTime',
                        lambda self: stats.append(self) or real(self))
    helper._TakeFromLocalQueue(100)
    assert sorted(stats, key=str) == sorted(files, key=str) and not helper._fPending
    helper._TakeFromLocalQueue(100)
    helper._fNextWalk = 0.0
    helper._TakeFromLocalQueue(100)
    assert len(stats) == len(files)
    monkeypatch.setattr(helperproc, 'kLookedAtPerWalk', 2)
    helper._fUpToDate.clear()
    helper._fNextWalk = 0.0
    helper._TakeFromLocalQueue(100)
    assert len(stats) == len(files) + 2


def test_files_waiting_in_the_local_queue_count_towards_starting_the_workers(
        tmp_path, pool, monkeypatch):
    """Files queued here before the pool came are looked at once each while
    too few to start it for, and stay queued; once enough are seen, the workers
    are started and the files taken over."""
    root = make_tree(tmp_path / 'proj', n=6)
    app, coord, helper = pool(root, launch_after=12)
    launched = []
    monkeypatch.setattr(helperproc.CHelperProcessSupport, '_Launch',
                        lambda self: launched.append(len(self._fWaiting)))
    files = app.ProjectFiles()
    coord.AddParseablesToQueue(files)   # 8 files, none scanned
    app.fAnaMgr.fHelperProcessProxy = helper.fProxy
    queued = [loc for q in coord._fScanQueue._fOrderedQueues for loc in q.fOrderedDict]
    stats = []
    real = location.CLocalFileLocation.GetMTime
    monkeypatch.setattr(location.CLocalFileLocation, 'GetMTime',
                        lambda self: stats.append(self) or real(self))
    for _walk in range(3):
        helper._fNextWalk = 0.0
        helper._TakeFromLocalQueue(100)
    assert launched == [] and helper.fTakenFromLocal == 0 and helper.fKeptBeforeLaunch == 8
    assert sorted(stats, key=str) == sorted(files, key=str)   # each looked at once
    assert [loc for q in coord._fScanQueue._fOrderedQueues for loc in q.fOrderedDict] == queued
    helper.fLaunchAfter = 8
    helper._fWaiting.clear()
    helper._fNextWalk = 0.0
    helper._TakeFromLocalQueue(100)
    assert launched == [8] and helper.fTakenFromLocal == 8
    # Files sent before the launch are each looked at once, however many
    # of them need a scan.
    other = helperproc.CHelperProcessSupport(app.fAnaMgr, str(root), launch_after=100)
    cache = app.fAnaMgr.fInfoCache
    looked = []
    done = cache.GetScanDoneTime
    monkeypatch.setattr(cache, 'GetScanDoneTime',
                        lambda loc, name: looked.append(loc) or done(loc, name))
    try:
        other._Send(files, helperproc.kBackgroundPriority, False)
        assert sorted(looked, key=str) == sorted(files, key=str)
        assert other.fKeptBeforeLaunch == 8 and not other._fPending
    finally:
        other.destroy()


def test_workers_option_helper_alias_and_bad_counts(capsys, monkeypatch):
    assert scan.ParseArgs([]).workers == scan.DefaultWorkers() == scan.CoreCount() >= 1
    assert scan.ParseArgs(['--workers', '0']).workers == 0
    assert scan.ParseArgs(['--helper']).workers == 1
    assert scan.ParseArgs(['--helper', '--workers', '1']).workers == 1
    assert scan.ParseArgs(['--workers']).workers == scan.CoreCount() >= 1
    # one per core where the cores this process may use cannot be read: the machine's
    monkeypatch.delattr(os, 'sched_getaffinity')
    assert scan.CoreCount() == (os.cpu_count() or 1)
    assert scan.ParseArgs([]).workers_after == helperproc.kLaunchAfter
    assert scan.ParseArgs(['--workers-after', '1']).workers_after == 1
    for bad in (['--workers', '-1'], ['--helper', '--workers', '2'], ['--workers', 'x'],
                ['--workers-after', '0'], ['--workers-after', 'many']):
        with pytest.raises(SystemExit) as stop:
            scan.ParseArgs(bad)
        assert stop.value.code == 2
        err = capsys.readouterr().err
        assert err.count('error:') == 1 and 'Traceback' not in err


def test_the_last_result_back_ends_the_scan_when_it_queues_nothing(tmp_path, pool):
    """A file outside the project (no secondary scan) importing nothing: when its
    result is the last one out, the coordinator still finds its queues empty,
    says "end" and writes the database (a server's indexing progress waits for
    that "end")."""
    root, lib = tmp_path / 'proj', tmp_path / 'lib'
    make_tree(root, n=1)
    lib.mkdir()
    (lib / 'leaf.py').write_text('def leaf():\n    return 1\n')
    app, coord, helper = pool(root, [lib], str(tmp_path / 'db.sqlite'), launch_after=1)
    helper.Start()
    coord._UpdateForHelperProcess()
    coord.AddParseablesToQueue(app.ProjectFiles())
    assert scanloop.RunUntilDone([helper.Busy], max_iterations=100_000)
    ended = []
    coord.connect('end', lambda *_a: ended.append(1))
    leaf = location.CLocalFileLocation(str(lib / 'leaf.py'))
    assert not app.fAnaMgr.fLocCache.WantDerivedInfo(leaf)
    coord.AddPairsToPrimaryQueue([(leaf, '*')], False)
    assert coord._fLocsQueuedInHelper and coord._fIdleProcId is None
    assert scanloop.RunUntilDone([helper.Busy], max_iterations=100_000)
    assert leaf in helper.fScanned and coord.QueuesEmpty(True)
    assert ended == [1]
    app.RunUntilIdle()
    assert leaf.fUrl in app.fAnaMgr.fInfoCache.fPersistence._fStored


def test_workers_start_no_sooner_than_the_launch_delay(tmp_path, pool, monkeypatch):
    """A server's pool waits a moment before starting its workers (the first
    answers are due then); files seen meanwhile count, so it starts when the
    delay is over even if no other file needs a scan by then, but not when
    those files were all scanned here meanwhile."""
    root = make_tree(tmp_path / 'proj', n=6)
    app, coord, helper = pool(root, launch_after=2, workers=2, launch_delay=0.4)
    start = helperproc.CHelperProcessSupport._StartWorker
    started = []
    monkeypatch.setattr(helperproc.CHelperProcessSupport, '_StartWorker',
                        lambda self, slot: started.append(time.monotonic()) or start(self, slot))
    began = time.monotonic()
    helper.Start()
    coord._UpdateForHelperProcess()
    coord.SuspendIdleScans()   # (nothing scanned here: the workers find every file queued)
    files = app.ProjectFiles()
    coord.AddParseablesToQueue(files)
    assert not started and len(helper._fWaiting) >= 2
    scanloop.RunUntilDone([lambda: len(started) < 2], max_iterations=100_000)
    assert len(started) == 2 and min(started) >= began + 0.4
    coord.ResumeIdleScans()
    assert scanloop.RunUntilDone([helper.Busy], max_iterations=100_000)
    assert helper.fGoneReason is None and coord.QueuesEmpty(True) and helper.fScanned
    late = helperproc.CHelperProcessSupport(app.fAnaMgr, str(root), launch_after=2)
    late._fWaiting.update(files)   # seen before its launch, scanned since
    late._CB_Poll()
    assert not late._fLaunched and not late._fWaiting
    late.destroy()