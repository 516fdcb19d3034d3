"""Code no interpreter would run, or would run only to fail, typed all the same:
cycles of bases, of imports and of assignments, chains a thousand deep, a
metaclass, ``__getattr__``, a base that is a call.  The scan derives every
scope and each answer (definition, hover, completion, references) comes back:
unknown, or what Python would say.  A guard that goes missing shows here as a
RecursionError (the walks are recursive) or as a wrong answer."""
import time

import pytest
from pysource_lsp import answers
from pysource_lsp.answers import references
from scanned import Loc, Opened

from pysource import inferencer, symbolinfo

CHAIN = 'class C:\n    def m(self) -> "C":\n        return self\n\n\nv0 = C()\n' + ''.join(
    f'v{n + 1} = v{n}.m()\n' for n in range(1000)) + 'v1000.m()\n' + \
    'C().m' + '.m()' * 999 + '\n'
DEEP = 'class C:\n    b = 1\n\n\nc = C()\nc' + '.b' * 1000 + '\n'

# name: (files, the file asked, the line asked (its text stripped), the word
# on it, where its definition is: (file, the definition's line stripped) or None)
CASES = {
    'bases in an import cycle': (
        {'a.py': 'from b import B\n\n\nclass A(B):\n    def m(self):\n        pass\n',
         'b.py': 'from a import A\n\n\nclass B(A):\n    def n(self):\n        pass\n',
         'use.py': 'from a import A\n\nA().m()\nA().n()\nA().zz()\n'},
        'use.py', 'A().zz()', 'zz', None),
    'own member of a class in an import cycle': (
        None, 'use.py', 'A().m()', 'm', ('a.py', 'def m(self):')),
    'a class its own base by rebinding': (
        {'use.py': 'class C:\n    def m(self):\n        pass\n\n\nclass C(C):\n    pass\n\n\n'
                   'C().m()\nC().zz()\n'},
        'use.py', 'C().m()', 'm', ('use.py', 'def m(self):')),   # the first C's
    'names assigned from themselves': (
        {'use.py': 'x = x\ny = y.y\na = b\nb = a\nx.m()\ny.m()\na.m()\nb.m()\n'},
        'use.py', 'a.m()', 'm', None),
    'an attribute chain a thousand deep': (
        {'use.py': DEEP}, 'use.py', DEEP.splitlines()[-1], 'b', None),
    'a thousand assignments each from the last': (
        {'use.py': CHAIN}, 'use.py', 'v1000.m()', 'm', None),   # past the depth followed
    'a metaclass': (
        {'use.py': 'class M(type):\n    def mm(cls):\n        pass\n\n\n'
                   'class C(metaclass=M):\n    def m(self):\n        pass\n\n\nC().m()\nC.mm()\n'},
        'use.py', 'C().m()', 'm', ('use.py', 'def m(self):')),
    '__getattr__': (
        {'use.py': 'class G:\n    def __getattr__(self, name):\n        return 1\n\n'
                   '    def m(self):\n        pass\n\n\nG().m()\nG().other.zz()\n'},
        'use.py', 'G().other.zz()', 'other', None),
    'a base that is a call': (
        {'use.py': 'def make_base():\n    return object\n\n\nclass C(make_base()):\n'
                   '    def m(self):\n        pass\n\n\nC().m()\nC().zz()\n'},
        'use.py', 'C().m()', 'm', ('use.py', 'def m(self):')),
    'star imports in a cycle': (
        {'s1.py': 'from s2 import *\n\n\nclass S:\n    pass\n', 's2.py': 'from s1 import *\n',
         'use.py': 'from s1 import *\n\nS().zz()\nT().zz()\n'},
        'use.py', 'T().zz()', 'zz', None),
    'a return annotated with its own function': (
        {'use.py': 'def f() -> "f":\n    pass\n\n\nv = f()\nv.zz()\nf().zz()\n'},
        'use.py', 'v.zz()', 'zz', None),
    'properties returning themselves': (
        {'use.py': 'class P:\n    @property\n    def me(self) -> "P":\n        return self.me\n\n'
                   '    @property\n    def loop(self):\n        return self.loop.loop\n\n\n'
                   'P().me.me.zz()\nP().loop.loop.zz()\n'},
        'use.py', 'P().me.me.zz()', 'me', ('use.py', 'def me(self) -> "P":')),
}
CASES['own member of a class in an import cycle'] = (
    CASES['bases in an import cycle'][0], *CASES['own member of a class in an import cycle'][1:])


def Open(tmp_path, files):
    app = Opened(tmp_path, files, queue=False)
    return app, {name: Loc(app, name) for name in files}


@pytest.mark.parametrize('case', CASES)
def test_bad_input_is_answered_unknown_or_as_python_would(tmp_path, caplog, case):
    files, name, line_text, word, expected = CASES[case]
    app, locs = Open(tmp_path, files)
    try:
        text = files[name]
        lines = text.splitlines()
        line = lines.index(line_text)
        col = lines[line].rindex(word) + 1
        # First the answers, each scanning what it needs now...
        found = answers.Definition(app, locs[name], text, line, col, deadline=None)
        where = None if found is None else (
            next(n for n, at in locs.items() if at == found[0]),
            files[next(n for n, at in locs.items() if at == found[0])].splitlines()[
                found[1]].strip())
        assert where == expected
        assert answers.Hover(app, locs[name], text, line, col) is not None or expected is None
        # ...then the whole project's scans: every scope derived...
        app.fCoordinator.AddParseablesToQueue(app.ProjectFiles())
        app.RunUntilIdle()
        cache = app.fAnaMgr.fInfoCache
        for at in locs.values():
            assert isinstance(cache.GetDerivedInfo(at, symbolinfo.kModuleScope), dict), at
        # ...and the answers again, from the scans' results and the reverse index
        found_again = answers.Definition(app, locs[name], text, line, col, deadline=None)
        assert found_again == found
        head = lines[line][:col - 1 + len(word)].rpartition('.')[0]
        typed = text + head + '.\n'
        answers.CompletionItems(app, locs[name], typed, len(lines), len(head) + 1)
        target = references.TargetAt(app, locs[name], text, line, col)
        if target is not None:
            references.References(app, target.target)
        # a scan's exception is logged and the scan dropped: none may be
        assert not [r for r in caplog.records if r.levelname == 'ERROR']
    finally:
        app.Shutdown()


def test_five_thousand_classes_each_inheriting_the_last(tmp_path, caplog):
    # Each class's order is its base's and itself: a walk down the whole
    # chain for each class made the scan quadratic, a recursive one overran
    # Python's limit.  The time is printed (-s), not asserted.
    # (C0's m is past the classes an order holds: unknown, as any past kMaxMro.)
    text = 'class C0:\n    pass\n' + ''.join(
        f'class C{n}(C{n - 1}):\n    {"def m(self): pass" if n == 4990 else "pass"}\n'
        for n in range(1, 5000)) + 'C4999().m()\n'
    app, locs = Open(tmp_path, {'use.py': text})
    try:
        started = time.perf_counter()
        app.fCoordinator.AddParseablesToQueue(app.ProjectFiles())
        app.RunUntilIdle()
        print(f'\n5,000 classes in a chain: scanned in {time.perf_counter() - started:.2f} s')
        cache = app.fAnaMgr.fInfoCache
        assert cache.GetDerivedInfo(locs['use.py'], 'C4999')['class'].startswith(
            f'class {locs["use.py"].fUrl}#C4998 | ')
        lines = text.splitlines()
        found = answers.Definition(app, locs['use.py'], text, len(lines) - 1, 9, deadline=None)
        assert found == (locs['use.py'], lines.index('    def m(self): pass'), 8)
        assert not [r for r in caplog.records if r.levelname == 'ERROR']
    finally:
        app.Shutdown()


def test_a_name_assigned_from_its_own_attributes_is_described_once_per_answer(
        tmp_path, monkeypatch):
    # x's value is the parameter or any of twelve attributes of x: each of those
    # describes x again, so a walk without memory grows as a power of twelve
    # (up to the depth followed); an answer describes each value once.
    text = 'def f(x):\n' + ''.join(f'    if x:\n        x = x.a{n}\n' for n in range(12)) + \
        '    x.a0\n'
    app, locs = Open(tmp_path, {'use.py': text})
    walked = []
    real = inferencer.CInferencer._DescribeValue

    def counted(self, *args):
        walked.append(args[2])
        return real(self, *args)
    monkeypatch.setattr(inferencer.CInferencer, '_DescribeValue', counted)
    try:
        line = len(text.splitlines()) - 1
        assert answers.Hover(app, locs['use.py'], text, line, 5) is not None
        answers.CompletionItems(app, locs['use.py'], text, line, 6)
        assert answers.Definition(app, locs['use.py'], text, line, 5) is None
        assert 0 < len(walked) < 500, len(walked)
    finally:
        app.Shutdown()
