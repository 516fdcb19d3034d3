"""What answers made from the last few files or texts, kept while what it was
made from is the same.

An answer reads the same few files again and again (its own, those of the
definitions it names), and splitting a text, unpacking a file's definitions or
parsing a header costs more than the rest of a typical answer.  A ``CRecent``
keeps the values of the last ``most`` keys, each with what it was made from;
``Get`` gives one back only while ``same(kept, now)`` holds (by default: the
very same object), so an edit, a rescan or a file changed on disk is seen at
once.  Kept values are shared between callers: not to be changed.
"""
from __future__ import annotations

import operator
from collections.abc import Callable, Hashable
from typing import Any


class CRecent:
    def __init__(self, most: int, same: Callable[[Any, Any], bool] = operator.is_) -> None:
        self._fMost = most
        self._fSame = same
        self._fKept: dict[Hashable, tuple[Any, Any]] = {}

    def Get(self, key: Hashable, source: Any) -> Any:
        """The value kept for ``key`` if it was made from ``source``, else None."""
        kept = self._fKept.get(key)
        return kept[1] if kept is not None and self._fSame(kept[0], source) else None

    def Put(self, key: Hashable, source: Any, value: Any) -> Any:
        """Keep ``value``, made from ``source``, for ``key`` (the oldest key
        goes when there are too many); returns ``value``."""
        kept = self._fKept
        kept.pop(key, None)
        kept[key] = (source, value)
        if len(kept) > self._fMost:
            del kept[next(iter(kept))]
        return value
