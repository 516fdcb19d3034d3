"""``./run serve`` as an editor or a user starts it: standard input of every
kind, a terminal told what this is, the warm factory that forks servers."""
import contextlib
import json
import marshal
import os
import pty
import select
import shutil
import signal
import socket
import sqlite3
import subprocess
import tempfile
import time
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
SERVE = [str(ROOT / 'run'), 'serve']


def Framed(method, params=None, msg_id=None):
    """One message of a client, as it is written to a server's input."""
    msg = {'jsonrpc': '2.0', 'method': method}
    if msg_id is not None:
        msg['id'] = msg_id
    if params is not None:
        msg['params'] = params
    body = json.dumps(msg).encode()
    return b'Content-Length: %d\r\n\r\n' % len(body) + body


INITIALIZE = Framed('initialize', {'processId': None, 'rootUri': None, 'capabilities': {}}, 1)
SESSION = (INITIALIZE + Framed('initialized', {}) + Framed('shutdown', None, 2) + Framed('exit'))


def Env(tmp_path, factory=False):
    # A runtime directory of the test's own: nothing is shared with a user's servers.
    return dict(os.environ, XDG_RUNTIME_DIR=str(tmp_path),
                PYSOURCE_SERVE_FACTORY='1' if factory else '0')


def Answers(out):
    """The ids of the responses in a server's output."""
    ids = []
    for part in out.split(b'Content-Length: ')[1:]:
        body = part.split(b'\r\n\r\n', 1)[1]
        msg = json.loads(body)
        if 'id' in msg and 'method' not in msg:
            ids.append(msg['id'])
    return ids


def Clean(err):
    assert 'Traceback' not in err and 'Exception' not in err, err


@pytest.mark.parametrize('kind', ['file', 'devnull', 'pipe', 'socket'])
def test_input_of_every_kind_is_read_to_its_end(tmp_path, kind):
    session = tmp_path / 'session'
    session.write_bytes(SESSION)
    env = Env(tmp_path)
    if kind in ('file', 'devnull'):
        path = session if kind == 'file' else os.devnull
        with open(path, 'rb') as f:
            done = subprocess.run(SERVE, check=False, stdin=f, capture_output=True, env=env, timeout=60)
        out, err, status = done.stdout, done.stderr.decode(), done.returncode
    elif kind == 'pipe':
        done = subprocess.run(SERVE, check=False, input=SESSION, capture_output=True, env=env, timeout=60)
        out, err, status = done.stdout, done.stderr.decode(), done.returncode
    else:
        ours, theirs = socket.socketpair()
        proc = subprocess.Popen(SERVE, stdin=theirs, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=env)
        theirs.close()
        ours.sendall(SESSION)
        ours.shutdown(socket.SHUT_WR)
        out, err = proc.communicate(timeout=60)
        ours.close()
        err, status = err.decode(), proc.returncode
    Clean(err)
    if kind == 'devnull':
        assert (out, status) == (b'', 0)
    else:
        assert Answers(out) == [1, 2] and status == 0, (out, err)


def test_a_start_keeps_the_generated_code_and_rewrites_a_damaged_file(tmp_path):
    """The protocol library's generated code is kept for the next start (a
    start without the factory), in the user's cache directory: at once by a
    first start, which an editor may kill."""
    env = dict(Env(tmp_path), XDG_CACHE_HOME=str(tmp_path / 'cache'))
    proc = subprocess.Popen(SERVE, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, env=env)
    try:
        proc.stdin.write(INITIALIZE)
        proc.stdin.flush()
        assert proc.stdout.read(len(b'Content-Length: ')) == b'Content-Length: '
    finally:
        proc.kill()
        proc.wait(timeout=60)
    [kept] = (tmp_path / 'cache' / 'pysource').glob('generated-code-*.marshal')
    at_start = len(marshal.loads(kept.read_bytes()))
    assert at_start > 100   # (the protocol's types alone)

    def Session():
        done = subprocess.run(SERVE, check=False, input=SESSION, capture_output=True, env=env,
                              timeout=60)
        Clean(done.stderr.decode())
        assert Answers(done.stdout) == [1, 2] and done.returncode == 0, done
        return len(marshal.loads(kept.read_bytes()))
    # At its end a server keeps what it made since: the converters' code for
    # the messages it read and wrote.
    assert Session() > at_start
    kept.write_bytes(b'damaged')
    assert Session() > at_start


def test_closed_input_is_one_line_and_status_2(tmp_path):
    done = subprocess.run(SERVE, check=False, stdin=None, capture_output=True, env=Env(tmp_path),
                          timeout=60, preexec_fn=lambda: os.close(0))
    assert done.returncode == 2
    assert done.stderr.decode().splitlines() == ['serve: standard input is closed']


def ReadUntil(fd, want, timeout=60.0):
    seen = b''
    end = time.monotonic() + timeout
    while want not in seen and time.monotonic() < end:
        if select.select([fd], [], [], 1.0)[0]:
            chunk = os.read(fd, 4096)
            if not chunk:
                break
            seen += chunk
    return seen


def test_a_terminal_is_told_what_this_is_and_ctrl_d_ends(tmp_path):
    controller, terminal = pty.openpty()
    proc = subprocess.Popen(SERVE, stdin=terminal, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=Env(tmp_path))
    os.close(terminal)
    try:
        told = ReadUntil(proc.stderr.fileno(), b'Ctrl-D').decode()
        assert 'language server' in told and 'editor' in told, told
        assert len(told.splitlines()) <= 2
        os.write(controller, b'\x04')  # end of input, as a user ends it
        _, err = proc.communicate(timeout=60)
    finally:
        proc.kill()
        os.close(controller)
    Clean(err.decode())
    assert proc.returncode == 0


# -- the warm factory ----------------------------------------------------------------

@pytest.fixture
def runtime():
    """A runtime directory short enough for a socket's name; its factories are
    ended at the end."""
    path = Path(tempfile.mkdtemp(prefix='pst'))
    yield path
    for pid_file in path.glob('*.pid'):
        try:
            os.kill(int(pid_file.read_text()), signal.SIGKILL)
        except (OSError, ValueError):
            pass
    shutil.rmtree(path, ignore_errors=True)


def FactoryPid(runtime, other_than=None):
    """The pid of the factory listening in ``runtime`` (waits for it to start)."""
    for _ in range(1200):
        for pid_file in runtime.glob('*.pid'):
            pid = int(pid_file.read_text() or 0)
            if pid and pid != other_than:
                return pid
        time.sleep(0.1)
    raise AssertionError(f'no factory in {runtime}: {list(runtime.iterdir())}')


def Children(pid):
    """(command line, niceness) of the processes whose parent is ``pid``."""
    found = []
    for entry in os.listdir('/proc'):
        try:
            with open(f'/proc/{entry}/stat') as f:
                fields = f.read().rsplit(')', 1)[1].split()
            if int(fields[1]) == pid:
                with open(f'/proc/{entry}/cmdline', 'rb') as f:
                    found.append((f.read().replace(b'\0', b' ').decode(), int(fields[16])))
        except (OSError, ValueError, IndexError):
            pass
    return found


def Response(stream, msg_id):
    """Read framed messages from ``stream`` up to the response ``msg_id``."""
    while True:
        length = None
        while (line := stream.readline()) not in (b'\r\n', b''):
            if line.lower().startswith(b'content-length:'):
                length = int(line.split(b':')[1])
        assert line and length is not None, 'the server ended without answering'
        msg = json.loads(stream.read(length))
        if msg.get('id') == msg_id and 'method' not in msg:
            return msg


def Opened(env):
    """A server over pipes that has answered initialize."""
    proc = subprocess.Popen(SERVE, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=env)
    proc.stdin.write(INITIALIZE)
    proc.stdin.flush()
    assert 'capabilities' in Response(proc.stdout, 1)['result']
    return proc


def Closed(proc):
    _, err = proc.communicate(Framed('shutdown', None, 2) + Framed('exit'), timeout=60)
    Clean(err.decode())
    return proc.returncode


def test_factory_forks_servers_and_outlives_its_faults(runtime):
    env = Env(runtime, factory=True)
    # None runs: the first server starts in-process, and starts the factory.
    done = subprocess.run(SERVE, check=False, input=SESSION, capture_output=True, env=env,
                          timeout=60)
    assert Answers(done.stdout) == [1, 2] and done.returncode == 0, done.stderr
    factory = FactoryPid(runtime)
    # Two servers at once, both forked by it; the editor's streams are theirs.
    first, second = Opened(env), Opened(env)
    assert len(Children(factory)) == 2
    assert Closed(first) == Closed(second) == 0
    # A signal to the front reaches its server, whose status the front ends with.
    third = Opened(env)
    third.send_signal(signal.SIGTERM)
    assert third.wait(timeout=60) == 128 + signal.SIGTERM  # its input still open
    _, err = third.communicate(timeout=60)
    Clean(err.decode())
    # Killed, the factory leaves its socket behind: the next server starts
    # in-process and a new factory takes the place.
    os.kill(factory, signal.SIGKILL)
    assert list(runtime.glob('*.sock'))
    fourth = Opened(env)
    assert Closed(fourth) == 0
    again = FactoryPid(runtime, other_than=factory)
    fifth = Opened(env)
    assert Children(again) and Closed(fifth) == 0
    # A module it loaded changed on disk: it ends, and the server starts in-process.
    changed = ROOT / 'lsp' / 'pysource_lsp' / 'factory.py'
    was = changed.stat()
    os.utime(changed, ns=(was.st_atime_ns, was.st_mtime_ns + 10**9))
    try:
        sixth = Opened(env)
        assert not Children(again) and Closed(sixth) == 0
    finally:
        os.utime(changed, ns=(was.st_atime_ns, was.st_mtime_ns))
    assert FactoryPid(runtime, other_than=again) != again


@pytest.mark.parametrize('workers', [None, '0'])
def test_a_project_to_index_is_scanned_by_worker_processes_as_well(tmp_path, workers):
    """With workers (the default: one per core) a project of more files than
    start them is scanned by them as well, at a lower priority than the
    server's, and stored whole; with none, by the server alone."""
    project = tmp_path / 'proj'
    project.mkdir()
    # (enough to scan that the workers get some)
    body = ''.join(f'\n\ndef g{j}(x):\n    return os.sep + x\n' for j in range(300))
    for i in range(40):
        (project / f'm{i}.py').write_text(f'import os\n\n\ndef f{i}(x):\n    return x\n{body}')
    db = tmp_path / 'db.sqlite'
    init = Framed('initialize', {'processId': None, 'rootUri': project.as_uri(),
                                 'capabilities': {}}, 1)
    # (started at once: a second into the session, a fast machine may be done)
    more = ['--workers', workers] if workers is not None else ['--worker-delay', '0']
    proc = subprocess.Popen([*SERVE, *more, '--db', str(db)],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=Env(tmp_path))
    want = {f'{project.as_uri()}/m{i}.py' for i in range(40)}

    def Stored():
        try:
            with contextlib.closing(sqlite3.connect(f'file:{db}?mode=ro', uri=True)) as conn:
                return {bytes(u).decode() for u, in conn.execute(
                    'SELECT url FROM files WHERE nscopes > 0')}
        except sqlite3.Error:
            return set()

    seen = []
    try:
        proc.stdin.write(init + Framed('initialized', {}))
        proc.stdin.flush()
        end = time.monotonic() + 120
        while time.monotonic() < end and not want <= Stored():   # (written when done)
            seen += Children(proc.pid)
            time.sleep(0.1)
        proc.stdin.write(Framed('shutdown', None, 2) + Framed('exit'))
        proc.stdin.flush()
        _out, err = proc.communicate(timeout=60)
    finally:
        if proc.poll() is None:
            proc.kill()
    assert proc.returncode == 0
    Clean(err.decode())
    assert want <= Stored()   # every file stored, whoever scanned it
    spawned = {nice for command, nice in seen if 'spawn_main' in command}
    assert spawned == (set() if workers else {min(19, os.getpriority(os.PRIO_PROCESS, 0) + 10)})


def test_bad_worker_options_are_one_line_and_status_2(tmp_path):
    for args, why in [(['--workers', '-1'], "'-1': give a number of worker processes"),
                      (['--workers', 'x'], "'x': give a number of worker processes"),
                      (['--helper', '--workers', '2'], '--helper is --workers 1'),
                      (['--worker-delay', 'nan'], "'nan': give a number of seconds"),
                      (['--worker-delay', '-1'], "'-1': give a number of seconds")]:
        done = subprocess.run([*SERVE, *args], check=False, stdin=subprocess.DEVNULL,
                              capture_output=True, env=Env(tmp_path), timeout=60)
        err = done.stderr.decode()
        assert done.returncode == 2 and why in err and 'Traceback' not in err, err


def test_a_bad_project_database_or_log_is_one_line_and_status_2(tmp_path):
    (tmp_path / 'proj').mkdir()
    for args, line in [
            (['--project', str(tmp_path / 'gone')], f'serve: no such directory: {tmp_path}/gone'),
            (['--db', str(tmp_path)], f'serve: database path is a directory: {tmp_path}'),
            (['--log', str(tmp_path / 'gone' / 'log.txt')],
             f'serve: cannot write the log to {tmp_path}/gone/log.txt: No such file or directory'),
            (['--log', str(tmp_path)], f'serve: cannot write the log to {tmp_path}: Is a directory')]:
        done = subprocess.run([*SERVE, '--project', str(tmp_path / 'proj'), *args], check=False,
                              stdin=subprocess.DEVNULL, capture_output=True, env=Env(tmp_path),
                              timeout=60)
        assert (done.returncode, done.stderr.decode().splitlines()) == (2, [line])
