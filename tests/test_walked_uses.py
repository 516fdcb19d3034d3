"""The uses a file's primary scan walks for its secondary scan: the secondary
scan stores from them exactly what it stores from a parse of its own, and
takes them only for the text they were walked in."""
import hostapp
from pysource_devkit import dbcompare

from pysource import refscan, tolerantparse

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


def Scan(tmp_path, name, keep):
    """(database path, scopes whose uses the secondary scans took as kept)."""
    app = hostapp.OpenProject(str(tmp_path / 'p'), str(tmp_path / name), [str(tmp_path / 'p')])
    cache = app.fAnaMgr.fInfoCache
    cache.fKeepWalkedUses = keep
    taken = []
    take = cache.TakeWalkedUses

    def Take(loc, text):
        walked = take(loc, text)
        taken.append((loc.fUrl.rsplit('/', 1)[-1], walked is not None))
        return walked
    cache.TakeWalkedUses = Take
    try:
        hostapp.CreateScanCoordinator(app)
        app.fCoordinator.AddParseablesToQueue(app.ProjectFiles())
        app.RunUntilIdle()
        cache.WriteToDatabase()
        assert len(cache.fWalkedUses) == 0   # each taken, none left behind
    finally:
        app.Shutdown()
    return str(tmp_path / name), sorted(taken)


def test_the_secondary_scan_stores_the_same_from_the_kept_uses_as_from_a_parse(tmp_path):
    (tmp_path / 'p').mkdir()
    (tmp_path / 'p' / 'shapes.py').write_text(SHAPES)
    (tmp_path / 'p' / 'user.py').write_text(
        'from shapes import Square, build\n\n\nclass Cube(Square):\n'
        '    def volume(self):\n        return self.area() * self.side()\n\n\nbuild(Cube())\n')
    (tmp_path / 'p' / 'broken.py').write_text(BROKEN)
    kept, taken = Scan(tmp_path, 'kept.sqlite', True)
    parsed, not_taken = Scan(tmp_path, 'parsed.sqlite', False)
    assert taken == [('broken.py', True), ('shapes.py', True), ('user.py', True)]
    assert [t for _f, t in not_taken] == [False, False, False]
    assert dbcompare.Compare(kept, parsed) == []
    dump = dbcompare.Dump(kept)
    refs = {url.rsplit('/', 1)[-1]: entry['refs'] for url, entry in dump.items()}
    # (the comparison covers the reference rows: a base named in its own file,
    # a method through self and one inherited from another file's class)
    shapes = {(row[1], row[2], row[3], row[5]) for row in refs['shapes.py']}
    assert ('', 12, 13, refscan.kBase) in shapes
    assert ('Square.more', 14, 20, refscan.kCall) in shapes
    assert ('Base.area', 6, 20, refscan.kCall) in shapes   # self.side(): a method
    assert any(row[0].endswith('shapes.py#Base.area') for row in refs['user.py'])


def test_kept_uses_are_given_back_once_and_only_for_their_text():
    kept = tolerantparse.CDrawnFromParse(max_bytes=10)
    kept.Keep('a', 'text of a', b'1234')
    kept.Keep('b', 'text of b', b'5678')
    assert kept.Take('a', 'text of a') == b'1234'
    assert kept.Take('a', 'text of a') is None           # once
    assert kept.Take('b', 'text of b, edited') is None   # another text: dropped
    assert kept.Take('b', 'text of b') is None
    # over the limit, the oldest go first; what alone is over it is not kept
    kept.Keep('c', 'c', b'123456')
    kept.Keep('d', 'd', b'12345')
    kept.Keep('e', 'e', b'12345678901')
    assert (len(kept), kept.Take('d', 'd'), kept.Take('c', 'c')) == (1, b'12345', None)
    kept.Keep('f', 'f', b'123456')
    kept.Keep('f', 'f', b'1234')   # kept again: replaces, and counts once
    kept.Keep('g', 'g', b'123456')
    assert kept.Take('f', 'f') == b'1234'
    kept.Release('g')
    assert len(kept) == 0
