"""A stopped and resumed scan ends where an uninterrupted one ends; a secondary
result that found a module missing or not scanned yet is redone once it is."""
import contextlib
import json
import os
import signal
import sqlite3
import subprocess
import time
from pathlib import Path

import hostapp
import pytest
from guiutils import ostrelgtk
from ostrelbase import location
from pysource_devkit import dbcompare
from pysource_devkit.projectenv import ENV, ROOT, SCAN
from test_mainjob import scan_in_process

from pysource import infodb, infopersist, scopescanner, tolerantparse


@pytest.mark.usefixtures("fresh_loop")
def test_a_result_that_found_a_module_missing_is_redone_when_it_appears(tmp_path, monkeypatch):
    root, db = tmp_path / 'proj', tmp_path / 'db.sqlite'
    root.mkdir()
    for i in range(6):
        (root / f'a{i}.py').write_text('from b import X\nfrom c import Y\n')
    (root / 'b.py').write_text('X = 1\n')
    app, _coord = scan_in_process(root, db)
    users = [app.fProjectDir.Join(f'a{i}.py') for i in range(6)]
    a, c = users[0], app.fProjectDir.Join('c.py')
    assert app.fAnaMgr.fInfoCache.GetDerivedInfo(a, '')['Y'] == 'unresolved c.Y'
    app.Shutdown()

    # c.py appears; a later session scans it (as following a's imports does) and
    # is stopped at a checkpoint before the users' secondary rescans.
    (root / 'c.py').write_text('Y = "s"\n')
    app = hostapp.CreateApplication(str(root), db_path=str(db), python_path=[str(root)])
    cache = app.fAnaMgr.fInfoCache
    cache.LoadFromDatabase()
    needed = []
    cache.connect('needs-scan-added', lambda _c, triples, _p: needed.extend(triples))
    scanner = scopescanner.CWholeFilePrimaryScanner(c, app.fAnaMgr.fPrimaryScanName)
    assert scanner.Scan(time.time() + 10) == scopescanner.kFinishedScanning
    scanner.destroy()
    assert sorted(t[0] for t in needed) == users
    # A checkpoint commits in chunks: c's scan is never stored while a user
    # still says its secondary scan is done (a kill between chunks would keep it);
    # the stale users first, then the rest, each by URL (not in a set's order).
    written = []
    write_files = cache.fPersistence._WriteFiles
    monkeypatch.setattr(cache.fPersistence, '_WriteFiles',
                        lambda locs: written.extend(locs) or write_files(locs))
    while cache.WriteToDatabase(1):
        index = infodb.CInfoDatabase(str(db)).LoadIndex()
        if 'scope-primary' in index.get(c.fUrl, (0, {}))[1]:
            assert not [u for u in users if 'scope-derived' in index[u.fUrl][1]]
    assert written[:len(users)] == users and written[len(users):] == sorted(
        written[len(users):]) and c in written
    app.Shutdown()
    # the secondary scan was left to redo
    app, _coord = scan_in_process(root, db)
    assert app.fAnaMgr.fInfoCache.GetDerivedInfo(a, '')['Y'] == 'instance str'
    app.Shutdown()

    # b.py goes before its queued scan: what used it is redone as a run that
    # never saw it does it.
    (root / 'b.py').unlink()
    app = hostapp.CreateApplication(str(root), db_path=str(db), python_path=[str(root)])
    app.fAnaMgr.fInfoCache.LoadFromDatabase()
    needed.clear()
    app.fAnaMgr.fInfoCache.connect('needs-scan-added',
                                   lambda _c, triples, _p: needed.extend(triples))
    scanner = scopescanner.CWholeFilePrimaryScanner(app.fProjectDir.Join('b.py'),
                                                    app.fAnaMgr.fPrimaryScanName)
    scanner.Scan(time.time() + 10)
    assert scanner.fFileDoesntExist
    scanner.destroy()
    assert sorted(t[0] for t in needed) == users
    app.Shutdown()
    app, _coord = scan_in_process(root, db)
    app.Shutdown()
    app, _coord = scan_in_process(root, tmp_path / 'fresh.sqlite')
    app.Shutdown()
    assert dbcompare.Compare(str(db), str(tmp_path / 'fresh.sqlite')) == []


@pytest.mark.usefixtures("fresh_loop")
def test_relative_imports_of_modules_that_appear_later_are_redone(tmp_path):
    # Each file's result is redone as a whole: one import of each kind a file.
    root, db = tmp_path / 'proj', tmp_path / 'db.sqlite'
    files = {'pkg/__init__.py': '', 'pkg/sub/__init__.py': '',
             'pkg/user.py': 'from . import later\n',
             'pkg/named.py': 'from .later import X\n',
             'pkg/nested.py': 'from .sub.inner import Y\n',
             'pkg/sub/deep.py': 'from ..later import X\n'}
    (root / 'pkg' / 'sub').mkdir(parents=True)
    for name, text in files.items():
        (root / name).write_text(text)
    app, _coord = scan_in_process(root, db)

    def derived():
        return {name: app.fAnaMgr.fInfoCache.GetDerivedInfo(app.fProjectDir.Join(name), '')
                for name in files if '__init__' not in name}
    assert derived() == {
        'pkg/user.py': {'later': 'unresolved .later'}, 'pkg/named.py': {'X': 'unresolved .later.X'},
        'pkg/nested.py': {'Y': 'unresolved .sub.inner.Y'},
        'pkg/sub/deep.py': {'X': 'unresolved ..later.X'}}
    app.Shutdown()
    (root / 'pkg' / 'later.py').write_text('X = 1\n')
    (root / 'pkg' / 'sub' / 'inner.py').write_text('Y = "s"\n')
    app, _coord = scan_in_process(root, db)
    assert derived() == {
        'pkg/user.py': {'later': f'module {root.as_uri()}/pkg/later.py'},
        'pkg/named.py': {'X': 'instance int'}, 'pkg/nested.py': {'Y': 'instance str'},
        'pkg/sub/deep.py': {'X': 'instance int'}}
    app.Shutdown()


@pytest.mark.usefixtures("fresh_loop")
def test_a_scope_scanned_alone_makes_the_files_that_used_it_stale(tmp_path):
    root, db, fresh = tmp_path / 'proj', tmp_path / 'db.sqlite', tmp_path / 'fresh.sqlite'
    root.mkdir()
    (root / 'user.py').write_text('from base import X\n')
    (root / 'base.py').write_text('X = 1\n')
    app, _coord = scan_in_process(root, db)
    a, b = app.fProjectDir.Join('user.py'), app.fProjectDir.Join('base.py')
    cache = app.fAnaMgr.fInfoCache
    assert cache.GetDerivedInfo(a, '')['X'] == 'instance int'
    # b is edited and its module scope scanned alone (the editor's path), then
    # the session ends before any secondary rescan.
    (root / 'base.py').write_text('X = "s"\n')
    os.utime(root / 'base.py', (2_000_000, 2_000_000))
    needed = []
    cache.connect('needs-scan-added', lambda _c, triples, _p: needed.extend(triples))
    scanner = scopescanner.CSingleScopePrimaryScanner(b, '', ana_mgr=app.fAnaMgr)
    assert scanner.Scan(time.time() + 10) == scopescanner.kFinishedScanning
    assert scanner.SaveToInfoCache(False)
    scanner.destroy()
    assert a in [t[0] for t in needed]
    assert cache.GetScanDoneTime(a, 'scope-derived') is None
    # The stale user is committed before the change that made it stale (its
    # name sorts after the changed file's: the order is not the names').
    order = cache.fPersistence._WriteOrder()
    assert order.index(a) < order.index(b)
    assert cache.WriteToDatabase() > 0
    app.Shutdown()
    # The next session's whole-file scan of b finds nothing new, yet a is redone.
    app, _coord = scan_in_process(root, db)
    assert app.fAnaMgr.fInfoCache.GetDerivedInfo(a, '')['X'] == 'instance str'
    app.Shutdown()
    app, _coord = scan_in_process(root, fresh)
    app.Shutdown()
    assert dbcompare.Compare(str(db), str(fresh)) == []


@pytest.mark.usefixtures("fresh_loop")
def test_files_changed_and_not_written_stay_in_memory_under_a_small_budget(tmp_path):
    root, db, fresh = make_chain(tmp_path / 'proj', 6), tmp_path / 'db.sqlite', tmp_path / 'fresh.sqlite'
    app, _coord = scan_in_process(root, db)
    app.Shutdown()
    # Changed and new files, scanned with room for almost nothing: each read of
    # a stored file evicts the written ones, never one not written yet.
    for i in (1, 3):
        (root / f'm{i}.py').write_text((root / f'm{i}.py').read_text() + f'def h{i}():\n    pass\n')
    (root / 'new.py').write_text('from m1 import h1\nfrom m5 import C5\nW = C5()\n')
    app = hostapp.CreateApplication(str(root), db_path=str(db), python_path=[str(root)])
    cache = app.fAnaMgr.fInfoCache
    cache.SetMemoryBudget(1)
    coord = hostapp.CreateScanCoordinator(app)
    coord.AddParseablesToQueue(app.ProjectFiles())
    assert ostrelgtk.run_until_idle(100_000)
    new = app.fProjectDir.Join('new.py')
    assert cache.GetDerivedInfo(new, '')['W'] == f'instance {app.fProjectDir.Join("m5.py").fUrl}#C5'
    assert cache.fPersistence.fEvictions > 0
    # A read past the budget makes room at once: the written files read before it go.
    evicted = cache.fPersistence.fEvictions
    assert cache.GetScopeInfo(app.fProjectDir.Join('m4.py'), 'C4') is not None
    assert cache.fPersistence.fEvictions > evicted
    app.Shutdown()
    app, _coord = scan_in_process(root, fresh)
    app.Shutdown()
    assert dbcompare.Compare(str(db), str(fresh)) == []


@pytest.mark.usefixtures("fresh_loop")
def test_the_editors_open_files_stay_in_memory_under_a_small_budget(tmp_path):
    root, db = tmp_path / 'proj', tmp_path / 'db.sqlite'
    root.mkdir()
    for i in range(5):
        (root / f'm{i}.py').write_text(f'def f{i}():\n    return {i}\n')
    app, _coord = scan_in_process(root, db)
    app.Shutdown()
    app = hostapp.CreateApplication(str(root), db_path=str(db), python_path=[str(root)])
    cache, buffers = app.fAnaMgr.fInfoCache, app.fSingletons.fCacheMgr
    cache.SetMemoryBudget(1)
    locs = [app.fProjectDir.Join(f'm{i}.py') for i in range(5)]
    buffers.OpenBuffer(locs[0])

    def read_all():
        for i, loc in enumerate(locs):
            assert cache.GetScopeInfo(loc, f'f{i}') is not None
    read_all()
    reads = cache.fPersistence.fReads
    read_all()
    # Each closed file was read again (each read past the budget evicts the
    # others); the open one stayed.
    assert cache.fPersistence.fReads == reads + 4
    buffers.CloseBuffer(locs[0])
    read_all()   # (the closed file read first, then evicted by the next read)
    read_all()
    assert cache.fPersistence.fReads == reads + 4 + 4 + 5
    app.Shutdown()


def test_a_database_of_another_format_is_read_as_empty_and_rebuilt(tmp_path):
    db = str(tmp_path / 'db.sqlite')
    ours = infodb.CInfoDatabase(db)
    ours.Open(infodb.kLockFail)
    ours.Close()
    for check in (False, True):
        with sqlite3.connect(db) as conn:
            conn.execute("UPDATE meta SET value = ? WHERE key = 'format'", ('21'[check],))
            conn.execute('CREATE TABLE IF NOT EXISTS theirs (x)')
        reader = infodb.CInfoDatabase(db)
        reader.Open(infodb.kReadOnly)
        assert reader.fEmpty and not reader.fRebuilt
        reader.Close()
        writer = infodb.CInfoDatabase(db)
        writer.Open(infodb.kLockFail, check=check)
        assert writer.fRebuilt and not writer.fEmpty
        writer.Close()
        with sqlite3.connect(db) as conn:
            assert conn.execute("SELECT value FROM meta WHERE key = 'format'").fetchall() == [
                (infodb.kFormat,)]
            assert not conn.execute("SELECT name FROM sqlite_master WHERE name = 'theirs'").fetchall()
        again = infodb.CInfoDatabase(db)  # ours now: kept as it is
        again.Open(infodb.kLockFail, check=True)
        assert not again.fRebuilt and not again.fEmpty
        again.Close()

        # the comparison tool reads it as it is: refused with one line, not emptied
        with sqlite3.connect(db) as conn:
            conn.execute("UPDATE meta SET value = '1' WHERE key = 'format'")
        before = Path(db).read_bytes()
        with pytest.raises(infodb.CDatabaseError, match='not of this format'):
            dbcompare.Dump(db)
        assert Path(db).read_bytes() == before
        with sqlite3.connect(db) as conn:
            conn.execute("UPDATE meta SET value = ? WHERE key = 'format'", (infodb.kFormat,))
        assert dbcompare.Compare(db, db) == []


def test_the_reverse_index_reads_back_every_use_by_target_file_and_problem(tmp_path):
    db = infodb.CInfoDatabase(str(tmp_path / 'db.sqlite'))
    db.Open(infodb.kLockFail)
    a, b = 'file:///p/a.py', 'file:///p/b%20c.py'
    f, g, missing = 'file:///p/m.py#f', 'file:///p/m.py#C.g', '?module:nowhere'
    rows = {
        # (target, scope, line, col, len, flags): out of order, two targets at
        # one place, the module's scope '', a line past 65,535, a problem
        a: [(g, 'C.h', 9, 4, 1, 1), (f, '', 2, 8, 1, 0), (f, 'k', 2, 1, 1, 1),
            (g, '', 2, 1, 3, 0), (f, 'C.h', 70000, 123456, 1, 2), (missing, '', 0, 7, 7, 0)],
        b: [(f, 'x.y', 0, 0, 1, 0)],
    }
    ids = {}
    db.Write([a, b], [(url, '{"p": 1.0}', 1, infodb.kKeep, infodb.kKeep, infodb.kKeep,
                       None, None, r) for url, r in rows.items()], [], ids)

    def by_place(rs):
        return sorted(rs, key=lambda r: (r[2], r[3]))

    assert [row for _u, row in db.ReadReferences('url', a)] == by_place(list(rows[a]))
    assert db.ReadReferences('target', f) == [
        (a, r) for r in by_place([r for r in rows[a] if r[0] == f])] + [(b, rows[b][0])]
    assert db.ReadReferences('target', g) == [(a, (g, '', 2, 1, 3, 0)), (a, (g, 'C.h', 9, 4, 1, 1))]
    assert db.ReadReferences('problems', '?') == [(a, rows[a][-1])]
    assert db.ReadReferences('target', 'file:///p/m.py#nothing') == []
    # a file's uses replaced, then gone with the file
    db.Write([], [(a, '{"p": 2.0}', 1, infodb.kKeep, infodb.kKeep, infodb.kKeep, None, None,
                   [(g, '', 5, 5, 1, 0)])], [], ids)
    assert db.ReadReferences('target', f) == [(b, rows[b][0])]
    assert db.ReadReferences('url', a) == [(a, (g, '', 5, 5, 1, 0))]
    assert db.ReadReferences('problems', '?') == []
    db.Write([], [], [ids[b]], ids)
    assert db.ReadReferences('target', f) == [] and db.ReadReferences('url', b) == []
    db.Close()


def open_files():
    paths = []
    for fd in os.listdir('/proc/self/fd'):
        with contextlib.suppress(OSError):
            paths.append(os.readlink(f'/proc/self/fd/{fd}'))
    return paths


def test_somebody_elses_database_is_refused_untouched_and_not_held_open(tmp_path):
    db = tmp_path / 'theirs.sqlite'
    with contextlib.closing(sqlite3.connect(db)) as conn:
        conn.execute('CREATE TABLE theirs (x)')
    before = db.read_bytes()
    with pytest.raises(infodb.CDatabaseError, match='not a database'):  # (nor read as empty)
        infodb.CInfoDatabase(str(db)).Open(infodb.kReadOnly)
    with pytest.raises(infodb.CDatabaseError, match='not a database') as refused:
        infodb.CInfoDatabase(str(db)).Open(infodb.kLockFail, check=True)
    # (the error, kept, keeps what the failed open left alive)
    assert refused.value and not [p for p in open_files() if p.startswith(str(db))]
    assert db.read_bytes() == before


def make_chain(root, count):
    """Modules that import names from later ones, and one that is missing."""
    root.mkdir()
    for i in range(count):
        body = [f'from m{i + 1} import f{i + 1}, C{i + 1}' if i + 1 < count else 'import gone',
                f'def f{i}(x):\n    return C{i}()', f'class C{i}:\n    n = {i}',
                f'V{i} = f{i + 1}' if i + 1 < count else 'V = gone.thing']
        # Bulk, so that a scan lasts a few progress lines.
        body += [f'def g{k}(a, b=C{i}):\n    x = [a, b]\n    return f{i}(x)' for k in range(60)]
        (root / f'm{i}.py').write_text('\n'.join(body) + '\n')
    return root


def scan(root, db, *extra, runner=False, after=None, signum=signal.SIGINT, started=None):
    """Run a scan, signalled ``after`` seconds when given (after the file
    ``started`` appeared, when given: a loaded machine may take seconds to
    start the job); returns the process."""
    cmd = [str(ROOT / 'run'), 'scan'] if runner else SCAN
    if '--helper' not in extra:
        extra = ('--workers', '0', *extra)
    else:
        extra = (*extra, '--workers-after', '1')  # a small tree: the helper all the same
    proc = subprocess.Popen([*cmd, str(root), '--db', str(db), '--no-follow-stdlib',
                             '--quiet', *extra], env=ENV, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True, start_new_session=True)
    try:
        if started is not None:
            deadline = time.monotonic() + 60
            while not started.exists() and proc.poll() is None and time.monotonic() < deadline:
                time.sleep(0.02)
        elif after is not None:
            # The stop is timed from when the job catches the signal: before
            # that, a loaded machine may still be starting the interpreter,
            # and the default action ends it with nothing to say.
            deadline = time.monotonic() + 60
            while not catches(proc.pid, signum) and proc.poll() is None \
                    and time.monotonic() < deadline:
                time.sleep(0.005)
        if after is not None:
            try:
                proc.wait(after)
            except subprocess.TimeoutExpired:
                proc.send_signal(signum)
        err = proc.communicate(timeout=120)[1]
        assert 'Traceback' not in err
    finally:
        proc.kill()
    return proc


def catches(pid, signum):
    """Whether process ``pid`` has a handler of its own for ``signum``."""
    try:
        with open(f'/proc/{pid}/status') as status:
            for line in status:
                if line.startswith('SigCgt:'):
                    return bool(int(line.split()[1], 16) >> (signum - 1) & 1)
    except OSError:
        pass
    return False


def test_stopped_runs_then_one_to_completion_equal_an_uninterrupted_run(tmp_path):
    root = make_chain(tmp_path / 'proj', 150)
    whole = tmp_path / 'whole.sqlite'
    start = time.monotonic()
    assert scan(root, whole).returncode == 0
    took = time.monotonic() - start
    # Each run goes on from the last; the later ones stop in the secondary scans.
    # A run the machine's other work slowed less than the whole runs may end
    # before its signal: then the series starts again, its stops sooner.
    for attempt, scale in enumerate((1.0, 0.6, 0.35)):
        db = tmp_path / f'db{attempt}.sqlite'
        stopped = 0
        for share, signum in ((0.3, signal.SIGINT), (0.45, signal.SIGTERM), (0.6, signal.SIGINT)):
            status = scan(root, db, after=share * took * scale, signum=signum).returncode
            assert status in (0, 128 + signum)
            stopped += status != 0
        assert scan(root, db).returncode == 0
        assert dbcompare.Compare(str(whole), str(db)) == []
        if stopped >= 2:
            break
    assert stopped >= 2


def test_a_file_deleted_between_runs_is_forgotten_and_its_users_redone(tmp_path):
    root, db, fresh = tmp_path / 'proj', tmp_path / 'db.sqlite', tmp_path / 'fresh.sqlite'
    root.mkdir()
    (root / 'a.py').write_text('def fa():\n    pass\n')
    (root / 'b.py').write_text('from a import fa\nx = fa\n')
    assert scan(root, db).returncode == 0
    (root / 'a.py').unlink()
    assert scan(root, db).returncode == 0
    assert scan(root, fresh).returncode == 0
    assert dbcompare.Compare(str(fresh), str(db)) == []


def test_sigterm_to_the_pid_of_the_runner_saves_and_leaves_no_process(tmp_path):
    db = tmp_path / 'db.sqlite'
    root = make_chain(tmp_path / 'proj', 400)
    proc = scan(root, db, '--helper', runner=True, after=0.5, signum=signal.SIGTERM, started=db)
    assert proc.returncode == 143
    stored = [url for url, entry in dbcompare.Dump(str(db)).items()
              if entry['scans'] and url.startswith(f'file://{root}/')]
    assert stored  # saved at the signal (it came before the end: status 143)
    assert living_in_group(proc.pid) == []


def living_in_group(pgid, wait=2.0):
    """Processes of the group ``pgid`` still running (zombies have exited: they
    wait for init to reap them), after up to ``wait`` seconds."""
    deadline = time.monotonic() + wait
    while True:
        left = []
        for pid in filter(str.isdigit, os.listdir('/proc')):
            try:
                with open(f'/proc/{pid}/stat') as f:
                    fields = f.read().rsplit(')', 1)[1].split()
            except OSError:
                continue
            if int(fields[2]) == pgid and fields[0] != 'Z':
                left.append(pid)
        if not left or time.monotonic() > deadline:
            return left
        time.sleep(0.05)


def test_a_large_file_is_scanned_to_the_same_index_without_its_long_literals(tmp_path):
    root = tmp_path / 'proj'
    root.mkdir()
    text = ('"""Data with brackets in strings: [ ( {."""\nimport os  # ) ]\n'
            "S = '[' + r'\\'(' + '''\n]\n'''\n"
            'DATA = [\n' + ''.join(f'    ({i}, "x]{i}"),  # (\n' for i in range(6000)) + ']\n'
            'T = {' + ', '.join(f'{i}: ({i},)' for i in range(9000)) + '}\n'
            'def total(d=DATA):\n    return {k: v for k, v in d}\n\nclass Table:\n    rows = len(DATA)\n')
    (root / 'data.py').write_text(text)
    (root / 'user.py').write_text('from data import DATA, Table, total\nN = Table.rows\n')
    collapsed, count = tolerantparse.CollapseLargeBrackets(text)
    assert count == 2 and collapsed.count('\n') == text.count('\n')
    assert len(collapsed) - collapsed.count('\n') < 400
    small, whole = tmp_path / 'small.sqlite', tmp_path / 'whole.sqlite'
    proc = subprocess.run([*SCAN, str(root), '--db', str(small), '--no-follow-stdlib',
                           '--workers', '0', '--max-file-mb', '0.05', '--json', '-'], env=ENV,
                          capture_output=True, text=True, check=True)
    assert json.loads(proc.stdout)['large_files'] == ['data.py']
    assert scan(root, whole, '--max-file-mb', '10').returncode == 0
    assert dbcompare.Compare(str(small), str(whole)) == []


@pytest.mark.usefixtures("fresh_loop")
def test_a_file_that_changes_while_it_is_read_is_scanned_again_next_time(tmp_path, monkeypatch):
    root, db = tmp_path / 'proj', tmp_path / 'db.sqlite'
    root.mkdir()
    path = root / 'a.py'
    path.write_text('OLD = 1\n')
    os.utime(path, (1_000_000, 1_000_000))
    real_read = location.CLocalFileLocation.ReadBytes

    def read_during_a_save(loc):  # the old text is read, then the file is saved
        data = real_read(loc)
        if loc.fPath == str(path) and b'NEW' not in data:
            path.write_text('NEW = 1\n')
            os.utime(path, (1_000_100, 1_000_100))
        return data

    monkeypatch.setattr(location.CLocalFileLocation, 'ReadBytes', read_during_a_save)
    app, _coord = scan_in_process(root, db)
    a = app.fProjectDir.Join('a.py')
    cache = app.fAnaMgr.fInfoCache
    assert cache.GetScanDoneTime(a, 'scope-primary') == 1_000_000  # the time before the read
    app.Shutdown()
    monkeypatch.undo()
    app, _coord = scan_in_process(root, db)
    cache = app.fAnaMgr.fInfoCache
    assert cache.GetScanDoneTime(a, 'scope-primary') == 1_000_100
    assert list(cache.GetScopeInfo(a, '').type_equivs) == ['NEW']
    app.Shutdown()


@pytest.mark.usefixtures('fresh_loop')
def test_the_write_when_the_queues_run_dry_goes_a_chunk_per_loop_callback(tmp_path, monkeypatch):
    root = make_chain(tmp_path / 'proj', 12)
    monkeypatch.setattr(infopersist, 'kCheckpointChunkSeconds', 0.0)  # a file per chunk
    writes = []
    write = infopersist.CInfoPersistence.Write

    def counted(self, limit=None):
        before = len(self._fCache._fDirty)
        result = write(self, limit)
        writes.append((ostrelgtk.dispatching(), before - len(self._fCache._fDirty)))
        return result

    monkeypatch.setattr(infopersist.CInfoPersistence, 'Write', counted)
    db = tmp_path / 'db.sqlite'
    app, _coord = scan_in_process(root, db)
    cache = app.fAnaMgr.fInfoCache
    # Every file written by the time the loop is idle, never more than one at a
    # time inside it; outside it (at shutdown) a write takes whatever is left.
    assert not cache._fDirty and max(n for in_loop, n in writes if in_loop) == 1
    cache.StoreScopeInfo(cache.GetScopeInfo(app.fProjectDir.Join('m1.py'), ''))
    cache.StoreScopeInfo(cache.GetScopeInfo(app.fProjectDir.Join('m2.py'), ''))
    app.Shutdown()
    assert writes[-1] == (False, 2)
    assert len(dbcompare.Dump(str(db))) == 13  # (and 'gone', found missing)


@pytest.mark.usefixtures('fresh_loop')
def test_chunks_write_files_changed_while_they_go_on_and_stop_only_when_all_are(
        tmp_path, monkeypatch):
    root = make_chain(tmp_path / 'proj', 12)
    app, _coord = scan_in_process(root, tmp_path / 'db.sqlite')
    cache = app.fAnaMgr.fInfoCache
    mods = [app.fProjectDir.Join(f'm{i}.py') for i in range(12)]
    written = []
    write_files = cache.fPersistence._WriteFiles
    monkeypatch.setattr(cache.fPersistence, '_WriteFiles',
                        lambda locs: written.extend(locs) or write_files(locs))
    for loc in mods[:8]:
        cache.StoreScopeInfo(cache.GetScopeInfo(loc, ''))
    again = None
    while cache.WriteToDatabase(1):
        if len(written) == 3:  # changed again once written, and changed for the first time
            # (which file the order took first depends on where the scan's own
            # writes left it)
            again = written[0]
            for loc in (again, mods[10]):
                cache.StoreScopeInfo(cache.GetScopeInfo(loc, ''))
    # every change written, the one made again after its first write twice
    assert not cache._fDirty
    assert sorted(written, key=str) == sorted([*mods[:8], again, mods[10]], key=str)
    assert written.index(mods[10]) > 2 and written[3:].count(again) == 1
    app.Shutdown()


@pytest.mark.usefixtures('fresh_loop')
def test_a_backlog_written_a_file_per_chunk_is_put_in_order_once(tmp_path, monkeypatch):
    # Ordering the whole backlog for every chunk made a checkpoint quadratic in
    # it (tens of thousands of files waiting on a large tree).
    root = make_chain(tmp_path / 'proj', 30)
    app, _coord = scan_in_process(root, tmp_path / 'db.sqlite')
    cache, persistence = app.fAnaMgr.fInfoCache, app.fAnaMgr.fInfoCache.fPersistence
    for i in range(30):
        loc = app.fProjectDir.Join(f'm{i}.py')
        cache.StoreScopeInfo(cache.GetScopeInfo(loc, ''))
    keyed = []
    monkeypatch.setattr(infopersist, '_Url', lambda loc: keyed.append(loc) or loc.fUrl)
    persistence._fSecondsPerUnit = 10.0  # every chunk takes one file
    chunks = 1
    while persistence._WriteChunk():
        persistence._fSecondsPerUnit = 10.0
        chunks += 1
    assert not cache._fDirty and chunks >= 30
    assert len(keyed) <= 2 * 30
    app.Shutdown()


def test_a_signal_at_any_moment_of_start_up_gives_no_traceback(tmp_path):
    root = make_chain(tmp_path / 'proj', 5)
    for i, after in enumerate((0.05, 0.15, 0.25, 0.35, 0.5)):
        # ``scan`` checks that no traceback was printed
        proc = scan(root, tmp_path / f'{i}.sqlite', after=after)
        assert proc.returncode in (0, 128 + signal.SIGINT, -signal.SIGINT)
