"""Peak memory of a server: the resident set of every process in its session
(servers start in a session of their own), sampled from /proc."""
from __future__ import annotations

import threading

from pysource_devkit.lspclient import CSession, SessionPids


def SessionRss(sid: int) -> int:
    total = 0
    for d in SessionPids(sid):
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
