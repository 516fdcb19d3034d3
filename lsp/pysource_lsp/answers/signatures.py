"""How a definition reads in its source: its header as written (``def clamp(value,
low, high) -> int``, ``class Square(Polygon)``), the first paragraph of its
docstring, and where it is, for people (a path relative to the project, or a
standard library module's name).

Cheap by design: the header and the docstring are found by tokenizing from the
definition's line to the end of its docstring only, and that piece alone is
parsed (``ast``) for the docstring and the decorators; nothing is analysed.
"""
from __future__ import annotations

import ast
import functools
import io
import os
import re
import tokenize
from dataclasses import dataclass
from typing import Any

from pysource import analysismgr

from .positions import NameLine
from .recent import CRecent

kMaxHeaderLines = 400   # lines read for a header and its docstring, at most
kQuickLines = 12        # lines looked through for a header's colon without tokens
kRecentFiles = 16       # lists of lines whose headers are remembered
_kPropertyDecorators = ('property', 'cached_property', 'setter', 'getter', 'deleter')
# The headers read in the last lists of lines, by the list (held, so that its
# id stays its own): {(first, last, name, doc): header}
_gHeaders = CRecent(kRecentFiles)


@dataclass(frozen=True)
class CHeader:
    text: str            # the header as written, dedented, without its colon
    doc: str = ''        # the first paragraph of the docstring
    is_property: bool = False
    returns: str = ''    # the return annotation as written ('' : none)
    bases: tuple[str, ...] = ()   # a class's bases as written


def _Extent(lines: list[str], start: int, stop: int, header: bool = True
            ) -> tuple[tuple[int, int] | None, tuple[int, int] | None]:
    """(the (row, col) of the header's colon, the end of the docstring's last
    token), rows 1-based from ``start``; the colon None when the header does not
    end there, the docstring's end None when there is none.  ``header`` False:
    the text has no header (a module's top)."""
    depth, colon, doc_end = 0, None if header else (0, 0), None
    pieces = io.StringIO('\n'.join(lines[start:stop]) + '\n')
    try:
        for tok in tokenize.generate_tokens(pieces.readline):
            if colon is None:
                if tok.type == tokenize.OP and tok.string in '([{':
                    depth += 1
                elif tok.type == tokenize.OP and tok.string in ')]}':
                    depth -= 1
                elif tok.type == tokenize.OP and tok.string == ':' and depth == 0:
                    colon = tok.start
                continue
            if tok.type in (tokenize.NEWLINE, tokenize.NL, tokenize.INDENT, tokenize.COMMENT):
                if doc_end is not None and tok.type == tokenize.NEWLINE:
                    break
                continue
            if tok.type == tokenize.STRING:
                doc_end = tok.end
                continue
            break
    except (tokenize.TokenError, SyntaxError, IndentationError):
        pass
    return colon, doc_end


def _Dedent(lines: list[str], indent: str) -> list[str]:
    return [ln[len(indent):] if ln.startswith(indent) else ln.lstrip() for ln in lines]


def _FirstParagraph(doc: str | None) -> str:
    return doc.strip().split('\n\n', 1)[0].strip() if doc else ''


def ReadHeader(lines: list[str], first: int, last: int, name: str,
               doc: bool = True) -> CHeader | None:
    """The header of the class or def ``name`` that spans 0-based lines ``first``
    (its first decorator) to ``last``, its docstring unless not ``doc``; None
    when no header is there.  Remembered for the last few lists of lines (a
    file's, as ``SourceLines`` shares them while its text is the same)."""
    known = _gHeaders.Get(id(lines), lines)
    if known is None:
        known = _gHeaders.Put(id(lines), lines, {})
    key = (first, last, name, doc)
    if key not in known:
        known[key] = _ReadHeader(lines, first, last, name, doc)
    return known[key]


def _ReadHeader(lines: list[str], first: int, last: int, name: str,
                doc: bool) -> CHeader | None:
    def_line, _col = NameLine(lines, first, last, name)
    if not 0 <= def_line < len(lines):
        return None
    for row in range(1, min(kQuickLines, len(lines) - def_line, last - def_line + 1) + 1) \
            if not doc else ():
        # The header's colon ends a line, as in most: found without tokens.
        end = lines[def_line + row - 1].rstrip()
        header = _Header(lines, first, def_line, (row, len(end) - 1), None) \
            if end.endswith(':') else None
        if header is not None:
            return header
    stop = min(len(lines), last + 1, def_line + kMaxHeaderLines)
    if doc:
        header = _QuickHeader(lines, first, def_line, stop)
        if header is not None:
            return header
    colon, doc_end = _Extent(lines, def_line, stop)
    if colon is None:
        return None
    return _Header(lines, first, def_line, colon, doc_end if doc else None, strict=False)


_kDocStart = re.compile('(?:[rRuU])?(\'\'\'|"""|\'|")')


def _QuickHeader(lines: list[str], first: int, def_line: int, stop: int) -> CHeader | None:
    """A header on one line that ends with its colon (no comment on it), and its
    docstring, found without tokens where the lines plainly say where they end,
    as ``_Extent`` would: the docstring, if any, is the first statement after
    the header's line (blank and comment lines between) and ends a line.  None
    when that is not so or the piece does not parse as one definition whose
    body is that docstring alone (or nothing); the tokens then tell."""
    head = lines[def_line].rstrip()
    if not head.endswith(':') or '#' in head:
        return None
    row = def_line + 1
    while row < stop and (not lines[row].strip() or lines[row].lstrip().startswith('#')):
        row += 1
    doc_end = None
    src = lines[row].lstrip() if row < stop else ''
    m = _kDocStart.match(src)
    if m is not None:
        quote, rest = m.group(1), src[m.end():]
        while len(quote) == 3 and rest.find(quote) < 0:   # (else it ends on its first line)
            row += 1
            if row >= stop:
                return None
            rest = lines[row]
        doc_end = (row - def_line + 1, 0)
    # (the lines through the docstring's last are taken whole, as the tokens'
    # way takes them: what follows it there is parsed with it; a string that
    # does not end where it seems to makes the piece not parse)
    return _Header(lines, first, def_line, (1, len(head) - 1), doc_end)


def _Header(lines: list[str], first: int, def_line: int, colon: tuple[int, int],
            doc_end: tuple[int, int] | None, strict: bool = True) -> CHeader | None:
    """The header that ends at ``colon`` (and its docstring, at ``doc_end``),
    parsed with its decorators; when that cannot be parsed, None (``strict``) or
    the header's text alone."""
    indent = lines[def_line][:len(lines[def_line]) - len(lines[def_line].lstrip())]
    head = lines[def_line:def_line + colon[0]]
    head[-1] = head[-1][:colon[1]]
    text = '\n'.join(_Dedent(head, indent)).rstrip()
    decorators = _Dedent(lines[first:def_line], indent)
    body = _Dedent(lines[def_line:def_line + doc_end[0]], indent) if doc_end \
        else [text + ':', '    pass']
    snippet = '\n'.join([*decorators, *body, ''])
    return _ParsedHeader(snippet, text, strict)


@functools.lru_cache(maxsize=2048)
def _ParsedHeader(snippet: str, text: str, strict: bool) -> CHeader | None:
    """``_Header``'s parse of a snippet: the same headers are read over and over
    (a module's every def for each completion), so each is parsed once while its
    text is the same (a header is frozen: one object serves every answer)."""
    try:
        tree = ast.parse(snippet)
        node = tree.body[0]
    except (SyntaxError, ValueError, IndexError):
        node = None
    if strict and node is not None and (len(tree.body) != 1 or len(node.body) != 1):
        node = None   # the colon was not the header's (its body is not the one added)
    if not isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)):
        return None if strict else CHeader(text)
    doc = _FirstParagraph(ast.get_docstring(node))
    if isinstance(node, ast.ClassDef):
        return CHeader(text, doc, bases=tuple(ast.get_source_segment(snippet, b) or ''
                                              for b in node.bases))
    returns = '' if node.returns is None else ast.get_source_segment(snippet, node.returns) or ''
    return CHeader(text, doc, is_property=any(_IsProperty(d) for d in node.decorator_list),
                   returns=returns)


def OneLine(header: str) -> str:
    """A header written over several lines on one (as written when it has comments)."""
    if '\n' not in header or '#' in header:
        return header
    one = re.sub(r',?\s*\n\s*([)\]])', r'\1', header)      # a closing bracket's own line
    one = re.sub(r'([(\[])\s*\n\s*', r'\1', one)          # after an opening one
    return re.sub(r'\s*\n\s*', ' ', one)


def _IsProperty(deco: ast.expr) -> bool:
    leaf = deco.attr if isinstance(deco, ast.Attribute) else \
        deco.id if isinstance(deco, ast.Name) else ''
    return leaf in _kPropertyDecorators


def ModuleDoc(lines: list[str]) -> str:
    """The first paragraph of a module's docstring ('' : none)."""
    _colon, doc_end = _Extent(lines, 0, kMaxHeaderLines, header=False)
    if doc_end is None:
        return ''
    try:
        tree = ast.parse('\n'.join(lines[:doc_end[0]]) + '\n')
    except (SyntaxError, ValueError):
        return ''
    return _FirstParagraph(ast.get_docstring(tree))


def Where(app: Any, loc: Any) -> str:
    """Where a file is, for people: relative to the project's directory (to
    another project directory: that directory's name first), a standard
    library module's dotted name, the builtins, else its path."""
    path = getattr(loc, 'fPath', None) or loc.fUrl
    dirs = app.fAnaMgr.fInfoCache.fLocCache.fProjectDirs or [app.fProjectDir]
    for n, root in enumerate(getattr(d, 'fPath', '') for d in dirs):
        rel = os.path.relpath(path, root) if root else '..'
        if not rel.startswith('..' + os.sep) and rel != '..':
            return os.path.join(os.path.basename(root), rel) if n else rel
    for base in (analysismgr.kStubDir, analysismgr.StdlibDir()):   # stubs: compiled modules'
        rel = os.path.relpath(path, base)
        if rel.startswith('..' + os.sep) or rel == '..':
            continue
        stem, _ext = os.path.splitext(rel)
        parts = stem.split(os.sep)
        if parts[-1] == '__init__':
            parts.pop()
        dotted = '.'.join(parts)
        return 'builtins' if dotted == 'builtins' else f'{dotted} (standard library)'
    return path

