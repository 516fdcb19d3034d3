"""``./run serve`` as an editor or a user starts it: standard input of every
kind, a terminal told what this is."""
import json
import os
import pty
import select
import socket
import subprocess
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


SESSION = (Framed('initialize', {'processId': None, 'rootUri': None, 'capabilities': {}}, 1)
           + Framed('initialized', {}) + Framed('shutdown', None, 2) + Framed('exit'))


def Env(tmp_path):
    # A runtime directory of the test's own: nothing is shared with a user's servers.
    return dict(os.environ, XDG_RUNTIME_DIR=str(tmp_path))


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
