"""Problems of files: for an open document, its text checked now (syntax
errors, imports not found, undefined names: ``Check``); for the whole project,
what the whole-file secondary scans stored with each file (``refscan``'s
problem rows), nothing parsed or analysed to answer (``WorkspaceProblems``).

An undefined name is one no scope of its chain, the module, its star imports
or the builtins define (``undefnames``); a name some indexed file assigns on
the builtins module counts as defined everywhere.  A module not found is one
the engine's lookup does not find (the importing file's directory, the
workspace folders, the standard library; compiled extensions count); an import
guarded by a ``try`` that catches ImportError is not reported.
"""
from __future__ import annotations

import ast
import hashlib
from collections.abc import Callable, Iterable
from typing import Any, NamedTuple

from pysource import refscan, scopebuild, undefnames

from .scopes import Cache


class CProblem(NamedTuple):
    """A problem of a file: 0-based lines, code-point columns."""

    line: int
    column: int
    end_line: int
    end_column: int
    message: str
    severity: str = 'warning'


def UndefinedMessage(name: str) -> str:
    return f"undefined name '{name}'"


def ModuleMessage(name: str) -> str:
    return f'module not found: {name}'


def ResultId(problems: Iterable[tuple]) -> str:
    """An id of a file's problems: the same problems, the same id (across runs)."""
    return hashlib.blake2b(repr(sorted(problems)).encode(), digest_size=8).hexdigest()


def ProjectBuiltins(app: Any) -> set[str]:
    """The names an indexed file assigns on the builtins module."""
    found = set()
    for rows in Cache(app).GetProblems(refscan.kBuiltinsProblem).values():
        found.update(row[0][len(refscan.kBuiltinsProblem):] for row in rows)
    return found


def _FromRows(rows: Iterable[tuple], defined: set[str]) -> list[CProblem]:
    problems = []
    for target, _scope, line, col, length, _flags in rows:
        if target.startswith(refscan.kNameProblem):
            name = target[len(refscan.kNameProblem):]
            if name not in defined:
                problems.append(CProblem(line, col, line, col + length, UndefinedMessage(name)))
        elif target.startswith(refscan.kModuleProblem):
            problems.append(CProblem(line, col, line, col + length,
                                     ModuleMessage(target[len(refscan.kModuleProblem):])))
    return sorted(problems)


def FileProblems(app: Any, loc: Any) -> list[CProblem]:
    """The problems of ``loc`` as the index holds them."""
    return _FromRows(Cache(app).GetFileReferences(loc, problems=True), ProjectBuiltins(app))


def WorkspaceProblems(app: Any, inside: Callable[[str], bool],
                      also: Iterable[str] = ()) -> dict[str, list[CProblem]]:
    """URL -> problems of each indexed file ``inside`` says is the project's
    that has any, and of each of ``also`` (a file reported before: no problems
    now, or not indexed, is an empty list), as the index holds them."""
    rows = Cache(app).GetProblems()
    defined = {r[0][len(refscan.kBuiltinsProblem):] for found in rows.values() for r in found
               if r[0].startswith(refscan.kBuiltinsProblem)}
    found = {}
    for url, file_rows in rows.items():
        if inside(url):
            problems = _FromRows(file_rows, defined)
            if problems:
                found[url] = problems
    for url in also:
        found.setdefault(url, [])
    return found


def StarNames(app: Any, loc: Any) -> undefnames.StarNames:
    """The names a star import of ``loc`` binds, from the index (None when
    the module or one of its own star imports is not found or not scanned)."""
    factory = app.fAnaMgr.fAnalysisFactory

    def Find(module: str, where: Any) -> Any:
        return factory.FindModuleLoc(module, where.GetParentDir())
    return lambda module: undefnames.StarModuleNames(Cache(app), Find, loc, module)


class CCheck:
    """The problems of a document's text after its syntax check, a few scopes
    at a time (``Step``): imports not found and, when it parses as it is,
    undefined names."""

    kScopesPerStep = 8

    def __init__(self, app: Any, loc: Any, tree: ast.Module, text: str, clean: bool,
                 found: Callable[[str], bool | None]) -> None:
        self.fProblems: list[CProblem] = []
        self._fLines = text.split('\n')
        self._fFound = found
        self._fRecords = scopebuild.CollectScopes(tree)
        self._fNames = undefnames.CFileNames(
            tree, text, StarNames(app, loc), loc.fUrl.endswith('/__init__.py'),
            ProjectBuiltins(app)) if clean else None

    def Step(self) -> bool:
        """A few scopes checked; whether all are."""
        records, self._fRecords = (self._fRecords[:self.kScopesPerStep],
                                   self._fRecords[self.kScopesPerStep:])
        lines, add = self._fLines, self.fProblems.append
        for rec in records:
            for module, stmt, alias in undefnames.ScopeImports(
                    scopebuild.ScopeStatements(rec.fNode.body)):
                if undefnames.StandardModule(module) or \
                        self._fFound(module) is not False:
                    continue
                line, start, end = undefnames.ImportSpan(module, stmt, alias, lines)
                add(CProblem(line, start, line, end, ModuleMessage(module)))
            if self._fNames is None:
                continue
            for name, line, col in undefnames.UndefinedUses(self._fNames, rec, lines):
                add(CProblem(line, col, line, col + len(name), UndefinedMessage(name)))
        if self._fRecords:
            return False
        self.fProblems.sort()
        return True
