"""The log's checkpoints of an information database, on a thread of their own.

Design note
-----------
Moving the log's pages into the file (a checkpoint) is the one part of a write
that waits for the disk: SQLite does it in the commit that finds the log past a
thousand pages, with two syncs: such a write took 33 to 47 ms where the others
took under 2 ms, in the middle of a server's slice.  The writer's connection
(``infodb``) does none: a thread of its own (``CCheckpointer``, on a connection
of its own, touching nothing else) runs a passive checkpoint after writes, at
most every ``kCheckpointGap`` seconds, which never blocks the writer; SQLite's
locks keep the two apart.  The writer's close stops it first, so the last
connection's close still leaves no log behind.
"""
from __future__ import annotations

import sqlite3
import threading

kCheckpointGap = 0.5  # seconds at least between two checkpoints of the log


class CCheckpointer:
    """Checkpoints the log of the database at ``path`` on a thread of its own,
    when woken (see the module note); ``busy_timeout`` as the writer's."""

    def __init__(self, path: str, busy_timeout: float) -> None:
        self.fPath = path
        self.fBusyTimeout = busy_timeout
        self._fWake = threading.Event()
        self._fStop = threading.Event()
        self._fThread = threading.Thread(target=self._Main, name='db-checkpoint', daemon=True)
        self._fThread.start()

    def Wake(self) -> None:
        self._fWake.set()

    def Stop(self) -> None:
        """Once a checkpoint under way is done."""
        self._fStop.set()
        self._fWake.set()
        self._fThread.join()

    def _Main(self) -> None:
        try:
            conn = sqlite3.connect(self.fPath, timeout=self.fBusyTimeout, isolation_level=None)
        except sqlite3.Error:
            return  # the writer's own commits go on; its close checkpoints
        try:
            while True:
                self._fWake.wait()
                if self._fStop.is_set():
                    return
                self._fWake.clear()
                try:
                    conn.execute('PRAGMA wal_checkpoint(PASSIVE)').fetchall()
                except sqlite3.Error:
                    pass  # (busy, or the file's trouble, which the writer meets itself)
                if self._fStop.wait(kCheckpointGap):
                    return
        finally:
            conn.close()
