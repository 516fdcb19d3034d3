"""The names to complete at a position: those visible there, or a value's
members after ``value.``."""
from __future__ import annotations

from typing import Any

from pysource import symbolinfo

from .positions import WordBefore
from .resolve import InstanceMembers, Named, ResolveExpression
from .scopes import Cache, Deadline, Defs, ScanNow, ScanScopeAt, ScopeNames


def Completion(app: Any, loc: Any, text: str, line: int, col: int,
               deadline: float | None = None) -> list[str]:
    """Names visible at the position, or the members of ``expr`` after ``expr.``;
    what is scanned for them is scanned before ``deadline``."""
    end = Deadline(deadline)
    lines = text.splitlines()
    src = lines[line] if 0 <= line < len(lines) else ''
    base, dot, prefix = WordBefore(src, col).rpartition('.')
    scope = ScanScopeAt(app, loc, line, end)
    names: list[str] = []
    method = dict(Defs(app, loc)).get(scope) if dot else None
    if method is not None and method.prefix == symbolinfo.kUnboundMethodPrefix \
            and method.args and base == method.args[0]:
        names = InstanceMembers(app, loc, symbolinfo.ParentScopeName(scope), end)
    elif dot:
        named = Named(app, ResolveExpression(app, loc, scope, base, end))
        if named:
            instance, target, member_scope = named
            ScanNow(app, target, member_scope, end)
            if instance:
                names = InstanceMembers(app, target, member_scope, end)
            else:
                names = ScopeNames(app, target, member_scope)
    else:
        while True:
            names += ScopeNames(app, loc, scope)
            if scope == symbolinfo.kModuleScope:
                break
            scope = symbolinfo.ParentScopeName(scope)
        builtin = Cache(app).fLocCache.GetBuiltinLoc()
        if builtin is not None:
            ScanNow(app, builtin, symbolinfo.kModuleScope, end)
            names += [n for n in ScopeNames(app, builtin, '') if not n.startswith('_')]
    seen: dict[str, None] = {}
    for name in names:
        if name.startswith(prefix) and '.' not in name:
            seen.setdefault(name, None)
    return list(seen)
