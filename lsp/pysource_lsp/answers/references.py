"""References and renames, from the reverse index the scans keep
(``refscan``'s rows, stored with each file's information): nothing is analysed
again to answer.

A target is what a use refers to: ``<url>#<scope>`` for a class or def,
``<url>`` for a module.  The symbol at a position is the definition whose name
is there, else the recorded use there (when the text still has it), else what
the name under the position resolves to now (``resolve.Resolved``).
"""
from __future__ import annotations

import keyword
import re
from dataclasses import dataclass
from typing import Any, NamedTuple

from ostrelbase import location

from pysource import refscan, symbolinfo

from .outline import MakeSymbol
from .positions import Expression, Lines
from .resolve import Resolved
from .scopes import Cache, KnownDef, Parsed, ParsedDefs, SourceLines


class CRef(NamedTuple):   # (a tuple: tens of thousands are made for one answer)
    loc: Any
    line: int        # 0-based
    column: int      # code points
    length: int      # code points
    scope: str = ''  # the scope the use is in
    call: bool = False
    declaration: bool = False


@dataclass(frozen=True)
class CTarget:
    target: str      # '<url>#<scope>' or a module's '<url>'
    name: str        # as the definition spells it
    line: int = 0    # of the name at the position asked about
    column: int = 0
    length: int = 0


class CRefusal(Exception):
    """Why a rename is not made; ``str()`` is one line for the user."""


def Split(target: str) -> tuple[Any, str]:
    """(file, scope) of a target (a module's scope: '')."""
    url, _mark, scope = target.partition('#')
    return location.CreateFromName(url), scope


def LeafName(target: str) -> str:
    """The name a target is defined by (a module's: its file's or package's)."""
    url, _mark, scope = target.partition('#')
    if scope:
        return symbolinfo.LeafScopeName(scope).partition(symbolinfo.kRedefinitionMark)[0]
    parts = url.rstrip('/').split('/')
    leaf = parts[-2] if parts[-1] == '__init__.py' and len(parts) > 1 else parts[-1]
    return leaf.removesuffix('.py')


_kDefName = re.compile(r'\b(?:def|class)\s+(\w+)')


def TargetAt(app: Any, loc: Any, text: str, line: int, col: int,
             deadline: float | None = None) -> CTarget | None:
    """The class, def or module the position names, or None."""
    lines = Lines(text)
    src = lines[line] if 0 <= line < len(lines) else ''
    # a definition's name follows its keyword on its line: only then are the
    # file's definitions worth collecting
    named = any(m.start(1) <= col <= m.end(1) for m in _kDefName.finditer(src))
    parsed = Parsed(app, loc) if named else None
    if parsed is not None:
        for scope, d in ParsedDefs(parsed):
            sym = MakeSymbol(lines, scope, d)
            if sym.definition_line == line and sym.column <= col <= sym.column + len(sym.name):
                return CTarget(f'{loc.fUrl}#{scope}', sym.name, line, sym.column, len(sym.name))
    for row in Cache(app).GetFileReferences(loc):
        _target, _scope, at_line, at_col, length, _flags = row
        if at_line == line and at_col <= col <= at_col + length and \
                src[at_col:at_col + length].isidentifier() and \
                not src[at_col + length:at_col + length + 1].isidentifier():
            return CTarget(row[0], LeafName(row[0]), line, at_col, length)
    found = Expression(text, line, col)
    hover = Resolved(app, loc, text, line, col, deadline) if found else None
    targets = refscan.Targets(hover.resolves_to) if hover else []
    if not targets:
        return None
    start = found[1] + len(found[0].rpartition('.')[0]) + (1 if '.' in found[0] else 0)
    name = found[0].rpartition('.')[2]
    return CTarget(targets[0], LeafName(targets[0]), line, start, len(name))


def Declaration(app: Any, target: str) -> CRef | None:
    """Where a class or def is defined (its name); None for a module or one
    not known."""
    loc, scope = Split(target)
    definfo = KnownDef(app, loc, scope) if scope else None
    if definfo is None:
        return None
    sym = MakeSymbol(SourceLines(app, loc), scope, definfo)
    return CRef(loc, sym.definition_line, sym.column, len(sym.name),
                symbolinfo.ParentScopeName(scope), declaration=True)


def References(app: Any, target: str, include_declaration: bool = True) -> list[CRef]:
    """Every recorded use of ``target`` in the project, by file and position
    (its definition first when asked)."""
    return _Ordered(app, target, Cache(app).GetReferences(target), include_declaration)


def _Ordered(app: Any, target: str, rows: list[tuple[Any, tuple]],
             include_declaration: bool) -> list[CRef]:
    """The uses of ``rows`` ((file, reference row)), each position once, by
    file and position, the definition first when asked."""
    by_spot = {(loc.fUrl, line, col): (loc, scope, length, flags)
               for loc, (_t, scope, line, col, length, flags) in rows}
    decl = Declaration(app, target) if include_declaration else None
    if decl is not None:   # (a use recorded at the definition's name is the definition)
        by_spot.pop((decl.loc.fUrl, decl.line, decl.column), None)
    call = refscan.kCall
    ordered = [CRef(loc, line, col, length, scope, bool(flags & call))
               for (_url, line, col), (loc, scope, length, flags) in sorted(by_spot.items())]
    return ordered if decl is None else [decl, *ordered]


def Highlights(app: Any, loc: Any, text: str, line: int, col: int,
               deadline: float | None = None) -> list[CRef]:
    """The uses in ``loc`` of what the position names (and its definition
    when it is in ``loc``)."""
    found = TargetAt(app, loc, text, line, col, deadline)
    if found is None:
        return []
    rows = [(loc, row) for row in Cache(app).GetFileReferences(loc) if row[0] == found.target]
    return [r for r in _Ordered(app, found.target, rows, True) if r.loc == loc]


def _Refuse(app: Any, target: str) -> None:
    loc, scope = Split(target)
    builtin = Cache(app).fLocCache.GetBuiltinLoc()
    name = LeafName(target)
    if builtin is not None and loc == builtin:
        raise CRefusal(f'{name} is a builtin: it cannot be renamed')
    if not scope:
        raise CRefusal(f'{name} is a module: rename its file instead')
    if not Cache(app).fLocCache.WantDerivedInfo(loc):
        raise CRefusal(f'{name} is defined outside the project ({loc.fUrl}): '
                       'it cannot be renamed here')


def PrepareRename(app: Any, loc: Any, text: str, line: int, col: int,
                  deadline: float | None = None) -> CTarget:
    """The name at the position that a rename would change; ``CRefusal`` when
    there is none or it cannot be renamed."""
    found = TargetAt(app, loc, text, line, col, deadline)
    if found is None:
        raise CRefusal('no class, function or method here to rename')
    _Refuse(app, found.target)
    return found


def Rename(app: Any, loc: Any, text: str, line: int, col: int, new_name: str,
           deadline: float | None = None) -> dict[Any, list[CRef]]:
    """file -> the spans to replace by ``new_name``: the definition's name and
    every use spelt as it (an alias taken in an import keeps its own name);
    ``CRefusal`` when the rename cannot be made."""
    if not new_name.isidentifier() or keyword.iskeyword(new_name):
        raise CRefusal(f'{new_name!r} is not a valid Python identifier')
    found = PrepareRename(app, loc, text, line, col, deadline)
    old = LeafName(found.target)
    edits: dict[Any, list[CRef]] = {}
    texts: dict[Any, list[str]] = {}
    for ref in References(app, found.target):
        lines = texts.get(ref.loc)
        if lines is None:
            lines = texts[ref.loc] = SourceLines(app, ref.loc)
        src = lines[ref.line] if ref.line < len(lines) else ''
        if src[ref.column:ref.column + ref.length] == old:
            edits.setdefault(ref.loc, []).append(ref)
    return edits
