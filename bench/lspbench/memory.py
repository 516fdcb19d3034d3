"""Peak memory of a server: the resident set of every process in its session
(servers start in a session of their own) and of ours when a warm factory
forked it, sampled from /proc."""
from __future__ import annotations

import os
import threading

from pysource_devkit.lspclient import CSession, SessionPids


def _Stdin(pid: int) -> str | None:
    try:
        return os.readlink(f'/proc/{pid}/fd/0')
    except OSError:
        return None


def ServerPids(sid: int) -> set[int]:
    """The processes of session ``sid``, and a server a warm factory forked for
    it (outside the session, on the same standard input) with its children."""
    pids = SessionPids(sid)
    pipe = _Stdin(sid)
    if not pipe or not pipe.startswith(('pipe:', 'socket:')):
        return pids
    parents: dict[int, int] = {}
    for d in os.listdir('/proc'):
        if d.isdigit():
            try:
                with open(f'/proc/{d}/stat') as f:
                    parents[int(d)] = int(f.read().rsplit(')', 1)[1].split()[1])
            except (OSError, ValueError, IndexError):
                continue
    forked = {p for p in parents if p not in pids and _Stdin(p) == pipe}
    while True:
        more = {p for p, parent in parents.items() if parent in forked} - forked
        if not more:
            return pids | forked
        forked |= more


def SessionRss(sid: int) -> int:
    total = 0
    for d in ServerPids(sid):
        try:
            with open(f'/proc/{d}/status') as f:
                for line in f:
                    if line.startswith('VmRSS:'):
                        total += int(line.split()[1]) * 1024
        except (OSError, ValueError, IndexError):
            continue
    return total


class CRssSampler(threading.Thread):
    def __init__(self, sid: int):
        super().__init__(daemon=True)
        self.fSid, self.fPeak, self.fStop = sid, 0, threading.Event()

    def run(self) -> None:
        while not self.fStop.wait(0.5):
            self.fPeak = max(self.fPeak, SessionRss(self.fSid))


class CSampledSession(CSession):
    """A client session whose server's memory is sampled while it runs."""

    fSampler: CRssSampler | None = None

    def OnStart(self, pid: int) -> None:
        self.fSampler = CRssSampler(pid)
        self.fSampler.start()

    def OnStop(self) -> None:
        if self.fSampler is not None:
            self.fSampler.fStop.set()

    def Peak(self) -> int:
        return self.fSampler.fPeak if self.fSampler else 0
