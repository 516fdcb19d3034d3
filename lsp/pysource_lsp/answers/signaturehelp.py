"""The signature of the call a position is in, and which of its parameters
the position is at: the callee is resolved as hover resolves a name, its
header read as written (``signatures.ReadHeader``)."""
from __future__ import annotations

import ast
from dataclasses import dataclass, field
from typing import Any

from ostrelbase import location

from pysource import symbolinfo

from .positions import WordBefore
from .resolve import MemberOf, Resolved
from .scopes import DefInfo, SourceLines
from .signatures import OneLine, ReadHeader

kLookBack = 4000   # characters looked back through for the call's open bracket
_kOpen, _kClose = '([{', ')]}'


@dataclass
class CSignature:
    label: str                     # 'def clamp(value: int, low: int = 0) -> int'
    parameters: list[str] = field(default_factory=list)   # each as written in ``label``
    active: int | None = None      # the parameter at the position
    doc: str = ''


def OpenCall(text: str, line: int, col: int) -> tuple[int, int, int, str] | None:
    """(line, column of the callee's end, argument index, keyword being
    given or '') of the innermost call whose brackets hold the position."""
    lines = text.split('\n')
    if not 0 <= line < len(lines):
        return None
    offset = sum(len(s) + 1 for s in lines[:line]) + min(col, len(lines[line]))
    start = max(0, offset - kLookBack)
    depth, commas, quote = 0, 0, ''
    stack: list[tuple[int, int]] = []   # (open bracket's offset, commas before it)
    i = start
    while i < offset:   # forwards, so that strings are skipped
        ch = text[i]
        if quote:
            if ch == '\\':
                i += 1
            elif text.startswith(quote, i):
                i += len(quote) - 1
                quote = ''
        elif ch in '\'"':
            quote = text[i:i + 3] if text[i:i + 3] in ('"""', "'''") else ch
            i += len(quote) - 1
        elif ch == '#':
            end = text.find('\n', i)
            i = offset if end < 0 else end
            continue
        elif ch in _kOpen:
            stack.append((i, commas))
            depth, commas = depth + 1, 0
        elif ch in _kClose and stack:
            commas = stack.pop()[1]
            depth -= 1
        elif ch == ',' and stack:
            commas += 1
        i += 1
    if not stack or text[stack[-1][0]] != '(':
        return None
    paren = stack[-1][0]
    arg = text[text.rfind(',', paren, offset) + 1 if commas else paren + 1:offset]
    keyword = arg.partition('=')[0].strip() if '=' in arg and '==' not in arg else ''
    row = text.count('\n', 0, paren)
    at = paren - (text.rfind('\n', 0, paren) + 1)
    return row, at, commas, keyword if keyword.isidentifier() else ''


def SignatureAt(app: Any, loc: Any, text: str, line: int, col: int,
                deadline: float | None = None) -> CSignature | None:
    """The signature of the call at the position, or None."""
    call = OpenCall(text, line, col)
    if call is None:
        return None
    row, at, index, keyword = call
    lines = text.split('\n')
    callee = WordBefore(lines[row][:at].rstrip(), len(lines[row][:at].rstrip()))
    if not callee:
        return None
    end = len(lines[row][:at].rstrip())
    hover = Resolved(app, loc, text, row, end - 1, deadline)
    if hover is None:
        return None
    resolved = hover.resolves_to
    base, _dot, member = callee.rpartition('.')
    if base and not resolved.startswith(('class ', 'function ', 'method ')):
        # a member of what the rest names (an instance's method)
        on = Resolved(app, loc, text, row, end - len(member) - 2, deadline)
        resolved = MemberOf(app, on.resolves_to, member) if on is not None else resolved
    part = resolved.split(' | ')[0].strip()
    word, _sp, where = part.partition(' ')
    url, _mark, scope = where.partition('#')
    if word not in ('class', 'function', 'method') or not scope:
        return None
    target = location.CreateFromName(url)
    drop = word == 'method' and '.' in callee
    if word == 'class':
        init = symbolinfo.JoinScopeName(scope, '__init__')
        if DefInfo(app, target, init) is not None:
            scope, drop = init, True
    definfo = DefInfo(app, target, scope)
    if definfo is None:
        return None
    name = symbolinfo.LeafScopeName(scope).partition(symbolinfo.kRedefinitionMark)[0]
    header = ReadHeader(SourceLines(app, target), definfo.lineno - 1, definfo.end_lineno - 1,
                        name)
    if header is None:
        return None
    label = OneLine(header.text)
    params = Parameters(label)
    if drop and params and not params[0].startswith('*'):
        params = params[1:]
    return CSignature(label, params, Active(params, index, keyword), header.doc)


def Parameters(label: str) -> list[str]:
    """The parameters of a def's header as written in it, each with its
    annotation and default ([] for a class's, or one that does not parse)."""
    src = label.strip() + ': pass'
    try:
        node = ast.parse(src).body[0]
    except (SyntaxError, ValueError, IndexError):
        return []
    if not isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
        return []
    rows = src.split('\n')
    starts = [0]
    for row in rows:
        starts.append(starts[-1] + len(row) + 1)

    def offset(lineno: int, byte_col: int) -> int:
        row = rows[lineno - 1]
        return starts[lineno - 1] + len(row.encode()[:byte_col].decode('utf-8', 'replace'))

    a = node.args
    found = [*a.posonlyargs, *a.args, *([a.vararg] if a.vararg else []), *a.kwonlyargs,
             *([a.kwarg] if a.kwarg else [])]
    out = []
    for arg in found:
        stars = 2 if arg is a.kwarg else 1 if arg is a.vararg else 0
        last = _Default(a, arg) or arg
        out.append(src[offset(arg.lineno, arg.col_offset) - stars:
                       offset(last.end_lineno, last.end_col_offset)])
    return out


def _Default(a: ast.arguments, arg: ast.arg) -> ast.expr | None:
    positional = [*a.posonlyargs, *a.args]
    if arg in positional:
        k = positional.index(arg) - (len(positional) - len(a.defaults))
        return a.defaults[k] if k >= 0 else None
    if arg in a.kwonlyargs:
        return a.kw_defaults[a.kwonlyargs.index(arg)]
    return None


def Active(params: list[str], index: int, keyword: str) -> int | None:
    """Which parameter an argument goes to: by its keyword, else by its place
    (a ``*args`` takes the rest)."""
    names = [p.lstrip('*').split(':')[0].split('=')[0].strip() for p in params]
    if keyword:
        return names.index(keyword) if keyword in names else None
    for n, p in enumerate(params):
        if p.startswith('*') and not p.startswith('**'):
            return min(n, index)
    return index if index < len(params) else None
