"""Open documents' syntax errors, published as diagnostics.

A document is checked when it is opened, and ``kSettleSeconds`` after the last
of a run of changes (typing does not start a parse per key); the check is the
scheduler's (``Event.CHECK``), a piece of the parse per step
(``tolerantparse.CPieceParse``: a text that parses is parsed a piece at a time,
one with errors one repair at a time), so a message that arrives is handled
after the current piece; a text its scans or its outline parsed already
without errors is not parsed again.  Its errors are published for the
document's version checked; a document whose errors are gone gets an empty
list, and a closed one too.  A text over the size limit is checked as its scans parse it (long
bracketed spans emptied first).

Once parsed, its imports are looked up (``fModuleFound``, a few per step): a
module found neither in the project's folders nor in the standard library is
a warning on the module's name (an import guarded by a ``try`` that catches
``ImportError`` is the file's own business and is not reported).
"""
from __future__ import annotations

import ast
import asyncio
import sys
import time
from collections.abc import Callable
from typing import NamedTuple

from pysource import tolerantparse

from .scheduler import CScheduler, Event

kSettleSeconds = 0.3   # after a change, until its document is checked

# publish(uri, version, text, problems)
Publish = Callable[[str, int | None, str, list[tolerantparse.CSyntaxProblem]], None]


# parsed(uri, text): the parse of ``text`` the document's scans or outline made
# already, or None
Parsed = Callable[[str, str], tolerantparse.CParsedSource | None]


# found(uri, module name as written, with its leading dots): whether the module
# can be found from the document; None when that cannot be told
ModuleFound = Callable[[str, str], bool | None]

kImportsPerStep = 8
_kImportErrors = frozenset({'ImportError', 'ModuleNotFoundError', 'Exception', 'BaseException'})


class CImportProblem(NamedTuple):
    """An import whose module is not found: 0-based lines, code-point columns
    (the span of the module's name)."""

    line: int
    column: int
    end_line: int
    end_column: int
    message: str
    severity: str = 'warning'


def Imports(tree: ast.AST, lines: list[str]) -> list[tuple[str, int, int, int]]:
    """(module as written, line, start, end column in code points) of each
    import of ``tree`` that is not guarded by a ``try`` catching ImportError."""
    guarded: set[int] = set()
    for node in ast.walk(tree):
        if isinstance(node, ast.Try) and any(
                h.type is None or any(isinstance(n, ast.Name) and n.id in _kImportErrors
                                      for n in ast.walk(h.type)) for h in node.handlers):
            guarded.update(id(n) for stmt in node.body for n in ast.walk(stmt))
    found = []
    for node in ast.walk(tree):
        if id(node) in guarded:
            continue
        if isinstance(node, ast.Import):
            for alias in node.names:
                found.append(_Spot(alias.name, alias.lineno - 1, alias.col_offset, lines))
        elif isinstance(node, ast.ImportFrom) and node.module:
            name = '.' * node.level + node.module
            line = node.lineno - 1
            text = lines[line] if line < len(lines) else ''
            at = text.find(node.module, _CodePoints(text, node.col_offset))
            found.append((name, line, max(at, 0), max(at, 0) + len(node.module)))
    return sorted(found, key=lambda f: (f[1], f[2]))


def _CodePoints(text: str, byte_col: int) -> int:
    return len(text.encode('utf-8', 'surrogateescape')[:byte_col].decode('utf-8', 'replace'))


def _Spot(name: str, line: int, byte_col: int, lines: list[str]) -> tuple[str, int, int, int]:
    text = lines[line] if line < len(lines) else ''
    start = _CodePoints(text, byte_col)
    return name, line, start, start + len(name)


class _CCheck:
    __slots__ = ('errors', 'imports', 'parse', 'text', 'tree', 'version')

    def __init__(self, text: str, version: int | None, tree: ast.AST | None = None) -> None:
        self.text = text
        self.version = version
        self.errors: list[tolerantparse.CSyntaxProblem | CImportProblem] = []
        self.parse: tolerantparse.CPieceParse | None = None
        self.tree = tree      # once parsed
        self.imports: list[tuple[str, int, int, int]] | None = None   # to look up

    def Step(self, found: ModuleFound | None, uri: str) -> bool:
        """A unit of the check (the first empties a large text's long brackets;
        a piece of the parse; a few imports looked up); whether it is done."""
        if self.tree is None:
            if self.parse is None:
                text = self.text
                if len(text) > tolerantparse.MaxFileChars():
                    text = tolerantparse.CollapseLargeBrackets(text)[0]
                self.parse = tolerantparse.CPieceParse(text, self.errors)
                return False
            if not self.parse.Step():
                return False
            self.tree = self.parse.fResult[0] if self.parse.fResult else ast.Module([], [])
        if found is None:
            return True
        if self.imports is None:
            self.imports = Imports(self.tree, self.text.split('\n'))
            return not self.imports
        for name, line, start, end in self.imports[:kImportsPerStep]:
            top = name.partition('.')[0]
            if top not in sys.builtin_module_names and found(uri, name) is False:
                self.errors.append(CImportProblem(line, start, line, end,
                                                  f'module not found: {name}'))
        del self.imports[:kImportsPerStep]
        return not self.imports


class CDiagnostics:
    """The open documents' checks: due ones, running ones, and which documents
    have errors published."""

    def __init__(self, scheduler: CScheduler, publish: Publish, parsed: Parsed) -> None:
        self.fScheduler = scheduler
        self.fPublish = publish
        self.fParsed = parsed
        self._fTimers: dict[str, asyncio.TimerHandle] = {}
        self._fChecks: dict[str, _CCheck] = {}
        self._fShown: set[str] = set()   # documents with errors published
        self._fStopped = False
        self.fModuleFound: ModuleFound | None = None   # imports unchecked without it
        scheduler.Add(Event.CHECK, self.Step)

    def Changed(self, uri: str, text: str, version: int | None, settle: bool = True) -> None:
        """``uri``'s text is ``text`` now: checked once it has settled (at once
        without ``settle``); a check of an older text is dropped."""
        if self._fStopped:
            return
        self._Cancel(uri)
        if settle:
            self._fTimers[uri] = asyncio.get_running_loop().call_later(
                kSettleSeconds, self._Due, uri, text, version)
        else:
            self._Due(uri, text, version)

    def Closed(self, uri: str) -> None:
        self._Cancel(uri)
        if uri in self._fShown:
            self._fShown.discard(uri)
            self.fPublish(uri, None, '', [])

    def Stop(self) -> None:
        self._fStopped = True
        for uri in list(self._fTimers):
            self._Cancel(uri)

    def _Cancel(self, uri: str) -> None:
        timer = self._fTimers.pop(uri, None)
        if timer is not None:
            timer.cancel()
        self._fChecks.pop(uri, None)

    def _Due(self, uri: str, text: str, version: int | None) -> None:
        self._fTimers.pop(uri, None)
        if self._fStopped:
            return
        parsed = self.fParsed(uri, text)
        clean = parsed is not None and not parsed.patched_lines and not parsed.parse_failed
        # (parsed as it is: no syntax errors, only the imports to look up)
        check = _CCheck(text, version, parsed.tree if clean else None)
        if clean and self.fModuleFound is None:
            self._Done(uri, check)
            return
        self._fChecks[uri] = check
        self.fScheduler.handle_event(Event.CHECK)

    def Step(self, deadline: float) -> bool:
        """Go on with the oldest check until ``deadline`` (``time.perf_counter()``);
        publish it when done.  Whether checks are left."""
        if not self._fChecks:
            return False
        uri, check = next(iter(self._fChecks.items()))
        while not check.Step(self.fModuleFound, uri):
            if time.perf_counter() >= deadline:
                return True
        del self._fChecks[uri]
        self._Done(uri, check)
        return bool(self._fChecks)

    def _Done(self, uri: str, check: _CCheck) -> None:
        if check.errors or uri in self._fShown:
            (self._fShown.add if check.errors else self._fShown.discard)(uri)
            self.fPublish(uri, check.version, check.text, check.errors)
