"""The one scheduler of the server's background work, on the one asyncio loop.

Everything runs on one thread: pygls reads, handles and answers messages as
asyncio callbacks, and the background work runs in callbacks of its own, one
step per callback, chosen here:

- ``Event.HOST``: the host main loop (``guiutils.ostrelgtk``) may have a source
  ready; a step is one host iteration, at most one coordinator slice (50 ms in
  an optimised run), which a message that arrives ends at its next unit of work
  (``scopescanner.Interruptible``);
- ``Event.LISTING``: the project's listing goes on; ``Event.INDEX``: the
  workspace-symbol index has files to index; ``Event.CHECK``: an open
  document's syntax is checked (``diagnostics``).  Each step of theirs works until a
  deadline ``kStepSeconds`` away and says whether more is wanted.

Whatever adds work says so with ``handle_event``; ``_next`` is the one place
that decides what runs next.  While a message is being read or answered
(``Received`` until ``Answered``) or input has arrived unread, no step runs: a
request's way from the input to its answer takes a few loop turns, and a step
in each would add to its latency.  But not for good: after ``kHeldTurns`` turns
in a row one step runs, or a steady stream of requests would leave the
background behind.  Otherwise the ready kinds take turns (a listing or index
step between host iterations, not after the whole queue); with none ready the
scheduler sleeps until the host's next timeout is due, and with no timeout at
all until an event comes.  So a message that arrives is handled after the
current step: at most the rest of one slice.

``Settle`` lets a request wait, for as many turns at most, until the input
that has arrived is read: a ``$/cancelRequest`` that came meanwhile, even
during a slice, then cancels it before it is answered.
"""
from __future__ import annotations

import asyncio
import enum
import time
from collections.abc import Callable

from guiutils import ostrelgtk

from pysource import scopescanner

kHeldTurns = 50       # loop turns anything waits at most for messages in hand
kStepSeconds = 0.01   # a listing or index step's work


class Event(enum.Enum):
    HOST = 'host'          # the host loop may have a source ready or a new timeout
    LISTING = 'listing'    # the project's listing has (more) to do
    INDEX = 'index'        # the symbol index has files to index
    CHECK = 'check'        # open documents' syntax to check (``diagnostics``)


class CScheduler:
    """See the module note.  ``arrived()``: whether input is waiting unread."""

    def __init__(self, arrived: Callable[[], bool]) -> None:
        self._fArrived = arrived
        self._fSteps: dict[Event, Callable[[float], bool]] = {}
        self._fWanted: set[Event] = set()
        self._fLast: Event | None = None   # the kind that ran last (turns are taken)
        self._fHandle: asyncio.Handle | None = None
        self._fDue: float | None = None   # when the arranged run is due (loop time)
        self._fHeld = 0
        self._fAnswering = 0   # messages read and not yet answered
        self._fStopped = False

    def Add(self, event: Event, step: Callable[[float], bool]) -> None:
        """``step(deadline)`` runs for ``event`` (a ``time.perf_counter()`` end);
        it returns whether it wants to run again."""
        self._fSteps[event] = step

    # -- what comes in -----------------------------------------------------------

    def handle_event(self, event: Event) -> None:
        """Work of kind ``event`` was added: arrange the next run."""
        if self._fStopped:
            return
        if event is not Event.HOST:  # the host loop says itself whether it has work
            self._fWanted.add(event)
        self._Arrange()

    def Received(self) -> None:
        """A message is being handled (until ``Answered``)."""
        self._fAnswering += 1

    def Answered(self) -> None:
        """A message is handled; its answer goes out in the next loop turn, and
        it counts as in hand until then."""
        loop = asyncio.get_event_loop()
        loop.call_soon(loop.call_soon, self._Done)

    def _Done(self) -> None:
        self._fAnswering -= 1

    def Busy(self) -> bool:
        return self._fAnswering > 0 or self._fArrived()

    async def Settle(self) -> None:
        """Let the input that has arrived be read first (see the module note)."""
        for _ in range(kHeldTurns):
            if not self._fArrived():
                return
            await asyncio.sleep(0)

    def Stop(self) -> None:
        self._fStopped = True
        self._fWanted.clear()
        if self._fHandle is not None:
            self._fHandle.cancel()
        self._fHandle = self._fDue = None

    # -- what runs next ----------------------------------------------------------

    def _Ready(self) -> list[Event]:
        ready = [Event.HOST] if ostrelgtk.pending() else []
        return ready + [e for e in (Event.LISTING, Event.INDEX, Event.CHECK)
                        if e in self._fWanted]

    def _next(self) -> tuple[Event | None, float | None]:
        """(the kind to run next, in how many seconds); (None, None): nothing to
        do until an event comes.  The ready kinds take turns after the last."""
        ready = self._Ready()
        if ready:
            order = list(Event)
            last = order.index(self._fLast) if self._fLast in order else -1
            return min(ready, key=lambda e: (order.index(e) - last - 1) % len(order)), 0.0
        due_ms = ostrelgtk.next_due_ms()
        if due_ms is None:
            return None, None
        return Event.HOST, max(0.0, (due_ms - ostrelgtk.GetMainLoop().now_ms()) / 1000.0)

    def _Arrange(self) -> None:
        """One run arranged at a time: the earliest one due."""
        _event, delay = self._next()
        if delay is None:
            return
        loop = asyncio.get_event_loop()
        due = loop.time() + delay
        if self._fHandle is not None:
            if self._fDue is not None and self._fDue <= due:
                return
            self._fHandle.cancel()
        self._fDue = due
        self._fHandle = (loop.call_soon(self._Run) if delay == 0.0
                         else loop.call_later(delay, self._Run))

    def _Run(self) -> None:
        self._fHandle = self._fDue = None
        if self._fStopped:
            return
        if self._fHeld < kHeldTurns and self.Busy():
            self._fHeld += 1   # out of a message's way, for a turn
            loop = asyncio.get_event_loop()
            self._fDue, self._fHandle = loop.time(), loop.call_soon(self._Run)
            return
        self._fHeld = 0
        event, delay = self._next()
        if event is not None and delay == 0.0:
            self._fLast = event
            if event is Event.HOST:
                # a message that arrives ends the slice at its next unit of work
                with scopescanner.Interruptible(self._fArrived):
                    ostrelgtk.iteration(False)
            elif not self._fSteps[event](time.perf_counter() + kStepSeconds):
                self._fWanted.discard(event)
        if not self._fStopped:
            self._Arrange()
