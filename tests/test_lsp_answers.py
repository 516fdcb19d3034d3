"""The answering functions, called directly on a small project scanned live."""
import inspect
import json
import keyword
import os
import sqlite3
import textwrap
import time

import hostapp
import pytest
from ostrelbase import location
from pysource_lsp import answers
from pysource_lsp.answers import outline as outlinemod
from pysource_lsp.answers import signatures, symbolindex
from scanned import Scanned

from pysource import analysismgr, inferencer, infoformat

SHAPES = '''\
from helper import make


class Shape:
    sides = [1, 2]

    def __init__(self, w):
        self.w = make(w)

    def area(self):
        return self.w


def build():
    s = Shape(1)
    return s.
'''


@pytest.fixture
def app(tmp_path):
    with Scanned(tmp_path, {'shapes.py': SHAPES, 'helper.py': 'def make(s):\n    return s\n'},
                 run=False) as app:
        yield app


def test_answers_before_the_background_queue_ran(app):
    loc = location.CLocalFileLocation(app.fProjectDir.fPath + '/shapes.py')
    helper = location.CLocalFileLocation(app.fProjectDir.fPath + '/helper.py')
    # The imported module is not scanned yet: it is, within the deadline.
    assert answers.Hover(app, loc, SHAPES, 0, 20).resolves_to == f'function {helper.fUrl}#make'
    assert answers.Definition(app, loc, SHAPES, 7, 18) == (helper, 0, 4)
    syms = answers.DocumentSymbols(app, loc)
    assert [(s.name, s.kind, s.first_line, s.last_line) for s in syms] == [
        ('Shape', 'class', 3, 10), ('build', 'function', 13, 15)]
    assert [(c.name, c.kind) for c in syms[0].children] == [('__init__', 'method'),
                                                              ('area', 'method')]
    hover = answers.Hover(app, loc, SHAPES, 14, 9)
    assert (hover.name, hover.kind) == ('Shape', 'class')
    assert hover.resolves_to == f'class {loc.fUrl}#Shape'
    assert answers.Definition(app, loc, SHAPES, 14, 9) == (loc, 3, 6)
    assert answers.Completion(app, loc, SHAPES, 15, 13) == ["sides", "__init__", "area", "w"]
    assert {'w', 'sides', 'area'} <= set(answers.Completion(app, loc, SHAPES, 10, 20))
    visible = answers.Completion(app, loc, SHAPES, 14, 6)
    assert {'s', 'Shape', 'build', 'make', 'len'} <= set(visible)
    assert answers.Hover(app, loc, SHAPES, 99, 0) is None
    # a file neither on disk nor open: no scan is coming, its names are unresolved
    nowhere = location.CLocalFileLocation(app.fProjectDir.fPath + '/nowhere.py')
    assert answers.Hover(app, nowhere, 'x = zzz\n', 0, 5).resolves_to == 'unresolved zzz'


def test_completion_offers_names_not_the_attributes_a_scope_assigns(app):
    """``self.w = ...`` is recorded in the method's scope as ``self.w``: not a
    name to complete there."""
    loc = location.CLocalFileLocation(app.fProjectDir.fPath + '/shapes.py')
    visible = answers.Completion(app, loc, SHAPES, 7, 8)   # (in __init__'s body)
    assert {'self', 'w', 'make'} <= set(visible)
    assert not [name for name in visible if '.' in name]


def test_workspace_symbols_cover_files_never_opened(app, monkeypatch):
    app.RunUntilIdle()
    index = answers.CSymbolIndex(app)
    index.MarkAllKnown()
    assert index.Refresh(0.0) is False  # no time: nothing indexed yet
    assert index.Refresh()
    found = index.Query('MK')
    assert [(loc.fUrl.rsplit('/', 1)[1], s.scope) for loc, s in found] == [('helper.py', 'make')]
    assert index.Query('ar')[0][1].scope == 'Shape.area'
    assert len(index.Query('', cap=3)) == 3
    # names sorted into no buckets, or into one per set of letters and length:
    # the same answers, also when the best few are found among the short names
    # (a longer name that ranks first, a name of a short band that a later band's
    # beats, one of the last band that ranks second; of names tied with the
    # last of the best, the symbol whose scope sorts first)
    helper = location.CLocalFileLocation(app.fProjectDir.fPath + '/helper.py')
    make = infoformat.DefsTable(answers.Defs(app, helper))
    crafted = location.CLocalFileLocation(app.fProjectDir.fPath + '/crafted.py')
    names = 'axb\nabxxxx\nqzw\nqwzzzzzzzzzzz\nzy\nzyc\nzyd'
    scopes = names.replace('zyc', 'B.zyc').replace('zyd', 'A.zyd')
    queries = [(q, cap) for q in ('', 'a', 'e', 'se', 'ini', '_', 'shape.', 'x', 'mk', 'ab', 'qw')
               for cap in (1, 2, 3, 200)]

    def ranked_by(index):
        index._fStored[crafted.fUrl] = {'n': names, 's': scopes, 'k': make['k'][0] * 7,
                                        'l': make['l'][:2] * 7}
        index.MarkChanged(crafted, stored=True)
        assert index.Refresh()
        return {(q, cap): [(loc, s.scope) for loc, s in index.Query(q, cap)]
                for q, cap in queries}
    ranked = ranked_by(index)
    assert [s.scope for _loc, s in index.Query('ab', 2)] == ['abxxxx', 'axb']
    assert [s.scope for _loc, s in index.Query('qw', 2)] == ['qzw', 'qwzzzzzzzzzzz']
    assert [s.scope for _loc, s in index.Query('zy', 2)] == ['zy', 'A.zyd']
    for letters, bands in (('', ()), ('abcdefghijklmnopqrstuvwxyz_.', (1, 2, 3, 4, 5, 6, 8))):
        monkeypatch.setattr(symbolindex, '_kKeySet', frozenset(letters))
        monkeypatch.setattr(symbolindex, 'kBandEnds', bands)
        again = answers.CSymbolIndex(app)
        again.MarkAllKnown()
        assert ranked_by(again) == ranked
    index.Forget(crafted)
    assert [s for loc, s in ranked['a', 200] if loc != crafted][:2] == ['Shape.area', 'make']
    # a name two files hold and one only the second does, in one bucket: the
    # second file forgotten, then the first, then the first indexed again
    copy = location.CLocalFileLocation(app.fProjectDir.fPath + '/copy.py')
    index._fStored[copy.fUrl] = {'n': 'make\nmake_', 's': 'make\nmake_',
                                 'k': make['k'] * 2, 'l': make['l'] * 2}
    index.MarkChanged(copy, stored=True)
    assert index.Refresh()

    def mk():
        return sorted(loc.fUrl for loc, _s in index.Query('mk'))
    assert mk() == sorted([copy.fUrl, copy.fUrl, helper.fUrl])
    for gone, left in ((copy, [helper.fUrl]), (helper, [])):
        index.Forget(gone)
        assert mk() == left
    index.MarkChanged(helper)
    assert index.Refresh() and mk() == [helper.fUrl]


def test_workspace_symbols_of_a_restart_come_from_the_stored_tables(app, tmp_path):
    def answers_of(index):
        assert index.Refresh()
        return {q: [(loc.fUrl, s.scope, s.kind, s.first_line, s.last_line, s.column)
                    for loc, s in index.Query(q)] for q in ('', 'a', 'mk', 'shape')}

    app.RunUntilIdle()
    index = answers.CSymbolIndex(app)
    index.MarkAllKnown()
    fresh = answers_of(index)
    shapes, helper = (app.fProjectDir.Join(name).fUrl for name in ('shapes.py', 'helper.py'))
    # where each name is: its first and last lines and the name's column
    assert fresh['a'][:3] == [(shapes, 'Shape.area', 'method', 9, 10, 8),
                              (helper, 'make', 'function', 0, 1, 4),
                              (shapes, 'Shape', 'class', 3, 10, 6)]
    app.Shutdown()
    db = str(tmp_path / 'db.sqlite')
    for reads in (0, 1, 2):
        if reads == 1:  # helper.py's scopes rewritten by a writer that left its table as it was
            with sqlite3.connect(db) as conn:
                conn.execute('UPDATE symbols SET size = size + 1 WHERE id IN (SELECT id FROM'
                             ' files WHERE CAST(url AS TEXT) LIKE ?)', ('%helper.py',))
        elif reads == 2:  # a database written before the table existed
            with sqlite3.connect(db) as conn:
                conn.execute('DROP TABLE symbols')
        again = hostapp.OpenProject(str(tmp_path / 'p'), db, [str(tmp_path / 'p')])
        try:
            index = answers.CSymbolIndex(again)
            index.MarkAllKnown()
            assert answers_of(index) == fresh
            # not one file's scopes read back, but those without a current table
            assert again.fAnaMgr.fInfoCache.fReads == reads
        finally:
            again.Shutdown()


def test_known_files_are_marked_a_piece_at_a_time_and_what_changed_meanwhile_wins(
        app, tmp_path, monkeypatch):
    """Nothing is read when the index is asked to take in every known file:
    the refreshes that follow read and mark them a piece at a time; a file
    forgotten or scanned again before its piece is indexed as it is now."""
    for i in range(4):
        (tmp_path / 'p' / f'm{i}.py').write_text(f'class Kept{i}:\n    pass\n')
    app.fCoordinator.AddParseablesToQueue(app.ProjectFiles())
    app.RunUntilIdle()
    app.Shutdown()
    (tmp_path / 'p' / 'helper.py').write_text('def remade(s):\n    return s\n')
    again = hostapp.OpenProject(str(tmp_path / 'p'), str(tmp_path / 'db.sqlite'),
                                [str(tmp_path / 'p')])
    try:
        cache = again.fAnaMgr.fInfoCache
        reads = []
        read = cache.ReadStoredDefsTables
        monkeypatch.setattr(cache, 'ReadStoredDefsTables',
                            lambda *args: reads.append(args) or read(*args))
        monkeypatch.setattr(symbolindex, 'kMarkPiece', 2)
        index = answers.CSymbolIndex(again)
        index.MarkAllKnown()
        assert not reads and not index.fDirty
        shapes, helper = (again.fProjectDir.Join(name) for name in ('shapes.py', 'helper.py'))
        index.Forget(shapes)   # (vanished, as a listing finds)
        hostapp.CreateScanCoordinator(again)
        again.fCoordinator.AddParseablesToQueue([helper])
        again.RunUntilIdle()
        index.MarkChanged(helper)   # (its scan finished)
        while not index.Refresh(time.perf_counter() + 1e-4):
            pass
        assert len(reads) == 1 and reads[0][1] == 2   # (read two files at a time)

        def found(query):
            return sorted((loc.fUrl.rsplit('/', 1)[1], s.scope) for loc, s in index.Query(query))
        assert found('Kept') == [(f'm{i}.py', f'Kept{i}') for i in range(4)]
        assert found('Shape') == [] and found('make') == [] and found('remade') == [
            ('helper.py', 'remade')]
    finally:
        again.Shutdown()


def test_absolute_imports_from_inside_a_package_tree(tmp_path):
    # A package tree below the project (a vendored or site-packages directory):
    # its modules import each other by their full dotted names.
    root = tmp_path / 'p' / 'vendor'
    (root / 'foo' / 'sub').mkdir(parents=True)
    for init in (root / 'foo', root / 'foo' / 'sub'):
        (init / '__init__.py').write_text('')
    (root / 'foo' / 'base.py').write_text('def deco(c):\n    return c\n\n\n'
                                          '@deco\n@deco\nclass BaseModel:\n    pass\n')
    text = 'from foo.base import BaseModel\n\n\nclass M(BaseModel):\n    pass\n'
    (root / 'foo' / 'sub' / 'models.py').write_text(text)
    with Scanned(tmp_path, {}, queue=False) as app:
        loc = location.CLocalFileLocation(str(root / 'foo' / 'sub' / 'models.py'))
        base = location.CLocalFileLocation(str(root / 'foo' / 'base.py'))
        # The class's line, not its first decorator's.
        assert answers.Definition(app, loc, text, 3, 9) == (base, 6, 6)


BOX = '''\
class Box:
    def __init__(self):
        self.items = []
        self.other = Other()

    def go(self):
        return self.other.ping(self.items.copy())


class Other:
    def ping(self, arg):
        return arg
'''


def test_members_through_the_instance_attributes(tmp_path):
    with Scanned(tmp_path, {'box.py': BOX}, queue=False) as app:
        loc = location.CLocalFileLocation(str(tmp_path / 'p' / 'box.py'))
        # Nothing scanned in the background: the methods are scanned now.
        assert answers.Completion(app, loc, BOX, 6, 26) == ['ping']
        assert {'append', 'copy'} <= set(answers.Completion(app, loc, BOX, 6, 42))
        hover = answers.Hover(app, loc, BOX, 6, 28)
        assert (hover.name, hover.resolves_to) == ('self.other.ping',
                                                   f'method {loc.fUrl}#Other.ping')


def test_a_name_assigned_from_itself_many_times_is_derived_at_once(tmp_path, monkeypatch):
    # Each assignment is an equivalent that refers to the name again: walked
    # path by path, 100 of them are a million descriptions three levels down.
    body = ''.join(f'    s = s.step(n={i})\n' for i in range(100))
    chain = ('class Thing:\n    def step(self, n):\n        return self\n\n\nDEFAULT = Thing()\n\n\n'
             f'def run(s):\n    s = DEFAULT\n{body}    return s\n')
    calls = []
    describe = inferencer.CInferencer.DescribeEquiv

    def counted(self, *args):
        calls.append(None)
        if len(calls) > 100_000:
            raise RuntimeError('runaway description')
        return describe(self, *args)
    monkeypatch.setattr(inferencer.CInferencer, 'DescribeEquiv', counted)
    with Scanned(tmp_path, {'chain.py': chain}) as app:
        loc = location.CLocalFileLocation(str(tmp_path / 'p' / 'chain.py'))
        assert 'instance' in app.fAnaMgr.fInfoCache.GetDerivedInfo(loc, 'run')['s']
        assert len(calls) < 10_000


GEOMETRY = '''\
"""Shapes on a grid.

Not this paragraph."""
import json, keyword
from textwrap import dedent


class Polygon:
    """A closed shape.

    Its sides are straight."""
    sides = 3

    def area(self) -> float:  # a comment
        return 0.0

GRID = 8  # (a class right after a statement still has its bases read)
class Square(Polygon):
    def __init__(self):
        self._hidden = 1

    @property
    def cells(self) -> int:
        """How many cells it covers."""
        return 4

    async def fetch(self,
                    url: str) -> bytes:
        return self.cells


def clamp(value: int,
          low: int = 0,   # (inclusive)
          high: int = 10) -> int:
    """Clamp a value.

    Not this paragraph."""
    sq = Square()
    return json, dedent, sq


def twice(a):
    pass


def twice(b):
    return twice
'''
CLAMP = ('def clamp(value: int,\n          low: int = 0,   # (inclusive)\n'
         '          high: int = 10) -> int')


@pytest.fixture
def geometry(tmp_path):
    with Scanned(tmp_path, {'pkg/geometry.py': GEOMETRY}, path=[analysismgr.StdlibDir()]) as app:
        yield app, location.CLocalFileLocation(str(tmp_path / 'p' / 'pkg' / 'geometry.py'))


def At(text, line, word):
    return line, text.splitlines()[line].index(word) + 1


def test_hover_shows_the_header_docstring_and_place_as_written(geometry):
    app, loc = geometry
    lines = GEOMETRY.splitlines()

    def hover(line, word):
        found = answers.Hover(app, loc, GEOMETRY, *At(GEOMETRY, line, word), deadline=None)
        return found.signature, found.doc, found.where

    dedent_line = next(n for n, text in enumerate(inspect.getsource(textwrap).splitlines())
                       if text.startswith('def dedent('))
    assert hover(lines.index('def clamp(value: int,'), 'clamp') == (
        CLAMP, 'Clamp a value.',
        f'pkg/geometry.py, line {lines.index("def clamp(value: int,") + 1}')
    square = lines.index('class Square(Polygon):')
    assert hover(square, 'Polygon') == ('class Polygon', 'A closed shape.',
                                        'pkg/geometry.py, line 8')
    assert hover(square, 'Square') == ('class Square(Polygon)', '', 'pkg/geometry.py, line 18')
    use = lines.index('        return self.cells')
    assert hover(use, 'cells') == ('(property) cells: int', 'How many cells it covers.',
                                   'pkg/geometry.py, line 23')
    fetch = lines.index('    async def fetch(self,')
    assert hover(fetch, 'fetch') == ('async def fetch(self,\n                url: str) -> bytes',
                                     '', f'pkg/geometry.py, line {fetch + 1}')
    assert hover(13, 'area') == ('def area(self) -> float', '', 'pkg/geometry.py, line 14')
    last = lines.index('    return json, dedent, sq')
    assert hover(last, 'json') == (
        '(module) json', inspect.getdoc(json).split('\n\n')[0], 'json (standard library)')
    # a module whose top has no colon at all (no def, no class) still shows its docstring
    assert hover(lines.index('import json, keyword'), 'keyword') == (
        '(module) keyword', inspect.getdoc(keyword).split('\n\n')[0],
        'keyword (standard library)')
    assert hover(last, 'dedent') == ('def dedent(text)', inspect.getdoc(textwrap.dedent)
                                     .split('\n\n')[0],
                                     f'textwrap (standard library), line {dedent_line + 1}')
    assert hover(last, 'sq')[0] == hover(last - 1, 'sq')[0] == '(variable) sq: Square'
    assert hover(lines.index('def clamp(value: int,'), 'value')[0] == '(parameter) value: int'
    # a name defined twice: the first of what it resolves to, as its definition
    assert hover(len(lines) - 1, 'twice')[::2] == (
        'def twice(a)', f'pkg/geometry.py, line {lines.index("def twice(a):") + 1}')


HEADERS = '''\
def f(a):  # note:
    """Doc of f."""

def g(x):
    # comment

    'One line of g.'
    return x

def h():
    """Starts h.

    more."""  # trailing
    pass

def k():
    """Not a docstring""" + x

class C(Base):
    r"""Raw \\d doc."""

def m(a={1:
        2}):
    """Doc of m."""

def n():
    return 1

@property
def q(self):
    "Q."

def r(): """On the header's line."""
'''


@pytest.mark.parametrize('name, text, doc', [
    ('f', 'def f(a)', 'Doc of f.'),
    ('g', 'def g(x)', 'One line of g.'),
    ('h', 'def h()', 'Starts h.'),
    ('k', 'def k()', ''),
    ('C', 'class C(Base)', 'Raw \\d doc.'),
    ('m', 'def m(a={1:\n        2})', 'Doc of m.'),
    ('n', 'def n()', ''),
    ('q', 'def q(self)', 'Q.'),
    ('r', 'def r()', "On the header's line."),
])
def test_a_header_and_its_docstring_are_read_as_written(name, text, doc):
    lines = HEADERS.splitlines()
    at = next(i for i, ln in enumerate(lines) if f' {name}(' in ln)
    first = at - 1 if lines[at - 1].startswith('@') else at
    last = next((i - 1 for i in range(at + 1, len(lines)) if lines[i].startswith(
        ('def ', 'class ', '@'))), len(lines) - 1)
    header = signatures.ReadHeader(lines, first, last, name)
    assert (header.text, header.doc, header.is_property) == (text, doc, name == 'q')


def test_hover_and_completion_follow_an_edit_of_the_file_read(geometry):
    app, loc = geometry
    lines = GEOMETRY.splitlines()
    at = At(GEOMETRY, lines.index('def clamp(value: int,'), 'clamp')
    last = lines.index('    return json, dedent, sq')

    def shown(text):
        hover = answers.Hover(app, loc, text, *at, deadline=None)
        items = {i.name: i for i in answers.CompletionItems(app, loc, text, last, 4)}
        return hover.signature, hover.doc, items['clamp'].detail
    assert shown(GEOMETRY) == (CLAMP, 'Clamp a value.', CLAMP)
    # the same lines, another header and docstring: read again, not remembered
    edited = GEOMETRY.replace('Clamp a value.', 'Clamp a number.').replace('= 10)', '= 99)')
    path = loc.fUrl.removeprefix('file://')
    with open(path, 'w') as f:
        f.write(edited)
    later = time.time() + 5
    os.utime(path, (later, later))
    now = CLAMP.replace('= 10)', '= 99)')
    assert shown(edited) == (now, 'Clamp a number.', now)


def test_an_outline_comes_from_the_scopes_of_a_file_scanned_as_it_is(geometry, monkeypatch):
    app, loc = geometry

    def outline():
        def tree(syms):
            return [(s.name, s.kind, s.scope, s.first_line, s.last_line, s.column,
                     s.definition_line, tree(s.children)) for s in syms]
        return tree(answers.DocumentSymbols(app, loc))

    def unparsed(*_args):
        raise AssertionError('parsed')
    with monkeypatch.context() as m:
        m.setattr(outlinemod, 'Parsed', unparsed)
        stored = outline()
    with monkeypatch.context() as m:
        m.setattr(outlinemod, 'Current', lambda *_args: False)
        assert stored == outline()
    assert ('twice', 'function', 'twice#2') in [s[:3] for s in stored]
    assert any(s[-1] for s in stored)   # (methods nested in their classes)
    # changed on disk, not scanned again: from the parse of the new text
    path = loc.fUrl.removeprefix('file://')
    with open(path, 'a') as f:
        f.write('\n\nclass Added:\n    pass\n')
    later = time.time() + 5
    os.utime(path, (later, later))
    assert outline()[-1][:4] == ('Added', 'class', 'Added', len(GEOMETRY.splitlines()) + 2)


def test_completion_kinds_signatures_and_order(geometry):
    app, loc = geometry
    lines = GEOMETRY.splitlines()
    use = lines.index('        return self.cells')
    at = (use, lines[use].index('cells'))
    items = answers.CompletionItems(app, loc, GEOMETRY, *at)
    assert [(i.name, i.kind, i.detail) for i in sorted(items, key=lambda i: i.sort_key)] == [
        ('cells', 'property', '(property) cells: int'),
        ('fetch', 'method', 'async def fetch(self, url: str) -> bytes'),
        ('area', 'method', 'def area(self) -> float'),      # Polygon's
        ('sides', 'variable', '(variable) sides: int'),
        ('_hidden', 'variable', ''),
        ('__init__', 'method', 'def __init__(self)')]
    # Names visible in a function: its own, the module's, builtins and keywords.
    last = lines.index('    return json, dedent, sq')
    items = {i.name: i for i in answers.CompletionItems(app, loc, GEOMETRY, last, 4)}
    assert [(items[n].kind, items[n].detail) for n in ('clamp', 'Square', 'json', 'sq')] == [
        ('function', CLAMP),   # (a comment: as written)
        ('class', 'class Square(Polygon)'), ('module', '(module) json'),
        ('variable', '(variable) sq: Square')]
    assert items['return'].kind == 'keyword' and items['len'].kind == 'function'
    assert sorted(['return', 'len', 'clamp', 'sq', 'value'],
                  key=lambda n: items[n].sort_key) == ['sq', 'value', 'clamp', 'len', 'return']
    # Documentation on resolve (and a builtin's signature, not read for the list).
    assert answers.ItemDoc(app, items['Polygon'].url, items['Polygon'].scope) == (
        'class Polygon', 'A closed shape.')
    assert answers.ItemDoc(app, loc.fUrl, 'twice#2') == ('def twice(b)', '')
    assert answers.ItemDoc(app, loc.fUrl, 'nowhere') == ('', '')
    assert answers.ItemDoc(app, items['json'].url, items['json'].scope)[1] == \
        inspect.getdoc(json).split('\n\n')[0]
    assert items['len'].detail == '' and answers.ItemDoc(
        app, items['len'].url, items['len'].scope)[0].startswith('def len(')


def test_a_scope_is_current_while_its_file_and_what_it_used_are_as_scanned(app, tmp_path):
    """The immediate scan an answer starts with is left out only then."""
    root = app.fProjectDir.fPath
    shapes = location.CLocalFileLocation(root + '/shapes.py')
    helper = location.CLocalFileLocation(root + '/helper.py')
    assert not answers.Current(app, shapes, '')   # not scanned yet
    app.RunUntilIdle()
    assert answers.Current(app, shapes, '') and answers.Current(app, shapes, 'Shape.area')
    assert not answers.Current(app, shapes, 'Shape.nowhere')   # a scope the cache lacks
    # The imported file changes on disk: it is not current, and once its scope is
    # scanned again the file that used it is not either, until it is rescanned.
    (tmp_path / 'p' / 'helper.py').write_text('def make(s, t=1):\n    return s\n')
    assert not answers.Current(app, helper, '')
    app.fCoordinator.TryToScanNow(helper, '', None, time.time() + 5)
    assert not answers.Current(app, shapes, '')
    app.fSingletons.fSavableMgr.ReportExternalChanges([helper])
    app.fCoordinator.AddParseablesToQueue([helper])
    app.RunUntilIdle()
    assert answers.Current(app, shapes, '') and answers.Current(app, helper, '')
    # An open document with edits not saved is never current; unchanged, it is.
    doc = app.fSingletons.fGuiMgr.OpenDocument(shapes, visible=True, activate=True)
    assert answers.Current(app, shapes, '')
    doc.fCache.SetText(SHAPES + 'x = 1\n')
    assert not answers.Current(app, shapes, '')
    # A new file, open and never saved: scanned now, no scan is ever recorded done.
    new = location.CLocalFileLocation(root + '/new.py')
    app.fSingletons.fGuiMgr.OpenDocument(new, visible=True, activate=True).fCache.SetText('n = 1\n')
    app.fCoordinator.TryToScanNow(new, '', None, time.time() + 5)
    assert not answers.Current(app, new, '')


TOKENS_BASE = '''\
class Base:
    limit = 3

    def grow(self):
        self.size = 1

    @property
    def big(self):
        return self.size > self.limit
'''
TOKENS_USER = '''\
import base as b
from base import Base
\x0c
class Box(Base):
    def fill(self, items: list) -> int:
        """Fill é."""
        n = len(items); é = self.grow(); self.big
        return b.Base, self.size, self.limit, undefined, n, é, tag

    tag = 1
'''


def test_semantic_tokens_tell_each_name_by_what_the_scans_stored(tmp_path):
    from pysource_lsp.answers import semantictokens

    with Scanned(tmp_path, {'base.py': TOKENS_BASE, 'user.py': TOKENS_USER}) as app:
        loc = location.CLocalFileLocation(str(tmp_path / 'p' / 'user.py'))
        lines = TOKENS_USER.split('\n')   # (the form feed does not end a line)
        found = [(t.line, lines[t.line][t.column:t.column + t.length], semantictokens.kKinds[t.kind],
                  [m for i, m in enumerate(semantictokens.kModifiers) if t.modifiers & (1 << i)])
                 for t in semantictokens.Tokens(app, loc)]
        assert found == [
            (0, 'base', 'namespace', []), (0, 'b', 'namespace', []),
            (1, 'base', 'namespace', []), (1, 'Base', 'class', []),
            (3, 'Box', 'class', ['declaration']), (3, 'Base', 'class', []),
            (4, 'fill', 'method', ['declaration']), (4, 'self', 'parameter', ['declaration']),
            (4, 'items', 'parameter', ['declaration']), (4, 'list', 'class', ['defaultLibrary']),
            (4, 'int', 'class', ['defaultLibrary']),
            (6, 'n', 'variable', []), (6, 'len', 'function', ['defaultLibrary']),
            (6, 'items', 'parameter', []), (6, 'é', 'variable', []), (6, 'self', 'parameter', []),
            (6, 'grow', 'method', []), (6, 'self', 'parameter', []), (6, 'big', 'property', []),
            (7, 'b', 'namespace', []), (7, 'Base', 'class', []), (7, 'self', 'parameter', []),
            (7, 'size', 'property', []), (7, 'self', 'parameter', []),
            (7, 'limit', 'property', []), (7, 'n', 'variable', []), (7, 'é', 'variable', []),
            (9, 'tag', 'variable', [])]   # (a class's names are not a method's)
        # the definitions' own names, in the file that has them
        base = location.CLocalFileLocation(str(tmp_path / 'p' / 'base.py'))
        kinds = {(t.line, semantictokens.kKinds[t.kind]) for t in semantictokens.Tokens(app, base)
                 if t.modifiers & 1 and t.kind != 5}
        assert kinds == {(0, 'class'), (3, 'method'), (7, 'property')}


HINTS_LIB = '''\
class Point:
    def __init__(self, x, y=0):
        self.x = x

    def moved(self, dx, *rest) -> 'Point':
        return Point(self.x + dx)

    @staticmethod
    def origin(scale) -> 'Point':
        return Point(0)


def make(x: int) -> Point:
    return Point(x)
'''
HINTS_USER = '''\
import lib
from lib import Point, make


def use(x, dx):
    p = make(dx); q = Point(1, y=2); é = p.moved(3, 4, 5)
    r = lib.make(x)
    s = Point.origin(2)
    n = [p]
    return p.moved(*n), make(x), lib.Point(é, r)
'''


def test_inlay_hints_show_stored_types_and_the_parameters_of_arguments(tmp_path):
    from pysource_lsp.answers import inlayhints

    with Scanned(tmp_path, {'lib.py': HINTS_LIB, 'user.py': HINTS_USER}) as app:
        loc = location.CLocalFileLocation(str(tmp_path / 'p' / 'user.py'))
        lines = HINTS_USER.split('\n')

        def shown(first, last):
            return [lines[h.line][:h.column] + f'<{h.label}>' + lines[h.line][h.column:].split(
                ';')[0].split(',')[0] for h in inlayhints.Hints(app, loc, first, last)]
        assert shown(0, 20) == [
            '    p<: Point> = make(dx)',
            '    p = make(<x=>dx)',
            '    p = make(dx); q = Point(<x=>1',
            '    p = make(dx); q = Point(1, y=2); é<: Point> = p.moved(3',
            '    p = make(dx); q = Point(1, y=2); é = p.moved(<dx=>3',
            '    r<: Point> = lib.make(x)',
            '    s<: Point> = Point.origin(2)',
            '    s = Point.origin(<scale=>2)',
            '    return p.moved(*n), make(x), lib.Point(<x=>é',
            '    return p.moved(*n), make(x), lib.Point(é, <y=>r)']
        assert shown(6, 7) == shown(0, 20)[5:8]   # (only the lines asked for)


def test_formatting_changes_only_the_lines_the_formatter_changes(tmp_path):
    from pysource_lsp.answers import formatting

    if formatting.Formatter() is None:
        pytest.skip('ruff is not installed')
    text = 'import os\r\ndef f( a ):\r\n    return a\r\n\r\n\r\n\r\nx=[1,\r\n2]\r\ny = 1'
    path = str(tmp_path / 'm.py')
    formatted = formatting.Format(text, path)
    assert formatted == ('import os\r\n\r\n\r\ndef f(a):\r\n    return a\r\n\r\n\r\n'
                         'x = [1, 2]\r\ny = 1\r\n')
    edits = formatting.Edits(text, formatted)
    lines = formatting.Lines(text)
    applied = ''.join(lines[:edits[0].first])
    for edit, after in zip(edits, [*edits[1:], None]):
        applied += edit.text + ''.join(lines[edit.end:after.first if after else len(lines)])
    assert applied == formatted
    assert [(e.first, e.end) for e in edits] == [(1, 2), (5, 9)]   # (the rest left alone)
    # the project's own settings
    (tmp_path / 'ruff.toml').write_text('[format]\nquote-style = "single"\n')
    assert formatting.Format('s = "a"\n', path) == "s = 'a'\n"
    with pytest.raises(answers.CRefusal, match='^cannot format: .*'):
        formatting.Format('def (:\n', path)


COMPILED_USER = '''\
import math
import sys
from _io import StringIO
import localmod

r = math.sqrt(2.0)
v = sys.version_info
buf = StringIO()
buf.getvalue()
localmod.time
math.
'''


def test_compiled_modules_are_known_from_their_stubs_and_a_project_module_wins(tmp_path):
    files = {'use.py': COMPILED_USER, 'localmod.py': 'import time\n',
             'time.py': 'def sleep(s):\n    pass\n'}
    with Scanned(tmp_path, files) as app:
        loc = location.CLocalFileLocation(app.fProjectDir.fPath + '/use.py')
        stubs = analysismgr.kStubDir
        text = COMPILED_USER
        found = answers.Definition(app, loc, text, *At(text, 5, 'sqrt'))
        assert found is not None and found[0].fPath == os.path.join(stubs, 'math.pyi')
        hover = answers.Hover(app, loc, text, *At(text, 5, 'sqrt'))
        assert hover.signature.startswith('def sqrt(x, /)') and 'square root' in hover.doc
        assert hover.where.startswith('math (standard library), line ')
        assert answers.Hover(app, loc, text, *At(text, 6, 'version_info')).signature == \
            '(variable) sys.version_info: object'
        # a class of a compiled module, its methods through an instance
        found = answers.Definition(app, loc, text, *At(text, 8, 'getvalue'))
        assert found is not None and found[0].fPath == os.path.join(stubs, '_io.pyi')
        items = {i.name: i for i in answers.CompletionItems(app, loc, text, 10, 5)}
        assert items['sqrt'].kind == 'function' and items['sqrt'].detail.startswith('def sqrt(')
        assert items['pi'].kind == 'variable' and items['pi'].detail == '(variable) pi: float'
        # a variable's type from its scope's derived scan
        buf = [i for i in answers.CompletionItems(app, loc, text, 8, 2) if i.name == 'buf']
        assert [i.detail for i in buf] == ['(variable) buf: StringIO']
        # the project's own time.py, not the stub, for a module of the project
        found = answers.Definition(app, loc, text, *At(text, 9, 'time'))
        assert found is not None and found[0].fPath == app.fProjectDir.fPath + '/time.py'


IMPORTING = '''\
import to
import pkg.
import top, pk
from pkg import he
from pkg.mod_a import (
    VALUE,
    LIM
from . import mod
from .pkg import mod_
import pkg as p
from pkg import helper as h
x = module_
'''


def test_import_statements_complete_modules_and_the_names_they_import(tmp_path):
    files = {'use.py': IMPORTING, 'top.py': 'import sys\n', 'module_x.py': '',
             'pkg/__init__.py': 'import sys\n\n\ndef helper():\n    pass\n',
             'pkg/mod_a.py': 'VALUE = 1\nLIMIT = 2\n_HIDDEN = 3\n', 'pkg/mod_b.py': '',
             'pkg/sub/__init__.py': '', 'pkg/notes/readme.txt': ''}
    with Scanned(tmp_path, files) as app:
        loc = location.CLocalFileLocation(app.fProjectDir.fPath + '/use.py')
        lines = IMPORTING.splitlines()

        def names(line, col=None):
            col = len(lines[line]) if col is None else col
            return sorted((i.name, i.kind) for i in answers.CompletionItems(
                app, loc, IMPORTING, line, col))
        assert names(0) == [('top', 'module')]
        assert names(1) == [('mod_a', 'module'), ('mod_b', 'module'), ('sub', 'module')]
        assert names(2) == [('pkg', 'module')]
        assert names(3) == [('helper', 'function')]
        assert names(6) == [('LIMIT', 'variable')]     # inside the brackets
        assert names(7) == [('module_x', 'module')]    # relative to the file
        assert [n for n, _k in names(7, len('from . import '))] == [
            'module_x', 'pkg', 'top', 'use']            # no directory that is no package
        assert names(8) == [('mod_a', 'module'), ('mod_b', 'module')]
        assert names(9) == [] and names(10) == []      # an alias is new
        assert names(11) == []      # not an import: the names bound here
        # the compiled modules' stubs are modules too, with their place
        item = next(i for i in answers.CompletionItems(app, loc, 'import mat', 0, 10)
                    if i.name == 'math')
        assert item.kind == 'module' and item.url.endswith('/stubs/math.pyi')
