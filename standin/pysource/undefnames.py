"""Problems a file's text shows without running it: names read where nothing
defines them, and the imports a scope makes that are not guarded.

A name read in a scope is looked for as Python's static scoping does: the
scope's own names (bound anywhere in it, conditionally or not: an assignment,
``del``, an import, a ``def`` or ``class``, a parameter, ``for``, ``with ...
as``, ``except ... as``, a walrus, a match pattern, ``global``/``nonlocal``),
then the enclosing function scopes (a class body's names are not seen from the
functions nested in it; the class body itself sees its own names), then the
module's (with the names any function declares ``global``), then the builtins.
Lambdas and comprehensions are scopes of their own; a comprehension's first
iterable is read in the enclosing scope, and a walrus in it binds there.

What cannot be told from the text turns the check off rather than guess: a
module that uses ``globals``, calls ``locals()``, ``vars()`` or ``exec`` without
a namespace outside its functions, reaches its own ``sys.modules[__name__]`` or
adds an enum's members to itself (``global_enum``, ``_convert_``) (found in the
text, then made sure of in the parse: not in a string or a comment), or
star-imports a module whose names are not known (``CFileNames``'s
``star`` gives None).  A read in the body of a ``try`` that catches
``NameError`` (or ``Exception``, or anything) is the file's own test of the
name: it counts as a binding of the scope; annotations are not read under ``from __future__ import annotations``, nor an
annotated local's (never evaluated), nor strings.  Names assigned on the
``builtins`` module (``builtins.x = ...``, ``__builtins__['x'] = ...``,
``setattr(builtins, 'x', ...)``, and ``gettext``'s names where ``install`` is
called) are found by ``BuiltinsAssigned``: they count as defined in every file
of the project.

Everything here works on one scope at a time (``CFileNames.Undefined``): the
whole-file secondary scan checks each scope as it derives it.
"""
from __future__ import annotations

import ast
import builtins
import importlib.machinery
import os
import re
import sys
import sysconfig
from collections.abc import Callable, Iterable
from typing import Any

from pysource import scopebuild, symbolinfo

kBuiltins = frozenset(dir(builtins)) | {
    '__debug__', '__build_class__', '__import__', '__loader__', '__spec__',
    'WindowsError',   # a builtin on Windows only: code for it names it
}
kModuleDunders = frozenset({'__name__', '__file__', '__doc__', '__spec__', '__loader__',
                            '__package__', '__builtins__', '__annotations__', '__cached__',
                            '__dict__'})
kClassDunders = frozenset({'__module__', '__qualname__', '__annotations__', '__dict__'})

# calls that can bind a module's names unseen: the namespace functions, a
# module's own entry in ``sys.modules``, an enum's members added to the module
_kDynamic = re.compile(r'\b(?:globals|locals|vars|exec|_convert_)\s*\(|\bglobal_enum\b'
                       r'|\bsys\s*\.\s*modules\s*\[\s*__name__\s*\]')
# Each match of ``_kDynamic`` holds one of these.
_kDynamicWords = ('globals', 'locals', 'vars', 'exec', '_convert_', 'global_enum', 'modules')
_kDynamicNames = frozenset({'globals', '_convert_', 'global_enum'})
_kGlobal = re.compile(r'^[ \t]*global[ \t]+([\w \t,\\]+)', re.MULTILINE)
_kBuiltinsSet = re.compile(
    r'\b(?:builtins|__builtin__)\s*\.\s*(\w+)\s*=(?!=)'
    r"|\b(?:__builtins__|(?:builtins|__builtin__)\s*\.\s*__dict__)\s*\[\s*['\"](\w+)['\"]\s*\]\s*="
    r"|\bsetattr\s*\(\s*(?:builtins|__builtin__|__builtins__)\s*,\s*['\"](\w+)['\"]")
_kNameErrors = frozenset({'NameError', 'UnboundLocalError', 'Exception', 'BaseException'})
# what ``gettext``'s ``install`` puts in the builtins
_kInstall = re.compile(r'\binstall\s*\(')
kGettextNames = frozenset({'_', 'gettext', 'ngettext', 'pgettext', 'npgettext'})
_kImportErrors = frozenset({'ImportError', 'ModuleNotFoundError', 'Exception', 'BaseException'})
_kFuncs = (ast.FunctionDef, ast.AsyncFunctionDef)
_kComprehensions = (ast.ListComp, ast.SetComp, ast.DictComp, ast.GeneratorExp)
_kScopes = (ast.Module, ast.ClassDef, *_kFuncs, ast.Lambda, *_kComprehensions)
_kFunctionKinds = (*_kFuncs, ast.Lambda)

# star(module as written, with its leading dots): the names ``from module import *``
# binds, or None when that is not known
StarNames = Callable[[str], 'Iterable[str] | None']


def BuiltinsAssigned(text: str) -> set[str]:
    """The names ``text`` assigns on the builtins module."""
    found = {a or b or c for a, b, c in _kBuiltinsSet.findall(text)} if 'builtin' in text \
        else set()
    if 'gettext' in text and _kInstall.search(text):
        found |= kGettextNames
    return found


class _CScope:
    """What one scope binds and reads."""

    __slots__ = ('bound', 'globals', 'inner', 'loads', 'node', 'nonlocals')

    def __init__(self, node: ast.AST) -> None:
        self.node = node
        self.bound: set[str] = set()
        self.globals: set[str] = set()
        self.nonlocals: set[str] = set()
        self.loads: list[ast.Name] = []
        self.inner: list[ast.AST] = []   # its lambdas and comprehensions


def _Handles(handlers: list[ast.ExceptHandler], names: frozenset[str]) -> bool:
    return any(h.type is None or any(isinstance(n, ast.Name) and n.id in names
                                     for n in ast.walk(h.type)) for h in handlers)


def _ArgNodes(a: ast.arguments) -> list[ast.arg]:
    return [x for x in (*a.posonlyargs, *a.args, a.vararg, *a.kwonlyargs, a.kwarg)
            if x is not None]


class _CWalk:
    """One scope's nodes: what it binds and the names it reads."""

    def __init__(self, scope: _CScope, lazy_annotations: bool) -> None:
        self.fScope = scope
        self.fLazy = lazy_annotations
        self.fInFunction = isinstance(scope.node, (*_kFuncs, ast.Lambda))

    def Run(self) -> None:
        node = self.fScope.node
        if isinstance(node, (*_kFuncs, ast.Lambda)):
            self.fScope.bound.update(a.arg for a in _ArgNodes(node.args))
            self._Many(node.body if isinstance(node.body, list) else [node.body], False)
        elif isinstance(node, (ast.Module, ast.ClassDef)):
            self._Many(node.body, False)
        else:   # a comprehension: its targets, conditions, element; not its first iterable
            gens = node.generators
            for n, gen in enumerate(gens):
                self._Bind(gen.target)
                if n:
                    self._Visit(gen.iter, False)
                self._Many(gen.ifs, False)
            self._Many([node.key, node.value] if isinstance(node, ast.DictComp) else [node.elt],
                       False)
        type_params = getattr(node, 'type_params', None)
        if type_params:
            self.fScope.bound.update(p.name for p in type_params)

    def _Many(self, nodes: Iterable[ast.AST | None], guarded: bool) -> None:
        for node in nodes:
            if node is not None:
                self._Visit(node, guarded)

    def _Bind(self, target: ast.AST) -> None:
        """The names an assignment's (or ``for``'s, ``with``'s) target binds; the
        rest of it (``a[i]``, ``a.b``) is read."""
        for node in ast.walk(target):
            if isinstance(node, ast.Name):
                if isinstance(node.ctx, ast.Load):
                    self.fScope.loads.append(node)
                else:
                    self.fScope.bound.add(node.id)

    def _Visit(self, node: ast.AST, guarded: bool) -> None:
        """``node`` and what it holds, but not nested scopes' bodies; with
        ``guarded``, its reads count as bindings (a ``try``'s test of a name)."""
        scope = self.fScope
        bound, loads = scope.bound, scope.loads
        stack = [node]
        pop, push = stack.pop, stack.append
        while stack:
            node = pop()
            kind = type(node)
            if kind is ast.Name:
                if type(node.ctx) is not ast.Load or guarded:
                    bound.add(node.id)
                else:
                    loads.append(node)
                continue
            if kind not in _kSpecial:
                for field in NodeFields(kind):
                    value = getattr(node, field)
                    if type(value) is list:
                        stack.extend(value)
                    elif value is not None:
                        push(value)
                continue
            if kind is ast.FunctionDef or kind is ast.AsyncFunctionDef:
                bound.add(node.name)
                a = node.args
                stack.extend(node.decorator_list)
                stack.extend(a.defaults)
                stack.extend(d for d in a.kw_defaults if d is not None)
                if not self.fLazy:
                    stack.extend(arg.annotation for arg in _ArgNodes(a)
                                 if arg.annotation is not None)
                    if node.returns is not None:
                        push(node.returns)
            elif kind is ast.ClassDef:
                bound.add(node.name)
                stack.extend(node.decorator_list)
                stack.extend(node.bases)
                stack.extend(k.value for k in node.keywords)
            elif kind is ast.Lambda:
                stack.extend(node.args.defaults)
                stack.extend(d for d in node.args.kw_defaults if d is not None)
                scope.inner.append(node)
            elif kind in _kComprehensions:
                push(node.generators[0].iter)
                scope.inner.append(node)
                # a walrus in a comprehension binds in the scope around it
                bound.update(n.target.id for n in ast.walk(node)
                             if isinstance(n, ast.NamedExpr))
            elif kind is ast.Global:
                scope.globals.update(node.names)
            elif kind is ast.Nonlocal:
                scope.nonlocals.update(node.names)
            elif kind is ast.Import:
                bound.update(alias.asname or alias.name.partition('.')[0]
                             for alias in node.names)
            elif kind is ast.ImportFrom:
                bound.update(alias.asname or alias.name for alias in node.names
                             if alias.name != '*')
            elif kind is ast.ExceptHandler:
                if node.name:
                    bound.add(node.name)
                if node.type is not None:
                    push(node.type)
                stack.extend(node.body)
            elif kind is ast.AnnAssign:
                push(node.target)
                if node.value is not None:
                    push(node.value)
                if not self.fLazy and (not self.fInFunction or
                                       not isinstance(node.target, ast.Name)):
                    push(node.annotation)
            elif kind in _kTries:
                stack.extend(node.handlers)
                stack.extend(node.orelse)
                stack.extend(node.finalbody)
                self._Many(node.body, guarded or _Handles(node.handlers, _kNameErrors))
            elif kind is ast.MatchAs or kind is ast.MatchStar:
                if node.name:
                    bound.add(node.name)
                if kind is ast.MatchAs and node.pattern is not None:
                    push(node.pattern)
            elif kind is ast.MatchMapping:
                if node.rest:
                    bound.add(node.rest)
                stack.extend(node.keys)
                stack.extend(node.patterns)


_kTries = (ast.Try, getattr(ast, 'TryStar', ast.Try))
_kSpecial = frozenset({ast.Name, ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef, ast.Lambda,
                       *_kComprehensions, ast.Global, ast.Nonlocal, ast.Import, ast.ImportFrom,
                       ast.ExceptHandler, ast.AnnAssign, *_kTries, ast.MatchAs, ast.MatchStar,
                       ast.MatchMapping})
_kLeafFields = frozenset({'ctx', 'op', 'id', 'attr', 'arg', 'name', 'names', 'asname',
                          'module', 'level', 'kind', 'conversion', 'type_comment', 'is_async',
                          'simple', 'rest', 'kwd_attrs', 'n', 's'})
_kFields: dict[type, tuple[str, ...]] = {}


def NodeFields(kind: type) -> tuple[str, ...]:
    """The fields of a node type that hold nodes (or lists of nodes)."""
    fields = _kFields.get(kind)
    if fields is None:
        # (a value that is not a node, as a MatchSingleton's, has none)
        fields = _kFields[kind] = () if kind is ast.Constant else tuple(
            f for f in getattr(kind, '_fields', ()) if f not in _kLeafFields)
    return fields


class CFileNames:
    """The undefined names of one file's scopes, a scope at a time.

    ``star`` None leaves the star imports unresolved (``fStars`` lists them):
    ``Undefined`` then gives the reads that nothing but a star import could
    define, which a later ``AddStars`` (or a filter by what the star imports
    bind) narrows to the undefined ones.  The whole-file primary scan finds
    those reads so; the secondary scan resolves the star imports, which need
    other files' scans."""

    def __init__(self, tree: ast.Module, text: str, star: StarNames | None,
                 is_package: bool = False, defined: Iterable[str] = ()) -> None:
        self.fTree = tree
        self._fScopes: dict[int, _CScope] = {}
        self.fLazy = any(isinstance(s, ast.ImportFrom) and s.module == '__future__' and
                         any(a.name == 'annotations' for a in s.names) for s in tree.body)
        self.fOff = Dynamic(text) and _DynamicTree(tree)
        self.fModuleNames: set[str] = set(kBuiltins | kModuleDunders)
        self.fModuleNames.update(defined)
        self.fBuiltinsAssigned = BuiltinsAssigned(text)
        self.fModuleNames.update(self.fBuiltinsAssigned)
        if is_package:
            self.fModuleNames.add('__path__')
        if 'global' in text:
            for m in _kGlobal.finditer(text):
                self.fModuleNames.update(re.findall(r'\w+', m.group(1)))
        # the modules star-imported (as written, with their leading dots), in order
        self.fStars: list[str] = []
        if not self.fOff:
            self._Stars(is_package)
            if star is not None:
                self.fOff = not self.AddStars(star)
        if not self.fOff:
            self.fModuleNames |= self._Scope(tree).bound

    def _Stars(self, is_package: bool) -> None:
        """The module's star imports listed.  In a package's ``__init__``, ``from
        .sub import ...`` binds ``sub`` too (importing a submodule sets it on its
        package)."""
        for stmt in scopebuild.ScopeStatements(self.fTree.body):
            if is_package and isinstance(stmt, ast.ImportFrom) and stmt.level == 1 and \
                    stmt.module:
                self.fModuleNames.add(stmt.module.partition('.')[0])
            if isinstance(stmt, ast.ImportFrom) and any(a.name == '*' for a in stmt.names):
                self.fStars.append('.' * stmt.level + (stmt.module or ''))

    def AddStars(self, star: StarNames) -> bool:
        """The names of the star imports added (asked for in order, up to the first
        that is not known); whether each is known."""
        found = StarImported(self.fStars, star)
        if found is None:
            return False
        self.fModuleNames.update(found)
        return True

    def _Scope(self, node: ast.AST) -> _CScope:
        scope = self._fScopes.get(id(node))
        if scope is None:
            scope = self._fScopes[id(node)] = _CScope(node)
            _CWalk(scope, self.fLazy).Run()
        return scope

    def Undefined(self, chain: list[ast.AST]) -> list[ast.Name]:
        """The reads of undefined names in the scope ``chain[0]`` (a module,
        class or def; its lambdas and comprehensions included), whose enclosing
        scopes are ``chain[1:]``, innermost first."""
        if self.fOff:
            return []
        found: list[ast.Name] = []
        pending = [chain]
        while pending:
            chain = pending.pop()
            scope = self._Scope(chain[0])
            found.extend(n for n in scope.loads if not self._Defined(n.id, chain))
            pending.extend([inner, *chain] for inner in scope.inner)
        return sorted(found, key=lambda n: (n.lineno, n.col_offset))

    def _Defined(self, name: str, chain: list[ast.AST]) -> bool:
        for n, node in enumerate(chain):
            if isinstance(node, ast.ClassDef):
                if n == 0:
                    if name in kClassDunders:
                        return True
                elif name == '__class__':
                    return True
                else:
                    continue
            if isinstance(node, ast.Module):
                break
            scope = self._Scope(node)
            if name in scope.globals:
                break
            if name in scope.bound or name in scope.nonlocals:
                return True
        return name in self.fModuleNames


def StarImported(stars: Iterable[str], star: StarNames) -> set[str] | None:
    """The names the star imports of ``stars`` bind (each module asked for in
    order); None at the first that is not known."""
    found: set[str] = set()
    for module in stars:
        names = star(module)
        if names is None:
            return None
        found.update(names)
    return found


def ScopeImports(statements: Iterable[ast.stmt]) -> list[tuple[str, ast.stmt, ast.alias | None]]:
    """(module as written with its leading dots, statement, alias of ``import``)
    of the imports among ``statements`` (a scope's) that no ``try`` catching
    ImportError (or NameError: a test of what is there) guards."""
    statements = list(statements)
    guarded: set[int] = set()
    for stmt in statements:
        if isinstance(stmt, (ast.Try, getattr(ast, 'TryStar', ast.Try))) and \
                _Handles(stmt.handlers, _kImportErrors | _kNameErrors):
            # (its ``else`` too: run once the body found what it tried)
            guarded.update(id(n) for s in (*stmt.body, *stmt.orelse) for n in ast.walk(s))
    found = []
    for stmt in statements:
        if id(stmt) in guarded:
            continue
        if isinstance(stmt, ast.Import):
            found.extend((alias.name, stmt, alias) for alias in stmt.names)
        elif isinstance(stmt, ast.ImportFrom) and stmt.module:
            found.append(('.' * stmt.level + stmt.module, stmt, None))
    return found


def _CompiledStandardModules() -> frozenset[str]:
    """The modules of the interpreter's directory of compiled standard modules
    (``lib-dynload``: its test modules too, which ``sys.stdlib_module_names``
    leaves out)."""
    names = set()
    for directory in {sysconfig.get_path('platstdlib'), sysconfig.get_path('stdlib')}:
        try:
            entries = os.listdir(os.path.join(directory, 'lib-dynload'))
        except OSError:
            continue
        for entry in entries:
            for suffix in importlib.machinery.EXTENSION_SUFFIXES:
                if entry.endswith(suffix):
                    names.add(entry[:-len(suffix)])
                    break
    return frozenset(names)


_kCompiledStandard = _CompiledStandardModules()


def StandardModule(name: str) -> bool:
    """Whether ``name`` is a module of the standard library or one of its
    packages' (``os.path``), compiled ones included, or ``__main__``: found
    whether or not its file is on the engine's path."""
    top = name.partition('.')[0]
    return not name.startswith('.') and (
        top in sys.builtin_module_names or top in sys.stdlib_module_names or
        top in _kCompiledStandard or top == '__main__')


def UndefinedUses(names: CFileNames, rec: Any, lines: list[str]) -> list[tuple[str, int, int]]:
    """(name, line, code-point column) of each read of an undefined name in the
    scope of the scope record ``rec`` (its node, then its parents' outwards)."""
    chain, up = [], rec
    while up is not None:
        chain.append(up.fNode)
        up = up.fParent
    found = []
    for node in names.Undefined(chain):
        line = node.lineno - 1
        found.append((node.id, line, CodePoints(lines[line], node.col_offset)))
    return found


def CodePoints(text: str, byte_col: int) -> int:
    """The code-point column of the UTF-8 byte column ``byte_col`` of ``text``."""
    if text.isascii():
        return byte_col
    return len(text.encode('utf-8', 'surrogateescape')[:byte_col].decode('utf-8', 'replace'))


def ImportSpan(module: str, stmt: ast.stmt, alias: ast.alias | None,
               lines: list[str]) -> tuple[int, int, int]:
    """(0-based line, start, end column in code points) of the module's name in
    an import (``ScopeImports``'s)."""
    if alias is not None:
        line = alias.lineno - 1
        text = lines[line] if line < len(lines) else ''
        start = CodePoints(text, alias.col_offset)
        return line, start, start + len(alias.name)
    written = module.lstrip('.')
    line = stmt.lineno - 1
    text = lines[line] if line < len(lines) else ''
    at = max(text.find(written, CodePoints(text, stmt.col_offset)), 0)
    return line, at, at + len(written)


def Dynamic(text: str) -> bool:
    """Whether ``text`` may bind its module's names unseen (see above)."""
    # (none of the words it looks for: no search, which is slow over a long text)
    return any(word in text for word in _kDynamicWords) and bool(_kDynamic.search(text))


def _DynamicTree(tree: ast.AST) -> bool:
    """Whether the parse itself has what ``Dynamic`` found in the text (not
    in a string or a comment only) where it can bind the module's names:
    ``globals`` anywhere; ``locals()``, ``vars()`` and ``exec`` without a
    namespace outside functions (in a function they reach its own locals'
    copy, which its code never reads); ``sys.modules[__name__]``, an enum's
    members added to the module."""
    pending: list[tuple[ast.AST, bool]] = [(tree, False)]
    AST = ast.AST
    while pending:
        node, in_function = pending.pop()
        kind = type(node)
        if kind is ast.Name and node.id in _kDynamicNames or \
                kind is ast.Attribute and node.attr in _kDynamicNames:
            return True
        if kind is ast.Call and not in_function and isinstance(node.func, ast.Name) and (
                node.func.id in ('locals', 'vars') and not node.args or
                node.func.id == 'exec' and len(node.args) < 2 and not node.keywords):
            return True
        if kind is ast.Subscript and isinstance(node.slice, ast.Name) and \
                node.slice.id == '__name__' and isinstance(node.value, ast.Attribute) and \
                node.value.attr == 'modules':
            return True
        inner = in_function or kind in _kFunctionKinds
        # (the children in any order; none of the fields ``NodeFields`` leaves out
        # holds a node that could match)
        for field in NodeFields(kind):
            value = getattr(node, field)
            if type(value) is list:
                pending.extend([(child, inner) for child in value if isinstance(child, AST)])
            elif isinstance(value, AST):
                pending.append((value, inner))
    return False


def StarModuleNames(cache: Any, find: Callable[[str, Any], Any], loc: Any,
                    module: str, seen: set[Any] | None = None) -> set[str] | None:
    """The names ``from module import *`` binds in ``loc``, from the module's
    scanned top level (every name it binds: a superset of its ``__all__``),
    following its own star imports; None when the module is not found or not
    scanned, or may have names no statement binds (a module ``__getattr__``, a
    text that is ``Dynamic``).  ``find(module, from_loc)`` finds a module's file."""
    where = find(module, loc)
    if where is None:
        return None
    seen = set() if seen is None else seen
    if where in seen:
        return set()
    seen.add(where)
    info = cache.GetScopeInfo(where, symbolinfo.kModuleScope)
    if info is None or info.does_not_exist or '__getattr__' in info.type_equivs:
        return None
    import singleton
    source = singleton.GetSingletons().fCacheMgr.GetSourceForScan(where)
    if not source or Dynamic(source[0]):
        return None
    names = set(info.type_equivs)
    stars = names & {'*'}
    names -= stars
    for value in (info.type_equivs[s] for s in stars):
        for eq in symbolinfo.NonNestedSplit(value, symbolinfo.kEquivSeparator):
            if symbolinfo.EquivKind(eq) != symbolinfo.kFromImportKind:
                continue
            inner, _sep, name = eq[symbolinfo.kPrefixLen:].decode(
                'utf-8', 'replace').partition(' ')
            if name != '*':
                continue
            more = StarModuleNames(cache, find, where, inner, seen)
            if more is None:
                return None
            names |= more
    return names
