"""Whole-file scans on a Dask cluster: a real scheduler and workers, started as
processes over TCP on loopback, against the same scan in one process."""
import json
import os
import signal
import socket
import subprocess
import sys

import pytest
from pysource_cli import scan
from pysource_devkit import dbcompare
from test_helper_remote import make_tree

from pysource import daskpool

distributed = pytest.importorskip('distributed')
pytestmark = pytest.mark.usefixtures('fresh_loop')

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
kStartSeconds = 120  # a loaded machine may take long to start a process


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


class Cluster:
    """A scheduler and ``workers`` single-threaded workers (no nanny: a killed
    worker stays dead), each in a session of its own so that it is killed whole."""

    def __init__(self, tmp_path, workers=2):
        self.fAddress = f'tcp://127.0.0.1:{free_port()}'
        self.fProcs = []
        self.fLogs = tmp_path
        env = dict(os.environ)
        env['PYTHONPATH'] = os.pathsep.join(
            [os.path.join(ROOT, 'standin'), os.path.join(ROOT, 'cli'),
             os.environ.get('PYSOURCE_EXT_DIR', os.path.join(ROOT, 'build', 'ext'))])
        port = self.fAddress.rpartition(':')[2]
        try:  # what was started is ended when the rest fails to start
            self.fScheduler = self._Start('scheduler', env, '-m',
                                          'distributed.cli.dask_scheduler', '--host',
                                          '127.0.0.1', '--port', port, '--no-dashboard')
            self.fWorkers = [self._Start(f'worker{i}', env,
                                         '-m', 'distributed.cli.dask_worker', self.fAddress,
                                         '--nthreads', '1', '--no-nanny', '--no-dashboard',
                                         '--death-timeout', '60')
                             for i in range(workers)]
            with distributed.Client(self.fAddress, timeout=kStartSeconds,
                                    set_as_default=False) as client:
                if workers:
                    client.wait_for_workers(workers, timeout=kStartSeconds)
                self.fPids = client.run(os.getpid)  # worker address -> pid
        except BaseException:
            self.Close()
            raise

    def _Start(self, name, env, *args):
        log = open(self.fLogs / f'{name}.log', 'wb')  # noqa: SIM115 - closed with the process
        proc = subprocess.Popen([sys.executable, *args], env=env, stdout=log, stderr=log,
                                stdin=subprocess.DEVNULL, start_new_session=True)
        self.fProcs.append((proc, log))
        return proc

    def Close(self):
        for proc, _log in self.fProcs:
            if proc.poll() is None:
                os.killpg(proc.pid, signal.SIGKILL)
        for proc, log in self.fProcs:
            proc.wait(30)
            log.close()


@pytest.fixture
def cluster(tmp_path, request):
    made = []

    def start(**kwargs):
        made.append(Cluster(tmp_path, **kwargs))
        return made[-1]

    try:
        yield start
    finally:
        for c in made:
            c.Close()


def run_scan(root, db, *extra):
    """The scan job in this process: its exit status and JSON summary."""
    out = db.with_suffix('.json')
    status = scan.main([str(root), '--db', str(db), '--no-follow-stdlib', '--quiet',
                        '--json', str(out), *extra])
    return status, json.loads(out.read_text()) if out.exists() else None


def local_scan(root, tmp_path):
    status, summary = run_scan(root, tmp_path / 'local.sqlite', '--workers', '0')
    assert status == 0 and summary['outcome'] == 'complete'
    return summary


def assert_complete_and_equal(status, summary, local, tmp_path, db='cluster.sqlite'):
    assert status == 0 and summary['outcome'] == 'complete'
    assert summary['files'] == local['files']
    assert dbcompare.Compare(str(tmp_path / db), str(tmp_path / 'local.sqlite')) == []


def test_a_cluster_scan_stores_what_a_single_process_scan_stores(tmp_path, cluster,
                                                                  monkeypatch):
    root = make_tree(tmp_path / 'proj', n=12)
    (root / 'latin.py').write_bytes(b'# -*- coding: ascii -*-\nname = "caf\xe9"\n')
    local = local_scan(root, tmp_path)
    assert [f['path'] for f in local['failed']] == ['latin.py']
    c = cluster()
    status, summary = run_scan(root, tmp_path / 'cluster.sqlite', '--workers', c.fAddress)
    helper = summary['helper']
    assert helper['cluster'] == c.fAddress and helper['workers'] == 2
    assert helper['files_scanned'] >= 1 and not helper['gone']
    assert helper['failed_on_cluster'] == []
    assert summary['failed'] == local['failed']
    assert_complete_and_equal(status, summary, local, tmp_path)

    # Tasks that fail on the cluster (here: a task function the workers cannot
    # import) send their files back; after a few in a row the cluster is given up
    # and the run completes here, with the same database.
    monkeypatch.setattr(daskpool, 'ScanOnWorker', _NotOnTheWorkers)
    status, summary = run_scan(root, tmp_path / 'failing.sqlite', '--workers', c.fAddress)
    helper = summary['helper']
    assert helper['files_scanned'] == 0
    assert len(helper['failed_on_cluster']) == daskpool.kMaxErrorsInARow
    assert 'failed on the cluster' in helper['gone']
    assert_complete_and_equal(status, summary, local, tmp_path, 'failing.sqlite')


def _NotOnTheWorkers(url, config):
    raise AssertionError('a task of the test module ran on a cluster worker')


@pytest.mark.parametrize('sig', [signal.SIGKILL, signal.SIGSTOP])
def test_a_worker_killed_or_hung_mid_scan_has_its_work_redone_or_taken_back(
        tmp_path, cluster, monkeypatch, sig):
    # m1 is long: it is being scanned when the first result comes back, and the
    # worker holding the most tasks then is killed, or stopped (SIGSTOP: the
    # scheduler still counts it as alive and never reruns its tasks).
    root = make_tree(tmp_path / 'proj', n=8, big=1)
    local = local_scan(root, tmp_path)
    c = cluster()
    if sig == signal.SIGSTOP:
        monkeypatch.setattr(daskpool, 'kTaskSeconds', 3.0)
    store = daskpool.CDaskPoolSupport._Store
    hit = []

    def store_then_signal(self, loc, *args):
        store(self, loc, *args)
        if not hit:
            processing = self._fClient.processing()
            victim = max(processing, key=lambda addr: len(processing[addr]))
            hit.append((victim, len(processing[victim])))
            os.kill(c.fPids[victim], sig)

    monkeypatch.setattr(daskpool.CDaskPoolSupport, '_Store', store_then_signal)
    status, summary = run_scan(root, tmp_path / 'cluster.sqlite', '--workers', c.fAddress)
    (victim, held), = hit
    helper = summary['helper']
    assert held >= 1 and helper['gone'] is None
    if sig == signal.SIGKILL:   # the cluster ran its tasks again
        dead = [proc for proc in c.fWorkers if proc.pid == c.fPids[victim]]
        assert dead[0].wait(30) == -signal.SIGKILL and helper['failed_on_cluster'] == []
    else:   # still there, still stopped: its files came back after the limit, the cluster kept
        with open(f'/proc/{c.fPids[victim]}/stat') as f:
            assert f.read().rsplit(')', 1)[1].split()[0] == 'T'
        assert helper['timed_out_on_cluster'] >= 1
        assert helper['failed_on_cluster'] == \
            ['no result within 3 s'] * helper['timed_out_on_cluster']
    assert_complete_and_equal(status, summary, local, tmp_path)


def test_a_result_whose_fetch_was_lost_is_fetched_again(tmp_path, cluster, monkeypatch):
    # The queue's fetch of a result fails for good when the worker holding it
    # dies meanwhile: the first task's fetch is dropped here as that leaves it.
    root = make_tree(tmp_path / 'proj', n=4)
    local = local_scan(root, tmp_path)
    c = cluster()
    add = distributed.as_completed.add
    dropped = []

    def add_but_lose_the_first(self, future):
        if not dropped:
            dropped.append(future.key)
            with self.lock:   # tracked as out, never delivered
                self.futures[future] += 1
            return None
        return add(self, future)

    monkeypatch.setattr(distributed.as_completed, 'add', add_but_lose_the_first)
    status, summary = run_scan(root, tmp_path / 'cluster.sqlite', '--workers', c.fAddress)
    helper = summary['helper']
    assert dropped and helper['fetched_again_from_cluster'] >= 1
    assert (helper['timed_out_on_cluster'], helper['failed_on_cluster']) == (0, [])
    assert_complete_and_equal(status, summary, local, tmp_path)


def test_the_scheduler_going_away_mid_scan_leaves_the_rest_to_this_process(
        tmp_path, cluster, monkeypatch, capsys):
    root = make_tree(tmp_path / 'proj', n=8, big=1)
    local = local_scan(root, tmp_path)
    c = cluster()
    store = daskpool.CDaskPoolSupport._Store

    def store_then_kill(self, loc, *args):
        store(self, loc, *args)
        if c.fScheduler.poll() is None:
            os.kill(c.fScheduler.pid, signal.SIGKILL)
            c.fScheduler.wait(30)

    monkeypatch.setattr(daskpool.CDaskPoolSupport, '_Store', store_then_kill)
    capsys.readouterr()
    status, summary = run_scan(root, tmp_path / 'cluster.sqlite', '--workers', c.fAddress)
    err = capsys.readouterr().err
    helper = summary['helper']
    assert helper['files_scanned'] >= 1
    assert helper['gone'] == f'the connection to the scheduler at {c.fAddress} was lost'
    assert err.count('\n') == 1 and 'given up mid-scan' in err and 'Traceback' not in err
    assert_complete_and_equal(status, summary, local, tmp_path)


def test_a_cluster_without_workers_is_given_up_and_the_scan_finishes_here(tmp_path, cluster,
                                                                          monkeypatch, capsys):
    root = make_tree(tmp_path / 'proj', n=4)
    local = local_scan(root, tmp_path)
    c = cluster(workers=0)
    monkeypatch.setattr(daskpool, 'kStallSeconds', 2.0)
    capsys.readouterr()
    status, summary = run_scan(root, tmp_path / 'cluster.sqlite', '--workers', c.fAddress)
    err = capsys.readouterr().err
    helper = summary['helper']
    assert helper['workers'] == 0 and helper['files_scanned'] == 0
    assert helper['gone'] == 'no result from the cluster for 2 s' and helper['taken_back'] >= 1
    assert err.count('\n') == 1 and 'given up mid-scan' in err
    assert_complete_and_equal(status, summary, local, tmp_path)


def test_an_unreachable_scheduler_stops_the_scan_with_one_line(tmp_path,
                                                                monkeypatch, capsys):
    root = make_tree(tmp_path / 'proj', n=2)
    address = f'tcp://127.0.0.1:{free_port()}'  # nobody listens there
    monkeypatch.setattr(daskpool, 'kConnectSeconds', 1.0)
    capsys.readouterr()
    status, summary = run_scan(root, tmp_path / 'db.sqlite', '--workers', address)
    err = capsys.readouterr().err
    assert status == scan.kExitUsage and summary is None
    assert err.count('\n') == 1 and f'cannot reach the Dask scheduler at {address}' in err
    assert 'Traceback' not in err

    for bad in (['--workers', 'tcp://host'], ['--workers', 'http://h:1'],
                ['--helper', '--workers', address]):
        with pytest.raises(SystemExit):
            scan.ParseArgs(bad)
