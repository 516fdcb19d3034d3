"""Scope building: the scopes of a parse tree and the primary information of each.

``CollectScopes`` finds every scope of a parse (module, classes, defs, with the
redefinition suffix on a name defined twice in one scope, and the scopes holding
replaced lines marked incomplete); ``BuildScopeInfo`` records, per scope, what
each name is equivalent to (the format of ``symbolinfo``); ``CreateClassInstInfo``
builds a class's instance scope from the class and its methods.
"""
from __future__ import annotations

import ast
import collections
from collections.abc import Iterable, Iterator
from typing import Any

from pysource import logicalline, scopeinfo, symbolinfo
from pysource.symbolinfo import JoinScopeName

kMaxPlainEquivLen = 200


class CSegments:
    """Source text of nodes, with the lines split once."""

    def __init__(self, text: str) -> None:
        self._fLines = text.split('\n')

    def Get(self, node: ast.AST) -> str:
        try:
            l1, c1 = node.lineno - 1, node.col_offset
            l2, c2 = node.end_lineno - 1, node.end_col_offset
        except AttributeError:
            return ''
        if l1 < 0 or l2 >= len(self._fLines) or l2 < l1:
            return ''
        # Offsets are in UTF-8 bytes.
        if l1 == l2:
            line = self._fLines[l1]
            if line.isascii():  # (bytes are characters)
                return line[c1:c2]
            line = line.encode('utf-8', 'surrogateescape')
            return line[c1:c2].decode('utf-8', 'replace')
        first = self._fLines[l1].encode('utf-8', 'surrogateescape')[c1:]
        last = self._fLines[l2].encode('utf-8', 'surrogateescape')[:c2]
        middle = [s.encode('utf-8', 'surrogateescape') for s in self._fLines[l1 + 1:l2]]
        return b'\n'.join([first, *middle, last]).decode('utf-8', 'replace')


class CScopeDef:
    """The definition opening a scope: ``fType`` is ``logicalline.kClassDef`` or
    ``logicalline.kFunctionDef``."""

    __slots__ = ('fEndLineno', 'fLineno', 'fScopeName', 'fType')

    def __init__(self, def_type: str, scope_name: str, lineno: int, end_lineno: int) -> None:
        self.fType = def_type
        self.fScopeName = scope_name
        self.fLineno = lineno
        self.fEndLineno = end_lineno

    def __repr__(self) -> str:
        return f'<CScopeDef {self.fType} {self.fScopeName!r} lines {self.fLineno}-{self.fEndLineno}>'


class CScopeRecord:
    """One scope found in a parse: its node, name, parent and child definitions."""

    __slots__ = ('fChildren', 'fDefType', 'fIncomplete', 'fName', 'fNode', 'fParent')

    def __init__(self, name: str, node: ast.AST, def_type: str,
                 parent: CScopeRecord | None) -> None:
        self.fName = name
        self.fNode = node
        self.fDefType = def_type
        self.fParent = parent
        self.fChildren: list[tuple[str, str, ast.AST]] = []  # (bound name, scope, node)
        self.fIncomplete = False

    def LineRange(self) -> tuple[int, int]:
        if self.fDefType == logicalline.kModuleDef:
            return 1, 1 << 30
        first = min([self.fNode.lineno] + [d.lineno for d in self.fNode.decorator_list])
        return first, self.fNode.end_lineno

    def InClass(self) -> bool:
        return self.fParent is not None and self.fParent.fDefType == logicalline.kClassDef

    def GetScopeDef(self) -> CScopeDef | None:
        if self.fDefType == logicalline.kModuleDef:
            return None
        return CScopeDef(self.fDefType, self.fName, *self.LineRange())

    def DefPrefix(self) -> bytes:
        if self.fDefType == logicalline.kClassDef:
            return symbolinfo.kClassPrefix
        return symbolinfo.kUnboundMethodPrefix if self.InClass() else symbolinfo.kFunctionPrefix

    def ArgNames(self) -> list[str]:
        if self.fDefType != logicalline.kFunctionDef:
            return []
        a = self.fNode.args
        names = [x.arg for x in (*a.posonlyargs, *a.args)]
        if a.vararg:
            names.append('*' + a.vararg.arg)
        names.extend(x.arg for x in a.kwonlyargs)
        if a.kwarg:
            names.append('**' + a.kwarg.arg)
        return names

    def PackedDefInfo(self) -> bytes:
        if self.fDefType == logicalline.kModuleDef:
            return b''
        first, last = self.LineRange()
        return symbolinfo.PackDefInfoStr(self.DefPrefix(), self.fName, first, last,
                                         self.ArgNames())


_kBlockFields = ('body', 'orelse', 'finalbody')
# Statements with no block of their own to look into (most of them): skipped
# without looking for their fields, by type (the parser makes no subclasses).
_kLeafStatements = frozenset(
    [ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef] +
    [t for t in ast.stmt.__subclasses__()
     if not {*_kBlockFields, 'handlers', 'cases'} & set(t._fields)])


def ScopeStatements(body: Iterable[ast.stmt]) -> Iterator[ast.stmt]:
    """The statements of one scope, including those in nested blocks (if, for, try,
    with, match) but not those inside nested class or def bodies."""
    stack = list(reversed(list(body)))
    while stack:
        stmt = stack.pop()
        yield stmt
        if type(stmt) in _kLeafStatements:
            continue
        nested: list[ast.stmt] = []
        for field in _kBlockFields:
            nested.extend(getattr(stmt, field, None) or ())
        for handler in getattr(stmt, 'handlers', None) or ():
            nested.extend(handler.body)
        for case in getattr(stmt, 'cases', None) or ():
            nested.extend(case.body)
        stack.extend(reversed(nested))


def CollectScopes(tree: ast.Module, patched_lines: Iterable[int] = (),
                  parse_failed: bool = False) -> list[CScopeRecord]:
    """Every scope of a parse, the module first, parents before children.

    A name defined twice in one scope gets the redefinition suffix on its second
    definition (``f``, ``f#2``).  Scopes holding replaced lines are marked incomplete.
    """
    module = CScopeRecord(symbolinfo.kModuleScope, tree, logicalline.kModuleDef, None)
    records = [module]
    pending = collections.deque([module])
    while pending:
        rec = pending.popleft()
        counts: collections.Counter[str] = collections.Counter()
        body = rec.fNode.body
        for stmt in ScopeStatements(body):
            if isinstance(stmt, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)):
                counts[stmt.name] += 1
                leaf = symbolinfo.AddRedefinitionSuffix(stmt.name, counts[stmt.name])
                def_type = (logicalline.kClassDef if isinstance(stmt, ast.ClassDef)
                            else logicalline.kFunctionDef)
                child = CScopeRecord(JoinScopeName(rec.fName, leaf), stmt, def_type, rec)
                rec.fChildren.append((stmt.name, child.fName, stmt))
                records.append(child)
                pending.append(child)
    if parse_failed:
        module.fIncomplete = True
    for lineno in patched_lines:
        best = module
        for rec in records[1:]:
            first, last = rec.LineRange()
            if first <= lineno <= last and first >= best.LineRange()[0]:
                best = rec
        best.fIncomplete = True
    return records


_kLiteralTypes = {ast.List: 'list', ast.ListComp: 'list', ast.Dict: 'dict',
                  ast.DictComp: 'dict', ast.Set: 'set', ast.SetComp: 'set',
                  ast.Tuple: 'tuple', ast.JoinedStr: 'str', ast.Lambda: 'function',
                  ast.GeneratorExp: 'generator'}


def _ValueEquiv(node: ast.expr, seg: CSegments) -> bytes:
    if isinstance(node, ast.Constant):
        return symbolinfo.MakeLiteralEquiv(type(node.value).__name__)
    name = _kLiteralTypes.get(type(node))  # (the parser makes no subclasses)
    if name is not None:
        return symbolinfo.MakeLiteralEquiv(name)
    text = seg.Get(node)
    if isinstance(node, ast.Call) and len(text) > kMaxPlainEquivLen:
        # What is called tells what the call gives, not its long arguments.
        text = f'{seg.Get(node.func)}()'
    return _Plain(text)


def _Plain(text: str) -> bytes:
    if len(text) > kMaxPlainEquivLen:
        text = text[:kMaxPlainEquivLen]
    return symbolinfo.MakePlainEquiv(text) if text.strip() else b''


def _Annotation(text: str, signature: bool = False) -> bytes:
    text = text[:kMaxPlainEquivLen]
    return symbolinfo.MakeAnnotationEquiv(text, signature) if text.strip() else b''


# The statements ``BuildScopeInfo`` records names of (by type: the parser makes
# no subclasses).
_kBindingStatements = frozenset(
    [ast.Import, ast.ImportFrom, ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef,
     ast.Assign, ast.AnnAssign, ast.For, ast.AsyncFor, ast.With, ast.AsyncWith, ast.Try,
     ast.TryStar])


def BuildScopeInfo(rec: CScopeRecord, loc: Any, scan_name: str, mtime: float,
                   seg: CSegments) -> scopeinfo.CScopeInfo:
    """The ``CScopeInfo`` of one scope record."""
    equivs: dict[str, list[bytes]] = collections.defaultdict(list)

    def add(name: str, eq: bytes) -> None:
        if eq:
            equivs[name].append(eq)

    node = rec.fNode
    self_name = None
    if rec.fDefType == logicalline.kFunctionDef:
        a = node.args
        positional = [*a.posonlyargs, *a.args]
        defaults = [None] * (len(positional) - len(a.defaults)) + list(a.defaults)
        for i, (arg, default) in enumerate(zip(positional, defaults)):
            add(arg.arg, symbolinfo.MakeParamEquiv(i, seg.Get(default) if default else None))
        for j, (arg, default) in enumerate(zip(a.kwonlyargs, a.kw_defaults)):
            add(arg.arg, symbolinfo.MakeParamEquiv(len(positional) + j,
                                                   seg.Get(default) if default else None))
        if a.vararg:
            add(a.vararg.arg, symbolinfo.MakeLiteralEquiv('tuple'))
        if a.kwarg:
            add(a.kwarg.arg, symbolinfo.MakeLiteralEquiv('dict'))
        for arg in (*positional, *a.kwonlyargs):
            if arg.annotation is not None:
                add(arg.arg, _Annotation(seg.Get(arg.annotation), True))
        if node.returns is not None:
            add(symbolinfo.kReturnName, _Annotation(seg.Get(node.returns), True))
        decorators = [seg.Get(d) for d in node.decorator_list]
        for text in decorators:
            add(symbolinfo.kDecoratorsName, _Plain(text))
        if rec.InClass() and positional and 'staticmethod' not in decorators:
            if 'classmethod' in decorators:
                add(positional[0].arg, symbolinfo.kSelfPrefix + b'c')
            else:
                self_name = positional[0].arg
                add(self_name, symbolinfo.kSelfPrefix + b'i')
    elif rec.fDefType == logicalline.kClassDef:
        for base in node.bases:
            add(symbolinfo.kBasesName, _Plain(seg.Get(base)))

    def targets(target: ast.expr, value_eq: bytes, value_text: str) -> None:
        # Unpacking is followed with a stack, not by recursion: a closure that
        # calls itself is a reference cycle, left to the cyclic collector once
        # per scope.
        pending = [(target, value_eq, value_text)]
        while pending:
            target, value_eq, value_text = pending.pop()
            if isinstance(target, ast.Name):
                add(target.id, value_eq)
            elif isinstance(target, (ast.Tuple, ast.List)):
                for i in range(len(target.elts) - 1, -1, -1):
                    elt = target.elts[i]
                    if isinstance(elt, ast.Starred):
                        elt = elt.value
                    item_text = f'{value_text}[{i}]' if value_text else ''
                    pending.append((elt, _Plain(item_text), item_text))
            elif (isinstance(target, ast.Attribute) and self_name is not None
                  and isinstance(target.value, ast.Name) and target.value.id == self_name):
                add(f'{self_name}.{target.attr}', value_eq)

    children = {id(child_node): scope for _name, scope, child_node in rec.fChildren}
    for stmt in ScopeStatements(node.body):
        if type(stmt) not in _kBindingStatements:
            continue  # (an expression, a return, an if: nothing below binds a name)
        if isinstance(stmt, ast.Import):
            for alias in stmt.names:
                bound = alias.asname or alias.name.partition('.')[0]
                add(bound, symbolinfo.MakeImportEquiv(alias.name))
        elif isinstance(stmt, ast.ImportFrom):
            module = '.' * stmt.level + (stmt.module or '')
            for alias in stmt.names:
                add(alias.asname or alias.name,
                    symbolinfo.MakeFromImportEquiv(module, alias.name))
        elif isinstance(stmt, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)):
            child_name = children.get(id(stmt))
            if child_name is not None:
                child = CScopeRecord(child_name, stmt,
                                      logicalline.kClassDef if isinstance(stmt, ast.ClassDef)
                                      else logicalline.kFunctionDef, rec)
                add(stmt.name, child.PackedDefInfo())
        elif isinstance(stmt, ast.Assign):
            value_eq, value_text = _ValueEquiv(stmt.value, seg), seg.Get(stmt.value)
            for target in stmt.targets:
                targets(target, value_eq, value_text)
        elif isinstance(stmt, ast.AnnAssign):
            targets(stmt.target, _Annotation(seg.Get(stmt.annotation)), '')
            if stmt.value is not None:
                targets(stmt.target, _ValueEquiv(stmt.value, seg), '')
        elif isinstance(stmt, (ast.For, ast.AsyncFor)):
            item_text = f'next(iter({seg.Get(stmt.iter)}))'
            targets(stmt.target, _Plain(item_text), item_text)
        elif isinstance(stmt, (ast.With, ast.AsyncWith)):
            for item in stmt.items:
                if item.optional_vars is not None:
                    entered = f'{seg.Get(item.context_expr)}.__enter__()'
                    targets(item.optional_vars, _Plain(entered), entered)
        if isinstance(stmt, ast.Try) or type(stmt).__name__ == 'TryStar':
            for handler in stmt.handlers:
                if handler.name and handler.type is not None:
                    add(handler.name, _Plain(seg.Get(handler.type)))
    # (one value of one part, the usual case, is its own join)
    kSep = symbolinfo.kEquivSeparator
    type_equivs = {name: values[0] if len(values) == 1 and kSep not in values[0]
                   else symbolinfo.JoinEquivs(values) for name, values in equivs.items()}
    key = scopeinfo.CScopeInfoKey(loc, rec.fName, scan_name, loc, rec.fName)
    return scopeinfo.CScopeInfo(key, rec.PackedDefInfo(), mtime, rec.fIncomplete, False,
                                type_equivs)


def CreateClassInstInfo(class_info: scopeinfo.CScopeInfo,
                        method_infos: Iterable[scopeinfo.CScopeInfo],
                        scan_name: str) -> scopeinfo.CScopeInfo:
    """The information of a class's instance scope: the class's names with its
    unbound methods bound, plus the attributes its methods assign through their
    first parameter (``self.x = ...``)."""
    loc = class_info.key.loc
    class_scope = class_info.key.scope_name
    inst_name = symbolinfo.GetInstanceNameForClass(class_scope)
    equivs: dict[str, bytes] = {}
    for name, value in class_info.type_equivs.items():
        if name in symbolinfo.kMetaNames:
            continue
        parts = []
        for part in symbolinfo.NonNestedSplit(value, symbolinfo.kEquivSeparator):
            if part.startswith(symbolinfo.kUnboundMethodPrefix):
                part = symbolinfo.kMethodPrefix + part[symbolinfo.kPrefixLen:]
            parts.append(part)
        equivs[name] = symbolinfo.JoinEquivs(parts)
    incomplete = class_info.incomplete
    for minfo in method_infos:
        incomplete = incomplete or minfo.incomplete
        definfo = minfo.GetDefInfo()
        if definfo is None or not definfo.args:
            continue
        prefix = definfo.args[0] + '.'
        for name, value in minfo.type_equivs.items():
            if name.startswith(prefix):
                attr = name[len(prefix):]
                equivs[attr] = symbolinfo.JoinEquivs([equivs.get(attr, b''), value])
    key = scopeinfo.CScopeInfoKey(loc, inst_name, scan_name, loc, class_scope)
    return scopeinfo.CScopeInfo(key, class_info.def_info, class_info.disk_mtime, incomplete,
                                False, equivs)

