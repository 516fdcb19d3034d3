"""A file's outline: its classes, functions and methods, nested as in the source."""
from __future__ import annotations

from dataclasses import dataclass, field
from typing import Any

from pysource import symbolinfo

from .positions import NameLine
from .scopes import Current, Defs, Parsed, ParsedDefs, SourceLines

kDefWords = {symbolinfo.kClassPrefix: 'class', symbolinfo.kFunctionPrefix: 'function',
             symbolinfo.kUnboundMethodPrefix: 'method', symbolinfo.kMethodPrefix: 'method'}


@dataclass
class CSymbol:
    name: str
    kind: str          # 'class', 'function' or 'method'
    scope: str         # dotted scope name
    first_line: int    # 0-based, inclusive
    last_line: int
    column: int = 0    # of the name on its name line (code points)
    line_text: str | None = None   # that line, where it was read for the column
    name_line: int = -1   # the def / class line (after decorators); -1: first_line

    @property
    def definition_line(self) -> int:
        return self.first_line if self.name_line < 0 else self.name_line
    children: list[CSymbol] = field(default_factory=list)


def MakeSymbol(lines: list[str], scope: str, d: symbolinfo.CDefInfo) -> CSymbol:
    name = symbolinfo.LeafScopeName(scope).split('#')[0]
    line, column = NameLine(lines, d.lineno - 1, d.end_lineno - 1, name)
    return CSymbol(name, kDefWords.get(d.prefix, 'function'), scope, d.lineno - 1,
                   d.end_lineno - 1, column, name_line=line)


def DocumentSymbols(app: Any, loc: Any) -> list[CSymbol]:
    """Classes, functions and methods of the file (the editor's buffer when
    open), nested as in the source, every one of them: from its scopes when
    the file is scanned as it is now (``Current``: its scans recorded every
    class and def of this text), else from its parse (shared with its scans),
    not from what has been scanned so far."""
    if Current(app, loc, symbolinfo.kModuleScope):
        defs, lines = Defs(app, loc), SourceLines(app, loc)
    else:
        parsed = Parsed(app, loc)
        if parsed is None:
            return []
        defs, lines = ParsedDefs(parsed), parsed.text.splitlines()
    by_scope: dict[str, CSymbol] = {}
    top: list[CSymbol] = []
    for scope, d in defs:
        sym = MakeSymbol(lines, scope, d)
        by_scope[scope] = sym
        parent = by_scope.get(symbolinfo.ParentScopeName(scope))
        (parent.children if parent is not None else top).append(sym)
    return top
