"""Type definitions, from what the inferencer makes of a name (as hover
resolves it): the class of the instance a name holds, or the class a name is.
"""
from __future__ import annotations

import re
from typing import Any

from .references import CRef, Declaration
from .resolve import Hover
from .scopes import Cache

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
    hover = Hover(app, loc, text, line, col, deadline)
    if hover is None:
        return []
    return [decl for target in TypeTargets(app, hover.resolves_to)
            if (decl := Declaration(app, target)) is not None]
