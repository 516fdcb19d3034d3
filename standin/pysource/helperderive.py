"""Secondary scans in the worker processes: the part of the pool
(``helperproc.CHelperProcessSupport``) that lends its idle workers to the main
process's whole-file secondary scans.

Design note
-----------
The coordinator runs every secondary scan in the main process, after the
primary scans of the files it reads.  With a pool that does the primary scans,
the main process was left alone with them at the end of a run (about a third of
a cold index's work) while the workers had nothing to do.  The coordinator
still runs each of them; the pool does the work beforehand:

- Sending (``_SendDerives``, from the pool's poll, with ``derive``: the scan
  command's pool and the language server's): once no file is out with a
  worker for its primary scan and every file's scopes are written to the
  database (the pool writes those not yet written first, ``kDeriveWriteBatch``
  files a poll), the queued whole-file secondary scans after the first (the
  main process's next) go to the workers, ``kDeriveBacklog`` each, with the
  walk the primary scan kept and the information cache's change serial.
  Primary scans may still be queued: a file not scanned yet is missing alike
  from the database and from the main process's memory, and its scan, when it
  comes, changes the serial of a file that every scope which looked for it has
  among the files it used.
- A worker (``helperworker.CWorkerHost.Derive``) reads what the secondary scan
  looks up from the database, as the main process would find it in memory
  (every scope written, nothing changed since), and derives the file at once
  (``scopescanner.DeriveWholeFile``); a new serial makes it forget what it read
  before.
- Taking (``DerivedFor``, asked by the main process's secondary scanner when it
  starts a file): a result whose files (the file itself and those its scopes
  used) changed since it was sent is thrown away, else stored as the scan
  would have stored it.  A file still out is waited for until the end of the
  slice (else the main process would derive the same file beside the worker),
  and then at the next slice, up to ``kDeriveWaitSeconds``; a file whose worker
  is lost, failed or took longer is derived by the main process.  The
  language server's slice ends at a message that arrives: so does the wait.
- An editor's open document is written like any file (its scopes as scanned
  from the text being edited), and an edit rescanned after a file was sent
  changes the serial of what it rescanned, so its result is thrown away; a
  document with unsaved edits is not sent itself (the coordinator does not
  hand its scans to the pool).
"""
from __future__ import annotations

import time
from typing import Any

from ostrelbase import location

from pysource import scopescanner

kDeriveBacklog = 8  # secondary scans out with each worker at most
kMaxDerivedWaiting = 256  # worker-derived files not yet taken by the main process's scans
kDeriveLookAhead = 64  # queued secondary scans looked at per poll for files to send
kDeriveWriteBatch = 32  # files whose scopes are written per poll before secondary scans are sent
kDeriveWaitSeconds = 5.0  # a file out with a worker longer than this is derived here
kDeriveWaitStep = 0.005  # how often the wait looks whether the slice is interrupted


class CDerivesInWorkers:
    """The pool's secondary scans (see the module note); mixed into the pool,
    whose workers, poll and sending it uses."""

    def _InitDerives(self, derive: bool) -> None:
        # Wanted; and of the files sent, those whose result was taken, found
        # stale, or dropped (the worker failed, was lost or took too long).
        self.fDerive = derive
        self.fDeriveSent = 0
        self.fDeriveTaken = 0
        self.fDeriveStale = 0
        self.fDeriveDropped = 0
        self.fDeriveWaitSeconds = 0.0  # the main process's scans waiting for results
        # location -> (change serial when sent, worker, monotonic time sent), of
        # the files out with one
        self._fDeriving: dict[Any, tuple[int, Any, float]] = {}
        # location -> (change serial when sent, scopes, reference rows): results
        # waiting for the main process's secondary scan of the file
        self._fDerived: dict[Any, tuple[int, list[Any], list[Any]]] = {}

    def _SendDerives(self) -> bool:
        """Send queued whole-file secondary scans to the workers with room for
        them once every file's primary information is written (a worker reads
        what a secondary scan looks up from the database, so it must hold what
        the main process holds); the poll asks only while none of its files is
        out with them for a primary scan.  The first queued file is left to the
        main process, which takes it next.  Returns whether secondary scans may
        be sent soon: the poll comes back quickly while they are queued."""
        coord = self.fAnaMgr.fScanCoordinator
        cache = self.fAnaMgr.fInfoCache
        if coord is None or not self._fConfig.get('db_path') or \
                cache.fDatabaseFailure is not None or cache.fPersistence.IsDatabaseReadOnly():
            return False
        derived = self.fAnaMgr.fDerivedScanName
        sq = coord._fScanQueue
        queues = [single for single in sq._fOrderedQueues if len(single.fOrderedDict)]
        if not any(single.fScanName == derived for single in queues):
            return False
        ready = [w for w in self.fWorkers if w.fReady and not w.fBroken and not w.fRetiring
                 and len(w.fDeriving) < kDeriveBacklog]
        if len(self._fDerived) >= kMaxDerivedWaiting:
            self._DropUnqueued(queues)
        if not ready or len(self._fDerived) >= kMaxDerivedWaiting:
            return True
        persist = cache.fPersistence
        if persist.UnwrittenScopes() and persist.WriteScopes(kDeriveWriteBatch):
            return True   # (the next poll writes more)
        active = coord._CScanCoordinator__fActiveSecondaryWholeFileScanners
        want = cache.fLocCache.WantDerivedInfo
        room = sum(kDeriveBacklog - len(w.fDeriving) for w in ready)
        chosen: list[Any] = []
        looked = 0
        first = True
        for single in sorted(queues, key=lambda q: q.fPriority):
            if single.fScanName != derived:
                continue
            for loc, names in single.fOrderedDict.items():  # nothing changes it meanwhile
                if first:
                    first = False
                    continue   # (the main process's next)
                looked += 1
                if len(chosen) >= room or looked > kDeriveLookAhead:
                    break
                if (names == ['*'] and loc not in self._fDeriving and loc not in self._fDerived
                        and loc not in active and want(loc)
                        and coord._CanSendToHelperProcess(loc, '*')):
                    chosen.append(loc)
            if len(chosen) >= room or looked > kDeriveLookAhead:
                break
        serial = cache.fChangeSerial
        for loc in chosen:
            worker = min(ready, key=lambda w: len(w.fDeriving))
            if len(worker.fDeriving) >= kDeriveBacklog:
                break
            walk = cache.fWalkedUses.Peek(loc)
            if not self._SendTo(worker, ('derive', loc.fUrl, serial, walk)):
                break
            worker.fDeriving[loc.fUrl] = loc
            if not worker.fPending and len(worker.fDeriving) == 1:
                worker.fLastProgress = time.monotonic()
            self._fDeriving[loc] = (serial, worker, time.monotonic())
            self.fDeriveSent += 1
        return True

    def _DropUnqueued(self, queues: list[Any]) -> None:
        """Forget the results of files whose secondary scan left the queue
        without running (the coordinator skips one done moments ago, drops
        those of a file found up to date): none would ever be taken, and
        enough of them would stop the sending."""
        derived = [q.fOrderedDict for q in queues if q.fScanName == self.fAnaMgr.fDerivedScanName]
        for loc in [loc for loc in self._fDerived
                    if all(queued.get(loc) is None for queued in derived)]:
            del self._fDerived[loc]
            self.fDeriveDropped += 1

    def _TakeDerived(self, worker: Any, message: Any) -> bool:
        """A worker's ``('derived', url, scopes, refs)``; scopes None: it could not
        derive the file (the main process does).  False when malformed."""
        if len(message) != 4 or not isinstance(message[1], str):
            return False
        _tag, url, scopes, refs = message
        if scopes is not None and not (isinstance(scopes, list) and isinstance(refs, list)
                                       and all(isinstance(s, tuple) and len(s) == 3
                                               for s in scopes)):
            return False
        self._fLostInARow = 0
        loc = worker.fDeriving.pop(url, None)
        job = self._fDeriving.pop(loc, None) if loc is not None else None
        if job is None:
            return True   # (dropped meanwhile: the main process did it)
        if scopes is None:
            self.fDeriveDropped += 1
            return True
        make = location.CreateFromName
        self._fDerived[loc] = (job[0], [(name, secondary, [make(u) for u in deps])
                                        for name, secondary, deps in scopes], refs)
        return True

    def _DropDerives(self, worker: Any) -> None:
        for loc in worker.fDeriving.values():
            if self._fDeriving.pop(loc, None) is not None:
                self.fDeriveDropped += 1
        worker.fDeriving.clear()

    def DerivedFor(self, loc: Any, end_time: float) -> Any:
        """For the main process's whole-file secondary scan of ``loc``: (scopes,
        reference rows) as a worker derived them, when no file they used (nor
        ``loc``) changed since the file was sent; ``scopescanner.kDerivedElsewhere``
        when a worker is still at it at ``end_time`` (time.time()); else None
        (the scan derives the file itself).  A result is waited for: the main
        process would otherwise do the same work beside the worker.  The wait
        ends as the slice does when the slice is interrupted (a message
        arrived at the language server: ``scopescanner.Interrupted``), looked
        at every ``kDeriveWaitStep`` s."""
        job = self._fDeriving.get(loc)
        if job is not None:
            worker = job[1]
            started = time.monotonic()
            while loc in self._fDeriving and not worker.fBroken:
                remaining = end_time - time.time()
                if time.monotonic() > job[2] + kDeriveWaitSeconds:
                    worker.fDeriving.pop(loc.fUrl, None)   # (its result, if any, is ignored)
                    break
                if remaining <= 0 or scopescanner.Interrupted():
                    self.fDeriveWaitSeconds += time.monotonic() - started
                    return scopescanner.kDerivedElsewhere
                self._ReadWhileWaiting(worker, min(remaining, kDeriveWaitStep))
            self.fDeriveWaitSeconds += time.monotonic() - started
            if self._fDeriving.pop(loc, None) is not None:
                self.fDeriveDropped += 1   # (its worker broke, or took too long)
        done = self._fDerived.pop(loc, None)
        if done is None:
            return None
        serial, scopes, refs = done
        cache = self.fAnaMgr.fInfoCache
        used = {loc}
        for _name, _secondary, deps in scopes:
            used.update(deps)
        if cache.ChangedSince(used, serial):
            self.fDeriveStale += 1
            return None
        self.fDeriveTaken += 1
        return scopes, refs

    def _ReadWhileWaiting(self, worker: Any, timeout: float) -> None:
        """Read one message of ``worker`` (waiting up to ``timeout`` s): a secondary
        scan's result is taken in at once; anything else is held for the next
        poll, which alone stores scans and queues work."""
        try:
            if not worker.fConn.poll(timeout):
                return
            message = worker.fConn.recv()
        except Exception as exc:  # noqa: BLE001 - the poll finds out why, and replaces it
            worker.fBroken = type(exc).__name__
            return
        worker.fLastProgress = time.monotonic()
        if not (isinstance(message, tuple) and message and message[0] == 'derived'
                and self._TakeDerived(worker, message)):
            worker.fHeld.append(message)
