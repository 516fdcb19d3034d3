"""What a name used in a scope resolves to, and where that is defined.

Resolutions are the inferencer's descriptions (``class file:///a.py#Shape``,
``module file:///b.py``, ``instance ...``); ``DefinitionOf`` maps one to the line
where its scope is defined (the definition info its scope record keeps).
"""
from __future__ import annotations

import ast
import inspect
import re
import textwrap
import time
from dataclasses import dataclass
from typing import Any

from ostrelbase import location

from pysource import inferencer, symbolinfo

from .outline import MakeSymbol
from .positions import Expression, Lines
from .scopes import Cache, Deadline, DefInfo, Defs, ScanNow, ScanScopeAt, SourceLines
from .signatures import ModuleDoc, ReadHeader, Where

kKindWords = {
    symbolinfo.kImportKind: 'import', symbolinfo.kFromImportKind: 'from-import',
    symbolinfo.kClassKind: 'class', symbolinfo.kFunctionKind: 'function',
    symbolinfo.kUnboundMethodKind: 'method', symbolinfo.kMethodKind: 'bound method',
    symbolinfo.kParamKind: 'parameter', symbolinfo.kLiteralKind: 'literal',
    symbolinfo.kPlainEquivKind: 'expression',
    # what a name is declared as: said by what it resolves to
    symbolinfo.kAnnotationKind: '', symbolinfo.kSignatureAnnotationKind: '',
    symbolinfo.kSelfKind: '',
}
_kDescribed = re.compile(r'^(?:instance |class |function |method |module )(\w+:/\S+?)(?:#(\S+))?$')
_kLiteral = re.compile(r'^instance (\w+)$')   # a literal: a builtin class's instance


@dataclass
class CHover:
    name: str
    kind: str
    resolves_to: str      # the inferencer's description (see the module note)
    signature: str = ''   # as a Python tool shows it: 'def f(a) -> int', '(module) json'
    doc: str = ''         # the first paragraph of its docstring
    where: str = ''       # where it is defined, for people (never a URL)
    note: str = ''        # why there is no more to say ('unresolved', 'not yet indexed ...')
    written: str = ''     # what gives an untyped attribute or property its value, as
    written_in: str = ''  # written (one line), and the class or def that is in
    scope: str | None = None   # the scope the name is used in


def Kinds(value: bytes) -> str:
    """The kinds of a name's equivalents, in words."""
    words = []
    for part in symbolinfo.NonNestedSplit(value, symbolinfo.kEquivSeparator):
        word = kKindWords.get(symbolinfo.EquivKind(part), 'expression')
        if word and word not in words:
            words.append(word)
    return ', '.join(words)


def Describe(app: Any, loc: Any, scope: str, value: bytes) -> str:
    return inferencer.CInferencer(app.fAnaMgr, remember=True).DescribeValue(
        loc, scope, value, 0, set())


def SelfAssignments(app: Any, loc: Any, class_scope: str, end: float = 0.0
                     ) -> list[tuple[str, str, bytes]]:
    """(method scope, name, value) of each ``self.name = ...`` in the class's methods;
    methods not scanned yet are scanned now until ``end`` (a ``time.time()``)."""
    cache = Cache(app)
    class_info = cache.GetScopeInfo(loc, class_scope)
    found = []
    for value in (class_info.type_equivs.values() if class_info else ()):
        method = symbolinfo.FindDefInfo(value, symbolinfo.kUnboundMethodPrefix)
        minfo = method and cache.GetScopeInfo(loc, method.scope_name)
        if method and minfo is None and time.time() < end:
            ScanNow(app, loc, method.scope_name, end)
            minfo = cache.GetScopeInfo(loc, method.scope_name)
        if not minfo or not method.args:
            continue
        prefix = method.args[0] + '.'
        for name, assigned in minfo.type_equivs.items():
            if name.startswith(prefix) and '.' not in name[len(prefix):]:
                found.append((method.scope_name, name[len(prefix):], assigned))
    return found


def ResolveInstanceName(app: Any, loc: Any, instance_scope: str, name: str,
                        deadline: float = 0.0) -> str:
    """An instance scope has no derived scan: work out ``name`` where it is
    defined, in the class or in the methods that assign ``self.name`` (methods
    not scanned yet are scanned now, before ``deadline``; by default none is)."""
    class_scope = symbolinfo.GetClassForInstanceName(instance_scope)
    class_info = Cache(app).GetScopeInfo(loc, class_scope)
    if class_info is None:
        return 'unresolved'
    found: list[str] = []
    if name in class_info.type_equivs:
        found.append(Describe(app, loc, class_scope, class_info.type_equivs[name]))
    for method_scope, assigned_name, value in SelfAssignments(app, loc, class_scope,
                                                              deadline):
        if assigned_name == name:
            desc = Describe(app, loc, method_scope, value)
            if desc not in found:
                found.append(desc)
    return ' | '.join(found) or 'unresolved'


def Inferencer(app: Any, end: float | None = None) -> inferencer.CInferencer:
    """The inferencer as an answer uses it: a scope it finds missing is scanned
    now, until ``end`` (a ``time.time()``; None: nothing is); a value reached
    again by another path is described once (a name assigned from its own
    attributes again and again made one completion walk 59,000 values)."""
    if end is None:
        return inferencer.CInferencer(app.fAnaMgr, remember=True)

    def scan_now(loc: Any, scope: str) -> None:
        if time.time() < end and not symbolinfo.IsInstanceScope(scope):
            ScanNow(app, loc, scope, end)
    return inferencer.CInferencer(app.fAnaMgr, scan_now, remember=True)


def Resolve(app: Any, loc: Any, scope: str, expr: str, end: float | None = None) -> str:
    """What the expression ``expr`` (a dotted name, ``super().name``, ...)
    used in ``scope`` resolves to; what it needs that is not scanned yet is
    scanned now, until ``end``."""
    derived = Cache(app).GetDerivedInfo(loc, scope)
    # A derived "unresolved" may predate the scan of what it names (a bare
    # "parameter", the scan of its annotation's): infer again.
    if derived is not None and expr in derived \
            and not derived[expr].startswith(('unresolved', 'parameter')):
        return derived[expr]
    return Inferencer(app, end).DescribeValue(
        loc, scope, symbolinfo.MakePlainEquiv(expr), 0, set())


def ResolveExpression(app: Any, loc: Any, scope: str, expr: str,
                      deadline: float | None = None) -> str:
    """``Resolve``, and where that finds nothing, ``self.a.b`` in a method
    through the instance's attributes (assigned in any of its class's methods)
    and then member by member."""
    resolved = Resolve(app, loc, scope, expr, deadline)
    first, _dot, rest = expr.partition('.')
    if not rest or not resolved.startswith('unresolved'):
        return resolved
    method = dict(Defs(app, loc)).get(scope)
    if method is None or method.prefix != symbolinfo.kUnboundMethodPrefix \
            or not method.args or method.args[0] != first:
        return resolved
    names = rest.split('.')
    found = ResolveInstanceName(app, loc, symbolinfo.GetInstanceNameForClass(
        symbolinfo.ParentScopeName(scope)), names[0], Deadline(deadline))
    for name in names[1:]:
        found = MemberOf(app, found, name)
    return resolved if found == 'unresolved' else found


def Named(app: Any, description: str) -> tuple[bool, Any, str] | None:
    """(an instance?, file, scope) of the first thing a resolution names; a
    literal's class is the builtins stub's."""
    part = description.split(' | ')[0].strip()
    m = _kDescribed.match(part)
    if m:
        return (part.startswith('instance ') and bool(m.group(2)),
                location.CreateFromName(m.group(1)), m.group(2) or symbolinfo.kModuleScope)
    m = _kLiteral.match(part)
    builtin = Cache(app).fLocCache.GetBuiltinLoc() if m else None
    return (True, builtin, m.group(1)) if builtin is not None else None


def MemberOf(app: Any, description: str, name: str) -> str:
    """What ``name`` is on the first thing ``description`` names (through its
    class's bases)."""
    part = description.split(' | ')[0].strip()
    found = Inferencer(app, Deadline(None)).MemberOfDescribed(part, name, 0, set())
    return found or 'unresolved'


def Equivs(app: Any, loc: Any, scope: str, name: str) -> bytes | None:
    while True:
        info = Cache(app).GetScopeInfo(loc, scope)
        if info is not None and name in info.type_equivs:
            return info.type_equivs[name]
        if scope == symbolinfo.kModuleScope:
            return None
        scope = symbolinfo.ParentScopeName(scope)


def Hover(app: Any, loc: Any, text: str, line: int, col: int,
          deadline: float | None = None) -> CHover | None:
    """The name under the position, its kind and what it resolves to, presented
    (its signature, docstring and place)."""
    end = Deadline(deadline)
    hover = Resolved(app, loc, text, line, col, end)
    if hover is None:
        return None
    Present(app, loc, hover)
    if '.' in hover.name and hover.signature == f'(variable) {hover.name}':
        PresentAssignment(app, loc, hover, end)
    return hover


def Resolved(app: Any, loc: Any, text: str, line: int, col: int,
             deadline: float | None = None) -> CHover | None:
    """The name under the position, its kind, its scope and what it resolves
    to; not presented (``Hover``)."""
    found = Expression(text, line, col)
    if found is None:
        return None
    expr = CalledBefore(Lines(text)[line], found[1]) + found[0]
    end = Deadline(deadline)
    scope = HeaderScope(app, loc, ScanScopeAt(app, loc, line, end), line, expr)
    value = Equivs(app, loc, scope, expr) if '.' not in expr else None
    resolved = ResolveExpression(app, loc, scope, expr, end)
    kind = Kinds(value) if value else resolved.split(' ', 1)[0]
    if resolved.startswith('unresolved') and kind in ('import', 'from-import'):
        resolved = ResolveImported(app, loc, scope, expr, resolved, end)
    elif resolved in ('', 'unresolved') and not Cache(app).GetScopeInfo(loc, scope):
        resolved = 'not yet indexed'
    if '.' in expr and kind == 'parameter':
        kind = 'attribute'   # assigned from a parameter: not one itself
    return CHover(expr, kind, resolved, scope=scope)


def PresentAssignment(app: Any, loc: Any, hover: CHover, end: float) -> None:
    """An attribute whose type is not known: the assignment that binds it as
    written (its first line), the class or def it is in, and the string literal
    right after it (its docstring) into ``hover``."""
    receiver, _dot, name = hover.name.rpartition('.')
    if receiver == 'super()' or hover.scope is None:
        return
    found = AttributeBinding(app, loc, hover.scope, receiver, name, end)
    if found is None:
        return
    target, line, _col = found
    lines = SourceLines(app, target)
    if not 0 <= line < len(lines):
        return
    hover.written = lines[line].strip()
    hover.written_in = next((scope for scope, d in reversed(Defs(app, target))
                              if d.lineno <= line + 1 <= d.end_lineno), '')
    hover.doc = hover.doc or AttributeDoc(lines, line)
    hover.note = ''   # the assignment says more than the inferencer's words
    hover.where = f'{Where(app, target)}, line {line + 1}'


def AttributeDoc(lines: list[str], line: int) -> str:
    """The first paragraph of the string literal statement right after the
    statement that starts at 0-based ``line`` ('' : none)."""
    after = _Statement(lines, line)
    while after is not None and after[1] < len(lines) and not lines[after[1]].strip():
        after = (after[0], after[1] + 1)
    doc = after and _Statement(lines, after[1])
    if doc is None or len(doc[0].body) != 1:
        return ''
    node = doc[0].body[0]
    if isinstance(node, ast.Expr) and isinstance(node.value, ast.Constant) \
            and isinstance(node.value.value, str):
        return inspect.cleandoc(node.value.value).split('\n\n')[0]
    return ''


def _Statement(lines: list[str], line: int) -> tuple[ast.Module, int] | None:
    """The parse of the statement starting at 0-based ``line`` and the line after
    it (None: none ends within a few dozen lines)."""
    for stop in range(line + 1, min(len(lines), line + 40) + 1):
        try:
            return ast.parse(textwrap.dedent('\n'.join(lines[line:stop]))), stop
        except SyntaxError:
            continue
    return None


_kDefKeyword = re.compile(r'\s*(?:async\s+def|def|class)\s+(\w+)')


def HeaderScope(app: Any, loc: Any, scope: str, line: int, expr: str) -> str:
    """The scope a name at ``line`` is read in: a def's or class's decorators and its
    own name in its header are the enclosing scope's, not its body's (whose lookups
    pass over an enclosing class body)."""
    d = DefInfo(app, loc, scope) if scope != symbolinfo.kModuleScope else None
    if d is None:
        return scope
    lines = SourceLines(app, loc)
    for i in range(d.lineno - 1, min(d.end_lineno, len(lines))):
        m = _kDefKeyword.match(lines[i])
        if m:
            if line < i or (line == i and expr.split('.')[0] == m.group(1)):
                return symbolinfo.ParentScopeName(scope)
            break
    return scope


_kCalledBefore = re.compile(r'(?:[A-Za-z_][\w.]*\([^()\n]*\)\.)+$')


def CalledBefore(src: str, start: int) -> str:
    """The calls (of arguments without brackets) that the dotted name at
    ``start`` of ``src`` is an attribute of (``super().``, ``Box(1).``; '' :
    none)."""
    m = _kCalledBefore.search(src[:start])
    return m.group(0) if m else ''


def Present(app: Any, loc: Any, hover: CHover) -> None:
    """Fill in ``hover``'s signature, docstring and place from what it resolves
    to: the defining file's header and docstring, read now (``loc``: the file
    the name is used in)."""
    part = hover.resolves_to.split(' | ')[0].strip()
    word = part.split(' ', 1)[0]
    m = _kDescribed.match(part)
    literal = _kLiteral.match(part)
    if m and word in ('class', 'function', 'method'):
        target = location.CreateFromName(m.group(1))
        if PresentDef(app, target, m.group(2) or '', hover):
            return
    if word in ('module', 'module?') or (hover.kind == 'import' and not m):
        target = location.CreateFromName(m.group(1)) if m else \
            ModuleLoc(app, loc, part.split(' ', 1)[1] if ' ' in part else hover.name)
        hover.signature = f'(module) {hover.name}'
        if target is not None:
            hover.doc = ModuleDoc(SourceLines(app, target))
            hover.where = Where(app, target)
        return
    hover.signature = f'({"parameter" if hover.kind == "parameter" else "variable"}) ' \
        f'{hover.name}'
    if m and word == 'instance' and m.group(2):
        cls = symbolinfo.LeafScopeName(m.group(2)).split('#')[0].removesuffix('()')
        hover.signature += f': {cls}'
    elif literal:
        hover.signature += f': {literal.group(1)}'
    elif not m and hover.kind != 'parameter' and not word.startswith('parameter'):
        hover.note = hover.resolves_to or 'unresolved'


def PresentDef(app: Any, target: Any, scope: str, hover: CHover) -> bool:
    """The class or def ``scope`` of ``target`` into ``hover``; False when its
    definition is not known or has no header."""
    definfo = DefInfo(app, target, scope)
    if definfo is None:
        return False
    lines = SourceLines(app, target)
    name = symbolinfo.LeafScopeName(scope).split('#')[0]
    header = ReadHeader(lines, definfo.lineno - 1, definfo.end_lineno - 1, name)
    if header is None:
        return False
    hover.signature = header.text
    if header.is_property:
        returns = header.returns or ReturnedType(app, target, scope, lines)
        hover.signature = f'(property) {name}' + (f': {returns}' if returns else '')
        if not returns:
            hover.written = next((src.strip() for src in lines[definfo.lineno:definfo.end_lineno]
                                  if _kReturn.match(src)), '')
            hover.written_in = scope if hover.written else ''
    hover.doc = header.doc
    line = MakeSymbol(lines, scope, definfo).definition_line
    hover.where = f'{Where(app, target)}, line {line + 1}'
    return True


_kReturn = re.compile(r'^\s*return\s+(.+?)\s*(?:#.*)?$')


def ReturnedType(app: Any, loc: Any, scope: str, lines: list[str]) -> str:
    """The classes of what the def ``scope`` returns, read from its one-line
    ``return`` statements ('' : none known): an unannotated property's value."""
    d = DefInfo(app, loc, scope)
    if d is None:
        return ''
    found: list[str] = []
    for src in lines[d.lineno:min(d.end_lineno, len(lines))]:
        m = _kReturn.match(src)
        if not m or inferencer.ParseExpression(m.group(1)) is None:
            continue
        described = Inferencer(app, Deadline(None)).DescribeValue(
            loc, scope, symbolinfo.MakePlainEquiv(m.group(1)), 0, set())
        for part in described.split(' | '):
            name = TypeName(part.strip())
            if name and name not in found:
                found.append(name)
    return ' | '.join(found)


def TypeName(described: str) -> str:
    """The class an instance description names ('' : not an instance)."""
    literal = _kLiteral.match(described)
    if literal:
        return literal.group(1)
    m = _kDescribed.match(described)
    if m and described.startswith('instance ') and m.group(2):
        return symbolinfo.LeafScopeName(m.group(2)).split('#')[0].removesuffix('()')
    return ''


def ModuleLoc(app: Any, loc: Any, dotted: str) -> Any:
    """The file of the module ``dotted`` as imported from ``loc``'s directory."""
    mods = app.fAnaMgr.fAnalysisFactory.GetAllLocsForName(dotted, loc.GetParentDir())
    return mods[0] if mods else None


def ResolveImported(app: Any, loc: Any, scope: str, expr: str, resolved: str,
                     end: float) -> str:
    """An imported name whose module is not scanned yet: scan the module now
    (its top level) before ``end`` and resolve again."""
    dotted = resolved[len('unresolved'):].strip().split('.')
    factory = app.fAnaMgr.fAnalysisFactory
    for n in range(len(dotted), 0, -1):
        if time.time() >= end:
            break
        mods = factory.GetAllLocsForName('.'.join(dotted[:n]), loc.GetParentDir())
        if mods:
            ScanNow(app, mods[0], symbolinfo.kModuleScope, end)
            again = Resolve(app, loc, scope, expr)
            if not again.startswith('unresolved'):
                return again
            break
    return 'not yet indexed (the module is scanned in the background)'


def DefinitionOf(app: Any, description: str) -> tuple[Any, int, int] | None:
    """(location, 0-based line, column of the name) that a resolution names, or None."""
    for part in description.split(' | '):
        m = _kDescribed.match(part.strip())
        if not m:
            continue
        loc = location.CreateFromName(m.group(1))
        scope = m.group(2)
        if not scope:
            return loc, 0, 0
        scope = symbolinfo.GetClassForInstanceName(scope) \
            if symbolinfo.IsInstanceScope(scope) else scope
        definfo = dict(Defs(app, loc)).get(scope)
        if definfo is None:
            return loc, 0, 0
        sym = MakeSymbol(SourceLines(app, loc), scope, definfo)
        return loc, sym.definition_line, sym.column
    return None


def Definition(app: Any, loc: Any, text: str, line: int, col: int,
               deadline: float | None = None) -> tuple[Any, int, int] | None:
    """Where the name at the position is bound: a def or class at its name; an
    attribute that a class body or a method (``self.a = ...``) assigns, at that
    assignment; else where the class or def of its value is defined."""
    hover = Resolved(app, loc, text, line, col, deadline)
    if hover is None:
        return None
    receiver, dot, name = hover.name.rpartition('.')
    # a def, a class or a module is its own definition: only data is looked for
    if dot and receiver != 'super()' and hover.scope is not None \
            and not hover.resolves_to.startswith(('class ', 'function ', 'method ', 'module ')):
        found = AttributeBinding(app, loc, hover.scope, receiver, name, Deadline(deadline))
        if found is not None:
            return found
    return DefinitionOf(app, hover.resolves_to)


def AttributeBinding(app: Any, loc: Any, scope: str, receiver: str, name: str,
                     end: float) -> tuple[Any, int, int] | None:
    """The assignment that binds ``receiver.name`` when that is data, not a def or class:
    in the body of the receiver's class (or of a base, in method resolution order), else
    ``self.name = ...`` in one of their methods (an instance's or a class's alike, as
    class-level reads fall back to what instances are given); None otherwise."""
    described = Inferencer(app, end).DescribeValue(
        loc, scope, symbolinfo.MakePlainEquiv(receiver), 0, set())
    if not described.startswith(('instance ', 'class ')):
        described = ResolveExpression(app, loc, scope, receiver, end)
    m = _kDescribed.match(described.split(' | ')[0].strip())
    if not m or not m.group(2) or not described.startswith(('instance ', 'class ')):
        return None
    cls = m.group(2)
    cls = symbolinfo.GetClassForInstanceName(cls) if symbolinfo.IsInstanceScope(cls) else cls
    cache = Cache(app)
    for at, class_scope in Inferencer(app, end).Mro(location.CreateFromName(m.group(1)),
                                                     cls, set()):
        info = cache.GetScopeInfo(at, class_scope)
        if info is None and time.time() < end:
            ScanNow(app, at, class_scope, end)
            info = cache.GetScopeInfo(at, class_scope)
        value = info.type_equivs.get(name) if info is not None else None
        if value and name not in symbolinfo.kMetaNames:
            if symbolinfo.InfoContains(value, symbolinfo.kDefPrefixes):
                return None   # a def or class: its own definition
            return _Assignment(app, at, class_scope, _ClassBodyPattern(name), body_only=True)
        methods = [m for m, assigned, _value in SelfAssignments(app, at, class_scope, end)
                   if assigned == name]
        # then every method by its text: the scan records no target of an unpacking it
        # cannot pair with a value (``(self.a, self.b) = f()``), and one def per name
        # (a property's setter is not its getter)
        methods += [scope for scope, d in Defs(app, at)
                    if d.prefix == symbolinfo.kUnboundMethodPrefix
                    and symbolinfo.ParentScopeName(scope) == class_scope]
        for method_scope in methods:
            d = DefInfo(app, at, method_scope)
            if d is not None and d.args:
                me, n = re.escape(d.args[0]), re.escape(name)
                # self.a = / self.a: T = / self.a, self.b = / (self.a, self.b) = ; else one
                # of the targets of a bracketed assignment over several lines
                found = _Assignment(app, at, method_scope, re.compile(
                    rf'\b{me}\.({n})\b(?:\s*:[^=\n]*)?(?:\s*,[^=\n]*)?\)?\s*=(?!=)')) or \
                    _Assignment(app, at, method_scope, re.compile(
                        rf'^[\s(\[]*{me}\.({n})\s*[,)\]]?\s*$'))
                if found is not None:
                    return found
    return None


def _ClassBodyPattern(name: str) -> re.Pattern:
    """``name = ...``, ``name: T = ...``, ``name: T`` or ``a, name = ...`` at a line's start."""
    n = re.escape(name)
    return re.compile(rf'^\s*(?:[\w\s,]*,\s*)?({n})\s*(?::|(?:,[^=\n]*)?=(?!=))')


def _Assignment(app: Any, loc: Any, scope: str, pattern: re.Pattern,
                body_only: bool = False) -> tuple[Any, int, int] | None:
    """(file, line, column of the name) of the first line of the def or class ``scope``
    that ``pattern`` matches (group 1: the name); ``body_only``: lines of its own body,
    not of nested defs."""
    d = DefInfo(app, loc, scope)
    if d is None:
        return None
    lines = SourceLines(app, loc)
    if d.lineno > len(lines):
        return None
    head = lines[d.lineno - 1]
    head_indent = len(head) - len(head.lstrip())   # of the def, or of its first decorator
    body_indent = None
    for i in range(d.lineno, min(d.end_lineno, len(lines))):
        src = lines[i]
        if not src.strip() or src.lstrip().startswith('#'):
            continue
        indent = len(src) - len(src.lstrip())
        if body_only:
            if body_indent is None and indent > head_indent:
                body_indent = indent
            if indent != body_indent:
                continue
        m = pattern.search(src)
        if m:
            return loc, i, m.start(1)
    return None
