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
from dataclasses import dataclass, field, replace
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
    column: int = 0    # of the name on its first line (code points)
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


def SourceLines(app: Any, loc: Any) -> list[str]:
    """The file's lines as scanned: the editor's buffer when open, else the disk's."""
    source = app.fSingletons.fCacheMgr.GetSourceForScan(loc)
    return source[0].splitlines() if source else []


def NameColumn(lines: list[str], line: int, name: str) -> int:
    """Where ``name`` stands on its definition line (after ``def`` / ``class``)."""
    if not 0 <= line < len(lines):
        return 0
    m = re.search(r'\b(?:def|class)\s+(' + re.escape(name) + r')\b', lines[line])
    if m:
        return m.start(1)
    m = re.search(r'\b' + re.escape(name) + r'\b', lines[line])
    return m.start() if m else 0


def _MakeSymbol(lines: list[str], scope: str, d: symbolinfo.CDefInfo) -> CSymbol:
    name = symbolinfo.LeafScopeName(scope).split('#')[0]
    return CSymbol(name, _kDefWords.get(d.prefix, 'function'), scope, d.lineno - 1,
                   d.end_lineno - 1, NameColumn(lines, d.lineno - 1, name))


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
    lines = SourceLines(app, loc)
    for scope, d in _Defs(app, loc):
        sym = _MakeSymbol(lines, scope, d)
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


def _Describe(app: Any, loc: Any, scope: str, value: bytes) -> str:
    return inferencer.CInferencer(app.fAnaMgr).DescribeValue(loc, scope, value, 0, set())


def _SelfAssignments(app: Any, loc: Any, class_scope: str, end: float = 0.0
                     ) -> list[tuple[str, str, bytes]]:
    """(method scope, name, value) of each ``self.name = ...`` in the class's methods;
    methods not scanned yet are scanned now until ``end`` (a ``time.time()``)."""
    cache = _Cache(app)
    class_info = cache.GetScopeInfo(loc, class_scope)
    found = []
    for value in (class_info.type_equivs.values() if class_info else ()):
        method = symbolinfo.FindDefInfo(value, symbolinfo.kUnboundMethodPrefix)
        minfo = method and cache.GetScopeInfo(loc, method.scope_name)
        if method and minfo is None and time.time() < end:
            ScanNow(app, loc, method.scope_name, end - time.time())
            minfo = cache.GetScopeInfo(loc, method.scope_name)
        if not minfo or not method.args:
            continue
        prefix = method.args[0] + '.'
        for name, assigned in minfo.type_equivs.items():
            if name.startswith(prefix) and '.' not in name[len(prefix):]:
                found.append((method.scope_name, name[len(prefix):], assigned))
    return found


def InstanceMembers(app: Any, loc: Any, class_scope: str,
                    deadline: float = kDefaultDeadline) -> list[str]:
    """The names of the class and the attributes its methods assign on ``self``."""
    names = _ScopeNames(app, loc, class_scope)
    return names + [n for _m, n, _v in _SelfAssignments(app, loc, class_scope,
                                                        time.time() + deadline)
                    if n not in names]


def ResolveInstanceName(app: Any, loc: Any, instance_scope: str, name: str) -> str:
    """An instance scope has no derived scan: work out ``name`` where it is
    defined, in the class or in the methods that assign ``self.name``."""
    class_scope = symbolinfo.GetClassForInstanceName(instance_scope)
    class_info = _Cache(app).GetScopeInfo(loc, class_scope)
    if class_info is None:
        return 'unresolved'
    found: list[str] = []
    if name in class_info.type_equivs:
        found.append(_Describe(app, loc, class_scope, class_info.type_equivs[name]))
    for method_scope, assigned_name, value in _SelfAssignments(app, loc, class_scope):
        if assigned_name == name:
            desc = _Describe(app, loc, method_scope, value)
            if desc not in found:
                found.append(desc)
    return ' | '.join(found) or 'unresolved'


def Resolve(app: Any, loc: Any, scope: str, expr: str) -> str:
    """What the dotted expression ``expr`` used in ``scope`` resolves to."""
    derived = _Cache(app).GetDerivedInfo(loc, scope)
    # A derived "unresolved" may predate the scan of what it names: infer again.
    if derived is not None and expr in derived and not derived[expr].startswith('unresolved'):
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
    end = time.time() + deadline
    scope = ScanScopeAt(app, loc, line, deadline)
    value = _Equivs(app, loc, scope, expr) if '.' not in expr else None
    resolved = Resolve(app, loc, scope, expr)
    kind = Kinds(value) if value else resolved.split(' ', 1)[0]
    if resolved.startswith('unresolved') and kind in ('import', 'from-import'):
        resolved = _ResolveImported(app, loc, scope, expr, resolved, end)
    elif resolved in ('', 'unresolved') and not _Cache(app).GetScopeInfo(loc, scope):
        resolved = 'not yet indexed'
    return CHover(expr, kind, resolved)


def _ResolveImported(app: Any, loc: Any, scope: str, expr: str, resolved: str,
                     end: float) -> str:
    """An imported name whose module is not scanned yet: scan the module now
    (its top level) within the deadline and resolve again."""
    dotted = resolved[len('unresolved'):].strip().split('.')
    factory = app.fAnaMgr.fAnalysisFactory
    for n in range(len(dotted), 0, -1):
        if time.time() >= end:
            break
        mods = factory.GetAllLocsForName('.'.join(dotted[:n]), loc.GetParentDir())
        if mods:
            ScanNow(app, mods[0], symbolinfo.kModuleScope, max(0.0, end - time.time()))
            again = Resolve(app, loc, scope, expr)
            if not again.startswith('unresolved'):
                return again
            break
    return 'not yet indexed (the module is scanned in the background)'



def DefinitionOf(app: Any, description: str) -> tuple[Any, int, int] | None:
    """(location, 0-based line, column of the name) that a resolution names, or None."""
    for part in description.split(' | '):
        m = _kDescribed.match(part.strip())
        if not m:
            continue
        loc = location.CreateFromName(m.group(1))
        scope = m.group(2)
        if not scope:
            return loc, 0, 0
        scope = symbolinfo.GetClassForInstanceName(scope) \
            if symbolinfo.IsInstanceScope(scope) else scope
        definfo = dict(_Defs(app, loc)).get(scope)
        if definfo is None:
            return loc, 0, 0
        sym = _MakeSymbol(SourceLines(app, loc), scope, definfo)
        return loc, sym.first_line, sym.column
    return None


def Definition(app: Any, loc: Any, text: str, line: int, col: int,
               deadline: float = kDefaultDeadline) -> tuple[Any, int, int] | None:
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
    method = dict(_Defs(app, loc)).get(scope) if dot else None
    if method is not None and method.prefix == symbolinfo.kUnboundMethodPrefix \
            and method.args and base == method.args[0]:
        names = InstanceMembers(app, loc, symbolinfo.ParentScopeName(scope), deadline)
    elif dot:
        m = _kDescribed.match(Resolve(app, loc, scope, base).split(' | ')[0])
        if m:
            target = location.CreateFromName(m.group(1))
            member_scope = m.group(2) or symbolinfo.kModuleScope
            ScanNow(app, target, member_scope, deadline)
            if m.group(0).startswith('instance ') and m.group(2):
                names = InstanceMembers(app, target, member_scope, deadline)
            else:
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
        if locs is None:  # everything: files the cache forgot (gone) go too
            locs = list(cache.GetKnownLocations())
            for gone in set(self.fByFile) - set(locs):
                del self.fByFile[gone]
        for loc in locs:
            if not loc.fUrl.startswith(root):
                continue
            # Columns are found for the answers only (no file is read here).
            self.fByFile[loc] = [(sym.name.lower(), sym) for sym in
                                 (_MakeSymbol([], scope, d) for scope, d in _Defs(self.fApp, loc))]

    def Query(self, query: str, cap: int = kWorkspaceSymbolCap) -> list[tuple[Any, CSymbol]]:
        query = query.lower()
        scored = []
        for loc, entries in self.fByFile.items():
            for lower, sym in entries:
                score = _SubsequenceScore(query, lower)
                if score is not None:
                    scored.append((score, sym.scope, loc.fUrl, loc, sym))
        scored.sort(key=lambda s: s[:3])
        lines: dict[Any, list[str]] = {}
        result = []
        for _score, _scope, _url, loc, sym in scored[:cap]:
            if loc not in lines:
                lines[loc] = SourceLines(self.fApp, loc)
            result.append((loc, replace(sym, column=NameColumn(lines[loc], sym.first_line,
                                                               sym.name))))
        return result
