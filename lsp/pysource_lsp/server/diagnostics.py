"""Open documents' syntax errors, published as diagnostics.

A document is checked when it is opened, and ``kSettleSeconds`` after the last
of a run of changes (typing does not start a parse per key); the check is the
scheduler's (``Event.CHECK``), a piece of the parse per step
(``tolerantparse.CPieceParse``: a text that parses is parsed a piece at a time,
one with errors one repair at a time), so a message that arrives is handled
after the current piece; a text its scans or its outline parsed already
without errors is not parsed again.  Its errors are published for the
document's version checked; a document whose errors are gone gets an empty
list, and a closed one too.  A text over the size limit is checked as its scans parse it (long
bracketed spans emptied first).
"""
from __future__ import annotations

import asyncio
import time
from collections.abc import Callable

from pysource import tolerantparse

from .scheduler import CScheduler, Event

kSettleSeconds = 0.3   # after a change, until its document is checked

# publish(uri, version, text, problems)
Publish = Callable[[str, int | None, str, list[tolerantparse.CSyntaxProblem]], None]


# parsed(uri, text): the parse of ``text`` the document's scans or outline made
# already, or None
Parsed = Callable[[str, str], tolerantparse.CParsedSource | None]


class _CCheck:
    __slots__ = ('errors', 'parse', 'text', 'version')

    def __init__(self, text: str, version: int | None) -> None:
        self.text = text
        self.version = version
        self.errors: list[tolerantparse.CSyntaxProblem] = []
        self.parse: tolerantparse.CPieceParse | None = None

    def Step(self) -> bool:
        """A unit of the check (the first empties a large text's long brackets);
        whether it is done."""
        if self.parse is None:
            text = self.text
            if len(text) > tolerantparse.MaxFileChars():
                text = tolerantparse.CollapseLargeBrackets(text)[0]
            self.parse = tolerantparse.CPieceParse(text, self.errors)
            return False
        return self.parse.Step()


class CDiagnostics:
    """The open documents' checks: due ones, running ones, and which documents
    have errors published."""

    def __init__(self, scheduler: CScheduler, publish: Publish, parsed: Parsed) -> None:
        self.fScheduler = scheduler
        self.fPublish = publish
        self.fParsed = parsed
        self._fTimers: dict[str, asyncio.TimerHandle] = {}
        self._fChecks: dict[str, _CCheck] = {}
        self._fShown: set[str] = set()   # documents with errors published
        self._fStopped = False
        scheduler.Add(Event.CHECK, self.Step)

    def Changed(self, uri: str, text: str, version: int | None, settle: bool = True) -> None:
        """``uri``'s text is ``text`` now: checked once it has settled (at once
        without ``settle``); a check of an older text is dropped."""
        if self._fStopped:
            return
        self._Cancel(uri)
        if settle:
            self._fTimers[uri] = asyncio.get_running_loop().call_later(
                kSettleSeconds, self._Due, uri, text, version)
        else:
            self._Due(uri, text, version)

    def Closed(self, uri: str) -> None:
        self._Cancel(uri)
        if uri in self._fShown:
            self._fShown.discard(uri)
            self.fPublish(uri, None, '', [])

    def Stop(self) -> None:
        self._fStopped = True
        for uri in list(self._fTimers):
            self._Cancel(uri)

    def _Cancel(self, uri: str) -> None:
        timer = self._fTimers.pop(uri, None)
        if timer is not None:
            timer.cancel()
        self._fChecks.pop(uri, None)

    def _Due(self, uri: str, text: str, version: int | None) -> None:
        self._fTimers.pop(uri, None)
        if self._fStopped:
            return
        check = _CCheck(text, version)
        parsed = self.fParsed(uri, text)
        if parsed is not None and not parsed.patched_lines and not parsed.parse_failed:
            self._Done(uri, check)  # parsed as it is: no errors
            return
        self._fChecks[uri] = check
        self.fScheduler.handle_event(Event.CHECK)

    def Step(self, deadline: float) -> bool:
        """Go on with the oldest check until ``deadline`` (``time.perf_counter()``);
        publish it when done.  Whether checks are left."""
        if not self._fChecks:
            return False
        uri, check = next(iter(self._fChecks.items()))
        while not check.Step():
            if time.perf_counter() >= deadline:
                return True
        del self._fChecks[uri]
        self._Done(uri, check)
        return bool(self._fChecks)

    def _Done(self, uri: str, check: _CCheck) -> None:
        if check.errors or uri in self._fShown:
            (self._fShown.add if check.errors else self._fShown.discard)(uri)
            self.fPublish(uri, check.version, check.text, check.errors)
