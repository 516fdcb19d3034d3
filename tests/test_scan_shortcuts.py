"""The scanners' shortcuts give what the long way gives: a class's methods kept
by its names' mapping, the lines of a file whose class headers are read, the
quick test of a text before the search for what may bind its names unseen, the
walk of a parse for the same, the walk of a scope's uses with its fast path
for a plain name, and the bases of a class described once per file's scan
(each scope that takes them depends on what their descriptions used)."""
import ast

import pytest
from pysource_devkit import dbcompare
from scanned import Scanned

from pysource import inferencer, refscan, symbolinfo, undefnames

S = symbolinfo.kEquivSeparator


def Method(scope, *args):
    return symbolinfo.PackDefInfoStr(symbolinfo.kUnboundMethodPrefix, scope, 3, 9, args)


def SlowMethods(type_equivs):
    """The methods of a class, each equivalent of each name split and unpacked."""
    found = []
    for value in type_equivs.values():
        if not symbolinfo.InfoContains(value, symbolinfo.kUnboundMethodPrefix):
            continue
        for part in symbolinfo.NonNestedSplit(value, S):
            if part.startswith(symbolinfo.kUnboundMethodPrefix):
                method = symbolinfo.UnpackDefInfoStr(part)
                found.append((method.scope_name, method.args[0] if method.args else ''))
    return tuple(found)


CLASSES = {
    'methods among other names': {
        'x': symbolinfo.MakeLiteralEquiv('int'),
        'run': Method('C.run', 'self', 'n'),
        'Inner': symbolinfo.PackDefInfoStr(symbolinfo.kClassPrefix, 'C.Inner', 2, 4),
        'helper': symbolinfo.PackDefInfoStr(symbolinfo.kFunctionPrefix, 'C.helper', 5, 6,
                                            ('a',)),
        'bare': Method('C.bare'),
    },
    'a name bound to a method and to more': {
        'get': Method('C.get', 'this') + S + b'f(a;b)' + S + Method('C.get2', '*args'),
        'cls_': Method('C.cls_', 'cls'),
    },
    # the method's prefix inside a nested value or a string is no method
    'the prefix where it is no equivalent of its own': {
        'odd': b"g(':u', [x;y])" + S + symbolinfo.MakeLiteralEquiv('str'),
        'also': b'h(' + Method('C.no', 'self') + b')',
    },
    'no methods': {'x': symbolinfo.MakeLiteralEquiv('int'), 'y': b''},
    'nothing': {},
}


@pytest.mark.parametrize('case', CLASSES)
def test_a_classes_methods_are_those_its_names_bind(case):
    names = dict(CLASSES[case])
    assert inferencer.ClassMethods(names) == SlowMethods(names)
    assert inferencer.ClassMethods(names) == SlowMethods(names)   # (kept)
    # another mapping (here one with a name more) is read anew
    names['late'] = Method('C.late', 'me')
    other = dict(names)
    assert inferencer.ClassMethods(other)[-1:] == (('C.late', 'me'),)
    assert inferencer.ClassMethods(other) == SlowMethods(other)
    # (a mapping of the same size and names as one kept is another class)
    twin = {name: Method('D.twin', 'it') for name in other}
    assert inferencer.ClassMethods(twin) == (('D.twin', 'it'),) * len(other)


def test_the_methods_kept_are_bounded():
    mappings = [{'m': Method(f'C{n}.m', 'self')} for n in range(inferencer.kMaxClassMethods + 5)]
    for n, names in enumerate(mappings):
        assert inferencer.ClassMethods(names) == ((f'C{n}.m', 'self'),)
    assert 0 < len(inferencer._gClassMethods) <= inferencer.kMaxClassMethods
    assert inferencer.ClassMethods(mappings[0]) == (('C0.m', 'self'),)


def test_the_lines_of_a_file_are_those_of_its_latest_text():
    first, second = 'class A(B):\n    pass\n', 'import x\n\nclass A(C, D):\n    pass\n'
    assert refscan._TextLines('f.py', first) == first.split('\n')
    assert refscan._TextLines('g.py', second) == second.split('\n')
    assert refscan._TextLines('f.py', second) == second.split('\n')
    assert refscan._TextLines('f.py', first) == first.split('\n')
    for n in range(refscan.kMaxTextLines + 3):
        assert refscan._TextLines(f'{n}.py', f'{n}\n') == [str(n), '']
    assert len(refscan._gTextLines) == refscan.kMaxTextLines


DYNAMIC_TEXTS = [
    'globals()["x"] = 1', 'print(locals ())', 'vars(o)', 'exec("z")', 'C._convert_(1)',
    '@enum.global_enum', 'sys . modules[ __name__ ].a = 1', 'sys.modules[name]',
    'myglobals = 1', 'executable = 2', 'a.vars', 'global_enumeration', 'the modules',
    'import os\nprint(os.sep)\n', '', 'globals', 'x = exec\n(1)',
]


@pytest.mark.parametrize('text', DYNAMIC_TEXTS)
def test_the_quick_test_of_a_text_agrees_with_the_search(text):
    assert undefnames.Dynamic(text) == bool(undefnames._kDynamic.search(text))


def SlowDynamicTree(node, in_function=False):
    """``_DynamicTree`` by recursion over every child node."""
    kind = type(node)
    if kind is ast.Name and node.id in undefnames._kDynamicNames or \
            kind is ast.Attribute and node.attr in undefnames._kDynamicNames:
        return True
    if kind is ast.Call and not in_function and isinstance(node.func, ast.Name) and (
            node.func.id in ('locals', 'vars') and not node.args or
            node.func.id == 'exec' and len(node.args) < 2 and not node.keywords):
        return True
    if kind is ast.Subscript and isinstance(node.slice, ast.Name) and \
            node.slice.id == '__name__' and isinstance(node.value, ast.Attribute) and \
            node.value.attr == 'modules':
        return True
    inner = in_function or isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.Lambda))
    return any(SlowDynamicTree(child, inner) for child in ast.iter_child_nodes(node))


TREES = [
    'x = globals()', 'def f():\n    return locals()', 'locals()', 'f = lambda: vars()',
    'class C:\n    exec("a = 1")', 'exec("a", {})', 'async def g():\n    exec(s)',
    'm = sys.modules[__name__]', 'm = sys.modules[name]', 'a[b].c = d._convert_',
    '@global_enum\nclass F: pass', 'import globals as g', 'try:\n    pass\nexcept E as globals:\n    pass',
    'match x:\n    case {"k": v, **rest}: vars()', 'print(f"{locals()}")',
    'def f(a=locals()): pass', 'def f():\n    class C:\n        vars()', '"globals()"',
]


@pytest.mark.parametrize('source', TREES)
def test_the_walk_for_what_binds_names_unseen_agrees_with_a_full_one(source):
    tree = ast.parse(source)
    assert undefnames._DynamicTree(tree) == SlowDynamicTree(tree)


WALKED = '''\
import os.path as p
x = é = os.sep
del x
for i in range(3): pass
@deco(arg)
class K(Base, mod.Mixin, Gen[T], metaclass=Meta):
    attr: int = default
    def m(self, a=dflt, *b: ann) -> ret:
        return self.a.b
y = é.real + K().m(z)[w]
'''


def test_a_scopes_uses_in_order_with_their_columns_and_flags():
    tree = ast.parse(WALKED)
    walker = refscan._CWalker(WALKED.split('\n'))
    walker.Statements(tree.body)
    call, base = refscan.kCall, refscan.kBase
    # (stored names and those deleted are no uses; the class's body is its own
    # scope; columns count code points, not bytes)
    assert walker.fUses == [
        (('os',), 1, 8, 0), (('os', 'sep'), 1, 11, 0), (('range',), 3, 9, call),
        (('Meta',), 5, 43, 0), (('Gen',), 5, 25, base), (('T',), 5, 29, 0),
        (('mod',), 5, 14, 0), (('mod', 'Mixin'), 5, 18, base), (('Base',), 5, 8, base),
        (('deco',), 4, 1, call), (('arg',), 4, 6, 0),
        (('é',), 9, 4, 0), (('é', 'real'), 9, 6, 0), (('K',), 9, 13, call), (('z',), 9, 19, 0),
        (('w',), 9, 22, 0)]
    assert walker.fImports == [(b':ios', 'os', 0, 7), (b':ios.path', 'path', 0, 10)]
    method = tree.body[4].body[1]
    inner = refscan._CWalker(WALKED.split('\n'))
    inner.Statements(method.body)
    assert inner.fUses == [(('self',), 8, 15, 0), (('self', 'a'), 8, 20, 0),
                           (('self', 'a', 'b'), 8, 22, 0)]


def ScanRefs(tmp_path, files):
    """file name -> {(target's file name, target scope, line, column)} of the
    reference rows a scan of ``files`` (name -> text) stores."""
    with Scanned(tmp_path, files) as app:
        app.fAnaMgr.fInfoCache.WriteToDatabase()
    return {url.rsplit('/', 1)[-1]: {(row[0].rsplit('/', 1)[-1], row[1], row[2], row[3])
                                     for row in entry['refs']}
            for url, entry in dbcompare.Dump(str(tmp_path / 'db.sqlite')).items()}


def test_members_found_through_the_bases_of_classes_of_the_same_name(tmp_path):
    # (a.K and b.K: the bases of each are its own, though both are read in
    # one scope; b's header is read from its text, after a.py's was)
    refs = ScanRefs(tmp_path, {
        'a.py': 'class Base:\n    def x(self): pass\n\n\nclass K(Base):\n    pass\n',
        'b.py': 'import a\n\n\nclass Other:\n    def y(self): pass\n\n\nclass K(\n    Other,\n):\n'
                '    pass\n',
        'c.py': 'import a, b\n\n\ndef f():\n    return a.K.x, b.K.y, b.K.x, a.K.y\n'})
    used = {row for row in refs['c.py'] if row[1] == 'f'}
    assert ('a.py#Base.x', 'f', 4, 15) in used
    assert ('b.py#Other.y', 'f', 4, 22) in used
    # neither is the other's
    assert not any(target.endswith(('Base.x', 'Other.y')) for target, _s, _l, col in used
                   if col in (29, 36))


def test_bases_described_once_a_file_are_each_scopes_dependencies(tmp_path):
    # f and g both read a member of a.K found on its base in base.py, which
    # a.py imports through mid.py: the bases are described for f, and g, given
    # them from the file's uses, depends on mid.py all the same (and on
    # nothing f alone used)
    files = {'base.py': 'class Base:\n    def x(self): pass\n',
             'mid.py': 'from base import Base\n',
             'a.py': 'from mid import Base\n\n\nclass K(Base):\n    pass\n',
             'other.py': 'def y(): pass\n',
             'c.py': 'import a, other\n\n\ndef f():\n    return a.K.x, other.y\n\n\n'
                     'def g():\n    return a.K.x\n'}
    with Scanned(tmp_path, files) as app:
        cache = app.fAnaMgr.fInfoCache
        loc = next(loc for loc in app.ProjectFiles() if loc.fUrl.endswith('/c.py'))
        uses = refscan.CFileUses(cache, loc, (files['c.py'], None))
        while not uses.Step():
            pass
        engine = inferencer.CInferencer(app.fAnaMgr)
        used = {}
        for scope in ('f', 'g'):
            info = cache.ScopeInfo(loc, scope)
            secondary, deps = engine.DeriveScope(info)
            uses.Resolve(engine, info, secondary, deps)
            used[scope] = {dep.fUrl.rsplit('/', 1)[-1] for dep in deps}
        assert list(uses.fBaseClasses) == [(loc.fUrl.replace('c.py', 'a.py'), 'K')]
        assert {'a.py', 'mid.py', 'base.py', 'other.py'} <= used['f']
        assert {'a.py', 'mid.py', 'base.py'} <= used['g'] and 'other.py' not in used['g']
        targets = {row[0].rsplit('/', 1)[-1] for row in uses.fRefs if row[1] == 'g'}
        assert 'base.py#Base.x' in targets
