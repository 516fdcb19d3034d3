"""Ranges of a file's text from its parse (shared with its scans): what an
editor folds, and the nested spans a selection grows through.  Lines are
0-based, columns count code points."""
from __future__ import annotations

import ast
from typing import Any

from .scopes import Parsed

Span = tuple[int, int, int, int]   # line, column, end line, end column


def _Columns(lines: list[str]) -> Any:
    def col(line: int, byte_col: int) -> int:
        text = lines[line] if 0 <= line < len(lines) else ''
        if text.isascii():
            return byte_col
        return len(text.encode('utf-8', 'surrogateescape')[:byte_col].decode('utf-8', 'replace'))
    return col


def FoldingRanges(app: Any, loc: Any) -> list[tuple[int, int, str]]:
    """(first line, last line, kind) of every statement over several lines
    (a def or class from its own line, not its decorators') and of every run
    of import lines ('imports'); kind '' otherwise."""
    parsed = Parsed(app, loc)
    if parsed is None or parsed.parse_failed:
        return []
    found: set[tuple[int, int, str]] = set()
    imports: list[tuple[int, int]] = []
    for node in ast.walk(parsed.tree):
        if not isinstance(node, ast.stmt):
            continue
        first, last = node.lineno - 1, node.end_lineno - 1
        if isinstance(node, (ast.Import, ast.ImportFrom)):
            imports.append((first, last))
        elif last > first:
            found.add((first, last, ''))
    imports.sort()
    run: list[int] | None = None
    for first, last in imports:
        if run is not None and first <= run[1] + 1:
            run[1] = max(run[1], last)
            continue
        if run is not None and run[1] > run[0]:
            found.add((run[0], run[1], 'imports'))
        run = [first, last]
    if run is not None and run[1] > run[0]:
        found.add((run[0], run[1], 'imports'))
    return sorted(found)


def SelectionSpans(app: Any, loc: Any, line: int, col: int) -> list[Span]:
    """The spans holding (line, col), innermost first: the word there, then
    each enclosing node of the parse (expressions, statements, blocks), the
    whole file last; each strictly larger than the one before."""
    parsed = Parsed(app, loc)
    if parsed is None:
        return []
    lines = parsed.text.split('\n')
    to_col = _Columns(lines)
    spans: list[Span] = []
    for node in ast.walk(parsed.tree):
        if not hasattr(node, 'end_lineno') or node.end_lineno is None:
            continue
        span = (node.lineno - 1, to_col(node.lineno - 1, node.col_offset),
                node.end_lineno - 1, to_col(node.end_lineno - 1, node.end_col_offset))
        if span[:2] <= (line, col) <= span[2:]:
            spans.append(span)
    text = lines[line] if 0 <= line < len(lines) else ''
    start = end = min(col, len(text))
    while start > 0 and (text[start - 1].isalnum() or text[start - 1] == '_'):
        start -= 1
    while end < len(text) and (text[end].isalnum() or text[end] == '_'):
        end += 1
    if end > start:
        spans.append((line, start, line, end))
    last = len(lines) - 1
    spans.append((0, 0, last, len(lines[last]) if lines else 0))
    # innermost first: the latest start, then the earliest end
    spans.sort(key=lambda s: (-s[0], -s[1], s[2], s[3]))
    nested: list[Span] = []
    for span in spans:
        if not nested or (span[:2] <= nested[-1][:2] and span[2:] >= nested[-1][2:]
                          and span != nested[-1]):
            nested.append(span)
    return nested
