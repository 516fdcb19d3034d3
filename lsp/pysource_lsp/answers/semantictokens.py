"""What each name of a file is, for an editor's colours: a module, a class, a
function, a method, a property, a parameter or a variable, from what the
file's scans stored (the primary scan's equivalents, the secondary scan's
descriptions) and the file's parse, shared with its scans.  Nothing is
inferred or scanned to answer: a name the scans have not seen yet (typed since
the last scan of its scope) is told from its parse alone, or not at all.

A token is (line, column, length, kind, modifiers): 0-based lines, columns
and lengths in code points, kinds and modifiers as in ``kKinds`` and
``kModifiers``, sorted by position, one per name.
"""
from __future__ import annotations

import ast
import builtins
import re
from typing import Any, NamedTuple

from ostrelbase import location

from pysource import logicalline, scopebuild, symbolinfo

from .scopes import Cache, Parsed, ScanNow

kKinds = ('namespace', 'class', 'function', 'method', 'property', 'parameter', 'variable')
kModifiers = ('declaration', 'defaultLibrary')

_kNamespace, _kClass, _kFunction, _kMethod, _kProperty, _kParameter, _kVariable = range(7)
_kDeclaration, _kDefaultLibrary = 1, 2

# a description's first word (``inferencer``): the kind it names
_kDescribed = {'module': _kNamespace, 'module?': _kNamespace, 'class': _kClass,
               'function': _kFunction, 'method': _kMethod, 'parameter': _kParameter}
# an equivalent's kind (``symbolinfo``): the kind it names
_kEquivKinds = {symbolinfo.kImportKind: _kNamespace, symbolinfo.kClassKind: _kClass,
                symbolinfo.kFunctionKind: _kFunction, symbolinfo.kUnboundMethodKind: _kMethod,
                symbolinfo.kMethodKind: _kMethod, symbolinfo.kParamKind: _kParameter}
kLineEnd = re.compile(r'\r\n|\r|\n')
_kFromModule = re.compile(rb'from\s+\.*([\w.]+)\s+import')
_kDefName = re.compile(rb'(?:def|class)\s+(\w+)')


class CToken(NamedTuple):
    line: int
    column: int
    length: int
    kind: int
    modifiers: int = 0


class _CFile:
    """What the scans stored of one file, read once per answer."""

    def __init__(self, app: Any, loc: Any) -> None:
        self.fCache = Cache(app)
        self.fLoc = loc
        self._fInfos: dict[str, Any] = {}
        self._fDerived: dict[str, dict[str, str]] = {}

    def Equivs(self, scope: str) -> dict[str, bytes]:
        if scope not in self._fInfos:
            info = self.fCache.GetScopeInfo(self.fLoc, scope)
            self._fInfos[scope] = info.type_equivs if info is not None else {}
        return self._fInfos[scope]

    def Derived(self, scope: str) -> dict[str, str]:
        if scope not in self._fDerived:
            self._fDerived[scope] = self.fCache.GetDerivedInfo(self.fLoc, scope) or {}
        return self._fDerived[scope]


class CNames:
    """What the names of one parse are, scope by scope, and its walk for the tokens."""

    def __init__(self, app: Any, loc: Any, lines: list[str], scopes: dict[int, Any],
                 skip: frozenset[int]) -> None:
        self.fApp = app
        self.fLines = lines
        self.fScopes = scopes      # id(def or class node) -> its scope record
        self.fSkip = skip          # 1-based lines the parse patched
        self.fFiles: dict[str, _CFile] = {}
        self.fHere = self.File(loc)
        self.fFound: dict[tuple[int, int], CToken] = {}
        self._fProperties: dict[tuple[str, str], bool] = {}
        self._fMembers: dict[tuple[str, str], int | None] = {}

    def File(self, loc: Any) -> _CFile:
        found = self.fFiles.get(loc.fUrl)
        if found is None:
            found = self.fFiles[loc.fUrl] = _CFile(self.fApp, loc)
        return found

    # -- positions -----------------------------------------------------------------

    def Column(self, lineno: int, byte_col: int) -> int | None:
        """The code-point column of a UTF-8 column of the parse; None on a line
        the parse patched or does not have."""
        if lineno in self.fSkip or not 0 < lineno <= len(self.fLines):
            return None
        text = self.fLines[lineno - 1]
        return byte_col if text.isascii() else len(
            text.encode('utf-8', 'surrogateescape')[:byte_col].decode('utf-8', 'replace'))

    def Add(self, lineno: int, byte_col: int, name: str, kind: int, modifiers: int = 0) -> None:
        col = self.Column(lineno, byte_col)
        if col is None or self.fLines[lineno - 1][col:col + len(name)] != name:
            return   # (not where the parse says: a patched or continued line)
        self.fFound.setdefault((lineno - 1, col), CToken(lineno - 1, col, len(name), kind,
                                                         modifiers))

    def AddWord(self, lineno: int, byte_col: int, pattern: re.Pattern, kind: int,
                modifiers: int = 0) -> None:
        """The name ``pattern``'s group 1 matches first on the line from ``byte_col``."""
        if not 0 < lineno <= len(self.fLines):
            return
        raw = self.fLines[lineno - 1].encode('utf-8', 'surrogateescape')
        m = pattern.search(raw, byte_col)
        if m is not None:
            self.Add(lineno, m.start(1), m.group(1).decode('utf-8', 'replace'), kind, modifiers)

    # -- what a name is ------------------------------------------------------------

    def Chain(self, record: Any) -> list[str]:
        """The scopes a name read in ``record``'s scope is looked up in, innermost first:
        a class's body sees its own names, a def's the enclosing defs' and the module's."""
        chain = [record.fName]
        parent = record.fParent
        while parent is not None:
            if parent.fDefType != logicalline.kClassDef:
                chain.append(parent.fName)
            parent = parent.fParent
        if chain[-1] != symbolinfo.kModuleScope:
            chain.append(symbolinfo.kModuleScope)
        return chain

    def KindOfName(self, chain: list[str], name: str) -> tuple[int, int] | None:
        """(kind, modifiers) of ``name`` read in the first scope of ``chain``; None: not known."""
        here = self.fHere
        for scope in chain:
            equivs = here.Equivs(scope)
            value = equivs.get(name)
            if value is None:
                continue
            if symbolinfo.InfoContains(value, symbolinfo.kParamPrefix):
                return _kParameter, 0
            described = here.Derived(scope).get(name)
            kind = self.KindOfDescription(described) if described else None
            if kind is None:
                kind = _kEquivKinds.get(symbolinfo.EquivKind(
                    symbolinfo.NonNestedSplit(value, symbolinfo.kEquivSeparator)[0]), _kVariable)
            if kind == _kMethod and self.IsProperty(described):
                kind = _kProperty
            return kind, 0
        value = getattr(builtins, name, None) if not name.startswith('_') else None
        if value is None:
            return None
        kind = _kClass if isinstance(value, type) else _kFunction if callable(value) \
            else _kVariable
        return kind, _kDefaultLibrary

    def KindOfDescription(self, described: str) -> int | None:
        word = described.split(' ', 1)[0]
        return _kDescribed.get(word)

    def IsProperty(self, described: str | None) -> bool:
        """Whether the method ``described`` is decorated as a property."""
        if not described or ' ' not in described:
            return False
        url, _mark, scope = described.split(' ', 1)[1].partition('#')
        key = (url, scope)
        if key not in self._fProperties:
            decorators = self.File(location.CreateFromName(url)).Equivs(scope).get(
                symbolinfo.kDecoratorsName, b'') if scope else b''
            self._fProperties[key] = b'property' in decorators or b'.setter' in decorators
        return self._fProperties[key]

    def Member(self, described: str, attr: str) -> int | None:
        """The kind of ``attr`` of what ``described`` names: a module's name, or
        a class's (or its instance's) through its bases."""
        key = (described, attr)
        if key not in self._fMembers:
            self._fMembers[key] = self._Member(described, attr)
        return self._fMembers[key]

    def _Member(self, described: str, attr: str) -> int | None:
        word, _space, rest = described.partition(' ')
        if word == 'module':
            found = self.File(location.CreateFromName(rest)).Derived(
                symbolinfo.kModuleScope).get(attr)
            return self.Kind(found) if found else None
        for file, cls in self.Classes(word, rest):
            found = file.Derived(cls).get(attr)
            if found is not None:
                kind = self.Kind(found)
                return _kProperty if kind in (None, _kVariable) else kind
            if word == 'instance' and any(f'self.{attr}' in file.Equivs(method)
                                          for method in self.Methods(file, cls)):
                return _kProperty
        return None

    def Classes(self, word: str, rest: str) -> list[tuple[_CFile, str]]:
        """(file, class scope) of the class a description (``word rest``) names
        or is an instance of, then of its bases in method resolution order (as
        the secondary scan recorded it); none for anything else."""
        if word not in ('class', 'instance') or '#' not in rest:
            return []
        url, _mark, scope = rest.partition('#')
        klass = self.File(location.CreateFromName(url))
        classes = [(klass, scope)]
        for base in klass.Derived(scope).get(symbolinfo.kBasesName, '').split(' | '):
            if base.startswith('class ') and '#' in base:
                burl, _mark, bscope = base[6:].partition('#')
                classes.append((self.File(location.CreateFromName(burl)), bscope))
        return classes

    def Methods(self, file: _CFile, class_scope: str) -> list[str]:
        return [f'{class_scope}.{name}' for name, value in file.Equivs(class_scope).items()
                if symbolinfo.InfoContains(value, symbolinfo.kDefPrefixes)]

    def Kind(self, described: str) -> int | None:
        kind = self.KindOfDescription(described)
        if kind == _kMethod and self.IsProperty(described):
            return _kProperty
        return kind if kind is not None else _kVariable

    def Described(self, chain: list[str], name: str) -> str | None:
        for scope in chain:
            if name in self.fHere.Equivs(scope):
                return self.fHere.Derived(scope).get(name)
        return None

    # -- the walk ------------------------------------------------------------------

    def Walk(self, node: ast.AST, record: Any) -> None:
        chain = self.Chain(record)
        todo: list[tuple[ast.AST, Any, list[str]]] = [(node, record, chain)]
        while todo:
            node, record, chain = todo.pop()
            for child in ast.iter_child_nodes(node):
                if self.Skip(child):
                    continue
                inner = self.fScopes.get(id(child))
                if inner is not None:
                    self.Definition(child, inner)
                    todo.append((child, inner, self.Chain(inner)))
                    continue
                self.Node(child, record, chain)
                todo.append((child, record, chain))

    def Skip(self, node: ast.AST) -> bool:
        """Whether the walk leaves ``node`` and all within it out."""
        return False

    def Definition(self, node: Any, record: Any) -> None:
        if isinstance(node, ast.ClassDef):
            kind = _kClass
        elif record.InClass():
            decorators = {ast.unparse(d).split('(')[0] for d in node.decorator_list}
            kind = _kProperty if 'property' in decorators or any(
                d.endswith(('.setter', '.deleter', '.getter')) for d in decorators) else _kMethod
        else:
            kind = _kFunction
        self.AddWord(node.lineno, node.col_offset, _kDefName, kind, _kDeclaration)

    def Node(self, node: ast.AST, record: Any, chain: list[str]) -> None:
        if isinstance(node, ast.Name):
            found = self.KindOfName(chain, node.id)
            if found is None and isinstance(node.ctx, ast.Store):
                found = (_kVariable, 0)
            if found is not None:
                self.Add(node.lineno, node.col_offset, node.id, *found)
        elif isinstance(node, ast.arg):
            self.Add(node.lineno, node.col_offset, node.arg, _kParameter, _kDeclaration)
        elif isinstance(node, ast.Attribute):
            self.Attribute(node, chain)
        elif isinstance(node, ast.alias):
            self.Alias(node, chain)
        elif isinstance(node, ast.ImportFrom) and node.module:
            m = _kFromModule.search(self.fLines[node.lineno - 1].encode(
                'utf-8', 'surrogateescape'), node.col_offset) \
                if 0 < node.lineno <= len(self.fLines) else None
            if m is not None and m.group(1).decode('utf-8', 'replace') == node.module:
                col = m.start(1)
                for part in node.module.split('.'):
                    self.Add(node.lineno, col, part, _kNamespace)
                    col += len(part.encode()) + 1

    def Attribute(self, node: ast.Attribute, chain: list[str]) -> None:
        value = node.value
        described = None
        if isinstance(value, ast.Name):
            described = self.Described(chain, value.id)
        if described is None:
            return
        kind = self.Member(described, node.attr)
        if kind is not None:
            self.Add(node.end_lineno, node.end_col_offset - len(node.attr.encode()),
                     node.attr, kind)

    def Alias(self, node: ast.alias, chain: list[str]) -> None:
        if not hasattr(node, 'lineno'):
            return
        bound = node.asname or node.name.split('.')[0]
        found = self.KindOfName(chain, bound)
        if found is None:
            return
        kind = found[0]
        if node.asname is None:
            if '.' in node.name:   # import a.b: each part a module
                col = node.col_offset
                for part in node.name.split('.'):
                    self.Add(node.lineno, col, part, _kNamespace)
                    col += len(part.encode()) + 1
                return
            self.Add(node.lineno, node.col_offset, bound, kind)
            return
        self.Add(node.lineno, node.col_offset, node.name.split('.')[0],
                 _kNamespace if kind == _kNamespace else kind)
        self.AddWord(node.lineno, node.col_offset,
                     re.compile(rb'\bas\s+(' + re.escape(node.asname.encode()) + rb')\b'), kind)


def Walked(names: type[CNames], app: Any, loc: Any, deadline: float | None,
           **more: Any) -> CNames | None:
    """A walk of ``names``' kind over the file's parse as its text is now (the
    editor's buffer when open), done; None when the file cannot be read.  Its
    module scope is scanned first when it is not current, before
    ``deadline``: a file opened before the background queue reached it has its
    names, defs and imports (the other scopes' own names come as their scans
    do)."""
    ScanNow(app, loc, symbolinfo.kModuleScope, deadline)
    parsed = Parsed(app, loc)
    if parsed is None:
        return None
    records = scopebuild.CollectScopes(parsed.tree, parsed.patched_lines, parsed.parse_failed)
    lines = kLineEnd.split(parsed.text)   # (as the parse counts them: not at form feeds)
    walk = names(app, loc, lines, {id(rec.fNode): rec for rec in records[1:]},
                 frozenset(parsed.patched_lines), **more)
    walk.Walk(parsed.tree, records[0])
    return walk


def Tokens(app: Any, loc: Any, deadline: float | None = None) -> list[CToken]:
    """The file's tokens, sorted by position (``Walked``): all of them, at the
    cost of a walk of the parse (70 ms for a 6,400-line file): an answer cut
    short would be remembered as the whole."""
    walk = Walked(CNames, app, loc, deadline)
    return sorted(walk.fFound.values()) if walk is not None else []
