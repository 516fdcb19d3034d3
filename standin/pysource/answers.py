"""What the engine answers about a position in a file, for any front end.

Plain functions over a running application (``hostapp.CApplication`` with its
coordinator attached) that know nothing of the editor protocol: ``./run query``
and the language server both call them.  Lines are 0-based, columns count code
points.  Every answer first asks the coordinator to scan the scope at the
position now, within a deadline (``TryToScanNow``), then reads the information
cache; it never waits for the background queue, so an answer may be partial
while the project is still being scanned.

Resolutions are the inferencer's descriptions (``class file:///a.py#Shape``,
``module file:///b.py``, ``instance ...``); ``Definition`` maps one to the line
where its scope is defined (the definition info its scope record keeps).
"""
from __future__ import annotations

import re
import time
from dataclasses import dataclass, field
from typing import Any

from ostrelbase import location

from pysource import inferencer, symbolinfo

kDefaultDeadline = 0.2
kWorkspaceSymbolCap = 200

kKindWords = {
    symbolinfo.kImportKind: 'import', symbolinfo.kFromImportKind: 'from-import',
    symbolinfo.kClassKind: 'class', symbolinfo.kFunctionKind: 'function',
    symbolinfo.kUnboundMethodKind: 'method', symbolinfo.kMethodKind: 'bound method',
    symbolinfo.kParamKind: 'parameter', symbolinfo.kLiteralKind: 'literal',
    symbolinfo.kPlainEquivKind: 'expression',
}
_kDefWords = {symbolinfo.kClassPrefix: 'class', symbolinfo.kFunctionPrefix: 'function',
              symbolinfo.kUnboundMethodPrefix: 'method', symbolinfo.kMethodPrefix: 'method'}
_kDescribed = re.compile(r'^(?:instance |class |function |method |module )(\w+:/\S+?)(?:#(\S+))?$')
_kWordBefore = re.compile(r'[A-Za-z_][\w.]*$')
_kWordAfter = re.compile(r'^\w*')


@dataclass
class CSymbol:
    name: str
    kind: str          # 'class', 'function' or 'method'
    scope: str         # dotted scope name
    first_line: int    # 0-based, inclusive
    last_line: int
    children: list[CSymbol] = field(default_factory=list)


@dataclass
class CHover:
    name: str
    kind: str
    resolves_to: str


def Kinds(value: bytes) -> str:
    """The kinds of a name's equivalents, in words."""
    words = []
    for part in symbolinfo.NonNestedSplit(value, symbolinfo.kEquivSeparator):
        word = kKindWords.get(symbolinfo.EquivKind(part), 'expression')
        if word not in words:
            words.append(word)
    return ', '.join(words)


def _Cache(app: Any) -> Any:
    return app.fAnaMgr.fInfoCache


def ScanNow(app: Any, loc: Any, scope: str, deadline: float = kDefaultDeadline) -> Any:
    """The coordinator's immediate scan of ``scope``; its result (None when no
    coordinator is attached)."""
    if app.fCoordinator is None:
        return None
    return app.fCoordinator.TryToScanNow(loc, scope, None, time.time() + deadline)


def _Defs(app: Any, loc: Any) -> list[tuple[str, symbolinfo.CDefInfo]]:
    """(scope, definition info) of the file's known classes and defs, in source order
    (a scope's definition info is in its parent's record)."""
    defs = {}
    for info in _Cache(app).GetScopeInfos(loc).values():
        if info.does_not_exist:
            continue
        for value in info.type_equivs.values():
            for part in symbolinfo.NonNestedSplit(value, symbolinfo.kEquivSeparator):
                if part.startswith(symbolinfo.kDefPrefixes):
                    d = symbolinfo.UnpackDefInfoStr(part)
                    if symbolinfo.ParentScopeName(d.scope_name) == info.scope_name:
                        defs[d.scope_name] = d
    return sorted(defs.items(), key=lambda d: (d[1].lineno, -d[1].end_lineno))


def ScopeAt(app: Any, loc: Any, line: int) -> str:
    """The innermost known scope whose definition spans ``line`` ('' : the module)."""
    best, best_len = symbolinfo.kModuleScope, None
    for scope, d in _Defs(app, loc):
        if d.lineno - 1 <= line <= d.end_lineno - 1:
            span = d.end_lineno - d.lineno
            if best_len is None or span <= best_len:
                best, best_len = scope, span
    return best


def ScanScopeAt(app: Any, loc: Any, line: int, deadline: float = kDefaultDeadline) -> str:
    """Scan the scopes down to the innermost one at ``line`` now (each found
    only once its parent is scanned), within one deadline; returns that scope."""
    end = time.time() + deadline
    scope, tried = symbolinfo.kModuleScope, set()
    while scope not in tried and time.time() < end:
        tried.add(scope)
        if app.fCoordinator is not None:
            app.fCoordinator.TryToScanNow(loc, scope, None, end)
        scope = ScopeAt(app, loc, line)
    return scope


def DocumentSymbols(app: Any, loc: Any, deadline: float = kDefaultDeadline) -> list[CSymbol]:
    """Classes, functions and methods of the file, nested as in the source."""
    end = time.time() + deadline
    ScanNow(app, loc, symbolinfo.kModuleScope, deadline)
    for scope, d in _Defs(app, loc):
        if d.prefix == symbolinfo.kClassPrefix and time.time() < end:
            ScanNow(app, loc, scope, max(0.0, end - time.time()))
    by_scope: dict[str, CSymbol] = {}
    top: list[CSymbol] = []
    for scope, d in _Defs(app, loc):
        sym = CSymbol(symbolinfo.LeafScopeName(scope).split('#')[0],
                      _kDefWords.get(d.prefix, 'function'), scope, d.lineno - 1,
                      d.end_lineno - 1)
        by_scope[scope] = sym
        parent = by_scope.get(symbolinfo.ParentScopeName(scope))
        (parent.children if parent is not None else top).append(sym)
    return top


def _Expression(text: str, line: int, col: int) -> tuple[str, int] | None:
    """The dotted name under (line, col) up to the end of its word, and its start."""
    lines = text.splitlines()
    if not 0 <= line < len(lines):
        return None
    src = lines[line]
    col = max(0, min(col, len(src)))
    before = _kWordBefore.search(src[:col])
    after = _kWordAfter.match(src[col:])
    start = before.start() if before else col
    expr = src[start:col] + (after.group(0) if after else '')
    return (expr.strip('.'), start) if expr.strip('.') else None


def Resolve(app: Any, loc: Any, scope: str, expr: str) -> str:
    """What the dotted expression ``expr`` used in ``scope`` resolves to."""
    derived = _Cache(app).GetDerivedInfo(loc, scope)
    if derived is not None and expr in derived:
        return derived[expr]
    return inferencer.CInferencer(app.fAnaMgr).DescribeValue(
        loc, scope, symbolinfo.MakePlainEquiv(expr), 0, set())


def _Equivs(app: Any, loc: Any, scope: str, name: str) -> bytes | None:
    while True:
        info = _Cache(app).GetScopeInfo(loc, scope)
        if info is not None and name in info.type_equivs:
            return info.type_equivs[name]
        if scope == symbolinfo.kModuleScope:
            return None
        scope = symbolinfo.ParentScopeName(scope)


def Hover(app: Any, loc: Any, text: str, line: int, col: int,
          deadline: float = kDefaultDeadline) -> CHover | None:
    """The name under the position, its kind and what it resolves to."""
    found = _Expression(text, line, col)
    if found is None:
        return None
    expr = found[0]
    scope = ScanScopeAt(app, loc, line, deadline)
    value = _Equivs(app, loc, scope, expr) if '.' not in expr else None
    resolved = Resolve(app, loc, scope, expr)
    kind = Kinds(value) if value else resolved.split(' ', 1)[0]
    return CHover(expr, kind, resolved)


def DefinitionOf(app: Any, description: str) -> tuple[Any, int] | None:
    """(location, 0-based line) that a resolution names, or None."""
    for part in description.split(' | '):
        m = _kDescribed.match(part.strip())
        if not m:
            continue
        loc = location.CreateFromName(m.group(1))
        scope = m.group(2)
        if not scope:
            return loc, 0
        definfo = dict(_Defs(app, loc)).get(scope)
        return loc, (definfo.lineno - 1 if definfo else 0)
    return None


def Definition(app: Any, loc: Any, text: str, line: int, col: int,
               deadline: float = kDefaultDeadline) -> tuple[Any, int] | None:
    hover = Hover(app, loc, text, line, col, deadline)
    return DefinitionOf(app, hover.resolves_to) if hover else None


def _ScopeNames(app: Any, loc: Any, scope: str) -> list[str]:
    info = _Cache(app).GetScopeInfo(loc, scope)
    return list(info.type_equivs) if info is not None else []


def Completion(app: Any, loc: Any, text: str, line: int, col: int,
               deadline: float = kDefaultDeadline) -> list[str]:
    """Names visible at the position, or the members of ``expr`` after ``expr.``."""
    lines = text.splitlines()
    src = lines[line] if 0 <= line < len(lines) else ''
    before = _kWordBefore.search(src[:max(0, min(col, len(src)))])
    typed = before.group(0) if before else ''
    base, dot, prefix = typed.rpartition('.')
    scope = ScanScopeAt(app, loc, line, deadline)
    names: list[str] = []
    if dot:
        m = _kDescribed.match(Resolve(app, loc, scope, base).split(' | ')[0])
        if m:
            target = location.CreateFromName(m.group(1))
            member_scope = m.group(2) or symbolinfo.kModuleScope
            ScanNow(app, target, member_scope, deadline)
            names = _ScopeNames(app, target, member_scope)
    else:
        while True:
            names += _ScopeNames(app, loc, scope)
            if scope == symbolinfo.kModuleScope:
                break
            scope = symbolinfo.ParentScopeName(scope)
        builtin = _Cache(app).fLocCache.GetBuiltinLoc()
        if builtin is not None:
            ScanNow(app, builtin, symbolinfo.kModuleScope, deadline)
            names += [n for n in _ScopeNames(app, builtin, '') if not n.startswith('_')]
    seen: dict[str, None] = {}
    for name in names:
        if name.startswith(prefix) and '.' not in name:
            seen.setdefault(name, None)
    return list(seen)


def _SubsequenceScore(query: str, name: str) -> int | None:
    """Lower is better; None when ``query`` is not a subsequence of ``name``."""
    pos, gaps = -1, 0
    for ch in query:
        nxt = name.find(ch, pos + 1)
        if nxt < 0:
            return None
        gaps += nxt - pos - 1
        pos = nxt
    return gaps * 4 + len(name)


class CSymbolIndex:
    """Every scope of the project's files, by name, for quick workspace queries.

    Rebuilt per file when the file's scope records change (``Refresh``)."""

    def __init__(self, app: Any) -> None:
        self.fApp = app
        self.fByFile: dict[Any, list[tuple[str, CSymbol]]] = {}

    def Refresh(self, locs: Any = None) -> None:
        cache = _Cache(self.fApp)
        root = self.fApp.fProjectDir.fUrl.rstrip('/') + '/'
        for loc in (cache.GetKnownLocations() if locs is None else locs):
            if not loc.fUrl.startswith(root):
                continue
            entries = []
            for scope, d in _Defs(self.fApp, loc):
                leaf = symbolinfo.LeafScopeName(scope).split('#')[0]
                entries.append((leaf.lower(), CSymbol(leaf, _kDefWords.get(d.prefix, 'function'),
                                                      scope, d.lineno - 1, d.end_lineno - 1)))
            self.fByFile[loc] = entries

    def Query(self, query: str, cap: int = kWorkspaceSymbolCap) -> list[tuple[Any, CSymbol]]:
        query = query.lower()
        scored = []
        for loc, entries in self.fByFile.items():
            for lower, sym in entries:
                score = _SubsequenceScore(query, lower)
                if score is not None:
                    scored.append((score, sym.scope, loc.fUrl, loc, sym))
        scored.sort(key=lambda s: s[:3])
        return [(s[3], s[4]) for s in scored[:cap]]
