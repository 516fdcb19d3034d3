"""Quick fixes for an undefined name: an import of each module-level class,
def or module of that exact name the project or the standard library has
(``ImportFixes``), and where in a file's text the import line goes
(``ImportLine``)."""
from __future__ import annotations

import ast
import re
import sys
from dataclasses import dataclass

from .diagnostics import UndefinedMessage
from .symbolindex import CSymbolIndex

kMaxFixes = 5
_kBefore, _kAfter = UndefinedMessage('\0').split('\0')
_kUndefined = re.compile(re.escape(_kBefore) + '(.+)' + re.escape(_kAfter) + '$')


@dataclass(frozen=True)
class CImportFix:
    """Insert ``text`` at ``line`` (0-based), ``column`` (code points) of the file."""

    title: str
    text: str
    line: int
    column: int


def UndefinedName(message: str) -> str | None:
    """The name an undefined-name warning's message names; None for another."""
    found = _kUndefined.match(message)
    return found.group(1) if found else None


def ImportLine(text: str) -> int:
    """The 0-based line an import goes on: after the module's docstring and its
    imports at the top (``from __future__`` ones among them); with neither,
    after the comments (a shebang, an encoding line) and blank lines it starts
    with.  A text that does not parse: after those comments."""
    lines = text.split('\n')
    after = 0
    try:
        body = ast.parse(text).body
    except (SyntaxError, ValueError):
        body = []
    i = 0
    if body and isinstance(body[0], ast.Expr) and isinstance(body[0].value, ast.Constant) \
            and isinstance(body[0].value.value, str):
        after, i = body[0].end_lineno, 1
    while i < len(body) and isinstance(body[i], (ast.Import, ast.ImportFrom)):
        after, i = body[i].end_lineno, i + 1
    if after:
        return after
    while after < len(lines) and lines[after].lstrip().startswith('#'):
        after += 1
    return after


def _ModuleOf(root: str, url: str) -> str | None:
    """The dotted module name of a project file's URL; None outside ``root``."""
    if not url.startswith(root) or not url.endswith('.py'):
        return None
    parts = url[len(root):-3].split('/')
    if parts[-1] == '__init__':
        parts.pop()
    return '.'.join(parts) if parts and all(p.isidentifier() for p in parts) else None


def Candidates(index: CSymbolIndex, name: str, own_url: str) -> list[tuple[str, str]]:
    """(module, what to import from it or '' for the module itself) for each
    module-level class or def named ``name`` and each module of that name, of
    the project (its indexed files) and the standard library: the project's
    first, shorter module paths first, at most ``kMaxFixes``."""
    project: set[tuple[str, str]] = set()
    for loc, sym in index.Exact(name):
        module = _ModuleOf(index.fRoot, loc.fUrl)
        if module is not None and loc.fUrl != own_url and sym.scope == name:
            project.add((module, name))
    for loc in index.fByFile:
        module = _ModuleOf(index.fRoot, loc.fUrl)
        if module is not None and module.rsplit('.', 1)[-1] == name and loc.fUrl != own_url:
            project.add((module, ''))
    stdlib = {(name, '')} if name in sys.stdlib_module_names and not name.startswith('_') \
        else set()

    def order(found: set[tuple[str, str]]) -> list[tuple[str, str]]:
        return sorted(found, key=lambda c: (c[0].count('.'), len(c[0]), c))
    return (order(project) + order(stdlib - project))[:kMaxFixes]


def ImportText(module: str, name: str) -> str:
    if not name:
        parent, _, leaf = module.rpartition('.')
        return f'from {parent} import {leaf}' if parent else f'import {module}'
    return f'from {module} import {name}'


def ImportFixes(index: CSymbolIndex, own_url: str, text: str, name: str) -> list[CImportFix]:
    """The imports that would define ``name`` in the file (``own_url``, its
    ``text``), best first, each placed by ``ImportLine``."""
    line = ImportLine(text)
    lines = text.split('\n')
    fixes = []
    for module, what in Candidates(index, name, own_url):
        statement = ImportText(module, what)
        if line < len(lines):
            fixes.append(CImportFix(statement, statement + '\n', line, 0))
        else:   # after a last line without a line end
            fixes.append(CImportFix(statement, '\n' + statement, len(lines) - 1,
                                    len(lines[-1])))
    return fixes
