"""The scan command (pysource_cli.scan) and its report: reruns, progress,
interruption, damaged or unwritable databases, bad input."""
import contextlib
import io
import json
import os
import random
import re
import shutil
import signal
import sqlite3
import subprocess
import time
import types
from pathlib import Path

import hostapp
import pytest
from ostrelbase import location
from pysource_cli import query, scan, scanreport
from pysource_devkit.projectenv import ENV, QUERY, SCAN
from rich.console import Console
from test_mainjob import make_tree

from pysource import infodb, scopeinfo


def read_json(path):
    with open(path) as f:
        return json.load(f)


def run_scan(root, db, *extra, timeout=120):
    """Run the command; returns (exit status, summary figures or None, stdout, stderr)."""
    out = os.path.join(os.path.dirname(str(db)), 'summary.json')
    if os.path.exists(out):
        os.remove(out)
    proc = subprocess.run([*SCAN, str(root), '--db', str(db), '--no-follow-stdlib', '--plain',
                           '--workers', '0', '--json', out, *extra], env=ENV, capture_output=True, text=True,
                          timeout=timeout, check=False)
    summary = read_json(out) if os.path.exists(out) else None
    return proc.returncode, summary, proc.stdout, proc.stderr


def test_rerun_skips_unchanged_files_and_rescans_what_depends_on_a_change(tmp_path):
    root = make_tree(tmp_path / 'proj')
    db = tmp_path / 'db.sqlite'
    status, first, out, err = run_scan(root, db)
    assert status == 0 and first['outcome'] == 'complete', err
    assert first['files'] | {'scanned': 4, 'up_to_date': 0, 'failed': 0} == first['files']
    assert first['syntax_errors'] == ['broken.py']
    # The builtins stub too, without secondary information (it is not the project's).
    assert (first['scans']['primary_whole_file'], first['scans']['derived_whole_file']) == (5, 4)
    assert first['database']['files'] == 5 and first['database']['scopes'] > 15
    assert 'Traceback' not in out + err
    # The printed table tells what the figures tell.
    assert re.search(r'│ scanned +│ 4 ', out) and re.search(
        r'│ scans +│ 9: primary 5 whole-file \+ 0 single-scope, derived 4 whole-file', out), out

    status, second, _out, _err = run_scan(root, db)
    assert status == 0
    assert (second['files']['scanned'], second['files']['up_to_date']) == (0, 4)
    assert second['scans']['total'] == 0 and second['database'] == first['database'] | {
        'written_files': 0}
    # The database is as the first run's clean end left it: not checked again;
    # read-back files are kept within the documented default of --cache-mb (32).
    assert second['checkpoints']['quick_check_skipped'] is True
    assert second['checkpoints']['quick_check_seconds'] == 0
    assert second['cache']['budget_bytes'] == 32 * 2**20

    # A new name in mod.py: mod.py is scanned again, and the secondary information
    # of the file that imports it; nothing else.
    with open(root / 'mod.py', 'a') as f:
        f.write('\n\ndef added():\n    return 1\n')
    status, third, _out, _err = run_scan(root, db)
    assert (third['files']['scanned'], third['files']['up_to_date']) == (1, 3)
    assert third['scans'] | {'primary_whole_file': 1, 'derived_whole_file': 2} == third['scans']
    # Stored scans that read as nothing (a row written by another hand): never scanned.
    with contextlib.closing(sqlite3.connect(db)) as conn, conn:
        conn.execute("UPDATE files SET scans = 'null' WHERE CAST(url AS TEXT) LIKE '%/mod.py'")
    status, fourth, _out, err = run_scan(root, db)
    assert status == 0 and (fourth['files']['scanned'], fourth['files']['up_to_date']) == (1, 3), err


@pytest.mark.parametrize('stamp', [
    0.0,                 # archives from the package index: 1970-01-01 00:00:00
    -1.0, -2.0,          # what the host uses as "cannot inspect" and "unsaved buffer"
    -86400.0 * 365.25 * 20 + 0.5,  # before 1970
    time.time() + 86400.0 * 365.25 * 10,  # in the future
    'database',          # the database's own time
], ids=['epoch', 'minus-one', 'minus-two', 'before-1970', 'future', 'database'])
def test_files_of_any_time_stamp_are_scanned_once_then_skipped(tmp_path, stamp):
    """A file's time stamp is whatever its file system says: none of them makes a
    file missing or leaves it to be scanned again on every run."""
    root = make_tree(tmp_path / 'proj')
    db = tmp_path / 'db.sqlite'
    if stamp == 'database':
        run_scan(tmp_path / 'proj', db)  # a database to take the time of
        stamp = os.stat(db).st_mtime
        db = tmp_path / 'db2.sqlite'
        shutil.copy(tmp_path / 'db.sqlite', db)
        os.utime(db, (stamp, stamp))
    for path in root.iterdir():
        os.utime(path, (stamp, stamp))
    status, first, _out, err = run_scan(root, db)
    assert status == 0 and first['outcome'] == 'complete', err
    assert first['files'] | {'scanned': 4, 'up_to_date': 0, 'failed': 0} == first['files']
    status, second, _out, err = run_scan(root, db)
    assert status == 0 and second['outcome'] == 'complete', err
    assert (second['files']['scanned'], second['files']['up_to_date']) == (0, 4)
    assert second['scans']['total'] == 0


def test_progress_figures_per_queue_rate_over_recent_history_and_time_left(monkeypatch):
    ns = types.SimpleNamespace
    finished = {}
    cache = ns(fFinishedScans=finished, fLastFinished=location.CLocalFileLocation('/r/b.py'))
    app = ns(fAnaMgr=ns(fInfoCache=cache, fPrimaryScanName='p', fDerivedScanName='d'))
    coord = ns(_CScanCoordinator__fActiveLoc=location.CLocalFileLocation('/r/sub/a.py'))
    clock = iter([10.0, 11.0, 13.0, 30.0])
    monkeypatch.setattr(scanreport.time, 'perf_counter', lambda: next(clock))
    tracker = scanreport.CProgressTracker(app, coord, '/r', 9.0)

    def snapshot(primary_done, secondary_done):
        finished.update(p=[primary_done, 1], d=[secondary_done, 0])
        queues = [ns(scan_name='p', priority=1, file_count=3),
                  ns(scan_name='p', priority=2, file_count=7),
                  ns(scan_name='d', priority=2, file_count=5)]
        return tracker.Snapshot(ns(queue_status_list=queues, waiting_count=2))

    first = snapshot(0, 0)
    assert (first.done, first.left, first.scans_per_second, first.eta) == (1, 17, None, None)
    second = snapshot(3, 1)
    assert [(r.label, r.done, r.left, r.detail) for r in second.rows] == [
        ('primary scans', 4, 10, 'p1 3 · p2 7'), ('derived scans', 1, 5, 'p2 5'),
        ('waiting for data', None, 2, '')]
    assert (second.elapsed, second.scans_per_second, second.eta) == (2.0, 4.0, 17 / 4)
    assert second.current == 'sub/a.py'
    out = io.StringIO()
    scanreport.CPlainProgress(out).Update(second)
    assert out.getvalue() == ('[    2.0s] primary 4 done, 10 left · derived 1 done, 5 left · '
                              'waiting for data 2 · 4 scans/s · about 4.2 s left · sub/a.py\n')
    snapshot(9, 5)
    coord._CScanCoordinator__fActiveLoc = None  # between two files: the last one finished
    last = snapshot(20, 8)  # the rate forgets what is older than its window
    assert (last.scans_per_second, last.current) == ((29 - 15) / (30 - 13), 'b.py')


def many_files(root, count):
    """A tree that takes a few seconds to scan."""
    root.mkdir()
    body = ''.join(f'class C{i}:\n    def m(self, a, b=2):\n        self.y = a + b\n'
                   f'        return os.path.join(str(a), "x")\n\n\ndef f{i}(v):\n'
                   f'    return C{i}().m(v)\n\n\n' for i in range(25))
    for i in range(count):
        (root / f'm{i:03d}.py').write_text(f'import os\nfrom m000 import C0\n\n\n{body}')


@pytest.mark.parametrize('width', [60, 80, 120])
def test_the_live_display_keeps_each_row_on_a_line_of_its_own(width):
    """Bar, header and rows each on their own line, none longer than the terminal;
    a column is shown with its header or not at all, never cut mid-figure."""
    rows = [scanreport.CQueueRow('primary scans', 12_345, 23_456, 'p0 1 · p1 3,000 · p2 20,455'),
            scanreport.CQueueRow('derived scans', 2_345, 123_456, 'p1 3,000 · p2 120,456'),
            scanreport.CQueueRow('waiting for data', None, 2),
            scanreport.CQueueRow('in the helper process', 300, 12,
                                 'gone: the helper process exited with status 1')]
    p = scanreport.CProgress(12.3, rows, 14_990, 146_926, 123.0, 1234.0, 'a/' * 40 + 'f.py')
    console = Console(width=width, file=io.StringIO(), highlight=False)
    live = scanreport.CLiveProgress(console)
    live.fTitle = 'Scanning /home/user/projects/something (123,456 files)'
    console.print(live.Render(p))
    lines = console.file.getvalue().splitlines()
    assert len(lines) == 10 and max(len(x) for x in lines) <= width, lines
    title, bar, header, rule, *table, figures, current = lines
    assert title == live.fTitle and set(rule) == {'─'}
    assert bar.startswith('━') and len(bar) == 50 and set(bar.strip()) <= set('━╸╺')
    assert header.split() == ['queue', 'done', 'left', 'by', 'priority']
    for line, row in zip(table, rows, strict=True):
        assert line.startswith(row.label) and f' {row.left:,}' in line
        if row.done is not None:
            assert f' {row.done:,} ' in line
        shown = line.split(f'{row.left:,}', 1)[1].strip()
        assert row.detail.startswith(shown.removesuffix('…'))
    assert figures.startswith('12.3 s elapsed') and current.startswith('now: a/')


def test_no_cyclic_collection_runs_until_the_project_is_open(tmp_path):
    """Started as ``-m pysource_cli.scan`` (``./run scan`` too), the collector
    is held until the project is open, then resumed for the rest of the run."""
    root, db = make_tree(tmp_path / 'proj'), tmp_path / 'db.sqlite'
    code = ('import gc, runpy, sys, hostapp\n'
            'tune = hostapp.TuneCollector\n'
            'def probe():\n'
            '    print("held", not gc.isenabled()); tune(); print("resumed", gc.isenabled())\n'
            'hostapp.TuneCollector = probe\n'
            f'sys.argv = ["-m", {str(root)!r}, "--db", {str(db)!r}, "--workers", "0",'
            ' "--no-follow-stdlib", "--json", "-"]\n'
            'runpy.run_module("pysource_cli.scan", run_name="__main__", alter_sys=True)\n')
    done = subprocess.run([*SCAN[:2], '-c', code], env=ENV, capture_output=True, text=True,
                          timeout=120, check=False)
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith('held True\nresumed True\n{')


def test_start_up_is_the_scans_own_not_its_launchers(tmp_path):
    """A launcher that sets things up then becomes the scan (as ./run does, building
    first): its time is not the scan's start-up nor part of its wall time."""
    root, db, out = make_tree(tmp_path / 'proj'), tmp_path / 'db.sqlite', tmp_path / 's.json'
    launcher = ('import os, sys, time; time.sleep(1.5); '
                'os.execv(sys.executable, [sys.executable, *sys.argv[1:]])')
    started = time.monotonic()
    proc = subprocess.run([SCAN[0], '-c', launcher, *SCAN[1:], str(root), '--db', str(db),
                           '--no-follow-stdlib', '--quiet', '--workers', '0', '--json', str(out)],
                          env=ENV, capture_output=True, text=True, timeout=120, check=False)
    elapsed = time.monotonic() - started
    assert proc.returncode == 0, proc.stderr
    t = read_json(out)['time']
    # (to the resolution of the process's start time: clock ticks and /proc/uptime's
    # hundredths; the margins are a few ms, the scan ending with os._exit)
    kResolution = 2 / os.sysconf('SC_CLK_TCK') + 0.01
    assert t['before_start'] >= 1.5 - kResolution  # the launcher's sleep, at least
    # All within the process's life, the launcher's part apart from the scan's.
    assert t['startup'] + t['main_loop'] <= t['wall'] <= elapsed - t['before_start'] + kResolution


def test_a_signal_stops_the_scan_cleanly_and_the_next_run_goes_on(tmp_path):
    """SIGINT stops the first run, SIGTERM the second (which resumes the first);
    a third run finishes what is left."""
    root, db = tmp_path / 'proj', tmp_path / 'db.sqlite'
    # Primary scans of several hundred of these files take about a second on a
    # quick machine: enough that the first progress line comes well before the
    # last file is scanned.
    count = 2000
    many_files(root, count)
    prefix = f'file://{root}/'.encode()
    stored_before = 0
    for run, signum in enumerate((signal.SIGINT, signal.SIGTERM)):
        out = tmp_path / f'run{run}.json'
        proc = subprocess.Popen([*SCAN, str(root), '--db', str(db), '--no-follow-stdlib',
                                 '--plain', '--workers', '0', '--json', str(out)], env=ENV,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            # Progress lines come once a second: stop it once some files are done.
            for line in proc.stdout:
                found = re.search(r'primary (\d+) done', line)
                if found and int(found.group(1)) > 5:
                    break
            else:
                raise AssertionError(proc.stderr.read())
            proc.send_signal(signum)
            stdout, stderr = proc.communicate(timeout=60)
        finally:
            proc.kill()
        assert proc.returncode == 128 + signum, stderr
        assert 'Traceback' not in stdout + stderr and 'Interrupted' in stdout
        summary = read_json(out)
        assert summary['outcome'] == 'interrupted'
        with sqlite3.connect(db) as conn:
            assert conn.execute('PRAGMA integrity_check').fetchone() == ('ok',)
            urls = [bytes(u) for (u,) in conn.execute('SELECT url FROM files')]
        # (a module not found, os under --no-follow-stdlib, has a row of its own)
        stored = sum(1 for u in urls if u.startswith(prefix)
                     and os.path.exists(u[len(b'file://'):].decode()))
        assert stored_before < stored < count
        assert summary['files']['up_to_date'] == stored_before
        assert summary['files']['not_reached'] == count - stored
        stored_before = stored

    status, last, _out, err = run_scan(root, db)
    assert status == 0, err
    assert last['files']['up_to_date'] == stored
    assert last['files']['scanned'] == last['scans']['primary_whole_file'] == count - stored


def stored_files(db, prefix):
    with sqlite3.connect(db) as conn:
        assert conn.execute('PRAGMA integrity_check').fetchone() == ('ok',)
        return sum(1 for (u,) in conn.execute("SELECT url FROM files WHERE scans != '{}'")
                   if bytes(u).startswith(prefix))


def test_kill_9_loses_at_most_the_last_checkpoint_interval(tmp_path):
    root, db = tmp_path / 'proj', tmp_path / 'db.sqlite'
    count = 600
    many_files(root, count)
    proc = subprocess.Popen([*SCAN, str(root), '--db', str(db), '--no-follow-stdlib', '--plain',
                             '--workers', '0', '--checkpoint-seconds', '0.3'], env=ENV, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    try:
        for line in proc.stdout:
            found = re.search(r'primary (\d+) done', line)
            if found and int(found.group(1)) > 20:
                break
        time.sleep(0.7)  # two checkpoints later
    finally:
        proc.kill()
        proc.wait()
    stored = stored_files(db, f'file://{root}/'.encode())
    assert 20 < stored < count
    status, last, _out, err = run_scan(root, db)
    assert status == 0 and last['outcome'] == 'complete', err
    assert (last['files']['up_to_date'], last['files']['scanned']) == (stored, count - stored)
    # A killed run leaves no clean mark: the file was checked on open.
    assert last['checkpoints']['quick_check_skipped'] is False
    assert last['checkpoints']['quick_check_seconds'] > 0


@pytest.mark.parametrize('damage', ['overwritten', 'truncated', 'overwritten, times put back',
                                    'a row unreadable'])
def test_a_damaged_database_is_moved_aside_and_rebuilt(tmp_path, damage):
    """After a clean run's end too, whose mark would skip the check on open:
    the file changed since, even with its size and modification time put back;
    or a sound file whose rows are not what this tool writes."""
    root, db = make_tree(tmp_path / 'proj'), tmp_path / 'db.sqlite'
    many_files(root / 'many', 150)
    assert run_scan(root, db)[0] == 0
    before = db.stat()
    data = bytearray(db.read_bytes())
    middle = len(data) // 2
    if damage == 'a row unreadable':
        with contextlib.closing(sqlite3.connect(db)) as conn, conn:
            conn.execute("UPDATE files SET scans = scans || ' and more' "
                         "WHERE CAST(url AS TEXT) LIKE '%/mod.py'")
        with contextlib.closing(sqlite3.connect(db)) as conn:
            conn.execute('PRAGMA wal_checkpoint(TRUNCATE)').fetchall()
        data = bytearray(db.read_bytes())
    elif damage == 'truncated':
        del data[middle:]
    else:
        data[middle:middle + 8192] = random.Random(8192).randbytes(8192)   # (the same damage each run)
    db.write_bytes(bytes(data))
    if damage.endswith('put back'):
        os.utime(db, ns=(before.st_atime_ns, before.st_mtime_ns))
    status, summary, out, err = run_scan(root, db)
    assert status == 0 and summary['outcome'] == 'complete', err
    lines = err.strip().splitlines()
    assert len(lines) == 1 and ' is damaged: moved aside to ' in lines[0], err
    assert summary['database']['rebuilt'] == 'damaged' and 'Traceback' not in out
    assert summary['files']['up_to_date'] == 0 and summary['files']['scanned'] == 154
    moved = summary['database']['moved_aside_to']
    assert os.path.basename(moved).startswith('db.sqlite.damaged-')
    with open(moved, 'rb') as f:
        assert f.read() == bytes(data)
    assert run_scan(root, db)[1]['files']['up_to_date'] == 154


def test_the_check_on_open_is_skipped_only_for_the_file_a_clean_close_left(tmp_path):
    path = str(tmp_path / 'db.sqlite')

    def session(clean, reader=False):
        """Whether the check was skipped on open."""
        db = infodb.CInfoDatabase(path)
        db.Open(infodb.kLockFail, check=True)
        db.Write([f'file:///m{session.n}.py'], [], [], {})
        session.n += 1
        with contextlib.closing(sqlite3.connect(path)) as other:
            if reader:   # another tool reading while the writer ends
                other.execute('SELECT COUNT(*) FROM files').fetchall()
            db.Close(clean=clean)
        return db.fCheckSkipped
    session.n = 0
    assert session(clean=True) is False   # new
    assert session(clean=True) is True
    assert session(clean=False) is True   # (an error met: no mark left)
    assert session(clean=True) is False
    assert session(clean=True, reader=True) is True   # (its log left: no mark)
    assert session(clean=True) is False
    # A reader's lock-free open neither takes nor spends the writer's mark.
    reader = infodb.CInfoDatabase(path)
    reader.Open(check=True)
    assert reader.LoadIndex() and not reader.fCheckSkipped
    reader.Close(clean=True)
    assert session(clean=True) is True
    # Written to by another hand (a clean one, without our lock): checked.
    with contextlib.closing(sqlite3.connect(path)) as other, other:
        other.execute("INSERT INTO meta VALUES ('by', 'hand')")
    assert session(clean=True) is False


def test_what_the_writer_commits_reaches_the_file_itself_while_it_goes_on(tmp_path):
    """The writer's commits leave the log's checkpoints to a thread of their
    own: what was written reaches the database file while the session goes on
    (and the log does not grow without end), before any close."""
    path = tmp_path / 'db.sqlite'
    db = infodb.CInfoDatabase(str(path))
    db.Open(infodb.kLockFail)
    try:
        db.Write([f'file:///m{i}.py' for i in range(50)], [], [], {})

        def InFileAlone():
            shutil.copyfile(path, tmp_path / 'alone.sqlite')   # without its log
            with contextlib.closing(sqlite3.connect(tmp_path / 'alone.sqlite')) as conn:
                try:
                    return conn.execute('SELECT COUNT(*) FROM files').fetchone()[0]
                except sqlite3.Error:
                    return 0
        end = time.monotonic() + 30
        while InFileAlone() < 50 and time.monotonic() < end:
            time.sleep(0.05)
        assert InFileAlone() == 50
        assert (path.parent / 'db.sqlite-wal').exists()   # (the session is still on)
        # The size the summary gives is the whole database's, the log emptied
        # into it first, even while the thread is at it.
        for n in range(5):
            rows = [(f'file:///m{n}-{i}.py', '{}', 1, b'', os.urandom(20000), b'', None, b'',
                     infodb.kKeep) for i in range(20)]
            db.Write([row[0] for row in rows], rows, [], {})
            stats = db.Stats()
            assert os.path.getsize(path.parent / 'db.sqlite-wal') == 0
            assert stats['bytes'] == os.path.getsize(path) > 20 * 20000 * (n + 1)
    finally:
        db.Close(clean=True)
    assert not (path.parent / 'db.sqlite-wal').exists()


def test_errors_that_mean_damage_are_told_from_the_others():
    """Overwritten bytes may read as a record too big for a value rather than
    as a malformed image; a busy or read-only database is no damage."""
    conn = sqlite3.connect(':memory:')
    conn.setlimit(sqlite3.SQLITE_LIMIT_LENGTH, 10)
    with pytest.raises(sqlite3.DataError) as too_big:
        conn.execute('SELECT randomblob(100)').fetchall()
    assert infodb._IsDamage(too_big.value)
    assert infodb._IsDamage(sqlite3.DatabaseError('database disk image is malformed'))
    assert not infodb._IsDamage(sqlite3.OperationalError('database is locked'))
    assert not infodb._IsDamage(OSError('file is not a database'))


def test_damage_met_while_the_index_is_read_is_told_as_damage(tmp_path):
    """The index of files is read a batch of rows at a time: damage past the
    first batch is met while the rows are read, not when the query starts."""
    db_file = tmp_path / 'db.sqlite'
    path = str(db_file)
    db = infodb.CInfoDatabase(path)
    urls = [f'file:///proj/{i:05d}_{"x" * 200}.py' for i in range(8 * infodb.kRowsFetched)]
    db.Write(urls, [], [], {})
    db.Close(clean=True)
    rows = infodb.CInfoDatabase(path).IndexRows()
    assert [next(rows)[1] for _ in range(3)] == urls[:3]
    rows.close()
    data = bytearray(db_file.read_bytes())
    page = 4096
    # (rows are laid out in the order written: the last pages hold the last rows)
    for at in range(len(data) * 3 // 4 // page * page, len(data), page):
        data[at:at + 64] = random.Random(at).randbytes(64)
    db_file.write_bytes(bytes(data))
    read = 0
    with pytest.raises(infodb.CDatabaseDamaged):
        for _row in infodb.CInfoDatabase(path).IndexRows():
            read += 1
    assert read >= infodb.kRowsFetched


def test_a_write_error_stops_the_run_at_its_last_checkpoint(tmp_path):
    import resource
    root, db = tmp_path / 'proj', tmp_path / 'db.sqlite'
    many_files(root, 300)

    def limit():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (256 * 1024, 256 * 1024))
    proc = subprocess.run([*SCAN, str(root), '--db', str(db), '--no-follow-stdlib', '--quiet',
                           '--workers', '0', '--checkpoint-seconds', '0.2'], env=ENV, capture_output=True,
                          text=True, timeout=120, preexec_fn=limit, check=False)
    assert proc.returncode == 1
    lines = proc.stderr.strip().splitlines()
    assert len(lines) == 1 and lines[0].startswith('scan: results not saved: cannot write the '
                                                   'database'), proc.stderr
    assert 'Traceback' not in proc.stdout and 'complete' not in proc.stdout
    stored = stored_files(db, f'file://{root}/'.encode())
    assert run_scan(root, db)[1]['files']['up_to_date'] == stored


# -- bad input ---------------------------------------------------------------------------

def bad_tree(root):
    root.mkdir()
    (root / 'good.py').write_text('import helper\nX = helper.make(1)\n')
    (root / 'helper.py').write_text('def make(s):\n    return s\n')
    (root / 'latin.py').write_bytes(b'# -*- coding: utf-8 -*-\nS = "caf\xe9"\n')
    (root / 'nul.py').write_bytes(b'A = 1\nB = "\x00"\n\ndef f():\n    return A\n')
    (root / 'syntax.py').write_text('def ok():\n    return 1\n\ndef bad(:\n    pass\n')
    (root / 'locked.py').write_text('Z = 1\n')
    (root / 'gone.py').write_text('G = 1\n')
    (root / 'changed.py').write_text('OLD = 1\n')
    (root / 'dir with space').mkdir()
    (root / 'dir with space' / 'é ünïcode.py').write_text('U = "ü"\n')
    (root / os.fsdecode(b'bad\xffname.py')).write_text('V = (\n')
    os.symlink('.', root / 'dir with space' / 'loop')
    os.symlink('l2.py', root / 'l1.py')
    os.symlink('l1.py', root / 'l2.py')
    os.symlink('nowhere.py', root / 'broken.py')
    os.mkfifo(root / 'pipe.py')


@pytest.mark.usefixtures('fresh_loop')
def test_bad_files_are_skipped_and_counted_and_nothing_else_is_lost(tmp_path, monkeypatch,
                                                                   capsys):
    root, db, out = tmp_path / 'proj', tmp_path / 'db.sqlite', tmp_path / 's.json'
    bad_tree(root)
    # Unreadable for root too (permissions are not enough here).
    real_read = location.CLocalFileLocation.ReadBytes

    def read(loc):
        if loc.fPath.endswith('locked.py'):
            raise PermissionError(13, 'Permission denied')
        return real_read(loc)
    monkeypatch.setattr(location.CLocalFileLocation, 'ReadBytes', read)
    # Between queueing and scanning: one file vanishes, one changes.
    real_run = scan.ostrelgtk.run_until_idle

    def run(*args):
        (root / 'gone.py').unlink()
        (root / 'changed.py').write_text('NEW = 2\n')
        return real_run(*args)
    monkeypatch.setattr(scan.ostrelgtk, 'run_until_idle', run)
    assert scan.main([str(root), '--db', str(db), '--no-follow-stdlib', '--quiet',
                      '--workers', '0', '--json', str(out)]) == 0
    s = read_json(out)
    assert {f['path']: f['kind'] for f in s['failed']} == {
        'gone.py': 'vanished', 'latin.py': 'undecodable', 'locked.py': 'unreadable'}
    assert s['syntax_errors'] == ['bad\ufffdname.py', 'nul.py', 'syntax.py']
    assert sorted((e['path'], e['reason']) for e in s['skipped_entries']) == [
        ('broken.py', 'broken symbolic link'),
        ('dir with space/loop', 'symbolic link to a directory (not followed)'),
        ('l1.py', 'symbolic link loop'), ('l2.py', 'symbolic link loop'),
        ('pipe.py', 'not a regular file')]
    assert s['files']['scanned'] == 7 and s['files']['not_reached'] == 0
    printed = capsys.readouterr()
    assert 'bad\ufffdname.py' in printed.out and 'Traceback' not in printed.out + printed.err

    monkeypatch.setattr(scan.ostrelgtk, 'run_until_idle', real_run)
    assert scan.main([str(root), '--db', str(db), '--no-follow-stdlib', '--quiet',
                      '--workers', '0', '--json', str(out)]) == 0
    again = read_json(out)
    assert again['files']['up_to_date'] == 7 and again['files']['scanned'] == 0
    cache = scopeinfo.CInfoCache('scope-primary', 'scope-derived', str(db))
    cache.LoadFromDatabase()
    changed = location.CLocalFileLocation(str(root / 'changed.py'))
    assert list(cache.GetScopeInfo(changed, '').type_equivs) == ['NEW']
    cache.destroy()


@pytest.mark.usefixtures('fresh_loop')
def test_files_left_unscanned_are_named_with_why_and_the_run_is_not_complete(
        tmp_path, monkeypatch, capsys):
    """Files neither scanned, up to date nor unreadable: the summary says how many
    and why, the outcome is not "complete" and the exit status says so."""
    root, db, out = make_tree(tmp_path / 'proj'), tmp_path / 'db.sqlite', tmp_path / 's.json'
    real_stat = location.CLocalFileLocation.GetStat

    def stat(loc):  # a host that reports a time taken for "no such file"
        st = real_stat(loc)
        return st._replace(mtime=0.0) if loc.fPath.endswith(('helper.py', 'mod.py')) else st
    monkeypatch.setattr(location.CLocalFileLocation, 'GetStat', stat)
    status = scan.main([str(root), '--db', str(db), '--no-follow-stdlib', '--workers', '0',
                        '--json', str(out)])
    s = read_json(out)
    assert (status, s['outcome'], s['exit_status']) == (scan.kExitIncomplete, 'incomplete', 3)
    assert s['files'] | {'scanned': 2, 'not_reached': 2, 'failed': 0} == s['files']
    assert [(g['kind'], g['count'], g['paths']) for g in s['not_reached']] == [
        ('taken-as-missing', 2, ['helper.py', 'mod.py'])]
    printed = capsys.readouterr()
    assert 'Scan of' in printed.out and 'incomplete' in printed.out
    assert printed.err.strip().splitlines() == [
        ('scan: 2 Python files not reached: 2 taken-as-missing (their time stamp was read as '
         '"no such file")')]


def test_the_database_lives_in_the_users_cache_keyed_by_the_project(tmp_path):
    """Without --db: one database per project (two of one name kept apart) in the
    user's cache directory, none in the checkout; a cache directory that cannot be
    written stops the run with one line."""
    env = dict(ENV, XDG_CACHE_HOME=str(tmp_path / 'cache'))
    projects = [make_tree(tmp_path / 'one'), (tmp_path / 'two').mkdir() or
                make_tree(tmp_path / 'two' / 'one')]

    def scan_default(root, env):
        return subprocess.run([*SCAN, str(root), '--no-follow-stdlib', '--quiet', '--workers', '0',
                               '--json', '-'],
                              env=env, capture_output=True, text=True, timeout=120, check=False)
    for root in projects:
        proc = scan_default(root, env)
        assert proc.returncode == 0, proc.stderr
        assert json.loads(proc.stdout)['files']['scanned'] == 4
    dbs = sorted(p.name for p in (tmp_path / 'cache' / 'pysource').glob('*.sqlite'))
    assert len(dbs) == 2 and all(re.fullmatch(r'one-[0-9a-f]{12}\.sqlite', n) for n in dbs)
    again = scan_default(projects[1], env)
    assert json.loads(again.stdout)['files'] | {'scanned': 0, 'up_to_date': 4} == \
        json.loads(again.stdout)['files']
    assert json.loads(again.stdout)['database']['path'].startswith(str(tmp_path / 'cache'))
    # No XDG_CACHE_HOME (or not an absolute path): ~/.cache.
    home_env = dict(ENV, HOME=str(tmp_path / 'home'), XDG_CACHE_HOME='relative')
    assert scan_default(projects[0], home_env).returncode == 0
    assert len(list((tmp_path / 'home' / '.cache' / 'pysource').glob('one-*.sqlite'))) == 1
    # A cache directory that cannot be made (a file is in the way; root ignores modes).
    (tmp_path / 'blocked').write_text('')
    proc = scan_default(projects[0], dict(ENV, XDG_CACHE_HOME=str(tmp_path / 'blocked')))
    assert proc.returncode == scan.kExitUsage and proc.stdout == ''
    assert proc.stderr.splitlines() == [
        (f'scan: cache directory {tmp_path}/blocked/pysource cannot be written (Not a '
         'directory): set XDG_CACHE_HOME to another directory or give a database with --db')]


def garbage(db):
    db.write_bytes(b'not a database at all' * 100)


def foreign(db):
    with sqlite3.connect(db) as conn:
        conn.execute('CREATE TABLE files (name TEXT)')


@pytest.mark.parametrize('arrange, status, message', [
    (lambda tmp: str(tmp / 'missing'), 2, 'scan: no such directory: '),
    (lambda tmp: str(tmp / 'proj' / 'helper.py'), 2, 'scan: not a directory: '),
    (garbage, 2, 'scan: not a database written by this tool: '),
    (foreign, 2, 'scan: not a database written by this tool: '),
    ('flock', 2, 'scan: database is locked by another process: '),
    ('BEGIN EXCLUSIVE', 2, 'scan: database is locked by another process: '),
    ('BEGIN IMMEDIATE', 2, 'scan: database is locked by another process: '),
])
def test_bad_directory_or_database_gives_one_line(tmp_path, arrange, status, message):
    root, db = make_tree(tmp_path / 'proj'), tmp_path / 'db.sqlite'
    target = root
    conn = lock = None
    if arrange == 'flock':  # another scan is writing it
        import fcntl
        lock = os.open(str(db) + '.lock', os.O_RDWR | os.O_CREAT)
        fcntl.flock(lock, fcntl.LOCK_EX)
    elif isinstance(arrange, str):
        assert run_scan(root, db)[0] == 0
        (root / 'helper.py').write_text('def make(s):\n    return [s]\n')  # to be written
        conn = sqlite3.connect(db, isolation_level=None)
        conn.execute(arrange)  # another process holds the lock meanwhile
    elif arrange in (garbage, foreign):
        arrange(db)
        before = db.read_bytes()
    else:
        target = arrange(tmp_path)
    try:
        got, _summary, out, err = run_scan(target, db, timeout=60)
    finally:
        if conn is not None:
            conn.close()
        if lock is not None:
            os.close(lock)
    assert got == status
    lines = err.strip().splitlines()
    assert len(lines) == 1 and lines[0].startswith(message), err
    assert 'Traceback' not in out
    if arrange in (garbage, foreign):
        assert db.read_bytes() == before


@pytest.mark.parametrize('parse, option, value, unit', [
    (scan.ParseArgs, '--cache-mb', 'nan', 'megabytes from 0 to 1,000,000'),
    (scan.ParseArgs, '--cache-mb', 'inf', 'megabytes from 0 to 1,000,000'),
    (scan.ParseArgs, '--checkpoint-seconds', '-1', 'seconds from 0 to 86,400'),
    (scan.ParseArgs, '--max-file-mb', 'nan', 'megabytes from 0 to 1,000,000'),
    (scan.ParseArgs, '--remote-latency', '61', 'seconds from 0 to 60'),
    (query.ParseArgs, '--deadline-ms', 'x', 'milliseconds from 0 to 600,000'),
    (query.ParseArgs, '--deadline-ms', '-5', 'milliseconds from 0 to 600,000'),
])
def test_numbers_out_of_range_or_not_finite_are_usage_errors(parse, option, value, unit, capsys,
                                                             monkeypatch):
    """Refused before any work, in one line (an infinite or undefined budget ended
    a run in a traceback; an undefined size limit left every file unscanned)."""
    monkeypatch.setenv('PYSOURCE_MAX_FILE_MB', '2')   # (the size limit goes to the workers so)
    with pytest.raises(SystemExit) as stopped:
        parse(['proj', option, value])
    assert stopped.value.code == 2
    assert capsys.readouterr().err.splitlines()[-1].endswith(
        f"error: argument {option}: '{value}': give a number of {unit}")
    assert parse(['proj', option, '0']) is not None


def test_a_summary_file_that_cannot_be_written_gives_one_line(tmp_path):
    """Refused before anything is scanned where the ``--json`` file cannot be
    made; a write that fails at the end (a full disk) is one line and a failed
    run, with the summary printed and the index saved."""
    root, db = make_tree(tmp_path / 'proj'), tmp_path / 'db.sqlite'
    for where, line in ((tmp_path / 'nowhere' / 's.json',
                         f'scan: --json: no such directory: {tmp_path}/nowhere'),
                        (tmp_path, f'scan: --json: {tmp_path} is a directory')):
        got, _summary, out, err = run_scan(root, db, '--json', str(where))
        assert (got, err.splitlines(), out) == (scan.kExitUsage, [line], '')
        assert not db.exists()
    if not os.path.exists('/dev/full'):
        pytest.skip('no /dev/full here to fill a disk with')
    got, _summary, out, err = run_scan(root, db, '--json', '/dev/full')
    assert (got, err.splitlines()) == (scan.kExitWriteFailed, [
        'scan: the summary could not be written to /dev/full: No space left on device'])
    assert 'files in the project' in out
    assert run_scan(root, db)[1]['files']['up_to_date'] == 4


@contextlib.contextmanager
def unwritable(directory):
    """``directory`` refuses every write (root ignores permission bits: the
    immutable attribute stops it too)."""
    if os.geteuid() == 0:
        if not shutil.which('chattr') or subprocess.run(
                ['chattr', '+i', str(directory)], capture_output=True, check=False).returncode:
            pytest.skip('cannot make a directory unwritable as root here (chattr +i)')
        undo = ['chattr', '-i', str(directory)]
    else:
        directory.chmod(0o555)
        undo = ['chmod', '755', str(directory)]
    try:
        try:
            (directory / 'probe').write_bytes(b'')
        except OSError:
            pass
        else:
            pytest.skip('the directory can still be written')
        yield
    finally:
        subprocess.run(undo, check=True)


@pytest.mark.parametrize('case', ['directory', 'file', 'missing'])
def test_a_database_we_cannot_write_is_read_as_it_is_and_nothing_is_written(tmp_path, case):
    root, db = make_tree(tmp_path / 'proj'), tmp_path / 'dbdir' / 'db.sqlite'
    db.parent.mkdir()
    if case != 'missing':
        assert run_scan(root, db)[0] == 0
        os.remove(str(db) + '.lock')
    (root / 'helper.py').write_text('def make(s):\n    return [s]\n')  # to be written
    before = {p.name: p.read_bytes() for p in db.parent.iterdir()}
    out = tmp_path / 'summary.json'
    command = [*SCAN, str(root), '--db', str(db), '--no-follow-stdlib', '--quiet',
               '--workers', '0', '--json', str(out), '--checkpoint-seconds', '0.01']
    if case == 'file':
        db.chmod(0o444)
        proc = subprocess.run(command, env=ENV, capture_output=True, text=True, check=False)
    else:
        with unwritable(db.parent):
            proc = subprocess.run(command, env=ENV, capture_output=True, text=True, check=False)
    assert proc.returncode == 0, proc.stderr
    lines = proc.stderr.strip().splitlines()
    assert len(lines) == 1 and 'read-only' in lines[0] and 'writing nothing' in lines[0], lines
    summary = read_json(out)
    assert summary['outcome'] == 'complete' and summary['database']['read_only']
    assert 'read-only' in proc.stdout and 'Traceback' not in proc.stdout
    # The stored index answered: only the changed file (and what uses it) was redone.
    files = summary['files']
    assert (files['scanned'], files['up_to_date']) == ((4, 0) if case == 'missing' else (1, 3))
    assert {p.name: p.read_bytes() for p in db.parent.iterdir()} == before



def test_a_run_started_with_its_output_closed_completes_without_a_word(tmp_path):
    """Through the runner, standard output or standard error closed from the
    start (a job started by a tool that does not read it): the run completes,
    says nothing where it cannot and writes its summary."""
    root, db, out = make_tree(tmp_path / 'proj'), tmp_path / 'db.sqlite', tmp_path / 's.json'
    runner = str(Path(__file__).resolve().parent.parent / 'run')
    for closed, seen in (('>&-', 2), ('2>&-', 1)):
        proc = subprocess.run(
            ['sh', '-c', f'exec "$0" "$@" {closed}', runner, 'scan', str(root), '--db', str(db),
             '--no-follow-stdlib', '--workers', '0', '--json', str(out)],
            env=ENV, capture_output=True, text=True, timeout=120, check=False)
        said = proc.stderr if seen == 2 else proc.stdout
        assert proc.returncode == 0 and 'Traceback' not in said, said
        assert read_json(out)['outcome'] == 'complete'
        out.unlink()


def test_paths_that_look_like_markup_or_emoji_codes_are_printed_as_they_are(tmp_path):
    """A project, or a file, named like the terminal library's markup or emoji
    codes: printed as named, and no error."""
    (tmp_path / '[').mkdir()
    root = make_tree(tmp_path / '[' / 'x] a:fire:b')   # (the path holds "[/x]")
    (root / '[red]c.py').write_text('def broken(:\n')
    status, summary, out, err = run_scan(root, tmp_path / 'db.sqlite')
    assert status == 0 and summary['outcome'] == 'complete', err
    assert 'Traceback' not in out + err
    assert f'Scan of {root}: complete' in out and '[red]c.py' in out
    (root / 'q:fire:.py').write_text('x = 1\n')
    done = subprocess.run([*QUERY, str(root / 'q:fire:.py')], env=ENV, capture_output=True,
                          text=True, timeout=120, check=False, cwd=tmp_path)
    assert done.returncode == 0 and 'Traceback' not in done.stderr, done.stderr
    assert 'opened q:fire:.py as' in done.stdout, done.stdout


def test_the_summary_counts_the_scans_whose_records_were_emptied_midway(tmp_path, monkeypatch):
    """The coordinator's completion records are emptied while the scan goes on
    (a status report a second), and the summary still counts every scan and
    file: the same figures as a run that kept them whole."""
    root = tmp_path / 'proj'
    many_files(root, 120)
    real_read = location.CLocalFileLocation.ReadBytes

    def slow_read(loc):   # (a few status reports during the run, on any machine)
        time.sleep(0.01)
        return real_read(loc)
    emptied = []
    forget = hostapp.CApplication.ForgetCompletions

    def counted(app, keep=None):
        emptied.append(forget(app, keep))
        return emptied[-1]
    monkeypatch.setattr(hostapp.CApplication, 'ForgetCompletions', counted)
    runs = []
    for kept in (1 << 30, 0):
        monkeypatch.setattr(hostapp, 'kCompletionsKept', kept)
        if not kept:
            monkeypatch.setattr(location.CLocalFileLocation, 'ReadBytes', slow_read)
        out = tmp_path / f'{kept}.json'
        assert scan.main([str(root), '--db', str(tmp_path / f'{kept}.sqlite'), '--quiet',
                          '--no-follow-stdlib', '--workers', '0', '--json', str(out)]) == 0
        runs.append(read_json(out))
    kept_whole, emptied_midway = runs
    assert sum(n > 0 for n in emptied) >= 2   # (the second run's: the first kept them)
    assert emptied_midway['scans'] == kept_whole['scans']
    assert emptied_midway['scans']['derived_whole_file'] == 120
    assert emptied_midway['files'] == kept_whole['files']
    assert emptied_midway['files']['scanned'] == 120
