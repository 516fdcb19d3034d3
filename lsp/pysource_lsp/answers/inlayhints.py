"""Hints an editor shows inside a line: the type of a name assigned without an
annotation (``: Shape`` after ``s`` in ``s = build()``), and the parameter
each positional argument of a call goes to (``factor=`` before ``3`` in
``scale(v, 3)``), from what the scans stored, as the semantic tokens are:
nothing is inferred to answer.

A hint is (line, column, label, kind): 0-based lines, columns in code points,
the hint shown at that place; kind ``kType`` or ``kParameter``.  A type is
shown only where the secondary scan found one class for the name in its
scope, and not where the line says it already: a literal, a display or a
comprehension, a call of a class by the class's own name (``s = Shape(n)``); a parameter only where the
argument is not spelt as the parameter's own name.
"""
from __future__ import annotations

import ast
from typing import Any, NamedTuple

from pysource import scopebuild, symbolinfo

from .scopes import DefInfo, Parsed, ScanNow
from .semantictokens import CNames, kLineEnd

kType, kParameter = 1, 2

# values whose type the line shows already
_kDisplays = (ast.Constant, ast.List, ast.Tuple, ast.Dict, ast.Set, ast.JoinedStr, ast.ListComp,
              ast.SetComp, ast.DictComp, ast.GeneratorExp)


class CHint(NamedTuple):
    line: int
    column: int
    label: str
    kind: int


class _CHints(CNames):

    def __init__(self, *args: Any, first: int, last: int) -> None:
        super().__init__(*args)
        self.fFirst, self.fLast = first, last   # 1-based lines, inclusive
        self.fHints: list[CHint] = []

    def Column(self, lineno: int, byte_col: int) -> int | None:
        if lineno in self.fSkip or not 0 < lineno <= len(self.fLines):
            return None
        text = self.fLines[lineno - 1]
        return byte_col if text.isascii() else len(
            text.encode('utf-8', 'surrogateescape')[:byte_col].decode('utf-8', 'replace'))

    def Hint(self, lineno: int, byte_col: int, label: str, kind: int) -> None:
        col = self.Column(lineno, byte_col)
        if col is not None and self.fFirst <= lineno <= self.fLast:
            self.fHints.append(CHint(lineno - 1, col, label, kind))

    def Walk(self, node: ast.AST, record: Any) -> None:
        todo: list[tuple[ast.AST, Any, list[str]]] = [(node, record, self.Chain(record))]
        while todo:
            node, record, chain = todo.pop()
            for child in ast.iter_child_nodes(node):
                end = getattr(child, 'end_lineno', None)
                if end is not None and (end < self.fFirst or child.lineno > self.fLast):
                    continue
                inner = self.fScopes.get(id(child))
                if inner is not None:
                    todo.append((child, inner, self.Chain(inner)))
                    continue
                if isinstance(child, ast.Assign):
                    self.Assigned(child, record, chain)
                elif isinstance(child, ast.Call):
                    self.Call(child, chain)
                todo.append((child, record, chain))

    # -- types ---------------------------------------------------------------------

    def Assigned(self, node: ast.Assign, record: Any, chain: list[str]) -> None:
        if len(node.targets) != 1 or not isinstance(node.targets[0], ast.Name):
            return
        target = node.targets[0]
        described = self.fHere.Derived(record.fName).get(target.id)
        if not described or not described.startswith('instance ') or ' | ' in described:
            return
        type_name = described[len('instance '):].rpartition('#')[2].rpartition('.')[2]
        value = node.value
        if not type_name.isidentifier() or isinstance(value, _kDisplays) or (
                isinstance(value, ast.Call) and _Leaf(value.func) == type_name):
            return
        self.Hint(target.end_lineno, target.end_col_offset, f': {type_name}', kType)

    # -- parameters ----------------------------------------------------------------

    def Call(self, node: ast.Call, chain: list[str]) -> None:
        if not node.args:
            return
        params = self.Parameters(node.func, chain)
        if not params:
            return
        for arg, param in zip(node.args, params):
            if isinstance(arg, ast.Starred) or param.startswith('*'):
                return
            if isinstance(arg, ast.Name) and arg.id == param or param.startswith('_'):
                continue
            self.Hint(arg.lineno, arg.col_offset, f'{param}=', kParameter)

    def Parameters(self, func: ast.expr, chain: list[str]) -> list[str] | None:
        """The parameters positional arguments of a call of ``func`` go to."""
        if isinstance(func, ast.Name):
            described = self.Described(chain, func.id)
        elif isinstance(func, ast.Attribute) and isinstance(func.value, ast.Name):
            owner = self.Described(chain, func.value.id)
            described = self.MemberDescription(owner, func.attr) if owner else None
            if described is not None and owner.startswith('instance ') \
                    and described.startswith('function '):
                return None   # (a function stored on an instance: not bound)
        else:
            return None
        if not described:
            return None
        word, _space, rest = described.partition(' ')
        if word == 'class':
            init = self.MemberDescription(described, '__init__')
            if not init or not init.startswith('method '):
                return None
            word, rest = 'method', init.partition(' ')[2]
        if word not in ('function', 'method') or '#' not in rest:
            return None
        url, _mark, scope = rest.partition('#')
        loc = self.File(_Location(url)).fLoc
        found = DefInfo(self.fApp, loc, scope)
        if found is None:
            return None
        params = list(found.args)
        if word == 'method' and b'staticmethod' not in self.File(loc).Equivs(scope).get(
                symbolinfo.kDecoratorsName, b''):
            params = params[1:]
        return params

    def MemberDescription(self, described: str, attr: str) -> str | None:
        """What ``attr`` of what ``described`` names is described as: a module's
        name, or a class's (or its instance's) through its bases."""
        word, _space, rest = described.partition(' ')
        if word == 'module':
            return self.File(_Location(rest)).Derived(symbolinfo.kModuleScope).get(attr)
        if word not in ('class', 'instance') or '#' not in rest:
            return None
        url, _mark, scope = rest.partition('#')
        klass = self.File(_Location(url))
        classes = [(klass, scope)]
        for base in klass.Derived(scope).get(symbolinfo.kBasesName, '').split(' | '):
            if base.startswith('class ') and '#' in base:
                burl, _mark, bscope = base[6:].partition('#')
                classes.append((self.File(_Location(burl)), bscope))
        for file, cls in classes:
            found = file.Derived(cls).get(attr)
            if found is not None:
                return found
        return None


def _Location(url: str) -> Any:
    from ostrelbase import location
    return location.CreateFromName(url)


def _Leaf(func: ast.expr) -> str:
    return func.id if isinstance(func, ast.Name) else \
        func.attr if isinstance(func, ast.Attribute) else ''


def Hints(app: Any, loc: Any, first: int, last: int,
          deadline: float | None = None) -> list[CHint]:
    """The hints of lines ``first`` to ``last`` (0-based, inclusive) of the file
    as its text is now, in order; its module scope is scanned first when it is
    not current, before ``deadline`` (as ``semantictokens.Tokens``)."""
    ScanNow(app, loc, symbolinfo.kModuleScope, deadline)
    parsed = Parsed(app, loc)
    if parsed is None:
        return []
    records = scopebuild.CollectScopes(parsed.tree, parsed.patched_lines, parsed.parse_failed)
    walk = _CHints(app, loc, kLineEnd.split(parsed.text),
                   {id(rec.fNode): rec for rec in records[1:]},
                   frozenset(parsed.patched_lines), first=first + 1, last=last + 1)
    walk.Walk(parsed.tree, records[0])
    return sorted(walk.fHints)
