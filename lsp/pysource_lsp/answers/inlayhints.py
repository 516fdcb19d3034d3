"""Hints an editor shows inside a line: the type of a name assigned without an
annotation (``: Shape`` after ``s`` in ``s = build()``), and the parameter
each positional argument of a call goes to (``factor=`` before ``3`` in
``scale(v, 3)``), from what the scans stored, as the semantic tokens are:
nothing is inferred to answer.

A hint is (line, column, label, kind): 0-based lines, columns in code points,
the hint shown at that place; kind ``kType`` or ``kParameter``.  A type is
shown only where the secondary scan found one class for the name in its
scope, and not where the line says it already: a literal, a display or a
comprehension, a call of a class by the class's own name (``s = Shape(n)``);
a parameter only where the argument is not spelt as the parameter's own name.
"""
from __future__ import annotations

import ast
from typing import Any, NamedTuple

from ostrelbase import location

from pysource import symbolinfo

from .scopes import DefInfo
from .semantictokens import CNames, Walked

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

    def Hint(self, lineno: int, byte_col: int, label: str, kind: int) -> None:
        col = self.Column(lineno, byte_col)
        if col is not None and self.fFirst <= lineno <= self.fLast:
            self.fHints.append(CHint(lineno - 1, col, label, kind))

    def Skip(self, node: ast.AST) -> bool:
        end = getattr(node, 'end_lineno', None)
        return end is not None and (end < self.fFirst or node.lineno > self.fLast)

    def Definition(self, node: Any, record: Any) -> None:
        pass

    def Node(self, node: ast.AST, record: Any, chain: list[str]) -> None:
        if isinstance(node, ast.Assign):
            self.Assigned(node, record, chain)
        elif isinstance(node, ast.Call):
            self.Call(node, chain)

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
        loc = location.CreateFromName(url)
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
            return self.File(location.CreateFromName(rest)).Derived(
                symbolinfo.kModuleScope).get(attr)
        for file, cls in self.Classes(word, rest):
            found = file.Derived(cls).get(attr)
            if found is not None:
                return found
        return None


def _Leaf(func: ast.expr) -> str:
    return func.id if isinstance(func, ast.Name) else \
        func.attr if isinstance(func, ast.Attribute) else ''


def Hints(app: Any, loc: Any, first: int, last: int,
          deadline: float | None = None) -> list[CHint]:
    """The hints of lines ``first`` to ``last`` (0-based, inclusive) of the file
    as its text is now, in order; its module scope is scanned first when it is
    not current, before ``deadline`` (as ``semantictokens.Tokens``)."""
    walk = Walked(_CHints, app, loc, deadline, first=first + 1, last=last + 1)
    return sorted(walk.fHints) if walk is not None else []
