"""The pool's workers doing the main process's whole-file secondary scans."""
import asyncio
import multiprocessing
import os
import signal
import time

import pytest
import scanloop
from lsp_session import Ended, Start
from test_helper_remote import assert_same_database, make_tree, pool, run_job

from pysource import helperderive, helperproc, helperworker, scopescanner

__all__ = ['pool']   # (a fixture, used by name)


def chain_tree(root, n=30, functions=150):
    """n modules, each calling the one before it in every function: enough for
    each secondary scan to take a while (else the main process is done with
    them before a worker could be sent one)."""
    (root / 'pkg').mkdir(parents=True)
    (root / 'pkg' / '__init__.py').write_text('from .base import Base\n')
    (root / 'pkg' / 'base.py').write_text('class Base:\n    def run(self):\n        return 1\n')
    for i in range(n):
        body = 'from pkg import Base\n' + (f'import m{i - 1}\n' if i else '')
        body += f'\n\nclass C{i}(Base):\n    def run(self):\n        return {i}\n'
        call = f'm{i - 1}.f{{j}}(y)' if i else 'y'
        body += ''.join(f'\n\ndef f{j}(x):\n    c = C{i}()\n    y = c.run() + x\n'
                        f'    return {call.format(j=j)}\n' for j in range(functions))
        (root / f'm{i}.py').write_text(body)
    return root


def faulty_deriver(conn, config, marker, fault):
    """A worker whose first secondary scan (the first of all the workers': the
    ``marker`` file) kills it or hangs."""
    derive = helperworker.CWorkerHost.Derive

    def derive_once(self, url, *args):
        try:
            fd = os.open(marker, os.O_CREAT | os.O_EXCL | os.O_WRONLY)
        except FileExistsError:
            return derive(self, url, *args)
        os.close(fd)
        if fault == 'kill':
            os.kill(os.getpid(), signal.SIGKILL)
        time.sleep(600)

    helperworker.CWorkerHost.Derive = derive_once
    helperworker.WorkerMain(conn, config)


def test_workers_derive_files_and_the_database_is_a_local_runs(tmp_path, fresh_loop):
    root = chain_tree(tmp_path / 'proj')
    local = run_job(root, tmp_path / 'local.sqlite', '--workers', '0')
    summary = run_job(root, tmp_path / 'pool.sqlite', '--workers=2')
    derived = summary['helper']['derived']
    assert derived['taken'] >= 1 and derived['taken'] == derived['sent']
    assert derived['stale'] == derived['dropped'] == 0
    assert summary['scans']['derived_whole_file'] >= local['scans']['derived_whole_file']
    assert_same_database(tmp_path / 'pool.sqlite', tmp_path / 'local.sqlite')


def test_workers_past_their_memory_bound_are_replaced_and_nothing_is_lost(
        tmp_path, fresh_loop, monkeypatch):
    """Every worker passes a bound of 1 MB: each is sent nothing more after a few
    results, and replaced once it holds nothing; no file is taken back."""
    root = chain_tree(tmp_path / 'proj')
    run_job(root, tmp_path / 'local.sqlite', '--workers', '0')
    monkeypatch.setattr(helperproc, 'kWorkerMemoryMB', 1)
    monkeypatch.setattr(helperproc, 'kMinJobsBeforeRecycle', 3)
    monkeypatch.setattr(helperproc, 'kMemoryCheckSeconds', 0.0)
    sent_to_retiring = []
    send = helperproc.CHelperProcessSupport._SendTo

    def watched(self, worker, message):
        if worker.fRetiring and message[0] in ('add', 'derive'):
            sent_to_retiring.append(message[0])
        return send(self, worker, message)

    monkeypatch.setattr(helperproc.CHelperProcessSupport, '_SendTo', watched)
    helper = run_job(root, tmp_path / 'pool.sqlite', '--workers=2')['helper']
    assert helper['recycled'] >= 1 and sent_to_retiring == [], (helper, sent_to_retiring)
    assert (helper['replaced'], helper['taken_back'], helper['gone']) == ([], 0, None)
    assert helper['files_scanned'] > 0 and helper['derived']['taken'] > 0
    assert_same_database(tmp_path / 'pool.sqlite', tmp_path / 'local.sqlite')


@pytest.mark.parametrize('fault, reason', [('kill', 'exited'), ('hang', 'no answer for 2 s')])
def test_a_worker_lost_mid_derive_leaves_the_file_to_the_main_process(
        tmp_path, fresh_loop, monkeypatch, fault, reason):
    root = chain_tree(tmp_path / 'proj')
    run_job(root, tmp_path / 'local.sqlite', '--workers', '0')
    start = helperproc.CHelperProcessSupport.Start

    def start_faulty(self):
        self.fStallSeconds = 2.0
        self._fWorker = faulty_deriver
        self._fWorkerArgs = (str(tmp_path / 'derived-once'), fault)
        start(self)

    monkeypatch.setattr(helperproc.CHelperProcessSupport, 'Start', start_faulty)
    summary = run_job(root, tmp_path / 'pool.sqlite', '--workers=2')
    helper = summary['helper']
    assert (tmp_path / 'derived-once').exists()
    assert len(helper['replaced']) == 1 and reason in helper['replaced'][0]
    assert helper['gone'] is None and helper['derived']['dropped'] >= 1
    assert_same_database(tmp_path / 'pool.sqlite', tmp_path / 'local.sqlite')


def test_a_result_is_taken_only_while_the_files_it_used_are_unchanged(tmp_path, pool):
    root = make_tree(tmp_path / 'proj', n=3)
    app, coord, helper = pool(root, derive=True)
    cache, primary = app.fAnaMgr.fInfoCache, app.fAnaMgr.fPrimaryScanName
    coord.AddParseablesToQueue(app.ProjectFiles())
    assert scanloop.RunUntilDone([], max_iterations=100_000)
    m0, m1, m2 = (app.fProjectDir.Join(f'm{i}.py') for i in range(3))
    scopes = [('', {'x': 'instance int'}, [m0]), ('C1', {}, [])]
    later = time.time() + 5

    def sent(loc):
        helper._fDerived[loc] = (cache.fChangeSerial, scopes, [('ref',)])

    sent(m1)
    assert helper.DerivedFor(m1, later) == (scopes, [('ref',)])
    assert helper.DerivedFor(m1, later) is None   # (taken once)
    for changed in (m0, m1):   # a file a scope used; the file itself
        sent(m1)
        cache.ReplaceFileInfos(changed, {}, primary, 1.0)
        assert helper.DerivedFor(m1, later) is None and m1 not in helper._fDerived
    sent(m2)   # m1 changed, but m2's scopes did not use it
    assert helper.DerivedFor(m2, later) == (scopes, [('ref',)])
    assert helper.fDeriveTaken == 2 and helper.fDeriveStale == 2
    # Results of files whose secondary scan is no longer queued are let go.
    for loc in (m0, m1, m2):
        sent(loc)
    coord._fScanQueue.RemoveAllForLocations([m0, m1, m2])
    coord.AddPairsToSecondaryQueue([(m1, '*')], False)
    helper._DropUnqueued(list(coord._fScanQueue._fOrderedQueues))
    assert list(helper._fDerived) == [m1] and helper.fDeriveDropped == 2


def test_the_main_process_waits_for_a_file_out_with_a_worker(tmp_path, pool, monkeypatch):
    """Until the slice ends, then at the next, up to ``kDeriveWaitSeconds``;
    what else the worker sends meanwhile is held for the poll."""
    root = make_tree(tmp_path / 'proj', n=2)
    app, _coord, helper = pool(root, derive=True)
    m0, m1 = (app.fProjectDir.Join(f'm{i}.py') for i in range(2))
    ours, theirs = multiprocessing.Pipe()
    worker = helperproc._CWorker(0, None, ours)

    def out(loc):
        helper._fDeriving[loc] = (0, worker, time.monotonic())
        worker.fDeriving[loc.fUrl] = loc

    out(m0)
    out(m1)
    held = ('done', m1.fUrl, 1.0, {}, [], None)
    theirs.send(held)
    theirs.send(('derived', m0.fUrl, [('', {'x': 'int'}, [m1.fUrl])], []))
    assert helper.DerivedFor(m0, time.time() + 5) == ([('', {'x': 'int'}, [m1])], [])
    assert worker.fHeld == [held] and m1 in helper._fDeriving
    began = time.monotonic()
    assert helper.DerivedFor(m1, time.time() + 0.2) == scopescanner.kDerivedElsewhere
    assert 0.15 < time.monotonic() - began < 5 and m1 in helper._fDeriving
    # An interrupted slice (a message arrived at the server) ends the wait at once.
    began = time.monotonic()
    with scopescanner.Interruptible(lambda: time.monotonic() > began + 0.05):
        assert helper.DerivedFor(m1, time.time() + 5) == scopescanner.kDerivedElsewhere
    assert time.monotonic() - began < 1 and m1 in helper._fDeriving
    monkeypatch.setattr(helperderive, 'kDeriveWaitSeconds', 0.0)
    assert helper.DerivedFor(m1, time.time() + 5) is None
    assert not helper._fDeriving and not worker.fDeriving and helper.fDeriveDropped == 1
    # Its result, should it come now, is not taken.
    theirs.send(('derived', m1.fUrl, [], []))
    out(m0)
    theirs.send(('derived', m0.fUrl, None, None))   # (it could not derive m0)
    assert helper.DerivedFor(m0, time.time() + 5) is None
    assert helper.fDeriveDropped == 2 and not helper._fDerived
    # A flushed worker drops its files: none is waited for.
    helper.fWorkers.append(worker)
    out(m1)
    helper._Flush()
    assert theirs.recv() == ('flush',) and not helper._fDeriving and not worker.fDeriving
    helper.fWorkers.remove(worker)
    ours.close()
    theirs.close()


def test_a_worker_reads_the_database_again_when_files_were_scanned_since(tmp_path, fresh_loop):
    """A worker keeps what it read from the database while the main process's
    change serial stays the same, and reads it again at a new one."""
    import subprocess
    import sys

    import hostapp
    from ostrelbase import location

    root = chain_tree(tmp_path / 'proj', n=2, functions=2)
    db = tmp_path / 'db.sqlite'
    scan = [sys.executable, '-m', 'pysource_cli.scan', str(root), '--db', str(db), '--quiet',
            '--workers', '0', '--no-follow-stdlib']
    subprocess.run(scan, check=True, capture_output=True)
    host = helperworker.CWorkerHost({
        'project_dir': str(root), 'scan_name': 'scope-primary', 'db_path': str(db),
        'python_path': [loc.fUrl for loc in hostapp.DefaultPythonPath(str(root))]})
    m1 = location.CLocalFileLocation(str(root / 'm1.py')).fUrl
    f0 = location.CLocalFileLocation(str(root / 'm0.py')).fUrl + '#f0'

    def targets(serial):
        tag, url, scopes, refs = host.Derive(m1, serial, None)
        assert (tag, url) == ('derived', m1) and scopes
        return {ref[0] for ref in refs}

    assert f0 in targets(1)
    (root / 'm0.py').write_text((root / 'm0.py').read_text().replace('def f0(', 'def g0('))
    subprocess.run(scan, check=True, capture_output=True)
    assert f0 in targets(1)   # (what it read at serial 1)
    assert f0 not in targets(2)


def test_a_warm_run_with_changed_files_many_use_matches_a_fresh_run(tmp_path, fresh_loop):
    """Files used by many others change before a run with workers: their
    dependents' secondary scans, some derived before the changed files were
    scanned again, end as a fresh single-process run of the changed tree has them."""
    root = chain_tree(tmp_path / 'proj', n=30, functions=60)
    run_job(root, tmp_path / 'warm.sqlite', '--workers=2')
    for name in ('pkg/base.py', *(f'm{i}.py' for i in range(0, 30, 3))):
        path = root / name
        path.write_text(path.read_text().replace('return', 'return 1 +', 1)
                        + '\n\ndef added(x):\n    return x\n')
        st = path.stat()
        os.utime(path, (st.st_atime, st.st_mtime + 5))
    warm = run_job(root, tmp_path / 'warm.sqlite', '--workers=2')
    assert warm['files']['scanned'] == 11 and warm['helper']['derived']['sent'] >= 1
    run_job(root, tmp_path / 'fresh.sqlite', '--workers', '0')
    assert_same_database(tmp_path / 'warm.sqlite', tmp_path / 'fresh.sqlite')


def test_the_servers_index_with_workers_is_the_one_it_makes_alone(tmp_path):
    """The language server's pool, secondary scans included, leaves the index
    the server makes alone.  (On a tree this small the workers may get no
    secondary scan: they are sent only while no primary scan is out with a
    worker, and by then the main process has mostly done them.)"""
    root = chain_tree(tmp_path / 'proj')

    async def session(workers, db):
        client = await Start(root, db, '--workers', workers, '--worker-delay', '0')
        reports = await Ended(client, timeout=300)
        await client.shutdown_session()
        return reports[-1].message

    session_with_workers = asyncio.run(session('2', tmp_path / 'w2.sqlite'))
    alone = asyncio.run(session('0', tmp_path / 'w0.sqlite'))
    assert session_with_workers.startswith('up to date: ') and 'worker' not in alone
    assert_same_database(tmp_path / 'w2.sqlite', tmp_path / 'w0.sqlite')
