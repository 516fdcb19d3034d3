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
from array import array
from bisect import bisect_left
from collections.abc import Iterator
from dataclasses import dataclass, field, replace
from itertools import accumulate
from typing import Any

from ostrelbase import location

from pysource import inferencer, scopeinfo, symbolinfo

kDefaultDeadline = 0.2
kWorkspaceSymbolCap = 200
kDecoratorLines = 16     # lines looked through for a definition's name line
kMaxCandidates = 20000   # names a workspace query ranks at most
kKeyLetters = 'sarioncldpmu'  # which of them a name holds sorts it into a bucket
kBandEnds = (10, 20)  # the longest name of each band but the last
_kKeySet = frozenset(kKeyLetters)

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
_kDefName = re.compile(r'\b(?:def|class)\s+(\w+)')
_kLiteral = re.compile(r'^instance (\w+)$')   # a literal: a builtin class's instance
_kWordBefore = re.compile(r'[A-Za-z_][\w.]*$')
_kWordAfter = re.compile(r'^\w*')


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


def _MakeSymbol(lines: list[str], scope: str, d: symbolinfo.CDefInfo) -> CSymbol:
    name = symbolinfo.LeafScopeName(scope).split('#')[0]
    line, column = NameLine(lines, d.lineno - 1, d.end_lineno - 1, name)
    return CSymbol(name, _kDefWords.get(d.prefix, 'function'), scope, d.lineno - 1,
                   d.end_lineno - 1, column, name_line=line)


def ScanNow(app: Any, loc: Any, scope: str, deadline: float = kDefaultDeadline) -> Any:
    """The coordinator's immediate scan of ``scope``; its result (None when no
    coordinator is attached)."""
    if app.fCoordinator is None:
        return None
    return app.fCoordinator.TryToScanNow(loc, scope, None, time.time() + deadline)


def _Defs(app: Any, loc: Any) -> list[tuple[str, symbolinfo.CDefInfo]]:
    """(scope, definition info) of the file's known classes and defs, in source order
    (a scope's definition info is in its parent's record)."""
    return scopeinfo.FileDefs(_Cache(app).GetScopeInfos(loc).values())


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


def ResolveInstanceName(app: Any, loc: Any, instance_scope: str, name: str,
                        deadline: float = 0.0) -> str:
    """An instance scope has no derived scan: work out ``name`` where it is
    defined, in the class or in the methods that assign ``self.name`` (methods
    not scanned yet are scanned now, within ``deadline``)."""
    class_scope = symbolinfo.GetClassForInstanceName(instance_scope)
    class_info = _Cache(app).GetScopeInfo(loc, class_scope)
    if class_info is None:
        return 'unresolved'
    found: list[str] = []
    if name in class_info.type_equivs:
        found.append(_Describe(app, loc, class_scope, class_info.type_equivs[name]))
    for method_scope, assigned_name, value in _SelfAssignments(app, loc, class_scope,
                                                               time.time() + deadline):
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


def ResolveExpression(app: Any, loc: Any, scope: str, expr: str,
                      deadline: float = kDefaultDeadline) -> str:
    """``Resolve``, and where that finds nothing, ``self.a.b`` in a method
    through the instance's attributes (assigned in any of its class's methods)
    and then member by member."""
    resolved = Resolve(app, loc, scope, expr)
    first, _dot, rest = expr.partition('.')
    if not rest or not resolved.startswith('unresolved'):
        return resolved
    method = dict(_Defs(app, loc)).get(scope)
    if method is None or method.prefix != symbolinfo.kUnboundMethodPrefix \
            or not method.args or method.args[0] != first:
        return resolved
    names = rest.split('.')
    found = ResolveInstanceName(app, loc, symbolinfo.GetInstanceNameForClass(
        symbolinfo.ParentScopeName(scope)), names[0], deadline)
    for name in names[1:]:
        found = _MemberOf(app, found, name)
    return resolved if found == 'unresolved' else found


def _Named(app: Any, description: str) -> tuple[bool, Any, str] | None:
    """(an instance?, file, scope) of the first thing a resolution names; a
    literal's class is the builtins stub's."""
    part = description.split(' | ')[0].strip()
    m = _kDescribed.match(part)
    if m:
        return (part.startswith('instance ') and bool(m.group(2)),
                location.CreateFromName(m.group(1)), m.group(2) or symbolinfo.kModuleScope)
    m = _kLiteral.match(part)
    builtin = _Cache(app).fLocCache.GetBuiltinLoc() if m else None
    return (True, builtin, m.group(1)) if builtin is not None else None


def _MemberOf(app: Any, description: str, name: str) -> str:
    """What ``name`` is on the first thing ``description`` names."""
    named = _Named(app, description)
    if named is None:
        return 'unresolved'
    instance, target, scope = named
    ScanNow(app, target, scope)
    if instance:
        return ResolveInstanceName(app, target, symbolinfo.GetInstanceNameForClass(scope), name)
    info = _Cache(app).GetScopeInfo(target, scope)
    if info is None or name not in info.type_equivs:
        return 'unresolved'
    return _Describe(app, target, scope, info.type_equivs[name])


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
    resolved = ResolveExpression(app, loc, scope, expr, max(0.0, end - time.time()))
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
        return loc, sym.definition_line, sym.column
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
        named = _Named(app, ResolveExpression(app, loc, scope, base, deadline))
        if named:
            instance, target, member_scope = named
            ScanNow(app, target, member_scope, deadline)
            if instance:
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


class _CFileSymbols:
    """One file's classes and defs, packed: their names (lower case, each after
    a newline, the last one too) for the search, their scopes (where each starts
    in ``scopes``), kinds and lines."""
    __slots__ = ('kinds', 'lines', 'loc', 'names', 'scopes', 'starts')

    def __init__(self, loc: Any, table: dict[str, Any]) -> None:
        """From the file's definitions table (``scopeinfo.DefsTable``)."""
        self.loc = loc
        self.names = '\n' + table['n'].lower() + '\n'
        self.scopes = table['s']
        self.starts = array('I', accumulate((len(s) + 1 for s in self.scopes.split('\n')),
                                            initial=0))
        self.kinds = table['k'].translate(_kKindCodes)
        self.lines = array('I', (n - 1 for n in table['l']))

    def Distinct(self) -> set[str]:
        return set(self.names[1:-1].split('\n'))

    def Symbols(self, name: str) -> list[CSymbol]:
        """The entries named ``name`` (lower case)."""
        found, sought, at, starts = [], f'\n{name}\n', 0, self.starts
        while (at := self.names.find(sought, at)) >= 0:
            i = self.names.count('\n', 0, at)
            scope = self.scopes[starts[i]:starts[i + 1] - 1]
            found.append(CSymbol(symbolinfo.LeafScopeName(scope).split('#')[0],
                                 _kKindNames[self.kinds[i]], scope, self.lines[2 * i],
                                 self.lines[2 * i + 1]))
            at += 1
        return found


# definition-prefix letter -> kind letter
_kKindCodes = str.maketrans({p[1:].decode(): {'class': 'c', 'function': 'f', 'method': 'm'}[w]
                             for p, w in _kDefWords.items()})
_kKindNames = {'c': 'class', 'f': 'function', 'm': 'method'}


class _CNames:
    """The index's distinct names (lower case), each with the files holding it,
    sorted into buckets by their length's band (``kBandEnds``) and by which of
    ``kKeyLetters`` they hold: a query's names hold all of the query's, so it
    searches only the buckets that do (8 to 37% of the names for eight queries
    of four letters or more on a 21,467-file tree, in 4,004 sets of letters),
    and a band of shorter names before the longer: a name scores no better than
    its length allows, so the longer bands are often not searched at all."""
    __slots__ = ('fBands', 'fEnds', 'fJoined', 'fKeys', 'fLists')

    def __init__(self) -> None:
        self.fKeys = _kKeySet
        self.fEnds = kBandEnds
        # band -> key letters held -> {name: its file's pack, or a list of those packs}
        self.fBands: list[dict[frozenset[str], dict[str, Any]]] = [
            {} for _ in range(len(self.fEnds) + 1)]
        # (band, key letters) -> the bucket's names, each after a newline
        self.fJoined: dict[tuple[int, frozenset[str]], str] = {}
        # band -> its buckets' (key letters, names), made again after a change
        self.fLists: list[list[tuple[frozenset[str], str]] | None] = [None] * len(self.fBands)

    def Add(self, pack: _CFileSymbols) -> None:
        bands, joined = self.fBands, self.fJoined
        for name in pack.Distinct():
            band, key = self._Key(name)
            bucket = bands[band].get(key)
            if bucket is None:
                bucket = bands[band][key] = {}
            held = bucket.get(name)
            if held is None:
                bucket[name] = pack
                joined.pop((band, key), None)
                self.fLists[band] = None
            elif type(held) is list:
                held.append(pack)
            else:
                bucket[name] = [held, pack]

    def Remove(self, pack: _CFileSymbols) -> None:
        for name in pack.Distinct():
            band, key = self._Key(name)
            buckets = self.fBands[band]
            bucket = buckets[key]
            held = bucket[name]
            if held is pack:
                del bucket[name]
                self.fJoined.pop((band, key), None)
                self.fLists[band] = None
                if not bucket:
                    del buckets[key]
            else:
                held.remove(pack)
                if len(held) == 1:
                    bucket[name] = held[0]

    def Texts(self, query: str) -> Iterator[tuple[int, list[str]]]:
        """For each band, shortest first: the length its names have at least, and
        the names of each of its buckets that may hold names matching ``query``
        (each name after a newline)."""
        wanted = self.fKeys.intersection(query)
        for band in range(len(self.fBands)):
            listed = self.fLists[band]
            if listed is None:
                listed = self.fLists[band] = [(key, self._Joined(band, key, bucket))
                                              for key, bucket in self.fBands[band].items()]
            yield (self.fEnds[band - 1] + 1 if band else 0), [
                text for key, text in listed if wanted <= key]

    def _Key(self, name: str) -> tuple[int, frozenset[str]]:
        """The band and the key letters of a name's bucket."""
        return bisect_left(self.fEnds, len(name)), self.fKeys.intersection(name)

    def _Joined(self, band: int, key: frozenset[str], bucket: dict[str, Any]) -> str:
        text = self.fJoined.get((band, key))
        if text is None:
            text = self.fJoined[band, key] = '\n' + '\n'.join(bucket)
        return text

    def Join(self) -> None:
        """Every bucket's text made now (15 ms for 178,594 names), not by the
        next query."""
        for _texts in self.Texts(''):
            pass

    def Packs(self, name: str) -> list[_CFileSymbols]:
        band, key = self._Key(name)
        held = self.fBands[band][key][name]
        return held if type(held) is list else [held]


class CSymbolIndex:
    """Every scope of the project's files, by name, for quick workspace queries.

    A file is indexed again when its primary scan finishes (``MarkChanged``), a
    bounded amount of work at a time (``Refresh``); its entries are packed
    (``_CFileSymbols``) and its names kept with the others' (``_CNames``).  A
    query is one regular-expression search, from each start of the distinct
    names that may match, for the query's letters in order, case-insensitive,
    within one name: fewest letters skipped, then shortest, first; the names
    are searched in bands by length, shortest first, until no longer name can
    rank among the best; a query matching more than ``kMaxCandidates`` names
    is ranked among the first that many.  Each letter is taken at its first
    place after the last (possessive: nothing is given back), and a match takes
    the rest of its name, so a name matches once; the best names are then found
    in their files' entries."""

    def __init__(self, app: Any) -> None:
        self.fApp = app
        self.fRoot = app.fProjectDir.fUrl.rstrip('/') + '/'
        self.fByFile: dict[Any, _CFileSymbols] = {}
        self.fNames = _CNames()
        self.fDirty: dict[Any, None] = {}
        self._fStored: dict[str, dict[str, Any]] = {}   # URL -> definitions table

    def MarkChanged(self, loc: Any, stored: bool = False) -> None:
        if not stored:
            self._fStored.pop(loc.fUrl, None)  # what was stored is out of date
        if loc.fUrl.startswith(self.fRoot):
            self.fDirty[loc] = None

    def MarkAllKnown(self) -> None:
        """Every known file to be indexed; from its stored definitions table when
        the database has one for its stored scopes (one query for all: reading
        every file's scopes back took most of a warm start's time)."""
        cache = _Cache(self.fApp)
        # (only the project's: the others' would be kept and never used)
        self._fStored = cache.ReadStoredDefsTables(self.fRoot)
        for loc in cache.GetKnownLocations():
            self.MarkChanged(loc, stored=True)

    def Forget(self, loc: Any) -> None:
        self._fStored.pop(loc.fUrl, None)
        self._Drop(loc)
        self.fDirty.pop(loc, None)

    def Refresh(self, budget: float | None = None, first: Any = ()) -> bool:
        """Index the changed files, those in ``first`` before the rest, for at most
        ``budget`` seconds (None: all of them); whether none is left."""
        end = None if budget is None else time.perf_counter() + budget
        for loc in first:
            if loc in self.fDirty:
                del self.fDirty[loc]
                self._Index(loc)
        while self.fDirty and (end is None or time.perf_counter() < end):
            # the newest first: taking the oldest walked over every entry deleted
            # before it (a third of a 16,352-file index's time)
            loc = self.fDirty.popitem()[0]
            self._Index(loc)
        return not self.fDirty

    def Prepare(self) -> None:
        """What a query needs made ahead (for a moment when nothing changes the
        index: the buckets a file's names go in are made again after it)."""
        self.fNames.Join()

    def _Drop(self, loc: Any) -> None:
        pack = self.fByFile.pop(loc, None)
        if pack is not None:
            self.fNames.Remove(pack)

    def _Index(self, loc: Any) -> None:
        table = self._fStored.pop(loc.fUrl, None)
        if table is None:
            table = scopeinfo.DefsTable(_Defs(self.fApp, loc))
        self._Drop(loc)
        if table['s']:
            pack = self.fByFile[loc] = _CFileSymbols(loc, table)
            self.fNames.Add(pack)

    def _Worst(self, scored: list[tuple[int, str, str]], cap: int) -> int:
        """Sorts ``scored``; the score of the last of the best ``cap`` entries its
        names have (a name has an entry in each file that holds it, at least)."""
        scored.sort()
        entries = 0
        for score, got, rest in scored:
            entries += len(self.fNames.Packs(got + rest))
            if entries >= cap:
                return score
        return 1 << 30  # too few yet

    def Query(self, query: str, cap: int = kWorkspaceSymbolCap) -> list[tuple[Any, CSymbol]]:
        query = ''.join(query.lower().split())
        # from a name's start, each letter at its first place after the last (nothing
        # given back): group 1 up to the last letter, group 2 the rest of the name
        pattern = re.compile('\n(' + ''.join(f'[^\n{ch}]*+{ch}' for ch in map(re.escape, query))
                             + ')([^\n]*+)')
        # letters skipped, weighted, then the name's length
        scored: list[tuple[int, str, str]] = []
        for shortest, texts in self.fNames.Texts(query):
            # a name scores its length and four for each letter up to its match's
            # end at least: one no shorter than ``shortest`` may not beat or tie
            # the last of the ``cap`` best entries found so far
            if len(scored) >= kMaxCandidates or len(scored) >= cap and \
                    self._Worst(scored, cap) < shortest + 4 * len(query):
                break
            for text in texts:
                scored += [(len(got) * 5 + len(rest), got, rest)
                           for got, rest in pattern.findall(text)]
                if len(scored) >= kMaxCandidates:
                    break
        scored.sort()
        found: list[tuple[int, Any, CSymbol]] = []
        for k, (score, got, rest) in enumerate(scored):
            # the best ``cap`` entries and every one tied with the last
            if len(found) >= kMaxCandidates or len(found) >= cap and score > scored[k - 1][0]:
                break
            name = got + rest
            for pack in self.fNames.Packs(name):
                found.extend((score, pack.loc, sym) for sym in pack.Symbols(name))
        found.sort(key=lambda f: (f[0], f[2].scope, f[1].fUrl))
        found = found[:cap]
        wanted: dict[Any, set[int]] = {}
        for _score, loc, sym in found:
            wanted.setdefault(loc, set()).update(
                range(sym.first_line, min(sym.last_line, sym.first_line + kDecoratorLines) + 1))
        lines = {loc: _LinesOf(self.fApp, loc, numbers) for loc, numbers in wanted.items()}
        result = []
        for _score, loc, sym in found:
            line, column = NameLine(lines[loc], sym.first_line, sym.last_line, sym.name)
            result.append((loc, replace(sym, column=column, name_line=line,
                                        line_text=lines[loc].get(line))))
        return result


def _LinesOf(app: Any, loc: Any, numbers: set[int]) -> dict[int, str]:
    """Some lines of a file as scanned, read up to the last one wanted only (a
    file without an editor buffer is not decoded whole)."""
    path = getattr(loc, 'fPath', None)
    if path is None or app.fSingletons.fCacheMgr.DoesCacheBufferExist(loc) is not None:
        all_lines = SourceLines(app, loc)
        return {n: all_lines[n] for n in numbers if 0 <= n < len(all_lines)}
    try:
        with open(path, 'rb') as f:
            raw = f.read().split(b'\n', max(numbers) + 1)
    except OSError:
        return {}
    return {n: raw[n].decode('utf-8', 'replace') for n in numbers if n < len(raw)}
