"""Between the protocol's types and the answers': the only place positions,
ranges, URIs and kinds are converted.

LSP columns count UTF-16 code units, the answers' count code points
(``ToColumn`` / ``FromColumn``); LSP lines and the answers' are both 0-based.
"""
from __future__ import annotations

import os
from typing import Any
from urllib.parse import unquote, urlparse

from lsprotocol import types as lsp
from pygls.exceptions import JsonRpcInvalidParams

from .. import answers

kSymbolKinds = {'class': lsp.SymbolKind.Class, 'function': lsp.SymbolKind.Function,
                'method': lsp.SymbolKind.Method}
kCompletionKind = lsp.CompletionItemKind.Variable
kDiagnosticSource = 'pysource'
# the workspace's words for what happened to a file (see workspace.ApplyFileChanges)
kChangeKinds = {lsp.FileChangeType.Created: 'created', lsp.FileChangeType.Changed: 'changed',
                lsp.FileChangeType.Deleted: 'deleted'}


def ToColumn(line_text: str, utf16_col: int) -> int:
    """The code-point column of an LSP (UTF-16) column of ``line_text``."""
    units = 0
    for i, ch in enumerate(line_text):
        if units >= utf16_col:
            return i
        units += 2 if ord(ch) > 0xFFFF else 1
    return len(line_text)


def FromColumn(line_text: str, col: int) -> int:
    """The LSP (UTF-16) column of a code-point column of ``line_text``."""
    return sum(2 if ord(ch) > 0xFFFF else 1 for ch in line_text[:col])


def PathOfUri(uri: str) -> str:
    """The real path a ``file:`` URI names; an error response for any other."""
    parsed = urlparse(uri)
    if parsed.scheme != 'file':
        raise JsonRpcInvalidParams(f'not a file: URI: {uri}')
    return os.path.realpath(unquote(parsed.path))


def FileChanges(params: lsp.DidChangeWatchedFilesParams, log: Any) -> list[tuple[str, str]]:
    """(path, 'created' / 'changed' / 'deleted') of each change; one whose URI
    is not a file's is logged (``log(message)``) and left out."""
    changes = []
    for change in params.changes:
        try:
            changes.append((PathOfUri(change.uri), kChangeKinds[change.type]))
        except JsonRpcInvalidParams as exc:
            log(f'{lsp.WORKSPACE_DID_CHANGE_WATCHED_FILES}: {exc}')
    return changes


def ChangedLine(change: Any) -> int | None:
    """The first line an incremental change touches (None: the whole text)."""
    if isinstance(change, lsp.TextDocumentContentChangePartial):
        return change.range.start.line
    return None


def Position(text: str, pos: lsp.Position) -> tuple[int, int]:
    """(line, code-point column) of an LSP position in ``text``."""
    lines = text.splitlines()
    if pos.line >= len(lines):
        return pos.line, 0
    return pos.line, ToColumn(lines[pos.line], pos.character)


def Range(text_lines: list[str], first: int, last: int) -> lsp.Range:
    """Lines ``first`` to ``last`` whole."""
    end_col = FromColumn(text_lines[last], len(text_lines[last])) if last < len(text_lines) else 0
    return lsp.Range(lsp.Position(first, 0), lsp.Position(last, end_col))


def DocumentSymbol(lines: list[str], sym: answers.CSymbol) -> lsp.DocumentSymbol:
    rng = Range(lines, sym.first_line, sym.last_line)
    at = sym.definition_line
    name = lsp.Position(at, FromColumn(lines[at], sym.column) if at < len(lines) else 0)
    return lsp.DocumentSymbol(name=sym.name, kind=kSymbolKinds[sym.kind], range=rng,
                              selection_range=lsp.Range(name, name),
                              children=[DocumentSymbol(lines, c) for c in sym.children])


def Target(app: Any, target: Any, line: int, col: int,
           line_text: str | None = None) -> lsp.Location:
    """An LSP location of a code-point position in ``target``'s source (whose
    line ``line`` is ``line_text`` when the caller has it)."""
    if col and line_text is not None:
        col = FromColumn(line_text, col)
    elif col:
        lines = answers.SourceLines(app, target)
        col = FromColumn(lines[line], col) if line < len(lines) else col
    start = lsp.Position(line, col)
    return lsp.Location(uri=target.fUrl, range=lsp.Range(start, start))


def Diagnostics(text: str, problems: list[Any]) -> list[lsp.Diagnostic]:
    """The syntax errors of ``text`` (``tolerantparse.CSyntaxProblem``s) as
    diagnostics."""
    lines = text.split('\n')

    def at(line: int, col: int) -> lsp.Position:
        return lsp.Position(line, FromColumn(lines[line], col) if line < len(lines) else 0)
    return [lsp.Diagnostic(range=lsp.Range(at(p.line, p.column), at(p.end_line, p.end_column)),
                           message=p.message, severity=lsp.DiagnosticSeverity.Error,
                           source=kDiagnosticSource)
            for p in problems]


def Hover(found: answers.CHover | None) -> lsp.Hover | None:
    if found is None:
        return None
    value = f'`{found.name}`: {found.kind}\n\nresolves to `{found.resolves_to}`'
    return lsp.Hover(contents=lsp.MarkupContent(kind=lsp.MarkupKind.Markdown, value=value))


def CompletionList(names: list[str]) -> lsp.CompletionList:
    return lsp.CompletionList(is_incomplete=False, items=[
        lsp.CompletionItem(label=n, kind=kCompletionKind) for n in names])


def SymbolInformation(app: Any, loc: Any, sym: answers.CSymbol) -> lsp.SymbolInformation:
    start = Target(app, loc, sym.definition_line, sym.column, sym.line_text).range.start
    return lsp.SymbolInformation(
        name=sym.name, kind=kSymbolKinds[sym.kind], container_name=sym.scope,
        location=lsp.Location(uri=loc.fUrl, range=lsp.Range(start, start)))
