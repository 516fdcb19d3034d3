"""Derivation of what names resolve to, from the primary information of scopes.

``CInferencer.DeriveScope(info)`` maps each name of a scope to a short
description of what it resolves to:

- ``module <url>`` (or ``module? <name>`` when the module has no file found),
- ``class <url>#<scope>``, ``function <url>#<scope>``, ``method <url>#<scope>``,
- ``instance <type>`` for literals, for calls of a class and of a def whose
  return is annotated, for a method's first parameter (``self``) and for a
  name or parameter annotated with a class (``instance <url>#<scope>``),
- ``parameter``, ``super <url>#<scope>`` (``super()`` in a method of that class),
- ``unresolved <text>`` when the trail ends.

An annotation stands for an instance of its class: ``Optional[X]``, ``X |
None``, a string, ``Annotated[X, ...]`` are X; a generic is its origin
(``List[X]`` the builtin ``list``); ``type[X]`` is the class X.  What a name
is declared as wins over what is assigned to it.  ``x.attr`` on an instance
or a class is looked up through the class's method resolution order (its
bases as written in the class scope's ``class`` entry, C3-merged, across
files), in each class's names and then, on an instance, in what its methods
assign on ``self``.  A class scope's own result records its MRO after itself
under ``class``; a def's records what it returns under ``return``.

Names are followed through the scope chain (enclosing functions, the module, then
the builtins module) and through imports into other modules, up to
``kMaxDepth`` steps.  Every module looked into is returned as a dependency, so the
information cache can report the scope stale when that module changes.

That includes absence, as a build records the headers it did not find: a
module found but not scanned yet is a dependency like any other (its scan
changes it from nothing to something), and a module not found depends on the
file where it would be (``MissingModuleLoc``: the first place the search looks,
the importing file's directory or, for a relative import, its package), so
adding that file and scanning it makes the result stale.  The builtins module
is a dependency only while it is not scanned yet.  So a secondary result never
depends on which files happened to be scanned before it.
"""
from __future__ import annotations

import ast
import functools
import keyword
import re
from collections.abc import Callable
from typing import Any

from ostrelbase import location

from pysource import symbolinfo

kMaxDepth = 12
kMaxMro = 32        # classes in one method resolution order, at most

# Annotations that stand for what they wrap.
_kWrappers = frozenset(('Optional', 'Annotated', 'ClassVar', 'Final', 'Required',
                        'NotRequired', 'ReadOnly', 'InitVar', 'Union'))
# typing's aliases of classes that are not classes in typing's source.
_kAliases = {'List': ('', 'list'), 'Dict': ('', 'dict'), 'Set': ('', 'set'),
             'FrozenSet': ('', 'frozenset'), 'Tuple': ('', 'tuple'), 'Text': ('', 'str'),
             'Type': ('', 'type'), 'Deque': ('collections', 'deque'),
             'DefaultDict': ('collections', 'defaultdict'),
             'OrderedDict': ('collections', 'OrderedDict'),
             'Counter': ('collections', 'Counter'), 'ChainMap': ('collections', 'ChainMap')}
# Generics whose first argument is what iterating over one gives.
_kIterables = frozenset((
    'list', 'List', 'set', 'Set', 'frozenset', 'FrozenSet', 'tuple', 'Tuple', 'Iterable',
    'Iterator', 'Sequence', 'MutableSequence', 'Collection', 'AbstractSet', 'MutableSet',
    'Generator', 'deque', 'Deque', 'dict', 'Dict', 'Mapping', 'MutableMapping',
    'KeysView', 'AsyncIterable', 'AsyncIterator', 'Reversible', 'OrderedDict',
    'DefaultDict', 'defaultdict', 'Counter'))
_kDescribedTarget = re.compile(r'^(instance|class|function|method|module|super) '
                               r'(\w+:/\S+?)(?:#(\S+))?$')
_kTypedKinds = (symbolinfo.kAnnotationKind, symbolinfo.kSignatureAnnotationKind,
                symbolinfo.kSelfKind)


_kDisplayTypes = {ast.List: 'list', ast.ListComp: 'list', ast.Tuple: 'tuple',
                  ast.Dict: 'dict', ast.DictComp: 'dict', ast.Set: 'set', ast.SetComp: 'set',
                  ast.JoinedStr: 'str'}


def DefaultType(param: str) -> str:
    """A parameter's type told by its default value written as a literal
    (``name=''``: ``instance str``; '' : no default, ``None`` or not a literal)."""
    _index, sep, default = param.partition('=')
    node = ParseExpression(default) if sep else None
    if isinstance(node, ast.UnaryOp) and isinstance(node.operand, ast.Constant):
        node = node.operand   # -1, +0.5
    if isinstance(node, ast.Constant) and node.value is not None \
            and node.value is not Ellipsis:
        return f'instance {type(node.value).__name__}'
    name = _kDisplayTypes.get(type(node))
    return f'instance {name}' if name else ''


class CInferencer:
    def __init__(self, ana_mgr: Any, scan_now: Callable[[Any, str], Any] | None = None,
                 remember: bool = False) -> None:
        self.fAnaMgr = ana_mgr
        self.fInfoCache = ana_mgr.fInfoCache
        self.fFactory = ana_mgr.fAnalysisFactory
        # An answer's inference scans a scope it finds missing (``scan_now(loc,
        # scope)``); a secondary scan's never does (its result would depend on
        # what happened to be scanned).
        self.fScanNow = scan_now
        # (url, class scope) -> (MRO, files used), for the inferencer's life.
        self._fMros: dict[tuple[str, str], tuple[list[tuple[Any, str]], frozenset]] = {}
        self._fMroBusy: set[tuple[str, str]] = set()
        self._fMroCuts = 0   # orders walked past kMaxMro bases down, not kept
        # url -> its directory, of the files imports are looked up from
        self._fParents: dict[str, Any] = {}
        # (loc, scope, value, depth) -> (description, modules used), while one
        # scope is derived: a value reached again by another path is described
        # once (a name assigned from itself many times made the walk grow as
        # a power of its assignments: 1.4 s for one 12 KB file).  ``remember``:
        # for the inferencer's whole life (one answer's), not one scope's.
        self._fMemo: dict[tuple[Any, str, bytes, int], tuple[str, frozenset]] | None = \
            {} if remember else None

    def DeriveScope(self, info: Any) -> tuple[dict[str, str], set[Any]]:
        """(name -> description, modules used) for one scope's information."""
        deps: set[Any] = set()
        loc, scope_name = info.key.loc, info.key.scope_name
        secondary = {}
        kept = self._fMemo
        if kept is None:
            self._fMemo = {}
        try:
            for name, value in info.type_equivs.items():
                if name == symbolinfo.kBasesName:
                    mro = self.Mro(loc, scope_name, deps)[1:]
                    secondary[name] = ' | '.join(f'class {at.fUrl}#{cls}' for at, cls in mro)
                elif name != symbolinfo.kDecoratorsName:
                    secondary[name] = self.DescribeValue(loc, scope_name, value, 0, deps)
        finally:
            self._fMemo = kept
        deps.discard(loc)
        return secondary, deps

    def DescribeValue(self, loc: Any, scope_name: str, value: bytes, depth: int,
                      deps: set[Any]) -> str:
        memo = self._fMemo
        if memo is None:
            return self._DescribeValue(loc, scope_name, value, depth, deps)
        key = (loc, scope_name, value, depth)
        hit = memo.get(key)
        if hit is None:
            used: set[Any] = set()
            hit = memo[key] = (self._DescribeValue(loc, scope_name, value, depth, used),
                               frozenset(used))
        deps.update(hit[1])
        return hit[0]

    def _DescribeValue(self, loc: Any, scope_name: str, value: bytes, depth: int,
                       deps: set[Any]) -> str:
        results: list[str] = []
        declared: list[str] = []
        for eq in symbolinfo.NonNestedSplit(value, symbolinfo.kEquivSeparator):
            desc = self.DescribeEquiv(loc, scope_name, eq, depth, deps)
            if symbolinfo.EquivKind(eq) in _kTypedKinds:
                # What a name is declared as wins over what is assigned to it.
                if not desc.startswith('unresolved') and desc not in declared:
                    declared.append(desc)
            elif desc not in results:
                results.append(desc)
        results = declared or results
        return ' | '.join(results) if results else 'unresolved'

    def DescribeEquiv(self, loc: Any, scope_name: str, eq: bytes, depth: int,
                      deps: set[Any]) -> str:
        if depth > kMaxDepth:
            return 'unresolved (too deep)'
        kind = symbolinfo.EquivKind(eq)
        body = eq[symbolinfo.kPrefixLen:].decode('utf-8', 'replace')
        if kind == symbolinfo.kImportKind:
            mod_loc = self.FindModule(body, loc, deps)
            if mod_loc is None:
                return f'module? {body}'
            deps.add(mod_loc)
            return f'module {mod_loc.fUrl}'
        if kind == symbolinfo.kFromImportKind:
            module, _sep, name = body.partition(' ')
            return self._DescribeFromImport(loc, module, name, depth, deps)
        if kind in (symbolinfo.kClassKind, symbolinfo.kFunctionKind,
                    symbolinfo.kUnboundMethodKind, symbolinfo.kMethodKind):
            definfo = symbolinfo.UnpackDefInfoStr(eq)
            word = {symbolinfo.kClassKind: 'class', symbolinfo.kFunctionKind: 'function'}.get(
                kind, 'method')
            return f'{word} {loc.fUrl}#{definfo.scope_name}'
        if kind == symbolinfo.kLiteralKind:
            return f'instance {body}'
        if kind == symbolinfo.kParamKind:
            return DefaultType(body) or 'parameter'
        if kind == symbolinfo.kSelfKind:
            cls = symbolinfo.ParentScopeName(scope_name)
            return f'{"class" if body == "c" else "instance"} {loc.fUrl}#{cls}'
        if kind in (symbolinfo.kAnnotationKind, symbolinfo.kSignatureAnnotationKind):
            where = scope_name if kind == symbolinfo.kAnnotationKind \
                else symbolinfo.ParentScopeName(scope_name)
            return self.DescribeAnnotation(loc, where, body, depth + 1, deps)
        return self._DescribeExpression(loc, scope_name, eq.decode('utf-8', 'replace'),
                                        depth, deps)

    def _DescribeFromImport(self, loc: Any, module: str, name: str, depth: int,
                            deps: set[Any]) -> str:
        mod_loc = self.FindModule(module, loc, deps)
        if mod_loc is not None:
            deps.add(mod_loc)
            if name == '*':
                return f'module {mod_loc.fUrl}'
            top = self._Info(mod_loc, symbolinfo.kModuleScope)
            if top is not None and name in top.type_equivs:
                return self.DescribeValue(mod_loc, symbolinfo.kModuleScope,
                                          top.type_equivs[name], depth + 1, deps)
        elif name == '*':
            return f'module? {module}'
        # Not a name defined by the module: perhaps a submodule of the package.
        joined = module + name if module.endswith('.') else f'{module}.{name}'
        sub = self.FindModule(joined, loc, deps)
        if sub is not None:
            deps.add(sub)
            return f'module {sub.fUrl}'
        return f'unresolved {joined}'

    def _DescribeExpression(self, loc: Any, scope_name: str, text: str, depth: int,
                            deps: set[Any]) -> str:
        if depth > kMaxDepth:   # a chain of attributes or calls a thousand deep
            return 'unresolved (too deep)'
        stripped = text.strip()
        # Names and dotted names, most of what is described, without a parse.
        base_text, dot, attr = stripped.rpartition('.')
        if _IsPlainName(attr) and (not dot or _IsDottedName(base_text)):
            if not dot:
                return self.ResolveName(loc, scope_name, attr, depth + 1, deps)
            return self._DescribeAttribute(loc, scope_name, base_text, attr, text, depth, deps)
        node = ParseExpression(stripped)
        if node is None:
            return f'unresolved {text}'
        if isinstance(node, ast.Name):
            return self.ResolveName(loc, scope_name, node.id, depth + 1, deps)
        if isinstance(node, ast.Call):
            return self._DescribeCall(loc, scope_name, node, depth, deps)
        if isinstance(node, ast.Attribute):
            return self._DescribeAttribute(loc, scope_name, ast.unparse(node.value), node.attr,
                                           text, depth, deps)
        return f'unresolved {text}'

    def _DescribeCall(self, loc: Any, scope_name: str, node: ast.Call, depth: int,
                      deps: set[Any]) -> str:
        func = node.func
        if isinstance(func, ast.Name) and func.id == 'super' and not node.args:
            cls = self._MethodClass(loc, scope_name)
            if cls is not None:
                return f'super {loc.fUrl}#{cls}'
        if isinstance(func, ast.Name) and func.id == 'super' and len(node.args) == 2:
            first = self._DescribeExpression(loc, scope_name, ast.unparse(node.args[0]),
                                             depth + 1, deps).split(' | ')[0]
            if first.startswith('class '):   # super(C, self): past C
                return 'super ' + first[len('class '):]
        if isinstance(func, ast.Name) and func.id == 'next' and len(node.args) == 1:
            inner = node.args[0]
            if isinstance(inner, ast.Call) and isinstance(inner.func, ast.Name) \
                    and inner.func.id == 'iter' and len(inner.args) == 1:
                item = self._ItemOf(loc, scope_name, ast.unparse(inner.args[0]), depth, deps)
                if item is not None:
                    return item
        callee = ast.unparse(func)
        desc = self._DescribeExpression(loc, scope_name, callee, depth + 1, deps)
        results = []
        for part in desc.split(' | '):
            if part.startswith('class '):
                result = 'instance ' + part[len('class '):]
            elif part.startswith(('function ', 'method ')):
                result = self._Returns(part, depth, deps)
                if isinstance(func, ast.Attribute) and self._ReturnsSelf(part, deps):
                    # -> Self: the receiver's own class, a subclass's too
                    recv = self._DescribeExpression(loc, scope_name, ast.unparse(func.value),
                                                    depth + 1, deps).split(' | ')[0]
                    if recv.startswith(('instance ', 'class ')) and '#' in recv:
                        result = 'instance ' + recv.split(' ', 1)[1]
                if result is None and isinstance(func, ast.Attribute) \
                        and func.attr in ('__enter__', '__aenter__'):
                    # What is entered is the object itself, unless annotated.
                    result = self._DescribeExpression(loc, scope_name, ast.unparse(func.value),
                                                      depth + 1, deps)
            else:
                result = None
            if result is not None and result not in results:
                results.append(result)
        return ' | '.join(results) if results else f'result of {callee}'

    def _ReturnsSelf(self, described: str, deps: set[Any]) -> bool:
        """The def ``described`` is annotated to return ``Self``."""
        m = _kDescribedTarget.match(described)
        if not m or not m.group(3):
            return False
        info = self._Info(location.CreateFromName(m.group(2)), m.group(3), deps)
        value = info.type_equivs.get(symbolinfo.kReturnName) if info is not None else None
        if not value or symbolinfo.EquivKind(value) != symbolinfo.kSignatureAnnotationKind:
            return False
        text = value[symbolinfo.kPrefixLen:].decode('utf-8', 'replace').strip().strip('\'"')
        return text in ('Self', 'typing.Self', 'typing_extensions.Self')

    def _Returns(self, described: str, depth: int, deps: set[Any]) -> str | None:
        """What a call of the def ``described`` gives, as its return is annotated."""
        m = _kDescribedTarget.match(described)
        if not m or not m.group(3):
            return None
        at = location.CreateFromName(m.group(2))
        info = self._Info(at, m.group(3), deps)
        value = info.type_equivs.get(symbolinfo.kReturnName) if info is not None else None
        if not value:
            return None
        desc = self.DescribeValue(at, m.group(3), value, depth + 1, deps)
        return None if desc.startswith('unresolved') else desc

    def _DescribeAttribute(self, loc: Any, scope_name: str, base_text: str, attr: str,
                           text: str, depth: int, deps: set[Any]) -> str:
        base = self._DescribeExpression(loc, scope_name, base_text, depth + 1, deps)
        for part in base.split(' | '):
            found = self.MemberOfDescribed(part, attr, depth + 1, deps)
            if found is not None:
                return found
        return f'unresolved {text}'

    def MemberOfDescribed(self, described: str, attr: str, depth: int,
                          deps: set[Any]) -> str | None:
        """What ``attr`` is on the one thing ``described`` (a description without
        alternatives); None when that is not known."""
        if depth > kMaxDepth:
            return None
        m = _kDescribedTarget.match(described)
        if m is None:
            builtin = self.fInfoCache.fLocCache.fBuiltinLoc
            if described.startswith('instance ') and ' ' not in described[9:] \
                    and builtin is not None:   # a literal: its builtin class's
                return self.Member(builtin, described[9:], attr, True, depth, deps)
            return None
        word, at, scope = m.group(1), location.CreateFromName(m.group(2)), m.group(3)
        if word == 'module':
            top = self._Info(at, symbolinfo.kModuleScope, deps)
            if top is not None and attr in top.type_equivs \
                    and attr not in symbolinfo.kMetaNames:
                return self.DescribeValue(at, symbolinfo.kModuleScope,
                                          top.type_equivs[attr], depth + 1, deps)
            return None
        if scope is None:
            return None
        if word in ('instance', 'class', 'super'):
            return self.Member(at, scope, attr, word == 'instance', depth, deps,
                               after=word == 'super')
        if word == 'method' and self._IsProperty(at, scope, deps):
            value = self._Returns(described, depth, deps)
            return None if value is None else self.MemberOfDescribed(
                value.split(' | ')[0], attr, depth + 1, deps)
        return None

    def Member(self, loc: Any, class_scope: str, name: str, instance: bool, depth: int,
               deps: set[Any], after: bool = False) -> str | None:
        """What ``name`` is on the class ``class_scope`` of ``loc`` (or on an
        instance of it), found through its method resolution order (``after``:
        past the class itself, as ``super()`` looks)."""
        for at, cls in self.Mro(loc, class_scope, deps)[1 if after else 0:]:
            info = self._Info(at, cls, deps)
            if info is None:
                continue
            value = info.type_equivs.get(name)
            if value and name not in symbolinfo.kMetaNames:
                return self.DescribeValue(at, cls, value, depth + 1, deps)
            if instance:
                found = self._SelfAttribute(at, info, name, depth, deps)
                if found is not None:
                    return found
        return None

    def _SelfAttribute(self, loc: Any, class_info: Any, name: str, depth: int,
                       deps: set[Any]) -> str | None:
        """What the class's methods assign to ``self.<name>``."""
        found: list[str] = []
        for method_scope, assigned in self._SelfAssigned(loc, class_info, name, deps):
            desc = self.DescribeValue(loc, method_scope, assigned, depth + 1, deps)
            if desc not in found:
                found.append(desc)
        return ' | '.join(found) if found else None

    def _SelfAssigned(self, loc: Any, class_info: Any, name: str,
                      deps: set[Any]) -> list[tuple[str, bytes]]:
        """(method scope, equivalents) of each method of the class that
        assigns ``self.<name>`` (through its first parameter)."""
        found = []
        for method_scope, first in ClassMethods(class_info.type_equivs):
            minfo = self._Info(loc, method_scope, deps) if first else None
            assigned = minfo.type_equivs.get(f'{first}.{name}') if minfo else None
            if assigned:
                found.append((method_scope, assigned))
        return found

    def _IsProperty(self, loc: Any, def_scope: str, deps: set[Any]) -> bool:
        info = self._Info(loc, def_scope, deps)
        decorators = info.type_equivs.get(symbolinfo.kDecoratorsName, b'') if info else b''
        return any(part.rpartition(b'.')[2] in (b'property', b'cached_property')
                   for part in symbolinfo.NonNestedSplit(decorators, symbolinfo.kEquivSeparator))

    def Mro(self, loc: Any, class_scope: str, deps: set[Any]) -> list[tuple[Any, str]]:
        """(file, class scope) of the class and of its bases that resolve to
        classes, in method resolution order (C3; where the bases admit none,
        depth first, each class once)."""
        key = (loc.fUrl, class_scope)
        hit = self._fMros.get(key)
        if hit is not None:
            deps.update(hit[1])
            return hit[0]
        if key in self._fMroBusy:   # a class that is its own base
            return [(loc, class_scope)]
        if len(self._fMroBusy) >= kMaxMro:
            # Bases this far down fall past the end of the order: their own
            # orders are not walked (nor remembered as cut short).
            self._fMroCuts += 1
            return [(loc, class_scope)]
        cuts = self._fMroCuts
        self._fMroBusy.add(key)
        used: set[Any] = set()
        try:
            seqs = []
            for base in self.Bases(loc, class_scope, used):
                seqs.append(list(self.Mro(base[0], base[1], used)))
            bases = [seq[0] for seq in seqs]
            mro = [(loc, class_scope), *_C3Merge([*seqs, bases])][:kMaxMro]
        finally:
            self._fMroBusy.discard(key)
        if cuts == self._fMroCuts:
            self._fMros[key] = (mro, frozenset(used))
        deps.update(used)
        return mro

    def Bases(self, loc: Any, class_scope: str, deps: set[Any]) -> list[tuple[Any, str]]:
        """(file, class scope) of the class's bases as written that resolve to classes."""
        info = self._Info(loc, class_scope, deps)
        value = info.type_equivs.get(symbolinfo.kBasesName) if info is not None else None
        found = []
        for part in symbolinfo.NonNestedSplit(value or b'', symbolinfo.kEquivSeparator):
            desc = self.DescribeAnnotation(loc, symbolinfo.ParentScopeName(class_scope),
                                           part.decode('utf-8', 'replace'), 1, deps)
            m = _kDescribedTarget.match(desc.split(' | ')[0])
            if m and m.group(3) and m.group(1) in ('instance', 'class'):
                base = (location.CreateFromName(m.group(2)), m.group(3))
                if base not in found:
                    found.append(base)
        return found

    def DescribeAnnotation(self, loc: Any, scope_name: str, text: str, depth: int,
                           deps: set[Any]) -> str:
        """What a value annotated with ``text`` (read in ``scope_name``) is:
        ``instance <url>#<class>`` (``class ...`` for ``type[X]``)."""
        node = ParseExpression(text.strip())
        if node is None:
            return f'unresolved {text}'
        found = self._Annotated(loc, scope_name, node, depth, deps)
        return found or f'unresolved {text}'

    def _Annotated(self, loc: Any, scope_name: str, node: ast.expr, depth: int,
                   deps: set[Any]) -> str | None:
        if depth > kMaxDepth:
            return None
        if isinstance(node, ast.Constant) and isinstance(node.value, str):
            node = ParseExpression(node.value.strip())
            if node is None:
                return None
            return self._Annotated(loc, scope_name, node, depth + 1, deps)
        if isinstance(node, ast.BinOp) and isinstance(node.op, ast.BitOr):
            return (self._Annotated(loc, scope_name, node.left, depth + 1, deps)
                    or self._Annotated(loc, scope_name, node.right, depth + 1, deps))
        if isinstance(node, ast.Subscript):
            leaf = _Leaf(node.value)
            args = node.slice.elts if isinstance(node.slice, ast.Tuple) else [node.slice]
            if leaf in _kWrappers:
                for arg in args[:None if leaf == 'Union' else 1]:
                    found = self._Annotated(loc, scope_name, arg, depth + 1, deps)
                    if found:
                        return found
                return None
            if leaf in ('type', 'Type') and args:
                found = self._Annotated(loc, scope_name, args[0], depth + 1, deps)
                return 'class ' + found[len('instance '):] \
                    if found and found.startswith('instance ') else None
            node = node.value
        if not isinstance(node, (ast.Name, ast.Attribute)):
            return None
        leaf = _Leaf(node)
        if leaf == 'Self':
            cls = self._EnclosingClass(loc, scope_name)
            return f'instance {loc.fUrl}#{cls}' if cls is not None else None
        desc = self._DescribeExpression(loc, scope_name, ast.unparse(node), depth + 1, deps)
        results = ['instance ' + part[len('class '):] for part in desc.split(' | ')
                   if part.startswith('class ')]
        if not results and leaf in _kAliases:
            module, name = _kAliases[leaf]
            found = self._ClassIn(module, name, loc, deps)
            return None if found is None else f'instance {found}'
        return ' | '.join(results) if results else None

    def _ClassIn(self, module: str, name: str, from_loc: Any, deps: set[Any]) -> str | None:
        """``<url>#<scope>`` of the class ``name`` of ``module`` ('': the builtins)."""
        at = self.fInfoCache.fLocCache.fBuiltinLoc if not module \
            else self.FindModule(module, from_loc, deps)
        top = self._Info(at, symbolinfo.kModuleScope, deps) if at is not None else None
        value = top.type_equivs.get(name) if top is not None else None
        d = symbolinfo.FindDefInfo(value, symbolinfo.kClassPrefix) if value else None
        return f'{at.fUrl}#{d.scope_name}' if d is not None else None

    def _ItemOf(self, loc: Any, scope_name: str, text: str, depth: int,
                deps: set[Any]) -> str | None:
        """What iterating over the name or attribute ``text`` gives, as its
        annotation says (``list[C]``, ``Iterable[C]``: a C)."""
        for at, scope, value in self._Declared(loc, scope_name, text, depth, deps):
            for eq in symbolinfo.NonNestedSplit(value, symbolinfo.kEquivSeparator):
                kind = symbolinfo.EquivKind(eq)
                if kind not in (symbolinfo.kAnnotationKind, symbolinfo.kSignatureAnnotationKind):
                    continue
                where = scope if kind == symbolinfo.kAnnotationKind \
                    else symbolinfo.ParentScopeName(scope)
                node = ParseExpression(eq[symbolinfo.kPrefixLen:].decode('utf-8', 'replace'))
                while isinstance(node, ast.Subscript) and _Leaf(node.value) in _kWrappers:
                    node = node.slice.elts[0] if isinstance(node.slice, ast.Tuple) else node.slice
                if isinstance(node, ast.Subscript) and _Leaf(node.value) in _kIterables:
                    item = node.slice.elts[0] if isinstance(node.slice, ast.Tuple) else node.slice
                    found = self._Annotated(at, where, item, depth + 1, deps)
                    if found:
                        return found
        return None

    def _Declared(self, loc: Any, scope_name: str, text: str, depth: int,
                  deps: set[Any]) -> list[tuple[Any, str, bytes]]:
        """(file, scope, equivalents) of where the name or ``x.attr`` ``text`` is
        bound: the scope of the name; the classes of ``x``'s MRO for an
        attribute, and on an instance the methods that assign it on ``self``."""
        base_text, dot, attr = text.rpartition('.')
        if not dot:
            if not _IsPlainName(text):
                return []
            scope = scope_name
            while True:
                info = self._Info(loc, scope, deps)
                if info is not None and text in info.type_equivs:
                    return [(loc, scope, info.type_equivs[text])]
                if scope == symbolinfo.kModuleScope:
                    return []
                scope = symbolinfo.ParentScopeName(scope)
        base = self._DescribeExpression(loc, scope_name, base_text, depth + 1, deps)
        m = _kDescribedTarget.match(base.split(' | ')[0])
        if not _IsPlainName(attr) or not m or not m.group(3) \
                or m.group(1) not in ('instance', 'class'):
            return []
        found = []
        for at, cls in self.Mro(location.CreateFromName(m.group(2)), m.group(3), deps):
            info = self._Info(at, cls, deps)
            if info is None:
                continue
            if attr in info.type_equivs:
                found.append((at, cls, info.type_equivs[attr]))
            if m.group(1) == 'instance':
                found += [(at, method_scope, value) for method_scope, value
                          in self._SelfAssigned(at, info, attr, deps)]
        return found

    def _MethodClass(self, loc: Any, scope_name: str) -> str | None:
        """The class whose method ``scope_name`` is (None: not a method)."""
        info = self.fInfoCache.ScopeInfo(loc, scope_name)
        if info is None or not info.def_info.startswith(symbolinfo.kUnboundMethodPrefix):
            return None
        return symbolinfo.ParentScopeName(scope_name)

    def _EnclosingClass(self, loc: Any, scope_name: str) -> str | None:
        scope = scope_name
        while scope != symbolinfo.kModuleScope:
            info = self.fInfoCache.ScopeInfo(loc, scope)
            if info is not None and info.def_info.startswith(symbolinfo.kClassPrefix):
                return scope
            scope = symbolinfo.ParentScopeName(scope)
        return None

    def _Info(self, loc: Any, scope_name: str, deps: set[Any] | None = None) -> Any:
        """The scope's primary information (scanned now when missing, for an
        answer); ``loc`` is a dependency either way."""
        if deps is not None and loc != self.fInfoCache.fLocCache.fBuiltinLoc:
            deps.add(loc)
        info = self.fInfoCache.ScopeInfo(loc, scope_name)
        if info is None and self.fScanNow is not None:
            self.fScanNow(loc, scope_name)
            info = self.fInfoCache.ScopeInfo(loc, scope_name)
        return info

    def ResolveName(self, loc: Any, scope_name: str, name: str, depth: int,
                    deps: set[Any]) -> str:
        """What ``name`` used in ``scope_name`` of ``loc`` resolves to: the
        scope's own name, else an enclosing def's or the module's (a class body's
        names are not seen from the defs inside it), else a builtin."""
        scope = scope_name
        while True:
            info = self._Info(loc, scope)
            if info is not None and name in info.type_equivs \
                    and name not in symbolinfo.kMetaNames \
                    and (scope == scope_name
                         or not info.def_info.startswith(symbolinfo.kClassPrefix)):
                return self.DescribeValue(loc, scope, info.type_equivs[name], depth, deps)
            if scope == symbolinfo.kModuleScope:
                break
            scope = symbolinfo.ParentScopeName(scope)
        builtin_loc = self.fInfoCache.fLocCache.fBuiltinLoc
        if builtin_loc is not None and builtin_loc != loc:
            top = self._Info(builtin_loc, symbolinfo.kModuleScope)
            if top is None:
                deps.add(builtin_loc)
            if top is not None and name in top.type_equivs:
                return self.DescribeValue(builtin_loc, symbolinfo.kModuleScope,
                                          top.type_equivs[name], depth, deps)
        return f'unresolved {name}'

    def FindModule(self, name: str, from_loc: Any, deps: set[Any]) -> Any:
        """The file of module ``name`` imported from the file ``from_loc``; when
        there is none, where it would be is added to ``deps``."""
        if not name:
            return None
        parent = self._fParents.get(from_loc.fUrl)
        if parent is None:
            parent = self._fParents[from_loc.fUrl] = from_loc.GetParentDir()
        found = self.fFactory.FindModuleLoc(name, parent)
        if found is None:
            missing = MissingModuleLoc(name, from_loc)
            if missing is not None:
                deps.add(missing)
        return found


# The methods of a class by the mapping of its names (the same class's are
# looked through for every attribute read on one of its instances): id of the
# mapping -> (the mapping, its methods).  A scope's information is replaced,
# never changed in place, once built; the mapping is held, so its id stays its
# own while kept.  Emptied when full.
kMaxClassMethods = 512
_gClassMethods: dict[int, tuple[dict[str, bytes], tuple[tuple[str, str], ...]]] = {}


def ClassMethods(type_equivs: dict[str, bytes]) -> tuple[tuple[str, str], ...]:
    """(scope, first parameter or '') of each method a class's names bind, in
    the order of its names and of each name's equivalents."""
    hit = _gClassMethods.get(id(type_equivs))
    if hit is not None and hit[0] is type_equivs:
        return hit[1]
    prefix = symbolinfo.kUnboundMethodPrefix
    methods = []
    for value in type_equivs.values():
        if prefix not in value:
            continue
        for part in symbolinfo.NonNestedSplit(value, symbolinfo.kEquivSeparator):
            if part.startswith(prefix):
                method = symbolinfo.UnpackDefInfoStr(part)
                methods.append((method.scope_name, method.args[0] if method.args else ''))
    found = tuple(methods)
    if len(_gClassMethods) >= kMaxClassMethods:
        _gClassMethods.clear()
    _gClassMethods[id(type_equivs)] = (type_equivs, found)
    return found


def _IsPlainName(text: str) -> bool:
    """An identifier that parses as a name as it is (ASCII: a parse would
    normalise others) and is not a keyword (``None``, ``True`` are constants)."""
    return text.isascii() and text.isidentifier() and not keyword.iskeyword(text)


@functools.lru_cache(maxsize=4096)
def ParseExpression(text: str) -> ast.expr | None:
    """The parse of one expression (shared: never changed), None when it is not one."""
    try:
        return ast.parse(text, mode='eval').body
    except (SyntaxError, ValueError, MemoryError, RecursionError):
        return None


def _Leaf(node: ast.expr) -> str:
    return node.attr if isinstance(node, ast.Attribute) else \
        node.id if isinstance(node, ast.Name) else ''


def _C3Merge(seqs: list[list[Any]]) -> list[Any]:
    """The C3 merge of the bases' orders and the bases; where it fails, what is
    left in depth-first order, each once.  Each order is read from a cursor,
    and how many tails hold each class is counted: linear in what is merged
    but for the heads tried (a chain of thousands of classes merged each
    class's order anew)."""
    seqs = [seq for seq in seqs if seq]
    if len(seqs) == 2 and seqs[1] == seqs[0][:1] and len(set(seqs[0])) == len(seqs[0]):
        return list(seqs[0])   # one base: its order
    at = [0] * len(seqs)
    in_tails: dict[Any, int] = {}
    for seq in seqs:
        for c in seq[1:]:
            in_tails[c] = in_tails.get(c, 0) + 1
    merged: list[Any] = []
    while True:
        live = [n for n, seq in enumerate(seqs) if at[n] < len(seq)]
        if not live:
            return merged
        for n in live:
            head = seqs[n][at[n]]
            if not in_tails.get(head):
                break
        else:
            rest = [c for n in live for c in seqs[n][at[n]:]]
            return merged + [c for c in dict.fromkeys(rest) if c not in merged]
        merged.append(head)
        for n in live:
            if seqs[n][at[n]] == head:
                at[n] += 1
                if at[n] < len(seqs[n]):
                    in_tails[seqs[n][at[n]]] -= 1


def _IsDottedName(text: str) -> bool:
    return all(_IsPlainName(part) for part in text.split('.'))


def MissingModuleLoc(name: str, from_loc: Any) -> Any:
    """Where module ``name`` imported from ``from_loc`` would be found first:
    ``<dir>/<a>/<b>.py`` for ``a.b`` in the importing file's directory (its
    package's parent for each leading dot past the first); None when the
    name climbs above the root."""
    rel = name.lstrip('.')
    base = from_loc.GetParentDir()
    for _up in range(max(len(name) - len(rel) - 1, 0)):
        parent = base.GetParentDir()
        if parent is None or parent == base:
            return None
        base = parent
    parts = [p for p in rel.split('.') if p]
    if not parts:
        return None
    return location.CreateFromName(base.fUrl.rstrip('/') + '/' + '/'.join(parts) + '.py')
