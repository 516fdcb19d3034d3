"""Answers remembered: a request asked again about the same document version
and position, while nothing it could depend on has changed, is answered with
what was sent last time, converted already.

What an answer depends on is summed up by a *stamp* (``CEngineServer.Stamp``):
the workspace's count of editor and disk events (a document opened, changed,
saved or closed, a file created, changed or deleted, a workspace folder added
or removed) and the information cache's counts of scans finished, of scans
asked for because information changed ("needs-scan-added") and of whole-file
or scope changes (``fChangeSerial``).  Any of them moving empties the cache, so
an answer is never older than the last edit, rescan or file change; while the
project is being scanned it moves with every slice and little is remembered,
once it is scanned it stays put and every answer asked again is a lookup.

An answer whose making changed something (an immediate scan that stored what
it found) is made again the next time, against what it scanned: it is kept
under the stamp it was asked at, which no longer holds.

An answer is kept as the JSON text of its result (``CAnswerText``, made by
the cache's ``encode`` once, when the answer is made, unless it was made as
that text), which the protocol
writes as it is: one asked again costs a lookup and a write, without the
protocol's types being converted to JSON again.
"""
from __future__ import annotations

from collections.abc import Callable, Hashable
from typing import Any

kMaxAnswers = 512   # remembered at once (emptied when full: one stamp's answers)


class CAnswerText:
    """An answer's result as the JSON text sent for it."""

    __slots__ = ('fText',)

    def __init__(self, text: str) -> None:
        self.fText = text


class CAnswerCache:
    """``stamp()``: what the answers depend on, as one comparable value;
    ``encode(answer)``: the JSON text of an answer (None: answers are kept as
    they are made)."""

    def __init__(self, stamp: Callable[[], Hashable],
                 encode: Callable[[Any], str] | None = None) -> None:
        self._fStamp = stamp
        self._fEncode = encode
        self._fAt: Hashable = None
        self._fAnswers: dict[Hashable, Any] = {}

    def Answer(self, key: Hashable, make: Callable[[], Any]) -> Any:
        """The answer remembered for ``key`` under the current stamp, else
        ``make()`` (remembered under that stamp)."""
        stamp = self._fStamp()
        if stamp != self._fAt:
            self._fAnswers.clear()
            self._fAt = stamp
        elif key in self._fAnswers:
            return self._fAnswers[key]
        answer = make()
        if self._fEncode is not None and not isinstance(answer, CAnswerText):
            answer = CAnswerText(self._fEncode(answer))
        if len(self._fAnswers) >= kMaxAnswers:
            self._fAnswers.clear()
        self._fAnswers[key] = answer
        return answer
