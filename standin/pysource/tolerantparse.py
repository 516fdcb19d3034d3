"""Parse trees shared by the scanners of a file.

``CParseTreeCache`` keeps the newest few parses (``kMaxParseTrees``, of at most
``kMaxParseTreeChars`` of text); the information cache holds one and releases a
file's parse after its secondary scan (``FinishedWithScans``) or on ``Trim``.
"""
from __future__ import annotations

import collections
from collections.abc import Callable
from typing import Any, NamedTuple

kMaxParseTrees = 4
# ... and of at most this much source text, the newest apart: a tree takes tens
# of times its text (16 trees kept took 36 MB on the standard library).
kMaxParseTreeChars = 256 * 1024


class CParsedSource(NamedTuple):
    """A parse shared by the scanners of one file."""

    text: str
    mtime: float
    tree: Any
    patched_lines: frozenset[int]
    parse_failed: bool


class CParseTreeCache:
    """The newest parses by location, least recently used first out."""

    def __init__(self) -> None:
        self._fTrees: collections.OrderedDict[Any, CParsedSource] = collections.OrderedDict()

    def Cached(self, loc: Any, text: str) -> CParsedSource | None:
        """The cached parse of ``text`` for ``loc``, or None."""
        cached = self._fTrees.get(loc)
        if cached is None or cached.text != text:
            return None
        self._fTrees.move_to_end(loc)
        return cached

    def Get(self, loc: Any, text: str, mtime: float,
            parse_fn: Callable[[str], tuple[Any, Any, bool]]) -> CParsedSource:
        """The shared parse of ``text``; ``parse_fn(text)`` -> (tree, patched, failed)
        runs only when no parse of the same text is cached."""
        cached = self.Cached(loc, text)
        if cached is not None:
            return cached
        tree, patched, failed = parse_fn(text)
        parsed = CParsedSource(text, mtime, tree, frozenset(patched), failed)
        self._fTrees[loc] = parsed
        self.Trim()
        return parsed

    def Release(self, loc: Any) -> None:
        self._fTrees.pop(loc, None)

    def Clear(self) -> None:
        self._fTrees.clear()

    def Trim(self) -> None:
        trees = self._fTrees
        while len(trees) > kMaxParseTrees or (
                len(trees) > 1 and sum(len(p.text) for p in trees.values()) > kMaxParseTreeChars):
            trees.popitem(last=False)
