"""Undefined names and imports not found: the rules of Python's scoping on
snippets (each a trap a careless check would warn about, or a real miss), then
the problems the scans store with each file and what the index answers."""
import ast
import importlib.machinery
import textwrap

import pytest
from pysource_lsp.answers import diagnostics
from scanned import Loc, Opened

from pysource import refscan, scopebuild, undefnames


def Undefined(source, stars=None, package=False, defined=()):
    """(name, line) of each undefined read of ``source``, every scope checked."""
    text = textwrap.dedent(source)
    tree = ast.parse(text)
    names = undefnames.CFileNames(tree, text, lambda m: (stars or {}).get(m), package, defined)
    found = []
    for rec in scopebuild.CollectScopes(tree):
        chain, up = [], rec
        while up is not None:
            chain.append(up.fNode)
            up = up.fParent
        found += [(n.id, n.lineno) for n in names.Undefined(chain)]
    return sorted(found, key=lambda f: f[1])


# Each case: the snippet, then the undefined reads it has (name, line).
CASES = {
    'module, enclosing function, builtins': ('''
        import os.path
        def outer(a, *args, b=1, **kw):
            c = 1
            def inner():
                return a + b + c + len(args) + kw['x'] + os.sep + gone
            return inner
        ''', [('gone', 6)]),
    'class body names are not seen from its methods': ('''
        class C:
            k = 1
            j = k + 1
            def m(self):
                return k, __class__, __qualname__
        ''', [('k', 6), ('__qualname__', 6)]),
    'a class body sees the function around it and its own dunders': ('''
        def f():
            v = 1
            class C:
                w = v
                name = __qualname__ + __module__
            return C
        ''', []),
    'binding anywhere in a scope counts, conditionally or after the read': ('''
        def f(flag):
            if flag:
                x = 1
            print(x)
            for i in range(3): pass
            with open('f') as (fh, other): pass
            del y
            return i, fh, other, y, later
        def g():
            later2 = 1
        later = 2
        ''', []),
    'global and nonlocal': ('''
        def setup():
            global configured
            configured = True
        def use():
            return configured
        def outer():
            n = 0
            def bump():
                nonlocal n
                n += 1
            return bump
        def declared_only():
            global never_assigned
            return never_assigned
        ''', []),
    'comprehensions, lambdas, walrus, except, match': ('''
        data = [1, 2]
        squares = [y * y for y in data if y]
        pairs = {k: v for k, v in zip(data, data)}
        f = lambda p, *q, r=data: p + r + len(q) + missing
        if any((hit := v) for v in data):
            print(hit)
        try:
            pass
        except ValueError as err:
            print(err)
        match data:
            case [first, *rest]:
                print(first, rest)
            case {'k': val, **others}:
                print(val, others)
            case Point(x=px) | (px as alias):
                print(px, alias)
            case None | True:
                pass
        print(y)
        ''', [('missing', 5), ('Point', 17), ('y', 21)]),
    'a comprehension in a class body sees the class only in its first iterable': ('''
        class C:
            items = [1]
            doubled = [i * 2 for i in items]
            nested = [items for i in range(2)]
        ''', [('items', 5)]),
    'module dunders; __path__ in a package only': ('''
        print(__file__, __name__, __doc__, __spec__, __loader__, __builtins__, __path__)
        ''', [('__path__', 2)]),
    'a try catching NameError tests the name; ImportError fallbacks bind': ('''
        try:
            unicode
        except NameError:
            unicode = str
        try:
            get_shell
        except NameError:
            get_shell = None
        def f():
            try:
                return get_ipython()
            except Exception:
                return None
        try:
            import fastjson as json
        except ImportError:
            json = None
        try:
            tick = probe_me
        except KeyError:
            pass
        ''', [('probe_me', 20)]),
    'annotations: strings never read, locals never evaluated': ('''
        def f(a: 'Later') -> 'AlsoLater':
            local: NotEvaluated = 1
            return local
        x: Missing = 1
        def g(b: Evaluated): pass
        ''', [('Missing', 5), ('Evaluated', 6)]),
    'TYPE_CHECKING imports bind': ('''
        from typing import TYPE_CHECKING
        if TYPE_CHECKING:
            from collections import OrderedDict
        def f(d: OrderedDict) -> None: pass
        ''', []),
    'decorators, defaults and bases are read in the enclosing scope': ('''
        class C:
            deco = staticmethod
            @deco
            def m(x=deco): pass
            class Inner(deco): pass
        @nowhere
        def f(): pass
        ''', [('nowhere', 7)]),
    'builtins assigned in the file, and gettext installed': ('''
        import builtins, gettext
        builtins.magic = 1
        __builtins__['other'] = 2
        setattr(builtins, 'third', 3)
        gettext.install('app')
        print(magic, other, third, _('hi'), ngettext)
        ''', []),
}


@pytest.mark.parametrize('case', CASES)
def test_undefined_names_follow_python_scoping(case):
    source, want = CASES[case]
    package = case.startswith('module dunders')
    assert Undefined(source, package=False) == want
    if package:
        assert Undefined(source, package=True) == []


def test_what_the_text_cannot_tell_turns_the_check_off():
    off = ['globals()["x"] = 1\nprint(x)\n', 'locals()["y"] = 1\nprint(y)\n',
           'class C:\n    vars()["z"] = 1\n    w = z\n',
           'exec("z = 1")\nprint(z)\n', 'import sys\nsys.modules[__name__].a = 1\nprint(a)\n',
           'import enum\n@enum.global_enum\nclass F(enum.IntFlag):\n    A = 1\nprint(A)\n',
           'from unknown import *\nprint(w)\n']
    for source in off:
        assert Undefined(source) == [], source
    # in a function, locals(), vars() and exec reach only the function's copy
    assert Undefined('def f(o):\n    exec("a = 1")\n    return locals(), vars(), vars(o), a\n'
                     'print(vars(f), b)\n') == [('a', 3), ('b', 4)]
    # named in a string or a comment only: still checked
    assert Undefined('"""globals() is the dict"""\nprint(q)  # exec(it)\n') == [('q', 2)]


def test_star_imports_give_their_names_or_none_known():
    source = 'from .base import *\nfrom other import *\nprint(a, b, c)\n'
    stars = {'.base': ['a'], 'other': ['b']}
    assert Undefined(source, stars) == [('c', 3)]
    assert Undefined(source, {'.base': ['a']}) == []   # other's names unknown
    assert Undefined('from __future__ import annotations\n'
                     'def f(a: Nowhere) -> Nor:\n    x: Nothing = 1\n    return a\n') == []
    assert Undefined('print(extra)\n', defined=['extra']) == []
    # a package's submodule imported from: bound in it (not in a plain module)
    source = 'from .sub import x\nfrom .other.deep import *\nprint(sub, other)\n'
    assert Undefined(source, {'.other.deep': []}, package=True) == []
    assert Undefined(source, {'.other.deep': []}) == [('sub', 3), ('other', 3)]


def test_imports_not_guarded_are_those_of_each_scope():
    text = ('import os, nosuch.sub\nfrom . import x\nfrom .near import y\n'
            'try:\n    import optional\nexcept ImportError:\n    pass\n'
            'def f():\n    from   deep.inside import z\n')
    lines = text.split('\n')
    found = []
    for rec in scopebuild.CollectScopes(ast.parse(text)):
        for module, stmt, alias in undefnames.ScopeImports(
                scopebuild.ScopeStatements(rec.fNode.body)):
            found.append((module, *undefnames.ImportSpan(module, stmt, alias, lines)))
    assert found == [('os', 0, 7, 9), ('nosuch.sub', 0, 11, 21), ('.near', 2, 6, 10),
                     ('deep.inside', 8, 11, 22)]


BASE = 'from .deeper import *\ndef helper(): pass\n'
DEEPER = 'import builtins\nbuiltins.magic = 1\ndeep = 1\n'
USER = '''\
import nosuchmod
from pkg.base import *
x = "é"; print(helper, deep, magic, nowhere)
class C:
    k = 1
    def m(self):
        return k
import math, os.path, fastext, _testcapi, __main__   # found: compiled, the interpreter's
try:
    shell = get_shell()
except NameError:
    pass
else:
    import shellonly   # there when the test passed
'''


def test_the_scan_stores_each_files_problems_and_the_index_answers(tmp_path):
    (tmp_path / 'p' / 'pkg').mkdir(parents=True)
    (tmp_path / 'p' / 'pkg' / '__init__.py').write_text('')
    (tmp_path / 'p' / 'pkg' / 'base.py').write_text(BASE)
    (tmp_path / 'p' / 'pkg' / 'deeper.py').write_text(DEEPER)
    (tmp_path / 'p' / 'user.py').write_text(USER)
    (tmp_path / 'p' / f'fastext{importlib.machinery.EXTENSION_SUFFIXES[0]}').write_bytes(b'')
    app = Opened(tmp_path)
    user = Loc(app, 'user.py')
    want = [diagnostics.CProblem(0, 7, 0, 16, 'module not found: nosuchmod'),
            diagnostics.CProblem(2, 36, 2, 43, "undefined name 'nowhere'"),
            diagnostics.CProblem(6, 15, 6, 16, "undefined name 'k'")]
    assert diagnostics.FileProblems(app, user) == want
    assert diagnostics.ProjectBuiltins(app) == {'magic'}
    found = diagnostics.WorkspaceProblems(app, lambda url: True, [Loc(app, 'pkg/base.py').fUrl])
    assert found == {user.fUrl: want, Loc(app, 'pkg/base.py').fUrl: []}
    assert diagnostics.WorkspaceProblems(app, lambda url: 'user' not in url) == {}
    # the problem rows are not references
    assert not any(r[0].startswith(refscan.kProblem)
                   for r in app.fAnaMgr.fInfoCache.GetFileReferences(user))
    app.Shutdown()

    # read back from the database; a star-imported module changed: the user rescanned
    (tmp_path / 'p' / 'pkg' / 'deeper.py').write_text('deep = 1\nnowhere = 2\n')
    app = Opened(tmp_path)
    assert diagnostics.FileProblems(app, user) == [
        want[0], diagnostics.CProblem(2, 29, 2, 34, "undefined name 'magic'"), want[2]]
    app.Shutdown()
    # names bound unseen in a star-imported module: the user's are not told
    for text in ('def __getattr__(name):\n    return 1\n', 'globals()["deep"] = 1\n'):
        (tmp_path / 'p' / 'pkg' / 'deeper.py').write_text(text)
        app = Opened(tmp_path)
        assert diagnostics.FileProblems(app, user) == want[:1]
        app.Shutdown()
