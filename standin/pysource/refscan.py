"""Where a file refers to classes, defs and modules: the uses of names in each
scope, with their positions, and what each resolves to (the reverse index's
rows, see ``scopeinfo.CInfoCache.SetFileReferences``).

A use is a name read in a scope (``Shape``), each step of a dotted name
(``json``, ``json.decoder``, ``json.decoder.JSONDecoder``), a name an import
binds or takes from a module, or an attribute of the first parameter of a
method (``self.area``).  The scope's statements are walked by the file's
primary scan (``WalkScope``: the uses, and what the problems below need of the
tree), and the walk kept for the secondary scan of the same text; the secondary
scan walks the parse itself, one scope per unit of work, only when no walk was
kept.  It asks for a scope's uses when it derives that scope
(``CFileUses.Resolve``), and each use is resolved as Python reads it (the scope,
the enclosing functions, the module, the builtins; a class body's names are not
seen from its methods) with the inferencer's own descriptions.  Only uses that
resolve to a class, a def or a module are kept.

A reference row is ``(target, scope, line, column, length, flags)``: the target
``<url>#<scope>`` (a module: ``<url>``), the scope the use is in, its 0-based
line, column and length in code points, and its flags: ``kCall`` when the use
is the callee of a call, ``kBase`` when it names a base in a ``class`` header
(``class C(Base)``, ``class C(mod.Base)``, ``class C(Base[int])``; not a
keyword such as ``metaclass=``): its scope is the one the class is defined in.

The same pass stores each scope's problems as rows of the same shape, whose
target starts with ``kProblem``: ``kModuleProblem`` + the module of an import
that is not found (``undefnames.ScopeImports``), ``kNameProblem`` + a name
read where nothing defines it (``undefnames.CFileNames``; none in a file with
syntax errors; the walk holds the reads that only a star import could define,
and the secondary scan, which can look into the star-imported modules' scans,
leaves out those they bind), and for the module ``kBuiltinsProblem``
+ each name the file assigns on the builtins module (at line 0).  A star-imported module and a
module not found are dependencies of the file, as its imports' are.
"""
from __future__ import annotations

import ast
import marshal
import re
import textwrap
import zlib
from typing import Any

from ostrelbase import location

from pysource import scopebuild, symbolinfo, tolerantparse, undefnames

kCall = 1
kBase = 2
# the targets of problem rows: a module not found, a name undefined, a name the
# file assigns on the builtins module (defined in every file of the project)
kModuleProblem = '?module '
kNameProblem = '?name '
kBuiltinsProblem = '?builtins '
kProblem = '?'
kHeaderLines = 40   # lines a class's header is looked for in
kMaxBases = 6   # classes up an inheritance chain looked through for a member
_kTarget = re.compile(r'^(class|function|method|module) (\w+:/\S+?)(?:#(\S+))?$')
_kInstance = re.compile(r'^instance (\w+:/\S+?)#(\S+)$')
_kDefNodes = (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)
# the kinds of equivalent that bind a name to a class, a def or a module
_kBindingKinds = frozenset({symbolinfo.kImportKind, symbolinfo.kFromImportKind,
                            symbolinfo.kClassKind, symbolinfo.kFunctionKind,
                            symbolinfo.kUnboundMethodKind, symbolinfo.kMethodKind})

Ref = tuple[str, str, int, int, int, int]


# Descriptions' targets: a scan asks for those of the same few descriptions (a
# builtin's, a much-used class's) over and over.  Emptied when full.
kMaxTargets = 8192
_gTargets: dict[str, tuple[str, ...]] = {}


def Targets(description: str) -> list[str]:
    """The classes, defs and modules a description names, as targets, each
    once (a name defined twice, as by ``if``/``else``, names one target)."""
    found = _gTargets.get(description)
    if found is None:
        if len(_gTargets) >= kMaxTargets:
            _gTargets.clear()
        found = _gTargets[description] = tuple(dict.fromkeys(_Targets(description)))
    return list(found)


def _Targets(description: str) -> list[str]:
    found = []
    for part in description.split(' | '):
        m = _kTarget.match(part.strip())
        if m:
            found.append(m.group(2) + (f'#{m.group(3)}' if m.group(3) else ''))
    return found


# A use: (the dotted name up to and including this step, line, column in code
# points, flags: kCall, kBase).
Use = tuple[tuple[str, ...], int, int, int]
# What the secondary scan resolves and checks in one scope, drawn from the
# file's parse: (imports as (equivalent, name, line, col), uses, the class's
# bases as written or None when the scope is not a class, the imports no ``try``
# guards as (module as written, line, start, end), the reads of names that
# nothing but a star import could define as (name, line, col)).
ScopeUses = tuple[list[tuple[bytes, str, int, int]], list[Use], list[str] | None,
                  list[tuple[str, int, int, int]], list[tuple[str, int, int]]]
# What the secondary scan checks in the whole file: (whether its reads of names
# are checked at all (not when it has syntax errors), the modules it
# star-imports (none listed where its reads are off, see ``undefnames``), the
# names it assigns on the builtins module, sorted).
FileFacts = tuple[bool, list[str], list[str]]
# A file's walk: its scopes' uses by scope name, and its facts.
Walked = tuple[dict[str, ScopeUses], FileFacts]
kNoFacts: FileFacts = (False, [], [])


_gReversedFields: dict[type, tuple[str, ...]] = {}


def _ReversedFields(kind: type) -> tuple[str, ...]:
    """``undefnames.NodeFields(kind)``, last first."""
    fields = _gReversedFields.get(kind)
    if fields is None:
        fields = _gReversedFields[kind] = tuple(reversed(undefnames.NodeFields(kind)))
    return fields


class _CWalker:
    """The uses of one scope's statements (nested defs' and classes' bodies left
    out; their decorators, defaults, annotations and bases are the scope's)."""

    def __init__(self, lines: list[str]) -> None:
        self.fLines = lines
        self.fUses: list[Use] = []
        self.fImports: list[tuple[bytes, str, int, int]] = []   # (equivalent, name, line, col)

    def Col(self, line: int, byte_col: int) -> int:
        text = self.fLines[line] if 0 <= line < len(self.fLines) else ''
        if text.isascii():
            return byte_col
        return len(text.encode('utf-8', 'surrogateescape')[:byte_col].decode('utf-8', 'replace'))

    def Statements(self, body: list[ast.stmt]) -> None:
        pending: list[ast.AST] = list(reversed(body))
        bases: set[int] = set()   # (ids of) the nodes that name a class's base
        fields_of = _ReversedFields
        AST, Name, Load = ast.AST, ast.Name, ast.Load
        add_use = self.fUses.append
        while pending:
            node = pending.pop()
            kind = type(node)
            if kind is Name:   # (the Attribute case's for one name, without lists)
                if type(node.ctx) is Load:
                    line = node.lineno - 1
                    add_use(((node.id,), line, self.Col(line, node.col_offset),
                             kBase if id(node) in bases else 0))
                    continue
            elif kind is ast.Attribute:
                chain = self._Chain(node)
                if chain is not None:
                    self._Add(*chain, kBase if id(node) in bases else 0)
                    continue
            elif kind is ast.Call:
                chain = self._Chain(node.func)
                if chain is not None:
                    self._Add(*chain, kCall)
                    pending.extend(reversed([*node.args, *node.keywords]))
                    continue
            elif kind in _kDefNodes:
                pending.extend(self._Header(node))
                if kind is ast.ClassDef:
                    bases.update(id(b.value if isinstance(b, ast.Subscript) else b)
                                 for b in node.bases)
                continue
            elif kind is ast.Import:
                self._Import(node)
                continue
            elif kind is ast.ImportFrom:
                self._ImportFrom(node)
                continue
            # its children, first first (not its context or operator: they hold
            # nothing and are no use)
            for field in fields_of(kind):
                value = getattr(node, field)
                if type(value) is list:
                    pending.extend([v for v in reversed(value) if isinstance(v, AST)])
                elif isinstance(value, AST):
                    pending.append(value)

    @staticmethod
    def _Header(node: Any) -> list[ast.AST]:
        """What of a nested class or def is evaluated in the enclosing scope."""
        found: list[ast.AST] = list(node.decorator_list)
        if isinstance(node, ast.ClassDef):
            return found + list(node.bases) + list(node.keywords)
        a = node.args
        found += [d for d in (*a.defaults, *a.kw_defaults) if d is not None]
        found += [x.annotation for x in (*a.posonlyargs, *a.args, *a.kwonlyargs, a.vararg, a.kwarg)
                  if x is not None and x.annotation is not None]
        return found + ([node.returns] if node.returns is not None else [])

    def _Chain(self, node: ast.AST) -> tuple[list[str], list[tuple[int, int]]] | None:
        """The names and positions of a name read or a dotted name on a name
        (``a.b.c``); None for anything else."""
        names: list[str] = []
        spots: list[tuple[int, int]] = []
        while isinstance(node, ast.Attribute):
            line = node.end_lineno - 1
            names.append(node.attr)
            spots.append((line, self.Col(line, node.end_col_offset) - len(node.attr)))
            node = node.value
        if not isinstance(node, ast.Name) or not isinstance(node.ctx, ast.Load) and not names:
            return None
        names.append(node.id)
        spots.append((node.lineno - 1, self.Col(node.lineno - 1, node.col_offset)))
        return names[::-1], spots[::-1]

    def _Add(self, names: list[str], spots: list[tuple[int, int]], flags: int) -> None:
        """The uses of each step of a dotted name; ``flags`` are its last's."""
        last = len(names) - 1
        add_use = self.fUses.append
        for n, (line, col) in enumerate(spots):
            add_use((tuple(names[:n + 1]), line, col, flags if n == last else 0))

    def _Dotted(self, line: int, byte_col: int, dotted: str) -> list[tuple[int, int]]:
        """Where each part of ``dotted`` (written from ``byte_col`` of ``line``,
        spaces allowed around its dots) stands."""
        text = self.fLines[line] if 0 <= line < len(self.fLines) else ''
        at = self.Col(line, byte_col)
        spots = []
        for part in dotted.split('.'):
            m = re.compile(r'[\s.\\]*(' + re.escape(part) + r')\b').match(text, at)
            if m is None:
                break
            spots.append((line, m.start(1)))
            at = m.end(1)
        return spots

    def _Import(self, node: ast.Import) -> None:
        for alias in node.names:
            parts = alias.name.split('.')
            for n, spot in enumerate(self._Dotted(alias.lineno - 1, alias.col_offset, alias.name)):
                self.fImports.append((symbolinfo.MakeImportEquiv('.'.join(parts[:n + 1])),
                                      parts[n], *spot))

    def _ImportFrom(self, node: ast.ImportFrom) -> None:
        module = '.' * node.level + (node.module or '')
        if node.module:
            line = node.lineno - 1
            text = self.fLines[line] if 0 <= line < len(self.fLines) else ''
            m = re.compile(r'from[\s\\]*[.\s]*').match(text, self.Col(line, node.col_offset))
            if m is not None:
                dots = '.' * node.level
                parts = node.module.split('.')
                for n, spot in enumerate(self._Dotted(line, len(text[:m.end()].encode()),
                                                      node.module)):
                    self.fImports.append((symbolinfo.MakeImportEquiv(
                        dots + '.'.join(parts[:n + 1])), parts[n], *spot))
        for alias in node.names:
            if alias.name != '*':
                self.fImports.append((symbolinfo.MakeFromImportEquiv(module, alias.name),
                                      alias.name, alias.lineno - 1,
                                      self.Col(alias.lineno - 1, alias.col_offset)))


def FileNames(parsed: tolerantparse.CParsedSource, is_package: bool
              ) -> tuple[undefnames.CFileNames | None, FileFacts]:
    """The file's names with its star imports left unresolved (None when its
    reads of names are not checked: it has syntax errors), and its facts."""
    if parsed.parse_failed or parsed.patched_lines:
        return None, kNoFacts
    names = undefnames.CFileNames(parsed.tree, parsed.text, None, is_package)
    return names, (True, list(names.fStars), sorted(names.fBuiltinsAssigned))


def WalkScope(rec: Any, lines: list[str], names: undefnames.CFileNames | None) -> ScopeUses:
    """What the secondary scan resolves and checks in the scope of ``rec`` (a
    ``scopebuild.CScopeRecord`` of the parse of the text split into ``lines``;
    ``names``: ``FileNames``'s)."""
    walker = _CWalker(lines)
    node = rec.fNode
    walker.Statements(node.body)
    bases = [ast.unparse(b) for b in node.bases] if isinstance(node, ast.ClassDef) else None
    imports = [(module, *undefnames.ImportSpan(module, stmt, alias, lines))
               for module, stmt, alias in undefnames.ScopeImports(
                   scopebuild.ScopeStatements(node.body))]
    reads = undefnames.UndefinedUses(names, rec, lines) if names is not None else []
    return walker.fImports, walker.fUses, bases, imports, reads


def PackWalked(walked: Walked) -> bytes:
    """A file's walk in a compact form, a few kilobytes a file, where the parse
    it comes from takes megabytes.  Compressed: the walks of a standard
    library's 1,790 files take 35 MB marshalled, 9 MB so (at a cost of about
    0.2 ms a file, in the worker process where there is one)."""
    return zlib.compress(marshal.dumps(walked), 1)


def UnpackWalked(packed: bytes) -> Walked:
    return marshal.loads(zlib.decompress(packed))


class CFileUses:
    """The uses of one file's scopes, resolved a scope at a time into reference
    rows (``fRefs``) by the whole-file secondary scan.

    The uses come from what the file's primary scan walked, when the cache kept
    it for the same text (``CInfoCache.TakeWalkedUses``): the file is then not
    parsed at all.  Else from the parse (the scan's, shared, when it is still
    cached; else a piece at a time), walked a scope at a time as the primary
    scan walks it."""

    def __init__(self, cache: Any, loc: Any, source: tuple[str, float | None] | None) -> None:
        self.fCache = cache
        self.fLoc = loc
        self.fRefs: list[Ref] = []
        self._fRecords: dict[str, Any] = {}
        self._fWalked: dict[str, ScopeUses] | None = None
        self._fFacts: FileFacts = kNoFacts
        self._fLines: list[str] = []
        self._fBases: dict[tuple[str, str], list[str]] = {}
        # (url, class scope) -> (its bases that resolve to classes, the files
        # their descriptions used): ``_CResolver._BaseClasses``'s
        self.fBaseClasses: dict[tuple[str, str], tuple[list[tuple[Any, str]], frozenset]] = {}
        self._fSource = source
        self._fPieces: tolerantparse.CPieceParse | None = None
        self._fNames: undefnames.CFileNames | None = None
        # the names the file's star imports bind; None: not yet asked, False: off
        self._fStarNames: set[str] | bool | None = None

    def Step(self) -> bool:
        """A unit of the file's parse (none when its walk was kept; the scan's
        parse, shared, when it is still cached; else a piece at a time); whether
        it is done."""
        if self._fSource is None:
            return True
        text, mtime = self._fSource
        if self._fPieces is None:
            kept = self.fCache.TakeWalkedUses(self.fLoc, text)
            if kept is not None:
                self._fWalked, self._fFacts = kept
                self._fSource = None
                return True
            parsed = self.fCache.CachedParse(self.fLoc, text)
            if parsed is None and len(text) > tolerantparse.MaxFileChars():
                parsed = self.fCache.GetParsedSource(self.fLoc, text, _FileTime(mtime),
                                                     tolerantparse.ParseLarge)
            if parsed is None:
                self._fPieces = tolerantparse.CPieceParse(text)
                return False
        elif not self._fPieces.Step():
            return False
        else:
            result = self._fPieces.fResult
            parsed = self.fCache.GetParsedSource(self.fLoc, self._fPieces.fText,
                                                 _FileTime(mtime), lambda _text: result)
        self._fSource = None
        if not parsed.parse_failed:
            self._fLines = parsed.text.split('\n')
            self._fRecords = {rec.fName: rec for rec in scopebuild.CollectScopes(parsed.tree)}
            self._fNames, self._fFacts = FileNames(parsed, _IsPackage(self.fLoc))
        return True

    def _Walked(self, scope: str) -> ScopeUses | None:
        """What the secondary scan resolves and checks in ``scope``: kept, or
        walked now in the parse; None when the file has no such scope."""
        if self._fWalked is not None:
            return self._fWalked.get(scope)
        rec = self._fRecords.get(scope)
        return None if rec is None else WalkScope(rec, self._fLines, self._fNames)

    def Bases(self, where: Any, scope: str, info: Any) -> list[str]:
        """The bases of the class ``scope`` of ``where`` as written (its header
        read from the file's text, once per scan)."""
        key = (where.fUrl, scope)
        found = self._fBases.get(key)
        if found is not None:
            return found
        found = self._fBases[key] = []
        written = None
        if where == self.fLoc:
            if self._fWalked is not None:
                walked = self._fWalked.get(scope)
                written = walked[2] if walked is not None else None
            else:
                rec = self._fRecords.get(scope)
                if rec is not None and isinstance(rec.fNode, ast.ClassDef):
                    written = [ast.unparse(b) for b in rec.fNode.bases]
        if written is not None:
            found.extend(written)
            return found
        definfo = info.GetDefInfo()
        if definfo is not None and definfo.prefix == symbolinfo.kClassPrefix:
            node = _ClassHeader(where, definfo.lineno - 1, definfo.end_lineno)
            if node is not None:
                found.extend(ast.unparse(b) for b in node.bases)
        return found

    def Resolve(self, engine: Any, info: Any, secondary: dict[str, str], deps: set[Any]) -> None:
        """Add the reference rows of the scope of ``info`` (just derived:
        ``secondary``); the files looked into are added to ``deps``."""
        scope = info.key.scope_name
        walked = self._Walked(scope)
        if walked is None:
            return
        imports, uses = walked[0], walked[1]
        resolver = _CResolver(self, engine, scope, secondary, deps)
        add = self.fRefs.append
        for eq, name, line, col in imports:
            for target in Targets(engine.DescribeEquiv(self.fLoc, scope, eq, 0, deps)):
                add((target, scope, line, col, len(name), 0))
        for parts, line, col, flags in uses:
            for target in Targets(resolver.Describe(parts, bound=True)):
                add((target, scope, line, col, len(parts[-1]), flags))
        self._Problems(engine, scope, walked, deps)

    def _Problems(self, engine: Any, scope: str, walked: ScopeUses, deps: set[Any]) -> None:
        """The problem rows of ``scope``: its imports of modules not found, its
        reads of undefined names (none in a file with syntax errors) and, with
        the first scope checked, the names the file assigns on the builtins
        module."""
        loc, add = self.fLoc, self.fRefs.append
        factory = engine.fFactory
        for module, line, start, end in walked[3]:
            if undefnames.StandardModule(module) or \
                    factory.FindModuleLoc(module, loc.GetParentDir(), include_extensions=True):
                continue
            engine.FindModule(module, loc, deps)   # (where it would be: a dependency)
            add((kModuleProblem + module, scope, line, start, end - start, 0))
        checked, stars, builtins_assigned = self._fFacts
        if not checked:
            return
        if self._fStarNames is None:
            def Find(module: str, where: Any) -> Any:
                found = engine.FindModule(module, where, deps)
                if found is not None:
                    deps.add(found)
                return found
            star_names = undefnames.StarImported(
                stars, lambda module: undefnames.StarModuleNames(self.fCache, Find, loc, module))
            self._fStarNames = False if star_names is None else star_names
            self.fRefs.extend((kBuiltinsProblem + name, scope, 0, 0, 0, 0)
                              for name in builtins_assigned)
        star_names = self._fStarNames
        if star_names is False:
            return
        for name, line, col in walked[4]:
            if name not in star_names:
                add((kNameProblem + name, scope, line, col, len(name), 0))


def _IsPackage(loc: Any) -> bool:
    return loc.fUrl.endswith('/__init__.py')


def _ImportedPackage(name: str, value: bytes) -> bytes | None:
    """``value`` with ``import a.b`` (which binds ``a``, the package) as an
    import of ``a``; None when it holds no such import."""
    prefix = symbolinfo.kImportPrefix + name.encode() + b'.'
    if prefix not in value:
        return None
    return symbolinfo.JoinEquivs(
        symbolinfo.kImportPrefix + name.encode() if part.startswith(prefix) else part
        for part in symbolinfo.NonNestedSplit(value, symbolinfo.kEquivSeparator))


# The lines of the texts whose class headers were read last, by file: (text,
# its lines).  A base class of another file is read for each file that uses it
# (a scan of ``unittest`` reads ``case.py``'s ``TestCase`` for every test file).
kMaxTextLines = 16
_gTextLines: dict[Any, tuple[str, list[str]]] = {}


def _TextLines(loc: Any, text: str) -> list[str]:
    """``text`` (of ``loc``) split into its lines (shared: not to be changed)."""
    kept = _gTextLines.pop(loc, None)
    if kept is None or kept[0] != text:
        kept = (text, text.split('\n'))
    _gTextLines[loc] = kept   # (the newest last)
    if len(_gTextLines) > kMaxTextLines:
        del _gTextLines[next(iter(_gTextLines))]
    return kept[1]


def _ClassHeader(loc: Any, first: int, last: int) -> ast.ClassDef | None:
    """The class whose definition starts on line ``first`` (0-based, its
    decorators first) of ``loc``'s text, parsed from its header alone."""
    import singleton
    source = singleton.GetSingletons().fCacheMgr.GetSourceForScan(loc)
    if not source:
        return None
    lines = _TextLines(loc, source[0])[first:min(last, first + kHeaderLines)]
    start = next((n for n, line in enumerate(lines) if line.lstrip().startswith('class ')), None)
    if start is None:
        return None
    for end in range(start + 1, len(lines) + 1):
        for body in ('\n pass', ''):   # a header alone, or one with its body on its line
            try:
                node = ast.parse(textwrap.dedent('\n'.join(lines[start:end])) + body)
            except SyntaxError:
                continue
            return node.body[0] if node.body and isinstance(node.body[0], ast.ClassDef) \
                else None
    return None


def _FileTime(mtime: float | None) -> float:
    return location.kUnsavedBufferTime if mtime is None else mtime


class _CResolver:
    """What dotted names used in one scope resolve to, each once."""

    def __init__(self, uses: CFileUses, engine: Any, scope: str, secondary: dict[str, str],
                 deps: set[Any]) -> None:
        self.fUses = uses
        self.fEngine = engine
        self.fScope = scope
        self.fSecondary = secondary
        self.fDeps = deps
        self._fSeen: dict[tuple[tuple[str, ...], bool], str] = {}
        cache = uses.fCache
        self.fInfo = cache.ScopeInfo(uses.fLoc, scope)
        definfo = self.fInfo.GetDefInfo() if self.fInfo is not None else None
        # the first parameter of a method: its attributes are the class's
        self.fSelf = definfo.args[0] if definfo is not None and definfo.args and \
            definfo.prefix == symbolinfo.kUnboundMethodPrefix and \
            not definfo.args[0].startswith('*') else None

    def Describe(self, parts: tuple[str, ...], bound: bool = False) -> str:
        """What the dotted name resolves to; with ``bound``, only through what
        binds its last name by a class, a def or an import (a variable that
        holds a class refers to the variable, not to the class)."""
        key = (parts, bound)
        found = self._fSeen.get(key)
        if found is None:
            if len(parts) == 1:
                found = self._Name(parts[0], bound)
            elif len(parts) == 2 and parts[0] == self.fSelf and \
                    self.Describe(parts[:1]) == 'parameter':
                found = self._Member(f'instance {self.fUses.fLoc.fUrl}#'
                                     f'{symbolinfo.ParentScopeName(self.fScope)}', parts[1], bound)
            else:
                found = self._Member(self.Describe(parts[:-1]), parts[-1], bound)
            self._fSeen[key] = found
        return found

    def _Name(self, name: str, bound: bool) -> str:
        loc, cache, engine = self.fUses.fLoc, self.fUses.fCache, self.fEngine
        scope, info = self.fScope, self.fInfo
        while True:
            if info is not None and name in info.type_equivs:
                value = _ImportedPackage(name, info.type_equivs[name])
                if scope == self.fScope and value is None and not bound and \
                        name in self.fSecondary:
                    return self.fSecondary[name]
                return self._Value(loc, scope, value or info.type_equivs[name], bound)
            if scope == symbolinfo.kModuleScope:
                # (the module's names were looked at: the builtins')
                return engine.ResolveName(loc, scope, name, 0, self.fDeps)
            scope = symbolinfo.ParentScopeName(scope)
            info = cache.ScopeInfo(loc, scope)
            if scope and info is not None and info.GetDefInfo() is not None and \
                    info.GetDefInfo().prefix == symbolinfo.kClassPrefix:
                info = None   # a class body's names are not seen from its methods

    def _Value(self, loc: Any, scope: str, value: bytes, bound: bool) -> str:
        if bound:
            value = symbolinfo.kEquivSeparator.join(
                part for part in symbolinfo.NonNestedSplit(value, symbolinfo.kEquivSeparator)
                if symbolinfo.EquivKind(part) in _kBindingKinds)
            if not value:
                return ''
        return self.fEngine.DescribeValue(loc, scope, value, 0, self.fDeps)

    def _Member(self, base: str, name: str, bound: bool) -> str:
        """What ``name`` is on the first module, class or class's instance
        ``base`` describes."""
        cache, engine = self.fUses.fCache, self.fEngine
        for part in base.split(' | '):
            part = part.strip()
            m = _kTarget.match(part)
            if m and m.group(1) == 'module' and not m.group(3):
                where, scope = location.CreateFromName(m.group(2)), symbolinfo.kModuleScope
            elif m and m.group(1) == 'class':
                where, scope = location.CreateFromName(m.group(2)), m.group(3)
            elif (i := _kInstance.match(part)) is not None:
                where, scope = location.CreateFromName(i.group(1)), i.group(2)
            else:
                continue
            if where != self.fUses.fLoc:
                self.fDeps.add(where)
            if m is None or m.group(1) == 'class':
                found = self._Inherited(where, scope, name, bound)
                if not found and m is None and not bound:
                    # an instance's: what its class's (or a base's) methods assign to self
                    found = engine.Member(where, scope, name, True, 0, self.fDeps) or ''
                if found:
                    return found
                continue
            info = cache.ScopeInfo(where, scope)
            if info is not None and name in info.type_equivs:
                return self._Value(where, scope, info.type_equivs[name], bound)
            if m and m.group(1) == 'module' and m.group(2).endswith('/__init__.py'):
                # a submodule of the package, imported elsewhere
                package = where.GetParentDir()
                sub = engine.fFactory.FindModuleLoc(name, package)
                if sub is not None and sub.fUrl.startswith(package.fUrl.rstrip('/') + '/'):
                    self.fDeps.add(sub)
                    return f'module {sub.fUrl}'
        return f'unresolved {name}'

    def _Inherited(self, where: Any, scope: str, name: str, bound: bool) -> str:
        """``name`` on the class ``scope`` of ``where`` or, in order, on its
        bases (those that resolve to classes; at most ``kMaxBases`` deep)."""
        pending, seen = [(where, scope, 0)], set()
        while pending:
            where, scope, depth = pending.pop(0)
            if (where, scope) in seen:
                continue
            seen.add((where, scope))
            if where != self.fUses.fLoc:
                self.fDeps.add(where)
            info = self.fUses.fCache.ScopeInfo(where, scope)
            if info is not None and name in info.type_equivs:
                return self._Value(where, scope, info.type_equivs[name], bound)
            if depth >= kMaxBases or info is None:
                continue
            pending.extend((base, base_scope, depth + 1)
                           for base, base_scope in self._BaseClasses(where, scope, info))
        return ''

    def _BaseClasses(self, where: Any, scope: str, info: Any) -> list[tuple[Any, str]]:
        """(file, class scope) of each base of the class ``scope`` of ``where``
        (whose information is ``info``) that resolves to a class, in order;
        described once for the file's scan (``CFileUses.fBaseClasses``), not
        for each member looked up, with the files that used added to the
        dependencies of each scope that asks."""
        key = (where.fUrl, scope)
        kept = self.fUses.fBaseClasses.get(key)
        if kept is None:
            found = []
            used: set[Any] = set()
            parent = symbolinfo.ParentScopeName(scope)
            for base in self.fUses.Bases(where, scope, info):
                desc = self.fEngine.DescribeValue(where, parent, symbolinfo.MakePlainEquiv(base),
                                                  0, used)
                for part in desc.split(' | '):
                    m = _kTarget.match(part.strip())
                    if m and m.group(1) == 'class':
                        found.append((location.CreateFromName(m.group(2)), m.group(3)))
            kept = self.fUses.fBaseClasses[key] = (found, frozenset(used))
        self.fDeps.update(kept[1])
        return kept[0]
