"""The names to complete at a position: those visible there, or a value's
members after ``value.``; each with its kind, its signature where its
definition is known, and an order (``CItem.sort_key``): public names first,
then ``_private``, then ``__dunder__``; within those, the innermost scope's
(after a dot: the class's own members) before the enclosing ones' (the bases'),
the builtins and keywords last."""
from __future__ import annotations

import bisect
import functools
import keyword
import re
from collections.abc import Callable
from dataclasses import dataclass, field
from typing import Any

from ostrelbase import location

from pysource import symbolinfo

from .positions import Lines, WordBefore
from .recent import CRecent
from .resolve import (
    CalledBefore,
    Describe,
    Inferencer,
    ModuleLoc,
    Named,
    Resolve,
    ResolveExpression,
    SelfAssignments,
    _kDescribed,
    _kLiteral,
)
from .scopes import Cache, Deadline, DefInfo, Defs, ScanNow, ScanScopeAt, SourceLines
from .signatures import CHeader, ModuleDoc, OneLine, ReadHeader

kModulePrefix = 'import '   # an item's scope: a module imported by the item's file
kMaxBases = 8           # classes walked for inherited members, at most
kBuiltinLevel = 8       # the builtins' level in the order; the keywords' is one more
_kKinds = {symbolinfo.kClassPrefix: 'class', symbolinfo.kFunctionPrefix: 'function',
           symbolinfo.kUnboundMethodPrefix: 'method', symbolinfo.kMethodPrefix: 'method'}


@dataclass
class CItem:
    name: str
    kind: str          # class, function, method, property, module, variable or keyword
    detail: str = ''   # the signature as written, where the definition is known
    level: int = 0     # 0: the innermost scope / the class itself; more: further out
    url: str = ''      # the file that defines it ('' : unknown) ...
    scope: str | None = None   # ... and its scope there ('' : the module itself)
    # what is left to find out about it (its signature, what an imported name
    # is), done for the items kept only (``Finished``)
    pending: Callable[[], None] | None = field(default=None, repr=False, compare=False)

    def Finished(self) -> CItem:
        if self.pending is not None:
            pending, self.pending = self.pending, None
            pending()
        return self

    @property
    def sort_key(self) -> str:
        group = 2 if self.name.startswith('__') and self.name.endswith('__') else \
            1 if self.name.startswith('_') else 0
        return f'{group}{min(self.level, 9)}{self.name}'


def Completion(app: Any, loc: Any, text: str, line: int, col: int,
               deadline: float | None = None) -> list[str]:
    """The names of ``CompletionItems``."""
    return [item.name for item in CompletionItems(app, loc, text, line, col, deadline)]


def CompletionItems(app: Any, loc: Any, text: str, line: int, col: int,
                    deadline: float | None = None) -> list[CItem]:
    """Names visible at the position, or the members of ``expr`` after ``expr.``;
    what is scanned for them is scanned before ``deadline``.  In the order found
    (innermost first); ``sort_key`` orders them for a list."""
    end = Deadline(deadline)
    lines = Lines(text)
    src = lines[line] if 0 <= line < len(lines) else ''
    statement = ImportBefore(lines, line, col)
    if statement is not None:
        return _Chosen(ImportItems(app, loc, *statement, end), statement[2])
    word = WordBefore(src, col)
    base, dot, prefix = (CalledBefore(src, col - len(word)) + word).rpartition('.')
    scope = ScanScopeAt(app, loc, line, end)
    items: list[CItem] = []
    method = dict(Defs(app, loc)).get(scope) if dot else None
    on_self = method is not None and method.prefix == symbolinfo.kUnboundMethodPrefix \
        and bool(method.args) and base == method.args[0]
    described = ResolveExpression(app, loc, scope, base, end) if dot and not on_self else ''
    if on_self:
        items = Members(app, loc, symbolinfo.ParentScopeName(scope), True, end, prefix=prefix)
    elif described.startswith('super '):
        at, _sep, cls = described[len('super '):].partition('#')
        items = Members(app, location.CreateFromName(at), cls, True, end, past=True,
                        prefix=prefix)
    elif dot:
        named = Named(app, described)
        if named:
            instance, target, member_scope = named
            ScanNow(app, target, member_scope, end)
            if member_scope:   # a class or its instance
                items = Members(app, target, member_scope, instance, end, prefix=prefix)
            else:
                items = Entries(app, target, member_scope, 0, prefix=prefix)
    else:
        level = 0
        while True:
            items += Entries(app, loc, scope, level, prefix=prefix)
            if scope == symbolinfo.kModuleScope:
                break
            scope, level = symbolinfo.ParentScopeName(scope), level + 1
        builtin = Cache(app).fLocCache.GetBuiltinLoc()
        if builtin is not None:
            ScanNow(app, builtin, symbolinfo.kModuleScope, end)
            items += [i for i in Entries(app, builtin, '', kBuiltinLevel, detail=False,
                                         prefix=prefix)
                      if not i.name.startswith('_')]
        items += [CItem(k, 'keyword', level=kBuiltinLevel + 1) for k in keyword.kwlist
                  if k.startswith(prefix)]
    return _Chosen(items, prefix)


def _Offered(name: str, prefix: str) -> bool:
    """Whether a name is completed for what is typed: it starts with it, and
    it is one name (not ``a.b``, as a scope may record an attribute it assigns)."""
    return name.startswith(prefix) and '.' not in name


def _Chosen(items: list[CItem], prefix: str) -> list[CItem]:
    """The first item of each name that starts with ``prefix``, finished."""
    seen: dict[str, CItem] = {}
    for item in items:
        if _Offered(item.name, prefix):
            seen.setdefault(item.name, item)
    return [item.Finished() for item in seen.values()]


_kImportModule = re.compile(r'\s*import\s+(.*)$')
_kFromModule = re.compile(r'\s*from\s+([\w.]*)$')
_kFromNames = re.compile(r'\s*from\s+([\w.]+)\s+import\s+(.*)$', re.DOTALL)
_kModulePath = re.compile(r'(?:\w+\.)*\w*')
kImportLookBack = 20   # lines a parenthesised ``from m import (...`` is looked for


def ImportBefore(lines: list[str], line: int, col: int) -> tuple[str, str, str] | None:
    """What an import statement before the position asks for: ('module',
    package, prefix) where a module name is typed (after ``import`` or
    ``from``), ('name', module, prefix) where a name of ``module`` is (after
    ``from module import``, also inside brackets over several lines),
    ('alias', '', '') where a new name is typed (after ``as``); None elsewhere."""
    src = lines[line] if 0 <= line < len(lines) else ''
    before = src[:max(0, min(col, len(src)))]
    m = _kFromModule.match(before)
    if m is not None:
        package, _dot, prefix = _Split(m.group(1))
        return 'module', package, prefix
    m = _kImportModule.match(before)
    if m is not None:
        part = m.group(1).split(',')[-1].strip()
        if not _kModulePath.fullmatch(part):
            return ('alias', '', '') if ' as ' in f' {part}' else None
        package, _dot, prefix = part.rpartition('.')
        return 'module', package, prefix
    text = before
    for back in range(line, max(-1, line - kImportLookBack), -1):
        if back != line:
            if not lines[back].rstrip().endswith((',', '(')):
                return None   # no bracketed import goes on to this line
            text = lines[back] + '\n' + text
        m = _kFromNames.match(text)
        if m is not None:
            names = m.group(2).lstrip()
            if ')' in names or back != line and not names.startswith('('):
                return None
            part = names.lstrip('(').split(',')[-1].strip()
            if ' as ' in f' {part}':
                return 'alias', '', ''
            return ('name', m.group(1), part) if part.isidentifier() or not part else None
    return None


def _Split(path: str) -> tuple[str, str, str]:
    """``..pkg.sub.pre`` as ('..pkg.sub', '.', 'pre'); ``..pre`` as ('..', '', 'pre')."""
    dots = len(path) - len(path.lstrip('.'))
    head, dot, prefix = path[dots:].rpartition('.')
    return path[:dots] + head, dot, prefix


def ImportItems(app: Any, loc: Any, what: str, module: str, prefix: str,
                end: float) -> list[CItem]:
    """The modules (``what`` 'module') or the names of ``module`` and its
    submodules ('name') that an import statement in ``loc`` may name."""
    factory = app.fAnaMgr.fAnalysisFactory
    here = loc.GetParentDir()
    items: list[CItem] = []
    if what == 'alias':
        return []
    if what == 'name':
        target = factory.FindModuleLoc(module, here)
        if target is not None:
            ScanNow(app, target, symbolinfo.kModuleScope, end)
            items = Entries(app, target, symbolinfo.kModuleScope, 0)   # (``path`` of os too)
            if not target.GetBaseName().startswith('__init__.'):
                return items   # a module, not a package: no submodules
        elif module.strip('.'):
            return []
        # (``from . import``: the directory's modules, a package or not)
    for name, at in factory.ModuleNames(module, here).items():
        dotted = module + name if not module or module.endswith('.') else f'{module}.{name}'
        items.append(CItem(name, 'module', f'(module) {dotted}', level=1,
                           url=at.fUrl if at is not None else '', scope=''
                           if at is not None else None))
    return items


def Entries(app: Any, loc: Any, scope: str, level: int, detail: bool = True,
            prefix: str = '') -> list[CItem]:
    """The names of ``scope`` offered for ``prefix`` (``_Offered``) with their
    kinds (and signatures: ``detail``), each item's signature and an imported
    name's kind left ``pending``."""
    info = Cache(app).GetScopeInfo(loc, scope)
    if info is None:
        return []
    items = []
    for name, value, d, kind in _Names(info).Starting(prefix):
        if '.' in name:   # (see ``_Offered``)
            continue
        item = CItem(name, 'variable', level=level)
        if d is not None:
            item.kind, item.url, item.scope = _kKinds[d.prefix], loc.fUrl, d.scope_name
            if detail:
                item.pending = functools.partial(_Detailed, app, loc, d, item)
        elif kind == symbolinfo.kImportKind:
            item.kind = 'module'
            item.detail = f'(module) {name}'
            item.url, item.scope = loc.fUrl, kModulePrefix + value[symbolinfo.kPrefixLen:].split(
                symbolinfo.kEquivSeparator, 1)[0].decode('utf-8', 'replace')
        elif kind == symbolinfo.kFromImportKind:
            item.pending = functools.partial(_Imported, app, loc, scope, name, item)
        elif detail:
            item.pending = functools.partial(_Typed, app, loc, scope, value, item)
        items.append(item)
    return items


def _Typed(app: Any, loc: Any, scope: str, value: bytes, item: CItem) -> None:
    """A variable's type, as its scope's derived scan described it (described
    now where there is none: a module followed but not derived, as the stubs
    are), into its detail (none when that is not a class or a literal's)."""
    derived = Cache(app).GetDerivedInfo(loc, scope)
    described = derived.get(item.name, '') if isinstance(derived, dict) else \
        Describe(app, loc, scope, value)
    part = described.split(' | ')[0].strip()
    m, literal = _kDescribed.match(part), _kLiteral.match(part)
    if m and part.startswith('instance ') and m.group(2):
        cls = symbolinfo.LeafScopeName(m.group(2)).split('#')[0].removesuffix('()')
    elif literal:
        cls = literal.group(1)
    else:
        return
    item.detail = f'(variable) {item.name}: {cls}'


def _Detailed(app: Any, loc: Any, d: symbolinfo.CDefInfo, item: CItem) -> None:
    Detail(SourceLines(app, loc), d, item)


# The names of the last scope infos read for completion, by the info (held, so
# that its id stays its own; an info is never changed once stored, only replaced).
kRecentInfos = 256
_gNames = CRecent(kRecentInfos)


class CNames:
    """The names of a scope info, its meta names left out: (name,
    equivalents, definition info or None, kind of the first equivalent) each,
    in the info's order, and found by what they start with without a look at
    the others (a module's few hundred names, the builtins' three hundred)."""

    __slots__ = ('_fAt', '_fSorted', 'fEntries')

    def __init__(self, info: Any) -> None:
        self.fEntries = [(name, value, symbolinfo.FindDefInfo(value, symbolinfo.kDefPrefixes),
                          symbolinfo.EquivKind(value.split(symbolinfo.kEquivSeparator, 1)[0]))
                         for name, value in info.type_equivs.items()
                         if name not in symbolinfo.kMetaNames]
        order = sorted(range(len(self.fEntries)), key=lambda i: self.fEntries[i][0])
        self._fSorted = [self.fEntries[i][0] for i in order]
        self._fAt = order

    def Starting(self, prefix: str) -> list[tuple[str, bytes, symbolinfo.CDefInfo | None, bytes]]:
        """The entries whose name starts with ``prefix``, in the info's order."""
        if not prefix:
            return self.fEntries
        names = self._fSorted
        first = end = bisect.bisect_left(names, prefix)
        while end < len(names) and names[end].startswith(prefix):
            end += 1
        return [self.fEntries[i] for i in sorted(self._fAt[first:end])]


def _Names(info: Any) -> CNames:
    """``CNames`` of a scope info (kept for the last few infos read)."""
    known = _gNames.Get(id(info), info)
    if known is not None:
        return known
    return _gNames.Put(id(info), info, CNames(info))


def Detail(lines: list[str], d: symbolinfo.CDefInfo, item: CItem,
           doc: bool = False) -> CHeader | None:
    """The item's signature (and kind, a property's) from its definition's
    header (and its docstring: ``doc``)."""
    header = ReadHeader(lines, d.lineno - 1, d.end_lineno - 1, item.name, doc)
    if header is None:
        return None
    item.detail = OneLine(header.text)
    if header.is_property:
        item.kind = 'property'
        item.detail = f'(property) {item.name}' + (f': {header.returns}' if header.returns
                                                   else '')
    return header


def _Imported(app: Any, loc: Any, scope: str, name: str, item: CItem) -> None:
    """A from-imported name: what it is, where its definition is known."""
    described = Resolve(app, loc, scope, name).split(' | ')[0]
    m = _kDescribed.match(described)
    word = described.split(' ', 1)[0]
    if m is None or word == 'instance':
        return
    target = location.CreateFromName(m.group(1))
    item.url, item.scope = target.fUrl, m.group(2) or ''
    if word == 'module':
        item.kind, item.detail = 'module', f'(module) {name}'
        return
    d = DefInfo(app, target, item.scope)
    item.kind = word if word in ('class', 'function', 'method') else 'variable'
    if d is not None:
        Detail(SourceLines(app, target), d, item)


def Members(app: Any, loc: Any, class_scope: str, instance: bool, end: float,
            past: bool = False, prefix: str = '') -> list[CItem]:
    """The class's names offered for ``prefix`` (and on an instance, what its
    methods assign on ``self``), then its bases' in method resolution order
    (level 1, 2, ...) where they are known; ``past``: the bases' only
    (``super().``)."""
    mro = Inferencer(app, end).Mro(loc, class_scope, set())[:kMaxBases]
    items: list[CItem] = []
    for level, (at, cls) in enumerate(mro[1:] if past else mro, start=1 if past else 0):
        if Cache(app).GetScopeInfo(at, cls) is None:
            ScanNow(app, at, cls, end)
        found = Entries(app, at, cls, level, prefix=prefix)
        if instance:
            names = {i.name for i in found}
            found += [CItem(n, 'variable', level=level)
                      for _m, n, _v in SelfAssignments(app, at, cls, end)
                      if n not in names and _Offered(n, prefix)]
        items += found
    return items


def ItemDoc(app: Any, url: str, scope: str) -> tuple[str, str]:
    """(signature, first paragraph of the docstring) of the definition ``scope``
    of the file ``url`` ('' : the module itself; ``import M``: the module M as
    that file imports it); ('', '') when it is unknown."""
    try:
        target = location.CreateFromName(url)
    except (ValueError, TypeError):
        return '', ''
    if scope.startswith(kModulePrefix):
        target = ModuleLoc(app, target, scope[len(kModulePrefix):])
        if target is None:
            return '', ''
        scope = ''
    lines = SourceLines(app, target)
    if not scope:
        return '', ModuleDoc(lines)
    d = DefInfo(app, target, scope)
    if d is None:
        return '', ''
    item = CItem(symbolinfo.LeafScopeName(scope).split('#')[0], 'variable')
    header = Detail(lines, d, item, doc=True)
    return item.detail, header.doc if header else ''
