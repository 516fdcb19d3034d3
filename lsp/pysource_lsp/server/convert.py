"""Between the protocol's types and the answers': the only place positions,
ranges, URIs and kinds are converted.

LSP columns count the code units of the encoding negotiated at initialize
(UTF-16 unless the client offered UTF-8 or UTF-32 first: ``UseEncoding``, one
client per server), the answers' count code points (``ToColumn`` /
``FromColumn``).  Lines are 0-based in both and end at \\n, \\r\\n or \\r
(``Lines``).

The engine's text (``EngineText``) is the client's without a leading BOM and
with lone surrogates replaced (neither can be parsed): a BOM is a character of
the client's line 0 that the engine's line 0 lacks, so a line that starts with
one has its columns shifted by it here.
"""
from __future__ import annotations

import json
import os
import re
from typing import Any
from urllib.parse import unquote, urlparse

import attrs
from lsprotocol import types as lsp
from pygls.exceptions import JsonRpcException, JsonRpcInvalidParams
from pygls.workspace.position_codec import PositionCodec

from .. import answers
from ..answers import formatting
from ..answers.recent import CRecent
from .answercache import CAnswerText

kSymbolKinds = {'class': lsp.SymbolKind.Class, 'function': lsp.SymbolKind.Function,
                'method': lsp.SymbolKind.Method}
kCompletionKinds = {
    'class': lsp.CompletionItemKind.Class, 'function': lsp.CompletionItemKind.Function,
    'method': lsp.CompletionItemKind.Method, 'property': lsp.CompletionItemKind.Property,
    'module': lsp.CompletionItemKind.Module, 'keyword': lsp.CompletionItemKind.Keyword,
    'variable': lsp.CompletionItemKind.Variable}
kDiagnosticSource = 'pysource'
kSeverities = {'error': lsp.DiagnosticSeverity.Error, 'warning': lsp.DiagnosticSeverity.Warning}
# the workspace's words for what happened to a file (see workspace.ApplyFileChanges)
kChangeKinds = {lsp.FileChangeType.Created: 'created', lsp.FileChangeType.Changed: 'changed',
                lsp.FileChangeType.Deleted: 'deleted'}


kBom = '\ufeff'
_kLineEnd = re.compile(r'\r\n|\r|\n')
_kLoneSurrogate = re.compile('[\ud800-\udfff]')
_fCodec = PositionCodec(lsp.PositionEncodingKind.Utf16)   # see UseEncoding


def UseEncoding(encoding: Any) -> None:
    """Count columns in ``encoding`` (pygls's negotiated ``position_encoding``)."""
    global _fCodec
    _fCodec = PositionCodec(encoding)


def EngineText(text: str) -> str:
    """The text the engine scans: no leading BOM, a lone surrogate (which
    cannot be encoded, so nothing would be scanned) as U+FFFD: the code points
    of every line after a BOM's are where they were."""
    if text.startswith(kBom):
        text = text[1:]
    return _kLoneSurrogate.sub('\ufffd', text)


# The lines of the last texts split, by the text (held, so that its id stays its
# own): every request about an open document splits the client's text of it,
# which is the same object until the document changes.
kRecentTexts = 16
_gLines = CRecent(kRecentTexts)


def Lines(text: str) -> list[str]:
    """The lines of ``text`` as the protocol counts them (shared between
    callers: not to be changed)."""
    lines = _gLines.Get(id(text), text)
    return lines if lines is not None else _gLines.Put(id(text), text, _kLineEnd.split(text))


def ToColumn(line_text: str, units: int) -> int:
    """The engine's code-point column of a client's column (in the negotiated
    encoding's units) of ``line_text``, the client's line; past its end: its
    end; inside a character: the next."""
    if line_text.isascii():   # (a unit per character in every encoding)
        return min(max(units, 0), len(line_text))
    count = _fCodec.impl.code_units_for_char
    skip = 1 if line_text.startswith(kBom) else 0
    seen = 0
    for i, ch in enumerate(line_text):
        if seen >= units:
            return max(0, i - skip)
        seen += count(ch)
    return max(0, len(line_text) - skip)


def FromColumn(line_text: str, col: int) -> int:
    """The client's column of the engine's code-point column ``col`` of
    ``line_text`` (the client's line, or the engine's)."""
    if line_text.isascii():   # (a unit per character in every encoding)
        return len(line_text[:col])
    skip = 1 if line_text.startswith(kBom) else 0
    before = line_text[:col + skip]
    if before.isascii():   # one unit a character in every encoding
        return len(before)
    return _fCodec.client_num_units(before)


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
    """(line, engine's code-point column) of an LSP position in ``text``, the
    client's text."""
    lines = Lines(text)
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


def DocumentSymbolsText(lines: list[str], syms: list[answers.CSymbol]) -> CAnswerText:
    """``[DocumentSymbol(lines, s) for s in syms]`` as the JSON text of the
    result, as the protocol's converter writes it (the same fields in its
    order), without making the protocol's objects: the outline of a file of
    256 classes and defs took 3.3 ms that way (1.5 ms making the objects, 1.8
    converting them), 1.5 ms as dictionaries."""
    kinds = _kSymbolKindValues

    def one(sym: answers.CSymbol) -> dict[str, Any]:
        last, at = sym.last_line, sym.definition_line
        end = FromColumn(lines[last], len(lines[last])) if last < len(lines) else 0
        name = {'line': at, 'character': FromColumn(lines[at], sym.column)
                if at < len(lines) else 0}
        return {'name': sym.name, 'kind': kinds[sym.kind],
                'range': {'start': {'line': sym.first_line, 'character': 0},
                          'end': {'line': last, 'character': end}},
                'selectionRange': {'start': name, 'end': name},
                'children': [one(c) for c in sym.children]}
    return CAnswerText(json.dumps([one(s) for s in syms]))


_kSymbolKindValues = {name: kind.value for name, kind in kSymbolKinds.items()}


def Target(app: Any, target: Any, line: int, col: int, line_text: str | None = None,
           client_text: Any = None) -> lsp.Location:
    """An LSP location of a code-point position in ``target``'s source (whose
    line ``line`` is ``line_text`` when the caller has it; ``client_text(uri)``:
    the client's text of an open document, else None)."""
    start = lsp.Position(line, _TargetColumn(app, target, line, col, line_text, client_text))
    return lsp.Location(uri=target.fUrl, range=lsp.Range(start, start))


def TargetText(app: Any, target: Any, line: int, col: int, line_text: str | None = None,
               client_text: Any = None) -> CAnswerText:
    """``Target`` as the JSON text of the result, as the protocol's converter
    writes it."""
    start = {'line': line,
             'character': _TargetColumn(app, target, line, col, line_text, client_text)}
    return CAnswerText(json.dumps({'uri': target.fUrl, 'range': {'start': start, 'end': start}}))


def _TargetColumn(app: Any, target: Any, line: int, col: int, line_text: str | None,
                  client_text: Any) -> int:
    text = client_text(target.fUrl) if client_text is not None else None
    if text is not None:
        lines = Lines(text)
        line_text = lines[line] if line < len(lines) else ''
    if col and line_text is not None:
        col = FromColumn(line_text, col)
    elif col:
        lines = answers.SourceLines(app, target)
        col = FromColumn(lines[line], col) if line < len(lines) else col
    return col


def Diagnostics(text: str, problems: list[Any]) -> list[lsp.Diagnostic]:
    """The syntax errors of ``text`` (``tolerantparse.CSyntaxProblem``s) and
    its other problems (with a ``severity``) as diagnostics."""
    lines = text.split('\n')

    def at(line: int, col: int) -> lsp.Position:
        return lsp.Position(line, FromColumn(lines[line], col) if line < len(lines) else 0)
    return [lsp.Diagnostic(range=lsp.Range(at(p.line, p.column), at(p.end_line, p.end_column)),
                           message=p.message, source=kDiagnosticSource,
                           severity=kSeverities[getattr(p, 'severity', 'error')])
            for p in problems]


def ImportAction(text: str, uri: str, fix: Any, diagnostic: lsp.Diagnostic,
                 first: bool) -> lsp.CodeAction:
    """An import to insert (``importfix.CImportFix``) as a quick fix of ``diagnostic``."""
    lines = Lines(text)
    col = FromColumn(lines[fix.line], fix.column) if fix.line < len(lines) else 0
    at = lsp.Position(fix.line, col)
    edit = lsp.TextEdit(range=lsp.Range(at, at), new_text=fix.text)
    return lsp.CodeAction(title=fix.title, kind=lsp.CodeActionKind.QuickFix,
                          diagnostics=[diagnostic], is_preferred=first or None,
                          edit=lsp.WorkspaceEdit(changes={uri: [edit]}))


def FileDiagnostics(reader: CLineReader, loc: Any, problems: list[Any]) -> list[lsp.Diagnostic]:
    """A file's problems (one line each) as diagnostics, against its lines."""
    return [lsp.Diagnostic(range=reader.Range(loc, p.line, p.column, p.end_column - p.column),
                           message=p.message, source=kDiagnosticSource,
                           severity=kSeverities[getattr(p, 'severity', 'error')])
            for p in problems]


def DocumentReport(result_id: str, previous: str | None,
                   diagnostics: Any) -> lsp.DocumentDiagnosticReport:
    """A document's report: unchanged when its result id is the one the client
    had, else its diagnostics (``diagnostics()``)."""
    if previous == result_id:
        return lsp.RelatedUnchangedDocumentDiagnosticReport(result_id=result_id)
    return lsp.RelatedFullDocumentDiagnosticReport(items=diagnostics(), result_id=result_id)


def WorkspaceReport(uri: str, result_id: str, previous: str | None,
                    diagnostics: Any, version: int | None = None
                    ) -> lsp.WorkspaceDocumentDiagnosticReport:
    """A file's report in ``workspace/diagnostic``; ``version``: an open
    document's, whose buffer the report is of (None: the file on disk)."""
    if previous == result_id:
        return lsp.WorkspaceUnchangedDocumentDiagnosticReport(uri=uri, version=version,
                                                             result_id=result_id)
    return lsp.WorkspaceFullDocumentDiagnosticReport(uri=uri, version=version,
                                                     items=diagnostics(), result_id=result_id)


def HoverText(found: answers.CHover | None) -> CAnswerText:
    """The hover (Markdown) as the JSON text of the result, as the protocol's
    converter writes an ``lsp.Hover``."""
    if found is None:
        return CAnswerText('null')
    return CAnswerText(json.dumps({'contents': {'kind': 'markdown', 'value': _HoverValue(found)}}))


def _HoverValue(found: answers.CHover) -> str:
    parts = [f'```python\n{found.signature or found.name}\n```']
    if found.written:
        parts.append(f'`{found.written}`' + (f' in `{found.written_in}`'
                                              if found.written_in else ''))
    parts += [p for p in (found.doc, found.note and f'_{found.note}_',
                          found.where and f'Defined in {found.where}') if p]
    return '\n\n'.join(parts)


def CompletionList(items: list[answers.CItem]) -> lsp.CompletionList:
    """The items, with what ``completionItem/resolve`` needs to document them
    (``ResolveData``) where their definition is known."""
    return lsp.CompletionList(is_incomplete=False, items=[
        lsp.CompletionItem(label=i.name, kind=kCompletionKinds[i.kind], detail=i.detail or None,
                           sort_text=i.sort_key,
                           data={'url': i.url, 'scope': i.scope} if i.url else None)
        for i in items])


def CompletionListText(items: list[answers.CItem]) -> CAnswerText:
    """``CompletionList`` as the JSON text of the result, each item written as
    the protocol's converter writes it (the fields that are not None, in its
    order), without making the protocol's objects: a list of 200 names took
    1.5 ms that way (0.8 ms making the objects, whose fields are checked one by
    one, 0.5 ms converting them), as dictionaries 0.4 ms."""
    kinds = _kCompletionKindValues
    found = []
    for i in items:
        item: dict[str, Any] = {'label': i.name, 'kind': kinds[i.kind]}
        if i.detail:
            item['detail'] = i.detail
        item['sortText'] = i.sort_key
        if i.url:
            item['data'] = {'url': i.url, 'scope': i.scope}
        found.append(item)
    return CAnswerText(json.dumps({'isIncomplete': False, 'items': found}))


_kCompletionKindValues = {name: kind.value for name, kind in kCompletionKinds.items()}


def ResolveData(item: lsp.CompletionItem) -> tuple[str, str] | None:
    """(file URL, scope) a completion item carries for its resolve, or None."""
    data = item.data
    if not isinstance(data, dict) or not isinstance(data.get('url'), str) \
            or not isinstance(data.get('scope'), str):
        return None
    return data['url'], data['scope']


def ResolvedItem(item: lsp.CompletionItem, detail: str, doc: str) -> lsp.CompletionItem:
    """``item`` with its signature (where it had none) and its documentation."""
    if detail and not item.detail:
        item.detail = detail
    if doc:
        item.documentation = lsp.MarkupContent(kind=lsp.MarkupKind.Markdown, value=doc)
    return item


def SymbolInformation(app: Any, loc: Any, sym: answers.CSymbol,
                      client_text: Any = None) -> lsp.SymbolInformation:
    start = Target(app, loc, sym.definition_line, sym.column, sym.line_text,
                   client_text).range.start
    return lsp.SymbolInformation(
        name=sym.name, kind=kSymbolKinds[sym.kind], container_name=sym.scope,
        location=lsp.Location(uri=loc.fUrl, range=lsp.Range(start, start)))


class CLineReader:
    """The lines positions of several files are converted against: the
    client's text of an open document (``client_text(uri)``), else the file as
    scanned; each file read once."""

    def __init__(self, app: Any, client_text: Any = None) -> None:
        self.fApp = app
        self.fClientText = client_text
        self._fLines: dict[str, list[str]] = {}
        self._fPlain: dict[str, bool] = {}
        self._fGiven: dict[str, list[str]] = {}

    def Give(self, lines: dict[Any, list[str]]) -> None:
        """Files' lines the answer read already (``answers.SourceLines``), by
        file: not read again (an answer may span thousands of files).  An open
        document's are the client's text, as before."""
        for loc, found in lines.items():
            url = loc.fUrl
            if self.fClientText is None or self.fClientText(url) is None:
                self._fGiven[url] = self._fLines[url] = found

    def Line(self, loc: Any, line: int) -> str:
        lines = self._fLines.get(loc.fUrl)
        if lines is None:
            text = self.fClientText(loc.fUrl) if self.fClientText is not None else None
            lines = self._fLines[loc.fUrl] = Lines(text) if text is not None \
                else answers.SourceLines(self.fApp, loc)
        return lines[line] if 0 <= line < len(lines) else ''

    def Plain(self, loc: Any) -> bool:
        """Whether the file's text is ASCII, so that its columns need no
        conversion: an open document's text, a file's lines (read once while
        its modification time and size stay as they were: ``_kAsciiFiles``)."""
        url = loc.fUrl
        plain = self._fPlain.get(url)
        if plain is not None:
            return plain
        text = self.fClientText(url) if self.fClientText is not None else None
        if text is not None:
            plain = text.isascii()
        else:
            try:
                st = os.stat(loc.fPath)
                stamp = (st.st_mtime_ns, st.st_size)
            except (AttributeError, OSError):
                stamp = None
            plain = stamp is not None and _kAsciiFiles.get(url) == stamp
            given = self._fGiven.get(url)
            if not plain and given is not None:
                # (read before the stamp was taken: good for this answer, not remembered)
                plain = all(line.isascii() for line in given)
            elif not plain:
                self._fLines.pop(url, None)
                plain = all(line.isascii() for line in answers.SourceLines(self.fApp, loc))
                if plain and stamp is not None:
                    _kAsciiFiles[url] = stamp
        self._fPlain[url] = plain
        return plain

    def Range(self, loc: Any, line: int, col: int, length: int) -> lsp.Range:
        """The range of ``length`` code points from (line, col)."""
        if self.Plain(loc):
            return lsp.Range(lsp.Position(line, col), lsp.Position(line, col + length))
        text = self.Line(loc, line)
        return lsp.Range(lsp.Position(line, FromColumn(text, col)),
                         lsp.Position(line, FromColumn(text, col + length)))

    def RefRange(self, ref: answers.CRef) -> lsp.Range:
        return self.Range(ref.loc, ref.line, ref.column, ref.length)


# Files last read all ASCII: URL -> (modification time in ns, size) then.
_kAsciiFiles: dict[str, tuple[int, int]] = {}


def Locations(reader: CLineReader, refs: list[answers.CRef]) -> list[lsp.Location]:
    with attrs.validators.disabled():   # (made from the index's numbers: a lot of them)
        return [lsp.Location(uri=r.loc.fUrl, range=reader.RefRange(r)) for r in refs]


def LocationsText(reader: CLineReader, refs: list[answers.CRef]) -> CAnswerText:
    """``Locations`` as the JSON text of the result, each location written from
    its numbers and its file's URL (encoded once): a reference answer may hold
    tens of thousands, and each made as the protocol's objects and converted
    took 5 us, as nested dictionaries encoded 2 us."""
    plain = reader.Plain
    uris: dict[str, str] = {}
    found = []
    for r in refs:
        url = r.loc.fUrl
        uri = uris.get(url)
        if uri is None:
            uri = uris[url] = json.dumps(url)
        line, col, end = r.line, r.column, r.column + r.length
        if not plain(r.loc):
            text = reader.Line(r.loc, line)
            col, end = FromColumn(text, col), FromColumn(text, end)
        found.append(_kLocationJson % (uri, line, col, line, end))
    return CAnswerText(f'[{",".join(found)}]')


_kLocationJson = ('{"uri":%s,"range":{"start":{"line":%d,"character":%d},'
                  '"end":{"line":%d,"character":%d}}}')


def LocationsOrNone(reader: CLineReader, refs: list[answers.CRef]) -> list[lsp.Location] | None:
    """The locations, or None (the protocol's "nothing") when there are none."""
    return Locations(reader, refs) or None


def Highlights(reader: CLineReader, refs: list[answers.CRef]) -> list[lsp.DocumentHighlight]:
    with attrs.validators.disabled():
        return [lsp.DocumentHighlight(range=reader.RefRange(r),
                                      kind=lsp.DocumentHighlightKind.Text if r.declaration
                                      else lsp.DocumentHighlightKind.Read)
                for r in refs]


def Refused(exc: Exception) -> JsonRpcException:
    """A request the engine declines (a rename it cannot make): RequestFailed
    with the reason as its one-line message."""
    return JsonRpcException(message=str(exc), code=lsp.LSPErrorCodes.RequestFailed)


def PrepareRename(reader: CLineReader, loc: Any, found: answers.CTarget
                  ) -> lsp.PrepareRenamePlaceholder:
    return lsp.PrepareRenamePlaceholder(
        range=reader.Range(loc, found.line, found.column, found.length),
        placeholder=found.name)


def WorkspaceEdit(reader: CLineReader, edits: dict[Any, list[answers.CRef]],
                  new_name: str) -> lsp.WorkspaceEdit:
    return lsp.WorkspaceEdit(changes={
        loc.fUrl: [lsp.TextEdit(range=reader.RefRange(r), new_text=new_name) for r in refs]
        for loc, refs in sorted(edits.items(), key=lambda e: e[0].fUrl)})


def CallItem(reader: CLineReader, item: answers.CCallItem) -> lsp.CallHierarchyItem:
    kind = lsp.SymbolKind.File if item.kind == 'module' else kSymbolKinds[item.kind]
    last = reader.Line(item.loc, item.last_line)
    return lsp.CallHierarchyItem(
        name=item.name, kind=kind, uri=item.loc.fUrl, detail=item.scope or None,
        range=lsp.Range(lsp.Position(item.first_line, 0),
                        lsp.Position(item.last_line, FromColumn(last, len(last)))),
        selection_range=reader.Range(item.loc, item.line, item.column,
                                     len(item.name) if item.kind != 'module' else 0),
        data={'target': item.target})


def CallTarget(item: lsp.CallHierarchyItem) -> str:
    """The target a call hierarchy item stands for (as ``CallItem`` made it)."""
    data = item.data
    if not isinstance(data, dict) or not isinstance(data.get('target'), str):
        raise JsonRpcInvalidParams(f'not an item of this server: {item.name}')
    return data['target']


def IncomingCalls(reader: CLineReader, items: list[answers.CCallItem]
                  ) -> list[lsp.CallHierarchyIncomingCall]:
    return [lsp.CallHierarchyIncomingCall(from_=CallItem(reader, i),
                                          from_ranges=[reader.RefRange(r) for r in i.calls])
            for i in items]


def OutgoingCalls(reader: CLineReader, items: list[answers.CCallItem]
                  ) -> list[lsp.CallHierarchyOutgoingCall]:
    return [lsp.CallHierarchyOutgoingCall(to=CallItem(reader, i),
                                          from_ranges=[reader.RefRange(r) for r in i.calls])
            for i in items]


def SignatureHelp(found: Any) -> lsp.SignatureHelp | None:
    """One signature (``signaturehelp.CSignature``), its parameters as
    substrings of its label."""
    if found is None:
        return None
    doc = lsp.MarkupContent(kind=lsp.MarkupKind.Markdown, value=found.doc) if found.doc else None
    sig = lsp.SignatureInformation(
        label=found.label, documentation=doc, active_parameter=found.active,
        parameters=[lsp.ParameterInformation(label=p) for p in found.parameters])
    return lsp.SignatureHelp(signatures=[sig], active_signature=0,
                             active_parameter=found.active)


def FoldingRanges(found: list[tuple[int, int, str]]) -> list[lsp.FoldingRange]:
    return [lsp.FoldingRange(start_line=first, end_line=last,
                             kind=lsp.FoldingRangeKind.Imports if kind == 'imports' else None)
            for first, last, kind in found]


def SelectionRange(lines: list[str], spans: list[tuple[int, int, int, int]],
                   pos: lsp.Position) -> lsp.SelectionRange:
    """The spans (innermost first, engine's columns) as nested selection
    ranges; none: the position alone."""
    def at(line: int, col: int) -> lsp.Position:
        return lsp.Position(line, FromColumn(lines[line], col) if line < len(lines) else 0)
    found = None
    for line, col, end_line, end_col in reversed(spans):
        found = lsp.SelectionRange(range=lsp.Range(at(line, col), at(end_line, end_col)),
                                   parent=found)
    return found or lsp.SelectionRange(range=lsp.Range(pos, pos))


def SemanticTokens(lines: list[str], tokens: list[Any]) -> lsp.SemanticTokens:
    """The protocol's encoding of tokens (``answers.semantictokens``), sorted by
    position: five numbers each, its line and start relative to the token
    before, in the client's column units."""
    data: list[int] = []
    last_line = last_start = 0
    for token in tokens:
        text = lines[token.line] if token.line < len(lines) else ''
        start = FromColumn(text, token.column)
        length = FromColumn(text, token.column + token.length) - start
        data += (token.line - last_line, start - last_start if token.line == last_line else start,
                 length, token.kind, token.modifiers)
        last_line, last_start = token.line, start
    return lsp.SemanticTokens(data=data)


def InlayHints(lines: list[str], hints: list[Any]) -> list[lsp.InlayHint]:
    """Hints (``answers.inlayhints``) at the client's columns."""
    kinds = {1: lsp.InlayHintKind.Type, 2: lsp.InlayHintKind.Parameter}
    found = []
    for hint in hints:
        text = lines[hint.line] if hint.line < len(lines) else ''
        found.append(lsp.InlayHint(
            position=lsp.Position(line=hint.line, character=FromColumn(text, hint.column)),
            label=hint.label, kind=kinds[hint.kind]))
    return found


def TextEdits(text: str, edits: list[Any]) -> list[lsp.TextEdit]:
    """Line edits (``answers.formatting``) of ``text``, the client's, as text edits."""
    lines = formatting.Lines(text)

    def at(index: int) -> lsp.Position:   # the start of line ``index``, or the end of the text
        if index < len(lines) or not lines or lines[-1][-1:] in ('\n', '\r'):
            return lsp.Position(line=index, character=0)
        last = lines[-1]
        return lsp.Position(line=len(lines) - 1, character=FromColumn(last, len(last)))
    return [lsp.TextEdit(range=lsp.Range(start=at(e.first), end=at(e.end)), new_text=e.text)
            for e in edits]
