"""What a file's primary scan walks for its secondary scan: the secondary
scan stores from it exactly what it stores from a parse of its own (reference
rows and problem rows alike), takes it only for the text it was walked in, and
then parses nothing."""
import collections

import hostapp
import pytest
from pysource_devkit import dbcompare

from pysource import refscan, scopebuild, tolerantparse

SHAPES = '''\
import os.path
from collections import OrderedDict as OD


class Base:
    def area(self):
        return self.side() * 2

    def side(self):
        return os.path.join('a', 'b')


class Square(Base, OD):
    def more(self):
        return self.area() + len(OD())


class Plain:
    pass


def build(n):
    s = Square()
    s.more()
    return Base().side(), Plain, n
'''

BROKEN = 'class Half(\n    def x(self):\n        return Half\n'

# Problems of every kind: an import not found (unguarded, and one guarded), reads
# of undefined names in a module, a method, a lambda and a comprehension, names
# a star import binds, a name assigned on the builtins module.
PROBLEMS = '''\
import builtins
import not_a_module_here
from shapes import *
try:
    import nor_this_one
except ImportError:
    pass

builtins.everywhere = 1


class User(Square):
    def go(self):
        return undefined_in_method + Plain.x + everywhere


f = lambda: undefined_in_lambda
squares = [undefined_in_listcomp for _ in range(3)]
print(undefined_at_module, build, OD)
'''
# a file that may bind names unseen: its reads are not checked
DYNAMIC = 'globals()["made"] = 1\nprint(made, undefined_here)\n'
# a star import of a module that is not found: its reads are not checked either
UNKNOWN_STAR = 'from nowhere_to_be_found import *\nprint(anything)\n'
# a method inherited from another file's class
USER = ('from shapes import Square, build\n\n\nclass Cube(Square):\n'
        '    def volume(self):\n        return self.area() * self.side()\n\n\nbuild(Cube())\n')


def ProblemProject(tmp_path):
    (tmp_path / 'p').mkdir()
    (tmp_path / 'p' / 'shapes.py').write_text(SHAPES)
    (tmp_path / 'p' / 'problems.py').write_text(PROBLEMS)
    (tmp_path / 'p' / 'dynamic.py').write_text(DYNAMIC)
    (tmp_path / 'p' / 'star.py').write_text(UNKNOWN_STAR)
    (tmp_path / 'p' / 'broken.py').write_text(BROKEN)
    (tmp_path / 'p' / 'user.py').write_text(USER)


def Scan(tmp_path, name, keep, keep_for=None):
    """(database path, scopes whose uses the secondary scans took as kept, the
    number of times each file was parsed).  ``keep_for(loc, text)``: the text
    the primary scan's walk is kept for, in place of the one it read."""
    app = hostapp.OpenProject(str(tmp_path / 'p'), str(tmp_path / name), [str(tmp_path / 'p')])
    cache = app.fAnaMgr.fInfoCache
    cache.fKeepWalkedUses = keep
    taken = []
    take = cache.TakeWalkedUses
    keep_walk = cache.KeepWalkedUses

    def Take(loc, text):
        walked = take(loc, text)
        taken.append((loc.fUrl.rsplit('/', 1)[-1], walked is not None))
        return walked
    cache.TakeWalkedUses = Take
    if keep_for is not None:
        cache.KeepWalkedUses = lambda loc, text, packed: keep_walk(loc, keep_for(loc, text),
                                                                   packed)
    # (one parse held, as in a project of more files than the parses held: the
    # secondary scans do not find the primary scans' parses)
    max_trees, tolerantparse.kMaxParseTrees = tolerantparse.kMaxParseTrees, 1
    parses = collections.Counter()
    piece_parse = tolerantparse.CPieceParse.__init__

    def Counted(self, text, *args, **kwargs):
        if ByText(tmp_path, text) != '?':   # (the builtins' stub is not the project's)
            parses[ByText(tmp_path, text)] += 1
        piece_parse(self, text, *args, **kwargs)
    tolerantparse.CPieceParse.__init__ = Counted
    try:
        hostapp.CreateScanCoordinator(app)
        app.fCoordinator.AddParseablesToQueue(app.ProjectFiles())
        app.RunUntilIdle()
        cache.WriteToDatabase()
        # (kept for a secondary scan done again, as long as the text is the same)
        assert len(cache.fWalkedUses) == len({name for name, took in taken if took})
    finally:
        tolerantparse.CPieceParse.__init__ = piece_parse
        tolerantparse.kMaxParseTrees = max_trees
        app.Shutdown()
    return str(tmp_path / name), sorted(taken), parses


def ByText(tmp_path, text):
    """The name of the project file whose text is ``text`` ('?' for another)."""
    for path in (tmp_path / 'p').iterdir():
        if path.read_text() == text:
            return path.name
    return '?'


def ProblemRows(db):
    """file name -> sorted (target, scope, line, column) of its problem rows."""
    return {url.rsplit('/', 1)[-1]: sorted(tuple(row[:4]) for row in entry['refs']
                                           if row[0].startswith(refscan.kProblem))
            for url, entry in dbcompare.Dump(db).items()}


def test_the_secondary_scan_parses_no_file_walked_and_stores_the_same_rows(tmp_path):
    ProblemProject(tmp_path)
    kept, taken, parses = Scan(tmp_path, 'kept.sqlite', True)
    parsed, not_taken, parses_without = Scan(tmp_path, 'parsed.sqlite', False)
    files = ['broken.py', 'dynamic.py', 'problems.py', 'shapes.py', 'star.py', 'user.py']
    assert taken == [(name, True) for name in files] and not any(t for _f, t in not_taken)
    # each file parsed once (by its primary scan); without the walk, most twice
    assert parses == {name: 1 for name in files}
    assert sum(parses_without.values()) >= 2 * len(files) - 1
    assert dbcompare.Compare(kept, parsed) == []
    problems = ProblemRows(kept)
    # (the comparison covers problem rows of every kind)
    assert problems['problems.py'] == [
        ('?builtins everywhere', '', 0, 0),
        ('?module not_a_module_here', '', 1, 7),
        ('?name undefined_at_module', '', 18, 6),
        ('?name undefined_in_lambda', '', 16, 12),
        ('?name undefined_in_listcomp', '', 17, 11),
        ('?name undefined_in_method', 'User.go', 13, 15)]
    assert problems['dynamic.py'] == [] and problems['broken.py'] == []
    assert problems['star.py'] == [('?module nowhere_to_be_found', '', 0, 5)]
    # (and the reference rows: a base named in its own file, a method through self
    # and one inherited from another file's class)
    refs = {url.rsplit('/', 1)[-1]: entry['refs'] for url, entry in dbcompare.Dump(kept).items()}
    shapes = {(row[1], row[2], row[3], row[5]) for row in refs['shapes.py']}
    assert ('', 12, 13, refscan.kBase) in shapes
    assert ('Square.more', 14, 20, refscan.kCall) in shapes
    assert ('Base.area', 6, 20, refscan.kCall) in shapes   # self.side(): a method
    assert any(row[0].endswith('shapes.py#Base.area') for row in refs['user.py'])


@pytest.mark.parametrize('stale', ['problems.py', 'shapes.py'])
def test_a_walk_kept_for_another_text_is_not_taken_and_the_file_is_parsed_again(
        tmp_path, stale):
    ProblemProject(tmp_path)
    kept, taken, parses = Scan(
        tmp_path, 'kept.sqlite', True,
        keep_for=lambda loc, text: text + '\n# older\n' if loc.fUrl.endswith(stale) else text)
    parsed, _taken, _parses = Scan(tmp_path, 'parsed.sqlite', False)
    assert [name for name, took in taken if not took] == [stale]
    assert parses[stale] == 2 and sum(parses.values()) == 7
    assert dbcompare.Compare(kept, parsed) == []


def test_a_walk_packs_and_unpacks_to_itself():
    text = PROBLEMS + 'def f(a=ñ):\n    return "ü", lambda: ñ\n'
    parsed = tolerantparse.CParsedSource(text, 0.0, *tolerantparse.ParseTolerant(text))
    names, facts = refscan.FileNames(parsed, False)
    lines = text.split('\n')
    walked = {rec.fName: refscan.WalkScope(rec, lines, names)
              for rec in scopebuild.CollectScopes(parsed.tree)}
    assert sorted(walked) == ['', 'User', 'User.go', 'f']
    # (the names a star import could define are left to the secondary scan)
    assert walked[''][4] == [('Square', 11, 11), ('undefined_in_lambda', 16, 12),
                             ('undefined_in_listcomp', 17, 11), ('undefined_at_module', 18, 6),
                             ('build', 18, 27), ('OD', 18, 34), ('ñ', 19, 8)]
    assert walked['User.go'][4] == [('undefined_in_method', 13, 15), ('Plain', 13, 37)]
    assert walked['f'][4] == [('ñ', 20, 24)]   # (code points, not bytes)
    # (the guarded import left out)
    assert walked[''][3] == [('builtins', 0, 7, 15), ('not_a_module_here', 1, 7, 24),
                             ('shapes', 2, 5, 11)]
    assert facts == (True, ['shapes'], ['everywhere'])
    assert refscan.UnpackWalked(refscan.PackWalked((walked, facts))) == (walked, facts)


def test_kept_uses_are_given_back_only_for_their_text():
    kept = tolerantparse.CDrawnFromParse(max_bytes=10, spill_bytes=0)
    kept.Keep('a', 'text of a', b'1234')
    kept.Keep('b', 'text of b', b'5678')
    assert kept.Take('a', 'text of a') == b'1234'
    assert kept.Take('a', 'text of a') == b'1234'        # again, for a scan done again
    assert kept.Take('b', 'text of b, edited') is None   # another text: dropped
    assert kept.Take('b', 'text of b') is None
    # over the limit, the oldest go first (a take makes one the newest); what
    # alone is over it is not kept
    kept.Keep('c', 'c', b'123')
    kept.Take('a', 'text of a')
    kept.Keep('d', 'd', b'12345')
    assert (len(kept), kept.Take('c', 'c'), kept.Take('a', 'text of a')) == (2, None, b'1234')
    kept.Keep('e', 'e', b'12345678901')
    assert (len(kept), kept.Take('d', 'd')) == (2, b'12345')
    kept.Keep('f', 'f', b'123456')
    kept.Keep('f', 'f', b'1234')   # kept again: replaces, and counts once
    kept.Keep('g', 'g', b'123456')
    assert kept.Take('f', 'f') == b'1234' and len(kept) == 2
    # a worker's: kept for the digest of the text it read, given back with it
    kept.KeepForDigest('h', tolerantparse.TextDigest('text of h'), b'12')
    assert kept.Take('h', 'text of h') == b'12'
    assert kept.TakeWithDigest('h') == (tolerantparse.TextDigest('text of h'), b'12')
    assert kept.Take('h', 'text of h') is None
    kept.Release('g')
    kept.Release('f')
    assert len(kept) == 0


def test_uses_past_the_memory_bound_wait_in_a_file_as_long_as_it_has_room():
    """What memory has no room for goes to a temporary file and comes back
    from it for its own text only, as often as asked, until released; past
    the file's bound the oldest are dropped; emptied, the file is used again
    from its start."""
    kept = tolerantparse.CDrawnFromParse(max_bytes=10, spill_bytes=12)
    try:
        kept.Keep('a', 'text of a', b'aaaa')
        kept.Keep('b', 'text of b', b'bbbb')
        kept.Keep('c', 'text of c', b'cccccc')    # a goes out to the file
        kept.Keep('d', 'text of d', b'dddd')      # and b
        assert len(kept) == 4 and kept._fSpillEnd == 8
        assert kept.Take('a', 'text of a') == b'aaaa'
        assert kept.Take('a', 'text of a') == b'aaaa'           # again
        assert kept.Take('b', 'text of b, edited') is None      # another text: dropped
        assert kept.Take('b', 'text of b') is None
        assert kept.TakeWithDigest('a') == (tolerantparse.TextDigest('text of a'), b'aaaa')
        assert kept.Take('a', 'text of a') is None              # taken
        assert kept._fSpillEnd == 0               # (emptied: used again from its start)
        kept.Keep('e', 'text of e', b'eeeeee')    # c out, at 0
        kept.Keep('h', 'text of h', b'hhhhhhhh')  # d out, at 6; e: 10 + 6 > 12, dropped
        assert kept.Take('c', 'text of c') == b'cccccc'
        assert kept.Take('d', 'text of d') == b'dddd'
        assert kept.Take('e', 'text of e') is None and len(kept) == 3
        for loc in 'cdh':
            kept.Release(loc)
        assert len(kept) == 0 and kept._fSpillEnd == 0
        kept.Keep('f', 'f', b'ffffffff')
        kept.Keep('g', 'g', b'gggggggg')          # f out, at the file's start
        assert kept._fSpilled['f'][1] == 0 and kept.Take('f', 'f') == b'ffffffff'
        kept.Clear()
        assert len(kept) == 0 and kept.Take('g', 'g') is None
    finally:
        kept.Close()
