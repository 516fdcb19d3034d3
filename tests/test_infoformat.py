"""The stored format of the information cache: what is encoded is decoded back
byte for byte, with only what cannot be worked out stored."""
import json

import hypothesis
import pytest
from hypothesis import strategies as st
from ostrelbase import location

from pysource import infoformat, scopebuild, scopeinfo, symbolinfo, tolerantparse

SOURCE = '''import os.path as osp
from .sib import thing

class Shape(Base):
    """doc"""
    sides = 0

    def __init__(self, name, *rest, size=2, **kw):
        self.name = name
        self.size = size

    def area(self):
        return 0

def area(x):
    return x

def area(y):
    with open(y) as f:
        v = f.read()
    return v
'''


def scope_infos(loc, text=SOURCE, mtime=1000.0):
    tree, patched, failed = tolerantparse.ParseTolerant(text)
    seg = scopebuild.CSegments(text)
    infos = {rec.fName: scopebuild.BuildScopeInfo(rec, loc, 'scope-primary', mtime, seg)
             for rec in scopebuild.CollectScopes(tree, patched, failed)}
    methods = [info for name, info in infos.items() if name.startswith('Shape.')]
    inst = scopebuild.CreateClassInstInfo(infos['Shape'], methods, 'scope-primary')
    # The instance scope first: decoding works its definition out from its
    # class's, whatever the order.
    return {inst.key.scope_name: inst, **infos}


def round_trip(loc, infos):
    data = json.loads(json.dumps(infoformat.EncodeFileData(loc, infos, 'scope-primary')))
    decoded, secondary = infoformat.DecodeFileData(loc, data, 'scope-primary')
    return data, decoded, secondary


def assert_same(decoded, infos):
    assert list(decoded) == list(infos)
    for name, info in infos.items():
        got = decoded[name]
        assert got.SameContent(info), name
        assert (got.disk_mtime, got.key) == (info.disk_mtime, info.key), name


def test_a_file_round_trips_storing_only_what_cannot_be_worked_out():
    loc = location.CreateFromName('/proj/mod.py')
    infos = scope_infos(loc)
    inst_name = symbolinfo.GetInstanceNameForClass('Shape')
    assert {'', 'Shape', 'Shape.__init__', 'Shape.area', 'area', 'area#2', inst_name} == set(infos)
    data, decoded, secondary = round_trip(loc, infos)
    assert_same(decoded, infos)
    assert secondary == {}
    # Every definition comes from its parent's record (an instance scope's from
    # its class), every time and scan name is the common one: the only extra is
    # where the instance scope is defined (by its class).
    assert data['t'] == 1000.0
    assert {rec[0]: rec[3] for rec in data['s'] if len(rec) > 3} == {inst_name: {'n': 'Shape'}}

    # What differs from what can be worked out is stored, and comes back.
    odd_key = scopeinfo.CScopeInfoKey(loc, 'area#2', 'another-scan',
                                      location.CreateFromName('/proj/other.py'), 'elsewhere')
    infos['area#2'] = scopeinfo.CScopeInfo(odd_key, b'fnot-from-the-parent', 5.0, False, True,
                                           {'b': b'\xff\xfe raw bytes'})
    infos['Shape.area'] = scopeinfo.CScopeInfo(infos['Shape.area'].key, b'', 1000.0, True)
    data, decoded, _secondary = round_trip(loc, infos)
    assert_same(decoded, infos)
    extras = {rec[0]: rec[3] for rec in data['s'] if len(rec) > 3}
    assert extras == {'area#2': {'i': 'fnot-from-the-parent', 't': 5.0, 'k': 'another-scan',
                                 'u': 'file:///proj/other.py', 'n': 'elsewhere'},
                      'Shape.area': {'i': ''}, inst_name: {'n': 'Shape'}}
    assert [(decoded[n].incomplete, decoded[n].does_not_exist) for n in ('area#2', 'Shape.area')] \
        == [(False, True), (True, False)]


def test_bad_records_are_refused():
    loc = location.CreateFromName('/proj/mod.py')
    infos = scope_infos(loc)
    with pytest.raises(ValueError, match='stored as'):
        infoformat.EncodeFileData(location.CreateFromName('/proj/else.py'), infos,
                                  'scope-primary')
    data = infoformat.EncodeFileData(loc, infos, 'scope-primary')
    data['s'] = [rec for rec in data['s'] if rec[0] != 'Shape']  # the methods' parent
    with pytest.raises(ValueError, match='cannot be found'):
        infoformat.DecodeFileData(loc, data, 'scope-primary')


def test_imports_and_the_definitions_table():
    loc = location.CreateFromName('/proj/mod.py')
    infos = scope_infos(loc)
    imports = scopeinfo.CInfoCache._Imports(loc, infos)
    encoded = infoformat.EncodeImports(imports)
    assert [infoformat.DecodeImport(eq) for _scope, eq in encoded] == [eq for *_r, eq in imports]
    assert [scope for scope, _eq in encoded] == ['', '']
    table = infoformat.DefsTable(infoformat.FileDefs(infos.values()))
    # Source order; the redefinition suffix is not part of the name.
    assert table['s'].split('\n') == ['Shape', 'Shape.__init__', 'Shape.area', 'area', 'area#2']
    assert table['n'].split('\n') == ['Shape', '__init__', 'area', 'area', 'area']
    assert table['l'] == [4, 13, 8, 10, 12, 13, 15, 16, 18, 21]
    assert len(table['k']) == 5 and table['k'][0] != table['k'][1]


@pytest.mark.parametrize('text, sep, parts', [
    ('"",b', ',', ['""', 'b']),                       # an empty literal closes at once
    ("'a;\\';b';c", ';', ["'a;\\';b'", 'c']),        # an escaped quote stays inside
    ('"\\\\";x', ';', ['"\\\\"', 'x']),              # an escaped backslash does not escape
    (b'f(a;b);[1;{2;3}];x', ';', [b'f(a;b)', b'[1;{2;3}]', b'x']),
    ('a)b;c', b';', ['a)b', 'c']),                    # a stray closer is not a level below 0
    ('a;', ';', ['a', '']), ('', ';', []),
    (b'', b';', []), (b':ios', b';', [b':ios']),     # bytes without the separator
    ("'unclosed;x", ';', ["'unclosed;x"]), (b'a(;b', b';', [b'a(;b']),   # never closed
    ('{k: v;};]', ';', ['{k: v;}', ']']),
])
def test_equivalents_split_outside_brackets_and_literals(text, sep, parts):
    assert symbolinfo.NonNestedSplit(text, sep) == parts


def test_names_bound_by_loops_and_with_statements():
    text = ('def f(items, path):\n'
            '    for i, (k, v) in enumerate(items):\n        pass\n'
            '    async for n in items:\n        pass\n'
            '    with open(path) as fh, lock as (a, b):\n        pass\n')
    infos = {rec.fName: scopebuild.BuildScopeInfo(rec, location.CreateFromName('/proj/m.py'),
                                                  'scope-primary', 1.0, scopebuild.CSegments(text))
             for rec in scopebuild.CollectScopes(*tolerantparse.ParseTolerant(text))}
    item = b'next(iter(enumerate(items)))'
    assert {name: eq for name, eq in infos['f'].type_equivs.items() if ':' not in eq.decode()} == {
        'i': item + b'[0]', 'k': item + b'[1][0]', 'v': item + b'[1][1]',
        'n': b'next(iter(items))', 'fh': b'open(path).__enter__()',
        'a': b'lock.__enter__()[0]', 'b': b'lock.__enter__()[1]'}


@hypothesis.settings(max_examples=300, deadline=None)
@hypothesis.given(st.text(alphabet='ab;,', max_size=10),
                  st.lists(st.tuples(st.sampled_from('()[]{}"\'\\'), st.integers(0, 10)),
                           max_size=3),
                  st.sampled_from(';,'), st.booleans())
def test_the_quick_split_is_the_split_a_character_at_a_time(plain, nesting, sep, as_bytes):
    """(a text where nothing nests is split by ``split``: the same parts)"""
    text = plain
    for char, at in nesting:   # a few brackets and quotes among the rest
        text = text[:at] + char + text[at:]
    data = text.encode() if as_bytes else text
    slow = symbolinfo._NestedSplit(data, sep.encode(), as_bytes) if data else []
    assert symbolinfo.NonNestedSplit(data, sep.encode() if as_bytes else sep) == slow


def test_unpacked_definitions_are_kept_up_to_a_bound(monkeypatch):
    S = symbolinfo
    monkeypatch.setattr(S, 'kMaxUnpacked', 4)
    monkeypatch.setattr(S, '_gUnpacked', {})
    packed = [S.PackDefInfoStr(S.kFunctionPrefix, f'f{n}', n, n + 1, ('a',)) for n in range(10)]
    for _round in range(2):
        assert [S.UnpackDefInfoStr(p) for p in packed] == [
            S.CDefInfo(S.kFunctionPrefix, f'f{n}', n, n + 1, ('a',)) for n in range(10)]
        assert 0 < len(S._gUnpacked) <= 4
    assert S.UnpackDefInfoStr(packed[9]) is S.UnpackDefInfoStr(packed[9])
    for bad in (b':dname|1|2', 'not bytes'):   # refused every time, never kept
        for _time in range(2):
            with pytest.raises((ValueError, TypeError)):
                S.UnpackDefInfoStr(bad)


def test_scope_names_and_equivalents_as_the_extension_reads_them():
    S = symbolinfo
    assert [S.IsInstanceScope(n) for n in ('C()', 'A.C()', '()', 'C', '')] == [
        True, True, False, False, False]
    assert S.SplitScopeNameFromSuffixes('A.f#2') == ('A.f', '#2', '')
    assert S.SplitScopeNameFromSuffixes('C#3()') == ('C', '#3', '()')
    assert S.SplitScopeNameFromSuffixes('A.f#x') == ('A.f#x', '', '')
    assert [S.EquivKind(eq) for eq in (b':a0', b':f', b'x.y', b':', b'')] == [
        b'a', b'f', b'p', b'p', b'p']
    method = S.PackDefInfoStr(S.kUnboundMethodPrefix, 'C.m', 3, 4, ('self',))
    both = b':lint;' + S.PackDefInfoStr(S.kFunctionPrefix, 'f', 1, 2) + b';' + method
    assert S.FindDefInfo(both, S.kUnboundMethodPrefix) == S.UnpackDefInfoStr(method)
    assert S.FindDefInfo(both, S.kDefPrefixes).scope_name == 'f'
    assert S.FindDefInfo(b':lint', S.kDefPrefixes) is None


def test_an_instance_scope_is_incomplete_when_one_of_its_methods_is():
    text = 'class C:\n    def m(self):\n        x = foo(1,\n    def n(self):\n        self.y = 1\n'
    seg, loc = scopebuild.CSegments(text), location.CreateFromName('/proj/m.py')
    infos = {rec.fName: scopebuild.BuildScopeInfo(rec, loc, 'scope-primary', 1.0, seg)
             for rec in scopebuild.CollectScopes(*tolerantparse.ParseTolerant(text))}
    assert [name for name, info in infos.items() if info.incomplete] == ['C.m']
    inst = scopebuild.CreateClassInstInfo(infos['C'], [infos['C.m'], infos['C.n']],
                                          'scope-primary')
    assert inst.incomplete and inst.type_equivs['y'] == b':lint'
    assert not scopebuild.CreateClassInstInfo(infos['C'], [infos['C.n']], 'scope-primary').incomplete


def test_a_value_over_several_lines_is_kept_whole():
    text = 'x = make(1,\n         "é",\n         3,\n         4)\n'
    rec, = scopebuild.CollectScopes(*tolerantparse.ParseTolerant(text))
    info = scopebuild.BuildScopeInfo(rec, location.CreateFromName('/proj/m.py'), 'scope-primary',
                                     1.0, scopebuild.CSegments(text))
    assert info.type_equivs['x'] == 'make(1, "é", 3, 4)'.encode()
