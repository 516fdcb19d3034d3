"""Positions in a file's text: where a definition's name stands, and the dotted
name under a position.  Lines are 0-based, columns count code points."""
from __future__ import annotations

import re

from .recent import CRecent

kDecoratorLines = 16     # lines looked through for a definition's name line
_kDefName = re.compile(r'\b(?:def|class)\s+(\w+)')
_kWordBefore = re.compile(r'[A-Za-z_][\w.]*$')
_kWordAfter = re.compile(r'^\w*')
kRecentTexts = 4
_gLines = CRecent(kRecentTexts)   # (by the text's id, kept only while it is that text)


def Lines(text: str) -> list[str]:
    """``text.splitlines()``, kept for the last texts asked about (the very same
    string: an open document's text is one object until it changes, and every
    request about it split all of it, 0.1 ms for a file of 1,500 lines).  Shared
    between callers: not to be changed."""
    lines = _gLines.Get(id(text), text)
    return lines if lines is not None else _gLines.Put(id(text), text, text.splitlines())


def WordBefore(src: str, col: int) -> str:
    """The dotted name that ends at ``col`` of the line ``src`` ('' : none)."""
    before = _kWordBefore.search(src[:max(0, min(col, len(src)))])
    return before.group(0) if before else ''

def NameColumn(lines: list[str] | dict[int, str], line: int, name: str) -> int:
    """Where ``name`` stands on its definition line (after ``def`` / ``class``)."""
    text = lines.get(line) if isinstance(lines, dict) else \
        lines[line] if 0 <= line < len(lines) else None
    if not text or not name:
        return 0
    m = _kDefName.search(text)
    if m and m.group(1) == name:
        return m.start(1)
    start = 0
    while (at := text.find(name, start)) >= 0:  # the name as a whole word
        end = at + len(name)
        if (at == 0 or not _IsWordChar(text[at - 1])) and \
                (end == len(text) or not _IsWordChar(text[end])):
            return at
        start = at + 1
    return 0


def _IsWordChar(ch: str) -> bool:
    return ch.isalnum() or ch == '_'


def NameLine(lines: list[str] | dict[int, str], first: int, last: int,
             name: str) -> tuple[int, int]:
    """(line, column) of ``name`` after ``def`` / ``class`` in a definition that
    spans ``first`` to ``last`` (its decorators come first)."""
    for n in range(first, min(last, first + kDecoratorLines) + 1):
        text = lines.get(n) if isinstance(lines, dict) else \
            lines[n] if 0 <= n < len(lines) else None
        m = _kDefName.search(text) if text else None
        if m and m.group(1) == name:
            return n, m.start(1)
    return first, NameColumn(lines, first, name)


def Expression(text: str, line: int, col: int) -> tuple[str, int] | None:
    """The dotted name under (line, col) up to the end of its word, and its start."""
    lines = Lines(text)
    if not 0 <= line < len(lines):
        return None
    src = lines[line]
    col = max(0, min(col, len(src)))
    before = _kWordBefore.search(src[:col])
    after = _kWordAfter.match(src[col:])
    start = before.start() if before else col
    expr = src[start:col] + (after.group(0) if after else '')
    return (expr.strip('.'), start) if expr.strip('.') else None

