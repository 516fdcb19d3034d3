"""A worker process of the pool (``helperproc``): its main loop and its own
host for the project, in which it scans whole files and, when the main process
asks (``helperderive``), derives their secondary information."""
from __future__ import annotations

import heapq
import queue
import signal
import threading
import time
from typing import Any

from ostrelbase import location

kDeriveOrder = 1 << 20  # a worker's secondary scans come after every primary scan it holds
kDeriveMemoryBudget = 8 * 1024 * 1024  # estimated bytes of files read back, kept


def WorkerMain(conn: Any, config: dict[str, Any]) -> None:
    """The helper process: scan the files it is sent, highest priority first."""
    signal.signal(signal.SIGINT, signal.SIG_IGN)  # the main process decides when to stop
    inbox: queue.SimpleQueue = queue.SimpleQueue()

    def read() -> None:
        try:
            while True:
                inbox.put(conn.recv())
        except (EOFError, OSError):
            inbox.put(('quit',))

    threading.Thread(target=read, name='helper-reader', daemon=True).start()
    host = CWorkerHost(config)
    conn.send(('ready',))
    # (priority, order, url, None for a scan or (change serial, walk) for a
    # secondary scan)
    heap: list[tuple[int, int, str, Any]] = []
    seq = 0
    while True:
        messages = [] if heap else [inbox.get()]
        while True:
            try:
                messages.append(inbox.get_nowait())
            except queue.Empty:
                break
        for message in messages:
            if message[0] == 'quit':
                return
            if message[0] == 'flush':
                heap.clear()
            elif message[0] == 'add':
                _tag, urls, priority, first = message
                for url in urls:
                    seq += 1
                    heapq.heappush(heap, (priority, -seq if first else seq, url, None))
            elif message[0] == 'derive':
                _tag, url, serial, walk = message
                seq += 1
                heapq.heappush(heap, (kDeriveOrder, seq, url, (serial, walk)))
        if not heap:
            continue
        _priority, _seq, url, job = heapq.heappop(heap)
        conn.send(host.Scan(url) if job is None else host.Derive(url, *job))


class CWorkerHost:
    """A worker's own host for the project, and the scan of one whole file in it.
    ``Scan`` returns the message the pool takes in: ``('done', url, mtime, infos,
    incomplete, walk)`` or ``('problem', url, kind, detail, missing)``."""

    def __init__(self, config: dict[str, Any]) -> None:
        import hostapp

        self.fConfig = config
        self.fApp = hostapp.CreateApplication(
            config['project_dir'], db_path=config.get('db_path'),
            python_path=[location.CreateFromName(url) for url in config['python_path']],
            load_database=False)
        self.fAnaMgr = self.fApp.fAnaMgr
        self.fCacheMgr = self.fApp.fSingletons.fCacheMgr
        self.fScanName = config['scan_name']
        self._fSerial: int | None = None   # the main process's, when the index was read
        if config.get('db_path'):
            # What its secondary scans read from the database, kept for the next
            # ones: with the default budget, each worker ended a 22,366-file run
            # at about twice the memory it scanned in.
            self.fAnaMgr.fInfoCache.SetMemoryBudget(kDeriveMemoryBudget)

    def Derive(self, url: str, serial: int, walk: tuple[bytes, bytes] | None) -> tuple[Any, ...]:
        """The whole-file secondary scan of ``url`` from the database's primary
        information (``scopescanner.DeriveWholeFile``): ``('derived', url,
        scopes, refs)``, scopes None when it failed.  ``serial``: the main
        process's change serial; another than the last one's means files were
        scanned again since, so what was read before is forgotten.  ``walk``: what
        the file's primary scan walked, for the text of its digest."""
        from pysource import scopescanner

        cache = self.fAnaMgr.fInfoCache
        loc = location.CreateFromName(url)
        try:
            if serial != self._fSerial:
                cache.Clear()
                cache.LoadFromDatabase(compact=True)
                self._fSerial = serial
            if walk is not None:
                cache.fWalkedUses.KeepForDigest(loc, *walk)
            scopes, refs = scopescanner.DeriveWholeFile(self.fAnaMgr, loc)
            if cache.fDatabaseFailure is not None:
                self._fSerial = None
                return ('derived', url, None, None)
            return ('derived', url, scopes, refs)
        except Exception:  # noqa: BLE001 - the main process derives it and meets the fault
            self._fSerial = None
            return ('derived', url, None, None)
        finally:
            cache.fWalkedUses.Release(loc)
            cache.fParseTrees.Release(loc)

    def Scan(self, url: str) -> tuple[Any, ...]:
        from pysource import scopescanner

        ana_mgr = self.fAnaMgr
        loc = location.CreateFromName(url)
        incomplete: set[str] = set()
        scanner = scopescanner.CWholeFilePrimaryScanner(loc, self.fScanName, incomplete,
                                                        ana_mgr=ana_mgr)
        try:
            state = scanner.Scan(time.time() + 60)
            while state not in (scopescanner.kFinishedScanning, scopescanner.kScanAbandoned):
                state = scanner.Scan(time.time() + 60)
            if state == scopescanner.kFinishedScanning:
                # (the walk for the main process's secondary scan, with the
                # digest of the text it was walked in)
                walk = ana_mgr.fInfoCache.fWalkedUses.TakeWithDigest(loc)
                return ('done', url, scanner.fMTime or 0.0, scanner._fInfos, sorted(incomplete),
                        walk)
            kind, detail = self.fCacheMgr.fReadProblems.pop(loc, ('unreadable', 'not scanned'))
            return ('problem', url, kind, detail, bool(scanner.fFileDoesntExist))
        finally:
            scanner.destroy()
            ana_mgr.fInfoCache.ForgetFile(loc)
            ana_mgr.fInfoCache.Trim()
            self._fSerial = None   # (forgotten: a secondary scan reads the index again)
