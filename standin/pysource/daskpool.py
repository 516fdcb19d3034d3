"""The worker pool's second backend: whole-file scans on a Dask cluster.

Design note
-----------
``CDaskPoolSupport`` stands where the local pool (``helperproc``) stands: the
analysis manager's ``_fHelperProcessSupport``, publishing the same proxy and
callback object, so the coordinator sees one helper as before.  What differs
is who scans: each whole-file primary scan is a task (``ScanOnWorker``)
submitted through a ``distributed.Client`` to the scheduler at ``address``.

- Files: a cluster worker reads the file itself, from the path the
  coordinator names (the project must be at the same path on every worker: a
  shared or identical checkout).  The text is not sent: the coordinator's
  process is the single writer of the database, and reading every file there
  as well would put more of the run on it.  A file the worker cannot read
  (not shared there, permissions) comes back as a problem and is scanned by
  the main process, whose own reading decides whether it failed.
- Results: ``ScanOnWorker`` returns the message a local worker sends through
  its pipe (``helperworker.CWorkerHost.Scan``), pickled: bytes.  The client's
  own thread gathers those bytes into an ``as_completed`` queue; the main
  loop's poll (a ``kPollMs`` timeout) takes what is ready without blocking
  and unpickles it on the main thread, so no host object is made or touched
  on another thread.  Results are stored exactly as the local pool stores
  them (``_Store``).
- Backlog: at most ``max_backlog`` files per worker thread the cluster had at
  start are in flight; the rest stay in (or are taken from) the local queue,
  so the main process scans too.
- A worker that dies: the scheduler runs its tasks again on the others.  A
  task that failed on the cluster (it killed ``allowed-failures`` workers,
  or raised) is scanned locally; ``kMaxErrorsInARow`` failures with no result
  in between give the pool up (a cluster whose workers cannot import the
  project fails every task).
- A result whose fetch failed (the worker holding it died while the
  client's thread fetched it): the scheduler computes the task again, and a
  task seen done for ``kTrackAgainSeconds`` without its result reaching the
  queue is fetched again (``_TrackAgain``), not left to the task limit.
- A worker that hangs (stopped, or stuck in a file) while the others go
  on: a file out on the cluster for ``task_seconds`` without its result is
  cancelled there and scanned locally, as a dead worker's files are; these
  do not count as failures in a row (a hung worker may hold several files at
  once, and the rest of the cluster still works).
- The scheduler going away (the client's connection lost), or no result
  from the cluster for ``stall_seconds`` while files are out: the pool is
  given up as the local pool is (``_Gone``): its unfinished files go back to
  the local queue and the run finishes in the main process.
- Unreachable at start: ``Start`` raises ``CDaskUnreachable`` with one line
  saying so; the scan command stops there (nothing is scanned locally unless
  the user asks for that with ``--workers 0``).
"""
from __future__ import annotations

import contextlib
import logging
import os
import pickle
import threading
import time
import uuid
from typing import Any

from guiutils import ostrelgtk

from pysource import helperproc, helperworker

kConnectSeconds = 10.0  # how long the scheduler may take to answer at start
kStallSeconds = 60.0  # files out and no result from the cluster for this long: given up
kTaskSeconds = 30.0  # one file out without its result for this long: scanned here instead
kTrackAgainSeconds = 1.0  # a task done this long without its result come: fetched again
kMaxErrorsInARow = 3  # tasks failed on the cluster with no result in between
kCloseSeconds = 5.0


class CDaskUnreachable(Exception):
    """The scheduler could not be reached at start (the message is one line)."""


class CDaskPoolSupport(helperproc.CHelperProcessSupport):
    """Whole-file scans on a Dask cluster, behind the helper proxy (see the module note)."""

    def __init__(self, ana_mgr: Any, project_dir: str, address: str,
                 stall_seconds: float | None = None, max_backlog: int = 8,
                 connect_seconds: float | None = None, task_seconds: float | None = None
                 ) -> None:
        super().__init__(ana_mgr, project_dir,
                         stall_seconds=kStallSeconds if stall_seconds is None else stall_seconds,
                         max_backlog=max_backlog, workers=1)
        self.fAddress = address
        self.fConnectSeconds = kConnectSeconds if connect_seconds is None else connect_seconds
        self.fTaskSeconds = kTaskSeconds if task_seconds is None else task_seconds
        self.fWorkerCount = 0  # the cluster's workers at start
        self.fThreads = 0  # and their threads
        self.fFailed: list[str] = []  # why each task failed on the cluster
        self.fUnreadableThere = 0  # files a worker could not read: scanned locally
        self.fTimedOut = 0  # files out longer than fTaskSeconds: scanned locally
        self._fClient: Any = None
        self._fCompleted: Any = None  # distributed.as_completed of the tasks out
        self._fKeys: dict[str, Any] = {}  # task key -> location, of the tasks out
        self._fOut: dict[str, tuple[float, Any]] = {}  # task key -> (when sent, its future)
        self._fReady: list[tuple[Any, Any]] = []  # (future, result) taken, not handled yet
        self._fErrorsInARow = 0
        self._fLastProgress = time.monotonic()
        self._fDoneSince: dict[str, float] = {}  # task key -> when first seen done, not taken
        self._fNextTrackCheck = 0.0
        self.fTrackedAgain = 0  # results fetched again (see _TrackAgain)

    # -- life ------------------------------------------------------------------------

    def Start(self) -> None:
        import distributed

        # The client's own complaints (lost connections, retries) would land on
        # the user's terminal; what matters of them is reported by the pool.
        logging.getLogger('distributed').setLevel(logging.CRITICAL + 1)
        try:
            client = distributed.Client(self.fAddress, timeout=self.fConnectSeconds,
                                        set_as_default=False)
        except (OSError, TimeoutError, ValueError, TypeError) as exc:
            reason = str(exc).splitlines()[0] if str(exc) else type(exc).__name__
            raise CDaskUnreachable(f'cannot reach the Dask scheduler at {self.fAddress}: '
                                   f'{reason}') from None
        try:
            workers = client.scheduler_info()['workers']
        except (OSError, TimeoutError) as exc:
            with contextlib.suppress(Exception):
                client.close(kCloseSeconds)
            raise CDaskUnreachable(f'the Dask scheduler at {self.fAddress} stopped answering: '
                                   f'{exc}') from None
        self._fClient = client
        self._fCompleted = distributed.as_completed(
            [], loop=client.loop, with_results=True, raise_errors=False)
        self.fWorkerCount = len(workers)
        self.fThreads = sum(int(w.get('nthreads', 1)) for w in workers.values())
        ana_mgr = self.fAnaMgr
        self._fConfig = {'project_dir': self.fProjectDir,
                         'python_path': [loc.fUrl for loc in ana_mgr.fPyConfig.python_path_locs],
                         'scan_name': ana_mgr.fPrimaryScanName,
                         'max_file_mb': os.environ.get('PYSOURCE_MAX_FILE_MB')}
        self._fPollId = ostrelgtk.timeout_add_while_alive(helperproc.kPollMs, self._CB_Poll, self)
        ana_mgr._fHelperProcessSupport = self
        ana_mgr.fHelperProcessProxy = self.fProxy

    def Capacity(self) -> int:
        """Files that may be out on the cluster at once."""
        return self.fMaxBacklog * max(1, self.fThreads)

    def Stop(self) -> None:
        self._EndProcesses()
        client, self._fClient = self._fClient, None
        if client is not None:
            # A client whose scheduler is gone may fail to say goodbye: nothing is lost.
            with contextlib.suppress(Exception):
                client.close(kCloseSeconds)
        if self.fAnaMgr.fHelperProcessProxy is self.fProxy:
            self.fAnaMgr.fHelperProcessProxy = None

    def _EndProcesses(self) -> None:
        """Stop polling and forget the tasks out (a released task is not run)."""
        self._StopPolling()
        self._fKeys.clear()
        self._fOut.clear()
        self._fReady.clear()
        if self._fCompleted is not None:
            self._fCompleted.clear()

    # -- sending ---------------------------------------------------------------------

    def _Send(self, locs: list[Any], priority: int, first: bool) -> None:
        if self.fGoneReason is not None:
            raise RuntimeError('the helper process is gone')
        cache = self.fAnaMgr.fInfoCache
        primary = self.fAnaMgr.fPrimaryScanName
        room = 0 if self.Behind() else self.Capacity() - len(self._fPending)
        up_to_date, busy, sent = [], [], []
        for loc in locs:
            if loc in self._fPending:
                continue
            done = cache.GetScanDoneTime(loc, primary)
            if done is not None and done == loc.GetMTime():
                up_to_date.append(loc)
            elif loc in self._fLocalOnly or room <= 0:
                busy.append(loc)
            else:
                room -= 1
                sent.append(loc)
        if sent and not self._fPending:
            self._fLastProgress = time.monotonic()
        # Higher runs first on the cluster; the interactive priority is the lower number.
        dask_priority = -2 * priority + (1 if first else 0)
        for loc in sent:
            key = f'pysource-scan-{uuid.uuid4().hex}'
            future = self._fClient.submit(ScanOnWorker, loc.fUrl, self._fConfig, key=key,
                                          priority=dask_priority, pure=False)
            self._fKeys[key] = loc
            self._fOut[key] = (time.monotonic(), future)
            self._fPending[loc] = priority
            self._fCompleted.add(future)
        self._fToAnnounce.extend(sent)
        if self._fToAnnounce and self._fAnnounceIdle is None:
            self._fAnnounceIdle = ostrelgtk.idle_add(self._CB_Announce)
        self.fSentBackUpToDate += len(up_to_date)
        self.fSentBackBusy += len(busy)
        self._BackToLocalQueue(up_to_date + busy, priority)

    def _Flush(self) -> None:
        self._fPending.clear()
        self._fToAnnounce.clear()
        self._fKeys.clear()  # what the cluster still returns is dropped
        self._fOut.clear()
        self._fReady.clear()

    # -- receiving -------------------------------------------------------------------

    def _CB_Poll(self) -> bool:
        if self.fGoneReason is not None:
            return False
        if self._fClient.status != 'running':
            self._Gone(f'the connection to the scheduler at {self.fAddress} was lost')
            return False
        if self._fCompleted.has_ready():
            self._fReady.extend(self._fCompleted.next_batch(block=False))
        self._TrackAgain()
        poll_end = time.monotonic() + helperproc.kPollWorkSeconds
        while self._fReady and self.fGoneReason is None:
            future, result = self._fReady.pop(0)
            self._Take(future.key, result)
            if time.monotonic() > poll_end:
                break
        if self.fGoneReason is not None:
            return False
        if self._fPending and time.monotonic() > self._fLastProgress + self.fStallSeconds:
            self._Gone(f'no result from the cluster for {self.fStallSeconds:g} s')
            return False
        self._TakeBackOverdue()
        room = self.Capacity() - len(self._fPending)
        if room > 0 and not self.Behind():
            self._TakeFromLocalQueue(room)
        return True

    def _Take(self, key: str, result: Any) -> None:
        """One task's end: a packed result is stored, anything else sends its file
        back to the local queue."""
        loc = self._fKeys.pop(key, None)
        self._fOut.pop(key, None)
        if loc is None or loc not in self._fPending:
            return  # flushed or taken back meanwhile
        self._fLastProgress = time.monotonic()
        message = None
        if isinstance(result, bytes):
            try:
                message = pickle.loads(result)
            except Exception:  # noqa: BLE001 - unreadable: counted as a failed task below
                message = None
        if helperproc.IsDoneMessage(message) and message[1] == loc.fUrl:
            _tag, _url, mtime, infos, incomplete, walk = message
            self._fErrorsInARow = 0
            self._Store(loc, self._fPending.pop(loc), float(mtime), infos, incomplete, walk)
            return
        priority = self._fPending.pop(loc)
        self._fLocalOnly.add(loc)
        self.fHandedBack += 1
        if isinstance(message, tuple) and message[:1] == ('problem',):
            self._fErrorsInARow = 0  # the worker works; the file is for the main process to judge
            self.fUnreadableThere += 1
            self._BackToLocalQueue([loc], priority)
            return
        reason = _Describe(result)
        self.fFailed.append(reason)
        self._BackToLocalQueue([loc], priority)
        if self._fClient.status != 'running':
            self._Gone(f'the connection to the scheduler at {self.fAddress} was lost')
            return
        self._fErrorsInARow += 1
        if self._fErrorsInARow >= kMaxErrorsInARow:
            self._Gone(f'{self._fErrorsInARow} files in a row failed on the cluster, '
                       f'the last: {reason}')

    def _TrackAgain(self) -> None:
        """A task done on the cluster whose result never reached the queue is
        fetched again.  The queue's fetch of a result fails for good when the
        worker holding it dies meanwhile (the connection closed under it): the
        scheduler computes the task again, but nothing would fetch it, and the
        file would wait out the task limit.  Fetched twice, a result is taken
        once (``_Take`` drops the second)."""
        now = time.monotonic()
        if now < self._fNextTrackCheck:
            return
        self._fNextTrackCheck = now + kTrackAgainSeconds
        done_since = self._fDoneSince
        taken = {future.key for future, _result in self._fReady}
        for key, (_sent, future) in self._fOut.items():
            if not future.done() or key in taken:
                done_since.pop(key, None)
            elif key not in done_since:
                done_since[key] = now
            elif now - done_since[key] >= kTrackAgainSeconds:
                done_since[key] = now
                self.fTrackedAgain += 1
                self._fCompleted.add(future)
        for key in [key for key in done_since if key not in self._fOut]:
            del done_since[key]

    def _TakeBackOverdue(self) -> None:
        """Files out for longer than the task limit (a hung or stopped worker
        holds them) are cancelled on the cluster and go back to the local queue;
        a result that still comes for one is dropped."""
        limit = time.monotonic() - self.fTaskSeconds
        overdue = [key for key, (sent, _f) in self._fOut.items() if sent < limit]
        for key in overdue:
            _sent, future = self._fOut.pop(key)
            loc = self._fKeys.pop(key, None)
            with contextlib.suppress(Exception):  # a connection lost shows at the next poll
                future.cancel()
            if loc is None or loc not in self._fPending:
                continue
            priority = self._fPending.pop(loc)
            self._fLocalOnly.add(loc)
            self.fHandedBack += 1
            self.fTimedOut += 1
            self.fFailed.append(f'no result within {self.fTaskSeconds:g} s')
            self._BackToLocalQueue([loc], priority)

    def _Gone(self, reason: str) -> None:
        if self.fGoneReason is None:
            self._fLocalOnly.update(self._fPending)
        super()._Gone(reason)


def _Describe(result: Any) -> str:
    if isinstance(result, BaseException):
        text = str(result).strip().splitlines()
        return f'{type(result).__name__}: {text[0]}' if text else type(result).__name__
    return f'it returned something that is not a result ({type(result).__name__})'


# -- on a cluster worker -------------------------------------------------------------

_gHostLock = threading.Lock()
_gHost: tuple[tuple, helperworker.CWorkerHost] | None = None


def ScanOnWorker(url: str, config: dict[str, Any]) -> bytes:
    """A Dask task: scan the whole file ``url`` in this worker's host for the
    project (built once per project), and return the message pickled.  One scan
    at a time per worker process: the host is not shared between threads."""
    global _gHost
    key = (config['project_dir'], tuple(config['python_path']), config['scan_name'],
           config.get('max_file_mb'))
    with _gHostLock:
        if _gHost is None or _gHost[0] != key:
            if config.get('max_file_mb'):
                os.environ['PYSOURCE_MAX_FILE_MB'] = config['max_file_mb']
            else:
                os.environ.pop('PYSOURCE_MAX_FILE_MB', None)
            _gHost = (key, helperworker.CWorkerHost(config))
        message = _gHost[1].Scan(url)
        return pickle.dumps(message, protocol=pickle.HIGHEST_PROTOCOL)
