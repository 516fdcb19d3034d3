"""Type definitions, from what the inferencer makes of a name (as hover
resolves it): the class of the instance a name holds, or the class a name is.

Implementations, from the reverse index (``refscan``'s rows): a class's
subclasses are the classes whose header names it as a base (the rows flagged
``kBase``, the name resolved as the scan resolved it), then theirs in turn; a
method's implementations are the methods of its name that those subclasses
define.  Nothing is analysed to answer.
"""
from __future__ import annotations

import re
from typing import Any

from pysource import refscan, symbolinfo

from .references import CRef, Declaration, Split, TargetAt
from .resolve import Resolved
from .scopes import Cache, DefInfo, Defs

_kTyped = re.compile(r'^(instance|class) (\w+:/\S+?)#(\S+)$')
_kLiteral = re.compile(r'^instance (\w+)$')   # a literal: a builtin class's instance


def TypeTargets(app: Any, description: str) -> list[str]:
    """The classes (targets, as ``references`` names them) of what a
    resolution describes: an instance's class, a class itself; a literal's
    class is the builtins stub's.  Functions, modules and what is not
    resolved have none."""
    found: list[str] = []
    for part in description.split(' | '):
        part = part.strip()
        m = _kTyped.match(part)
        if m:
            target = f'{m.group(2)}#{m.group(3)}'
        elif (lit := _kLiteral.match(part)) is not None:
            builtin = Cache(app).fLocCache.GetBuiltinLoc()
            if builtin is None:
                continue
            target = f'{builtin.fUrl}#{lit.group(1)}'
        else:
            continue
        if target not in found:
            found.append(target)
    return found


def TypeDefinition(app: Any, loc: Any, text: str, line: int, col: int,
                   deadline: float | None = None) -> list[CRef]:
    """Where the class of what the name at the position holds (or the class
    it names) is defined, at the class's name; none when its type is not
    known."""
    hover = Resolved(app, loc, text, line, col, deadline)
    if hover is None:
        return []
    return [decl for target in TypeTargets(app, hover.resolves_to)
            if (decl := Declaration(app, target)) is not None]


def _ClassAt(defs: list[tuple[str, symbolinfo.CDefInfo]], scope: str, line: int) -> str | None:
    """The class defined in ``scope`` whose definition holds the 0-based
    ``line`` (classes of one scope never overlap: one at most)."""
    for name, d in defs:
        if d.prefix == symbolinfo.kClassPrefix and d.lineno - 1 <= line <= d.end_lineno - 1 \
                and symbolinfo.ParentScopeName(name) == scope:
            return name
    return None


def Subclasses(app: Any, target: str) -> list[str]:
    """The classes (targets) that name the class ``target`` as a base, and
    those that name them, and so on, each once, nearest first."""
    cache = Cache(app)
    defs: dict[Any, list[tuple[str, symbolinfo.CDefInfo]]] = {}
    found: list[str] = []
    seen = {target}
    pending = [target]
    while pending:
        rows = cache.GetReferences(pending.pop(0))
        for loc, (_t, scope, line, _col, _length, flags) in sorted(
                rows, key=lambda r: (r[0].fUrl, r[1][2], r[1][3])):
            if not flags & refscan.kBase:
                continue
            if loc not in defs:
                defs[loc] = Defs(app, loc)
            sub = _ClassAt(defs[loc], scope, line)
            sub_target = sub and f'{loc.fUrl}#{sub}'
            if sub_target and sub_target not in seen:
                seen.add(sub_target)
                found.append(sub_target)
                pending.append(sub_target)
    return found


def Implementations(app: Any, loc: Any, text: str, line: int, col: int,
                    deadline: float | None = None) -> list[CRef]:
    """For the class at the position (its definition, or a use), its
    subclasses across the project; for a method, the methods of its name
    that override it in them; each at its name.  Anything else: none."""
    found = TargetAt(app, loc, text, line, col, deadline)
    if found is None or '#' not in found.target:
        return []
    where, scope = Split(found.target)
    definfo = DefInfo(app, where, scope)
    if definfo is None:
        return []
    if definfo.prefix == symbolinfo.kClassPrefix:
        targets = Subclasses(app, found.target)
    else:
        parent, leaf = symbolinfo.ParentAndLeafScopeNames(scope)
        leaf = leaf.partition(symbolinfo.kRedefinitionMark)[0]
        owner = DefInfo(app, where, parent)
        if owner is None or owner.prefix != symbolinfo.kClassPrefix:
            return []   # a function: nothing overrides it
        # (a subclass that inherits it defines none: no declaration)
        targets = [symbolinfo.JoinScopeName(sub, leaf)
                   for sub in Subclasses(app, f'{where.fUrl}#{parent}')]
    refs = [decl for t in targets if (decl := Declaration(app, t)) is not None]
    return sorted(refs, key=lambda r: (r.loc.fUrl, r.line, r.column))
