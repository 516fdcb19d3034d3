"""References, renames, call hierarchy and signatures, answered from the
reverse index on a small project scanned live (and read back after a restart)."""
import sqlite3
import time

import pytest
from lsprotocol import types as lsp
from pysource_lsp.answers import callhierarchy, ranges, references, signaturehelp
from pysource_lsp.server import convert
from scanned import Loc, Opened

from pysource import scopescanner

UTIL = '''\
def clamp(v):
    return v


def scale(v, factor=2, *rest, key=None):
    """Scale it."""
    return clamp(v) * factor
'''

SHAPES = '''\
from pkg.util import clamp as limit, scale
import pkg.util


class Shape:
    def area(self):
        return scale(self.side())

    def side(self):
        return limit(2)
    scale = 1   # not seen from the methods: theirs is the module's


def build(n):
    s = Shape()
    s.area()
    return pkg.util.scale(n) + scale(n, key=1)
'''

USER = '''\
from extlib import Outside
from pkg.shapes import Shape
x = "\U0001f600é"; y = Shape(); z = len(x); w = Outside
v = Shape   # v refers to the variable, not to the class
v()
class Square(Shape):
    def more(self):
        return self.area()   # inherited
'''


def Open(tmp_path, scan=True, files=()):
    (tmp_path / 'lib').mkdir(exist_ok=True)
    return Opened(tmp_path, files, path=[str(tmp_path / 'lib')], queue=scan)


@pytest.fixture
def project(tmp_path):
    (tmp_path / 'lib').mkdir()
    (tmp_path / 'lib' / 'extlib.py').write_text('class Outside:\n    pass\n')
    app = Open(tmp_path, files={'pkg/__init__.py': '', 'pkg/util.py': UTIL,
                                'pkg/shapes.py': SHAPES, 'user.py': USER})
    yield app
    app.Shutdown()


def Spots(refs):
    return [(r.loc.fUrl.rsplit('/', 1)[1], r.line, r.column, r.length) for r in refs]


def Target(app, rel, text, line, word, nth=0):
    col = -1
    for _ in range(nth + 1):
        col = text.splitlines()[line].index(word, col + 1)
    return references.TargetAt(app, Loc(app, rel), text, line, col + 1)


def StoredUses(db, target):
    """How many uses of ``target`` the database holds (five numbers a use)."""
    return sum(len(uses.split()) // 5 for uses, in db.execute(
        'SELECT uses FROM refs JOIN targets USING (tid) WHERE target = ?', (target,)))


def test_references_across_files_at_their_exact_positions(project):
    app = project
    found = Target(app, 'pkg/shapes.py', SHAPES, 6, 'scale')
    assert found.target == f'{Loc(app, "pkg/util.py").fUrl}#scale'
    # the definition first, then every use by file and position: the import's
    # name, a plain call, a call through the dotted module name
    assert Spots(references.References(app, found.target)) == [
        ('util.py', 4, 4, 5),
        ('shapes.py', 0, 37, 5), ('shapes.py', 6, 15, 5),
        ('shapes.py', 16, 20, 5), ('shapes.py', 16, 31, 5)]
    # a use recorded at the definition's own name is the definition, listed once
    rows = [(Loc(app, 'pkg/util.py'), (found.target, '', 4, 4, 5, 0)),
            *app.fAnaMgr.fInfoCache.GetReferences(found.target)]
    listed = Spots(references._Ordered(app, found.target, rows, True))
    assert listed[:2] == [('util.py', 4, 4, 5), ('shapes.py', 0, 37, 5)]
    assert listed.count(('util.py', 4, 4, 5)) == 1
    # asked from the definition's own name: an alias (clamp as limit) refers to what
    # it names; a method through self, through an instance and inherited; a class by
    # its call; columns count code points after an emoji
    clamp = Target(app, 'pkg/util.py', UTIL, 0, 'clamp').target
    assert Spots(references.References(app, clamp, False)) == [
        ('shapes.py', 0, 21, 5), ('shapes.py', 9, 15, 5), ('util.py', 6, 11, 5)]
    side = Target(app, 'pkg/shapes.py', SHAPES, 8, 'side').target
    assert Spots(references.References(app, side, False)) == [('shapes.py', 6, 26, 4)]
    area = Target(app, 'pkg/shapes.py', SHAPES, 5, 'area').target
    assert Spots(references.References(app, area, False)) == [
        ('shapes.py', 15, 6, 4), ('user.py', 7, 20, 4)]
    shape = Target(app, 'pkg/shapes.py', SHAPES, 4, 'Shape').target
    assert Spots(references.References(app, shape, False)) == [
        ('shapes.py', 14, 8, 5), ('user.py', 1, 23, 5), ('user.py', 2, 14, 5),
        ('user.py', 3, 4, 5), ('user.py', 5, 13, 5)]
    # the modules of a dotted import, each part
    util = Target(app, 'pkg/shapes.py', SHAPES, 1, 'util').target
    assert util == Loc(app, 'pkg/util.py').fUrl
    assert Spots(references.References(app, util)) == [
        ('shapes.py', 0, 9, 4), ('shapes.py', 1, 11, 4), ('shapes.py', 16, 15, 4)]
    # from a position on no class, def or module: nothing
    assert references.TargetAt(app, Loc(app, 'pkg/shapes.py'), SHAPES, 14, 4) is None


def test_the_reverse_index_follows_edits_and_is_read_back_after_a_restart(project, tmp_path):
    app = project
    scale = f'{Loc(app, "pkg/util.py").fUrl}#scale'
    before = Spots(references.References(app, scale, False))
    # written with the rest of the files' information: rows in the database
    app.fAnaMgr.fInfoCache.WriteToDatabase()
    with sqlite3.connect(tmp_path / 'db.sqlite') as db:
        assert StoredUses(db, scale) == len(before)
    app.Shutdown()
    # a restart: answered from the database, with nothing scanned
    app = Open(tmp_path, scan=False)
    assert Spots(references.References(app, scale, False)) == before
    assert app.fAnaMgr.fInfoCache.fFinishedScanCount == 0
    stored = app.fAnaMgr.fInfoCache.GetFileReferences(Loc(app, 'pkg/shapes.py'))  # (and kept)
    # an edit: two lines inserted above, a use removed, a use added in a new scope
    edited = SHAPES.replace('from pkg', '# one\n# two\nfrom pkg', 1).replace(
        ' + scale(n, key=1)', '') + '\n\ndef more():\n    return scale(3)\n'
    (tmp_path / 'p' / 'pkg' / 'shapes.py').write_text(edited)
    # scanned again, not written yet: what memory holds is the answer, not the database
    shapes, ana = Loc(app, 'pkg/shapes.py'), app.fAnaMgr
    for scanner in (scopescanner.CWholeFilePrimaryScanner(shapes, ana.fPrimaryScanName),
                    scopescanner.CWholeFileSecondaryScanner(shapes, ana.fDerivedScanName)):
        ana.fInfoCache.fParseTrees.Clear()   # (the secondary scan parses again, in pieces)
        while scanner.Scan(time.time() + 1) != scopescanner.kFinishedScanning:
            pass
    after = [('shapes.py', 2, 37, 5), ('shapes.py', 8, 15, 5), ('shapes.py', 18, 20, 5),
             ('shapes.py', 22, 11, 5)]
    assert Spots(references.References(app, scale, False)) == after
    # once written, the file's rows are read back as scanned, not as kept before
    scanned = ana.fInfoCache.GetFileReferences(shapes)
    assert stored and scanned != stored
    ana.fInfoCache.WriteToDatabase()
    assert ana.fInfoCache.GetFileReferences(shapes) == scanned
    # and so after another restart
    app.Shutdown()
    app = Open(tmp_path, scan=False)
    assert Spots(references.References(app, scale, False)) == after
    app.Shutdown()
    # a file deleted takes its rows with it (one others used, one nobody did)
    (tmp_path / 'p' / 'pkg' / 'shapes.py').unlink()
    (tmp_path / 'p' / 'user.py').unlink()
    app = Open(tmp_path)
    assert references.References(app, scale, False) == []
    app.Shutdown()
    with sqlite3.connect(tmp_path / 'db.sqlite') as db:
        for table in ('refs', 'refscopes'):
            assert db.execute(f'SELECT COUNT(*) FROM {table} WHERE id NOT IN'
                              ' (SELECT id FROM files WHERE nscopes > 0)').fetchone() == (0,)


def test_rename_edits_every_use_spelt_as_the_name_and_refuses_what_it_cannot(project):
    app = project
    edits = references.Rename(app, Loc(app, 'pkg/util.py'), UTIL, 0, 5, 'bound')
    # the import's name is renamed, its alias and the alias's uses are not
    assert sorted((loc.fUrl.rsplit('/', 1)[1], r.line, r.column) for loc, refs in edits.items()
                  for r in refs) == [('shapes.py', 0, 21), ('util.py', 0, 4), ('util.py', 6, 11)]
    assert references.PrepareRename(app, Loc(app, 'pkg/shapes.py'), SHAPES, 9, 17) == \
        references.CTarget(f'{Loc(app, "pkg/util.py").fUrl}#clamp', 'clamp', 9, 15, 5)
    user = Loc(app, 'user.py')
    for line, word, new, why in [
            (2, 'len', 'size', 'len is a builtin'),
            (2, 'Outside', 'Inside', 'Outside is defined outside the project'),
            (0, 'extlib', 'other', 'extlib is a module'),
            (1, 'Shape', '2d', "'2d' is not a valid Python identifier"),
            (1, 'Shape', 'class', "'class' is not a valid Python identifier"),
            (2, '=', 'eq', 'no class, function or method here')]:
        col = USER.splitlines()[line].index(word) + 1
        with pytest.raises(references.CRefusal, match=why):
            references.Rename(app, user, USER, line, col, new)


def test_calls_in_and_out(project):
    app = project
    scale = f'{Loc(app, "pkg/util.py").fUrl}#scale'
    incoming = callhierarchy.Incoming(app, scale)
    assert [(i.name, i.kind, [(c.line, c.column) for c in i.calls]) for i in incoming] == [
        ('area', 'method', [(6, 15)]), ('build', 'function', [(16, 20), (16, 31)])]
    shapes = Loc(app, 'pkg/shapes.py')
    [build] = callhierarchy.Prepare(app, shapes, SHAPES, 13, 5)
    assert (build.name, build.first_line, build.last_line, build.line, build.column) == (
        'build', 13, 16, 13, 4)
    outgoing = callhierarchy.Outgoing(app, build.target)
    assert [(o.name, [(c.line, c.column) for c in o.calls]) for o in outgoing] == [
        ('Shape', [(14, 8)]), ('area', [(15, 6)]), ('scale', [(16, 20), (16, 31)])]
    # a class's own calls are its body's, not its methods'
    assert callhierarchy.Outgoing(app, f'{shapes.fUrl}#Shape') == []
    # a call made at a module's top level comes from the module
    incoming = callhierarchy.Incoming(app, f'{shapes.fUrl}#Shape')
    assert [(i.name, i.kind) for i in incoming] == [('build', 'function'), ('user', 'module')]


def test_callers_read_back_after_a_restart_are_the_callers_scanned(project, tmp_path):
    """After a restart the callers' definitions come from the database's
    definitions tables, not from their files' scopes read back: the same items,
    span, name position and kind, and the callers' scopes left unread."""
    app = project
    targets = [f'{Loc(app, "pkg/util.py").fUrl}#scale', f'{Loc(app, "pkg/shapes.py").fUrl}#Shape',
               f'{Loc(app, "pkg/util.py").fUrl}#clamp', f'{Loc(app, "pkg/shapes.py").fUrl}#Shape.side']
    live = [callhierarchy.Incoming(app, t) for t in targets]
    assert sorted({i.kind for items in live for i in items}) == ['function', 'method', 'module']
    app.fAnaMgr.fInfoCache.WriteToDatabase()
    app.Shutdown()
    app = Open(tmp_path, scan=False)
    try:
        shapes = Loc(app, 'pkg/shapes.py')
        assert set(callhierarchy.StoredDefs(app, {shapes.fUrl})[shapes.fUrl]) == {
            'Shape', 'Shape.area', 'Shape.side', 'build'}
        assert [callhierarchy.Incoming(app, t) for t in targets] == live
        assert shapes not in app.fAnaMgr.fInfoCache._fInfos
        # the files the answer read are not read again to convert it, and a
        # line that is not ASCII (user.py's calls after an emoji) is converted
        # as when read anew
        read = {}
        items = callhierarchy.Incoming(app, targets[1], read)
        assert Loc(app, 'user.py') in read
        given = convert.CLineReader(app)
        given.Give(read)
        assert convert.IncomingCalls(given, items) == \
            convert.IncomingCalls(convert.CLineReader(app), items)
        assert any(r.start.character != c.column for i, lsp_call in zip(items, convert.IncomingCalls(
            given, items)) for r, c in zip(lsp_call.from_ranges, i.calls))
    finally:
        app.Shutdown()


def test_signature_and_active_parameter_of_the_call_being_typed(project):
    app = project
    shapes = Loc(app, 'pkg/shapes.py')
    text = SHAPES + 'scale(1, 2, 3, key=\n'
    line = text.count('\n') - 1
    found = signaturehelp.SignatureAt(app, shapes, text, line, 12)
    assert found.label == 'def scale(v, factor=2, *rest, key=None)'
    assert found.parameters == ['v', 'factor=2', '*rest', 'key=None']
    assert found.doc == 'Scale it.'
    assert [signaturehelp.SignatureAt(app, shapes, text, line, c).active
            for c in (6, 9, 15, 19)] == [0, 1, 2, 3]
    # a method through an instance: its self left out; a class: its __init__'s (none here)
    found = signaturehelp.SignatureAt(app, shapes, SHAPES, 15, 11)
    assert (found.label, found.parameters, found.active) == ('def area(self)', [], None)
    found = signaturehelp.SignatureAt(app, shapes, SHAPES, 14, 14)
    assert (found.label, found.parameters) == ('class Shape', [])
    assert signaturehelp.SignatureAt(app, shapes, SHAPES + 'x = (1, \n', 18, 8) is None


def test_folding_and_selection_ranges_from_the_parse(project):
    app = project
    shapes = Loc(app, 'pkg/shapes.py')
    # the imports' run, the class and its methods (one line each: not folded), the def
    assert ranges.FoldingRanges(app, shapes) == [
        (0, 1, 'imports'), (4, 10, ''), (5, 6, ''), (8, 9, ''), (13, 16, '')]
    # from the word in pkg.util.scale(n) outwards, each span holding the last
    spans = ranges.SelectionSpans(app, shapes, 16, 22)
    line = SHAPES.splitlines()[16]
    assert [line[s[1]:s[3]] for s in spans[:4]] == [
        'scale', 'pkg.util.scale', 'pkg.util.scale(n)', 'pkg.util.scale(n) + scale(n, key=1)']
    assert spans[-2:] == [(13, 0, 16, 46), (0, 0, 17, 0)]
    user = Loc(app, 'user.py')   # code points after an emoji
    assert ranges.SelectionSpans(app, user, 2, 16)[:2] == [(2, 14, 2, 19), (2, 14, 2, 21)]


def test_highlights_and_columns_in_the_clients_units(project, tmp_path):
    app = project
    shapes, util = Loc(app, 'pkg/shapes.py'), Loc(app, 'pkg/util.py')
    # the uses in the document alone (the definition too when it is there), from a use
    # or from the definition's name
    assert Spots(references.Highlights(app, shapes, SHAPES, 6, 17)) == [
        ('shapes.py', 0, 37, 5), ('shapes.py', 6, 15, 5), ('shapes.py', 16, 20, 5),
        ('shapes.py', 16, 31, 5)]
    found = references.Highlights(app, util, UTIL, 4, 6)
    assert Spots(found) == [('util.py', 4, 4, 5)] and found[0].declaration
    # columns in UTF-16 units: after an emoji, one more; a file read as ASCII is
    # read again once it changed
    convert.UseEncoding(lsp.PositionEncodingKind.Utf16)
    before = [loc.range.start.character for loc in convert.Locations(
        convert.CLineReader(app), references.References(app, f'{util.fUrl}#clamp', False))]
    (tmp_path / 'p' / 'pkg' / 'util.py').write_text(
        UTIL.replace('    return clamp', '    "\U0001f600"; return clamp'))
    after = [loc.range.start.character for loc in convert.Locations(
        convert.CLineReader(app), references.References(app, f'{util.fUrl}#clamp', False))]
    assert before == [21, 15, 11] and after == [21, 15, 12]


PROXY = '''\
class Dec:
    def decode_line(self, s):
        return s


class Proxy:
    def __init__(self):
        self.__dec = Dec()
        self.dec = Dec()

    def write(self, lines):
        a = [self.dec.decode_line(x) for x in lines]
        b = self.__dec.decode_line(1)
        return a, b, self.dec.decode_line(2)
'''


def test_a_method_through_an_attribute_another_method_assigns(tmp_path):
    # self.dec holds what __init__ assigned: its method's uses are references, in a
    # comprehension and through a private name too; the attribute itself refers to
    # no class (it is a variable holding an instance)
    app = Open(tmp_path, files={'proxy.py': PROXY})
    try:
        method = Target(app, 'proxy.py', PROXY, 1, 'decode_line').target
        assert Spots(references.References(app, method, False)) == [
            ('proxy.py', 11, 22, 11), ('proxy.py', 12, 23, 11), ('proxy.py', 13, 30, 11)]
        cls = Target(app, 'proxy.py', PROXY, 0, 'Dec').target
        assert Spots(references.References(app, cls, False)) == [
            ('proxy.py', 7, 21, 3), ('proxy.py', 8, 19, 3)]
    finally:
        app.Shutdown()


def test_a_name_bound_to_one_class_two_ways_gives_each_use_one_row(tmp_path):
    app = Open(tmp_path, files={
        'plat.py': 'import sys\nclass Long:\n    pass\nif sys.maxsize > 2**32:\n    Int = Long\n'
                   'else:\n    class Int:\n        pass\n'
                   'if sys.maxsize > 2**40:\n    Size = Int\nelse:\n    Size = Long\n',
        'use.py': 'from plat import Size\nSize()\n'})
    try:
        target = f'{Loc(app, "plat.py").fUrl}#Long'
        # (Size is Int or Long, and Int is Long or a class of its own)
        assert Spots(references.References(app, target, False)) == [
            ('plat.py', 4, 10, 4), ('plat.py', 11, 11, 4), ('use.py', 0, 17, 4),
            ('use.py', 1, 0, 4)]
        app.fAnaMgr.fInfoCache.WriteToDatabase()
        with sqlite3.connect(tmp_path / 'db.sqlite') as db:
            assert StoredUses(db, target) == 4
    finally:
        app.Shutdown()
