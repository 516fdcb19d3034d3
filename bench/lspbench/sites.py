"""Sites whose definition a plain reading of the code settles, found with ``ast``.

``Index(root)`` reads every ``.py`` of a tree once; ``DefinitionSites`` finds, by
category, the name or attribute uses whose definition is known without asking
any server, and the lines an answer may name (the def's line or its decorators',
or every assignment of an attribute); ``ReferenceTargets`` finds defs whose every
use can be listed, for references' recall and precision.  Shared by
``bench_infer`` (our answering layer in process) and ``bench lsp --quality``.
"""
from __future__ import annotations

import ast
import functools
import json
import os
import random
import subprocess
import sys
from dataclasses import dataclass, field
from pathlib import Path

kCategories = ('module def', 'from import', 'v = C()', 'p: C', 'self inherited',
               'x = f() -> C', 'with C() as v', 'for v in list[C]', 'self.a elsewhere',
               'class attr', 'super().m', 'property')
kFunc = (ast.FunctionDef, ast.AsyncFunctionDef)
kBareBases = {'object', 'ABC', 'Generic', 'Protocol'}   # bases that add no names users read
kContainers = {'list', 'List', 'Sequence', 'Iterable', 'Iterator', 'set', 'Set', 'frozenset',
               'tuple', 'Tuple', 'MutableSequence', 'Collection', 'AbstractSet'}


@dataclass
class CFile:
    path: Path
    tree: ast.Module
    lines: list[str]
    imports: dict[str, tuple[str | None, str, int]] = field(default_factory=dict)
    classes: dict[str, ast.ClassDef] = field(default_factory=dict)
    functions: dict[str, ast.FunctionDef] = field(default_factory=dict)


def Utf16(line: str, col: int) -> int:
    """A character column as the protocol counts it (UTF-16 code units)."""
    return len(line[:col].encode('utf-16-le')) // 2


def CharCol(line: str, byte_col: int) -> int:
    return len(line.encode('utf-8')[:byte_col].decode('utf-8', errors='replace'))


def Index(root: Path) -> dict[Path, CFile]:
    found = {}
    for path in sorted(root.rglob('*.py')):
        try:
            text = path.read_text(encoding='utf-8')
            tree = ast.parse(text)
        except (SyntaxError, UnicodeDecodeError, ValueError):
            continue
        f = CFile(path, tree, text.splitlines())
        for node in tree.body:
            if isinstance(node, ast.ImportFrom):
                for alias in node.names:
                    f.imports[alias.asname or alias.name] = (node.module, alias.name, node.level)
            elif isinstance(node, ast.ClassDef):
                f.classes[node.name] = node
            elif isinstance(node, kFunc):
                f.functions[node.name] = node
        found[path] = f
    return found


def ModuleFile(root: Path, here: Path, module: str | None, level: int) -> Path | None:
    base = here.parent
    for _ in range(max(level - 1, 0)):
        base = base.parent
    if not level:
        base = root
    stem = base.joinpath(*(module.split('.') if module else []))
    for cand in (stem.with_suffix('.py'), stem / '__init__.py'):
        if cand.is_file():
            return cand
    return None


def FindTop(root: Path, index: dict, path: Path, name: str, kind: str, hops: int = 0):
    """(file, node) of the module-level class (kind 'classes') or function ('functions')
    ``name`` seen from ``path``: its own, or through ``from ... import`` chains."""
    entry = index.get(path)
    if entry is None or hops > 4:
        return None
    own = getattr(entry, kind)
    if name in own:
        return path, own[name]
    if name in entry.imports:
        module, orig, level = entry.imports[name]
        target = ModuleFile(root, path, module, level)
        return FindTop(root, index, target, orig, kind, hops + 1) if target else None
    return None


def FindClass(root, index, path, name):
    return FindTop(root, index, path, name, 'classes')


def ClassMembers(cls: ast.ClassDef) -> dict[str, ast.stmt]:
    """Names the class body binds: defs, and plain or annotated assignments."""
    out: dict[str, ast.stmt] = {}
    for node in cls.body:
        if isinstance(node, kFunc):
            out.setdefault(node.name, node)
        elif isinstance(node, ast.Assign):
            for t in node.targets:
                if isinstance(t, ast.Name):
                    out.setdefault(t.id, node)
        elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            out.setdefault(node.target.id, node)
    return out


def Mro(root, index, path, cls, seen=None):
    """(file, class) of the class and its project bases, depth first (plain names only)."""
    seen = seen if seen is not None else set()
    if (path, cls.name) in seen:
        return []
    seen.add((path, cls.name))
    out = [(path, cls)]
    for base in cls.bases:
        if isinstance(base, ast.Name):
            found = FindClass(root, index, path, base.id)
            if found:
                out += Mro(root, index, found[0], found[1], seen)
    return out


def Complete(root, index, path, cls) -> bool:
    """Every base is a project class found by name (or ``object``): the members are known."""
    for p, c in Mro(root, index, path, cls):
        for base in c.bases:
            if isinstance(base, ast.Subscript):
                base = base.value
            if not (isinstance(base, ast.Name) and (base.id in kBareBases
                                                     or FindClass(root, index, p, base.id))):
                return False
        if any(k.arg != 'metaclass' or getattr(k.value, 'id', '') != 'ABCMeta'
               for k in c.keywords):  # a metaclass may add names
            return False
    return True


def DefLines(node: ast.stmt) -> set[int]:
    """0-based lines an answer may name for a def or an assignment."""
    first = min([node.lineno] + [d.lineno for d in getattr(node, 'decorator_list', [])])
    return set(range(first - 1, node.lineno))


def FindMember(root, index, path, cls, name, own=True):
    """(file, node) of member ``name`` in the class or its bases (the class itself skipped
    when not ``own``), depth first."""
    for i, (p, c) in enumerate(Mro(root, index, path, cls)):
        if i == 0 and not own:
            continue
        member = ClassMembers(c).get(name)
        if member is not None:
            return p, member
    return None


def SameNameLines(index: dict, path: Path, node) -> set[int]:
    """The lines of every def of the body ``node`` is in with ``node``'s name: a
    property's getter, setter and deleter alike (an assignment: its own lines)."""
    if not isinstance(node, kFunc):
        return DefLines(node)
    for owner in ast.walk(index[path].tree):
        if isinstance(owner, ast.ClassDef) and node in owner.body:
            return {ln for d in owner.body if isinstance(d, kFunc) and d.name == node.name
                    for ln in DefLines(d)}
    return DefLines(node)


def IsProperty(node) -> bool:
    return isinstance(node, kFunc) and any(
        (isinstance(d, ast.Name) and d.id in ('property', 'cached_property'))
        or (isinstance(d, ast.Attribute) and d.attr in ('cached_property', 'setter', 'getter'))
        for d in node.decorator_list)


def AnnotatedClass(root, index, path, ann):
    """The project class an annotation names: ``C``, ``'C'``, ``C | None``, ``Optional[C]``."""
    if isinstance(ann, ast.Constant) and isinstance(ann.value, str):
        try:
            ann = ast.parse(ann.value, mode='eval').body
        except SyntaxError:
            return None
    if isinstance(ann, ast.BinOp) and isinstance(ann.op, ast.BitOr):
        sides = [s for s in (ann.left, ann.right)
                 if not (isinstance(s, ast.Constant) and s.value is None)]
        return AnnotatedClass(root, index, path, sides[0]) if len(sides) == 1 else None
    if isinstance(ann, ast.Subscript) and isinstance(ann.value, ast.Name) \
            and ann.value.id == 'Optional':
        return AnnotatedClass(root, index, path, ann.slice)
    if isinstance(ann, ast.Name):
        return FindClass(root, index, path, ann.id)
    return None


def ElementClass(root, index, path, ann):
    """C of ``list[C]`` / ``Sequence[C]`` / ``tuple[C, ...]`` (a string annotation too)."""
    if isinstance(ann, ast.Constant) and isinstance(ann.value, str):
        try:
            ann = ast.parse(ann.value, mode='eval').body
        except SyntaxError:
            return None
    if not isinstance(ann, ast.Subscript):
        return None
    head = ann.value.attr if isinstance(ann.value, ast.Attribute) else getattr(ann.value, 'id', '')
    if head not in kContainers:
        return None
    arg = ann.slice
    if isinstance(arg, ast.Tuple):
        if len(arg.elts) == 2 and isinstance(arg.elts[1], ast.Constant) \
                and arg.elts[1].value is Ellipsis:
            arg = arg.elts[0]
        else:
            return None
    return AnnotatedClass(root, index, path, arg)


def EnterReturnsSelf(root, index, path, cls) -> bool:
    hit = FindMember(root, index, path, cls, '__enter__')
    if not hit or not isinstance(hit[1], kFunc):
        return False
    fn = hit[1]
    returns = [n for n in ast.walk(fn) if isinstance(n, ast.Return)]
    if returns and all(isinstance(r.value, ast.Name) and r.value.id == fn.args.args[0].arg
                       for r in returns if fn.args.args):
        return True
    ann = fn.returns
    return isinstance(ann, ast.Name) and ann.id == 'Self' or (
        isinstance(ann, (ast.Name, ast.Constant)) and
        getattr(ann, 'id', getattr(ann, 'value', None)) == cls.name)


def Bindings(func) -> dict[str, int]:
    """How many times each name is bound in the function (parameters included)."""
    counts: dict[str, int] = {}
    a = func.args
    for arg in a.posonlyargs + a.args + a.kwonlyargs + [x for x in (a.vararg, a.kwarg) if x]:
        counts[arg.arg] = counts.get(arg.arg, 0) + 1
    for node in ast.walk(func):
        if isinstance(node, ast.Name) and not isinstance(node.ctx, ast.Load):
            counts[node.id] = counts.get(node.id, 0) + 1
        elif isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)) \
                and node is not func:
            counts[node.name] = counts.get(node.name, 0) + 2
    return counts


def SelfAssigned(cls: ast.ClassDef) -> dict[str, dict[ast.AST, list[int]]]:
    """attr -> {method: 0-based lines of ``self.attr = ...`` in it}."""
    out: dict[str, dict[ast.AST, list[int]]] = {}
    for m in cls.body:
        if not isinstance(m, kFunc) or not m.args.args:
            continue
        me = m.args.args[0].arg
        for node in ast.walk(m):
            if isinstance(node, ast.Attribute) and isinstance(node.ctx, ast.Store) \
                    and isinstance(node.value, ast.Name) and node.value.id == me:
                out.setdefault(node.attr, {}).setdefault(m, []).append(node.lineno - 1)
    return out


def _Site(f: CFile, kind: str, node: ast.Attribute | ast.Name, target: Path,
          lines: set[int], name: str) -> dict:
    """A site on the last character of the name (an attribute's name ends its node)."""
    line = f.lines[node.end_lineno - 1]
    col = CharCol(line, node.end_col_offset) - 1
    return {'kind': kind, 'file': f.path, 'line': node.end_lineno - 1, 'col': Utf16(line, col),
            'name': name, 'target': target, 'target_lines': sorted(lines)}


def _FunctionSites(root, index, f: CFile, func, cls) -> list[dict]:
    out = []
    binds = Bindings(func)
    args = func.args.posonlyargs + func.args.args
    decorators = {getattr(d, 'id', None) for d in func.decorator_list}
    known: dict[str, tuple[str, Path, ast.ClassDef]] = {}
    for a in args:
        hit = AnnotatedClass(root, index, f.path, a.annotation) if a.annotation else None
        if hit and binds.get(a.arg) == 1:
            known[a.arg] = ('p: C', *hit)
        el = ElementClass(root, index, f.path, a.annotation) if a.annotation else None
        if el:
            known['\0' + a.arg] = ('list', *el)
    for node in ast.walk(func):
        if isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
            el = ElementClass(root, index, f.path, node.annotation)
            if el and binds.get(node.target.id) == 1:
                known['\0' + node.target.id] = ('list', *el)
    for node in ast.walk(func):
        if isinstance(node, ast.Assign) and len(node.targets) == 1 \
                and isinstance(node.targets[0], ast.Name) and isinstance(node.value, ast.Call) \
                and binds.get(node.targets[0].id) == 1:
            v, call = node.targets[0].id, node.value.func
            if isinstance(call, ast.Name):
                hit = FindClass(root, index, f.path, call.id)
                if hit:
                    known[v] = ('v = C()', *hit)
                    continue
                fn = FindTop(root, index, f.path, call.id, 'functions')
                if fn and fn[1].returns is not None:
                    hit = AnnotatedClass(root, index, fn[0], fn[1].returns)
                    if hit:
                        known[v] = ('x = f() -> C', *hit)
            elif isinstance(call, ast.Attribute) and isinstance(call.value, ast.Name) \
                    and cls is not None and args and call.value.id == args[0].arg \
                    and not decorators & {'staticmethod', 'classmethod'}:
                m = FindMember(root, index, f.path, cls, call.attr)
                if m and isinstance(m[1], kFunc) and m[1].returns is not None \
                        and not IsProperty(m[1]):
                    hit = AnnotatedClass(root, index, m[0], m[1].returns)
                    if hit:
                        known[v] = ('x = f() -> C', *hit)
        elif isinstance(node, (ast.With, ast.AsyncWith)):
            for item in node.items:
                if isinstance(item.optional_vars, ast.Name) \
                        and isinstance(item.context_expr, ast.Call) \
                        and isinstance(item.context_expr.func, ast.Name) \
                        and binds.get(item.optional_vars.id) == 1:
                    hit = FindClass(root, index, f.path, item.context_expr.func.id)
                    if hit and EnterReturnsSelf(root, index, *hit):
                        known[item.optional_vars.id] = ('with C() as v', *hit)
        elif isinstance(node, (ast.For, ast.AsyncFor)) and isinstance(node.target, ast.Name) \
                and isinstance(node.iter, ast.Name) and '\0' + node.iter.id in known \
                and binds.get(node.target.id) == 1:
            known[node.target.id] = ('for v in list[C]', *known['\0' + node.iter.id][1:])
    me = args[0].arg if cls is not None and args and 'staticmethod' not in decorators else None
    if me and 'classmethod' not in decorators and binds.get(me) == 1:
        known[me] = ('self', f.path, cls)
    if me and 'classmethod' in decorators and binds.get(me) == 1:
        known[me] = ('cls', f.path, cls)
    assigned = SelfAssigned(cls) if cls is not None else {}
    for node in ast.walk(func):
        if not isinstance(node, ast.Attribute) or not isinstance(node.ctx, ast.Load) \
                or node.attr.startswith('__'):
            continue
        recv = node.value
        if isinstance(recv, ast.Call) and isinstance(recv.func, ast.Name) \
                and recv.func.id == 'super' and not recv.args and cls is not None \
                and Complete(root, index, f.path, cls):
            hit = FindMember(root, index, f.path, cls, node.attr, own=False)
            if hit:
                kind = 'property' if IsProperty(hit[1]) else 'super().m'
                out.append(_Site(f, kind, node, hit[0], SameNameLines(index, *hit), node.attr))
            continue
        if not isinstance(recv, ast.Name):
            continue
        if recv.id in known:
            kind, cpath, cnode = known[recv.id]
        elif binds.get(recv.id, 0) == 0:
            hit = FindClass(root, index, f.path, recv.id)
            if not hit or recv.id in assigned:
                continue
            kind, cpath, cnode = 'C.x', *hit
        else:
            continue
        if not Complete(root, index, cpath, cnode):
            continue
        if kind == 'self':
            own = ClassMembers(cnode)
            if node.attr in assigned and node.attr not in own and all(
                    node.attr not in ClassMembers(c) and node.attr not in SelfAssigned(c)
                    for _, c in Mro(root, index, cpath, cnode)[1:]):
                others = {m: ls for m, ls in assigned[node.attr].items() if m is not func}
                if others and func not in assigned[node.attr]:
                    lines = {ln for ls in assigned[node.attr].values() for ln in ls}
                    out.append(_Site(f, 'self.a elsewhere', node, cpath, lines, node.attr))
                continue
            if node.attr in assigned:
                continue
            if node.attr in own:
                if IsProperty(own[node.attr]):
                    out.append(_Site(f, 'property', node, cpath,
                                     SameNameLines(index, cpath, own[node.attr]), node.attr))
                continue
            hit = FindMember(root, index, cpath, cnode, node.attr, own=False)
            if hit and any(node.attr in SelfAssigned(c)
                           for _, c in Mro(root, index, cpath, cnode)):
                continue
            if hit:
                kind = 'property' if IsProperty(hit[1]) else 'self inherited'
                out.append(_Site(f, kind, node, hit[0], SameNameLines(index, *hit), node.attr))
            continue
        hit = FindMember(root, index, cpath, cnode, node.attr)
        if not hit or any(node.attr in SelfAssigned(c) for _, c in Mro(root, index, cpath, cnode)):
            continue
        if IsProperty(hit[1]):
            kind = 'property'
        elif kind in ('cls', 'C.x'):
            kind = 'class attr'
        out.append(_Site(f, kind, node, hit[0], SameNameLines(index, *hit), node.attr))
    return out


def _NameSites(root, index, f: CFile) -> list[dict]:
    """Uses of a module-level def of the file, or of one imported by ``from m import n``."""
    from .workload import TopLevelDefs
    own = TopLevelDefs(f.tree)
    known: dict[str, tuple[str, Path, set[int]]] = {}
    for n in f.tree.body:
        if isinstance(n, (*kFunc, ast.ClassDef)) and n.name in own:
            known[n.name] = ('module def', f.path, DefLines(n))
        elif isinstance(n, ast.ImportFrom):
            for alias in n.names:
                if alias.asname or alias.name == '*':
                    continue
                hit = FindTop(root, index, f.path, alias.name, 'classes') or \
                    FindTop(root, index, f.path, alias.name, 'functions')
                if hit and hit[0] != f.path:   # any of its module-level defs (overloads)
                    lines = {ln for d in index[hit[0]].tree.body
                             if isinstance(d, (*kFunc, ast.ClassDef)) and d.name == alias.name
                             for ln in DefLines(d)}
                    known[alias.name] = ('from import', hit[0], lines)
    counts: dict[str, int] = {}
    for node in ast.walk(f.tree):
        if isinstance(node, ast.Name) and not isinstance(node.ctx, ast.Load):
            counts[node.id] = counts.get(node.id, 0) + 1
        elif isinstance(node, ast.arg):
            counts[node.arg] = counts.get(node.arg, 0) + 1
    out = []
    for node in ast.walk(f.tree):
        if isinstance(node, ast.Name) and isinstance(node.ctx, ast.Load) and node.id in known \
                and not counts.get(node.id):
            kind, target, lines = known[node.id]
            out.append(_Site(f, kind, node, target, lines, node.id))
    return out


def DefinitionSites(root: Path, index: dict[Path, CFile]) -> list[dict]:
    sites = []
    for f in index.values():
        sites += _NameSites(root, index, f)
        # the module's own statements, as a function body of their own
        body = [n for n in f.tree.body if not isinstance(
            n, (*kFunc, ast.ClassDef, ast.Import, ast.ImportFrom))]
        module = ast.FunctionDef(name='<module>', args=ast.arguments(
            posonlyargs=[], args=[], kwonlyargs=[], kw_defaults=[], defaults=[]),
            body=body, decorator_list=[], returns=None)
        sites += _FunctionSites(root, index, f, module, None)
        for top in f.tree.body:
            if isinstance(top, kFunc):
                sites += _FunctionSites(root, index, f, top, None)
            elif isinstance(top, ast.ClassDef):
                for m in top.body:
                    if isinstance(m, kFunc):
                        sites += _FunctionSites(root, index, f, m, top)
    seen, unique = set(), []
    for s in sites:
        key = (s['file'], s['line'], s['col'])
        if key not in seen:
            seen.add(key)
            unique.append(s)
    return unique


def Sample(sites: list[dict], per_kind: int, seed: int) -> list[dict]:
    """At most ``per_kind`` sites of each category, chosen with a fixed seed."""
    rng = random.Random(seed)
    out = []
    for kind in kCategories:
        these = [s for s in sites if s['kind'] == kind]
        rng.shuffle(these)
        out += these[:per_kind]
    return out


# -- references -------------------------------------------------------------------------

def _NameCol(f: CFile, node) -> tuple[int, int]:
    """(line, UTF-16 column) of a def's or class's name."""
    line = f.lines[node.lineno - 1]
    col = CharCol(line, node.col_offset)
    word = 'class ' if isinstance(node, ast.ClassDef) else 'def '
    at = line.find(word, col)
    at = line.find(node.name, at + len(word)) if at >= 0 else -1
    return node.lineno - 1, Utf16(line, at if at >= 0 else col)


def _Pos(f: CFile, node) -> tuple[Path, int, int]:
    if isinstance(node, ast.Attribute):
        line = f.lines[node.end_lineno - 1]
        end = CharCol(line, node.end_col_offset)
        return f.path, node.end_lineno - 1, Utf16(line, end - len(node.attr))
    line = f.lines[node.lineno - 1]
    return f.path, node.lineno - 1, Utf16(line, CharCol(line, node.col_offset))


_kMembersScript = """
import json, os, sys, sysconfig
names = set(sys.builtin_module_names)
dynload = os.path.join(sysconfig.get_paths()['stdlib'], 'lib-dynload')
if os.path.isdir(dynload):
    names.update(f.split('.')[0] for f in os.listdir(dynload) if f.endswith('.so'))
members = set()
for name in sorted(names):
    if name.startswith(('_test', 'xx')) or name in ('antigravity', 'this'):
        continue
    try:
        module = __import__(name)
    except Exception:
        continue
    for value in list(vars(module).values()):
        if isinstance(value, type):
            members.update(dir(value))
print(json.dumps(sorted(members)))
"""


@functools.cache
def CompiledMemberNames(python: str = sys.executable) -> frozenset[str]:
    """The member names of the classes of the interpreter's compiled modules
    (``_io.BufferedReader.peek``, ``_socket.socket.recv``...), read in a
    process of their own: importing them there leaves this one as it was."""
    out = subprocess.run([python, '-c', _kMembersScript], capture_output=True, text=True,
                         check=True, timeout=120).stdout
    return frozenset(json.loads(out))


def ReferenceTargets(root: Path, index: dict[Path, CFile], count: int, seed: int) -> list[dict]:
    """Module-level functions and classes, and methods, whose every use ``ast`` can list.

    A method: its name is defined once in the whole tree and every other occurrence is an
    attribute read.  A module-level name: defined once in its module, and elsewhere only
    read in modules that import it by ``from m import n`` straight from its module."""
    defs: dict[str, list] = {}
    attr_uses: dict[str, list] = {}
    name_uses: dict[str, list] = {}
    other: set[str] = set()
    for f in index.values():
        for node in ast.walk(f.tree):
            if isinstance(node, (*kFunc, ast.ClassDef)):
                defs.setdefault(node.name, []).append((f, node))
            elif isinstance(node, ast.Attribute):
                if isinstance(node.ctx, ast.Load):
                    attr_uses.setdefault(node.attr, []).append((f, node))
                else:
                    other.add(node.attr)
            elif isinstance(node, ast.Name):
                name_uses.setdefault(node.id, []).append((f, node))
            elif isinstance(node, ast.arg) or isinstance(node, ast.keyword) and node.arg:
                other.add(node.arg)
            elif isinstance(node, ast.alias):
                other.add((node.asname or node.name).split('.')[0])
    from .workload import TopLevelDefs
    aliases: dict[str, int] = {}
    importers_of: dict[str, list[CFile]] = {}
    tops_of = {id(g): TopLevelDefs(g.tree) for g in index.values()}
    for g in index.values():
        for n in ast.walk(g.tree):
            if isinstance(n, ast.alias):
                leaf = n.name.split('.')[-1]
                aliases[leaf] = aliases.get(leaf, 0) + 1
        for name in g.imports:
            importers_of.setdefault(name, []).append(g)
    methods, tops = [], []
    compiled = CompiledMemberNames()
    for name, ds in defs.items():
        if len(ds) != 1 or name.startswith('__') or len(name) < 4:
            continue
        f, node = ds[0]
        is_method = any(node in c.body for c in f.tree.body if isinstance(c, ast.ClassDef))
        if is_method:
            # an attribute spelt as a method of a compiled class (a file's
            # ``peek``, ``readline``) may be that class's: no reading decides it
            if name in other or name in name_uses or IsProperty(node) or \
                    not attr_uses.get(name) or name in compiled:
                continue
            uses = [_Pos(g, n) for g, n in attr_uses[name]]
            methods.append({'kind': 'method', 'name': name, 'file': f.path,
                            'decl': (f.path, *_NameCol(f, node)), 'uses': uses})
        elif node in f.tree.body and name in tops_of[id(f)] and name not in attr_uses:
            uses, ok = [], True
            for g, n in name_uses.get(name, []):
                if g is f:
                    uses.append(_Pos(g, n))
                    continue
                imp = g.imports.get(name)
                if imp is None or imp[1] != name or isinstance(n.ctx, ast.Store) \
                        or ModuleFile(root, g.path, imp[0], imp[2]) != f.path:
                    ok = False
                    break
                uses.append(_Pos(g, n))
            # every import of the name must come straight from its module, and be the only
            # binding of the name in the importing file
            importers = importers_of.get(name, [])
            for g in importers:
                module, orig, level = g.imports[name]
                if orig != name or ModuleFile(root, g.path, module, level) != f.path:
                    ok = False
                    break
                for n in g.tree.body:
                    if isinstance(n, ast.ImportFrom):
                        for alias in n.names:
                            if alias.name == name and alias.asname is None:
                                line = g.lines[alias.lineno - 1]
                                uses.append((g.path, alias.lineno - 1,
                                             Utf16(line, CharCol(line, alias.col_offset))))
            counted = aliases.get(name, 0)
            if not ok or counted != len(importers) or not uses:
                continue
            tops.append({'kind': 'module-level', 'name': name, 'file': f.path,
                         'decl': (f.path, *_NameCol(f, node)), 'uses': uses})
    rng = random.Random(seed)
    rng.shuffle(methods)
    rng.shuffle(tops)
    half = count // 2
    return tops[:count - min(half, len(methods))] + methods[:half]


def Normal(path_or_uri: str) -> str:
    """A file URI or path as its resolved path."""
    from urllib.parse import unquote, urlparse
    path = unquote(urlparse(path_or_uri).path) if path_or_uri.startswith('file:') \
        else path_or_uri
    return os.path.realpath(path)


def SamePath(uri: str, path: Path) -> bool:
    return Normal(uri) == str(Path(path).resolve())
