"""The helper process: a pool of worker processes that scan whole local files.

Design note
-----------
``CHelperProcessSupport`` is the analysis manager's ``_fHelperProcessSupport``.
``Start()`` publishes one proxy for ``workers`` worker processes as
``fHelperProcessProxy`` and launches them (``multiprocessing``, spawn context:
each a fresh interpreter that builds its own host for the project) once
``launch_after`` files that need a scan have come its way (a run that finds
every file up to date starts none; one with a few changed files scans them
here, sooner than a worker would be ready);
``fHelperCallbackObj`` emits "scan-queue-locs-added" and
"scan-queue-locs-removed" with the locations the pool gained and finished.
Everything here runs on the main thread; each worker is reached through its
own pipe.  The coordinator sees one helper: which worker holds a file is the
pool's business.

- Sending: the proxy's ``AddPairsToPrimaryQueue`` sends each file to the
  worker holding the fewest, at most ``max_backlog`` per worker; the
  "scan-queue-locs-added" emission follows from an idle callback.  Files beyond
  that go back to the local queue (with "scan-queue-locs-removed"), so that the
  main process scans as well; so do files whose
  primary scan is recorded for their current modification time, which the
  local whole-file check then drops.
- Taking over: while the workers have room for more files, the poll
  moves queued whole-file primary scans of the local queue over to them, as the
  coordinator's hand-over does when a helper process starts: from the front of
  each queue, walked lazily (a copy of a queue of 100,000 files at every poll
  was most of the main process's time).  A file
  whose primary scan is recorded for its current modification time stays local
  (its whole-file check drops it) and is not looked at again; a look looks at
  ``kLookedAtPerWalk`` files at most, and one that found nothing to move waits
  ``kIdleWalkSeconds`` before the next (on a warm start every queued file is up
  to date, and walking the whole queue at every poll kept the main thread busy).
- Held back: while more than ``kMaxUnwritten`` files are stored and not yet
  written, the workers are sent nothing more (``Behind``): the main process
  writes, and scans the local queue itself, until it catches up.
- Receiving: a timeout of ``kPollMs`` reads what the workers sent, without
  blocking (while no file is out with a worker, every ``kIdlePollMs``: a
  language server's pool may wait for hours, and at 5 ms it took 1.6% of a
  core doing nothing).  A result is stored in the main process's information
  cache (under the location object the file was sent as, its scopes' keys
  too), the follow-up work is queued as after a local scan (imported modules, secondary
  locations, the secondary scan) and "scan-queue-locs-removed" is emitted.
- Stale results: a result whose modification time is no longer the file's was
  read before the file changed.  It is stored under that older time (so the
  old contents never pass for the new ones) and the file is queued again; its
  follow-up work waits for the new scan.  A file that changes at every scan is
  left as stored after ``kMaxRescans`` (the next run sees it as changed).
- Lost: a worker that exits, is killed, sends something that is not a result,
  or holds a file longer than ``stall_seconds`` is killed and replaced by a new
  one; its unfinished files go back to the local queue and are scanned there
  (one of them may be what broke it).  ``fReplaced`` says why each went.
- Recycled: a worker whose resident memory passed ``kWorkerMemoryMB`` (what
  the allocators keep after many files, and the secondary scans' reads) is
  sent nothing more, and once it holds nothing it is ended and a new one
  started in its place (``fRecycled``); after ``kMinJobsBeforeRecycle``
  results at least, so that a worker big from the start is not replaced over
  and over.
- Gone: after ``kMaxLostInARow`` workers lost with no result in between, the
  pool is stopped for good: the proxy is withdrawn (``fHelperProcessProxy =
  None``) and the coordinator's ``_UpdateForHelperProcess`` takes the
  unfinished files back into the local queue.  ``fGoneReason`` says why.
- Secondary scans: once the workers have no more files to scan, they may do
  the main process's whole-file secondary scans beforehand (``derive``, the
  scan command's and the language server's pools; see ``helperderive``).

The worker (``helperworker``) scans with the same scanner class as the main process
(``scopescanner.CWholeFilePrimaryScanner``) and returns the scopes' information
objects, the modification time they were built from, the incomplete scopes and
what the secondary scan needs of the parse with the digest of the text it was
walked in (``refscan.WalkScope``): the main process neither parses the file
again nor keeps its parse.
A reader thread in the worker drains the pipe, so the main process's sends never
wait for a scan to end.
"""
from __future__ import annotations

import os
import time
from typing import Any

import singleton
from guiutils import ostrelgtk
from ostrelbase import destroyable

from pysource import helperderive, helperworker, scopeinfo

kPollMs = 5
kIdlePollMs = 250  # the poll's period while no file is out with a worker
kDefaultStallSeconds = 30.0  # how long a file may take
kStartupStallSeconds = 60.0  # how long the worker may take to get ready
kPollWorkSeconds = 0.02  # result handling per poll, at most about this long
kMaxUnwritten = 2000  # files stored, not yet written: beyond, the workers get no more
kLookedAtPerWalk = 256  # queued files compared with their scans per look at the local queue
kIdleWalkSeconds = 0.5  # after a look that moved nothing, until the next
kMaxUpToDate = 1 << 17  # up-to-date files remembered (forgotten all at once past that)
kMaxLostInARow = 3  # workers lost with no result in between before the pool is given up
kExitWaitSeconds = 0.5  # a worker whose pipe broke: how long its process may take to end
kMaxRescans = 3  # a file that keeps changing while it is scanned: stored, left to the next run
kWorkerMemoryMB = 96  # a worker's resident memory past which it is replaced (0: never)
kMinJobsBeforeRecycle = 50  # results a worker sends first (a new one costs about a second)
kMemoryCheckSeconds = 1.0  # how often a worker's memory is looked at
# Files needing a scan before the workers are started: fewer are scanned here.  A
# worker takes 0.2 to 0.3 s to start and build its host; with the follow-up work
# of the changed files, 20 changed standard-library files were complete again
# sooner without workers (1.26 against 1.45 s), 40 sooner with them (4.6 / 5.0 s).
kLaunchAfter = 24
kBackgroundPriority = 2
kInteractivePriority = 1


def CoreCount() -> int:
    """The cores this process may run on: the default number of workers."""
    count = getattr(os, 'process_cpu_count', None)
    if count is not None:
        return count() or 1
    try:
        return len(os.sched_getaffinity(0)) or 1
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def IsDoneMessage(message: Any) -> bool:
    """Whether ``message`` is a well-formed finished scan: ``('done', url, mtime,
    infos, incomplete, walk)`` with scope information objects for ``infos`` and
    for ``walk`` None or (digest of the text scanned, its packed walk: what the
    secondary scan needs of the parse, ``refscan.WalkScope``)."""
    if not (isinstance(message, tuple) and len(message) == 6 and message[0] == 'done'):
        return False
    _tag, url, mtime, infos, incomplete, walk = message
    return (isinstance(url, str) and isinstance(mtime, float | int)
            and isinstance(infos, dict) and isinstance(incomplete, list)
            and (walk is None or isinstance(walk, tuple) and len(walk) == 2
                 and all(isinstance(part, bytes) for part in walk))
            and all(isinstance(k, str) and isinstance(v, scopeinfo.CScopeInfo)
                    for k, v in infos.items()))


def _NamingLocation(infos: dict[str, Any], loc: Any) -> dict[str, Any]:
    """``infos`` as a worker sent them, their keys naming ``loc`` itself: as
    unpickled they hold a location object of their own (equal to ``loc``), one
    more per file for as long as its module scope stays in memory."""
    for info in infos.values():
        key = info.key
        if key.loc is not loc and key.loc == loc:
            info.key = key._replace(loc=loc, def_loc=loc if key.def_loc == loc else key.def_loc)
    return infos


def _ResidentMB(pid: int) -> float:
    """A process's resident memory in MiB (0 where the system does not tell)."""
    try:
        with open(f'/proc/{pid}/statm', 'rb') as f:
            return int(f.read().split()[1]) * os.sysconf('SC_PAGE_SIZE') / 2**20
    except (OSError, ValueError, IndexError):
        return 0.0


class CHelperCallbackObj(destroyable.CDestroyable):
    """Reports the locations the helper process gained or finished."""

    def __init__(self) -> None:
        super().__init__(('scan-queue-locs-added', 'scan-queue-locs-removed'))


class CHelperProcessProxy:
    """What the coordinator calls: fire and forget."""

    def __init__(self, support: CHelperProcessSupport) -> None:
        self._fSupport = support

    def AddPairsToPrimaryQueue(self, pairs: Any, first: bool = False, callback: Any = None,
                               priority: int | None = None) -> None:
        if priority is None:
            priority = kInteractivePriority if first else kBackgroundPriority
        self._fSupport._Send([loc for loc, _scope in pairs], priority, bool(first))

    def FlushQueue(self, callback: Any = None) -> None:
        self._fSupport._Flush()


class _CWorker:
    """One worker process of the pool and the files it holds."""

    def __init__(self, slot: int, process: Any, conn: Any) -> None:
        self.fSlot = slot
        self.fProcess = process
        self.fConn = conn
        # URL -> location, of the files sent to it and not answered: a result
        # names its file by URL, and is stored under the location sent (the
        # main process holds one location object per file, not one more for
        # every result)
        self.fPending: dict[str, Any] = {}
        self.fLastProgress = time.monotonic()
        self.fReady = False  # it has built its host
        # URL -> location, of the files whose secondary scan it was sent
        self.fDeriving: dict[str, Any] = {}
        # messages read while the main process waited for a secondary scan's
        # result, taken in by the next poll (in the order they came)
        self.fHeld: list[Any] = []
        # what failed (an exception's name) when its pipe failed while a
        # result was waited for; '' while it did not
        self.fBroken = ''
        self.fResults = 0  # messages taken from it
        self.fRetiring = False  # over the memory bound: sent nothing more
        self.fMemoryCheckedAt = 0.0

    def End(self) -> None:
        proc, self.fProcess = self.fProcess, None
        if proc is not None:
            proc.join(1.0)
            if proc.is_alive():
                proc.kill()
                proc.join(5.0)
        if self.fConn is not None:
            self.fConn.close()
            self.fConn = None


class CHelperProcessSupport(helperderive.CDerivesInWorkers, destroyable.CDestroyable):
    """The pool of worker processes and its bookkeeping (see the module note)."""

    def __init__(self, ana_mgr: Any, project_dir: str, stall_seconds: float = kDefaultStallSeconds,
                 max_backlog: int = 8, worker: Any = None, worker_args: tuple = (),
                 workers: int = 1, launch_after: int | None = None, nice: int = 0,
                 launch_delay: float = 0.0, derive: bool = False) -> None:
        super().__init__(())
        if workers < 1:
            raise ValueError('a pool needs at least one worker')
        self.fLaunchAfter = max(1, kLaunchAfter if launch_after is None else launch_after)
        self.fAnaMgr = ana_mgr
        self.fProjectDir = project_dir
        self.fStallSeconds = stall_seconds
        self.fWorkerCount = workers
        self.fNice = nice  # the workers' niceness above this process's
        self.fLaunchDelay = launch_delay  # seconds after Start before the workers may start
        self._fLaunchAt = 0.0
        self.fHelperCallbackObj: CHelperCallbackObj | None = CHelperCallbackObj()
        self.fProxy = CHelperProcessProxy(self)
        self.fWorkers: list[_CWorker] = []
        self.fGoneReason: str | None = None
        self.fReplaced: list[str] = []  # why each replaced worker was lost
        self.fRecycled = 0  # workers replaced for their memory
        self.fScanned: dict[Any, int] = {}  # location -> scopes, of the files it scanned
        self.fHandedBack = 0  # unfinished files taken back into the local queue
        self.fSentBackUpToDate = 0  # files it was sent that were up to date
        self.fSentBackBusy = 0  # files it was sent while its queue was full
        self.fRescanned = 0  # results found stale (the file changed): scanned again
        self.fMaxBacklog = max_backlog  # per worker
        self.fTakenFromLocal = 0  # files moved from the local queue to it
        self._fWorker = worker if worker is not None else helperworker.WorkerMain
        self._fWorkerArgs = worker_args
        self._fConfig: dict[str, Any] = {}
        self._fPending: dict[Any, int] = {}  # location -> priority, sent and not answered
        self._fLocalOnly: set[Any] = set()  # held by a lost worker: scanned locally from now on
        self._fRescans: dict[Any, int] = {}  # location -> stale results so far
        self._fLostInARow = 0  # workers lost since the last result
        self._fToAnnounce: list[Any] = []
        self._fAnnounceIdle: Any = None
        self._fPollId: Any = None
        self.fPollMs = kPollMs
        self._fUpToDate: set[Any] = set()  # queued files found up to date: scanned locally
        self._fNextWalk = 0.0  # monotonic time of the next look at the local queue
        self._fLaunched = False  # the workers were started (they may all be lost since)
        self._fWaiting: set[Any] = set()  # files needing a scan seen before the launch
        self.fKeptBeforeLaunch = 0  # of those, left to the local queue: too few to start for
        self._InitDerives(derive)

    # -- life ------------------------------------------------------------------------

    def Start(self) -> None:
        ana_mgr = self.fAnaMgr
        self._fConfig = {'project_dir': self.fProjectDir,
                         'python_path': [loc.fUrl for loc in ana_mgr.fPyConfig.python_path_locs],
                         'scan_name': ana_mgr.fPrimaryScanName,
                         'db_path': ana_mgr.fInfoCache.fDatabasePath if self.fDerive else None}
        self.fWorkers = []   # (started once enough files need a scan: ``_Launch``)
        self._fLaunchAt = time.monotonic() + self.fLaunchDelay
        self._Poll(kPollMs)
        ana_mgr._fHelperProcessSupport = self
        ana_mgr.fHelperProcessProxy = self.fProxy

    def _Launch(self) -> None:
        if not self.fWorkers and not self._fLaunched:
            self._fLaunched = True
            self._fWaiting.clear()
            try:
                for slot in range(self.fWorkerCount):
                    self.fWorkers.append(self._StartWorker(slot))
            except OSError as exc:
                if not self.fWorkers:
                    self._Gone(f'no worker could be started: {exc}')

    def _StartWorker(self, slot: int) -> _CWorker:
        import multiprocessing  # (not imported by a run that starts no worker)

        ctx = multiprocessing.get_context('spawn')
        parent, child = ctx.Pipe()
        proc = ctx.Process(target=self._fWorker, args=(child, self._fConfig, *self._fWorkerArgs),
                           name=f'scan-worker-{slot}', daemon=True)
        proc.start()
        child.close()
        if self.fNice:
            try:   # (before the new interpreter is far into its imports)
                os.setpriority(os.PRIO_PROCESS, proc.pid,
                               os.getpriority(os.PRIO_PROCESS, 0) + self.fNice)
            except OSError:
                pass   # it runs at this process's priority: slower answers, same results
        return _CWorker(slot, proc, parent)

    def PendingCount(self) -> int:
        """How many files the workers still have to return."""
        return len(self._fPending) if self.fGoneReason is None else 0

    def Busy(self) -> bool:
        """Whether the workers still have files to return."""
        return self.PendingCount() > 0

    def Stop(self) -> None:
        """End the workers (their unfinished files are not taken back)."""
        for worker in self.fWorkers:
            if worker.fConn is not None:
                try:
                    worker.fConn.send(('quit',))
                except (OSError, ValueError):
                    pass
        self._EndProcesses()
        if self.fAnaMgr.fHelperProcessProxy is self.fProxy:
            self.fAnaMgr.fHelperProcessProxy = None

    def _destroy_impl(self) -> None:
        self.Stop()
        if self.fHelperCallbackObj is not None:
            self.fHelperCallbackObj.destroy()
        if self.fAnaMgr._fHelperProcessSupport is self:
            self.fAnaMgr._fHelperProcessSupport = None

    def _Poll(self, period_ms: int) -> None:
        """Poll every ``period_ms`` from now on."""
        if self._fPollId is not None:
            ostrelgtk.timeout_remove(self._fPollId)
        self.fPollMs = period_ms
        self._fPollId = ostrelgtk.timeout_add_while_alive(period_ms, self._CB_Poll, self)

    def _StopPolling(self) -> None:
        if self._fPollId is not None:
            ostrelgtk.timeout_remove(self._fPollId)
            self._fPollId = None
        if self._fAnnounceIdle is not None:
            ostrelgtk.idle_remove(self._fAnnounceIdle)
            self._fAnnounceIdle = None

    def _EndProcesses(self) -> None:
        self._StopPolling()
        self.fDeriveDropped += len(self._fDeriving)
        self._fDeriving.clear()   # (the main process derives those files itself)
        workers, self.fWorkers = self.fWorkers, []
        for worker in workers:
            if worker.fProcess is not None and worker.fProcess.is_alive():
                worker.fProcess.kill()  # after 'quit' or when given up: no need to wait
        for worker in workers:
            worker.End()

    # -- sending ---------------------------------------------------------------------

    def _Send(self, locs: list[Any], priority: int, first: bool) -> None:
        if self.fGoneReason is not None:
            raise RuntimeError('the helper process is gone')
        cache = self.fAnaMgr.fInfoCache
        primary = self.fAnaMgr.fPrimaryScanName
        up_to_date, busy, kept, needed = [], [], [], []
        for loc in locs:
            if loc in self._fPending:
                continue  # in a worker's queue already
            done = cache.GetScanDoneTime(loc, primary)
            if done is not None and done == loc.GetMTime():
                up_to_date.append(loc)
            else:
                needed.append(loc)
        if needed and not self._fLaunched and not self._EnoughToLaunch(needed):
            kept, needed = needed, []
        by_worker: dict[int, list[Any]] = {}
        load: dict[int, int] | None = None
        for loc in needed:
            if load is None:
                if not self.Behind():
                    self._Launch()
                load = {} if self.Behind() else {w.fSlot: len(w.fPending)
                                                 for w in self.fWorkers if not w.fRetiring}
            slot = min(load, key=load.__getitem__) if load else None
            if loc in self._fLocalOnly or slot is None or load[slot] >= self.fMaxBacklog:
                busy.append(loc)
                continue
            load[slot] += 1
            by_worker.setdefault(slot, []).append(loc)
        for worker in list(self.fWorkers):
            sent = by_worker.get(worker.fSlot)
            if not sent:
                continue
            if not worker.fPending:
                worker.fLastProgress = time.monotonic()
            for loc in sent:
                self._fPending[loc] = priority
                worker.fPending[loc.fUrl] = loc
            self._fToAnnounce.extend(sent)
            message = ('add', [loc.fUrl for loc in sent], priority, first)
            if not self._SendTo(worker, message) and self.fGoneReason is not None:
                break
        if self._fToAnnounce and self._fAnnounceIdle is None:
            self._fAnnounceIdle = ostrelgtk.idle_add(self._CB_Announce)
        if self._fPending and self.fPollMs != kPollMs and self.fGoneReason is None:
            self._Poll(kPollMs)
        self.fSentBackUpToDate += len(up_to_date)
        self.fSentBackBusy += len(busy)
        # Back to the local queue: up-to-date files are dropped by its whole-file
        # check (which queues their follow-up work), the others are scanned there
        # while the workers are busy or not started.
        self._BackToLocalQueue(up_to_date + busy + kept, priority)

    def _EnoughToLaunch(self, needed: list[Any]) -> bool:
        """Whether the workers are worth starting now that the files ``needed``
        need a scan: ``launch_after`` files have needed one so far (each counted
        once).  Until then they are left to the local queue."""
        waiting = self._fWaiting
        waiting.update(needed)
        if self._DueToLaunch():
            return True
        self.fKeptBeforeLaunch = len(waiting)
        return False

    def _DueToLaunch(self) -> bool:
        return len(self._fWaiting) >= self.fLaunchAfter and time.monotonic() >= self._fLaunchAt

    def _StillToScan(self) -> bool:
        """Whether ``launch_after`` of the files waiting still need a scan; those
        scanned here meanwhile (a small project done before the launch delay
        was over) leave the set, each looked at once."""
        cache = self.fAnaMgr.fInfoCache
        primary = self.fAnaMgr.fPrimaryScanName
        needed, done = 0, []
        for loc in self._fWaiting:
            if cache.GetScanDoneTime(loc, primary) == loc.GetMTime():
                done.append(loc)
            else:
                needed += 1
                if needed >= self.fLaunchAfter:
                    break
        self._fWaiting.difference_update(done)
        return needed >= self.fLaunchAfter

    def _BackToLocalQueue(self, locs: list[Any], priority: int) -> None:
        if not locs:
            return
        coord = self.fAnaMgr.fScanCoordinator
        self._Emit('scan-queue-locs-removed', locs)
        if coord is None:
            return
        coord._fScanQueue.AddScanPairs([(loc, '*') for loc in locs],
                                       self.fAnaMgr.fPrimaryScanName, priority, True)
        coord._ScheduleIdle()

    def _Flush(self) -> None:
        self._fPending.clear()
        self._fToAnnounce.clear()
        if self.fGoneReason is not None:
            return
        for worker in list(self.fWorkers):
            worker.fPending.clear()
            self._DropDerives(worker)
            self._SendTo(worker, ('flush',))

    def _CB_Announce(self) -> bool:
        self._fAnnounceIdle = None
        self._AnnounceNow()
        return False

    def _AnnounceNow(self) -> None:
        locs, self._fToAnnounce = self._fToAnnounce, []
        if locs:
            self._Emit('scan-queue-locs-added', locs)

    def _Emit(self, signal_name: str, locs: list[Any]) -> None:
        if signal_name == 'scan-queue-locs-removed':
            self._AnnounceNow()  # a listener sees a location added before it is removed
        if self.fHelperCallbackObj is not None:
            self.fHelperCallbackObj.emit(signal_name, self.fHelperCallbackObj, locs)
        if signal_name == 'scan-queue-locs-removed' and not self._fPending:
            self._Drained()

    def _Drained(self) -> None:
        """The last file out with the pool came back.  The coordinator hears of
        that only through the signal, which schedules nothing: when the file
        queued no follow-up work (no secondary scan for a file outside the
        project, no import left to scan) and the local queue is empty, no idle
        call would come to find the queues empty, and the coordinator would
        never say "end" nor write the database.  One is asked for here."""
        coord = self.fAnaMgr.fScanCoordinator
        if coord is not None:
            coord._ScheduleIdle()

    # -- receiving -------------------------------------------------------------------

    def _CB_Poll(self) -> bool:
        poll_end = time.monotonic() + kPollWorkSeconds
        for worker in list(self.fWorkers):
            if self.fGoneReason is not None:
                return False
            if worker in self.fWorkers:
                self._PollWorker(worker, poll_end)
        if self.fGoneReason is not None:
            return False
        if not self._fLaunched and self._DueToLaunch() and self._StillToScan() \
                and not self.Behind():
            self._Launch()   # (the files waiting, kept here until now, are taken below)
        room = sum(max(0, self.fMaxBacklog - len(w.fPending))
                   for w in self.fWorkers if not w.fRetiring) \
            if self._fLaunched else self.fWorkerCount * self.fMaxBacklog
        if room and not self.Behind():
            self._TakeFromLocalQueue(room)
        if self.fGoneReason is not None:
            return False
        deriving = self.fDerive and not self._fPending and self._SendDerives()
        period = kPollMs if self._fPending or self._fDeriving or deriving else kIdlePollMs
        if period != self.fPollMs:
            self._Poll(period)
            return False   # (this timer is replaced)
        return True

    def Behind(self) -> bool:
        """Whether the main process is behind with writing what was scanned:
        more than ``kMaxUnwritten`` files stored and not yet written.  The
        workers then get no more files (they stay in the local queue) until it
        catches up; else a run of 100,000 files held ever more of them in
        memory, and every write had more to choose from."""
        return len(self.fAnaMgr.fInfoCache._fDirty) > kMaxUnwritten

    def _PollWorker(self, worker: _CWorker, poll_end: float) -> None:
        """Read what ``worker`` sent; replace it when it is gone, broken or stalled."""
        while worker.fHeld:
            if not self._Handle(worker, worker.fHeld.pop(0)):
                self._LoseWorker(worker, 'it sent something that is not a result')
                return
            if worker not in self.fWorkers:
                return
        if worker.fBroken:   # (its pipe failed while a secondary scan was waited for)
            self._LosePipe(worker, worker.fBroken)
            return
        try:
            while worker in self.fWorkers and worker.fConn.poll(0):
                message = worker.fConn.recv()
                worker.fLastProgress = time.monotonic()
                worker.fResults += 1
                if not self._Handle(worker, message):
                    self._LoseWorker(worker, 'it sent something that is not a result')
                    return
                if time.monotonic() > poll_end:
                    return
        except (EOFError, OSError) as exc:
            self._LosePipe(worker, type(exc).__name__)
            return
        except Exception as exc:  # noqa: BLE001 - an unreadable message: the worker is broken
            self._LoseWorker(worker, f'it sent an unreadable message ({type(exc).__name__})')
            return
        if worker not in self.fWorkers:
            return  # lost while its results were stored (a send to it failed)
        if not worker.fProcess.is_alive():
            self._LoseWorker(worker, f'it exited (status {worker.fProcess.exitcode})')
            return
        stall = self.fStallSeconds if worker.fReady else max(self.fStallSeconds,
                                                             kStartupStallSeconds)
        if (worker.fPending or worker.fDeriving) and \
                time.monotonic() > worker.fLastProgress + stall:
            self._LoseWorker(worker, f'no answer for {stall:g} s')
            return
        self._MaybeRecycle(worker)

    def _MaybeRecycle(self, worker: _CWorker) -> None:
        """Mark ``worker`` retiring once its memory passed the bound; replace it
        once it holds nothing."""
        now = time.monotonic()
        if kWorkerMemoryMB and not worker.fRetiring and \
                worker.fResults >= kMinJobsBeforeRecycle and \
                now >= worker.fMemoryCheckedAt + kMemoryCheckSeconds:
            worker.fMemoryCheckedAt = now
            worker.fRetiring = _ResidentMB(worker.fProcess.pid) > kWorkerMemoryMB
        if worker.fRetiring and not worker.fPending and not worker.fDeriving:
            worker.fProcess.kill()   # (it holds nothing: no need to wait)
            worker.End()
            self.fRecycled += 1
            self._StartInPlaceOf(worker)

    def _LosePipe(self, worker: _CWorker, error: str) -> None:
        proc = worker.fProcess
        proc.join(1.0)
        if proc.exitcode is not None:
            self._LoseWorker(worker, f'it exited (status {proc.exitcode})')
        else:
            self._LoseWorker(worker, f'its pipe closed ({error})')

    def _TakeFromLocalQueue(self, count: int) -> None:
        """Move up to ``count`` queued whole-file primary scans of the local queue
        over to the workers, as the coordinator does when a helper process starts.
        Each queue is walked from its front without copying it: what the walk
        passes over (files being scanned here, up to date, or kept here) is
        bounded, what it looks at is ``kLookedAtPerWalk`` files at most."""
        coord = self.fAnaMgr.fScanCoordinator
        now = time.monotonic()
        if coord is None or now < self._fNextWalk:
            return
        sq = coord._fScanQueue
        primary = self.fAnaMgr.fPrimaryScanName
        cache = self.fAnaMgr.fInfoCache
        active = coord._CScanCoordinator__fActivePrimaryWholeFileScanners
        if len(self._fUpToDate) > kMaxUpToDate:
            self._fUpToDate.clear()
        looked, moved = 0, 0
        for single in reversed(list(sq._fOrderedQueues)):
            if count <= 0 or looked >= kLookedAtPerWalk or single.fScanName != primary \
                    or not len(single.fOrderedDict):
                continue
            taken = []
            for loc, names in single.fOrderedDict.items():  # nothing changes it meanwhile
                if len(taken) >= count or looked >= kLookedAtPerWalk:
                    break
                if (names != ['*'] or loc in self._fUpToDate or loc in active
                        or loc in self._fPending or loc in self._fLocalOnly
                        or loc in self._fWaiting
                        or not coord._CanSendToHelperProcess(loc, '*')):
                    continue
                looked += 1
                if cache.GetScanDoneTime(loc, primary) == loc.GetMTime():
                    self._fUpToDate.add(loc)
                else:
                    taken.append(loc)
            if taken and not self._fLaunched and not self._EnoughToLaunch(taken):
                continue  # (too few yet: they stay here, and are not looked at again)
            for loc in taken:
                sq.RemoveScanTriple((loc, '*', primary), single.fPriority)
                sq._fWholeFilesToCheck.pop(loc, None)
            if taken:
                self.fTakenFromLocal += len(taken)
                self._Send(taken, single.fPriority, False)
                if self.fGoneReason is not None:
                    return
                count -= len(taken)
                moved += len(taken)
        self._fNextWalk = 0.0 if moved else now + kIdleWalkSeconds

    def _Handle(self, worker: _CWorker, message: Any) -> bool:
        """Take in one message; False when it is not a well-formed result."""
        if not isinstance(message, tuple) or not message:
            return False
        if message == ('ready',):
            worker.fReady = True
            return True
        if message[0] == 'done':
            if not IsDoneMessage(message):
                return False
            _tag, url, mtime, infos, incomplete, walk = message
            self._fLostInARow = 0
            loc = worker.fPending.pop(url, None)
            if loc is not None:
                self._Store(loc, self._fPending.pop(loc), float(mtime),
                            _NamingLocation(infos, loc), incomplete, walk)
            return True
        if message[0] == 'derived':
            return self._TakeDerived(worker, message)
        if message[0] == 'problem' and len(message) == 5:
            _tag, url, kind, detail, missing = message
            if not (isinstance(url, str) and isinstance(kind, str) and isinstance(detail, str)):
                return False
            self._fLostInARow = 0
            loc = worker.fPending.pop(url, None)
            if loc is not None:
                del self._fPending[loc]
                if missing:
                    self.fAnaMgr.fInfoCache.ForgetFile(loc)
                singleton.GetSingletons().fCacheMgr.fReadProblems[loc] = (kind, detail)
                self._Emit('scan-queue-locs-removed', [loc])
            return True
        return False

    def _Store(self, loc: Any, priority: int, mtime: float, infos: dict[str, Any],
               incomplete: list[str], walk: tuple[bytes, bytes] | None = None) -> None:
        """A finished scan: store it and queue what a local scan would have queued.
        A file whose time is no longer the one its scopes were built from changed
        while it was scanned: what was read is stored under the older time (so it
        never passes for the new contents) and the file is scanned again.  The
        walk sent with it is kept for the secondary scan, which takes it only
        for a text of the same digest (the file unchanged since)."""
        ana_mgr = self.fAnaMgr
        coord = ana_mgr.fScanCoordinator
        cache = ana_mgr.fInfoCache
        if cache.ReplaceFileInfos(loc, infos, ana_mgr.fPrimaryScanName, mtime):
            # The file's own secondary scan may have run while the worker had it
            # (queued because a file it uses changed): done moments ago, the one
            # queued below would be skipped, and the file left without it.
            coord._fLastScanCompleted.pop(loc, None)
        if walk is not None and cache.WantsWalkedUses(loc):
            cache.fWalkedUses.KeepForDigest(loc, *walk)
        else:
            cache.fWalkedUses.Release(loc)   # (a walk of an older text is of no use)
        if incomplete:
            coord._fIncompleteScansByLoc[loc] = set(incomplete)
        else:
            coord._fIncompleteScansByLoc.pop(loc, None)
        self.fScanned[loc] = len(infos)
        cache.FinishedWithScans(loc, '*', ana_mgr.fPrimaryScanName)
        self._Emit('scan-queue-locs-removed', [loc])
        now = loc.GetMTime()
        if now and now != mtime and self._fRescans.get(loc, 0) < kMaxRescans:
            self._fRescans[loc] = self._fRescans.get(loc, 0) + 1
            self.fRescanned += 1
            coord.AddPairsToPrimaryQueue([(loc, '*')], False, priority)
            return  # its follow-up work is queued after the new scan
        imported = [rec[-1] for rec in cache.GetAllImports([loc])]
        coord._CScanCoordinator__AddImportEquivsToQueue(imported, loc.GetParentDir(), priority)
        secondary = ana_mgr.fAnalysisFactory.GetSecondaryLocations(loc)
        if secondary:
            coord.AddPairsToPrimaryQueue([(s, '*') for s in secondary], True, priority)
        coord.AddPairsToSecondaryQueue([(loc, '*')], True, priority)

    # -- lost and gone ---------------------------------------------------------------

    def _SendTo(self, worker: _CWorker, message: tuple[Any, ...]) -> bool:
        """Send ``message`` to ``worker``; when that fails the worker is lost, for
        the reason its process gives (a pipe breaks when the process has exited)."""
        try:
            worker.fConn.send(message)
            return True
        except (OSError, ValueError) as exc:
            proc = worker.fProcess
            if proc is not None:
                proc.join(kExitWaitSeconds)
            if proc is not None and proc.exitcode is not None:
                self._LoseWorker(worker, f'it exited (status {proc.exitcode})')
            else:
                self._LoseWorker(worker, f'cannot send to it: {exc}')
            return False

    def _LoseWorker(self, worker: _CWorker, reason: str) -> None:
        """End ``worker``, take its unfinished files back into the local queue (where
        they stay: one of them may be what broke it) and start another in its place;
        after ``kMaxLostInARow`` workers lost with no result in between, the pool
        is given up."""
        if worker not in self.fWorkers:
            return
        self._AnnounceNow()  # so that the coordinator knows every file it had
        if worker.fProcess is not None and worker.fProcess.is_alive():
            worker.fProcess.kill()
        worker.End()
        self.fReplaced.append(reason)
        self._DropDerives(worker)
        by_priority: dict[int, list[Any]] = {}
        for loc in worker.fPending.values():
            by_priority.setdefault(self._fPending.pop(loc), []).append(loc)
        self.fHandedBack += len(worker.fPending)
        self._fLocalOnly.update(worker.fPending.values())
        worker.fPending.clear()
        for priority, locs in sorted(by_priority.items(), key=lambda item: item[0]):
            self._BackToLocalQueue(sorted(locs, key=lambda loc: loc.fUrl), priority)
        self._fLostInARow += 1
        if self._fLostInARow >= kMaxLostInARow:
            self._Gone(f'{self._fLostInARow} workers lost in a row, the last because {reason}')
            return
        self._StartInPlaceOf(worker)

    def _StartInPlaceOf(self, worker: _CWorker) -> None:
        index = self.fWorkers.index(worker)
        try:
            self.fWorkers[index] = self._StartWorker(worker.fSlot)
        except OSError as exc:
            del self.fWorkers[index]
            if not self.fWorkers:
                self._Gone(f'no worker could be started: {exc}')

    def _Gone(self, reason: str) -> None:
        """Stop the pool for good and take its unfinished files back."""
        if self.fGoneReason is not None:
            return
        self.fGoneReason = reason
        self._AnnounceNow()  # so that the coordinator knows every file it had
        self._EndProcesses()
        self.fHandedBack += len(self._fPending)
        self._fPending.clear()
        self.fAnaMgr.fHelperProcessProxy = None
        coord = self.fAnaMgr.fScanCoordinator
        if coord is not None:
            coord._UpdateForHelperProcess()
