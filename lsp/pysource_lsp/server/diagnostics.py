"""Open documents' syntax errors, imports not found and undefined names,
published as diagnostics.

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

Once parsed, its scopes are checked a few per step (``fChecker``, the
answering layer's ``diagnostics.CCheck``): a module found neither in the
project's folders nor in the standard library is a warning on the module's name
(an import guarded by a ``try`` that catches ``ImportError`` is the file's own
business and is not reported), and so is a name read where nothing defines it
(not looked for in a text with syntax errors).  The last problems found for
each open document's text are kept (``Problems``): a pull of its diagnostics
with that text answers with them, another text is checked there and then.
"""
from __future__ import annotations

import ast
import asyncio
import time
from collections.abc import Callable
from typing import Any

from pysource import tolerantparse

from ..answers import diagnostics
from .scheduler import CScheduler, Event

# after a change, until its document is checked: longer than a change takes to
# follow another within one edit (a paste, an undo), shorter than a pause in typing
kSettleSeconds = 0.05

# publish(uri, version, text, problems)
Publish = Callable[[str, int | None, str, list[Any]], None]


# parsed(uri, text): the parse of ``text`` the document's scans or outline made
# already, or None
Parsed = Callable[[str, str], tolerantparse.CParsedSource | None]


# check(uri, tree, text, parsed as it is): the problems of a document's parse,
# found a step at a time; None when they cannot be looked for (closed)
Checker = Callable[[str, ast.Module, str, bool], 'diagnostics.CCheck | None']

Problem = tolerantparse.CSyntaxProblem | diagnostics.CProblem


class _CCheck:
    __slots__ = ('check', 'errors', 'parse', 'text', 'tree', 'version')

    def __init__(self, text: str, version: int | None, tree: ast.AST | None = None) -> None:
        self.text = text
        self.version = version
        self.errors: list[Problem] = []
        self.parse: tolerantparse.CPieceParse | None = None
        self.tree = tree      # once parsed
        self.check: diagnostics.CCheck | None = None   # once parsed

    def Step(self, checker: Checker | None, uri: str) -> bool:
        """A unit of the check (the first empties a large text's long brackets;
        a piece of the parse; a few scopes' imports and names); whether it is
        done."""
        if self.tree is None:
            if self.parse is None:
                text = self.text
                if len(text) > tolerantparse.MaxFileChars():
                    text = tolerantparse.CollapseLargeBrackets(text)[0]
                self.parse = tolerantparse.CPieceParse(text, self.errors)
                return False
            if not self.parse.Step():
                return False
            self.tree = self.parse.fResult[0] if self.parse.fResult else ast.Module([], [])
        if checker is None:
            return True
        if self.check is None:
            self.check = checker(uri, self.tree, self.text, not self.errors)
            return self.check is None
        if not self.check.Step():
            return False
        self.errors.extend(self.check.fProblems)
        return True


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
        self.fChecker: Checker | None = None   # only the syntax checked without it
        self._fLast: dict[str, tuple[str, list[Problem]]] = {}   # uri: text, problems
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
        self._fLast.pop(uri, None)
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
        parsed = self.fParsed(uri, text)
        clean = parsed is not None and not parsed.patched_lines and not parsed.parse_failed
        # (parsed as it is: no syntax errors, only the imports to look up)
        check = _CCheck(text, version, parsed.tree if clean else None)
        if clean and self.fChecker is None:
            self._Done(uri, check)
            return
        self._fChecks[uri] = check
        self.fScheduler.handle_event(Event.CHECK)

    def Step(self, deadline: float) -> bool:
        """Go on with the oldest check until ``deadline`` (``time.perf_counter()``);
        publish it when done.  Whether checks are left."""
        if not self._fChecks:
            return False
        uri, check = next(iter(self._fChecks.items()))
        while not check.Step(self.fChecker, uri):
            if time.perf_counter() >= deadline:
                return True
        del self._fChecks[uri]
        self._Done(uri, check)
        return bool(self._fChecks)

    def Problems(self, uri: str, text: str) -> list[Problem]:
        """The problems of ``uri``'s ``text``: those its last check found, else
        found now, at once."""
        last = self._fLast.get(uri)
        if last is not None and last[0] == text:
            return list(last[1])
        parsed = self.fParsed(uri, text)
        clean = parsed is not None and not parsed.patched_lines and not parsed.parse_failed
        check = _CCheck(text, None, parsed.tree if clean else None)
        while not check.Step(self.fChecker, uri):
            pass
        return list(check.errors)

    def _Done(self, uri: str, check: _CCheck) -> None:
        self._fLast[uri] = (check.text, list(check.errors))
        if check.errors or uri in self._fShown:
            (self._fShown.add if check.errors else self._fShown.discard)(uri)
            self.fPublish(uri, check.version, check.text, check.errors)
