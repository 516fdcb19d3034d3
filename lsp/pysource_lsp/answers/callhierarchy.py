"""Who calls a class or def, and what it calls: from the reverse index
(``refscan``'s rows flag the uses that are called), nothing analysed again."""
from __future__ import annotations

from dataclasses import dataclass, field
from typing import Any

from pysource import infodb, refscan, symbolinfo

from .outline import MakeSymbol
from .references import CRef, LeafName, Split, TargetAt
from .scopes import Cache, DefInfo, KnownDef, SourceLines


@dataclass
class CCallItem:
    target: str        # what it is (see ``references``)
    name: str
    kind: str          # 'class', 'function', 'method' or 'module'
    loc: Any
    first_line: int    # its definition's lines (0-based)
    last_line: int
    line: int          # its name
    column: int
    scope: str = ''    # dotted, for people ('' for a module)
    calls: list[CRef] = field(default_factory=list)   # the calls (incoming: in it; outgoing: of it)


def Item(app: Any, target: str, from_parse: bool = False,
         lines: dict[Any, list[str]] | None = None,
         stored: dict[str, dict[str, symbolinfo.CDefInfo]] | None = None) -> CCallItem | None:
    """The item of a class, def or module, or None when its definition is
    not known (``from_parse``: known from the file's parse too, when it is not
    scanned yet; ``lines``: files' lines read already, by file; ``stored``:
    definitions read from the database's tables, by URL and scope)."""
    loc, scope = Split(target)
    read = lines if lines is not None else {}
    text = read.get(loc)
    if text is None:
        text = read[loc] = SourceLines(app, loc)
    if not scope:
        return CCallItem(target, LeafName(target), 'module', loc, 0, max(len(text) - 1, 0),
                         0, 0)
    definfo = stored.get(loc.fUrl, {}).get(scope) if stored else None
    if definfo is None:
        definfo = (KnownDef if from_parse else DefInfo)(app, loc, scope)
    if definfo is None:
        return None
    sym = MakeSymbol(text, scope, definfo)
    return CCallItem(target, sym.name, sym.kind, loc, sym.first_line, sym.last_line,
                     sym.definition_line, sym.column, scope)


def StoredDefs(app: Any, urls: set[str]) -> dict[str, dict[str, symbolinfo.CDefInfo]]:
    """URL -> scope -> definition of the classes and defs of the files among
    ``urls`` that the database answers for, from their definitions tables: the
    callers of a much-called def are in thousands of files, and reading each
    one's scopes back to find one definition took most of a second per
    thousand (and pushed the files kept in memory out)."""
    found: dict[str, dict[str, symbolinfo.CDefInfo]] = {}
    for url, blob in Cache(app).StoredDefsTablesOf(urls).items():
        table = infodb.Unpack(blob)
        spans = table['l']
        found[url] = {scope: symbolinfo.CDefInfo(b':' + kind.encode(), scope, spans[2 * i],
                                                 spans[2 * i + 1], ())
                      for i, (scope, kind) in enumerate(zip(table['s'].split('\n'),
                                                            table['k']))}
    return found


def Prepare(app: Any, loc: Any, text: str, line: int, col: int,
            deadline: float | None = None) -> list[CCallItem]:
    """The class or def at the position (a module has no calls of its own
    to show: none)."""
    found = TargetAt(app, loc, text, line, col, deadline)
    if found is None or '#' not in found.target:
        return []
    item = Item(app, found.target, from_parse=True)
    return [item] if item is not None else []


def Incoming(app: Any, target: str, lines: dict[Any, list[str]] | None = None
             ) -> list[CCallItem]:
    """The defs (or modules, for calls at their top level) that call
    ``target``, each with its calls of it (``lines``: filled with the lines of
    the files read for them, by file)."""
    by_caller: dict[str, list[CRef]] = {}
    for loc, (_t, scope, line, col, length, flags) in Cache(app).GetReferences(target):
        if flags & refscan.kCall:
            caller = f'{loc.fUrl}#{scope}' if scope else loc.fUrl
            by_caller.setdefault(caller, []).append(CRef(loc, line, col, length, scope, True))
    return _Items(app, by_caller, lines)


def Outgoing(app: Any, target: str, lines: dict[Any, list[str]] | None = None
             ) -> list[CCallItem]:
    """What ``target`` calls, each with the calls made of it (``lines``: as
    for ``Incoming``)."""
    loc, scope = Split(target)
    by_callee: dict[str, list[CRef]] = {}
    for callee, in_scope, line, col, length, flags in Cache(app).GetFileReferences(loc):
        if flags & refscan.kCall and in_scope == scope:
            by_callee.setdefault(callee, []).append(CRef(loc, line, col, length, scope, True))
    return _Items(app, by_callee, lines)


def _Items(app: Any, grouped: dict[str, list[CRef]],
           lines: dict[Any, list[str]] | None = None) -> list[CCallItem]:
    """An item for each target whose definition is known, with its calls."""
    items = []
    if lines is None:
        lines = {}   # (a file's callers: its lines read once)
    stored = StoredDefs(app, {target.partition('#')[0] for target in grouped})
    for target in sorted(grouped):
        item = Item(app, target, lines=lines, stored=stored)
        if item is not None:
            item.calls = sorted(set(grouped[target]), key=lambda r: (r.line, r.column))
            items.append(item)
    return items
